// Pushout gluing: identification rules, meets, failures, and the
// re-expression of the other side's stereo values and constraints.

#include "vesk/ir/editor/pushout.hpp"

#include <gtest/gtest.h>

#include "transforms_test_util.hpp"
#include "vesk/ir/editor/combine.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::meet_pushout;
using vesk::ir::MoleculePushout;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using GC = vesk::graph::GraphCorrespondence;
using StereoFamily = vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>;

// The graph correspondence a list of (receiver atom, other atom) pairs
// induces, bonds included.
GC Along(const Molecule& m, const Molecule& other, std::vector<std::pair<std::uint32_t, std::uint32_t>> atoms) {
  // Each pair reads (receiver atom, other atom), so {{2, 0}} glues atom 0 of other onto atom 2 of
  // the receiver. The order matters wherever a test renumbers atoms, as in {{2, 0}, {0, 1}, {1,
  // 2}}.
  std::vector<std::pair<vesk::NodeId, vesk::NodeId>> pairs;
  for (auto [a, b] : atoms) pairs.emplace_back(vesk::NodeId(a), vesk::NodeId(b));
  // The atom counts of both molecules go in with the pairs. This result and the induced
  // correspondence are dereferenced without a check, so a list must form a valid partial matching
  // within those counts; an empty list is used too.
  auto nodes = Corr<vesk::NodeId>::new_(pairs, m.atom_count(), other.atom_count());
  return *GC::induce(m.graph(), other.graph(), *nodes);
}

// Atoms only, the bonds left to be found.
GC AtomsOnly(const Molecule& m, const Molecule& other, std::vector<std::pair<std::uint32_t, std::uint32_t>> atoms) {
  // Along fills in the bonds as well, so the edge part is then replaced by an empty correspondence
  // of the same dimensions. That leaves meet_pushout to recognise for itself that two bonds join
  // the same glued atoms.
  GC c = Along(m, other, std::move(atoms));
  c.edges = *Corr<vesk::EdgeId>::new_({}, m.bond_count(), other.bond_count());
  return c;
}

// Sets the configuration alone and leaves the rest of the form at its defaults, so a meet of two
// such forms is decided by the coset. The coset number has meaning only relative to the ligand
// frame the form is stored with.
StereoAtomForm Tetrahedral(std::uint32_t coset) {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(coset));
  return f;
}

// A centre (atom 0) with four ligands (atoms 1 to 4) in the given frame.
Molecule Centre(std::vector<std::uint32_t> frame, StereoAtomForm form, std::vector<Constraint> constraints = {}) {
  // The order of the frame is kept as given, since the tests depend on two molecules listing the
  // same ligands in different orders. This helper adds no bonds.
  auto e = molecule_test::WithAtoms(5);
  std::vector<StereoLigand> f;
  for (auto a : frame) f.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), std::move(f), std::move(form)}};
  e.constraints = std::move(constraints);
  return Molecule::from_entries(std::move(e));
}

// The indices i and j are positions in the ligand frame, not atom ids: with frame {2, 1, 3, 4},
// the pair (0, 2) names atoms 2 and 3. The leaf refers to stereo atom 0, the one Centre creates.
// No range check is made here, which lets a test build a pair such as (0, 7).
Constraint TopicityLeaf(std::uint32_t i, std::uint32_t j) {
  return Constraint(
      Constraint::StereoAtom{StereoAtomId(0), StereoKind::Tetrahedral,
                             StereoFamily::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(i, j), {}}}});
}

// Pairs atom i with atom i for the first n atoms. n may be smaller than a molecule's atom count,
// in which case the remaining atoms stay unglued.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Same(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(i, i);
  return out;
}

// A four-membered ring carrying several kinds of overlay, so that comparing whole molecules checks
// them together. Of its two constraints, the one with std::nullopt covers the whole molecule and
// the other names atom 3; the tests for repeated constraints rely on both.
Molecule Sample() {
  auto e = RingEntries(4);
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 3}), {}}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(2), {}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({2, 0}), {}}};
  e.constraints = {ChargeSum(std::nullopt, 0), ChargeSum(Ids({3}), 1)};
  return Molecule::from_entries(std::move(e));
}

TEST(Pushout, EmptyCorrespondenceLaysSideBySide) {
  const Molecule m = Sample();
  const Molecule other = Molecule::from_entries(ChainEntries(2));
  Molecule with_constraint = other;
  // Equal to the whole-molecule constraint Sample already holds. The expected result is built from
  // the plain chain, so the comparison fails if this constraint is added a second time.
  with_constraint.constraints_mut().push(ChargeSum(std::nullopt, 0));
  const std::optional<MoleculePushout> p = meet_pushout(m, with_constraint, Along(m, with_constraint, {}));
  ASSERT_TRUE(p);
  // Laid out as combine would, without repeating the whole-molecule constraint.
  auto [combined, map] = vesk::ir::combine(m, other);
  EXPECT_EQ(p->glued_molecule, combined);
  EXPECT_EQ(p->right_correspondence, map);
  EXPECT_EQ(p->left_correspondence, [&] {
    MoleculeCorrespondence c = vesk::ir::combine(m, other).second;
    c = IdentityOf(m);
    // The receiver keeps its own numbering, but the target grows: 4 + 2 = 6 atoms and 4 + 1 = 5
    // bonds. The other parts of the identity stay valid because the chain brings no aromatic
    // system, noncovalent bond or stereo atom.
    c.atoms = Images<AtomId>({0, 1, 2, 3}, 6);
    c.bonds = Images<BondId>({0, 1, 2, 3}, 5);
    return c;
  }());
}

TEST(Pushout, OntoItselfAlongTheIdentity) {
  const Molecule m = Sample();
  // The correspondence passed in speaks only of atoms and bonds. The aromatic system, noncovalent
  // bond and stereo atom must therefore be identified through their glued atoms, and the
  // constraints must not be doubled, for the result to equal m.
  const std::optional<MoleculePushout> p = meet_pushout(m, m, Along(m, m, Same(4)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule, m);
  EXPECT_EQ(p->left_correspondence, IdentityOf(m));
  EXPECT_EQ(p->right_correspondence, IdentityOf(m));
}

TEST(Pushout, AtomFormsMeet) {
  auto e = molecule_test::WithAtoms(1);
  e.atoms = {vesk::ir::AtomForm::new_(El(vesk::chem::Element::N))};
  const Molecule nitrogen = Molecule::from_entries(std::move(e));
  const Molecule carbon = Molecule::from_entries(ChainEntries(1));
  const Molecule open = Molecule::from_entries(molecule_test::WithAtoms(1));
  // Two different determined elements have no meet, so gluing nitrogen onto carbon yields an empty
  // optional rather than a molecule that favours one side.
  EXPECT_FALSE(meet_pushout(nitrogen, carbon, Along(nitrogen, carbon, Same(1))));
  const std::optional<MoleculePushout> p = meet_pushout(open, carbon, Along(open, carbon, Same(1)));
  ASSERT_TRUE(p);
  // The open atom places no restriction of its own, so the meet is the carbon form and the glued
  // molecule equals the more specific side.
  EXPECT_EQ(p->glued_molecule, carbon);
}

TEST(Pushout, BondBetweenGluedAtomsJoinsTheReceiversBond) {
  auto e = ChainEntries(2);
  // Leaving the order undetermined makes the result show where the form came from: the glued bond
  // can be a single bond only if other's form was met into the receiver's.
  e.bonds[0].attributes.order = vesk::ir::NumForm::undetermined();
  const Molecule open = Molecule::from_entries(std::move(e));
  const Molecule single = Molecule::from_entries(ChainEntries(2));
  // The atoms are glued crosswise, so other's bond arrives with its ends reversed, as 1-0 instead
  // of 0-1. It still has to join bond 0, since the direction of the ends does not distinguish
  // bonds.
  const std::optional<MoleculePushout> p = meet_pushout(open, single, AtomsOnly(open, single, {{0, 1}, {1, 0}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule.bond_count(), 1u);
  EXPECT_EQ(*p->glued_molecule.bond(BondId(0)).form, SingleBond());
  EXPECT_EQ(p->right_correspondence.bonds, Images<BondId>({0}, 1));
  EXPECT_EQ(p->right_correspondence.atoms, Images<AtomId>({1, 0}, 2));
}

TEST(Pushout, AromaticSystemsMergeOnEqualMembersOnly) {
  auto r = molecule_test::WithAtoms(4);
  r.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), {}}};
  const Molecule receiver = Molecule::from_entries(std::move(r));
  auto o = molecule_test::WithAtoms(3);
  o.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), {}}};
  const Molecule same = Molecule::from_entries(std::move(o));
  // Other's atoms 0, 1, 2 land on 2, 0, 1. The members compare equal as a set although their order
  // differs, so the two systems become one.
  const auto p = meet_pushout(receiver, same, Along(receiver, same, {{2, 0}, {0, 1}, {1, 2}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule.aromatic_system_count(), 1u);
  EXPECT_EQ(p->right_correspondence.aromatic_systems, Images<AromaticSystemId>({0}, 1));

  auto o2 = molecule_test::WithAtoms(3);
  o2.aromatic_systems = {AromaticSystemEntry{Ids({0, 1}), {}}};
  const Molecule overlapping = Molecule::from_entries(std::move(o2));
  // Other's system {0, 1} lands on {2, 3}, which shares atom 2 with the receiver's {0, 1, 2}
  // without being equal to it. The systems are neither merged nor allowed side by side, so there
  // is no pushout.
  EXPECT_FALSE(meet_pushout(receiver, overlapping, Along(receiver, overlapping, {{2, 0}, {3, 1}})));

  auto r3 = molecule_test::WithAtoms(3);
  r3.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1, 2}), {}}};
  const Molecule three = Molecule::from_entries(std::move(r3));
  auto o3 = molecule_test::WithAtoms(2);
  o3.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1}), {}}};
  const Molecule two = Molecule::from_entries(std::move(o3));
  // Multicenter bonds differ from aromatic systems here: {0, 1} overlaps {0, 1, 2}, yet the gluing
  // succeeds and both bonds are kept.
  const auto q = meet_pushout(three, two, Along(three, two, Same(2)));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->glued_molecule.multicenter_bond_count(), 2u);
}

// Other's stereo atom lists the same ligands in another order: its
// configuration is read in the receiver's frame before the meet.
TEST(Pushout, StereoAtomCarriedIntoTheReceiversFrame) {
  const Molecule receiver = Centre({1, 2, 3, 4}, Tetrahedral(1));
  const Molecule swapped = Centre({2, 1, 3, 4}, Tetrahedral(0));
  // The frames differ by one swap of ligands, which exchanges cosets 0 and 1. Other's coset 0 thus
  // reads as 1 in the receiver's frame and agrees with it.
  const auto p = meet_pushout(receiver, swapped, Along(receiver, swapped, Same(5)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule, receiver);
  const Molecule opposite = Centre({2, 1, 3, 4}, Tetrahedral(1));
  // Here the stored cosets are both 1, but after the swap other's reads as 0 and the meet fails.
  // Comparing the numbers without moving the frame would wrongly accept this pair.
  EXPECT_FALSE(meet_pushout(receiver, opposite, Along(receiver, opposite, Same(5))));
  // Another ligand multiset on the same site: two stereo atoms on one atom.
  auto e = molecule_test::WithAtoms(5);
  e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3}), {}}};
  const Molecule three = Molecule::from_entries(std::move(e));
  EXPECT_FALSE(meet_pushout(receiver, three, Along(receiver, three, Same(5))));
}

// Frames that repeat a virtual ligand: glued onto itself the frame is kept
// as it is (nothing to rearrange); listed in another order the rearrangement
// is ambiguous and there is no pushout.
TEST(Pushout, RepeatedVirtualLigands) {
  const auto centre = [](std::vector<StereoLigand> frame) {
    auto e = molecule_test::WithAtoms(3);
    e.bonds = {Bond(0, 1), Bond(0, 2)};
    e.stereo_atoms = {StereoAtomEntry{AtomId(0), std::move(frame), {}}};
    return Molecule::from_entries(std::move(e));
  };
  // A lone pair is listed under the id of the centre itself, so two of them in one frame are
  // identical entries that cannot be told apart.
  const StereoLigand lone{AtomId(0), StereoLigandKind::LonePair};
  const StereoLigand a1{AtomId(1), StereoLigandKind::Atom};
  const StereoLigand a2{AtomId(2), StereoLigandKind::Atom};
  const Molecule m = centre({a1, lone, lone, a2});
  const auto p = meet_pushout(m, m, Along(m, m, Same(3)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule, m);
  EXPECT_EQ(p->right_correspondence, IdentityOf(m));
  // The lone pairs sit at positions 0 and 2 here and at 1 and 2 in m. Position 0 could go to 1
  // with 2 staying put, or 0 to 2 and 2 to 1; the two rearrangements differ by a swap, so no
  // single one is determined.
  const Molecule reordered = centre({lone, a1, lone, a2});
  EXPECT_FALSE(meet_pushout(m, reordered, Along(m, reordered, Same(3))));
}

// A dative bond of other on the receiver's acceptor with an overlapping but
// different donor set is not identified: two dative bonds share donors and
// acceptor, and there is no pushout. The same donor set in another order is
// identified.
TEST(Pushout, DativeBondsMergeOnEqualDonorSetsOnly) {
  const auto dative = [](std::vector<std::uint32_t> donors) {
    auto e = molecule_test::WithAtoms(4);
    std::vector<AtomId> ids;
    for (auto d : donors) ids.push_back(AtomId(d));
    e.dative_bonds = {vesk::ir::DativeBondEntry{std::move(ids), AtomId(0), {}}};
    return Molecule::from_entries(std::move(e));
  };
  const Molecule receiver = dative({1, 2});
  const Molecule same = dative({2, 1});
  const auto p = meet_pushout(receiver, same, Along(receiver, same, Same(4)));
  ASSERT_TRUE(p);
  // The whole molecule is compared, so the merged bond must also keep the receiver's donor order
  // {1, 2} and not take other's {2, 1}.
  EXPECT_EQ(p->glued_molecule, receiver);
  EXPECT_EQ(p->right_correspondence.dative_bonds, Images<DativeBondId>({0}, 1));
  const Molecule overlapping = dative({1, 3});
  EXPECT_FALSE(meet_pushout(receiver, overlapping, Along(receiver, overlapping, Same(4))));
}

// Other's molecule-level constraints on a stereo atom carried into the
// receiver's frame follow the same permutation, wherever they sit in the tree.
TEST(Pushout, StereoConstraintLeavesFollowTheFrame) {
  // The receiver's own leaf is already written in the frame that survives, so it must come out
  // unchanged and ahead of other's constraints.
  const Molecule receiver = Centre({1, 2, 3, 4}, StereoAtomForm{}, {TopicityLeaf(0, 2)});
  const Molecule swapped =
      Centre({2, 1, 3, 4}, StereoAtomForm{},
             {Constraint::not_(Constraint::and_({ChargeSum(Ids({1}), 0), TopicityLeaf(0, 2)})), TopicityLeaf(1, 3)});
  const auto p = meet_pushout(receiver, swapped, Along(receiver, swapped, Same(5)));
  ASSERT_TRUE(p);
  // Positions 0 and 2 of other's frame are ligands 2 and 3, at positions 1
  // and 2 of the receiver's; positions 1 and 3 are ligands 1 and 4, at 0 and 3.
  EXPECT_EQ(
      p->glued_molecule.constraints().entries(),
      (std::vector{TopicityLeaf(0, 2), Constraint::not_(Constraint::and_({ChargeSum(Ids({1}), 0), TopicityLeaf(1, 2)})),
                   TopicityLeaf(0, 3)}));
  // A leaf that cannot be carried over gives no pushout.
  Molecule broken = swapped;
  // The frame has four positions, so position 7 has no image under the permutation. The leaf sits
  // inside an or_, which shows that a failure deep in a tree still makes the whole pushout fail.
  broken.constraints_mut().push(Constraint::or_({TopicityLeaf(0, 7)}));
  EXPECT_FALSE(meet_pushout(receiver, broken, Along(receiver, broken, Same(5))));
  // Nothing moves when the frames agree.
  Molecule agreeing = Centre({1, 2, 3, 4}, StereoAtomForm{});
  // The same out-of-range pair passes here, because with equal frames the leaf is copied without
  // being rewritten. Success therefore does not mean that the positions of a leaf were checked.
  agreeing.constraints_mut().push(TopicityLeaf(0, 7));
  const auto q = meet_pushout(receiver, agreeing, Along(receiver, agreeing, Same(5)));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->glued_molecule.constraints().entries(), (std::vector{TopicityLeaf(0, 2), TopicityLeaf(0, 7)}));
}

// The same for a stereo bond and its leaves.
TEST(Pushout, StereoBondLeavesFollowTheFrame) {
  using BondFamily = vesk::ir::StereoConstraintFamily<vesk::ir::StereoBondTag>;
  const auto leaf = [](std::uint32_t i, std::uint32_t j) {
    return Constraint(
        Constraint::StereoBond{StereoBondId(0), StereoKind::CisTrans,
                               BondFamily::Topicity{vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(i, j), {}}}});
  };
  // The stereo bond sits on bond 0, between atoms 0 and 1, and the frame draws its ligands from
  // atoms 2 to 5.
  const auto build = [](std::vector<std::uint32_t> frame, std::vector<Constraint> constraints) {
    auto e = molecule_test::WithAtoms(6);
    e.bonds = {Bond(0, 1)};
    std::vector<StereoLigand> f;
    for (auto a : frame) f.push_back(StereoLigand{AtomId(a), StereoLigandKind::Atom});
    e.stereo_bonds = {StereoBondEntry{BondId(0), std::move(f), {}}};
    e.constraints = std::move(constraints);
    return Molecule::from_entries(std::move(e));
  };
  const Molecule receiver = build({2, 3, 4, 5}, {});
  // Swapping the first two ligands sends position 0 to 1 and leaves 2 in place, so the leaf (0, 2)
  // must come back as (1, 2), still inside its or_.
  const Molecule swapped = build({3, 2, 4, 5}, {Constraint::or_({leaf(0, 2)})});
  const auto p = meet_pushout(receiver, swapped, Along(receiver, swapped, Same(6)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule.stereo_bond_count(), 1u);
  EXPECT_EQ(p->glued_molecule.stereo_bond(StereoBondId(0)).ligand_frame(), Frame({2, 3, 4, 5}));
  EXPECT_EQ(p->glued_molecule.constraints().entries(), std::vector{Constraint::or_({leaf(1, 2)})});
}

// A leaf under thousands of negations is carried too, without recursion.
TEST(Pushout, DeepStereoLeavesAreCarried) {
  const auto nested = [](Constraint c) {
    // Each pass wraps the previous tree in one more negation, giving a chain 3000 levels deep with
    // the leaf at the bottom.
    for (int i = 0; i < 3000; ++i) c = Constraint::not_(std::move(c));
    return c;
  };
  const Molecule receiver = Centre({1, 2, 3, 4}, StereoAtomForm{});
  const Molecule swapped = Centre({2, 1, 3, 4}, StereoAtomForm{}, {nested(TopicityLeaf(0, 2))});
  const auto p = meet_pushout(receiver, swapped, Along(receiver, swapped, Same(5)));
  ASSERT_TRUE(p);
  // Asserted rather than expected, since the next line reads entry 0 and must not run on an empty
  // list.
  ASSERT_EQ(p->glued_molecule.constraints().size(), 1u);
  EXPECT_EQ(p->glued_molecule.constraints().entries()[0], nested(TopicityLeaf(1, 2)));
}

// An identified noncovalent bond takes the receiver's ends; other's end-wise
// predicates follow their atoms.
TEST(Pushout, NoncovalentEndPredicatesFollowTheirAtoms) {
  using R = RelationalConstraint;
  auto r = molecule_test::WithAtoms(3);
  r.noncovalent_bonds = {NoncovalentBondEntry{AtomId(1), AtomId(2), {}}};
  const Molecule receiver = Molecule::from_entries(std::move(r));
  auto o = molecule_test::WithAtoms(2);
  o.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(1), {}}};
  o.constraints = {
      Constraint(R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(1)), Valence(Lit(2))}}))};
  const Molecule other = Molecule::from_entries(std::move(o));
  // Other's atom 0 becomes atom 2 and its atom 1 stays atom 1, so its bond arrives as (2, 1) while
  // the receiver lists (1, 2). Valence 1 belongs to atom 2 and valence 2 to atom 1, hence the
  // predicates change places in the expected constraint.
  const auto p = meet_pushout(receiver, other, Along(receiver, other, {{2, 0}, {1, 1}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule.noncovalent_bond_count(), 1u);
  EXPECT_EQ(p->glued_molecule.constraints().entries(),
            std::vector{Constraint(
                R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(2)), Valence(Lit(1))}}))});
}

TEST(Pushout, ConstraintsAppearOnce) {
  const Molecule m = Sample();
  Molecule other = Molecule::from_entries(ChainEntries(2));
  // Other's atom 1 is glued onto atom 3, so this constraint must be renumbered before it is
  // compared; only then does it match the receiver's ChargeSum on atom 3.
  other.constraints_mut().push(ChargeSum(Ids({1}), 1));
  other.constraints_mut().push(ChargeSum(Ids({1}), 1));
  Molecule repeated = m;
  // The receiver now holds this constraint twice. Both copies are expected to survive while
  // other's two copies are dropped: repeats are removed only from what other contributes, not from
  // the receiver's own list.
  repeated.constraints_mut().push(ChargeSum(Ids({3}), 1));
  const auto p = meet_pushout(repeated, other, Along(repeated, other, {{3, 1}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->glued_molecule.constraints().entries(),
            (std::vector{ChargeSum(std::nullopt, 0), ChargeSum(Ids({3}), 1), ChargeSum(Ids({3}), 1)}));
}

}  // namespace
