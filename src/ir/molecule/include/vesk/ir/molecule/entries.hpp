#pragma once
// MoleculeEntries: the nine entry arrays a molecule is built from. Ids inside
// entries name positions in the same record (an AtomId an index of `atoms`,
// a stereo bond's site an index of `bonds`, constraint ids the matching
// arrays); every entry's position is its id in the built molecule.
//
// Molecule::try_from_entries checks every reference first (bonds' atoms,
// dative donors then acceptor, aromatic and multicenter members, noncovalent
// ends, stereo sites and ligand atoms, then the constraints), builds the parts
// (bonds stored smaller atom first, donors and members sorted with their
// electron counts following them, ligand frames kept as given) and finally
// runs check_integrity.

#include <vector>

#include "vesk/base/record.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// One entry per entity besides atoms: the family's entry record in molecule
// ids, its participants then its form as `attributes` (the fields of each
// family are listed in vesk/ir/entity/family.hpp).
using BondEntry = FamilyEntry<EntityKind::Bond, EntrySpace>;
using DativeBondEntry = FamilyEntry<EntityKind::DativeBond, EntrySpace>;
using AromaticSystemEntry = FamilyEntry<EntityKind::AromaticSystem, EntrySpace>;
using MulticenterBondEntry = FamilyEntry<EntityKind::MulticenterBond, EntrySpace>;
using NoncovalentBondEntry = FamilyEntry<EntityKind::NoncovalentBond, EntrySpace>;
using StereoAtomEntry = FamilyEntry<EntityKind::StereoAtom, EntrySpace>;
using StereoBondEntry = FamilyEntry<EntityKind::StereoBond, EntrySpace>;

struct MoleculeEntries {
  std::vector<AtomForm> atoms;
  std::vector<BondEntry> bonds;
  std::vector<DativeBondEntry> dative_bonds;
  std::vector<AromaticSystemEntry> aromatic_systems;
  std::vector<MulticenterBondEntry> multicenter_bonds;
  std::vector<NoncovalentBondEntry> noncovalent_bonds;
  std::vector<StereoAtomEntry> stereo_atoms;
  std::vector<StereoBondEntry> stereo_bonds;
  std::vector<Constraint> constraints;
  VESK_RECORD(MoleculeEntries, atoms, bonds, dative_bonds, aromatic_systems, multicenter_bonds, noncovalent_bonds,
              stereo_atoms, stereo_bonds, constraints)
};

}  // namespace vesk::ir
