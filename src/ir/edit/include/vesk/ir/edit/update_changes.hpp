#pragma once
// The changes an update makes of an entity's current form, computed once for
// the update builders of edit batches and for the deltas of an update.
//
// update_changes(current, update):
//   fields       one change per field the update gives a value that differs
//                from the current one, in the form's field order, old a copy
//                of the current value and new a copy of the given one. Fields
//                compare by equivalence; electron-count vectors and
//                noncovalent kinds as written. Unpaired electrons: the target
//                takes each component from the update where given, else from
//                the current form, and differs when its count or its
//                multiplicity is not equivalent to the current one; an update
//                giving neither component changes nothing. A stereo
//                configuration: the current form updated (`update`), changed
//                when not equivalent to the current configuration.
//   constraints  one change per entry of the update's constraint set, in key
//                order: old the current entry of that key (absent when none),
//                new the update's entry (absent when undetermined: the key is
//                removed); left out when both are absent or both present and
//                equivalent (the noncovalent intramolecular entry: equal).
//   kind         stereo families only: the kind the constraint changes are
//                read under: the kind the update's configuration sets, else
//                the current configuration's kind, else the updated one's,
//                else absent.
// Never fails; nothing is normalised.

#include <optional>
#include <vector>

#include "vesk/ir/edit/field_change.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

// One constraint key's entry before and after.
template <class Entry>
struct EntryChange {
  std::optional<Entry> old;
  std::optional<Entry> new_;
};

template <class FieldChange, class Entry>
struct UpdateChanges {
  std::vector<FieldChange> fields;
  std::vector<EntryChange<Entry>> constraints;
  std::optional<StereoKind> kind;
};

UpdateChanges<AtomFieldChange, AtomConstraintForm> update_changes(const AtomForm& current, const AtomUpdate& update);
UpdateChanges<BondFieldChange, BondConstraintForm> update_changes(const BondForm& current, const BondUpdate& update);
UpdateChanges<DativeBondFieldChange, DativeBondConstraintForm> update_changes(const DativeBondForm& current,
                                                                              const DativeBondUpdate& update);
UpdateChanges<AromaticSystemFieldChange, AromaticSystemConstraintForm> update_changes(
    const AromaticSystemForm& current, const AromaticSystemUpdate& update);
UpdateChanges<MulticenterBondFieldChange, MulticenterBondConstraintForm> update_changes(
    const MulticenterBondForm& current, const MulticenterBondUpdate& update);
UpdateChanges<NoncovalentBondFieldChange, NoncovalentBondConstraintForm> update_changes(
    const NoncovalentBondForm& current, const NoncovalentBondUpdate& update);
UpdateChanges<StereoAtomFieldChange, StereoAtomConstraintForm> update_changes(const StereoAtomForm& current,
                                                                              const StereoAtomUpdate& update);
UpdateChanges<StereoBondFieldChange, StereoBondConstraintForm> update_changes(const StereoBondForm& current,
                                                                              const StereoBondUpdate& update);

}  // namespace vesk::ir
