/*
 * Checks the functions that count bonds, hydrogens and electrons around one atom. Small molecules
 * are built from entries, frozen with Molecule::from_entries and then queried by atom id. The
 * tests show which inputs each count depends on: an open input makes the counts that use it
 * undetermined and leaves the others literal.
 */
#include "vesk/ir/molecule/atom_counts.hpp"

#include <gtest/gtest.h>

#include "molecule_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::DativeBondForm;
using vesk::ir::NumForm;
namespace ir = vesk::ir;

// Replaces just the order of a single bond; its other attributes stay as SingleBond() sets them.
BondForm Order(NumForm order) {
  BondForm b = SingleBond();
  b.order = std::move(order);
  return b;
}

// C1 with two single bonds to carbons 0 and 2; C1 has the given implicit
// hydrogens.
Molecule Propane(NumForm middle_h, ElementForm left = El(Element::C), NumForm left_order = Lit(1)) {
  MoleculeEntries e;
  e.atoms = {GroundCarbon(), GroundCarbon(), GroundCarbon()};
  e.atoms[0].element = std::move(left);
  e.atoms[1].implicit_hydrogens = std::move(middle_h);
  // left_order applies to bond 0-1 alone, so a test can open one bond while 1-2 stays single.
  e.bonds = {BondEntry{AtomId(0), AtomId(1), Order(std::move(left_order))},
             BondEntry{AtomId(1), AtomId(2), SingleBond()}};
  return Molecule::from_entries(std::move(e));
}

// A form that is not a literal compares unequal to v, so an undetermined count fails the check
// too.
bool IsLit(const NumForm& f, std::int64_t v) { return f.as_lit() == v; }

TEST(AtomCounts, GroundCarbonWithTwoBonds) {
  const Molecule m = Propane(Lit(2));
  const AtomId c(1);
  EXPECT_TRUE(IsLit(ir::valence(m, c), 2));
  EXPECT_TRUE(IsLit(ir::degree(m, c), 2));
  EXPECT_TRUE(IsLit(ir::heavy_atom_degree(m, c), 2));
  EXPECT_TRUE(IsLit(ir::heavy_atom_valence(m, c), 2));
  // Two bonds plus two implicit hydrogens give 4; the total valence below adds up the same way, 2
  // + 2.
  EXPECT_TRUE(IsLit(ir::total_degree(m, c), 4));
  EXPECT_TRUE(IsLit(ir::total_hydrogens(m, c), 2));
  EXPECT_TRUE(IsLit(ir::total_valence(m, c), 4));
  // With no entry of these kinds the counts are a literal 0, not undetermined.
  EXPECT_TRUE(IsLit(ir::aromatic_valence(m, c), 0));
  EXPECT_TRUE(IsLit(ir::multicenter_valence(m, c), 0));
  EXPECT_TRUE(IsLit(ir::accepted_pairs(m, c), 0));
  EXPECT_TRUE(IsLit(ir::donated_pairs(m, c), 0));
}

TEST(AtomCounts, OpenInputsGiveUndeterminedCounts) {
  const AtomId c(1);
  {
    const Molecule m = Propane(NumForm());
    EXPECT_TRUE(ir::is_undetermined(ir::total_degree(m, c)));
    EXPECT_TRUE(ir::is_undetermined(ir::total_hydrogens(m, c)));
    EXPECT_TRUE(ir::is_undetermined(ir::total_valence(m, c)));
    // Valence and degree come from the explicit bonds, so the open hydrogen count does not reach
    // them.
    EXPECT_TRUE(IsLit(ir::valence(m, c), 2));
    EXPECT_TRUE(IsLit(ir::degree(m, c), 2));
  }
  {
    // A neighbour of open element: hydrogens unknown, counted as heavy.
    const Molecule m = Propane(Lit(2), ElementForm::lit_set(vesk::ir::ElementSet{Element::C, Element::N}));
    // Neither C nor N is hydrogen, yet the total stays open: the element has to be a literal to be
    // ruled out.
    EXPECT_TRUE(ir::is_undetermined(ir::total_hydrogens(m, c)));
    EXPECT_TRUE(IsLit(ir::heavy_atom_degree(m, c), 2));
  }
  {
    // A hydrogen neighbour counts towards the hydrogens, not the heavy counts.
    const Molecule m = Propane(Lit(1), El(Element::H));
    // One implicit hydrogen plus the hydrogen neighbour makes 2.
    EXPECT_TRUE(IsLit(ir::total_hydrogens(m, c), 2));
    EXPECT_TRUE(IsLit(ir::heavy_atom_degree(m, c), 1));
    EXPECT_TRUE(IsLit(ir::heavy_atom_valence(m, c), 1));
  }
  {
    const Molecule m = Propane(Lit(2), El(Element::C), NumForm());
    EXPECT_TRUE(ir::is_undetermined(ir::valence(m, c)));
    EXPECT_TRUE(ir::is_undetermined(ir::heavy_atom_valence(m, c)));
    EXPECT_TRUE(ir::is_undetermined(ir::total_valence(m, c)));
    // Degree counts bonds, not their orders, so it survives the open order.
    EXPECT_TRUE(IsLit(ir::degree(m, c), 2));
  }
}

TEST(AtomCounts, DativePairsCountOnlyForASoleDonor) {
  for (bool second_donor : {false, true}) {
    MoleculeEntries e = WithAtoms(3);
    std::vector<AtomId> donors = {AtomId(0)};
    if (second_donor) donors.push_back(AtomId(2));
    e.dative_bonds = {DativeBondEntry{donors, AtomId(1), DativeBondForm{Lit(1), {}}}};
    const Molecule m = Molecule::from_entries(std::move(e));
    // With donors 0 and 2 the pair is credited to neither, while the acceptor still receives 1.
    EXPECT_TRUE(IsLit(ir::donated_pairs(m, AtomId(0)), second_donor ? 0 : 1)) << second_donor;
    EXPECT_TRUE(IsLit(ir::donated_pairs(m, AtomId(2)), 0));
    EXPECT_TRUE(IsLit(ir::accepted_pairs(m, AtomId(1)), 1));
    EXPECT_TRUE(IsLit(ir::degree(m, AtomId(0)), 0));
  }
}

TEST(AtomCounts, ElectronSystems) {
  MoleculeEntries e = WithAtoms(5);
  // Total degree includes implicit hydrogens, so they are fixed at 0 to keep it a literal.
  for (auto& a : e.atoms) a.implicit_hydrogens = Lit(0);
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1}), AromaticSystemForm::new_(EU())}};
  // Electrons go by position: atom 2 gives 1, atom 3 gives 0 and atom 4 gives 1.
  e.multicenter_bonds = {MulticenterBondEntry{Ids({2, 3, 4}), MulticenterBondForm::new_(E({1, 0, 1}))}};
  e.bonds = {Bond(1, 0)};
  const Molecule m = Molecule::from_entries(std::move(e));
  EXPECT_TRUE(ir::is_undetermined(ir::aromatic_valence(m, AtomId(0))));
  EXPECT_TRUE(IsLit(ir::aromatic_valence(m, AtomId(2)), 0));
  EXPECT_TRUE(IsLit(ir::multicenter_valence(m, AtomId(4)), 1));
  EXPECT_TRUE(IsLit(ir::multicenter_valence(m, AtomId(3)), 0));
  EXPECT_TRUE(IsLit(ir::multicenter_degree(m, AtomId(4)), 2));
  // Atom 4 has no bonds or hydrogens; its two partners in the multicenter bond, 2 and 3, make up
  // the 2.
  EXPECT_TRUE(IsLit(ir::total_degree(m, AtomId(4)), 2));
  EXPECT_TRUE(ir::is_in_aromatic_system(m, AtomId(1)));
  EXPECT_FALSE(ir::is_in_aromatic_system(m, AtomId(2)));
  // Bond 0 joins atoms 1 and 0, both members of the system.
  EXPECT_TRUE(ir::is_in_aromatic_system(m, BondId(0)));
}

TEST(AtomCounts, AtomOutsideTheMoleculeStops) {
  const Molecule m = Propane(Lit(2));
  // The molecule has atoms 0 to 2, so id 7 breaks the precondition.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)ir::valence(m, AtomId(7)); }),
            "atom id must refer to an atom in this molecule");
}

}  // namespace
