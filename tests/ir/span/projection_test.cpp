// Projections of reaction spans onto their two sides.

#include "vesk/ir/span/projection.hpp"

#include <gtest/gtest.h>

#include "span_test_util.hpp"

namespace span_test {
namespace {

using vesk::chem::Element;

// Projects spans onto the left and right side and compares the resulting entries. A side keeps the
// entities present on it in union order and closes the gaps, so an id drops by the number of
// absent atoms before it; bond ends, stereo sites, ligands and constraints must be renumbered by
// the same map. Most tests remove or add an early atom, which makes the numbering of the two sides
// differ.
TEST(SpanProjectionTest, EachSideTakesItsPresentEntitiesDenselyInUnionOrder) {
  ReactionSpanEntries e;
  e.atoms = {Removed(Atom(Element::N)), Kept(Carbon()), Added(Atom(Element::O))};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  EXPECT_EQ(span.project_entries(Side::Left).atoms, (std::vector<AtomForm>{Atom(Element::N), Carbon()}));
  EXPECT_EQ(span.project_entries(Side::Right).atoms, (std::vector<AtomForm>{Carbon(), Atom(Element::O)}));
}

TEST(SpanProjectionTest, ChangedEntitiesTakeEachSidesForm) {
  ReactionSpanEntries e = KeptAtoms(3);
  e.atoms[1] = Changed(Carbon(), Charged(1));
  // The left side gets the removed and the changed bond, the right side the changed and the added
  // one. The changed bond is therefore at position 1 on the left and 0 on the right.
  e.bonds = {SpanBond(0, 1, Removed(SingleBond())), SpanBond(1, 2, Changed(SingleBond(), Order(2))),
             SpanBond(0, 2, Added(SingleBond()))};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  const MoleculeEntries l = span.project_entries(Side::Left);
  const MoleculeEntries r = span.project_entries(Side::Right);
  EXPECT_EQ(l.atoms[1], Carbon());
  EXPECT_EQ(r.atoms[1], Charged(1));
  ASSERT_EQ(l.bonds.size(), 2u);
  ASSERT_EQ(r.bonds.size(), 2u);
  EXPECT_EQ(l.bonds[1], (BondEntry{AtomId(1), AtomId(2), SingleBond()}));
  EXPECT_EQ(r.bonds[0], (BondEntry{AtomId(1), AtomId(2), Order(2)}));
  EXPECT_EQ(r.bonds[1], (BondEntry{AtomId(0), AtomId(2), SingleBond()}));
}

TEST(SpanProjectionTest, BondEndsFollowTheSideNumbering) {
  ReactionSpanEntries e = KeptAtoms(6);
  e.atoms[0] = Removed(Carbon());
  e.atoms[1] = Removed(Carbon());
  // Given as (5, 2), the ends come out ascending. The right side lacks atoms 0 and 1, so (2, 5)
  // becomes (0, 3) there, while the left side has every atom and keeps the numbers.
  e.bonds = {SpanBond(5, 2, Kept(SingleBond()))};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  EXPECT_EQ(span.project_entries(Side::Right).bonds, (std::vector{BondEntry{AtomId(0), AtomId(3), SingleBond()}}));
  EXPECT_EQ(span.project_entries(Side::Left).bonds, (std::vector{BondEntry{AtomId(2), AtomId(5), SingleBond()}}));
}

TEST(SpanProjectionTest, ConstraintsOnTheirSidesRenumbered) {
  ReactionSpanEntries e;
  e.atoms = {Removed(Carbon()), Kept(Carbon()), Added(Carbon())};
  e.constraints = {ConstraintSpan::Removed{AtomLeaf(0)}, ConstraintSpan::Kept{AtomLeaf(1)},
                   ConstraintSpan::Added{AtomLeaf(2)}};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  // Both sides give the same list for different reasons: on the left union atoms 0 and 1 keep
  // their ids, on the right union atoms 1 and 2 become 0 and 1.
  EXPECT_EQ(span.project_entries(Side::Left).constraints, (std::vector{AtomLeaf(0), AtomLeaf(1)}));
  EXPECT_EQ(span.project_entries(Side::Right).constraints, (std::vector{AtomLeaf(0), AtomLeaf(1)}));
  EXPECT_EQ(span.lhs().constraints().entries(), (std::vector{AtomLeaf(0), AtomLeaf(1)}));
}

TEST(SpanProjectionTest, LigandsKeepKindAndOrderAndFollowTheirAtoms) {
  ReactionSpanEntries e = KeptAtoms(5);
  e.atoms[0] = Removed(Carbon());
  // The frame is deliberately not ascending, so sorting it during projection would show. Its
  // hydrogen ligand names atom 1, the site itself.
  std::vector<StereoLigand> frame = {StereoLigand{AtomId(4), StereoLigandKind::Atom},
                                     StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen},
                                     StereoLigand{AtomId(2), StereoLigandKind::Atom}};
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(1), frame, Kept(StereoAtomForm{})}};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  const auto r = span.project_entries(Side::Right).stereo_atoms;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].site, AtomId(0));
  // With atom 0 gone each id drops by one: 4, 1, 2 becomes 3, 0, 1, and the order and kinds stay.
  EXPECT_EQ(r[0].ligands, (std::vector<StereoLigand>{StereoLigand{AtomId(3), StereoLigandKind::Atom},
                                                     StereoLigand{AtomId(0), StereoLigandKind::ImplicitHydrogen},
                                                     StereoLigand{AtomId(1), StereoLigandKind::Atom}}));
  EXPECT_EQ(span.project_entries(Side::Left).stereo_atoms[0].ligands, frame);
}

TEST(SpanProjectionTest, AllKeptProjectsAlikeAndEmptyProjectsEmpty) {
  ReactionSpanEntries e = KeptAtoms(3);
  e.bonds = {SpanBond(0, 1, Kept(SingleBond())), SpanBond(2, 1, Kept(Order(2)))};
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(2), AtomId(0), Kept(vesk::ir::NoncovalentBondForm{})}};
  e.constraints = {ConstraintSpan::Kept{AtomLeaf(2)}};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  // Nothing is absent on either side, so both numberings equal the union's and the whole molecules
  // can be compared.
  EXPECT_EQ(span.lhs(), span.rhs());

  // A default-constructed span has no entities and must project to the empty molecule rather than
  // stop.
  const ReactionSpan empty;
  EXPECT_EQ(empty.lhs(), Molecule());
  EXPECT_EQ(empty.rhs(), Molecule());
}

}  // namespace
}  // namespace span_test
