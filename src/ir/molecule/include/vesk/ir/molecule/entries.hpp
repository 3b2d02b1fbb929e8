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
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

struct BondEntry {
  AtomId first;
  AtomId second;
  BondForm form;
  VESK_RECORD(BondEntry, first, second, form)
  friend bool operator==(const BondEntry&, const BondEntry&) = default;
};
struct DativeBondEntry {
  std::vector<AtomId> donors;
  AtomId acceptor;
  DativeBondForm form;
  VESK_RECORD(DativeBondEntry, donors, acceptor, form)
  friend bool operator==(const DativeBondEntry&, const DativeBondEntry&) = default;
};
struct AromaticSystemEntry {
  std::vector<AtomId> members;
  AromaticSystemForm form;
  VESK_RECORD(AromaticSystemEntry, members, form)
  friend bool operator==(const AromaticSystemEntry&, const AromaticSystemEntry&) = default;
};
struct MulticenterBondEntry {
  std::vector<AtomId> members;
  MulticenterBondForm form;
  VESK_RECORD(MulticenterBondEntry, members, form)
  friend bool operator==(const MulticenterBondEntry&, const MulticenterBondEntry&) = default;
};
struct NoncovalentBondEntry {
  AtomId first;
  AtomId second;
  NoncovalentBondForm form;
  VESK_RECORD(NoncovalentBondEntry, first, second, form)
  friend bool operator==(const NoncovalentBondEntry&, const NoncovalentBondEntry&) = default;
};
struct StereoAtomEntry {
  AtomId site;
  std::vector<StereoLigand> frame;
  StereoAtomForm form;
  VESK_RECORD(StereoAtomEntry, site, frame, form)
  friend bool operator==(const StereoAtomEntry&, const StereoAtomEntry&) = default;
};
struct StereoBondEntry {
  BondId site;
  std::vector<StereoLigand> frame;
  StereoBondForm form;
  VESK_RECORD(StereoBondEntry, site, frame, form)
  friend bool operator==(const StereoBondEntry&, const StereoBondEntry&) = default;
};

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
