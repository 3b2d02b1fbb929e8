/*
 * Reads and writes constraints whose entities are named by edit handles, and converts them to and
 * from edits. While a tree is read, handles are interned into one table per entity family, and the
 * tree stores the position in that table as its id; writing turns the position back into a handle.
 * The interner is shared by everything read in one call, so equal handles get equal ids, and the
 * tables must stay with the tree afterwards. Reading takes one step per node under a shared tree
 * walker, with leaf readers for entity, relational and molecule-wide constraints.
 */
#include "vesk/notation/constraint_edit.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "constraint_text.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/edn/collections.hpp"
#include "vesk/edn/reader.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom_constraint.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/edit_handle.hpp"
#include "vesk/notation/edn_utils.hpp"
#include "vesk/notation/molecule_constraint.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/num.hpp"
#include "vesk/notation/relational.hpp"
#include "vesk/notation/stereo_values.hpp"

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using IrC = ir::Constraint;
using IrM = ir::MoleculeConstraint;
using IrRel = ir::RelationalConstraint;

namespace {

template <class T>
using Result = std::expected<T, DeError>;

// The table of the family whose ids are `IdT`.
template <class IdT, class Handles>
auto& table_of(Handles& h) {
  // The return type follows the constness of `h`, so one function serves the interner, which
  // appends, and the writers, which just look up.
  if constexpr (std::is_same_v<IdT, AtomId>)
    return h.atoms;
  else if constexpr (std::is_same_v<IdT, BondId>)
    return h.bonds;
  else if constexpr (std::is_same_v<IdT, DativeBondId>)
    return h.dative_bonds;
  else if constexpr (std::is_same_v<IdT, AromaticSystemId>)
    return h.aromatic_systems;
  else if constexpr (std::is_same_v<IdT, MulticenterBondId>)
    return h.multicenter_bonds;
  else if constexpr (std::is_same_v<IdT, NoncovalentBondId>)
    return h.noncovalent_bonds;
  else if constexpr (std::is_same_v<IdT, StereoAtomId>)
    return h.stereo_atoms;
  else {
    // Without this an unknown id type would fall through to the stereo-bond table and get
    // positions in the wrong family.
    static_assert(std::is_same_v<IdT, StereoBondId>, "an entity id");
    return h.stereo_bonds;
  }
}

// Interns handles into the tables of one `ConstraintHandles` for the length
// of one read or one conversion. A short table is scanned; once a table
// grows past `kScanLimit` its handles are also found through a hash index of
// (case, number), so that a list of many distinct handles costs linear time.
// Positions are those of the scan: the first equal handle, else appended.
class Interner {
 public:
  // Keeps a reference, so the tables must outlive the interner and must not be moved away before
  // its last use.
  explicit Interner(ConstraintHandles& handles) : handles_(handles) {}

  template <class IdT>
  IdT put(const ir::EditHandle<IdT>& h) {
    auto& table = table_of<IdT>(handles_);
    // With up to 15 handles in the table, a linear scan does the whole job and no index is built.
    if (table.size() < kScanLimit) return IdT(intern(table, h));
    auto& index = std::get<Index<IdT>>(indexes_);
    // Enter what the table gained since the index was last used.
    for (; index.entered < table.size(); ++index.entered)
      index.seen[case_of(table[index.entered])].try_emplace(table[index.entered].number(),
                                                            static_cast<std::uint32_t>(index.entered));
    // The size is taken before the handle is appended, so it is the new handle's position. With 16
    // entries, an unseen handle gets id 16 and the table grows to 17. For a known handle
    // try_emplace changes nothing and yields the earlier position.
    const auto [it, fresh] = index.seen[case_of(h)].try_emplace(h.number(), static_cast<std::uint32_t>(table.size()));
    if (fresh) {
      table.push_back(h);
      // The new handle is already in the index, so the catch-up loop must not visit it again.
      index.entered = table.size();
    }
    return IdT(it->second);
  }

 private:
  static constexpr std::size_t kScanLimit = 16;
  template <class IdT>
  struct Index {
    // The number of leading table entries that are in the index. It can lag behind the table,
    // which may have been filled by scans or before this interner existed.
    std::size_t entered = 0;
    // One map for each handle case. A New handle numbered 3 and another handle numbered 3 are
    // different handles and must not share a position.
    std::array<std::unordered_map<std::uint64_t, std::uint32_t>, 2> seen;
  };
  template <class IdT>
  static std::size_t case_of(const ir::EditHandle<IdT>& h) {
    return h.kind() == ir::EditHandle<IdT>::Kind::New ? 1 : 0;
  }

  ConstraintHandles& handles_;
  // The entries are looked up by type, so their order is free, but each family may appear just
  // once.
  std::tuple<Index<AtomId>, Index<BondId>, Index<DativeBondId>, Index<AromaticSystemId>, Index<MulticenterBondId>,
             Index<NoncovalentBondId>, Index<StereoAtomId>, Index<StereoBondId>>
      indexes_;
};

// Reads one handle of the family of `IdT` and interns it.
template <class IdT>
Result<IdT> read_handle(const Edn& value, Interner& handles) {
  // A handle that fails to convert leaves the tables untouched.
  auto h = edn::FromEdn<ir::EditHandle<IdT>>::from_edn(value);
  if (!h) return std::unexpected(std::move(h.error()));
  return handles.put(*h);
}

// The handle at an id's position, written.
template <class IdT>
Edn write_handle(IdT id, const ConstraintHandles& handles) {
  const auto& table = table_of<IdT>(handles);
  // The tree and the tables come in separately, so an id that does not fit the tables is caught
  // here, before it is used as an index.
  check(id.value < table.size(), "a constraint-edit id has a handle at its position");
  return edit_handle_to_edn(table[id.value]);
}

template <class IdT>
Edn write_handles(const std::vector<IdT>& ids, const ConstraintHandles& handles) {
  // Repeated ids are written out repeatedly, in the order of the list; interning merged the
  // handles, not the list entries.
  std::vector<Edn> items;
  items.reserve(ids.size());
  for (IdT id : ids) items.push_back(write_handle(id, handles));
  return Edn::vector(std::move(items));
}

DeError too_deep() { return DeError(DeError::Custom{"recursion limit exceeded"}); }

template <class H>
std::optional<ir::EntityHandle> at(const std::vector<H>& list, std::uint32_t index) {
  // The last valid position is size - 1. The absent case is passed on to the caller instead of
  // being treated as an error here.
  if (index >= list.size()) return std::nullopt;
  return ir::EntityHandle(list[index]);
}

struct NoError {};

// --- Leaves ----------------------------------------------------------------------

// The six families whose leaf reads the handle first.
template <class Leaf, class CDsl>
Result<IrC> entity_leaf(const Edn& payload, std::string_view name, Interner& handles) {
  // The pair's shape is checked before either half is read, so a payload of the wrong length
  // interns nothing.
  auto p = edit::parse_pair(payload, name);
  if (!p) return std::unexpected(std::move(p.error()));
  // The type of the leaf's `id` member selects the handle family and with it the table, so the
  // caller names just the leaf and its DSL type.
  auto id = read_handle<decltype(Leaf::id)>(*p->first, handles);
  if (!id) return std::unexpected(std::move(id.error()));
  auto c = edn::FromEdn<CDsl>::from_edn(*p->second);
  if (!c) return std::unexpected(std::move(c.error()));
  return IrC(Leaf{*id, std::move(c->form)});
}

// Stereo leaves read the constraint (kind and form) before the handle.
template <class Leaf, class CDsl>
Result<IrC> stereo_leaf(const Edn& payload, std::string_view name, Interner& handles) {
  auto p = edit::parse_pair(payload, name);
  if (!p) return std::unexpected(std::move(p.error()));
  // The order decides which error is reported when both halves are bad. It also means that a bad
  // constraint leaves the handle out of the tables, while entity_leaf has interned it by then.
  auto c = edn::FromEdn<CDsl>::from_edn(*p->second);
  if (!c) return std::unexpected(std::move(c.error()));
  auto id = read_handle<decltype(Leaf::id)>(*p->first, handles);
  if (!id) return std::unexpected(std::move(id.error()));
  return IrC(Leaf{*id, c->kind, std::move(c->constraint)});
}

// --- Relational leaves -----------------------------------------------------------

template <class A>
Result<IrRel> relational_leaf(std::string_view name, const Edn& payload, Interner& handles) {
  using EntT = std::remove_cvref_t<decltype(std::declval<const A&>().entity())>;
  using OpT = std::remove_cvref_t<decltype(std::declval<const A&>().operand())>;
  auto p = edit::parse_pair(payload, name);
  if (!p) return std::unexpected(std::move(p.error()));
  // Holds the halves of a two-part operand and stays null for the other operand shapes, which do
  // not look at it.
  std::pair<const Edn*, const Edn*> two{nullptr, nullptr};
  if constexpr (std::is_same_v<OpT, ir::AtomIdPair> || std::is_same_v<OpT, ir::AtomPredicatePair>) {
    // The inner pair is opened before the entity handle is read, so a malformed operand is
    // reported first and interns nothing.
    auto q = edit::parse_pair(*p->second, name);
    if (!q) return std::unexpected(std::move(q.error()));
    two = *q;
  }
  // The entity goes in before the operand's handles, so in an empty table the entity gets position
  // 0 and a new atom in the operand follows at 1.
  auto entity = read_handle<EntT>(*p->first, handles);
  if (!entity) return std::unexpected(std::move(entity.error()));
  auto operand = [&]() -> Result<OpT> {
    if constexpr (std::is_same_v<OpT, AtomId> || std::is_same_v<OpT, BondId>) {
      return read_handle<OpT>(*p->second, handles);
    } else if constexpr (std::is_same_v<OpT, std::vector<AtomId>>) {
      // The whole list is converted before its first handle is interned, so one bad handle keeps
      // the entire list out of the table.
      auto list = edit::parse_handle_vec(*p->second, name);
      if (!list) return std::unexpected(std::move(list.error()));
      OpT ids;
      ids.reserve(list->size());
      // Duplicates stay in the list as equal ids. With one other atom in the table already, the
      // list a b a becomes 1 2 1.
      for (const auto& h : *list) ids.push_back(handles.put(h));
      return ids;
    } else if constexpr (std::is_same_v<OpT, ir::AtomIdPair>) {
      // The two reads are separate statements, which fixes their order: positions are given out in
      // the order of the text.
      auto a = read_handle<AtomId>(*two.first, handles);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = read_handle<AtomId>(*two.second, handles);
      if (!b) return std::unexpected(std::move(b.error()));
      return OpT{*a, *b};
    } else if constexpr (std::is_same_v<OpT, ir::AtomConstraintForm>) {
      // An atom predicate names no entity by handle, so this shape and the predicate pair leave
      // the interner alone.
      auto c = edn::FromEdn<AtomConstraintDsl>::from_edn(*p->second);
      if (!c) return std::unexpected(std::move(c.error()));
      return std::move(c->form);
    } else {
      static_assert(std::is_same_v<OpT, ir::AtomPredicatePair>, "one of the six operand shapes");
      auto a = edn::FromEdn<AtomConstraintDsl>::from_edn(*two.first);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = edn::FromEdn<AtomConstraintDsl>::from_edn(*two.second);
      if (!b) return std::unexpected(std::move(b.error()));
      return OpT{std::move(a->form), std::move(b->form)};
    }
  }();
  if (!operand) return std::unexpected(std::move(operand.error()));
  return IrRel(A{*entity, std::move(*operand)});
}

using RelationalReader = Result<IrRel> (*)(std::string_view, const Edn&, Interner&);

// Builds one reader per alternative of the relational variant, in the variant's order, so a key's
// index can select its reader directly.
template <std::size_t... I>
constexpr std::array<RelationalReader, sizeof...(I)> relational_readers(std::index_sequence<I...>) {
  return {&relational_leaf<std::variant_alternative_t<I, IrRel::Node>>...};
}
constexpr auto kRelationalReaders = relational_readers(std::make_index_sequence<std::variant_size_v<IrRel::Node>>{});
// Compares just the lengths. The order of RELATIONAL_KEYS must follow the variant's alternatives
// as well, since reader and writer both go from one to the other by index.
static_assert(kRelationalReaders.size() == RELATIONAL_KEYS.size());

template <class OpT>
Edn write_operand(const OpT& op, const ConstraintHandles& handles) {
  // The branches mirror the operand reader in relational_leaf, so a shape added to one has to be
  // added to the other.
  if constexpr (std::is_same_v<OpT, AtomId> || std::is_same_v<OpT, BondId>) {
    return write_handle(op, handles);
  } else if constexpr (std::is_same_v<OpT, std::vector<AtomId>>) {
    return edit::render_atom_ids(op, handles.atoms);
  } else if constexpr (std::is_same_v<OpT, ir::AtomIdPair>) {
    std::vector<Edn> items;
    items.reserve(2);
    for (AtomId a : op) items.push_back(write_handle(a, handles));
    return Edn::vector(std::move(items));
  } else if constexpr (std::is_same_v<OpT, ir::AtomConstraintForm>) {
    return edn::ToEdn<AtomConstraintDsl>::to_edn(AtomConstraintDsl{op});
  } else {
    // The remaining shape is a pair of atom predicates, written as a vector of two to match what
    // the reader takes apart.
    std::vector<Edn> items;
    items.reserve(2);
    for (const auto& f : op) items.push_back(edn::ToEdn<AtomConstraintDsl>::to_edn(AtomConstraintDsl{f}));
    return Edn::vector(std::move(items));
  }
}

// --- Molecule-wide leaves ----------------------------------------------------------

template <class IdT>
Result<std::optional<std::vector<IdT>>> read_handle_list(edn::EdnMapHelper& helper, std::string_view key,
                                                         Interner& handles) {
  auto list = helper.optional<std::vector<ir::EditHandle<IdT>>>(key);
  if (!list) return std::unexpected(std::move(list.error()));
  // An absent key and an empty list are kept apart: the first gives nullopt, the second a present
  // but empty vector. The writer relies on the same difference.
  if (!*list) return std::optional<std::vector<IdT>>();
  std::vector<IdT> ids;
  ids.reserve((*list)->size());
  for (const auto& h : **list) ids.push_back(handles.put(h));
  return std::optional<std::vector<IdT>>(std::move(ids));
}

Result<IrRel> relational_node(std::string_view name, const Edn& payload, Interner& handles) {
  const auto index = relational_key_index(name);
  // The last lookup in the key chain, so a key that no reader knows is reported from here when a
  // tree is read.
  if (!index) return std::unexpected(DeError(DeError::UnknownField{std::string(name), path_of("constraint edit")}));
  return kRelationalReaders[*index](name, payload, handles);
}

Result<IrM> molecule_node(std::string_view name, const Edn& payload, Interner& handles) {
  auto map = expect_map(payload, "molecule constraint");
  if (!map) return std::unexpected(std::move(map.error()));
  edn::EdnMapHelper helper(**map);
  // finalize consumes the helper, so `finish` has to be the last step, after the helper has been
  // asked for the keys of the variant.
  auto finish = [&helper](IrM m) -> Result<IrM> {
    if (auto f = std::move(helper).finalize(); !f) return std::unexpected(std::move(f.error()));
    return m;
  };
  if (name == "bond-order-sum") {
    // The list is read before the sum, so its handles are interned even if the sum then turns out
    // to be missing or bad.
    auto bonds = read_handle_list<BondId>(helper, "bonds", handles);
    if (!bonds) return std::unexpected(std::move(bonds.error()));
    auto sum = helper.required<NumDsl>("sum");
    if (!sum) return std::unexpected(std::move(sum.error()));
    return finish(IrM::BondOrderSum{std::move(*bonds), std::move(sum->form)});
  }
  // A precondition on the caller, not a test of the input: tree_step comes here just for keys that
  // is_molecule_constraint_key accepts. The bond-order-sum case has returned above.
  check(name == "connected" || name == "charge-sum" || name == "unpaired-electron-coupling",
        "only the molecule-wide keys reach the molecule-wide reader");
  auto atoms = read_handle_list<AtomId>(helper, "atoms", handles);
  if (!atoms) return std::unexpected(std::move(atoms.error()));
  if (name == "connected") return finish(IrM::Connected{std::move(*atoms)});
  if (name == "charge-sum") {
    auto sum = helper.required<NumDsl>("sum");
    if (!sum) return std::unexpected(std::move(sum.error()));
    return finish(IrM::ChargeSum{std::move(*atoms), std::move(sum->form)});
  }
  // This value is taken from the map itself, because its parser works on the EDN value. The helper
  // is still asked for the same key afterwards, before finalize runs.
  const Edn* form = (*map)->get_keyword("unpaired-electrons");
  if (!form) return std::unexpected(missing("unpaired-electrons", "unpaired-electron-coupling"));
  auto unpaired = parse_unpaired_electrons(*form);
  if (!unpaired) return std::unexpected(std::move(unpaired.error()));
  (void)helper.optional<Edn>("unpaired-electrons");
  return finish(IrM::UnpairedElectronCoupling{std::move(*atoms), std::move(*unpaired)});
}

// --- The tree ---------------------------------------------------------------------

using Open = ConstraintOpen<IrC>;

// One node: a finished leaf or a junction to descend into. `depth`: EDN
// collections open around the node's map, counted from the tree's root.
Result<std::variant<IrC, Open>> tree_step(const Edn& value, std::size_t depth, Interner& handles) {
  using Step = std::variant<IrC, Open>;
  auto entry = parse_single_key_map(value, "constraint");
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The shape is checked before the depth, so a malformed node at the limit is reported as
  // malformed.
  if (depth >= edn::kNestingLimit) return std::unexpected(too_deep());
  const auto [name, payload] = *entry;
  auto done = [](Result<IrC>&& r) -> Result<Step> {
    if (!r) return std::unexpected(std::move(r.error()));
    return Step(std::move(*r));
  };
  if (name == "and" || name == "or") {
    const auto* vec = payload->get_if<edn::EdnVector>();
    if (!vec) return std::unexpected(DeError(DeError::TypeMismatch{"vector of constraints", payload->kind_name(), {}}));
    // The junction's vector is a second collection inside the map, so it needs one more level than
    // a leaf's map does.
    if (depth + 1 >= edn::kNestingLimit) return std::unexpected(too_deep());
    // Just a pointer to the items is passed on, so the EDN value must outlive the walk over it.
    return Step(Open{name == "and" ? IrC::Kind::And : IrC::Kind::Or, &vec->items, nullptr});
  }
  // The payload is the single child itself. Its type is not examined here but when the walker
  // steps into it.
  if (name == "not") return Step(Open{IrC::Kind::Not, nullptr, payload});
  if (name == "atom") return done(entity_leaf<IrC::Atom, AtomConstraintDsl>(*payload, name, handles));
  if (name == "bond") return done(entity_leaf<IrC::Bond, BondConstraintDsl>(*payload, name, handles));
  if (name == "dative-bond")
    return done(entity_leaf<IrC::DativeBond, DativeBondConstraintDsl>(*payload, name, handles));
  if (name == "aromatic-system")
    return done(entity_leaf<IrC::AromaticSystem, AromaticSystemConstraintDsl>(*payload, name, handles));
  if (name == "multicenter-bond")
    return done(entity_leaf<IrC::MulticenterBond, MulticenterBondConstraintDsl>(*payload, name, handles));
  if (name == "noncovalent-bond")
    return done(entity_leaf<IrC::NoncovalentBond, NoncovalentBondConstraintDsl>(*payload, name, handles));
  if (name == "stereo-atom")
    return done(stereo_leaf<IrC::StereoAtom, StereoAtomConstraintDsl>(*payload, name, handles));
  if (name == "stereo-bond")
    return done(stereo_leaf<IrC::StereoBond, StereoBondConstraintDsl>(*payload, name, handles));
  if (is_molecule_constraint_key(name)) {
    auto m = molecule_node(name, *payload, handles);
    if (!m) return std::unexpected(std::move(m.error()));
    return Step(IrC(std::move(*m)));
  }
  // Keys not matched so far are treated as relational, and an unknown one comes back as an
  // unknown-field error.
  auto r = relational_node(name, *payload, handles);
  if (!r) return std::unexpected(std::move(r.error()));
  return Step(IrC(std::move(*r)));
}

Result<IrC> read_tree(const Edn& value, Interner& handles) {
  // Counting starts at 0 for each tree. The lambda ties the interner to the step, since the shared
  // walker passes on just a value and a depth.
  return read_constraint_tree<IrC>(value, 0,
                                   [&](const Edn& v, std::size_t depth) { return tree_step(v, depth, handles); });
}

template <class CDsl, class Leaf>
Edn write_entity_leaf(std::string_view key, const Leaf& leaf, const ConstraintHandles& handles) {
  Edn c = [&] {
    // Stereo leaves carry a kind that their written form needs. Testing for the member lets one
    // template serve these two and the six plain families.
    if constexpr (requires { leaf.kind; })
      return edn::ToEdn<CDsl>::to_edn(CDsl{leaf.form, leaf.kind});
    else
      return edn::ToEdn<CDsl>::to_edn(CDsl{leaf.form});
  }();
  return edit::entity_leaf_edn(key, write_handle(leaf.id, handles), std::move(c));
}

Edn write_leaf(const IrC& node, const ConstraintHandles& handles) {
  // The keys have to match those tested in tree_step, or a written constraint could not be read
  // back.
  switch (node.kind()) {
    case IrC::Kind::Atom: return write_entity_leaf<AtomConstraintDsl>("atom", *node.get_if<IrC::Atom>(), handles);
    case IrC::Kind::Bond: return write_entity_leaf<BondConstraintDsl>("bond", *node.get_if<IrC::Bond>(), handles);
    case IrC::Kind::DativeBond:
      return write_entity_leaf<DativeBondConstraintDsl>("dative-bond", *node.get_if<IrC::DativeBond>(), handles);
    case IrC::Kind::AromaticSystem:
      return write_entity_leaf<AromaticSystemConstraintDsl>("aromatic-system", *node.get_if<IrC::AromaticSystem>(),
                                                            handles);
    case IrC::Kind::MulticenterBond:
      return write_entity_leaf<MulticenterBondConstraintDsl>("multicenter-bond", *node.get_if<IrC::MulticenterBond>(),
                                                             handles);
    case IrC::Kind::NoncovalentBond:
      return write_entity_leaf<NoncovalentBondConstraintDsl>("noncovalent-bond", *node.get_if<IrC::NoncovalentBond>(),
                                                             handles);
    case IrC::Kind::StereoAtom:
      return write_entity_leaf<StereoAtomConstraintDsl>("stereo-atom", *node.get_if<IrC::StereoAtom>(), handles);
    case IrC::Kind::StereoBond:
      return write_entity_leaf<StereoBondConstraintDsl>("stereo-bond", *node.get_if<IrC::StereoBond>(), handles);
    case IrC::Kind::Relational:
      return edit::render_relational_constraint(node.get_if<IrC::Relational>()->constraint, handles);
    case IrC::Kind::Molecule:
      return edit::render_molecule_constraint(node.get_if<IrC::Molecule>()->constraint, handles);
    // Junctions are taken apart by the tree writer and do not reach this function in normal use;
    // they leave the switch and stop the program.
    case IrC::Kind::And:
    case IrC::Kind::Or:
    case IrC::Kind::Not: break;
  }
  stop("a junction is not a leaf");
}

}  // namespace

// --- Public reader ------------------------------------------------------------------

Result<std::pair<const Edn*, const Edn*>> edit::parse_pair(const Edn& value, std::string_view key) {
  // The returned pointers refer to elements of `value`, which must stay alive while they are used.
  // Vectors of any length other than 2 are refused, so both pointers are valid on success.
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec) return std::unexpected(DeError(DeError::TypeMismatch{"2-element vector", value.kind_name(), path_of(key)}));
  if (vec->items.size() != 2)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("{}: expected 2 elements, got {}", key, vec->items.size())}));
  return std::pair<const Edn*, const Edn*>{&vec->items[0], &vec->items[1]};
}

// Returns the handles themselves and touches no table; interning is left to the caller, who can do
// it once the whole list is known to be good.
Result<std::vector<ir::AtomHandle>> edit::parse_handle_vec(const Edn& value, std::string_view name) {
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec)
    return std::unexpected(DeError(DeError::TypeMismatch{"vector of edit handles", value.kind_name(), path_of(name)}));
  std::vector<ir::AtomHandle> out;
  out.reserve(vec->items.size());
  for (const auto& item : vec->items) {
    auto h = edn::FromEdn<ir::AtomHandle>::from_edn(item);
    if (!h) return std::unexpected(std::move(h.error()));
    out.push_back(*h);
  }
  return out;
}

Result<IrRel> edit::parse_relational_constraint(std::string_view name, const Edn& payload, ConstraintHandles& handles) {
  // The tables may already hold handles from earlier calls. Their positions are kept, equal
  // handles are found again, and new ones are appended.
  Interner interner(handles);
  return relational_node(name, payload, interner);
}

Result<IrM> edit::parse_molecule_constraint(std::string_view name, const Edn& payload, ConstraintHandles& handles) {
  // The name must be one of the molecule-wide keys, as molecule_node checks this as a precondition
  // and does not return an error for it.
  Interner interner(handles);
  return molecule_node(name, payload, interner);
}

Result<std::vector<IrC>> edit::parse_constraint_vec(const Edn& value, ConstraintHandles& handles) {
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec) return std::unexpected(DeError(DeError::TypeMismatch{"vector of constraints", value.kind_name(), {}}));
  // One interner serves the whole vector, so an atom named in two constraints gets one id, and the
  // index built for the first items is reused for the later ones.
  Interner interner(handles);
  std::vector<IrC> out;
  out.reserve(vec->items.size());
  for (const auto& item : vec->items) {
    auto c = read_tree(item, interner);
    // The first failure ends the read. Handles interned up to that point stay in the caller's
    // tables, so these are not restored on error.
    if (!c) return std::unexpected(std::move(c.error()));
    out.push_back(std::move(*c));
  }
  return out;
}

Result<IrC> edit::parse_constraint(const Edn& value, ConstraintHandles& handles) {
  // Ids in the result refer to `handles` as it stands after the call; appending more later does
  // not disturb them.
  Interner interner(handles);
  return read_tree(value, interner);
}

Result<ConstraintEditDsl> ConstraintEditDsl::from_edn(const Edn& value) {
  // The tables are local and are moved into the result after the interner's last use. If the read
  // fails, they are dropped along with it.
  ConstraintHandles handles;
  Interner interner(handles);
  auto c = read_tree(value, interner);
  if (!c) return std::unexpected(std::move(c.error()));
  return ConstraintEditDsl{std::move(*c), std::move(handles)};
}

// --- Public writer --------------------------------------------------------------------

Edn edit::entity_leaf_edn(std::string_view key, Edn handle, Edn constraint) {
  std::vector<Edn> items;
  items.reserve(2);
  // The handle goes first, in the order that parse_pair gives back when a leaf is read.
  items.push_back(std::move(handle));
  items.push_back(std::move(constraint));
  return single_key_map(key, Edn::vector(std::move(items)));
}

// No children give an empty vector under the key, so the junction is still written.
Edn edit::combinator_edn(std::string_view key, std::vector<Edn> children) {
  return single_key_map(key, Edn::vector(std::move(children)));
}

Edn edit::render_atom_ids(const std::vector<AtomId>& ids, const std::vector<ir::AtomHandle>& atoms) {
  std::vector<Edn> items;
  items.reserve(ids.size());
  // The output has the length and order of `ids`. The atom table is passed alone, since the list
  // holds atoms and no other family.
  for (AtomId id : ids) {
    check(id.value < atoms.size(), "a constraint-edit id has a handle at its position");
    items.push_back(edit_handle_to_edn(atoms[id.value]));
  }
  return Edn::vector(std::move(items));
}

Edn edit::render_relational_constraint(const IrRel& constraint, const ConstraintHandles& handles) {
  // The index is taken outside the visitor, which sees the alternative but not its position. That
  // position selects the key, just as it selects the reader in kRelationalReaders.
  const std::size_t index = constraint.node().index();
  return std::visit(
      [&](const auto& alt) {
        std::vector<Edn> items;
        items.reserve(2);
        items.push_back(write_handle(alt.entity(), handles));
        items.push_back(write_operand(alt.operand(), handles));
        return single_key_map(RELATIONAL_KEYS[index], Edn::vector(std::move(items)));
      },
      constraint.node());
}

Edn edit::render_molecule_constraint(const IrM& constraint, const ConstraintHandles& handles) {
  return std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // The most entries the map can get: one optional list for Connected, and the list plus one
        // required value for the others.
        auto map = edn::EdnMap::with_capacity(std::is_same_v<A, IrM::Connected> ? 1 : 2);
        std::string_view key;
        if constexpr (std::is_same_v<A, IrM::BondOrderSum>) {
          key = "bond-order-sum";
          // The key is left out when there is no list, but an empty list is written as an empty
          // vector, so reading it back restores the same state.
          if (alt.bonds) map.insert(Edn::keyword("bonds"), write_handles(*alt.bonds, handles));
          map.insert(Edn::keyword("sum"), edn::ToEdn<NumDsl>::to_edn(NumDsl{alt.sum}));
        } else {
          // The three remaining variants all work on atoms, so the list is written once before
          // they part.
          if (alt.atoms) map.insert(Edn::keyword("atoms"), write_handles(*alt.atoms, handles));
          if constexpr (std::is_same_v<A, IrM::ChargeSum>) {
            key = "charge-sum";
            map.insert(Edn::keyword("sum"), edn::ToEdn<NumDsl>::to_edn(NumDsl{alt.sum}));
          } else if constexpr (std::is_same_v<A, IrM::UnpairedElectronCoupling>) {
            key = "unpaired-electron-coupling";
            map.insert(Edn::keyword("unpaired-electrons"), render_unpaired_electrons(alt.unpaired_electrons));
          } else {
            key = "connected";
          }
        }
        return single_key_map(key, Edn(std::move(map)));
      },
      constraint.node());
}

// The walker builds the junctions and calls write_leaf for the rest. The tables must be the ones
// the tree was read or resolved with.
Edn edit::render_constraint(const IrC& root, const ConstraintHandles& handles) {
  return write_constraint_tree(root, [&](const IrC& leaf) { return write_leaf(leaf, handles); });
}

Edn ConstraintEditDsl::to_edn() const { return edit::render_constraint(constraint, handles); }

std::optional<ir::EntityHandle> ConstraintHandles::get(ir::EntityKind kind, std::uint32_t index) const {
  // The kind picks the table and the index is then a position within it, so atom 0 and bond 0 are
  // unrelated.
  switch (kind) {
    case ir::EntityKind::Atom: return at(atoms, index);
    case ir::EntityKind::Bond: return at(bonds, index);
    case ir::EntityKind::DativeBond: return at(dative_bonds, index);
    case ir::EntityKind::AromaticSystem: return at(aromatic_systems, index);
    case ir::EntityKind::MulticenterBond: return at(multicenter_bonds, index);
    case ir::EntityKind::NoncovalentBond: return at(noncovalent_bonds, index);
    case ir::EntityKind::StereoAtom: return at(stereo_atoms, index);
    case ir::EntityKind::StereoBond: return at(stereo_bonds, index);
  }
  return std::nullopt;
}

// The lookup may yield nullopt for an entity without a handle; how that is answered is up to new_,
// whose result is returned as it is.
std::expected<ir::ConstraintEdit, ir::ConstraintEditError> ConstraintEditDsl::into_edit() const& {
  return ir::ConstraintEdit::new_(constraint,
                                  [this](const ir::Entity& e) { return handles.get(e.kind(), e.number()); });
}

ConstraintEditDsl ConstraintEditDsl::from_edit(ir::ConstraintEdit edit) {
  ConstraintHandles handles;
  Interner interner(handles);
  auto resolver =
      [&interner](const auto& h) -> std::expected<typename std::remove_cvref_t<decltype(h)>::IdType, NoError> {
    // The same interner sees the handles of the whole edit, so an atom that occurs in several
    // leaves resolves to one id and is stored once in its table.
    return interner.put(h);
  };
  // Resolving uses up the edit and fills the tables as it goes, so they are complete, and may be
  // moved out, just after this call.
  auto rewritten = std::move(edit).resolve<NoError>(resolver);
  // Interning never fails.
  return ConstraintEditDsl{std::move(*rewritten), std::move(handles)};
}

}  // namespace vesk::notation
