// Superimposing two molecules into a reaction span.

#include "vesk/ir/span/superimpose.hpp"

#include <gtest/gtest.h>

#include <random>

#include "random_span.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/span/to_reaction.hpp"
#include "vesk_test/stop.hpp"

namespace span_test {
namespace {

using vesk::chem::Element;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::Delta;
using vesk::ir::StereoAtomDelta;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using StereoFamily = vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>;

Molecule Path(std::vector<AtomForm> atoms, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> bonds,
              std::vector<Constraint> constraints = {}) {
  MoleculeEntries e;
  e.atoms = std::move(atoms);
  for (auto [a, b] : bonds) e.bonds.push_back(BondEntry{AtomId(a), AtomId(b), SingleBond()});
  e.constraints = std::move(constraints);
  return Molecule::from_entries(std::move(e));
}

TEST(SuperimposeTest, IdentityKeepsEverything) {
  MoleculeEntries e = ChainEntries(4);
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(3), {}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({0, 2}), StereoAtomForm{}}};
  e.constraints = {AtomLeaf(2)};
  const Molecule m = Molecule::from_entries(e);
  const auto s = ReactionSpan::superimpose(m, m, Induced(m, m, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  ASSERT_TRUE(s);
  const ReactionSpanEntries got = s->entries();
  for (const auto& a : got.atoms) EXPECT_EQ(a.kind(), AtomSpan::Kind::Kept);
  for (const auto& b : got.bonds) EXPECT_EQ(b.attributes.kind(), BondSpan::Kind::Kept);
  ASSERT_EQ(got.stereo_atoms.size(), 1u);
  EXPECT_EQ(got.stereo_atoms[0].attributes.kind(), vesk::ir::StereoAtomSpan::Kind::Kept);
  EXPECT_EQ(got.constraints, (std::vector<ConstraintSpan>{ConstraintSpan::Kept{AtomLeaf(2)}}));
  EXPECT_TRUE(s->to_reaction().deltas.empty());
  EXPECT_EQ(s->lhs(), m);
}

TEST(SuperimposeTest, NoPairsRemovesTheLeftAndAddsTheRightInRightOrder) {
  const Molecule l = Path({Charged(1), Charged(2)}, {{0, 1}});
  const Molecule r = Path({Charged(3), Charged(4), Charged(5)}, {{2, 1}, {0, 1}});
  const auto s = ReactionSpan::superimpose(l, r, Empty(l, r));
  ASSERT_TRUE(s);
  const ReactionSpanEntries e = s->entries();
  EXPECT_EQ(e.atoms, (std::vector<AtomSpan>{Removed(Charged(1)), Removed(Charged(2)), Added(Charged(3)),
                                            Added(Charged(4)), Added(Charged(5))}));
  // Right bond 0 is (1, 2), right bond 1 is (0, 1): union atoms 3, 4 and 2, 3.
  EXPECT_EQ(e.bonds,
            (std::vector<BondSpanEntry>{SpanBond(0, 1, Removed(SingleBond())), SpanBond(3, 4, Added(SingleBond())),
                                        SpanBond(2, 3, Added(SingleBond()))}));
}

TEST(SuperimposeTest, UnmatchedRightIdsFollowTheLeftOnesAscending) {
  std::vector<AtomForm> left_atoms;
  for (int i = 0; i < 7; ++i) left_atoms.push_back(Charged(i));
  const Molecule l = Path(left_atoms, {});
  std::vector<AtomForm> right_atoms;
  for (int i = 0; i < 6; ++i) right_atoms.push_back(Charged(10 + i));
  const Molecule r = Path(right_atoms, {});
  MoleculeCorrespondence c = Empty(l, r);
  c.atoms = Corr<AtomId>({{0, 0}, {1, 1}, {2, 3}, {3, 4}}, 7, 6);
  const auto s = ReactionSpan::superimpose(l, r, c);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->atoms().size(), 9u);
  EXPECT_EQ(s->atoms()[7], Added(Charged(12)));
  EXPECT_EQ(s->atoms()[8], Added(Charged(15)));
  EXPECT_EQ(s->atoms()[2], Changed(Charged(2), Charged(13)));
}

TEST(SuperimposeTest, BondsBetweenMatchedAtoms) {
  // Left: 0-1, 1-2; right: 0-1, 0-2 (1-2 broken, 0-2 formed).
  const Molecule l = Path({Carbon(), Carbon(), Carbon()}, {{0, 1}, {1, 2}});
  const Molecule r = Path({Carbon(), Carbon(), Carbon()}, {{0, 1}, {2, 0}});
  const auto s = ReactionSpan::superimpose(l, r, Induced(l, r, {{0, 0}, {1, 1}, {2, 2}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entries().bonds,
            (std::vector<BondSpanEntry>{SpanBond(0, 1, Kept(SingleBond())), SpanBond(1, 2, Removed(SingleBond())),
                                        SpanBond(0, 2, Added(SingleBond()))}));
}

TEST(SuperimposeTest, EquivalentFormsAreKeptWithTheLeftForm) {
  const AtomForm right = With(Carbon(), [](AtomForm& a) { a.charge = Set({0}); });
  const Molecule l = Path({Carbon()}, {});
  const Molecule r = Path({right}, {});
  const auto s = ReactionSpan::superimpose(l, r, Induced(l, r, {{0, 0}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->atoms()[0], Kept(Carbon()));
}

TEST(SuperimposeTest, ConstraintsNormalisedAndMatchedInTheUnionFrame) {
  const Constraint four = AtomLeaf(1, 4);
  const Constraint four_again = Constraint::Atom{AtomId(1), Valence(Set({4}))};
  const Molecule l = Path({Carbon(), Carbon()}, {}, {four, four_again, AtomLeaf(0, 2)});
  // The right atoms are the left ones swapped: right atom 0 is left atom 1.
  const Molecule r = Path({Carbon(), Carbon(), Carbon()}, {}, {AtomLeaf(0, 4), AtomLeaf(2, 1)});
  const auto s = ReactionSpan::superimpose(l, r, Induced(l, r, {{0, 1}, {1, 0}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entries().constraints,
            (std::vector<ConstraintSpan>{ConstraintSpan::Removed{AtomLeaf(0, 2)}, ConstraintSpan::Kept{AtomLeaf(1, 4)},
                                         ConstraintSpan::Added{AtomLeaf(2, 1)}}));
}

TEST(SuperimposeTest, RefusesCorrespondencesThatDoNotFitAndContradictions) {
  const Molecule l = Path({Carbon(), Carbon(), Carbon()}, {{0, 1}, {1, 2}});
  const Molecule r = Path({Carbon(), Carbon(), Carbon()}, {{0, 1}, {1, 2}});
  // Sizes of another molecule, no pairs at all.
  MoleculeCorrespondence sizes = Empty(l, r);
  sizes.bonds = Corr<BondId>({}, 2, 3);
  EXPECT_FALSE(ReactionSpan::superimpose(l, r, sizes));
  // A bond pair whose ends the atom map does not carry onto each other.
  MoleculeCorrespondence crossed = Induced(l, r, {{0, 0}, {1, 1}, {2, 2}});
  crossed.bonds = Corr<BondId>({{0, 1}, {1, 0}}, 2, 2);
  EXPECT_FALSE(ReactionSpan::superimpose(l, r, crossed));
  // A constraint that normalises to a contradiction, on either side.
  const Constraint impossible = Constraint::Atom{AtomId(0), vesk::ir::AtomConstraintFamily::Degree{Set({})}};
  const Molecule bad = Path({Carbon(), Carbon(), Carbon()}, {{0, 1}, {1, 2}}, {impossible});
  EXPECT_FALSE(ReactionSpan::superimpose(l, bad, Induced(l, bad, {{0, 0}})));
  EXPECT_FALSE(ReactionSpan::superimpose(bad, r, Induced(bad, r, {{0, 0}})));
}

// ---------------------------------------------------------------------------
// Stereo frames: the right form is re-expressed in the left frame.

StereoAtomForm Tetrahedral(StereoCoset coset) {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, std::move(coset));
  return f;
}

Constraint TopicityLeaf(std::uint32_t i, std::uint32_t j) {
  return Constraint(
      Constraint::StereoAtom{StereoAtomId(0), StereoKind::Tetrahedral,
                             StereoFamily::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(i, j), {}}}});
}

// A centre (atom 0) bonded to atoms 1 to 4, its stereo frame as given.
Molecule Centre(std::vector<std::uint32_t> frame, StereoAtomForm form, std::vector<Constraint> constraints = {}) {
  MoleculeEntries e = WithAtoms(5);
  for (std::uint32_t i = 1; i <= 4; ++i) e.bonds.push_back(Bond(0, i));
  std::vector<StereoLigand> f;
  for (auto a : frame) f.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), std::move(f), std::move(form)}};
  e.constraints = std::move(constraints);
  return Molecule::from_entries(std::move(e));
}

const std::vector<std::uint32_t> kLeftFrame = {1, 2, 3, 4};
const std::vector<std::uint32_t> kRightFrame = {2, 4, 1, 3};

// The left centre written in the right frame: the same configuration.
StereoCoset SameInRightFrame(const Molecule& left) {
  return *left.stereo_atom(StereoAtomId(0)).coset_for(Frame({2, 4, 1, 3}));
}

TEST(SuperimposeStereoTest, TwoWritingsOfOneCentreAreKept) {
  const Molecule left = Centre(kLeftFrame, Tetrahedral(StereoCoset::lit(0)));
  const Molecule right = Centre(kRightFrame, Tetrahedral(SameInRightFrame(left)));
  ASSERT_NE(left, right);
  const auto s = ReactionSpan::superimpose(left, right, Induced(left, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->stereo_atoms().len(), 1u);
  const auto& state = s->stereo_atoms().form(vesk::graph::RelationId(0));
  EXPECT_EQ(state.kind(), vesk::ir::StereoAtomSpan::Kind::Kept);
  EXPECT_TRUE(s->to_reaction().deltas.empty());
  // The right side, read in the right molecule's own frame, is the right
  // molecule's configuration.
  const Molecule rhs = s->rhs();
  EXPECT_EQ(rhs.stereo_atom(StereoAtomId(0)).coset_for(Frame({2, 4, 1, 3})),
            right.stereo_atom(StereoAtomId(0)).coset_for(Frame({2, 4, 1, 3})));
}

TEST(SuperimposeStereoTest, AnInversionWrittenInAnotherFrameIsAChange) {
  const Molecule left = Centre(kLeftFrame, Tetrahedral(StereoCoset::lit(0)));
  const StereoCoset same = SameInRightFrame(left);
  const Molecule mirror = Centre(kLeftFrame, Tetrahedral(StereoCoset::lit(1)));
  const StereoCoset inverted = *mirror.stereo_atom(StereoAtomId(0)).coset_for(Frame({2, 4, 1, 3}));
  ASSERT_NE(same, inverted);
  const Molecule right = Centre(kRightFrame, Tetrahedral(inverted));
  const auto s = ReactionSpan::superimpose(left, right, Induced(left, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  ASSERT_TRUE(s);
  const auto& state = s->stereo_atoms().form(vesk::graph::RelationId(0));
  ASSERT_EQ(state.kind(), vesk::ir::StereoAtomSpan::Kind::Changed);
  EXPECT_EQ(*state.right(), Tetrahedral(StereoCoset::lit(1)));
  const auto deltas = s->to_reaction().deltas.entries();
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(deltas[0].family(), Delta::Family::StereoAtom);
  EXPECT_EQ(s->rhs().stereo_atom(StereoAtomId(0)).coset_for(Frame({2, 4, 1, 3})), inverted);
}

TEST(SuperimposeStereoTest, ConstraintsOnTheCentreFollowItsFrame) {
  // Ligand positions 1 and 2 of the left frame are atoms 2 and 3; in the
  // right frame they stand at positions 0 and 3.
  const Molecule left = Centre(kLeftFrame, Tetrahedral(StereoCoset::lit(0)), {TopicityLeaf(1, 2)});
  const Molecule right =
      Centre(kRightFrame, Tetrahedral(SameInRightFrame(left)), {Constraint::not_(TopicityLeaf(0, 3))});
  const Molecule left_not =
      Centre(kLeftFrame, Tetrahedral(StereoCoset::lit(0)), {Constraint::not_(TopicityLeaf(1, 2))});
  const auto s =
      ReactionSpan::superimpose(left_not, right, Induced(left_not, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->constraints().size(), 1u);
  EXPECT_EQ(s->constraints()[0].kind(), ConstraintSpan::Kind::Kept);

  const Molecule other = Centre(kRightFrame, Tetrahedral(SameInRightFrame(left)), {TopicityLeaf(1, 2)});
  const auto t = ReactionSpan::superimpose(left, other, Induced(left, other, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}));
  ASSERT_TRUE(t);
  // Right positions 1 and 2 are atoms 4 and 1: another pair than the left one.
  ASSERT_EQ(t->constraints().size(), 2u);
  EXPECT_EQ(t->constraints()[0].kind(), ConstraintSpan::Kind::Removed);
  EXPECT_EQ(t->constraints()[1].kind(), ConstraintSpan::Kind::Added);
  EXPECT_EQ(t->constraints()[1].constraint(), TopicityLeaf(0, 3));
}

// A centre (atom 0) bonded to atoms 1 and 2 and bearing two implicit
// hydrogens, its frame given with `H` for a hydrogen.
Molecule CentreWithTwoHydrogens(const std::vector<int>& frame, StereoAtomForm form) {
  MoleculeEntries e = WithAtoms(3);
  e.bonds = {Bond(0, 1), Bond(0, 2)};
  std::vector<StereoLigand> f;
  for (int a : frame)
    f.push_back(a < 0 ? StereoLigand{AtomId(0), StereoLigandKind::ImplicitHydrogen}
                      : StereoLigand{AtomId(static_cast<std::uint32_t>(a)), StereoLigandKind::Atom});
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), std::move(f), std::move(form)}};
  return Molecule::from_entries(std::move(e));
}

// With two equal ligands every rearrangement of the frame writes the same
// centre; whichever one wrote the right side, the centre is kept.
TEST(SuperimposeStereoTest, RepeatedLigandsAnyRearrangementIsKept) {
  constexpr int H = -1;
  const std::vector<int> left_frame = {1, H, H, 2};
  const std::vector<int> right_frame = {H, 2, 1, H};
  const Molecule left = CentreWithTwoHydrogens(left_frame, Tetrahedral(StereoCoset::lit(0)));
  const auto lf = left.stereo_atom(StereoAtomId(0)).ligands;
  const Molecule probe = CentreWithTwoHydrogens(right_frame, StereoAtomForm{});
  const auto rf = probe.stereo_atom(StereoAtomId(0)).ligands;
  const auto rewritings = vesk::chem::Permutation::between_all(lf, rf);
  ASSERT_EQ(rewritings.size(), 2u);
  for (const auto& p : rewritings) {
    SCOPED_TRACE(p.to_string());
    const auto form = Tetrahedral(StereoCoset::lit(0)).transform_frame_by(p);
    ASSERT_TRUE(form);
    const Molecule right = CentreWithTwoHydrogens(right_frame, *form);
    const auto s = ReactionSpan::superimpose(left, right, Induced(left, right, {{0, 0}, {1, 1}, {2, 2}}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stereo_atoms().form(vesk::graph::RelationId(0)).kind(), vesk::ir::StereoAtomSpan::Kind::Kept);
    EXPECT_TRUE(s->to_reaction().deltas.empty());
  }
  // In one and the same frame the two hydrogens may stand either way round:
  // the mirror-image writing is the same centre.
  {
    const Molecule mirrored = CentreWithTwoHydrogens(left_frame, Tetrahedral(StereoCoset::lit(1)));
    const auto s = ReactionSpan::superimpose(left, mirrored, Induced(left, mirrored, {{0, 0}, {1, 1}, {2, 2}}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->stereo_atoms().form(vesk::graph::RelationId(0)).kind(), vesk::ir::StereoAtomSpan::Kind::Kept);
  }
  // A configuration that the left side leaves open is still a change.
  const Molecule open = CentreWithTwoHydrogens(left_frame, StereoAtomForm{});
  const Molecule right =
      CentreWithTwoHydrogens(right_frame, *Tetrahedral(StereoCoset::lit(0)).transform_frame_by(rewritings.back()));
  const auto s = ReactionSpan::superimpose(open, right, Induced(open, right, {{0, 0}, {1, 1}, {2, 2}}));
  ASSERT_TRUE(s);
  const auto& state = s->stereo_atoms().form(vesk::graph::RelationId(0));
  ASSERT_EQ(state.kind(), vesk::ir::StereoAtomSpan::Kind::Changed);
  EXPECT_EQ(state.right()->configuration.as_kinded()->kind, StereoKind::Tetrahedral);
}

// A double bond 1=2 with substituents 0 and 4 on atom 1 and 3 and 5 on atom 2.
Molecule DoubleBond(std::vector<std::uint32_t> frame, std::optional<StereoCoset> coset) {
  MoleculeEntries e = WithAtoms(6);
  e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3), Bond(1, 4), Bond(2, 5)};
  StereoBondForm f;
  if (coset) f.configuration = StereoConfigurationForm::kinded(StereoKind::CisTrans, *coset);
  std::vector<StereoLigand> ligands;
  for (auto a : frame) ligands.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  e.stereo_bonds = {StereoBondEntry{BondId(1), std::move(ligands), std::move(f)}};
  return Molecule::from_entries(std::move(e));
}

TEST(SuperimposeStereoTest, StereoBondsAreReframedToo) {
  const Molecule left = DoubleBond({0, 4, 3, 5}, StereoCoset::lit(0));
  const StereoCoset same = *left.stereo_bond(StereoBondId(0)).coset_for(Frame({4, 0, 3, 5}));
  ASSERT_NE(same, StereoCoset::lit(0));
  const Molecule right = DoubleBond({4, 0, 3, 5}, same);
  const auto s =
      ReactionSpan::superimpose(left, right, Induced(left, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->stereo_bonds().len(), 1u);
  EXPECT_EQ(s->stereo_bonds().form(vesk::graph::RelationId(0)).kind(), vesk::ir::StereoBondSpan::Kind::Kept);
  EXPECT_EQ(s->stereo_bonds().participants_2(vesk::graph::RelationId(0))[0].atom_id, AtomId(0));
  EXPECT_TRUE(s->to_reaction().deltas.empty());
}

// Substituents that trade ends of a double bond: the same ligands, one of
// each end now on the other, which no rearrangement of a cis/trans frame
// carries over. The stereo bond is removed and added again in its new frame.
TEST(SuperimposeStereoTest, LigandsOnSwappedEndsAreRemovedAndAddedAgain) {
  const auto molecule = [](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> bonds,
                           std::initializer_list<std::uint32_t> frame) {
    MoleculeEntries e = WithAtoms(6);
    for (auto [a, b] : bonds) e.bonds.push_back(Bond(a, b));
    StereoBondForm f;
    f.configuration = StereoConfigurationForm::kinded(StereoKind::CisTrans, StereoCoset::lit(0));
    e.stereo_bonds = {StereoBondEntry{BondId(1), Frame(frame), std::move(f)}};
    return Molecule::from_entries(std::move(e));
  };
  // 0 and 4 on atom 1, 3 and 5 on atom 2; then 3 and 4 on atom 1, 0 and 5 on
  // atom 2.
  const Molecule left = molecule({{0, 1}, {1, 2}, {2, 3}, {1, 4}, {2, 5}}, {0, 4, 3, 5});
  const Molecule right = molecule({{1, 3}, {1, 2}, {0, 2}, {1, 4}, {2, 5}}, {3, 4, 0, 5});
  const auto c = Induced(left, right, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  ASSERT_EQ(c.stereo_bonds.len(), 1u);
  const auto s = ReactionSpan::superimpose(left, right, c);
  ASSERT_TRUE(s);
  const auto& set = s->stereo_bonds();
  ASSERT_EQ(set.len(), 2u);
  EXPECT_EQ(set.form(vesk::graph::RelationId(0)).kind(), vesk::ir::StereoBondSpan::Kind::Removed);
  EXPECT_EQ(set.form(vesk::graph::RelationId(1)).kind(), vesk::ir::StereoBondSpan::Kind::Added);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(set.participants_1(vesk::graph::RelationId(i))[0], EdgeId(1));
  EXPECT_EQ(s->lhs(), left);
  const Molecule rhs = s->rhs();
  ASSERT_EQ(rhs.stereo_bond_count(), 1u);
  EXPECT_EQ(rhs.stereo_bond(StereoBondId(0)).ligand_frame(), Frame({3, 4, 0, 5}));
  EXPECT_EQ(rhs.stereo_bond(StereoBondId(0)).form->configuration,
            right.stereo_bond(StereoBondId(0)).form->configuration);
  // Its reaction removes the stereo bond and adds it again.
  const auto deltas = s->to_reaction().deltas.entries();
  EXPECT_EQ(
      std::ranges::count_if(deltas, [](const Delta& d) { return d.get_if<vesk::ir::StereoBondDelta>() != nullptr; }),
      2);
}

// Random spans superimposed from their own projections: the left side comes
// back unchanged, each family's states keep their kinds, and the right side
// holds the same forms.
TEST(SuperimposeTest, RandomSpansFromTheirProjections) {
  std::mt19937 rng(577);
  for (int round = 0; round < 150; ++round) {
    const ReactionSpan s = ReactionSpan::from_entries(random_span_entries(rng, 2 + round % 8));
    const Molecule l = s.lhs();
    const Molecule r = s.rhs();
    const auto t = ReactionSpan::superimpose(l, r, s.correspondence());
    ASSERT_TRUE(t);
    // The left side comes back with its constraints sorted and free of repeats.
    Molecule sorted_l = l;
    auto& list = sorted_l.constraints_mut().entries_mut();
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    EXPECT_EQ(t->lhs(), sorted_l);
    EXPECT_EQ(t->counts(), s.counts());
    auto kinds = [](std::span<const AtomSpan> states) {
      std::array<int, 4> k{};
      for (const auto& x : states) ++k[static_cast<std::size_t>(x.kind())];
      return k;
    };
    EXPECT_EQ(kinds(t->atoms()), kinds(s.atoms()));
    auto sorted_forms = [](const Molecule& m) {
      std::vector<AtomForm> v(m.atom_forms().begin(), m.atom_forms().end());
      std::ranges::sort(v);
      return v;
    };
    EXPECT_EQ(sorted_forms(t->rhs()), sorted_forms(r));
    EXPECT_EQ(t->rhs().bond_count(), r.bond_count());
    // Superimposing again along the recovered correspondence changes nothing.
    EXPECT_EQ(ReactionSpan::superimpose(t->lhs(), t->rhs(), t->correspondence()), t);
  }
}

// A right molecule numbered otherwise than the left one names its
// tetrahedral flag in its own id order; superimposed, the flag is read in the
// order of the union ids, so the same centre is kept and the right side
// projects to the left molecule again.
TEST(SuperimposeTest, RightStereoFlagsAreReadInTheUnionOrder) {
  for (std::uint32_t hand : {0u, 1u}) {
    AtomForm centre = Charged(0);
    centre.constraints.set(vesk::ir::AtomConstraintFamily::TetrahedralStereo{
        vesk::ir::TetrahedralStereoForm::stereo(StereoCoset::lit(hand))});
    const Molecule left = Path({Charged(1), centre, Charged(2), Charged(3)}, {{0, 1}, {1, 2}, {1, 3}});
    // The right molecule: atoms 0 and 2 trade ids (the flag restated).
    MoleculeCorrespondence c;
    c.atoms = vesk::graph::Correspondence<AtomId>::from_images(
        std::vector<AtomId>{AtomId(2), AtomId(1), AtomId(0), AtomId(3)}, 4);
    c.bonds = vesk::graph::Correspondence<BondId>::from_images(std::vector<BondId>{BondId(0), BondId(1), BondId(2)}, 3);
    c.dative_bonds = vesk::graph::Correspondence<vesk::DativeBondId>::from_images({}, 0);
    c.aromatic_systems = vesk::graph::Correspondence<vesk::AromaticSystemId>::from_images({}, 0);
    c.multicenter_bonds = vesk::graph::Correspondence<vesk::MulticenterBondId>::from_images({}, 0);
    c.noncovalent_bonds = vesk::graph::Correspondence<vesk::NoncovalentBondId>::from_images({}, 0);
    c.stereo_atoms = vesk::graph::Correspondence<vesk::StereoAtomId>::from_images({}, 0);
    c.stereo_bonds = vesk::graph::Correspondence<vesk::StereoBondId>::from_images({}, 0);
    const auto right = vesk::ir::try_remap(left, c);
    ASSERT_TRUE(right);
    ASSERT_NE(right->atom(AtomId(1)).form->constraints, left.atom(AtomId(1)).form->constraints);
    const auto s = ReactionSpan::superimpose(left, *right, Induced(left, *right, {{0, 2}, {1, 1}, {2, 0}, {3, 3}}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->atoms()[1].kind(), vesk::ir::AtomSpan::Kind::Kept);
    EXPECT_EQ(s->rhs(), left);
  }
}

}  // namespace
}  // namespace span_test
