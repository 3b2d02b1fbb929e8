// Renumbering reaction spans; the dense reordering and the numbering of a
// reversed rule.

#include "vesk/ir/span/remap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

#include "random_span.hpp"
#include "vesk/ir/editor/remap.hpp"

namespace span_test {
namespace {

using vesk::ir::reorder_dense;
using vesk::ir::reversed_remapping;

// The correspondence sending every family's id i to perms[family][i].
MoleculeCorrespondence Permuting(const std::array<std::vector<std::uint32_t>, 8>& perms) {
  // The type_identity argument carries the id type, letting the lambda deduce Id while f selects
  // the permutation.
  auto one = [&]<class Id>(std::size_t f, std::type_identity<Id>) {
    std::vector<Id> images;
    for (auto x : perms[f]) images.push_back(Id(x));
    // Passing the image count as the target size makes both sides equally large, which a
    // renumbering needs.
    return vesk::graph::Correspondence<Id>::from_images(images, images.size());
  };
  // The numbers 0 to 7 must follow the family order of ReactionSpan::counts(), because callers
  // size perms[f] from counts()[f].
  MoleculeCorrespondence c;
  c.atoms = one(0, std::type_identity<AtomId>{});
  c.bonds = one(1, std::type_identity<BondId>{});
  c.dative_bonds = one(2, std::type_identity<DativeBondId>{});
  c.aromatic_systems = one(3, std::type_identity<AromaticSystemId>{});
  c.multicenter_bonds = one(4, std::type_identity<MulticenterBondId>{});
  c.noncovalent_bonds = one(5, std::type_identity<NoncovalentBondId>{});
  c.stereo_atoms = one(6, std::type_identity<StereoAtomId>{});
  c.stereo_bonds = one(7, std::type_identity<StereoBondId>{});
  return c;
}

// Tests start from this and replace only the families they want to move. A family without entities
// gets an empty vector, which is still a valid permutation.
std::array<std::vector<std::uint32_t>, 8> Identities(const ReactionSpan& s) {
  std::array<std::vector<std::uint32_t>, 8> out;
  const auto n = s.counts();
  for (std::size_t f = 0; f < 8; ++f) {
    out[f].resize(n[f]);
    std::iota(out[f].begin(), out[f].end(), 0u);
  }
  return out;
}

// Atom 1 exists only on the left and atom 2 only on the right, so whatever refers to atom 1 is
// Removed and whatever refers to atom 2 is Added. Breaking that pairing would make the span
// invalid.
ReactionSpan Sample() {
  ReactionSpanEntries e;
  e.atoms = {Kept(Charged(1)), Removed(Charged(2)), Added(Charged(3)), Kept(Charged(4))};
  e.bonds = {SpanBond(0, 1, Removed(SingleBond())), SpanBond(1, 3, Removed(Order(2))),
             SpanBond(0, 2, Added(SingleBond()))};
  MulticenterBondForm mc;
  // Each count is 10 plus the member's id, so a count that ends up with the wrong member is
  // visible.
  mc.electrons = E({10, 11, 13});
  e.multicenter_bonds = {MulticenterBondSpanEntry{Ids({0, 1, 3}), Removed(mc)}};
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(0), AtomId(3), Kept(vesk::ir::NoncovalentBondForm{})}};
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(1), Frame({3, 0}), Removed(StereoAtomForm{})}};
  e.constraints = {ConstraintSpan::Added{AtomLeaf(2)}, ConstraintSpan::Kept{AtomLeaf(0)},
                   ConstraintSpan::Removed{AtomLeaf(1)}};
  return ReactionSpan::from_entries(e);
}

TEST(SpanRemapTest, IdentityGivesTheSameSpan) {
  const ReactionSpan s = Sample();
  EXPECT_EQ(s.try_remap(Permuting(Identities(s))), s);
  EXPECT_EQ(ReactionSpan().try_remap(Permuting(Identities(ReactionSpan()))), ReactionSpan());
}

TEST(SpanRemapTest, SwappingTwoAtomsRenumbersEveryReference) {
  const ReactionSpan s = Sample();
  auto perms = Identities(s);
  // The index is the old id and the value the new one: atoms 0 and 1 trade places while the other
  // families keep their numbering.
  perms[0] = {1, 0, 2, 3};
  const auto moved = s.try_remap(Permuting(perms));
  ASSERT_TRUE(moved);
  const ReactionSpanEntries e = moved->entries();
  EXPECT_EQ(e.atoms[0], Removed(Charged(2)));
  EXPECT_EQ(e.atoms[1], Kept(Charged(1)));
  // Bond 0 maps to ends 1 and 0 and is stored smaller end first, so it reads (0, 1) as before.
  // Bond 1 goes from (1, 3) to (0, 3), and bond 2 from (0, 2) to (1, 2).
  EXPECT_EQ(e.bonds[0], SpanBond(0, 1, Removed(SingleBond())));
  EXPECT_EQ(e.bonds[1], SpanBond(0, 3, Removed(Order(2))));
  EXPECT_EQ(e.bonds[2], SpanBond(1, 2, Added(SingleBond())));
  // Members re-sorted, their electron counts following them.
  EXPECT_EQ(e.multicenter_bonds[0].members, Ids({0, 1, 3}));
  // Old atom 1 is now atom 0 and brings its 11 to the front; old atom 0 follows with 10, and atom
  // 3 keeps 13.
  EXPECT_EQ(e.multicenter_bonds[0].attributes.left()->electrons, E({11, 10, 13}));
  EXPECT_EQ(e.noncovalent_bonds[0].first, AtomId(1));
  EXPECT_EQ(e.stereo_atoms[0].site, AtomId(0));
  // Ligands keep their listed positions and are not sorted; only the ids inside them change, so
  // {3, 0} becomes {3, 1}.
  EXPECT_EQ(e.stereo_atoms[0].ligands, Frame({3, 1}));
  // The constraint list also keeps its order, with atom ids 2, 0, 1 becoming 2, 1, 0.
  EXPECT_EQ(e.constraints,
            (std::vector<ConstraintSpan>{ConstraintSpan::Added{AtomLeaf(2)}, ConstraintSpan::Kept{AtomLeaf(1)},
                                         ConstraintSpan::Removed{AtomLeaf(0)}}));
}

TEST(SpanRemapTest, RefusesWhatIsNoPermutation) {
  const ReactionSpan s = Sample();
  const MoleculeCorrespondence identity = Permuting(Identities(s));

  MoleculeCorrespondence unmatched = identity;
  // The sizes agree at 4, but atom 3 has no image.
  unmatched.atoms = Corr<AtomId>({{0, 0}, {1, 1}, {2, 2}}, 4, 4);
  EXPECT_FALSE(s.try_remap(unmatched));

  MoleculeCorrespondence wider = identity;
  // Every atom has an image, yet a fifth target id is left without a source.
  wider.atoms = Corr<AtomId>({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 4, 5);
  EXPECT_FALSE(s.try_remap(wider));

  MoleculeCorrespondence stray_stereo_bond = identity;
  // The sample has no stereo bonds, so even an empty family is checked for its target size.
  stray_stereo_bond.stereo_bonds = Corr<StereoBondId>({}, 0, 1);
  EXPECT_FALSE(s.try_remap(stray_stereo_bond));
}

TEST(SpanRemapTest, ReorderDense) {
  using P = std::pair<AtomId, AtomId>;
  const std::vector<char> entries = {'a', 'b', 'c'};
  // Pairs read (old, new): 'a' goes to 2, 'b' to 0 and 'c' to 1, which gives b, c, a.
  const std::vector<P> fine = {{AtomId(0), AtomId(2)}, {AtomId(1), AtomId(0)}, {AtomId(2), AtomId(1)}};
  EXPECT_EQ(reorder_dense(entries, 3, std::span<const P>(fine)), (std::vector<char>{'b', 'c', 'a'}));
  // Two entries claim target 1 and nothing fills target 2.
  const std::vector<P> same_target = {{AtomId(0), AtomId(1)}, {AtomId(1), AtomId(1)}, {AtomId(2), AtomId(0)}};
  EXPECT_FALSE(reorder_dense(entries, 3, std::span<const P>(same_target)));
  // The targets 0 and 1 are filled, but the third entry would be lost.
  const std::vector<P> untaken = {{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}};
  EXPECT_FALSE(reorder_dense(entries, 2, std::span<const P>(untaken)));
  // The targets are all distinct here; the fault lies in the sources, where 0 appears twice and 1
  // is missing.
  const std::vector<P> twice = {{AtomId(0), AtomId(0)}, {AtomId(0), AtomId(1)}, {AtomId(2), AtomId(2)}};
  EXPECT_FALSE(reorder_dense(entries, 3, std::span<const P>(twice)));
  // Target 3 lies outside the valid range 0 to 2.
  const std::vector<P> beyond = {{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(1)}, {AtomId(2), AtomId(3)}};
  EXPECT_FALSE(reorder_dense(entries, 3, std::span<const P>(beyond)));
}

TEST(SpanRemapTest, ReversedRemapping) {
  const std::vector<AtomId> removed = {AtomId(2)};
  const std::vector<AtomId> added = {AtomId(5), AtomId(4)};
  // Of left ids 0 to 3, the survivors 0, 1, 3 close up to 0, 1, 2. The added ids follow in
  // ascending order, not as listed, so 4 becomes 3 and 5 becomes 4. The removed id 2 comes last,
  // as 5, since the reversed rule adds it.
  const auto m = reversed_remapping<AtomId>(4, removed, added);
  // Copying into an ordered map compares the whole mapping at once, whatever order the result
  // iterates in.
  const std::map<std::uint32_t, std::uint32_t> got = [&] {
    std::map<std::uint32_t, std::uint32_t> out;
    for (auto [k, v] : m) out[k.value] = v.value;
    return out;
  }();
  EXPECT_EQ(got, (std::map<std::uint32_t, std::uint32_t>{{0, 0}, {1, 1}, {3, 2}, {4, 3}, {5, 4}, {2, 5}}));

  const auto identity = reversed_remapping<BondId>(3, {}, {});
  EXPECT_EQ(identity.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(identity.at(BondId(i)), BondId(i));
}

// Random spans under random renumberings: every state lands at its new id
// with its references renumbered, and the inverse renumbering restores the
// span.
TEST(SpanRemapTest, RandomRenumberingIsAPermutation) {
  std::mt19937 rng(2718);
  // Totals per family over all rounds, checked at the end so that the loops below cannot pass
  // merely because a family was always empty.
  std::array<std::size_t, 8> seen{};
  for (int round = 0; round < 200; ++round) {
    auto span = ReactionSpan::try_from_entries(random_span_entries(rng, 2 + round % 9));
    ASSERT_TRUE(span) << span.error().message();
    for (std::size_t f = 0; f < 8; ++f) seen[f] += span->counts()[f];
    std::array<std::vector<std::uint32_t>, 8> perms;
    std::array<std::vector<std::uint32_t>, 8> inverse;
    const auto n = span->counts();
    for (std::size_t f = 0; f < 8; ++f) {
      perms[f] = random_permutation(rng, n[f]);
      inverse[f].resize(n[f]);
      // Old and new ids swap roles: the permutation {2, 0, 1} has the inverse {1, 2, 0}.
      for (std::uint32_t i = 0; i < n[f]; ++i) inverse[f][perms[f][i]] = i;
    }
    const auto moved = span->try_remap(Permuting(perms));
    ASSERT_TRUE(moved);
    const ReactionSpanEntries before = span->entries();
    const ReactionSpanEntries after = moved->entries();
    const auto& pa = perms[0];
    for (std::size_t i = 0; i < before.atoms.size(); ++i) EXPECT_EQ(after.atoms[pa[i]], before.atoms[i]);
    for (std::size_t j = 0; j < before.bonds.size(); ++j) {
      const auto& b = before.bonds[j];
      const auto& a = after.bonds[perms[1][j]];
      EXPECT_EQ(a.attributes, b.attributes);
      // Renumbering can reverse which end is smaller, so the expected ends are put in order again
      // after mapping.
      const auto x = AtomId(pa[b.first.index()]), y = AtomId(pa[b.second.index()]);
      EXPECT_EQ(a.first, std::min(x, y));
      EXPECT_EQ(a.second, std::max(x, y));
    }
    for (std::size_t k = 0; k < before.multicenter_bonds.size(); ++k) {
      // Every member keeps its own electron count under its new id.
      const auto& b = before.multicenter_bonds[k];
      const auto& a = after.multicenter_bonds[perms[4][k]];
      // Keying the counts by new atom id makes the comparison independent of the order in which
      // the members are listed.
      std::map<std::uint32_t, std::int64_t> want, got;
      // Counts run parallel to the members. A one-sided state has only one form to read; where
      // both exist, the generator gave them the same counts.
      for (std::size_t m = 0; m < b.members.size(); ++m)
        want[pa[b.members[m].index()]] =
            (b.attributes.left() ? *b.attributes.left() : *b.attributes.right()).electrons.counts()->at(m);
      for (std::size_t m = 0; m < a.members.size(); ++m)
        got[a.members[m].value] =
            (a.attributes.left() ? *a.attributes.left() : *a.attributes.right()).electrons.counts()->at(m);
      EXPECT_EQ(got, want);
    }
    for (std::size_t k = 0; k < before.stereo_atoms.size(); ++k) {
      const auto& b = before.stereo_atoms[k];
      const auto& a = after.stereo_atoms[perms[6][k]];
      EXPECT_EQ(a.site, AtomId(pa[b.site.index()]));
      ASSERT_EQ(a.ligands.size(), b.ligands.size());
      // Compared position by position, because a stereo frame's order carries meaning and must
      // survive the renumbering.
      for (std::size_t m = 0; m < b.ligands.size(); ++m) {
        EXPECT_EQ(a.ligands[m].atom_id, AtomId(pa[b.ligands[m].atom_id.index()]));
        EXPECT_EQ(a.ligands[m].kind, b.ligands[m].kind);
      }
    }
    ASSERT_EQ(after.constraints.size(), before.constraints.size());
    for (std::size_t k = 0; k < before.constraints.size(); ++k) {
      EXPECT_EQ(after.constraints[k].kind(), before.constraints[k].kind());
      const auto* leaf = before.constraints[k].constraint().get_if<Constraint::Atom>();
      // The generator builds only atom constraints; this stops the test before the pointer is used
      // should that change.
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(after.constraints[k].constraint(),
                Constraint(Constraint::Atom{AtomId(pa[leaf->id.index()]), leaf->form}));
    }
    EXPECT_EQ(moved->try_remap(Permuting(inverse)), *span);
  }
  // The generator reaches every family it builds.
  for (std::size_t f : {0, 1, 4, 5, 6}) EXPECT_GT(seen[f], 50u) << f;
}

}  // namespace
}  // namespace span_test

namespace span_test {
namespace {

using vesk::ir::AtomConstraintFamily;
using vesk::ir::BondConstraintFamily;
using vesk::ir::CisTransStereoForm;
using vesk::ir::StereoCoset;
using vesk::ir::TetrahedralStereoForm;

// The hand is stated relative to the ligands in id order, so the same number can mean the opposite
// arrangement once ids change.
AtomForm Centre(std::uint32_t hand) {
  AtomForm f = Charged(0);
  f.constraints.set(AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(StereoCoset::lit(hand))});
  return f;
}

BondForm Double(std::uint32_t side) {
  BondForm f = Order(2);
  f.constraints.set(BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(StereoCoset::lit(side))});
  return f;
}

// Written stereo on both sides: atom 0 a tetrahedral centre over 1, 2, 3 and
// its implicit hydrogen on the left, over 1, 2, 4 on the right (the bond to
// 3 traded for one to 4), kept or changing hand; the double bond 5 = 6 with 7 on 5
// and 8 on 6 on the left, 3 on 6 on the right, its flag kept, plus a centre
// 9 over 1, 2, 5 whose hand changes. The flags name their ligands in
// atom-id order on each side.
ReactionSpan Flagged(bool kept) {
  ReactionSpanEntries e;
  // Differing charges tell most atoms apart; atoms 0 and 9 are then replaced by stereo centres.
  for (std::int64_t i = 0; i < 10; ++i) e.atoms.push_back(Kept(Charged(i)));
  e.atoms[0] = kept ? Kept(Centre(1)) : Changed(Centre(1), Centre(0));
  e.atoms[9] = Changed(Centre(0), Centre(1));
  // Atom 0 has different neighbours on each side, so one renumbering can affect the sides
  // differently. Swapping ids 2 and 3 reverses two of the left neighbours 1, 2, 3, but turns the
  // right neighbours 1, 2, 4 into 1, 3, 4, still ascending.
  e.bonds = {
      SpanBond(0, 1, Kept(SingleBond())),    SpanBond(0, 2, Kept(SingleBond())),  SpanBond(0, 3, Removed(SingleBond())),
      SpanBond(0, 4, Added(SingleBond())),   SpanBond(5, 6, Kept(Double(0))),     SpanBond(5, 7, Kept(SingleBond())),
      SpanBond(6, 8, Removed(SingleBond())), SpanBond(6, 3, Added(SingleBond())), SpanBond(9, 1, Kept(SingleBond())),
      SpanBond(9, 2, Kept(SingleBond())),    SpanBond(9, 5, Kept(SingleBond()))};
  return ReactionSpan::from_entries(e);
}

// The renumbering that `perm` (union ids) induces on the ids of one side:
// the side's entities keep their relative order in the new union ids.
std::vector<std::uint32_t> Induced(const std::vector<bool>& present, const std::vector<std::uint32_t>& perm) {
  // With presence {yes, no, yes, yes} and perm {3, 0, 1, 2}, the new union ids are {3, 1, 2}, and
  // their ranks give {2, 0, 1}. The result is indexed by old side id, because a projection closes
  // up the gaps in union order.
  std::vector<std::uint32_t> news;
  for (std::size_t i = 0; i < perm.size(); ++i)
    if (present[i]) news.push_back(perm[i]);
  std::vector<std::uint32_t> sorted = news;
  std::ranges::sort(sorted);
  // The values of a permutation are distinct, so lower_bound finds each one's exact rank.
  for (auto& x : news) x = static_cast<std::uint32_t>(std::ranges::lower_bound(sorted, x) - sorted.begin());
  return news;
}

// Renumbering a span and projecting it gives each side renumbered as a
// molecule, whose flags follow the frames of the new ids; without carrying
// the flags, a renumbered reaction would silently turn its written stereo. A
// kept centre whose sides come out different becomes a changed one.
TEST(SpanRemapTest, StereoFlagsFollowTheFramesOfTheNewIdsOnEachSide) {
  std::mt19937 rng(33);
  std::size_t turned = 0;
  for (int round = 0; round < 60; ++round) {
    const ReactionSpan s = Flagged(round % 2 == 0);
    // Only atoms and bonds are shuffled; the span has no entities in the other families, whose
    // permutations stay empty.
    auto perms = Identities(s);
    perms[0] = random_permutation(rng, s.atoms().size());
    perms[1] = random_permutation(rng, s.bonds().size());
    const auto moved = s.try_remap(Permuting(perms));
    ASSERT_TRUE(moved);
    // Each side is reached by two routes that must agree: renumber the span and then project it,
    // or project it first and renumber the molecule.
    for (auto side : {Side::Left, Side::Right}) {
      const Molecule before = side == Side::Left ? s.lhs() : s.rhs();
      const Molecule after = side == Side::Left ? moved->lhs() : moved->rhs();
      std::vector<bool> atoms, bonds;
      // A null form means the atom is absent from this side and takes no id in its molecule.
      for (const auto& a : s.atoms()) atoms.push_back((side == Side::Left ? a.left() : a.right()) != nullptr);
      for (const auto& b : s.bonds()) bonds.push_back((side == Side::Left ? b.left() : b.right()) != nullptr);
      std::array<std::vector<std::uint32_t>, 8> induced;
      induced[0] = Induced(atoms, perms[0]);
      induced[1] = Induced(bonds, perms[1]);
      const auto expected = vesk::ir::try_remap(before, Permuting(induced));
      ASSERT_TRUE(expected);
      EXPECT_EQ(after, *expected) << round;
      // Atom 0 exists on both sides and comes first, so its old side id is 0 and induced[0][0] is
      // its new one. A difference in constraints means its flag was restated.
      if (after.atom(AtomId(induced[0][0])).form->constraints != before.atom(AtomId(0)).form->constraints) ++turned;
    }
    // Renumbering back restores both sides.
    std::array<std::vector<std::uint32_t>, 8> inverse = perms;
    // The other families were copied from perms as empty vectors and need no inverse.
    for (std::size_t f = 0; f < 2; ++f)
      for (std::uint32_t i = 0; i < perms[f].size(); ++i) inverse[f][perms[f][i]] = i;
    const auto back = moved->try_remap(Permuting(inverse));
    ASSERT_TRUE(back);
    // The sides are compared as molecules, so the check covers the restored flags as each side
    // states them.
    EXPECT_EQ(back->lhs(), s.lhs()) << round;
    EXPECT_EQ(back->rhs(), s.rhs()) << round;
  }
  // Some renumberings restate the centre's flag.
  EXPECT_GT(turned, 0u);
}

}  // namespace
}  // namespace span_test
