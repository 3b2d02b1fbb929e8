#pragma once
// What the journaling applier reads from the editor: records of entities as
// stored, and the reversing changes built from the values stored before a
// change.

#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/journal.hpp"

namespace vesk::ir {

// The entity as stored, under its current id.
RemovedDativeBond removed_record(const MoleculeEditor& e, DativeBondId id);
RemovedAromaticSystem removed_record(const MoleculeEditor& e, AromaticSystemId id);
RemovedMulticenterBond removed_record(const MoleculeEditor& e, MulticenterBondId id);
RemovedNoncovalentBond removed_record(const MoleculeEditor& e, NoncovalentBondId id);
RemovedStereoAtom removed_record(const MoleculeEditor& e, StereoAtomId id);
RemovedStereoBond removed_record(const MoleculeEditor& e, StereoBondId id);

// The record of a removed entity of the family of IdT.
template <class IdT>
using RemovalRecord = decltype(removed_record(std::declval<const MoleculeEditor&>(), IdT{}));
template <class IdT>
using RemovalRecords = std::vector<RemovalRecord<IdT>>;

AddedDativeBond added_record(const MoleculeEditor& e, DativeBondId id);
AddedAromaticSystem added_record(const MoleculeEditor& e, AromaticSystemId id);
AddedMulticenterBond added_record(const MoleculeEditor& e, MulticenterBondId id);
AddedNoncovalentBond added_record(const MoleculeEditor& e, NoncovalentBondId id);

// The change from the edit's new value back to the value stored now.
AtomFieldChange stored_inverse(const MoleculeEditor& e, AtomId id, const AtomFieldChange& c);
BondFieldChange stored_inverse(const MoleculeEditor& e, BondId id, const BondFieldChange& c);
DativeBondFieldChange stored_inverse(const MoleculeEditor& e, DativeBondId id, const DativeBondFieldChange& c);
AromaticSystemFieldChange stored_inverse(const MoleculeEditor& e, AromaticSystemId id,
                                         const AromaticSystemFieldChange& c);
MulticenterBondFieldChange stored_inverse(const MoleculeEditor& e, MulticenterBondId id,
                                          const MulticenterBondFieldChange& c);
NoncovalentBondFieldChange stored_inverse(const MoleculeEditor& e, NoncovalentBondId id,
                                          const NoncovalentBondFieldChange& c);
StereoAtomFieldChange stored_inverse(const MoleculeEditor& e, StereoAtomId id, const StereoAtomFieldChange& c);
StereoBondFieldChange stored_inverse(const MoleculeEditor& e, StereoBondId id, const StereoBondFieldChange& c);

// The constraint edit that puts back the entry stored now under the edited
// key, naming the entity by the Id handle of its current id.
Edit inverse_constraint_edit(const MoleculeEditor& e, AtomId id, const Edit::ModifyAtomConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, BondId id, const Edit::ModifyBondConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, DativeBondId id, const Edit::ModifyDativeBondConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, AromaticSystemId id,
                             const Edit::ModifyAromaticSystemConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, MulticenterBondId id,
                             const Edit::ModifyMulticenterBondConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, NoncovalentBondId id,
                             const Edit::ModifyNoncovalentBondConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, StereoAtomId id, const Edit::ModifyStereoAtomConstraint& edit);
Edit inverse_constraint_edit(const MoleculeEditor& e, StereoBondId id, const Edit::ModifyStereoBondConstraint& edit);

}  // namespace vesk::ir
