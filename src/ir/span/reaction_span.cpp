#include "vesk/ir/span/reaction_span.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/delta/fold.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/ir/reaction/fault.hpp"
#include "vesk/ir/reaction/integrity.hpp"

namespace vesk::ir {

namespace {

// What the normalised deltas say of one family.
template <class D>
struct Tables {
  using Id = typename D::Id;
  using Form = typename D::Form;
  std::map<Id, const typename D::Add*> added;                 // ascending Add id
  std::unordered_map<Id, const typename D::Remove*> removed;  // the Remove itself
  std::unordered_map<Id, std::vector<const D*>> changes;      // in list order
};

using AllTables = std::tuple<Tables<AtomDelta>, Tables<BondDelta>, Tables<DativeBondDelta>, Tables<AromaticSystemDelta>,
                             Tables<MulticenterBondDelta>, Tables<NoncovalentBondDelta>, Tables<StereoAtomDelta>,
                             Tables<StereoBondDelta>>;

// A family's ids in the reaction to union ids: pattern ids stay, the added
// ids take the places after the pattern's ones in ascending order.
template <class Id>
struct PositionMap {
  std::size_t left = 0;
  std::unordered_map<Id, Id> added;

  template <class D>
  static PositionMap build(std::size_t left_count, const Tables<D>& t) {
    PositionMap m;
    m.left = left_count;
    m.added.reserve(t.added.size());
    std::size_t k = 0;
    for (const auto& entry : t.added) m.added.insert_or_assign(entry.first, Id::from_index(left_count + k++));
    return m;
  }
  std::optional<Id> find(Id id) const {
    if (const auto it = added.find(id); it != added.end()) return it->second;
    if (id.index() < left) return id;
    return std::nullopt;
  }
  void fill(std::unordered_map<Id, Id>& out) const {
    out.reserve(left + added.size());
    for (std::size_t i = 0; i < left; ++i) out.emplace(Id::from_index(i), Id::from_index(i));
    for (const auto& [from, to] : added) out.insert_or_assign(from, to);
  }
};

struct PositionMaps {
  PositionMap<AtomId> atoms;
  PositionMap<BondId> bonds;
  PositionMap<DativeBondId> dative_bonds;
  PositionMap<AromaticSystemId> aromatic_systems;
  PositionMap<MulticenterBondId> multicenter_bonds;
  PositionMap<NoncovalentBondId> noncovalent_bonds;
  PositionMap<StereoAtomId> stereo_atoms;
  PositionMap<StereoBondId> stereo_bonds;

  bool contains(const Entity& e) const {
    return std::visit([this](auto id) { return of(id).find(id).has_value(); }, e.node());
  }
  const PositionMap<AtomId>& of(AtomId) const { return atoms; }
  const PositionMap<BondId>& of(BondId) const { return bonds; }
  const PositionMap<DativeBondId>& of(DativeBondId) const { return dative_bonds; }
  const PositionMap<AromaticSystemId>& of(AromaticSystemId) const { return aromatic_systems; }
  const PositionMap<MulticenterBondId>& of(MulticenterBondId) const { return multicenter_bonds; }
  const PositionMap<NoncovalentBondId>& of(NoncovalentBondId) const { return noncovalent_bonds; }
  const PositionMap<StereoAtomId>& of(StereoAtomId) const { return stereo_atoms; }
  const PositionMap<StereoBondId>& of(StereoBondId) const { return stereo_bonds; }

  // Every map as one renumbering. The maps keep the order of ids (pattern
  // ids first, added ids after them in ascending order), so no noncovalent
  // bond's ends swap.
  IdRemapping remapping() const {
    IdRemapping m;
    atoms.fill(m.atoms);
    bonds.fill(m.bonds);
    dative_bonds.fill(m.dative_bonds);
    aromatic_systems.fill(m.aromatic_systems);
    multicenter_bonds.fill(m.multicenter_bonds);
    noncovalent_bonds.fill(m.noncovalent_bonds);
    stereo_atoms.fill(m.stereo_atoms);
    stereo_bonds.fill(m.stereo_bonds);
    return m;
  }
};

template <class D>
void sort_into(Tables<D>& t, const D& d) {
  std::visit(
      [&t, &d](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, typename D::Add>)
          t.added.insert_or_assign(v.id, &v);
        else if constexpr (std::is_same_v<V, typename D::Remove>)
          t.removed.insert_or_assign(v.id, &v);
        else
          t.changes[v.id].push_back(&d);
      },
      d.node);
}

// The form a Remove carries, laid out in the pattern entity's member order:
// a Remove may list an aromatic system's or multicenter bond's members in
// any order, its per-member electron counts following its own listing.
// Empty when the Remove does not name the same members.
template <class D>
std::optional<typename D::Form> removed_form(const typename D::Remove& remove, std::span<const AtomId> members) {
  typename D::Form form = remove.attributes;
  if constexpr (std::is_same_v<typename D::Incidence, MemberIncidence>) {
    const auto& listed = remove.incidence.atoms;
    if (listed.size() != members.size()) return std::nullopt;
    std::vector<graph::ParticipantPosition> positions;
    positions.reserve(members.size());
    for (const AtomId a : members) {
      const auto it = std::ranges::find(listed, a);
      if (it == listed.end()) return std::nullopt;
      positions.emplace_back(static_cast<std::uint32_t>(it - listed.begin()));
    }
    form.on_permutation(positions);
  }
  return form;
}

// The state of a pattern entity with form `form` (and, for the member
// families, its members in stored order). A removed entity takes the form
// its Remove carries, which may say more of the entity than the pattern
// does but never contradict it: a Remove whose form is not compatible with
// the pattern's (an oxygen removed where the pattern has a carbon, counts
// that disagree member by member) is a contradiction.
template <class D>
Normalized<EntitySpan<typename D::Form>> left_state(const Tables<D>& t, typename D::Id id, const typename D::Form& form,
                                                    std::span<const AtomId> members = {}) {
  using S = EntitySpan<typename D::Form>;
  if (const auto it = t.removed.find(id); it != t.removed.end()) {
    auto removed = removed_form<D>(*it->second, members);
    if (!removed || !is_compatible(*removed, form)) return std::unexpected(Contradiction{});
    return S(typename S::Removed{std::move(*removed)});
  }
  if (const auto it = t.changes.find(id); it != t.changes.end()) {
    typename D::Form right = form;
    for (const D* change : it->second)
      if (apply_change(right, *change)) return std::unexpected(Contradiction{});
    return S(typename S::Changed{form, std::move(right)});
  }
  return S(typename S::Kept{form});
}

template <class D>
EntitySpan<typename D::Form> added_state(const typename D::Add& add) {
  using S = EntitySpan<typename D::Form>;
  return S(typename S::Added{add.attributes});
}

Normalized<std::vector<AtomId>> translate(const PositionMap<AtomId>& m, const std::vector<AtomId>& atoms) {
  std::vector<AtomId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) {
    const auto t = m.find(a);
    if (!t) return std::unexpected(Contradiction{});
    out.push_back(*t);
  }
  return out;
}

Normalized<std::vector<StereoLigand>> translate_ligands(const PositionMap<AtomId>& m,
                                                        const std::vector<StereoLigand>& ligands) {
  std::vector<StereoLigand> out;
  out.reserve(ligands.size());
  for (const StereoLigand& l : ligands) {
    const auto t = m.find(l.atom_id);
    if (!t) return std::unexpected(Contradiction{});
    out.push_back(StereoLigand{*t, l.kind});
  }
  return out;
}

// `auto var = (expr);` and, when it is empty, the enclosing function
// reports a contradiction.
#define VESK_TRY_OR_CONTRADICTION(var, expr) \
  auto var = (expr);                         \
  if (!var) return std::unexpected(Contradiction{})

// The entries of a family whose participants are one member list (aromatic
// systems, multicenter bonds): the pattern's, then the added ones.
template <class D, class Entry, class ViewOf>
Normalized<std::vector<Entry>> member_entries(std::size_t count, ViewOf&& view_of, const Tables<D>& t,
                                              const PositionMap<AtomId>& atoms) {
  std::vector<Entry> out;
  out.reserve(count + t.added.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = view_of(D::Id::from_index(i));
    auto members = v.atom_ids();
    VESK_TRY_OR_CONTRADICTION(s, left_state(t, v.id, *v.form, members));
    out.push_back(Entry{std::move(members), std::move(*s)});
  }
  for (const auto& [id, add] : t.added) {
    VESK_TRY_OR_CONTRADICTION(members, translate(atoms, add->incidence.atoms));
    out.push_back(Entry{std::move(*members), added_state<D>(*add)});
  }
  return out;
}

Normalized<ReactionSpanEntries> build_entries(const Molecule& lhs, const AllTables& tables, const PositionMaps& maps,
                                              const std::vector<Constraint>& added_constraints,
                                              const std::vector<Constraint>& removed_constraints) {
  ReactionSpanEntries e;
  const auto& atoms = maps.atoms;

  // Atoms.
  {
    const auto& t = std::get<Tables<AtomDelta>>(tables);
    e.atoms.reserve(lhs.atom_count() + t.added.size());
    for (std::size_t i = 0; i < lhs.atom_count(); ++i) {
      const AtomId id = AtomId::from_index(i);
      VESK_TRY_OR_CONTRADICTION(s, left_state(t, id, *lhs.atom(id).form));
      e.atoms.push_back(std::move(*s));
    }
    for (const auto& [id, add] : t.added) e.atoms.push_back(added_state<AtomDelta>(*add));
  }
  // Bonds.
  {
    const auto& t = std::get<Tables<BondDelta>>(tables);
    e.bonds.reserve(lhs.bond_count() + t.added.size());
    for (std::size_t i = 0; i < lhs.bond_count(); ++i) {
      const BondView v = lhs.bond(BondId::from_index(i));
      VESK_TRY_OR_CONTRADICTION(s, left_state(t, v.id, *v.form));
      e.bonds.push_back(BondSpanEntry{v.atoms.first, v.atoms.second, std::move(*s)});
    }
    for (const auto& [id, add] : t.added) {
      const auto a = atoms.find(add->incidence.atoms[0]);
      const auto b = atoms.find(add->incidence.atoms[1]);
      if (!a || !b) return std::unexpected(Contradiction{});
      e.bonds.push_back(BondSpanEntry{*a, *b, added_state<BondDelta>(*add)});
    }
  }
  // Aromatic systems, then multicenter bonds.
  {
    auto members = member_entries<AromaticSystemDelta, AromaticSystemSpanEntry>(
        lhs.aromatic_system_count(), [&lhs](AromaticSystemId id) { return lhs.aromatic_system(id); },
        std::get<Tables<AromaticSystemDelta>>(tables), atoms);
    if (!members) return std::unexpected(Contradiction{});
    e.aromatic_systems = std::move(*members);
  }
  {
    auto members = member_entries<MulticenterBondDelta, MulticenterBondSpanEntry>(
        lhs.multicenter_bond_count(), [&lhs](MulticenterBondId id) { return lhs.multicenter_bond(id); },
        std::get<Tables<MulticenterBondDelta>>(tables), atoms);
    if (!members) return std::unexpected(Contradiction{});
    e.multicenter_bonds = std::move(*members);
  }
  // Noncovalent bonds.
  {
    const auto& t = std::get<Tables<NoncovalentBondDelta>>(tables);
    for (std::size_t i = 0; i < lhs.noncovalent_bond_count(); ++i) {
      const NoncovalentBondView v = lhs.noncovalent_bond(NoncovalentBondId::from_index(i));
      VESK_TRY_OR_CONTRADICTION(s, left_state(t, v.id, *v.form));
      e.noncovalent_bonds.push_back(NoncovalentBondSpanEntry{v.atoms.first, v.atoms.second, std::move(*s)});
    }
    for (const auto& [id, add] : t.added) {
      const auto a = atoms.find(add->incidence.atoms[0]);
      const auto b = atoms.find(add->incidence.atoms[1]);
      if (!a || !b) return std::unexpected(Contradiction{});
      e.noncovalent_bonds.push_back(NoncovalentBondSpanEntry{*a, *b, added_state<NoncovalentBondDelta>(*add)});
    }
  }
  // Dative bonds.
  {
    const auto& t = std::get<Tables<DativeBondDelta>>(tables);
    for (std::size_t i = 0; i < lhs.dative_bond_count(); ++i) {
      const DativeBondView v = lhs.dative_bond(DativeBondId::from_index(i));
      VESK_TRY_OR_CONTRADICTION(s, left_state(t, v.id, *v.form));
      e.dative_bonds.push_back(DativeBondSpanEntry{v.donor_ids(), v.acceptor, std::move(*s)});
    }
    for (const auto& [id, add] : t.added) {
      const auto acceptor = atoms.find(add->incidence.acceptor);
      if (!acceptor) return std::unexpected(Contradiction{});
      VESK_TRY_OR_CONTRADICTION(donors, translate(atoms, add->incidence.donors));
      e.dative_bonds.push_back(DativeBondSpanEntry{std::move(*donors), *acceptor, added_state<DativeBondDelta>(*add)});
    }
  }
  // Stereo atoms and stereo bonds.
  {
    const auto& t = std::get<Tables<StereoAtomDelta>>(tables);
    for (std::size_t i = 0; i < lhs.stereo_atom_count(); ++i) {
      const StereoAtomView v = lhs.stereo_atom(StereoAtomId::from_index(i));
      VESK_TRY_OR_CONTRADICTION(s, left_state(t, v.id, *v.form));
      e.stereo_atoms.push_back(StereoAtomSpanEntry{v.site, v.ligand_frame(), std::move(*s)});
    }
    for (const auto& [id, add] : t.added) {
      const auto site = atoms.find(add->incidence.site);
      if (!site) return std::unexpected(Contradiction{});
      VESK_TRY_OR_CONTRADICTION(ligands, translate_ligands(atoms, add->incidence.ligands));
      e.stereo_atoms.push_back(StereoAtomSpanEntry{*site, std::move(*ligands), added_state<StereoAtomDelta>(*add)});
    }
  }
  {
    const auto& t = std::get<Tables<StereoBondDelta>>(tables);
    for (std::size_t i = 0; i < lhs.stereo_bond_count(); ++i) {
      const StereoBondView v = lhs.stereo_bond(StereoBondId::from_index(i));
      VESK_TRY_OR_CONTRADICTION(s, left_state(t, v.id, *v.form));
      e.stereo_bonds.push_back(StereoBondSpanEntry{v.site, v.ligand_frame(), std::move(*s)});
    }
    for (const auto& [id, add] : t.added) {
      const auto site = maps.bonds.find(add->incidence.site);
      if (!site) return std::unexpected(Contradiction{});
      VESK_TRY_OR_CONTRADICTION(ligands, translate_ligands(atoms, add->incidence.ligands));
      e.stereo_bonds.push_back(StereoBondSpanEntry{*site, std::move(*ligands), added_state<StereoBondDelta>(*add)});
    }
  }

  // Molecule constraints: the pattern's distinct normal forms, kept or
  // removed, then the added ones, each set ascending. An added constraint
  // may name added entities: it is renumbered through the position maps.
  std::set<Constraint> left;
  for (const Constraint& c : lhs.constraints()) {
    VESK_TRY_OR_CONTRADICTION(n, Constraint(c).normalize());
    left.insert(std::move(*n));
  }
  std::set<Constraint> added;
  if (!added_constraints.empty()) {
    const IdRemapping remapping = maps.remapping();
    for (const Constraint& c : added_constraints) {
      if (c.find_named([&maps](const Entity& x) { return maps.contains(x); })) return std::unexpected(Contradiction{});
      added.insert(Constraint(c).remap(remapping));
    }
  }
  const std::set<Constraint> removed(removed_constraints.begin(), removed_constraints.end());
  for (const Constraint& c : added)
    if (left.contains(c)) return std::unexpected(Contradiction{});
  for (const Constraint& c : removed)
    if (!left.contains(c)) return std::unexpected(Contradiction{});
  e.constraints.reserve(left.size() + added.size());
  for (const Constraint& c : left)
    e.constraints.push_back(removed.contains(c) ? ConstraintSpan(ConstraintSpan::Removed{c})
                                                : ConstraintSpan(ConstraintSpan::Kept{c}));
  for (const Constraint& c : added) e.constraints.push_back(ConstraintSpan::Added{c});
  return e;
}

#undef VESK_TRY_OR_CONTRADICTION

// The forms the stored list has reached of one family's pattern entities,
// and those it has removed.
template <class D>
struct Reached {
  std::unordered_map<typename D::Id, typename D::Form> forms;
  std::unordered_set<typename D::Id> removed;
};
using AllReached = std::tuple<Reached<AtomDelta>, Reached<BondDelta>, Reached<DativeBondDelta>,
                              Reached<AromaticSystemDelta>, Reached<MulticenterBondDelta>,
                              Reached<NoncovalentBondDelta>, Reached<StereoAtomDelta>, Reached<StereoBondDelta>>;

// What one delta records of a pattern entity that the entity does not hold at
// that point of the list (the pattern's form with the earlier changes of
// the list applied): a change from another old value, or a Remove carrying a
// form that contradicts it.
template <class D>
std::optional<std::string> form_fault_of(const Molecule& lhs, Reached<D>& reached, const D& d) {
  using Id = typename D::Id;
  const Id id = d.id();
  const auto view = FamilyOf<Id>::views(lhs).get(id);
  if (!view || reached.removed.contains(id)) return std::nullopt;
  auto it = reached.forms.find(id);
  if (it == reached.forms.end()) it = reached.forms.emplace(id, *view->form).first;
  if (const auto* r = d.template get_if<typename D::Remove>()) {
    reached.removed.insert(id);
    std::vector<AtomId> members;
    if constexpr (std::is_same_v<typename D::Incidence, MemberIncidence>) members = view->atom_ids();
    const auto form = removed_form<D>(*r, members);
    if (!form || !is_compatible(*form, it->second))
      return describe_delta(Delta(d)) + " with another form than the lhs holds";
    return std::nullopt;
  }
  if (apply_change(it->second, d)) return describe_delta(Delta(d)) + " from another value than the lhs holds";
  return std::nullopt;
}

// Whether a molecule constraint the list adds is one the pattern carries
// already (both in normal form).
bool carried(const std::set<Constraint>& pattern, const ConstraintDelta& d) {
  if (d.kind() != ConstraintDelta::Kind::Add) return false;
  auto n = Constraint(d.constraint()).normalize();
  return n && pattern.contains(*n);
}

// The first delta of the stored list that records of a pattern entity what
// the entity does not hold, or adds a molecule constraint the pattern
// carries; none when every one reads against the pattern.
std::optional<ReactionFault> form_fault(const Reaction& reaction) {
  AllReached reached;
  std::set<Constraint> pattern;
  for (const Constraint& c : reaction.lhs.constraints())
    if (auto n = Constraint(c).normalize()) pattern.insert(std::move(*n));
  const auto& deltas = reaction.deltas.entries();
  for (std::size_t i = 0; i < deltas.size(); ++i) {
    auto what = std::visit(
        [&](const auto& d) -> std::optional<std::string> {
          using D = std::remove_cvref_t<decltype(d)>;
          if constexpr (std::is_same_v<D, ConstraintDelta>) {
            if (carried(pattern, d)) return describe_delta(Delta(d)) + " that the lhs carries already";
            return std::nullopt;
          } else {
            return form_fault_of(reaction.lhs, std::get<Reached<D>>(reached), d);
          }
        },
        deltas[i].node);
    if (what) return ReactionFault{i, std::move(*what)};
  }
  return std::nullopt;
}

}  // namespace

std::expected<ReactionSpan, std::string> to_reaction_span_explained(const Reaction& reaction) {
  if (!ReactionIntegrityCheck::check(reaction)) return std::unexpected(std::string());
  auto normal = Deltas(reaction.deltas).normalize();
  if (!normal) return std::unexpected(std::string());

  AllTables tables;
  std::vector<Constraint> added_constraints;
  std::vector<Constraint> removed_constraints;
  for (const Delta& d : normal->entries()) {
    std::visit(
        [&](const auto& fd) {
          using FD = std::remove_cvref_t<decltype(fd)>;
          if constexpr (std::is_same_v<FD, ConstraintDelta>)
            (fd.kind() == ConstraintDelta::Kind::Add ? added_constraints : removed_constraints)
                .push_back(fd.constraint());
          else
            sort_into(std::get<Tables<FD>>(tables), fd);
        },
        d.node);
  }

  const Molecule& lhs = reaction.lhs;
  PositionMaps maps;
  maps.atoms = PositionMap<AtomId>::build(lhs.atom_count(), std::get<Tables<AtomDelta>>(tables));
  maps.bonds = PositionMap<BondId>::build(lhs.bond_count(), std::get<Tables<BondDelta>>(tables));
  maps.dative_bonds =
      PositionMap<DativeBondId>::build(lhs.dative_bond_count(), std::get<Tables<DativeBondDelta>>(tables));
  maps.aromatic_systems =
      PositionMap<AromaticSystemId>::build(lhs.aromatic_system_count(), std::get<Tables<AromaticSystemDelta>>(tables));
  maps.multicenter_bonds = PositionMap<MulticenterBondId>::build(lhs.multicenter_bond_count(),
                                                                 std::get<Tables<MulticenterBondDelta>>(tables));
  maps.noncovalent_bonds = PositionMap<NoncovalentBondId>::build(lhs.noncovalent_bond_count(),
                                                                 std::get<Tables<NoncovalentBondDelta>>(tables));
  maps.stereo_atoms =
      PositionMap<StereoAtomId>::build(lhs.stereo_atom_count(), std::get<Tables<StereoAtomDelta>>(tables));
  maps.stereo_bonds =
      PositionMap<StereoBondId>::build(lhs.stereo_bond_count(), std::get<Tables<StereoBondDelta>>(tables));

  auto entries = build_entries(lhs, tables, maps, added_constraints, removed_constraints);
  if (!entries) {
    if (auto fault = form_fault(reaction)) return std::unexpected(fault->message());
    return std::unexpected(std::string());
  }
  auto span = ReactionSpan::try_from_entries(std::move(*entries));
  if (!span) return std::unexpected(span.error().message());
  return std::move(*span);
}

Normalized<ReactionSpan> to_reaction_span(const Reaction& reaction) {
  auto span = to_reaction_span_explained(reaction);
  if (!span) return std::unexpected(Contradiction{});
  return std::move(*span);
}

}  // namespace vesk::ir
