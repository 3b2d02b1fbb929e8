#pragma once
// Per-family operations on deltas and the folds of one entity's deltas.
//
// apply_field(form, change): when the addressed field matches the change's
//   old value, it takes the new value (true); otherwise the form is left as it
//   was (false). Fields match by equivalence (unpaired electrons: count and
//   multiplicity each); electron-count vectors and noncovalent kinds
//   structurally; stereo configurations by equal canonical
//   cosets under the same kind (a coset that canonicalises to nothing never
//   matches).
// fuse_field(first, second): the change from first's old to second's new when
//   both address one field and first's new matches second's old; else none.
// apply_change(form, delta): Add and Remove do nothing; a field change goes
//   through apply_field, a constraint change through the set's
//   compare_and_set. The result is a failure flag:
//   false when the delta was applied or had nothing to apply, true when the
//   form did not hold what the delta expects (the form is then unchanged).
//   Note the contrast with apply_field, which answers true when applied.
// diff(id, from, to): the deltas turning `from` into `to`.
//
// fold_group(id, group): the net effect of one entity's deltas in list order,
//   or none when they cannot have happened in sequence. A group holding an
//   Add is replayed from an absent entity and folds to one Add (with the
//   final form) or nothing; any other group folds to at most one change per
//   field and per constraint key, or to one Remove carrying the form from
//   before the group. fold_stereo_atom_group / fold_stereo_bond_group do the
//   same for stereo entities, fusing configuration changes by
//   fold_stereo_config and marking every constraint change with the first
//   stereo kind the group reveals.
//
// remap_delta(delta, remapping): every id in the delta through the
//   remapping; dative donors sorted, noncovalent pairs ascending, aromatic
//   and multicenter members sorted with their electron counts following.
//   An id missing from its map stops the call.

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/delta/delta.hpp"

namespace vesk::ir {

// Whether two optional constraint entries match: both absent, or both present
// and equivalent (the noncovalent intramolecular entry: equal).
template <class E>
bool constraint_entries_match(const std::optional<E>& a, const std::optional<E>& b) {
  if (!a || !b) return !a && !b;
  if constexpr (std::is_same_v<E, NoncovalentBondConstraintForm>)
    return *a == *b;
  else
    return equiv(*a, *b);
}

[[nodiscard]] bool apply_field(AtomForm& form, AtomFieldChange change);
[[nodiscard]] bool apply_field(BondForm& form, BondFieldChange change);
[[nodiscard]] bool apply_field(DativeBondForm& form, DativeBondFieldChange change);
[[nodiscard]] bool apply_field(AromaticSystemForm& form, AromaticSystemFieldChange change);
[[nodiscard]] bool apply_field(MulticenterBondForm& form, MulticenterBondFieldChange change);
[[nodiscard]] bool apply_field(NoncovalentBondForm& form, NoncovalentBondFieldChange change);
[[nodiscard]] bool apply_field(StereoAtomForm& form, StereoAtomFieldChange change);
[[nodiscard]] bool apply_field(StereoBondForm& form, StereoBondFieldChange change);

std::optional<AtomFieldChange> fuse_field(AtomFieldChange first, AtomFieldChange second);
std::optional<BondFieldChange> fuse_field(BondFieldChange first, BondFieldChange second);
std::optional<DativeBondFieldChange> fuse_field(DativeBondFieldChange first, DativeBondFieldChange second);
std::optional<AromaticSystemFieldChange> fuse_field(AromaticSystemFieldChange first, AromaticSystemFieldChange second);
std::optional<MulticenterBondFieldChange> fuse_field(MulticenterBondFieldChange first,
                                                     MulticenterBondFieldChange second);
std::optional<NoncovalentBondFieldChange> fuse_field(NoncovalentBondFieldChange first,
                                                     NoncovalentBondFieldChange second);

template <class D>
[[nodiscard]] bool apply_change(typename D::Form& form, const D& delta);
extern template bool apply_change(AtomForm&, const AtomDelta&);
extern template bool apply_change(BondForm&, const BondDelta&);
extern template bool apply_change(DativeBondForm&, const DativeBondDelta&);
extern template bool apply_change(AromaticSystemForm&, const AromaticSystemDelta&);
extern template bool apply_change(MulticenterBondForm&, const MulticenterBondDelta&);
extern template bool apply_change(NoncovalentBondForm&, const NoncovalentBondDelta&);
extern template bool apply_change(StereoAtomForm&, const StereoAtomDelta&);
extern template bool apply_change(StereoBondForm&, const StereoBondDelta&);

std::vector<DativeBondDelta> diff(DativeBondId id, const DativeBondForm& from, const DativeBondForm& to);
std::vector<StereoAtomDelta> diff(StereoAtomId id, const StereoAtomForm& from, const StereoAtomForm& to);
std::vector<StereoBondDelta> diff(StereoBondId id, const StereoBondForm& from, const StereoBondForm& to);

// Whether two configurations are equivalent: both Undetermined, or the same
// kind with equal canonical cosets. Contradiction when a kinded coset
// canonicalises to nothing.
Normalized<bool> stereo_config_equiv(const StereoConfigurationForm& a, const StereoConfigurationForm& b);

template <class D>
std::optional<std::vector<D>> fold_group(typename D::Id id, std::vector<D> group);
extern template std::optional<std::vector<AtomDelta>> fold_group(AtomId, std::vector<AtomDelta>);
extern template std::optional<std::vector<BondDelta>> fold_group(BondId, std::vector<BondDelta>);
extern template std::optional<std::vector<DativeBondDelta>> fold_group(DativeBondId, std::vector<DativeBondDelta>);
extern template std::optional<std::vector<AromaticSystemDelta>> fold_group(AromaticSystemId,
                                                                           std::vector<AromaticSystemDelta>);
extern template std::optional<std::vector<MulticenterBondDelta>> fold_group(MulticenterBondId,
                                                                            std::vector<MulticenterBondDelta>);
extern template std::optional<std::vector<NoncovalentBondDelta>> fold_group(NoncovalentBondId,
                                                                            std::vector<NoncovalentBondDelta>);

// One configuration change (old, new) as written in the input.
using StereoConfigChange = std::pair<StereoConfigurationForm, StereoConfigurationForm>;
// The changes chained into one: none when they cancel; Contradiction when
// one does not continue the previous or a coset canonicalises to nothing.
Normalized<std::optional<StereoConfigChange>> fold_stereo_config(std::vector<StereoConfigChange> changes);

std::optional<std::vector<StereoAtomDelta>> fold_stereo_atom_group(StereoAtomId id, std::vector<StereoAtomDelta> group);
std::optional<std::vector<StereoBondDelta>> fold_stereo_bond_group(StereoBondId id, std::vector<StereoBondDelta> group);

Delta remap_delta(Delta delta, const IdRemapping& remapping);

}  // namespace vesk::ir
