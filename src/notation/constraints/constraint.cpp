/*
 * Reads and writes constraint trees as EDN, from a parsed value or straight from a byte stream. A
 * tree is a map with one key: a junction key leads to more trees, and other keys lead to a leaf
 * payload. The value reader supplies one step per node and leaves the walking to a shared walker,
 * while the stream reader keeps its own stack of open junctions. Both count the open collections
 * from the top and refuse input past the EDN nesting limit, so callers that start inside other
 * collections must pass their depth.
 */
#include "vesk/notation/constraint.hpp"

#include <fmt/format.h>

#include <utility>

#include "constraint_text.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using edn::EdnError;
using edn::EdnMap;
using edn::EdnStreamDeserializer;
using C = ConstraintDsl;
using Kind = ConstraintDsl::Kind;

// --- Family tables ------------------------------------------------------------

namespace {

// The positions follow the order of entity_leaf_names, and the name serves as the written key as
// well as in error messages. A type that is not listed falls through to index 7, so a new leaf
// type needs a branch of its own.
template <class Leaf>
constexpr std::string_view leaf_name() {
  if constexpr (std::is_same_v<Leaf, C::Atom>)
    return entity_leaf_names[0];
  else if constexpr (std::is_same_v<Leaf, C::Bond>)
    return entity_leaf_names[1];
  else if constexpr (std::is_same_v<Leaf, C::DativeBond>)
    return entity_leaf_names[2];
  else if constexpr (std::is_same_v<Leaf, C::AromaticSystem>)
    return entity_leaf_names[3];
  else if constexpr (std::is_same_v<Leaf, C::MulticenterBond>)
    return entity_leaf_names[4];
  else if constexpr (std::is_same_v<Leaf, C::NoncovalentBond>)
    return entity_leaf_names[5];
  else if constexpr (std::is_same_v<Leaf, C::StereoAtom>)
    return entity_leaf_names[6];
  else
    return entity_leaf_names[7];
}

// The primary template has no `type`, so asking for the family of something other than an
// EntityConstraintDsl fails to compile.
template <class T>
struct EntityFamilyOf {};
template <class F>
struct EntityFamilyOf<EntityConstraintDsl<F>> {
  using type = F;
};

// `[kind {key value}]`: a stereo kind keyword, then the constraint map of
// that kind under the context name `what`.
template <class Tag, class Dsl>
std::expected<Dsl, EdnError> read_stereo_leaf_constraint(EdnStreamDeserializer& reader, std::string_view what) {
  using Family = ir::StereoConstraintFamily<Tag>;
  if (auto o = reader.consume_byte('['); !o) return std::unexpected(EdnError(std::move(o.error())));
  auto name = reader.read_keyword_name();
  if (!name) return std::unexpected(EdnError(std::move(name.error())));
  // The kind has to be known before the map is read, since the fluxionality and ligand-symmetry
  // readers below take it as an argument.
  auto kind = stereo_kind_from_name(*name);
  if (!kind) return std::unexpected(EdnError(std::move(kind.error())));
  auto key = read_single_key_map_header(reader);
  if (!key) return std::unexpected(std::move(key.error()));
  // Holds an error until a branch assigns it. The branches that reach the closing bytes have done
  // so, and the others have returned.
  std::expected<Dsl, EdnError> out = std::unexpected(EdnError(DeError(DeError::Custom{""})));
  if (*key == "topicity") {
    auto f = read_topicity(reader);
    if (!f) return std::unexpected(std::move(f.error()));
    out = Dsl{typename Family::Topicity{std::move(f->form)}, *kind};
  } else if (*key == "fluxionality") {
    auto f = read_fluxionality(reader, *kind);
    if (!f) return std::unexpected(std::move(f.error()));
    out = Dsl{typename Family::Fluxionality{std::move(*f)}, *kind};
  } else if (*key == "stereogenicity") {
    auto f = read_stereogenicity(reader);
    if (!f) return std::unexpected(std::move(f.error()));
    out = Dsl{typename Family::Stereogenicity{std::move(f->form)}, *kind};
  } else if (*key == "ligand-symmetry") {
    auto f = read_ligand_symmetry(reader, *kind);
    if (!f) return std::unexpected(std::move(f.error()));
    out = Dsl{typename Family::LigandSymmetry{std::move(*f)}, *kind};
  } else {
    return std::unexpected(
        EdnError(DeError(DeError::Custom{fmt::format("unknown stereo constraint keyword :{}", *key)})));
  }
  // Closing runs from the inside out: first the constraint map, then the outer vector. A second
  // key in the map is thus met before the `]` is looked for.
  if (auto c = consume_single_key_map_close(reader, what); !c) return std::unexpected(std::move(c.error()));
  if (auto c = reader.consume_byte(']'); !c) return std::unexpected(EdnError(std::move(c.error())));
  return out;
}

template <class CDsl>
std::expected<CDsl, EdnError> read_leaf_constraint(EdnStreamDeserializer& reader) {
  // Atom constraints and the two stereo ones have readers of their own; the remaining families
  // share one reader, chosen by the family tag taken out of the DSL type.
  if constexpr (std::is_same_v<CDsl, AtomConstraintDsl>) {
    return read_atom_constraint_dsl(reader);
  } else if constexpr (std::is_same_v<CDsl, StereoAtomConstraintDsl>) {
    return read_stereo_leaf_constraint<ir::StereoAtomTag, CDsl>(reader, "stereo-atom-constraint");
  } else if constexpr (std::is_same_v<CDsl, StereoBondConstraintDsl>) {
    return read_stereo_leaf_constraint<ir::StereoBondTag, CDsl>(reader, "stereo-bond-constraint");
  } else {
    return read_entity_constraint_dsl<typename EntityFamilyOf<CDsl>::type>(reader);
  }
}

DeError tree_too_deep() { return DeError::Custom{"recursion limit exceeded"}; }

// Fails with the EDN reader's nesting error when a collection opening at the
// reader's next byte would be the (kNestingLimit + 1)-th open one; `depth` is
// the number open around it. Anything but `open` is left for the caller's
// own syntax error.
std::expected<void, EdnError> check_stream_depth(EdnStreamDeserializer& reader, std::size_t depth, char open) {
  // Below the limit one more collection still fits, so nothing is peeked at. At depth ==
  // kNestingLimit the next opening byte would be one too many.
  if (depth < edn::kNestingLimit) return {};
  auto next = reader.peek();
  if (!next) return std::unexpected(EdnError(std::move(next.error())));
  // The reported offset lies one past the opening byte, which peek has just found at the reader's
  // position.
  if (*next == static_cast<unsigned char>(open))
    return std::unexpected(EdnError(edn::ParseError(edn::ParseError::RecursionLimit{reader.position() + 1})));
  return {};
}

// Trees that open this close to the nesting limit are checked whole, before
// they are read, by the EDN reader's own check under the budget left, so that
// the collections of leaf payloads and of discarded or ignored values count
// as the EDN reader counts them. Farther up, only a value nested this deep by
// itself could pass the limit.
constexpr std::size_t kCheckedZone = 32;

// Fails with the EDN reader's nesting error when the next value, discards
// before it included, opens a collection past the limit, `depth` collections
// being open around it. `complete`: whether the whole value was checked (a
// value the EDN reader refuses for another reason is left to the caller).
std::expected<void, EdnError> check_tree_nesting(const EdnStreamDeserializer& reader, std::size_t depth,
                                                 bool& complete) {
  // The scan moves a copy of the position, so the reader itself stays in front of the value and
  // can still read it.
  std::size_t pos = reader.position();
  // The test comes before the subtraction because the operands are unsigned and would wrap. A
  // depth of kNestingLimit - 5 leaves a budget of 5, and a depth at or past the limit leaves 0.
  const auto budget = static_cast<unsigned>(depth >= edn::kNestingLimit ? 0 : edn::kNestingLimit - depth);
  auto r = edn::detail::skip_one_value(reader.text(), pos, budget);
  complete = r.has_value();
  // Other scan errors are dropped here with `complete` false, so that the real read meets the same
  // text and reports it in its own words.
  if (!r && r.error().kind() == edn::ParseError::Kind::RecursionLimit)
    return std::unexpected(EdnError(std::move(r.error())));
  return {};
}

}  // namespace

// --- Tree reader ----------------------------------------------------------------

template <class Leaf>
std::expected<Leaf, DeError> parse_entity_leaf(const Edn& value) {
  constexpr std::string_view name = leaf_name<Leaf>();
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec)
    return std::unexpected(
        DeError(DeError::TypeMismatch{"2-element vector [ref constraint]", value.kind_name(), path_of(name)}));
  // The length is tested before the elements are indexed, so an empty or one-element vector ends
  // here with its count in the message.
  if (vec->items.size() != 2)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("{} entity leaf must have 2 elements, got {}", name, vec->items.size())}));
  // The reference is converted first; if both elements are bad, the reference's error is the one
  // reported.
  auto ref = edn::FromEdn<typename Leaf::RefType>::from_edn(vec->items[0]);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto c = edn::FromEdn<typename Leaf::ConstraintType>::from_edn(vec->items[1]);
  if (!c) return std::unexpected(std::move(c.error()));
  return Leaf{std::move(*ref), std::move(*c)};
}

namespace {

// Lifts a typed leaf into the tree type, so that the key chain in tree_step can treat the eight
// entity families alike.
template <class Leaf>
std::expected<ConstraintDsl, DeError> leaf_from_edn(const Edn& value) {
  auto l = parse_entity_leaf<Leaf>(value);
  if (!l) return std::unexpected(std::move(l.error()));
  return ConstraintDsl(std::move(*l));
}

// Kinds other than And become an Or. The one caller has dealt with Not frames and the bottom
// vector frame before it gets here.
ConstraintDsl junction(Kind kind, std::vector<ConstraintDsl> children) {
  return kind == Kind::And ? C::and_(std::move(children)) : C::or_(std::move(children));
}

using TreeOpen = ConstraintOpen<ConstraintDsl>;

// One map of a tree at `depth` collections from the top: a finished leaf, or
// the junction to descend into.
std::expected<std::variant<ConstraintDsl, TreeOpen>, DeError> tree_step(const Edn& value, std::size_t depth) {
  using Step = std::variant<ConstraintDsl, TreeOpen>;
  const auto* map = value.get_if<EdnMap>();
  if (!map) return std::unexpected(DeError(DeError::TypeMismatch{"map", value.kind_name(), path_of("constraint")}));
  // The depth is tested after the type, so a value that is not a map gets the type error even at
  // the limit.
  if (depth >= edn::kNestingLimit) return std::unexpected(tree_too_deep());
  // front() below needs at least one entry, and a second key would otherwise be dropped in
  // silence.
  if (map->size() != 1)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("constraint must have exactly one key, got {}", map->size())}));
  const auto& [key, v] = map->entries().front();
  const auto* kw = key.get_if<edn::EdnKeyword>();
  if (!kw)
    return std::unexpected(DeError(DeError::TypeMismatch{"keyword key", key.kind_name(), path_of("constraint")}));
  const std::string_view name = kw->name();
  // Turns a leaf result into a step result, passing the error on unchanged.
  auto done = [](std::expected<ConstraintDsl, DeError>&& r) -> std::expected<Step, DeError> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Step(std::move(*r));
  };
  if (name == "or" || name == "and") {
    const auto* vec = v.get_if<edn::EdnVector>();
    if (!vec)
      return std::unexpected(DeError(DeError::TypeMismatch{"vector of constraints", v.kind_name(), path_of(name)}));
    // The map sits at `depth` and its vector one further in, so a junction needs room for two
    // collections where a leaf's map needs one.
    if (depth + 1 >= edn::kNestingLimit) return std::unexpected(tree_too_deep());
    // The step borrows the vector's items instead of copying them, so the EDN value has to stay
    // alive until the walk is over.
    return Step(TreeOpen{name == "or" ? Kind::Or : Kind::And, &vec->items, nullptr});
  }
  // A negation holds one tree directly, without a vector, so the single-child pointer is set and
  // the list pointer stays null.
  if (name == "not") return Step(TreeOpen{Kind::Not, nullptr, &v});
  if (name == "atom") return done(leaf_from_edn<C::Atom>(v));
  if (name == "bond") return done(leaf_from_edn<C::Bond>(v));
  if (name == "dative-bond") return done(leaf_from_edn<C::DativeBond>(v));
  if (name == "aromatic-system") return done(leaf_from_edn<C::AromaticSystem>(v));
  if (name == "multicenter-bond") return done(leaf_from_edn<C::MulticenterBond>(v));
  if (name == "noncovalent-bond") return done(leaf_from_edn<C::NoncovalentBond>(v));
  if (name == "stereo-atom") return done(leaf_from_edn<C::StereoAtom>(v));
  if (name == "stereo-bond") return done(leaf_from_edn<C::StereoBond>(v));
  // Molecule-wide and relational converters get the whole map, key included, while the entity
  // leaves above get just the payload.
  if (is_molecule_constraint_key(name)) {
    auto m = edn::FromEdn<MoleculeConstraintDsl>::from_edn(value);
    if (!m) return std::unexpected(std::move(m.error()));
    return Step(ConstraintDsl(std::move(*m)));
  }
  if (relational_key_index(name)) {
    auto r = edn::FromEdn<RelationalConstraintDsl>::from_edn(value);
    if (!r) return std::unexpected(std::move(r.error()));
    return Step(ConstraintDsl(std::move(*r)));
  }
  return std::unexpected(DeError(DeError::UnknownField{std::string(name), path_of("constraint")}));
}

}  // namespace

std::expected<std::vector<ConstraintDsl>, DeError> parse_constraint_vec(const Edn& value, std::string_view what,
                                                                        std::size_t depth) {
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec)
    return std::unexpected(DeError(DeError::TypeMismatch{"vector of constraints", value.kind_name(), path_of(what)}));
  // The vector itself counts as an open collection: it is tested at `depth`, and its items are
  // then read at `depth + 1`.
  if (depth >= edn::kNestingLimit) return std::unexpected(tree_too_deep());
  std::vector<ConstraintDsl> out;
  out.reserve(vec->items.size());
  for (const auto& item : vec->items) {
    auto c = ConstraintDsl::from_edn(item, depth + 1);
    // The first bad item ends the read, and the constraints gathered before it are discarded.
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

// The walker calls tree_step once it reaches a node and builds the junctions from the finished
// children, so tree_step does not call itself.
std::expected<ConstraintDsl, DeError> ConstraintDsl::from_edn(const Edn& value, std::size_t depth) {
  return read_constraint_tree<ConstraintDsl>(value, depth, tree_step);
}

// --- Writer -------------------------------------------------------------------

Edn combinator_edn(std::string_view name, std::vector<Edn> children) {
  return single_key_map(name, Edn::vector(std::move(children)));
}

namespace {

// Visits the node's alternatives. The entity leaves share the last branch, because they have the
// same shape of reference and constraint.
Edn leaf_edn(const ConstraintDsl& c) {
  return std::visit(
      [](const auto& x) -> Edn {
        using A = std::remove_cvref_t<decltype(x)>;
        if constexpr (std::is_same_v<A, C::Relational>) {
          return edn::ToEdn<RelationalConstraintDsl>::to_edn(x.constraint);
        } else if constexpr (std::is_same_v<A, C::Molecule>) {
          return edn::ToEdn<MoleculeConstraintDsl>::to_edn(x.constraint);
        } else if constexpr (std::is_same_v<A, C::And> || std::is_same_v<A, C::Or> || std::is_same_v<A, C::Not>) {
          // The tree writer hands leaves to this function and builds junctions itself. The branch
          // exists because visit must cover the junction types too.
          stop("a junction is not a leaf");
        } else {
          std::vector<Edn> items;
          items.reserve(2);
          // The order is fixed: parse_entity_leaf and read_entity_leaf both expect the reference
          // at position 0 and the constraint at position 1.
          items.push_back(edn::ToEdn<typename A::RefType>::to_edn(x.ref));
          items.push_back(edn::ToEdn<typename A::ConstraintType>::to_edn(x.constraint));
          return single_key_map(leaf_name<A>(), Edn::vector(std::move(items)));
        }
      },
      c.node());
}

}  // namespace

Edn ConstraintDsl::to_edn() const { return write_constraint_tree(*this, leaf_edn); }

// --- Stream reader --------------------------------------------------------------

template <class Leaf>
std::expected<Leaf, EdnError> read_entity_leaf(EdnStreamDeserializer& reader) {
  if (auto o = reader.consume_byte('['); !o) return std::unexpected(EdnError(std::move(o.error())));
  // Elements are consumed as they are met, so unlike parse_entity_leaf this cannot count them
  // beforehand.
  auto ref = read_any_ref<typename Leaf::RefType>(reader);
  if (!ref) return std::unexpected(std::move(ref.error()));
  auto c = read_leaf_constraint<typename Leaf::ConstraintType>(reader);
  if (!c) return std::unexpected(std::move(c.error()));
  auto close = reader.try_consume_byte(']');
  if (!close) return std::unexpected(EdnError(std::move(close.error())));
  // Whatever stands here instead of `]` is an extra element. The message says where the leaf goes
  // on, in place of a count that is not known yet.
  if (!*close)
    return std::unexpected(EdnError(DeError(DeError::Custom{fmt::format(
        "{} entity leaf must have 2 elements{}", leaf_name<Leaf>(), where_it_goes_on(reader, "another element"))})));
  return Leaf{std::move(*ref), std::move(*c)};
}

namespace {

template <class Leaf>
std::expected<ConstraintDsl, EdnError> read_leaf(EdnStreamDeserializer& reader) {
  auto l = read_entity_leaf<Leaf>(reader);
  if (!l) return std::unexpected(std::move(l.error()));
  return ConstraintDsl(std::move(*l));
}

// The payload of a key that is no junction, the reader standing after the key.
std::expected<ConstraintDsl, EdnError> read_leaf_payload(EdnStreamDeserializer& reader, std::string_view key) {
  // The keys repeat those of tree_step, and the two chains have to accept the same set, or the
  // value reader and the stream reader would disagree on what is a constraint.
  if (key == "atom") return read_leaf<C::Atom>(reader);
  if (key == "bond") return read_leaf<C::Bond>(reader);
  if (key == "dative-bond") return read_leaf<C::DativeBond>(reader);
  if (key == "aromatic-system") return read_leaf<C::AromaticSystem>(reader);
  if (key == "multicenter-bond") return read_leaf<C::MulticenterBond>(reader);
  if (key == "noncovalent-bond") return read_leaf<C::NoncovalentBond>(reader);
  if (key == "stereo-atom") return read_leaf<C::StereoAtom>(reader);
  if (key == "stereo-bond") return read_leaf<C::StereoBond>(reader);
  // The header has already been consumed, so the key is handed on as an argument for the reader to
  // pick its variant by.
  if (is_molecule_constraint_key(key)) {
    auto m = read_molecule_constraint_dsl(reader, key);
    if (!m) return std::unexpected(std::move(m.error()));
    return ConstraintDsl(std::move(*m));
  }
  if (relational_key_index(key)) {
    auto r = read_relational_constraint_dsl(reader, key);
    if (!r) return std::unexpected(std::move(r.error()));
    return ConstraintDsl(std::move(*r));
  }
  // The reader stands past the key by now, so its start is worked out again to let the error point
  // at the key itself.
  return std::unexpected(EdnError(unknown_field_at(key, "constraint", header_key_start(reader, key))));
}

// The `}` after a tree's one key and payload.
std::expected<void, EdnError> close_tree(EdnStreamDeserializer& reader) {
  auto close = reader.try_consume_byte('}');
  if (!close) return std::unexpected(EdnError(std::move(close.error())));
  // After the payload a map with one key must end. Anything else is reported as a further key.
  if (!*close) return std::unexpected(EdnError(more_than_one_key(reader, "constraint")));
  return {};
}

// One tree (`vector` false) or a vector of trees, `depth` collections from
// the top, depth first on an explicit stack of the junctions being read.
// The vector itself is the bottom frame (kind Atom stands for it).
std::expected<std::vector<ConstraintDsl>, EdnError> read_trees(EdnStreamDeserializer& reader, std::size_t depth,
                                                               bool vector) {
  // `child_depth` is the depth of the trees inside a vector frame, and `done` gathers them in
  // order. A Not frame has a single child that is passed through `result`, so it leaves both
  // unused.
  struct Frame {
    Kind kind;
    std::size_t child_depth;
    std::vector<ConstraintDsl> done;
  };
  auto fail = [](auto&& e) { return std::unexpected(EdnError(std::move(e))); };
  std::vector<Frame> stack;
  // The frames above this many belong to a tree whose nesting is checked.
  std::optional<std::size_t> checked_above;
  // Frames must be removed through here. Suppose a tree was checked with 3 frames open: its inner
  // trees run with more than 3 and skip the check. Once the stack falls below 3 the mark is
  // cleared, as it would otherwise exempt a later, unchecked tree that happens to reach the same
  // height.
  auto pop = [&] {
    stack.pop_back();
    if (checked_above && stack.size() < *checked_above) checked_above.reset();
  };
  bool want_tree = true;
  std::size_t d = depth;
  if (vector) {
    // Written as a sum so that a small depth cannot wrap below zero. The zone starts where 32 or
    // fewer levels are left.
    if (depth + kCheckedZone >= edn::kNestingLimit) {
      bool complete = false;
      if (auto c = check_tree_nesting(reader, depth, complete); !c) return std::unexpected(std::move(c.error()));
      // The vector's own frame makes the stack size 1, which is greater than 0, so the items
      // inside are not scanned a second time.
      if (complete) checked_above = 0;
    }
    if (auto c = check_stream_depth(reader, depth, '['); !c) return std::unexpected(std::move(c.error()));
    if (auto o = reader.consume_byte('['); !o) return fail(std::move(o.error()));
    stack.push_back(Frame{Kind::Atom, depth + 1, {}});
    want_tree = false;
  }
  // Two states alternate. With `want_tree` set, a tree starting at depth `d` is read; otherwise
  // the top frame is a vector that goes on or ends. A Not frame is on top just while its child is
  // wanted, so the second state does not meet one.
  for (;;) {
    std::optional<ConstraintDsl> result;
    if (want_tree) {
      // Trees within one that passed in full are skipped; otherwise text close to the limit would
      // be scanned again at each level of nesting.
      if (d + kCheckedZone >= edn::kNestingLimit && !(checked_above && stack.size() > *checked_above)) {
        bool complete = false;
        if (auto c = check_tree_nesting(reader, d, complete); !c) return std::unexpected(std::move(c.error()));
        if (complete) checked_above = stack.size();
      }
      if (auto c = check_stream_depth(reader, d, '{'); !c) return std::unexpected(std::move(c.error()));
      // Where the tree starts, for a failure of its payload that does not
      // say where it stands.
      if (auto c = reader.peek(); !c) return fail(std::move(c.error()));
      const std::size_t tree_at = reader.position();
      auto key = read_single_key_map_header(reader);
      if (!key) return std::unexpected(std::move(key.error()));
      if (*key == "or" || *key == "and") {
        if (auto c = check_stream_depth(reader, d + 1, '['); !c) return std::unexpected(std::move(c.error()));
        if (auto o = reader.consume_byte('['); !o) return fail(std::move(o.error()));
        // For an `and` at depth 0 the map is collection 0, its vector is 1, and the trees inside
        // start at depth 2.
        stack.push_back(Frame{*key == "or" ? Kind::Or : Kind::And, d + 2, {}});
        want_tree = false;
        continue;
      }
      if (*key == "not") {
        stack.push_back(Frame{Kind::Not, 0, {}});
        // A negation adds its map but no vector, so the child lies one level deeper. `want_tree`
        // is still set, and the loop reads that child next.
        d += 1;
        continue;
      }
      auto leaf = read_leaf_payload(reader, *key);
      if (!leaf) {
        const std::string message = leaf.error().message();
        // Syntax errors, and messages that already name a byte, pass through untouched. A
        // conversion error without a position is given the start of its tree.
        if (leaf.error().kind() != EdnError::Kind::De || message.contains(" byte "))
          return std::unexpected(std::move(leaf.error()));
        return fail(placed_error(message, "constraint", tree_at));
      }
      if (auto c = close_tree(reader); !c) return std::unexpected(std::move(c.error()));
      result = std::move(*leaf);
    } else {
      // The top frame is a vector of trees: another tree, or its end.
      Frame& f = stack.back();
      auto end = reader.try_consume_byte(']');
      if (!end) return fail(std::move(end.error()));
      if (!*end) {
        want_tree = true;
        // `d` was changed by whatever was read in the previous sibling, so it is restored from the
        // frame.
        d = f.child_depth;
        continue;
      }
      // The outer vector is not wrapped in a map, so it returns here without looking for a `}`.
      if (f.kind == Kind::Atom) return std::move(f.done);
      // The children are moved out before pop, because `f` refers to the frame that pop destroys.
      // The `}` that follows belongs to the junction's map.
      result = junction(f.kind, std::move(f.done));
      pop();
      if (auto c = close_tree(reader); !c) return std::unexpected(std::move(c.error()));
    }
    // Hand the finished tree up to the nearest vector.
    for (;;) {
      // An empty stack means the outermost tree is done, which happens just for a single-tree
      // read; a vector read returns at its `]` above.
      if (stack.empty()) {
        std::vector<ConstraintDsl> one;
        one.push_back(std::move(*result));
        return one;
      }
      Frame& f = stack.back();
      // Nested negations unwind in this loop. For {:not {:not X}} the finished X is wrapped twice,
      // and each round consumes one `}`.
      if (f.kind == Kind::Not) {
        result = C::not_(std::move(*result));
        pop();
        if (auto c = close_tree(reader); !c) return std::unexpected(std::move(c.error()));
        continue;
      }
      f.done.push_back(std::move(*result));
      want_tree = false;
      break;
    }
  }
}

}  // namespace

std::expected<ConstraintDsl, EdnError> read_constraint_dsl(EdnStreamDeserializer& reader, std::size_t depth) {
  // A single-tree read that succeeds returns a vector of exactly one element, so front() is valid.
  auto trees = read_trees(reader, depth, false);
  if (!trees) return std::unexpected(std::move(trees.error()));
  return std::move(trees->front());
}

std::expected<std::vector<ConstraintDsl>, EdnError> read_vec(EdnStreamDeserializer& reader, std::size_t depth) {
  return read_trees(reader, depth, true);
}

// The two leaf templates are defined in this source file, so other translation units can link to
// them just for the types instantiated here. A new leaf type needs a line below.
#define VESK_CONSTRAINT_LEAF(Leaf)                                                                         \
  template std::expected<ConstraintDsl::Leaf, DeError> parse_entity_leaf<ConstraintDsl::Leaf>(const Edn&); \
  template std::expected<ConstraintDsl::Leaf, EdnError> read_entity_leaf<ConstraintDsl::Leaf>(EdnStreamDeserializer&);
VESK_CONSTRAINT_LEAF(Atom)
VESK_CONSTRAINT_LEAF(Bond)
VESK_CONSTRAINT_LEAF(DativeBond)
VESK_CONSTRAINT_LEAF(AromaticSystem)
VESK_CONSTRAINT_LEAF(MulticenterBond)
VESK_CONSTRAINT_LEAF(NoncovalentBond)
VESK_CONSTRAINT_LEAF(StereoAtom)
VESK_CONSTRAINT_LEAF(StereoBond)
#undef VESK_CONSTRAINT_LEAF

}  // namespace vesk::notation
