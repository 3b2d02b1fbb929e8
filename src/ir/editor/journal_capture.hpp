#pragma once
// What the journaling applier reads from the editor: records of entities as
// stored, and the reversing changes built from the values stored before a
// change.

#include <cstdint>
#include <expected>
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

// Whether the form's field matches the change's old value (by equivalence);
// the field then takes the new one. The editor's checked field changes.
bool change_form(AtomForm& f, AtomFieldChange& change);
bool change_form(BondForm& f, BondFieldChange& change);

// Whether an edit changes a field of an atom or a bond: the edits a removal
// run takes in place between its removals (removal_run.cpp).
bool is_atom_or_bond_field_edit(const Edit& edit);
// Such an edit, its entity resolved by the caller to the one stored at `at`,
// applied there; its journal entry (into `undo` when given) and a failed
// precondition name the entity by `id`, the id it has where the edit stands
// in its batch.
std::expected<void, TransactionError> apply_field_edit_at(MoleculeEditor& editor, Edit& edit, std::uint32_t at,
                                                          std::uint32_t id, Undo* undo);

}  // namespace vesk::ir
