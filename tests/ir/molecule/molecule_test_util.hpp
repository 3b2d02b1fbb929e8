/*
 * Turns plain numbers into the id lists, ligand frames and entry lists that the molecule tests
 * feed to Molecule. Nothing here sorts, checks or removes duplicates, so a test can pass
 * participants in a deliberately wrong order and watch the molecule reorder them.
 */
#pragma once
// Short builders for the molecule tests.

#include <initializer_list>
#include <vector>

#include "entity/entity_test_util.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace molecule_test {

using namespace entity_test;
using vesk::AromaticSystemId;
using vesk::AtomId;
using vesk::BondId;
using vesk::DativeBondId;
using vesk::MulticenterBondId;
using vesk::NoncovalentBondId;
using vesk::StereoAtomId;
using vesk::StereoBondId;
using vesk::ir::AromaticSystemEntry;
using vesk::ir::AromaticSystemForm;
using vesk::ir::BondEntry;
using vesk::ir::BondForm;
using vesk::ir::Constraint;
using vesk::ir::DativeBondEntry;
using vesk::ir::Molecule;
using vesk::ir::MoleculeEntries;
using vesk::ir::MulticenterBondEntry;
using vesk::ir::MulticenterBondForm;
using vesk::ir::NoncovalentBondEntry;
using vesk::ir::StereoAtomEntry;
using vesk::ir::StereoAtomForm;
using vesk::ir::StereoBondEntry;
using vesk::ir::StereoBondForm;
using vesk::ir::StereoLigand;
using vesk::ir::StereoLigandKind;

inline std::vector<AtomId> Ids(std::initializer_list<std::uint32_t> ids) {
  std::vector<AtomId> out;
  for (auto i : ids) out.push_back(AtomId(i));
  return out;
}

// Every ligand is of kind Atom. The order given is the frame's order, which carries meaning and
// survives storage.
inline std::vector<StereoLigand> Frame(std::initializer_list<std::uint32_t> atoms) {
  std::vector<StereoLigand> out;
  for (auto a : atoms) out.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  return out;
}

// The atoms have default forms, which are not concrete; tests that need ground atoms overwrite
// them.
inline MoleculeEntries WithAtoms(std::size_t n) {
  MoleculeEntries e;
  e.atoms.resize(n);
  return e;
}

inline BondEntry Bond(std::uint32_t a, std::uint32_t b) { return BondEntry{AtomId(a), AtomId(b), BondForm{}}; }

// A ring (a chain) of n ground carbons joined by single bonds, bond i from
// atom i to atom i + 1 (the last ring bond closing on atom 0).
inline MoleculeEntries RingEntries(std::uint32_t n) {
  MoleculeEntries e;
  e.atoms.assign(n, GroundCarbon());
  // The modulo closes the ring: for n = 5 the last bond is (4, 0). Use n of 3 or more, as 2 gives
  // two parallel bonds and 1 a loop.
  for (std::uint32_t i = 0; i < n; ++i) e.bonds.push_back(BondEntry{AtomId(i), AtomId((i + 1) % n), SingleBond()});
  return e;
}
inline MoleculeEntries ChainEntries(std::uint32_t n) {
  MoleculeEntries e;
  e.atoms.assign(n, GroundCarbon());
  // Written as `i + 1 < n` because `n - 1` would wrap for n = 0. Five atoms give four bonds.
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), SingleBond()});
  return e;
}

}  // namespace molecule_test
