// Reversal: the product as pattern, the inverse deltas in the product's
// compacted ids, removed entities re-added at the end.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <variant>

#include "span/reaction_test_util.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/ir/span/reverse.hpp"

namespace {

using namespace rspan_test;
using span_test::AtomLeaf;
using vesk::ir::Reaction;
using vesk::ir::reverse;
using vesk::ir::to_reaction_span;

Molecule Atoms(std::vector<AtomForm> forms) {
  MoleculeEntries e;
  e.atoms = std::move(forms);
  return Molecule::from_entries(std::move(e));
}
Molecule Chain(std::uint32_t n) { return Molecule::from_entries(ChainEntries(n)); }

TEST(ReactionReverse, NoDeltasGiveTheSamePatternAndNoDeltas) {
  const Reaction r{Chain(4), {}};
  const auto rev = reverse(r);
  ASSERT_TRUE(rev.has_value());
  EXPECT_EQ(rev->lhs, r.lhs);
  EXPECT_TRUE(rev->deltas.empty());
}

TEST(ReactionReverse, RemovedAtomsAreReAddedAfterTheProduct) {
  // Three unbonded atoms; atom 1 removed, atom 3 added. The product holds old
  // 0, 2, 3 as 0, 1, 2; the reverse removes its atom 2 and adds atom 3 with
  // the removed atom's form.
  const Reaction r{Atoms({Carbon(0), Carbon(1), Carbon(2)}), Deltas({ARem(1, Carbon(1)), AAdd(3, Carbon(3))})};
  const auto rev = reverse(r);
  ASSERT_TRUE(rev.has_value());
  EXPECT_EQ(rev->lhs, Atoms({Carbon(0), Carbon(2), Carbon(3)}));
  EXPECT_EQ(rev->deltas, Deltas({ARem(2, Carbon(3)), AAdd(3, Carbon(1))}));
}

TEST(ReactionReverse, ChangesAndBondsAreRenumberedIntoTheProduct) {
  // Chain 0-1-2-3: atom 1 and its two bonds removed, atom 3 recharged, a bond
  // 0-2 added. Product atoms old 0, 2, 3 as 0, 1, 2; bonds old 2 (2-3) and
  // added 3 (0-2) as 0 and 1; removed bonds 0, 1 and atom 1 come back as bonds
  // 2, 3 and atom 3.
  const Reaction r{Chain(4),
                   Deltas({ARem(1, GroundCarbon()), BRem(0, 0, 1), BRem(1, 1, 2), BAdd(3, 0, 2), ACharge(3, 0, 1)})};
  const auto rev = reverse(r);
  ASSERT_TRUE(rev.has_value());
  ASSERT_EQ(rev->lhs.atom_count(), 3u);
  ASSERT_EQ(rev->lhs.bond_count(), 2u);
  EXPECT_EQ(rev->lhs.bond(BondId(0)).atoms, std::pair(AtomId(1), AtomId(2)));
  EXPECT_EQ(rev->lhs.bond(BondId(1)).atoms, std::pair(AtomId(0), AtomId(1)));
  EXPECT_EQ(rev->lhs.atom(AtomId(2)).form->charge, Lit(1));
  const Deltas expected({ACharge(2, 1, 0), AAdd(3, GroundCarbon()), BAdd(2, 0, 3), BAdd(3, 3, 1), BRem(1, 0, 1)});
  EXPECT_TRUE(Deltas::equiv(rev->deltas, expected)) << vesk::debug(rev->deltas);
  // The reverse is itself a sound reaction whose product is the pattern, up
  // to the order of the re-added atom.
  const auto back = to_reaction_span(*rev);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rhs().atom_count(), 4u);
  EXPECT_EQ(back->rhs().bond_count(), 3u);
}

TEST(ReactionReverse, AnAddedBondIsRemovedAsTheProductHoldsIt) {
  // Bonds added higher atom first, between pattern atoms and to a new atom:
  // the reverse removes each as the product stores it, smaller end first.
  const Reaction r{Atoms({Carbon(0), Carbon(1), Carbon(2)}),
                   Deltas({BAdd(0, 1, 0), AAdd(3, Carbon(3)), BAdd(1, 3, 1), BAdd(2, 2, 0)})};
  const auto rev = reverse(r);
  ASSERT_TRUE(rev.has_value());
  EXPECT_EQ(rev->deltas, Deltas({ARem(3, Carbon(3)), BRem(0, 0, 1), BRem(1, 1, 3), BRem(2, 0, 2)}));
  for (std::uint32_t b = 0; b < 3; ++b) {
    const auto [lo, hi] = rev->lhs.bond(BondId(b)).atoms;
    const auto& removed = std::get<BondDelta::Remove>(std::get<BondDelta>(rev->deltas.entries()[b + 1].node).node);
    EXPECT_EQ(removed.incidence.atoms, (std::array{lo, hi}));
  }
  // Reversed again, the bonds are added as the product removes them.
  const auto again = reverse(*rev);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->lhs, r.lhs);
  EXPECT_EQ(again->deltas, Deltas({AAdd(3, Carbon(3)), BAdd(0, 0, 1), BAdd(1, 1, 3), BAdd(2, 0, 2)}));
}

TEST(ReactionReverse, ReversingTwiceGivesThePatternWithRemovedEntitiesLast) {
  // The second reversal's pattern is the first pattern, its removed bond
  // numbered after the bonds that survived; both products agree.
  MoleculeEntries e = ChainEntries(3);
  e.constraints = {AtomLeaf(1)};
  const Reaction r{Molecule::from_entries(e),
                   Deltas({AAdd(3, Carbon(1)), BAdd(2, 2, 3), ACharge(0, 0, -1), BRem(0, 0, 1),
                           ConstraintDelta(ConstraintDelta::Add{AtomLeaf(3)})})};
  const auto once = reverse(r);
  ASSERT_TRUE(once.has_value());
  const auto twice = reverse(*once);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->lhs.atom_count(), 3u);
  ASSERT_EQ(twice->lhs.bond_count(), 2u);
  EXPECT_EQ(twice->lhs.bond(BondId(0)).atoms, std::pair(AtomId(1), AtomId(2)));
  EXPECT_EQ(twice->lhs.bond(BondId(1)).atoms, std::pair(AtomId(0), AtomId(1)));
  EXPECT_EQ(twice->lhs.atom_forms()[0], r.lhs.atom_forms()[0]);
  EXPECT_EQ(twice->lhs.constraints(), r.lhs.constraints());
  const auto a = to_reaction_span(r);
  const auto b = to_reaction_span(*twice);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rhs(), b->rhs());
  EXPECT_EQ(a->rhs().constraints(), b->rhs().constraints());
}

TEST(ReactionReverse, ContradictionsAndUncheckedReactionsFail) {
  const std::vector<Reaction> cases{
      // Two changes of one field that do not chain.
      {Chain(2), Deltas({ACharge(0, 0, 1), ACharge(0, 2, 3)})},
      // A change of an atom the pattern lacks.
      {Chain(2), Deltas({ACharge(4, 0, 1)})},
      // An added bond on an atom nobody has.
      {Chain(2), Deltas({BAdd(1, 0, 9)})},
  };
  for (const Reaction& r : cases) EXPECT_FALSE(reverse(r).has_value()) << vesk::debug(r.deltas);
}

TEST(ReactionReverse, ConstraintsReadingNoncovalentEndsFollowAnEndSwap) {
  // Atom 0 goes with the noncovalent bond 0-1 and the constraint on its ends
  // (valence 1 at atom 0, valence 2 at atom 1). The reverse re-adds atom 0 as
  // atom 2, after old atom 1 (now 0): the re-added bond stores its ends as
  // (old 1, old 0), so the re-added constraint reads (2, 1).
  using R = vesk::ir::RelationalConstraint;
  const auto ends = [](std::int64_t a, std::int64_t b) {
    return Constraint(R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(a)), Valence(Lit(b))}}));
  };
  MoleculeEntries e;
  e.atoms = {Carbon(0), Carbon(1), Carbon(2)};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(1), {}}};
  e.constraints = {ends(1, 2)};
  const Reaction r{Molecule::from_entries(e),
                   Deltas({ARem(0, Carbon(0)),
                           NoncovalentBondDelta(NoncovalentBondDelta::Remove{NoncovalentBondId(0), Pair(0, 1), {}}),
                           CRem(ends(1, 2))})};
  const auto rev = reverse(r);
  ASSERT_TRUE(rev.has_value());
  const auto expected_add = NoncovalentBondDelta(NoncovalentBondDelta::Add{NoncovalentBondId(0), Pair(0, 2), {}});
  EXPECT_NE(std::ranges::find(rev->deltas.entries(), Delta(expected_add)), rev->deltas.entries().end())
      << vesk::debug(rev->deltas);
  EXPECT_NE(std::ranges::find(rev->deltas.entries(), CAdd(ends(2, 1))), rev->deltas.entries().end())
      << vesk::debug(rev->deltas);
  // Undoing restores the pattern's constraint on the same two atoms.
  const auto back = to_reaction_span(*rev);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rhs().constraints().entries(), (std::vector{ends(2, 1)}));
}

TEST(ReactionReverse, AddIdsWithGapsAreClosedUpInPatternAndDeltasAlike) {
  // Chain 0-1 gains atom 7 bonded to atom 1 as bond 4, and a constraint on
  // atom 7: in the product they are atom 2 and bond 1, and the reverse
  // removes exactly those, the constraint included.
  const Reaction r{Chain(2), Deltas({AAdd(7, Carbon(1)), BAdd(4, 1, 7), CAdd(AtomLeaf(7))})};
  const auto rev = reverse(r);
  ASSERT_TRUE(rev.has_value());
  ASSERT_EQ(rev->lhs.atom_count(), 3u);
  ASSERT_EQ(rev->lhs.bond_count(), 2u);
  EXPECT_EQ(rev->lhs.bond(BondId(1)).atoms, std::pair(AtomId(1), AtomId(2)));
  EXPECT_EQ(rev->lhs.constraints().entries(), (std::vector{AtomLeaf(2)}));
  EXPECT_TRUE(Deltas::equiv(rev->deltas, Deltas({ARem(2, Carbon(1)), BRem(1, 1, 2), CRem(AtomLeaf(2))})))
      << vesk::debug(rev->deltas);
  const auto back = to_reaction_span(*rev);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rhs(), r.lhs);
}

TEST(ReactionReverse, TheReactionIsLeftUnchanged) {
  const Reaction r{Chain(3), Deltas({ACharge(1, 0, 1), ARem(2, GroundCarbon()), BRem(1, 1, 2)})};
  const Reaction copy = r;
  ASSERT_TRUE(reverse(r).has_value());
  EXPECT_EQ(r, copy);
}

}  // namespace
