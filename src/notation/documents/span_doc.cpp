// Reaction-span documents: the document map, building the span from the
// entries read, and the document value.

#include "vesk/notation/span_doc.hpp"

#include <fmt/format.h>

#include "document.hpp"
#include "entry_build.hpp"
#include "vesk/base/try.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint_ir.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/grammar.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/resolve.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

namespace {

// The failure of `text` read by the entity grammar labelled `label`;
// nothing when it reads, or when the label names no entity grammar.
std::optional<ParseError> grammar_failure(std::string_view label, std::string_view text) {
  auto failure = [](auto r) -> std::optional<ParseError> {
    if (r) return std::nullopt;
    return std::move(r.error());
  };
  if (label == grammar_label::atom) return failure(parse_atom(text));
  if (label == grammar_label::bond) return failure(parse_bond(text));
  if (label == grammar_label::dative) return failure(parse_dative_bond(text));
  if (label == grammar_label::aromatic) return failure(parse_aromatic_system(text));
  if (label == grammar_label::multicenter) return failure(parse_multicenter_bond(text));
  if (label == grammar_label::noncovalent) return failure(parse_noncovalent_bond(text));
  if (label == grammar_label::stereo_atom) return failure(parse_stereo_atom(text));
  if (label == grammar_label::stereo_bond) return failure(parse_stereo_bond(text));
  if (label == grammar_label::atom_update) return failure(parse_atom_update(text));
  if (label == grammar_label::bond_update) return failure(parse_bond_update(text));
  if (label == grammar_label::dative_bond_update) return failure(parse_dative_bond_update(text));
  if (label == grammar_label::aromatic_system_update) return failure(parse_aromatic_system_update(text));
  if (label == grammar_label::multicenter_bond_update) return failure(parse_multicenter_bond_update(text));
  if (label == grammar_label::noncovalent_bond_update) return failure(parse_noncovalent_bond_update(text));
  if (label == grammar_label::stereo_atom_update) return failure(parse_stereo_atom_update(text));
  if (label == grammar_label::stereo_bond_update) return failure(parse_stereo_bond_update(text));
  return std::nullopt;
}

// A string of an entry's text: where it starts in that text, and its content.
struct StringToken {
  std::size_t at;
  std::string content;
};

bool ends_char_literal(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '"' || c == '(' || c == ')' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}

// The strings of an entry's text, in order. The text was read whole before,
// so each string reads; comments, character literals and discarded values
// are passed over.
std::vector<StringToken> strings_of(std::string_view text) {
  std::vector<StringToken> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ';') {
      const std::size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? text.size() : nl + 1;
    } else if (c == '\\') {
      i += 2;
      while (i < text.size() && !ends_char_literal(text[i])) ++i;
    } else if (c == '#' && i + 1 < text.size() && text[i + 1] == '_') {
      EdnStreamDeserializer r(text.substr(i + 2));
      if (!r.skip_value()) break;
      i += 2 + r.position();
    } else if (c == '"') {
      EdnStreamDeserializer r(text.substr(i));
      auto s = r.read_string();
      if (!s) break;
      out.push_back({i, std::string(s->str())});
      i += r.position();
    } else {
      ++i;
    }
  }
  return out;
}

// The [left right] pair of a :modify entry, or nothing for another entry.
const edn::EdnVector* modify_pair(const edn::Edn& entry) {
  const edn::Edn* e = &entry;
  if (const auto* named = e->get_if<edn::EdnVector>();
      named && named->items.size() == 2 && named->items[0].get_if<edn::EdnKeyword>())
    e = &named->items[1];
  const auto verb = verb_wrapper(*e);
  if (!verb || verb->verb != "modify") return nullptr;
  const edn::Edn* pair = verb->value;
  if (const auto* v = pair->get_if<edn::EdnVector>(); v && v->items.size() == 3) pair = &v->items[2];
  if (const auto* m = pair->get_if<edn::EdnMap>()) {
    auto attrs = required_key(*m, "attrs", "");
    if (!attrs) return nullptr;
    pair = *attrs;
  }
  const auto* v = pair->get_if<edn::EdnVector>();
  return v && v->items.size() == 2 ? v : nullptr;
}

// The failure of a span entry (its text `slice` starting at byte `offset`,
// read as `tree`). An entity string that did not read is named as molecule
// documents name it, with where it starts, and in a :modify entry which of
// the two it is; any other failure says where the entry starts.
// The string of `slice` whose failure `error` is: the first that fails as
// the text read failed is the one read.
struct FailingString {
  const char* grammar;
  StringToken token;
  ParseError failure;
};
std::optional<FailingString> failing_string(const edn::DeError& error, std::string_view slice) {
  const auto* sub = std::get_if<edn::DeError::Subgrammar>(&error.error);
  if (sub == nullptr) return std::nullopt;
  const std::string message = error.message();
  for (StringToken& s : strings_of(slice)) {
    auto failure = grammar_failure(sub->grammar, s.content);
    if (!failure) continue;
    if (edn::DeError::subgrammar(sub->grammar, *failure).message() != message &&
        detail::string_text_error(sub->grammar, s.content, *failure).message() != message)
      continue;
    return FailingString{sub->grammar, std::move(s), std::move(*failure)};
  }
  return std::nullopt;
}

edn::DeError entry_failure(const edn::DeError& error, std::string_view slice, std::size_t offset,
                           const edn::Edn& tree) {
  if (const auto s = failing_string(error, slice)) {
    if (const auto* pair = modify_pair(tree)) {
      const auto* left = pair->items[0].get_if<edn::EdnString>();
      const bool is_left = left != nullptr && left->text.str() == s->token.content;
      return edn::DeError::Custom{
          fmt::format("{} (the {} string of :modify starts at byte {})",
                      detail::string_text_error(s->grammar, s->token.content, s->failure).message(),
                      is_left ? "left" : "right", offset + s->token.at)};
    }
    return detail::string_text_error(s->grammar, s->token.content, s->failure, offset + s->token.at);
  }
  return edn::DeError::Custom{fmt::format("{} (the entry starts at byte {})", error.message(), offset)};
}

// One section vector: each entry cut out whole, parsed alone into a tree
// (errors keep their offsets in the whole text) and read by `parse_entry`,
// whose failures name where the entry starts.
template <class T, class ParseEntry>
std::expected<void, EdnError> read_section(EdnStreamDeserializer& reader, std::vector<T>& slot,
                                           ParseEntry&& parse_entry) {
  if (auto r = reader.consume_byte('['); !r) return fail(std::move(r.error()));
  std::vector<T> out;
  for (;;) {
    auto close = reader.try_consume_byte(']');
    if (!close) return fail(std::move(close.error()));
    if (*close) break;
    auto slice = reader.read_value_slice();
    if (!slice) return fail(std::move(slice.error()));
    // The slice was read by the same parser, so this parse succeeds; a
    // failure would still name its place in the whole text.
    auto tree = edn::parse_value_strict(*slice, edn::default_config());
    if (!tree) {
      const auto offset = static_cast<std::size_t>(slice->data() - reader.text().data());
      return fail(std::move(tree.error()).shifted(offset));
    }
    auto entry = parse_entry(*tree);
    if (!entry) {
      // The entry was read as a tree, which keeps no places: its failure
      // says where the entry starts in the document.
      const auto offset = static_cast<std::size_t>(slice->data() - reader.text().data());
      return fail(entry_failure(entry.error(), *slice, offset, *tree));
    }
    entry->at = static_cast<std::size_t>(slice->data() - reader.text().data());
    push_moving(out, std::move(*entry));
  }
  slot = std::move(out);
  return {};
}

// Resolves each atom spec of a state (the left before the right) and appends
// the resolved state to `out`.
std::expected<void, ParseError> push_atom_state(EntitySpan<AtomSpecInput>& state, const Namespace& names,
                                                std::vector<ir::AtomSpan>& out) {
  using S = EntitySpan<AtomSpecInput>;
  using A = ir::AtomSpan;
  // An inline atom's form is taken over; an alias's is copied.
  auto one = [&](AtomSpecInput& spec) -> std::expected<ir::AtomForm*, ParseError> {
    if (auto* a = std::get_if<AtomDsl>(&spec.node)) return &a->form;
    auto f = resolve_atom_spec(spec, names);
    if (!f) return std::unexpected(std::move(f.error()));
    return &spec.node.emplace<AtomDsl>(AtomDsl{std::move(*f)}).form;
  };
  switch (state.kind()) {
    case S::Kind::Kept: {
      auto f = one(std::get<S::Kept>(state.node_mut()).form);
      if (!f) return std::unexpected(std::move(f.error()));
      out.emplace_back(A::Kept{std::move(**f)});
      return {};
    }
    case S::Kind::Changed: {
      auto& c = std::get<S::Changed>(state.node_mut());
      auto l = one(c.left);
      if (!l) return std::unexpected(std::move(l.error()));
      auto r = one(c.right);
      if (!r) return std::unexpected(std::move(r.error()));
      out.emplace_back(A::Changed{std::move(**l), std::move(**r)});
      return {};
    }
    case S::Kind::Added: {
      auto f = one(std::get<S::Added>(state.node_mut()).form);
      if (!f) return std::unexpected(std::move(f.error()));
      out.emplace_back(A::Added{std::move(**f)});
      return {};
    }
    case S::Kind::Removed: {
      auto f = one(std::get<S::Removed>(state.node_mut()).form);
      if (!f) return std::unexpected(std::move(f.error()));
      out.emplace_back(A::Removed{std::move(**f)});
      return {};
    }
  }
  return std::unexpected(ParseError::syntax());
}

ir::ConstraintSpan constraint_span(ir::ConstraintSpan::Kind side, ir::Constraint c) {
  switch (side) {
    case ir::ConstraintSpan::Kind::Kept: return ir::ConstraintSpan::Kept{std::move(c)};
    case ir::ConstraintSpan::Kind::Added: return ir::ConstraintSpan::Added{std::move(c)};
    case ir::ConstraintSpan::Kind::Removed: return ir::ConstraintSpan::Removed{std::move(c)};
  }
  return ir::ConstraintSpan::Kept{std::move(c)};
}

}  // namespace

std::optional<edn::DeError> detail::named_string_failure(const edn::DeError& error, std::string_view slice,
                                                         std::size_t offset) {
  const auto s = failing_string(error, slice);
  if (!s) return std::nullopt;
  return detail::string_text_error(s->grammar, s->token.content, s->failure, offset + s->token.at);
}

// --- The document map ------------------------------------------------------------

std::expected<SpanInput, EdnError> read_span_input(EdnStreamDeserializer& reader) {
  SpanInput input;
  // A discarded value before the map that cannot be read (one nested too
  // deep) is the failure, where it stands.
  if (auto c = reader.peek(); !c) return fail(std::move(c.error()));
  input.text = reader.text();
  input.at = reader.position();
  auto read = detail::read_keyword_map(reader, [&](std::string_view k) -> std::expected<void, EdnError> {
    std::expected<void, EdnError> r;
    if (k == "atoms")
      r = read_section(reader, input.atoms, parse_atom_span_entry);
    else if (k == "bonds")
      r = read_section(reader, input.bonds, parse_bond_span_entry);
    else if (k == "dative-bonds")
      r = read_section(reader, input.dative_bonds, parse_dative_span_entry);
    else if (k == "aromatic-systems")
      r = read_section(reader, input.aromatic_systems, parse_aromatic_span_entry);
    else if (k == "multicenter-bonds")
      r = read_section(reader, input.multicenter_bonds, parse_multicenter_span_entry);
    else if (k == "noncovalent-bonds")
      r = read_section(reader, input.noncovalent_bonds, parse_noncovalent_span_entry);
    else if (k == "stereo-atoms")
      r = read_section(reader, input.stereo_atoms, parse_stereo_atom_span_entry);
    else if (k == "stereo-bonds")
      r = read_section(reader, input.stereo_bonds, parse_stereo_bond_span_entry);
    else if (k == "constraints")
      r = read_section(reader, input.constraints, parse_constraint_span_entry);
    else if (k == "atom-aliases") {
      auto v = read_atom_aliases(reader, &input.atom_alias_at);
      if (!v) return std::unexpected(std::move(v.error()));
      input.atom_aliases = std::move(*v);
    } else {
      return fail(placed_error(fmt::format("unknown span key :{}", k), "key", keyword_start(reader, k)));
    }
    return r;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return input;
}

namespace {

// --- Where a span that fails its integrity check went wrong --------------------

// The state of entry `i` of a family's entry list.
template <class List>
const auto& state_of(const List& list, std::size_t i) {
  if constexpr (requires { list[i].attributes; })
    return list[i].attributes;
  else
    return list[i];
}

template <class F>
bool present_on(const ir::EntitySpan<F>& s, ir::Side side) {
  return side == ir::Side::Left ? s.left() != nullptr : s.right() != nullptr;
}

// An entry of the rebuilt entries: its family and its place in the family's list.
struct EntryPlace {
  ir::EntityKind kind;
  std::size_t index;
};

// Finds the entry at fault of a span's failed integrity check over the
// span's entries rebuilt from its document. A side's entities are those
// present there in union order, so side id n is the n-th of them; of two
// entries alike the later one is named.
class FaultFinder {
 public:
  FaultFinder(const ir::ReactionSpanEntries& entries, ir::Side side) : e_(entries), side_(side) {}

  // The union index of the entity numbered `number` on the side.
  std::optional<std::size_t> union_index(ir::EntityKind kind, std::size_t number) const {
    std::optional<std::size_t> out;
    ir::for_each_family([&](auto fam) {
      using Fam = decltype(fam);
      if (Fam::kind != kind) return;
      const auto& list = Fam::list(e_);
      std::size_t seen = 0;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (!present_on(state_of(list, i), side_)) continue;
        if (seen++ == number) {
          out = i;
          return;
        }
      }
    });
    return out;
  }

  // The union index of the entity numbered `number` on the side when it is
  // absent there: the side numbers those after the ones present.
  std::optional<std::size_t> absent_union_index(ir::EntityKind kind, std::size_t number) const {
    std::optional<std::size_t> out;
    ir::for_each_family([&](auto fam) {
      using Fam = decltype(fam);
      if (Fam::kind != kind) return;
      const auto& list = Fam::list(e_);
      std::size_t present = 0;
      for (std::size_t i = 0; i < list.size(); ++i) present += present_on(state_of(list, i), side_) ? 1 : 0;
      if (number < present) return;
      std::size_t seen = present;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (present_on(state_of(list, i), side_)) continue;
        if (seen++ == number) {
          out = i;
          return;
        }
      }
    });
    return out;
  }

  // The first entry present on the side that refers to the union atom or
  // bond `missing`, absent there.
  std::optional<EntryPlace> referring_to(ir::Entity missing) const {
    using K = ir::EntityKind;
    std::optional<EntryPlace> out;
    auto first = [&](K kind, const auto& list, auto&& refers) {
      if (out) return;
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (present_on(state_of(list, i), side_) && refers(list[i])) {
          out = EntryPlace{kind, i};
          return;
        }
      }
    };
    auto has = [](const auto& atoms, AtomId a) { return std::ranges::find(atoms, a) != atoms.end(); };
    if (missing.kind() == K::Atom) {
      const AtomId a(missing.number());
      auto pair = [&](const auto& e) { return e.first == a || e.second == a; };
      first(K::Bond, e_.bonds, pair);
      first(K::DativeBond, e_.dative_bonds, [&](const auto& e) { return e.acceptor == a || has(e.donors, a); });
      first(K::AromaticSystem, e_.aromatic_systems, [&](const auto& e) { return has(e.members, a); });
      first(K::MulticenterBond, e_.multicenter_bonds, [&](const auto& e) { return has(e.members, a); });
      first(K::NoncovalentBond, e_.noncovalent_bonds, pair);
      first(K::StereoAtom, e_.stereo_atoms, [&](const auto& e) { return e.site == a; });
    } else if (missing.kind() == K::Bond) {
      const BondId b(missing.number());
      first(K::StereoBond, e_.stereo_bonds, [&](const auto& e) { return e.site == b; });
    }
    return out;
  }

  std::optional<AtomId> atom(AtomId side_atom) const {
    const auto i = union_index(ir::EntityKind::Atom, side_atom.index());
    if (!i) return std::nullopt;
    return AtomId(static_cast<std::uint32_t>(*i));
  }

  // The later of the entries of `list` present on the side for which
  // `same(entry)` holds, or the only one.
  template <class List, class Same>
  std::optional<std::size_t> later_alike(const List& list, Same&& same) const {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!present_on(state_of(list, i), side_) || !same(list[i])) continue;
      if (first) return i;
      first = i;
    }
    return first;
  }

  std::optional<EntryPlace> find(const ir::MoleculeIntegrityError& error) const {
    using E = ir::MoleculeIntegrityError;
    using K = ir::EntityKind;
    auto place = [](K kind, std::optional<std::size_t> i) -> std::optional<EntryPlace> {
      if (!i) return std::nullopt;
      return EntryPlace{kind, *i};
    };
    auto pair = [&](const std::array<AtomId, 2>& atoms) -> std::optional<std::array<AtomId, 2>> {
      const auto x = atom(atoms[0]);
      const auto y = atom(atoms[1]);
      if (!x || !y) return std::nullopt;
      return std::array<AtomId, 2>{*x, *y};
    };
    auto same_pair = [](const std::array<AtomId, 2>& p) {
      return [p](const auto& entry) {
        return (entry.first == p[0] && entry.second == p[1]) || (entry.first == p[1] && entry.second == p[0]);
      };
    };
    return std::visit(
        [&](const auto& v) -> std::optional<EntryPlace> {
          using T = std::remove_cvref_t<decltype(v)>;
          if constexpr (std::is_same_v<T, E::ParallelBonds>) {
            const auto p = pair(v.atoms);
            if (!p) return std::nullopt;
            return place(K::Bond, later_alike(e_.bonds, same_pair(*p)));
          } else if constexpr (std::is_same_v<T, E::ParallelNoncovalentBonds>) {
            const auto p = pair(v.atoms);
            if (!p) return std::nullopt;
            return place(K::NoncovalentBond, later_alike(e_.noncovalent_bonds, same_pair(*p)));
          } else if constexpr (std::is_same_v<T, E::IdenticalMulticenterParticipants>) {
            std::vector<AtomId> members;
            for (const AtomId a : v.atoms) {
              const auto u = atom(a);
              if (!u) return std::nullopt;
              members.push_back(*u);
            }
            std::ranges::sort(members);
            return place(K::MulticenterBond, later_alike(e_.multicenter_bonds, [&](const auto& entry) {
                           auto m = entry.members;
                           std::ranges::sort(m);
                           return m == members;
                         }));
          } else if constexpr (std::is_same_v<T, E::ParallelDativeBonds>) {
            const auto acceptor = atom(v.acceptor);
            const auto donor = atom(v.donor);
            if (!acceptor || !donor) return std::nullopt;
            return place(K::DativeBond, later_alike(e_.dative_bonds, [&](const auto& entry) {
                           return entry.acceptor == *acceptor &&
                                  std::ranges::find(entry.donors, *donor) != entry.donors.end();
                         }));
          } else if constexpr (std::is_same_v<T, E::AromaticSystemOverlap>) {
            const auto shared = atom(v.atom);
            if (!shared) return std::nullopt;
            return place(K::AromaticSystem, later_alike(e_.aromatic_systems, [&](const auto& entry) {
                           return std::ranges::find(entry.members, *shared) != entry.members.end();
                         }));
          } else if constexpr (std::is_same_v<T, E::DuplicateStereoAtomSite>) {
            const auto site = atom(v.site);
            if (!site) return std::nullopt;
            return place(K::StereoAtom,
                         later_alike(e_.stereo_atoms, [&](const auto& entry) { return entry.site == *site; }));
          } else if constexpr (std::is_same_v<T, E::DuplicateStereoBondSite>) {
            const auto site = union_index(K::Bond, v.site.index());
            if (!site) return std::nullopt;
            const BondId bond(static_cast<std::uint32_t>(*site));
            return place(K::StereoBond,
                         later_alike(e_.stereo_bonds, [&](const auto& entry) { return entry.site == bond; }));
          } else if constexpr (std::is_same_v<T, E::UnavailableReference>) {
            const auto missing = absent_union_index(v.entity.kind(), v.entity.number());
            if (!missing) return std::nullopt;
            if (v.entity.kind() == K::Atom) return referring_to(AtomId(static_cast<std::uint32_t>(*missing)));
            if (v.entity.kind() == K::Bond) return referring_to(BondId(static_cast<std::uint32_t>(*missing)));
            return std::nullopt;
          } else if constexpr (requires { v.entity; }) {
            return place(v.entity.kind(), union_index(v.entity.kind(), v.entity.number()));
          }
          return std::nullopt;
        },
        error.error);
  }

 private:
  const ir::ReactionSpanEntries& e_;
  ir::Side side_;
};

// Where the entry at fault starts, for a span that failed its integrity check
// after it was built from the document map at byte `at` of `text`. The map is
// read and built again: its entries' places were let go while building, and
// only this failure needs them.
std::optional<std::size_t> fault_entry_byte(std::string_view text, std::size_t at,
                                            const ir::ReactionSpanIntegrityError& error) {
  using E = ir::ReactionSpanIntegrityError;
  if (at >= text.size()) return std::nullopt;
  EdnStreamDeserializer reader(text.substr(at));
  auto input = read_span_input(reader);
  if (!input) return std::nullopt;
  std::array<std::vector<std::size_t>, ir::entity_kind_count> places;
  ir::for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    for (const auto& entry : Fam::list(*input)) places[static_cast<std::size_t>(Fam::kind)].push_back(entry.at);
  });
  MoleculeContext ctx;
  ir::ReactionSpanEntries entries;
  auto built = detail::build_entries(
      *input, entries, ctx, {.dative = ir::DativeOrder::AcceptorFirst}, [](auto& e) { return std::move(e.name); },
      [&](AtomSpanEntryInput& a, std::vector<ir::AtomSpan>& out) { return push_atom_state(a.state, ctx, out); },
      [](auto& e) { return std::move(e.state); });
  if (!built) return std::nullopt;
  std::optional<EntryPlace> fault;
  if (const auto* missing = std::get_if<E::UnavailableReference>(&error.error)) {
    fault = EntryPlace{missing->entity.kind(), missing->entity.number()};
  } else if (const auto* lhs = std::get_if<E::InvalidLhs>(&error.error)) {
    fault = FaultFinder(entries, ir::Side::Left).find(lhs->error);
  } else if (const auto* rhs = std::get_if<E::InvalidRhs>(&error.error)) {
    fault = FaultFinder(entries, ir::Side::Right).find(rhs->error);
  }
  if (!fault) return std::nullopt;
  const auto& of_kind = places[static_cast<std::size_t>(fault->kind)];
  if (fault->index >= of_kind.size() || of_kind[fault->index] == ref_place_unknown) return std::nullopt;
  return at + of_kind[fault->index];
}

}  // namespace

// --- Building --------------------------------------------------------------------

std::expected<SpanInput::Built, ParseError> SpanInput::into_ir(SpanInput input) {
  MoleculeContext ctx;
  ctx.reserve(input.bonds.size(), input.noncovalent_bonds.size());
  ir::ReactionSpanEntries entries;
  auto built = detail::build_entries(
      input, entries, ctx, {.dative = ir::DativeOrder::AcceptorFirst}, [](auto& e) { return std::move(e.name); },
      [&](AtomSpanEntryInput& a, std::vector<ir::AtomSpan>& out) { return push_atom_state(a.state, ctx, out); },
      [](auto& e) { return std::move(e.state); });
  if (!built) return std::unexpected(std::move(built.error()));
  entries.constraints.reserve(input.constraints.size());
  for (auto& c : input.constraints) {
    auto constraint = ConstraintDsl::into_ir(std::move(c.tree), ctx);
    if (!constraint) return std::unexpected(detail::in_entry(std::move(constraint.error()), c));
    entries.constraints.push_back(constraint_span(c.side, std::move(*constraint)));
  }
  auto span = ir::ReactionSpan::try_from_entries(std::move(entries));
  if (!span) {
    auto error = ParseError::invalid_value(span.error().message());
    if (const auto byte = fault_entry_byte(input.text, input.at, span.error()))
      return std::unexpected(std::move(error).in_entry_at(*byte));
    return std::unexpected(std::move(error));
  }
  return Built{std::move(*span), std::move(ctx).into_metadata()};
}

// --- The document value ------------------------------------------------------------

std::expected<ReactionSpanDsl, EdnError> ReactionSpanDsl::from_edn_str(std::string_view text) {
  auto built = detail::read_document(text, read_span_input, SpanInput::into_ir);
  if (!built) return std::unexpected(std::move(built.error()));
  return ReactionSpanDsl{std::move(built->span), std::move(built->metadata)};
}

std::expected<ReactionSpanDsl, ParseError> ReactionSpanDsl::from_str(std::string_view text) {
  return detail::edn_failure_as_parse_error(from_edn_str(text));
}

std::expected<ReactionSpanDsl, MetadataError> ReactionSpanDsl::new_(ir::ReactionSpan span, MoleculeMetadata metadata) {
  if (auto in_range = detail::check_keywords_in_range(metadata, span.counts()); !in_range)
    return std::unexpected(std::move(in_range.error()));
  return ReactionSpanDsl{std::move(span), std::move(metadata)};
}

namespace {

// Every form of the four families with defaults rewritten in place by the
// four functions, then the span rebuilt.
template <class Atom, class Bond, class Electrons>
ir::ReactionSpan rewrite_forms(const ir::ReactionSpan& span, const ir::MoleculeDefaults& defaults, Atom&& atom,
                               Bond&& bond, Electrons&& electrons) {
  auto entries = span.entries();
  for (auto& a : entries.atoms)
    a = map_span(std::move(a), [&](ir::AtomForm f) {
      atom(f, defaults);
      return f;
    });
  for (auto& b : entries.bonds)
    b.attributes = map_span(std::move(b.attributes), [&](ir::BondForm f) {
      bond(f, defaults.bond);
      return f;
    });
  for (auto& s : entries.aromatic_systems)
    s.attributes = map_span(std::move(s.attributes), [&](ir::AromaticSystemForm f) {
      electrons(f, defaults.aromatic_system);
      return f;
    });
  for (auto& s : entries.multicenter_bonds)
    s.attributes = map_span(std::move(s.attributes), [&](ir::MulticenterBondForm f) {
      electrons(f, defaults.multicenter_bond);
      return f;
    });
  return ir::ReactionSpan::from_entries(std::move(entries));
}

}  // namespace

ir::ReactionSpan ReactionSpanDsl::into_ir(const ir::MoleculeDefaults& defaults) && {
  // Under the open defaults raising changes nothing.
  if (defaults == ir::MoleculeDefaults{}) return std::move(span);
  return rewrite_forms(
      span, defaults, [](ir::AtomForm& f, const ir::MoleculeDefaults& d) { raise_atom(f, d); },
      [](ir::BondForm& f, const ir::BondDefaults& d) { raise_bond(f, d); },
      [](auto& f, const ir::ElectronSystemDefaults& d) { raise_electron_system(f, d); });
}

ReactionSpanDsl ReactionSpanDsl::from_ir(const ir::ReactionSpan& source, const ir::MoleculeDefaults& defaults) {
  // Under the open defaults lowering removes nothing.
  if (defaults == ir::MoleculeDefaults{}) return ReactionSpanDsl{source, MoleculeMetadata{}};
  return ReactionSpanDsl{rewrite_forms(
                             source, defaults, [](ir::AtomForm& f, const ir::MoleculeDefaults& d) { lower_atom(f, d); },
                             [](ir::BondForm& f, const ir::BondDefaults& d) { lower_bond(f, d); },
                             [](auto& f, const ir::ElectronSystemDefaults& d) { lower_electron_system(f, d); }),
                         MoleculeMetadata{}};
}

void ReactionSpanDsl::display(std::string& out) const { write_edn_unbounded(out, render_span_edn(span, metadata)); }

std::string ReactionSpanDsl::to_string() const {
  std::string out;
  display(out);
  return out;
}

}  // namespace vesk::notation
