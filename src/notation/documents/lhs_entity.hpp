#pragma once
// What a reaction document's reader takes from the lhs for a removal or a
// modification: the removal delta it builds (the lhs entity copied) and the
// form a modification's update is compared with. The writer asks the same
// questions to know whether a delta list reads back as itself.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"

namespace vesk::notation::detail {

// The removal delta of an lhs entity, as the lhs holds it.
inline ir::AtomDelta::Remove lhs_removal(const ir::Molecule& m, AtomId id) {
  return {id, ir::NoIncidence{}, m.atom_forms()[id.index()]};
}
inline ir::BondDelta::Remove lhs_removal(const ir::Molecule& m, BondId id) {
  const auto v = m.bond(id);
  return {id, ir::PairIncidence{{v.atoms.first, v.atoms.second}}, *v.form};
}
inline ir::DativeBondDelta::Remove lhs_removal(const ir::Molecule& m, DativeBondId id) {
  const auto v = m.dative_bond(id);
  return {id, ir::DativeIncidence{ir::detail::atom_ids_of(v.donors), v.acceptor}, *v.form};
}
inline ir::AromaticSystemDelta::Remove lhs_removal(const ir::Molecule& m, AromaticSystemId id) {
  const auto v = m.aromatic_system(id);
  return {id, ir::MemberIncidence{ir::detail::atom_ids_of(v.members)}, *v.form};
}
inline ir::MulticenterBondDelta::Remove lhs_removal(const ir::Molecule& m, MulticenterBondId id) {
  const auto v = m.multicenter_bond(id);
  return {id, ir::MemberIncidence{ir::detail::atom_ids_of(v.members)}, *v.form};
}
inline ir::NoncovalentBondDelta::Remove lhs_removal(const ir::Molecule& m, NoncovalentBondId id) {
  const auto v = m.noncovalent_bond(id);
  return {id, ir::PairIncidence{{v.atoms.first, v.atoms.second}}, *v.form};
}
inline ir::StereoAtomDelta::Remove lhs_removal(const ir::Molecule& m, StereoAtomId id) {
  const auto v = m.stereo_atom(id);
  return {id, ir::StereoIncidence<AtomId>{v.site, v.ligand_frame()}, *v.form};
}
inline ir::StereoBondDelta::Remove lhs_removal(const ir::Molecule& m, StereoBondId id) {
  const auto v = m.stereo_bond(id);
  return {id, ir::StereoIncidence<BondId>{v.site, v.ligand_frame()}, *v.form};
}

// The family delta of Id: the family deltas lead a delta's alternatives in
// family order.
template <class Id>
using DeltaOf = std::variant_alternative_t<ir::FamilyOf<Id>::index, ir::Delta::Node>;
static_assert(std::is_same_v<DeltaOf<StereoBondId>::Id, StereoBondId>);

// The form an lhs entity holds; the id is below the family's count.
template <class Id>
const auto& lhs_form(const ir::Molecule& m, Id id) {
  if constexpr (std::is_same_v<Id, AtomId>)
    return m.atom_forms()[id.index()];
  else
    return *ir::FamilyOf<Id>::views(m).get(id)->form;
}

// The modify runs of `deltas` from `from` to the end, as the writer folds
// them into update strings (`from` starts a run; every delta from there on
// is a field or constraint change): whether each run reads back as the
// deltas it holds, its folded update giving them again against the lhs form.
// Returns where the last run starts, or none when a run would read back as
// other deltas.
std::optional<std::size_t> modify_runs_read_back(std::span<const ir::Delta> deltas, std::size_t from,
                                                 const ir::Molecule& lhs);

// When the deltas from `from` to the end are one modify run of an lhs entity
// (as the writer gathers it) whose folded update gives the same deltas
// against the lhs form in another order, rewrites them in that order and
// returns, for each new place, the place (counted from `from`) its delta
// came from. Otherwise leaves the deltas as they are and returns none. Two
// modifications of one entity that set disjoint fields read thus as one
// whichever comes first.
std::optional<std::vector<std::size_t>> reorder_run_as_read_back(std::span<ir::Delta> deltas, std::size_t from,
                                                                 const ir::Molecule& lhs);

}  // namespace vesk::notation::detail
