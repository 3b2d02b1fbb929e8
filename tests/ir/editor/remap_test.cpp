// Whole-molecule renumbering.

#include "vesk/ir/editor/remap.hpp"

#include <gtest/gtest.h>

#include "transforms_test_util.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::try_remap;

MoleculeCorrespondence WithAtoms(const Molecule& m, std::vector<std::uint32_t> images) {
  MoleculeCorrespondence c = IdentityOf(m);
  c.atoms = Images<AtomId>(std::move(images), m.atom_count());
  return c;
}

TEST(Remap, IdentityGivesAnEqualMolecule) {
  std::mt19937 rng(3);
  const Molecule m = Molecule::from_entries(RandomEntries(rng, 8));
  EXPECT_EQ(try_remap(m, IdentityOf(m)), m);
  EXPECT_EQ(try_remap(Molecule(), IdentityOf(Molecule())), Molecule());
}

TEST(Remap, SwappedAtoms) {
  auto e = molecule_test::WithAtoms(3);
  e.atoms = {Tagged(0), Tagged(1), Tagged(2)};
  e.bonds = {BondEntry{AtomId(1), AtomId(2), SingleBond()}};
  e.aromatic_systems = {
      AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::new_(vesk::ir::ElectronCountsForm::lit({1, 2, 3}))}};
  e.stereo_atoms = {StereoAtomEntry{
      AtomId(1),
      {StereoLigand{AtomId(2), StereoLigandKind::Atom}, StereoLigand{AtomId(1), StereoLigandKind::LonePair}},
      {}}};
  e.constraints = {ChargeSum(Ids({1, 2}), 0), ChargeSum(std::nullopt, 1)};
  const Molecule m = Molecule::from_entries(std::move(e));
  const std::optional<Molecule> r = try_remap(m, WithAtoms(m, {1, 0, 2}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bond(BondId(0)).atoms, std::make_pair(AtomId(0), AtomId(2)));
  EXPECT_EQ(r->atom(AtomId(0)).form->charge, Lit(1));
  EXPECT_EQ(r->atom(AtomId(1)).form->charge, Lit(0));
  EXPECT_EQ(*r->bond(BondId(0)).form, SingleBond());
  // Members ascending, electron counts following their atoms.
  EXPECT_EQ(r->aromatic_system(AromaticSystemId(0)).atom_ids(), Ids({0, 1, 2}));
  EXPECT_EQ(r->aromatic_system(AromaticSystemId(0)).form->electrons, vesk::ir::ElectronCountsForm::lit({2, 1, 3}));
  EXPECT_EQ(r->stereo_atom(StereoAtomId(0)).ligand_frame(),
            (std::vector{StereoLigand{AtomId(2), StereoLigandKind::Atom},
                         StereoLigand{AtomId(0), StereoLigandKind::LonePair}}));
  EXPECT_EQ(r->constraints().entries(), (std::vector{ChargeSum(Ids({0, 2}), 0), ChargeSum(std::nullopt, 1)}));
}

// A renumbering that swaps a noncovalent bond's stored ends carries the
// end-wise predicates along: the constraint still says the same.
TEST(Remap, NoncovalentEndPredicatesFollowTheirAtoms) {
  using R = RelationalConstraint;
  auto e = molecule_test::WithAtoms(3);
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(1), AtomId(2), {}}};
  e.constraints = {
      Constraint(R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(1)), Valence(Lit(2))}}))};
  const Molecule m = Molecule::from_entries(std::move(e));
  const std::optional<Molecule> r = try_remap(m, WithAtoms(m, {0, 2, 1}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->noncovalent_bond(NoncovalentBondId(0)).atoms, std::make_pair(AtomId(1), AtomId(2)));
  EXPECT_EQ(r->constraints().entries(), std::vector{Constraint(R(R::NoncovalentBondEndsSatisfy{
                                            NoncovalentBondId(0), {Valence(Lit(2)), Valence(Lit(1))}}))});
  EXPECT_EQ(try_remap(*r, WithAtoms(*r, {0, 2, 1})), m);
}

TEST(Remap, RefusesWhatIsNotAPermutation) {
  const Molecule m = Molecule::from_entries(ChainEntries(3));
  MoleculeCorrespondence missing = IdentityOf(m);
  missing.atoms = *Corr<AtomId>::new_({{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}}, 3, 3);
  EXPECT_FALSE(try_remap(m, missing));
  MoleculeCorrespondence wider = IdentityOf(m);
  wider.atoms = Images<AtomId>({0, 1, 2}, 4);
  EXPECT_FALSE(try_remap(m, wider));
  MoleculeCorrespondence no_bond = IdentityOf(m);
  no_bond.bonds = *Corr<BondId>::new_({{BondId(0), BondId(0)}}, 2, 2);
  EXPECT_FALSE(try_remap(m, no_bond));
  // A source that breaks the integrity rules: a constraint on a missing atom.
  Molecule broken = m;
  broken.constraints_mut().push(ChargeSum(Ids({7}), 0));
  EXPECT_FALSE(try_remap(broken, IdentityOf(broken)));
}

// The table permutation on its own: moves, and each way it refuses.
TEST(Remap, ReorderTable) {
  using P = std::pair<AtomId, AtomId>;
  const auto run = [](std::vector<char> items, std::size_t n, std::vector<P> pairs) {
    return vesk::ir::remapping::reorder(std::move(items), n, std::span<const P>(pairs));
  };
  EXPECT_EQ(run({'a', 'b', 'c'}, 3, {{AtomId(0), AtomId(2)}, {AtomId(1), AtomId(0)}, {AtomId(2), AtomId(1)}}),
            (std::vector{'b', 'c', 'a'}));
  EXPECT_EQ(run({}, 0, {}), std::vector<char>{});
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<P> pairs;
  };
  const Case refused[] = {
      {"old id beyond the table", 2, {{AtomId(0), AtomId(0)}, {AtomId(2), AtomId(1)}}},
      {"old id moved twice", 2, {{AtomId(0), AtomId(0)}, {AtomId(0), AtomId(1)}}},
      {"new id not below n", 2, {{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(2)}}},
      {"slot filled twice", 2, {{AtomId(0), AtomId(1)}, {AtomId(1), AtomId(1)}}},
      {"item left unmoved", 2, {{AtomId(0), AtomId(0)}}},
      {"slot left empty", 3, {{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}}},
  };
  for (const Case& c : refused) EXPECT_FALSE(run({'a', 'b'}, c.n, c.pairs)) << c.name;
}

// A random permutation of every family, then its inverse, gives the source.
TEST(Remap, RoundTrip) {
  std::mt19937 rng(11);
  const auto shuffled = [&rng](std::size_t n) {
    std::vector<std::uint32_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
    std::shuffle(v.begin(), v.end(), rng);
    return v;
  };
  for (int round = 0; round < 200; ++round) {
    const Molecule m = Molecule::from_entries(RandomEntries(rng, 9));
    const MoleculeCorrespondence c{
        Images<AtomId>(shuffled(m.atom_count()), m.atom_count()),
        Images<BondId>(shuffled(m.bond_count()), m.bond_count()),
        Images<DativeBondId>(shuffled(m.dative_bond_count()), m.dative_bond_count()),
        Images<AromaticSystemId>(shuffled(m.aromatic_system_count()), m.aromatic_system_count()),
        Images<MulticenterBondId>(shuffled(m.multicenter_bond_count()), m.multicenter_bond_count()),
        Images<NoncovalentBondId>(shuffled(m.noncovalent_bond_count()), m.noncovalent_bond_count()),
        Images<StereoAtomId>(shuffled(m.stereo_atom_count()), m.stereo_atom_count()),
        Images<StereoBondId>(shuffled(m.stereo_bond_count()), m.stereo_bond_count())};
    const std::optional<Molecule> there = try_remap(m, c);
    ASSERT_TRUE(there) << round;
    EXPECT_FALSE(vesk::ir::check_integrity(*there)) << round;
    EXPECT_EQ(try_remap(*there, c.reverse()), m) << round;
  }
}

}  // namespace

namespace stereo_flags {

using vesk::ir::AtomConstraintFamily;
using vesk::ir::BondConstraintFamily;
using vesk::ir::CisTransStereoForm;
using vesk::ir::StereoCoset;
using vesk::ir::TetrahedralStereoForm;

// Alanine without hydrogens: N 0, Cα 1, CH3 2, COOH carbon 3; Cα carries the
// tetrahedral flag (coset 0 one hand, coset 1 the other) in its frame of
// neighbours ascending with the implicit hydrogen last.
Molecule Alanine(std::uint32_t hand) {
  auto e = molecule_test::WithAtoms(4);
  e.atoms[1].constraints.set(
      AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(StereoCoset::lit(hand))});
  e.bonds = {BondEntry{AtomId(0), AtomId(1), SingleBond()}, BondEntry{AtomId(1), AtomId(2), SingleBond()},
             BondEntry{AtomId(1), AtomId(3), SingleBond()}};
  return Molecule::from_entries(std::move(e));
}

// 1-chloro-1-fluoropropene: C 0 = C 1 (the double bond), F 2 and Cl 3 on
// C 0, methyl 4 on C 1; the cis/trans flag (coset 0: the first ligands of
// both ends on one side) in the frame of each end's other neighbours
// ascending, an implicit hydrogen second.
Molecule Propene(std::uint32_t side) {
  auto e = molecule_test::WithAtoms(5);
  BondForm dbl{Lit(2), Lit(0), vesk::ir::UnpairedElectronsForm{Lit(0), Lit(1)}, {}};
  dbl.constraints.set(BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(StereoCoset::lit(side))});
  e.bonds = {BondEntry{AtomId(0), AtomId(1), std::move(dbl)}, BondEntry{AtomId(0), AtomId(2), SingleBond()},
             BondEntry{AtomId(0), AtomId(3), SingleBond()}, BondEntry{AtomId(1), AtomId(4), SingleBond()}};
  return Molecule::from_entries(std::move(e));
}

const TetrahedralStereoForm& Tetra(const Molecule& m, std::uint32_t a) {
  return *m.atom(AtomId(a)).form->constraints.tetrahedral_stereo();
}

const CisTransStereoForm& CisTrans(const Molecule& m, std::uint32_t b) {
  return *m.bond(BondId(b)).form->constraints.cis_trans_stereo();
}

// Swapping two ligands' ids swaps them in the centre's frame, so the flag
// names the other coset for the same hand; a cyclic shift of three ligands
// keeps it. Without the move, L would come back as D.
TEST(Remap, TetrahedralFlagsFollowTheFrameOfTheNewIds) {
  for (std::uint32_t hand : {0u, 1u}) {
    const Molecule m = Alanine(hand);
    const auto swapped = try_remap(m, WithAtoms(m, {0, 1, 3, 2}));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Tetra(*swapped, 1), TetrahedralStereoForm::stereo(StereoCoset::lit(1 - hand)));
    EXPECT_EQ(try_remap(*swapped, WithAtoms(*swapped, {0, 1, 3, 2})), m);
    // N 0 → 2, CH3 2 → 3, COOH 3 → 0, Cα 1 stays: an even shift of the frame.
    const auto shifted = try_remap(m, WithAtoms(m, {2, 1, 3, 0}));
    ASSERT_TRUE(shifted);
    EXPECT_EQ(Tetra(*shifted, 1), TetrahedralStereoForm::stereo(StereoCoset::lit(hand)));
    // The centre moving to another id keeps its hand when its frame keeps
    // the same order.
    const auto moved = try_remap(m, WithAtoms(m, {1, 0, 2, 3}));
    ASSERT_TRUE(moved);
    EXPECT_EQ(Tetra(*moved, 0), TetrahedralStereoForm::stereo(StereoCoset::lit(hand)));
  }
}

// A centre with two neighbours (a donor with one hydrogen, whose lone pair
// points at its acceptor) has the frame of its neighbours ascending, its
// hydrogen, then its lone pair: swapping the neighbours' ids turns the flag,
// moving the centre alone keeps it.
TEST(Remap, TwoNeighbourTetrahedralFlagsFollowTheFrameOfTheNewIds) {
  for (std::uint32_t hand : {0u, 1u}) {
    auto e = molecule_test::WithAtoms(3);
    e.atoms[1].constraints.set(
        AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(StereoCoset::lit(hand))});
    e.bonds = {BondEntry{AtomId(0), AtomId(1), SingleBond()}, BondEntry{AtomId(1), AtomId(2), SingleBond()}};
    const Molecule m = Molecule::from_entries(std::move(e));
    const auto swapped = try_remap(m, WithAtoms(m, {2, 1, 0}));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(Tetra(*swapped, 1), TetrahedralStereoForm::stereo(StereoCoset::lit(1 - hand)));
    EXPECT_EQ(try_remap(*swapped, WithAtoms(*swapped, {2, 1, 0})), m);
    const auto moved = try_remap(m, WithAtoms(m, {1, 0, 2}));
    ASSERT_TRUE(moved);
    EXPECT_EQ(Tetra(*moved, 0), TetrahedralStereoForm::stereo(StereoCoset::lit(hand)));
  }
}

TEST(Remap, CisTransFlagsFollowTheFrameOfTheNewIds) {
  for (std::uint32_t side : {0u, 1u}) {
    const Molecule m = Propene(side);
    // F and Cl trade ids: the first ligand of C 0 is now Cl.
    const auto swapped = try_remap(m, WithAtoms(m, {0, 1, 3, 2, 4}));
    ASSERT_TRUE(swapped);
    EXPECT_EQ(CisTrans(*swapped, 0), CisTransStereoForm::stereo(StereoCoset::lit(1 - side)));
    EXPECT_EQ(try_remap(*swapped, WithAtoms(*swapped, {0, 1, 3, 2, 4})), m);
    // The double bond's ends trade ids (C 1 becomes the first end) while F
    // stays before Cl: the same side.
    const auto reversed = try_remap(m, WithAtoms(m, {1, 0, 2, 3, 4}));
    ASSERT_TRUE(reversed);
    EXPECT_EQ(CisTrans(*reversed, 0), CisTransStereoForm::stereo(StereoCoset::lit(side)));
    // Both at once: Cl first on its end, ends reversed.
    const auto both = try_remap(m, WithAtoms(m, {4, 0, 3, 2, 1}));
    ASSERT_TRUE(both);
    EXPECT_EQ(CisTrans(*both, 0), CisTransStereoForm::stereo(StereoCoset::lit(1 - side)));
  }
}

}  // namespace stereo_flags
