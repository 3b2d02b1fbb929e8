// The correspondence a span recovers, and the compatibility of a
// correspondence with two molecules.

#include "vesk/ir/span/correspondence.hpp"

#include <gtest/gtest.h>

#include "span_test_util.hpp"

namespace span_test {
namespace {

using vesk::ir::correspondence_is_compatible;

// Builds spans from entries marked Kept, Changed, Removed or Added and checks the correspondence
// recovered from them, then checks hand-made correspondences against pairs of molecules. In the
// first half the left and right positions of an entity come from counting the entities present on
// that side, so one span entry can have two different numbers. In the second half a valid map is
// altered in one family at a time, so that a refusal points at that family.
TEST(SpanCorrespondenceTest, AllKeptIsTotal) {
  ReactionSpanEntries e = KeptAtoms(3);
  // The Changed bond is on both sides, so it is paired like the Kept one; a differing form does
  // not make the correspondence partial.
  e.bonds = {SpanBond(0, 1, Kept(SingleBond())), SpanBond(1, 2, Changed(SingleBond(), Order(2)))};
  const MoleculeCorrespondence c = ReactionSpan::from_entries(e).correspondence();
  EXPECT_TRUE(c.is_total());
  EXPECT_EQ(c.stereo_bonds, Corr<StereoBondId>({}, 0, 0));
}

TEST(SpanCorrespondenceTest, PairsAreSidePositionsOfEntitiesOnBothSides) {
  ReactionSpanEntries e;
  // The left side holds entries 0, 1 and 3 as 0, 1 and 2; the right side holds 1, 2 and 3 as 0, 1
  // and 2. Entry 1 thus gives the pair (1, 0) and entry 3 the pair (2, 2).
  e.atoms = {Removed(Carbon()), Kept(Carbon()), Added(Carbon()), Changed(Carbon(), Charged(1))};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  EXPECT_EQ(span.correspondence().atoms, Corr<AtomId>({{1, 0}, {2, 2}}, 3, 3));
}

TEST(SpanCorrespondenceTest, RelatesTheTwoProjections) {
  ReactionSpanEntries e;
  e.atoms = {Removed(Carbon()), Kept(Carbon()), Added(Carbon()), Kept(Carbon()), Added(Carbon())};
  e.bonds = {SpanBond(0, 1, Removed(SingleBond())), SpanBond(1, 3, Kept(SingleBond())),
             SpanBond(2, 3, Added(SingleBond())), SpanBond(3, 4, Added(SingleBond()))};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  const Molecule l = span.lhs();
  const Molecule r = span.rhs();
  const MoleculeCorrespondence c = span.correspondence();
  EXPECT_TRUE(correspondence_is_compatible(l, r, c));
  // The kept bond follows the removed one on the left (position 1) and comes first on the right
  // (position 0), ahead of the two added ones.
  EXPECT_EQ(c.bonds, Corr<BondId>({{1, 0}}, 2, 3));
}

// Bonds 0-1 and 1-2 form a path. Atom 3 occurs only as a stereo ligand and atom 4 nowhere, so
// exchanging those two disturbs the stereo atom alone.
Molecule Triangle() {
  MoleculeEntries e = WithAtoms(5);
  e.bonds = {Bond(0, 1), Bond(1, 2)};
  e.dative_bonds = {DativeBondEntry{Ids({0, 1}), AtomId(2), DativeBondForm{}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({0, 2, 3}), StereoAtomForm{}}};
  return Molecule::from_entries(std::move(e));
}

TEST(SpanCorrespondenceTest, CompatibilityTable) {
  const Molecule m = Triangle();
  MoleculeCorrespondence identity = Induced(m, m, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
  ASSERT_EQ(identity.bonds.len(), 2u);
  ASSERT_EQ(identity.dative_bonds.len(), 1u);
  ASSERT_EQ(identity.stereo_atoms.len(), 1u);
  EXPECT_TRUE(correspondence_is_compatible(m, m, identity));
  // With no pairs there is nothing to contradict, provided the family sizes match the molecules.
  EXPECT_TRUE(correspondence_is_compatible(m, m, Empty(m, m)));

  // A bond count one short, with every pair consistent.
  MoleculeCorrespondence short_bonds = identity;
  short_bonds.bonds = Corr<BondId>({{0, 0}}, 1, 2);
  EXPECT_FALSE(correspondence_is_compatible(m, m, short_bonds));

  // Pairing bond 0 with bond 1.
  MoleculeCorrespondence crossed = identity;
  crossed.bonds = Corr<BondId>({{0, 1}, {1, 0}}, 2, 2);
  EXPECT_FALSE(correspondence_is_compatible(m, m, crossed));

  // An atom map that reverses the path: bond (0, 1) goes to (2, 1), stored as
  // (1, 2), which is right bond 1.
  MoleculeCorrespondence reversed = Empty(m, m);
  reversed.atoms = Corr<AtomId>({{0, 2}, {1, 1}, {2, 0}}, 5, 5);
  reversed.bonds = Corr<BondId>({{0, 1}, {1, 0}}, 2, 2);
  EXPECT_TRUE(correspondence_is_compatible(m, m, reversed));
  // The dative bond's acceptor would map to a donor of its partner.
  reversed.dative_bonds = Corr<DativeBondId>({{0, 0}}, 1, 1);
  EXPECT_FALSE(correspondence_is_compatible(m, m, reversed));

  // A stereo pair whose ligands do not map onto its partner's.
  MoleculeCorrespondence moved_site = identity;
  // The stereo pair kept from the identity now sends ligands {0, 2, 3} to {0, 2, 4}. Bonds and the
  // dative bond touch atoms 0 to 2 only, so they still agree.
  moved_site.atoms = Corr<AtomId>({{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 3}}, 5, 5);
  EXPECT_FALSE(correspondence_is_compatible(m, m, moved_site));
}

TEST(SpanCorrespondenceTest, LigandFramesCompareAsMultisetsWithKinds) {
  const Molecule left = Triangle();
  MoleculeEntries reordered = WithAtoms(5);
  reordered.bonds = {Bond(0, 1), Bond(1, 2)};
  // Donors and ligands are listed in another order than in the left molecule, with the same
  // members.
  reordered.dative_bonds = {DativeBondEntry{Ids({1, 0}), AtomId(2), DativeBondForm{}}};
  reordered.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({3, 0, 2}), StereoAtomForm{}}};
  const Molecule right = Molecule::from_entries(reordered);
  EXPECT_TRUE(correspondence_is_compatible(left, right, Induced(left, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}})));

  MoleculeEntries hydrogen = reordered;
  // The ligand atoms are unchanged; only the kind on atom 0 differs, so a comparison of atom ids
  // alone would accept this pair.
  hydrogen.stereo_atoms[0].ligands = {StereoLigand{AtomId(3), StereoLigandKind::Atom},
                                      StereoLigand{AtomId(0), StereoLigandKind::ImplicitHydrogen},
                                      StereoLigand{AtomId(2), StereoLigandKind::Atom}};
  const Molecule with_h = Molecule::from_entries(hydrogen);
  // The stereo pair is set by hand, and the bond and dative families have no pairs, so only the
  // ligand kinds can cause the refusal.
  MoleculeCorrespondence c = Empty(left, with_h);
  c.atoms = Corr<AtomId>({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 5, 5);
  c.stereo_atoms = Corr<StereoAtomId>({{0, 0}}, 1, 1);
  EXPECT_FALSE(correspondence_is_compatible(left, with_h, c));
}

}  // namespace
}  // namespace span_test
