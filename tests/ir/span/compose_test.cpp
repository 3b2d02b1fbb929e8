// Composition: one composite per admissible overlap, in the enumeration's
// order; reaction-wide faults give no composites.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "span/reaction_test_util.hpp"
#include "vesk/ir/span/compose.hpp"
#include "vesk/ir/span/reaction_span.hpp"

namespace {

using namespace rspan_test;
using vesk::chem::Element;
using vesk::ir::CommonSubgraphEnumerationAlgorithm;
using vesk::ir::compose;
using vesk::ir::compose_all;
using vesk::ir::to_reaction_span;

constexpr auto kDirect = CommonSubgraphEnumerationAlgorithm::DirectBacktracking;
constexpr auto kModular = CommonSubgraphEnumerationAlgorithm::ModularProductBacktracking;

Reaction Recharge(std::int64_t from, std::int64_t to) {
  return Reaction{AtomsOf({Carbon(from)}), Deltas({ACharge(0, from, to)})};
}

// Whether two lists hold the same reactions, in any order.
bool SameComposites(std::vector<Reaction> a, const std::vector<Reaction>& b) {
  if (a.size() != b.size()) return false;
  for (const Reaction& r : b) {
    const auto it = std::ranges::find(a, r);
    if (it == a.end()) return false;
    a.erase(it);
  }
  return true;
}

TEST(ReactionComposition, ChargeSteps) {
  // C(0)->C(1) then C(1)->C(2): glued on the one carbon, a single step
  // C(0)->C(2); side by side, two carbons each making their own step.
  const auto direct = compose(Recharge(0, 1), Recharge(1, 2), kDirect);
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0].lhs, AtomsOf({Carbon(0)}));
  EXPECT_EQ(direct[0].deltas, Deltas({ACharge(0, 0, 2)}));
  EXPECT_EQ(direct[1].lhs.atom_count(), 2u);
  EXPECT_TRUE(Deltas::equiv(direct[1].deltas, Deltas({ACharge(0, 0, 1), ACharge(1, 1, 2)})))
      << vesk::debug(direct[1].deltas);
  // The clique search reports the empty overlap first.
  const auto modular = compose(Recharge(0, 1), Recharge(1, 2), kModular);
  ASSERT_EQ(modular.size(), 2u);
  EXPECT_EQ(modular[0], direct[1]);
  EXPECT_EQ(modular[1], direct[0]);
}

TEST(ReactionComposition, ComposingWithTheEmptyReactionGivesOneComposite) {
  const Reaction empty{Molecule(), {}};
  const Reaction grow{ChainOf(2), Deltas({AAdd(2, Carbon(1)), BAdd(1, 1, 2), ACharge(0, 0, -1)})};
  for (const auto algorithm : {kDirect, kModular}) {
    const auto after = compose(grow, empty, algorithm);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].lhs, grow.lhs);
    EXPECT_TRUE(Deltas::equiv(after[0].deltas, grow.deltas)) << vesk::debug(after[0].deltas);
    const auto before = compose(empty, grow, algorithm);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].lhs, grow.lhs);
    EXPECT_TRUE(Deltas::equiv(before[0].deltas, grow.deltas)) << vesk::debug(before[0].deltas);
  }
}

TEST(ReactionComposition, CompositesComeInTheOrderEachProcedureReportsOverlaps) {
  // Two unbonded carbons on each side, every pair meeting: seven overlaps,
  // and the composite of an overlap of j pairs has 4 - j atoms. The direct
  // search gives each overlap after its extensions ({0-0, 1-1}, {0-0},
  // {0-1, 1-0}, {0-1}, {1-0}, {1-1}, {}); the clique search each before them
  // ({}, {0-0}, {0-0, 1-1}, {0-1}, {0-1, 1-0}, {1-0}, {1-1}).
  const Reaction r{AtomsOf({Carbon(0), Carbon(0)}), {}};
  const auto sizes = [&r](CommonSubgraphEnumerationAlgorithm algorithm) {
    std::vector<std::size_t> out;
    for (const Reaction& c : compose(r, r, algorithm)) {
      EXPECT_TRUE(c.deltas.empty()) << vesk::debug(c.deltas);
      out.push_back(c.lhs.atom_count());
    }
    return out;
  };
  EXPECT_EQ(sizes(kDirect), (std::vector<std::size_t>{2, 3, 2, 3, 3, 3, 4}));
  EXPECT_EQ(sizes(kModular), (std::vector<std::size_t>{4, 3, 2, 3, 2, 3, 3}));
  EXPECT_EQ(compose(r, r), compose(r, r, kDirect));
}

TEST(ReactionComposition, FormsThatNeverMeetLeaveTheDisjointUnion) {
  MoleculeEntries n = WithAtoms(1);
  n.atoms[0] = span_test::Atom(Element::N);
  const Reaction second{Molecule::from_entries(n), Deltas({ACharge(0, 0, 1)})};
  const Reaction first{ChainOf(2), Deltas({ACharge(1, 0, 1)})};
  for (const auto algorithm : {kDirect, kModular}) {
    const auto out = compose(first, second, algorithm);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].lhs.atom_count(), 3u);
    EXPECT_EQ(out[0].lhs.bond_count(), 1u);
    EXPECT_EQ(out[0].deltas.size(), 2u);
  }
}

TEST(ReactionComposition, BothProceduresGiveTheSameComposites) {
  // A bond broken, then a bond made on a two-atom pattern: overlaps pair
  // product atoms with pattern atoms where the bonds on both sides agree.
  const Reaction first{ChainOf(3), Deltas({BRem(1, 1, 2), ACharge(2, 0, 1)})};
  const Reaction second{AtomsOf({GroundCarbon(), GroundCarbon()}), Deltas({BAdd(0, 0, 1)})};
  const auto direct = compose(first, second, kDirect);
  const auto modular = compose(first, second, kModular);
  EXPECT_FALSE(direct.empty());
  EXPECT_TRUE(SameComposites(direct, modular));
  // The empty overlap is last in one order and first in the other.
  EXPECT_EQ(direct.back(), modular.front());
  for (const Reaction& r : direct) EXPECT_TRUE(to_reaction_span(r).has_value()) << vesk::debug(r);
}

TEST(ReactionComposition, FaultsOfEitherReactionGiveNoComposites) {
  const Reaction good = Recharge(0, 1);
  // Deltas that contradict each other.
  const Reaction contradictory{AtomsOf({Carbon(0)}), Deltas({ACharge(0, 0, 1), ACharge(0, 2, 3)})};
  // A change of an atom the pattern lacks (fails the integrity check).
  const Reaction unchecked{AtomsOf({Carbon(0)}), Deltas({ACharge(3, 0, 1)})};
  // Removing a bonded atom while its bond stays (the dangling condition).
  const Reaction dangling{ChainOf(2), Deltas({ARem(0, GroundCarbon())})};
  // Removing bond 0 (atoms 0-1) recorded with the ends 0-2: a firing alone
  // would remove the host's bond as stored, the integrity check refuses it.
  const Reaction mismatched{ChainOf(3), Deltas({BRem(0, 0, 2)})};
  for (const auto algorithm : {kDirect, kModular}) {
    EXPECT_FALSE(compose_all(contradictory, good, algorithm).has_value());
    EXPECT_FALSE(compose_all(unchecked, good, algorithm).has_value());
    EXPECT_TRUE(compose(contradictory, good, algorithm).empty());
    EXPECT_TRUE(compose(unchecked, good, algorithm).empty());
    // The second reaction's reaction-wide checks fail: no composites, not
    // even from the overlaps whose own firing would go through.
    for (const Reaction& bad : {contradictory, unchecked, dangling, mismatched}) {
      const auto out = compose_all(good, bad, algorithm);
      ASSERT_TRUE(out.has_value());
      EXPECT_TRUE(out->empty()) << vesk::debug(bad.deltas);
    }
  }
}

TEST(ReactionComposition, AnOverlapWithADanglingEdgeIsSkipped) {
  // The second reaction deletes a lone carbon; glued onto an atom the first
  // product bonds, the deletion would leave the bond dangling in the glued
  // molecule, so only the overlaps elsewhere give composites.
  const Reaction first{ChainOf(2), Deltas({AAdd(2, Carbon(1))})};
  const Reaction second{AtomsOf({GroundCarbon()}), Deltas({ARem(0, GroundCarbon())})};
  const auto out = compose(first, second, kDirect);
  // Product atoms 0 and 1 are bonded (skipped), atom 2 is charged (no meet):
  // the empty overlap alone survives.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].lhs.atom_count(), 3u);
}

TEST(ReactionComposition, TheBudgetEndsTheCallWithNoComposites) {
  // Two unbonded carbons on each side: seven overlaps (four single pairs),
  // each spending the four atoms of the two molecules glued. A budget of 28
  // gives every composite; below it the call gives Contradiction, never a
  // part of the list. Budgets under 20 are passed by the empty overlap and
  // the single pairs alone, before the search.
  const Reaction r{AtomsOf({Carbon(0), Carbon(0)}), {}};
  for (const auto algorithm : {kDirect, kModular}) {
    const auto all = compose_all(r, r, algorithm, 28);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, compose(r, r, algorithm));
    EXPECT_EQ(all->size(), 7u);
    for (const std::uint64_t budget : {0u, 3u, 4u, 19u, 20u, 27u})
      EXPECT_FALSE(compose_all(r, r, algorithm, budget).has_value()) << budget;
  }
  // Two empty reactions have the empty overlap alone, which spends 1.
  const Reaction empty{Molecule(), {}};
  EXPECT_FALSE(compose_all(empty, empty, kDirect, 0).has_value());
  EXPECT_EQ(compose_all(empty, empty, kDirect, 1)->size(), 1u);
}

TEST(ReactionComposition, HostileOverlapCountsEndAtTheDefaultBudget) {
  // Twelve unbonded carbons on each side overlap in about 10^10 ways (the sum
  // over j of C(12, j)^2 j!), thirty against thirty in far more, and the
  // 90,000 compatible pairs of 300 against 300 alone pass the budget before
  // any search. Each would run for hours; the default budget ends each call,
  // with no composites.
  const auto carbons = [](std::size_t n) {
    return Reaction{AtomsOf(std::vector<AtomForm>(n, Carbon(0))), Deltas({ACharge(0, 0, 1)})};
  };
  for (const std::size_t n : {12u, 30u, 300u}) {
    const Reaction r = carbons(n);
    for (const auto algorithm : {kDirect, kModular}) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(compose(r, r, algorithm).empty());
      const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      RecordProperty("seconds_" + std::to_string(n) + "_" + std::string(vesk::enum_name(algorithm)),
                     std::to_string(seconds));
    }
  }
  // Inside the budget every composite comes: four carbons on each side,
  // the first product's charged carbon meeting only the three neutral
  // pattern atoms and the pattern's charged carbon none.
  const auto four = compose_all(carbons(4), carbons(4), kDirect);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->size(), 73u);
  EXPECT_EQ(*four, *compose_all(carbons(4), carbons(4), kDirect, UINT64_MAX));
}

}  // namespace
