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
using vesk::ir::compose_all;
using vesk::ir::CompositionError;
using vesk::ir::to_reaction_span;

constexpr auto kDirect = CommonSubgraphEnumerationAlgorithm::DirectBacktracking;
constexpr auto kModular = CommonSubgraphEnumerationAlgorithm::ModularProductBacktracking;

Reaction Recharge(std::int64_t from, std::int64_t to) {
  return Reaction{AtomsOf({Carbon(from)}), Deltas({ACharge(0, from, to)})};
}

// The composites of a call that stays inside its budget.
std::vector<Reaction> Composites(const Reaction& first, const Reaction& second,
                                 CommonSubgraphEnumerationAlgorithm algorithm = kDirect) {
  auto out = vesk::ir::compose(first, second, algorithm);
  EXPECT_TRUE(out.has_value()) << out.error().message();
  return out ? std::move(*out) : std::vector<Reaction>{};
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
  const auto direct = Composites(Recharge(0, 1), Recharge(1, 2), kDirect);
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_EQ(direct[0].lhs, AtomsOf({Carbon(0)}));
  EXPECT_EQ(direct[0].deltas, Deltas({ACharge(0, 0, 2)}));
  EXPECT_EQ(direct[1].lhs.atom_count(), 2u);
  EXPECT_TRUE(Deltas::equiv(direct[1].deltas, Deltas({ACharge(0, 0, 1), ACharge(1, 1, 2)})))
      << vesk::debug(direct[1].deltas);
  // The clique search reports the empty overlap first.
  const auto modular = Composites(Recharge(0, 1), Recharge(1, 2), kModular);
  ASSERT_EQ(modular.size(), 2u);
  EXPECT_EQ(modular[0], direct[1]);
  EXPECT_EQ(modular[1], direct[0]);
}

TEST(ReactionComposition, ComposingWithTheEmptyReactionGivesOneComposite) {
  const Reaction empty{Molecule(), {}};
  const Reaction grow{ChainOf(2), Deltas({AAdd(2, Carbon(1)), BAdd(1, 1, 2), ACharge(0, 0, -1)})};
  for (const auto algorithm : {kDirect, kModular}) {
    const auto after = Composites(grow, empty, algorithm);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].lhs, grow.lhs);
    EXPECT_TRUE(Deltas::equiv(after[0].deltas, grow.deltas)) << vesk::debug(after[0].deltas);
    const auto before = Composites(empty, grow, algorithm);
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
    for (const Reaction& c : Composites(r, r, algorithm)) {
      EXPECT_TRUE(c.deltas.empty()) << vesk::debug(c.deltas);
      out.push_back(c.lhs.atom_count());
    }
    return out;
  };
  EXPECT_EQ(sizes(kDirect), (std::vector<std::size_t>{2, 3, 2, 3, 3, 3, 4}));
  EXPECT_EQ(sizes(kModular), (std::vector<std::size_t>{4, 3, 2, 3, 2, 3, 3}));
  EXPECT_EQ(Composites(r, r), Composites(r, r, kDirect));
}

TEST(ReactionComposition, FormsThatNeverMeetLeaveTheDisjointUnion) {
  MoleculeEntries n = WithAtoms(1);
  n.atoms[0] = span_test::Atom(Element::N);
  const Reaction second{Molecule::from_entries(n), Deltas({ACharge(0, 0, 1)})};
  const Reaction first{ChainOf(2), Deltas({ACharge(1, 0, 1)})};
  for (const auto algorithm : {kDirect, kModular}) {
    const auto out = Composites(first, second, algorithm);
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
  const auto direct = Composites(first, second, kDirect);
  const auto modular = Composites(first, second, kModular);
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
    EXPECT_TRUE(Composites(contradictory, good, algorithm).empty());
    EXPECT_TRUE(Composites(unchecked, good, algorithm).empty());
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
  const auto out = Composites(first, second, kDirect);
  // Product atoms 0 and 1 are bonded (skipped), atom 2 is charged (no meet):
  // the empty overlap alone survives.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].lhs.atom_count(), 3u);
}

TEST(ReactionComposition, TheBudgetEndsTheCallWithItsError) {
  // Two unbonded carbons on each side, no deltas: the frames of the two
  // two-atom molecules, a pair table of four, then seven overlaps (four
  // single pairs), each handling the four atoms of the two molecules glued.
  // A budget of 4 + 4 + 7 * 4 = 36 gives every composite; below it the call
  // ends with SearchBudget, never a part of the list. Budgets under 28 are
  // passed by the frames, the table, the empty overlap and the single pairs
  // alone, before the search; under 12 by the frames, the table and the
  // empty overlap, before any frame is built.
  const Reaction r{AtomsOf({Carbon(0), Carbon(0)}), {}};
  for (const auto algorithm : {kDirect, kModular}) {
    const auto all = compose_all(r, r, algorithm, 36);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(*all, Composites(r, r, algorithm));
    EXPECT_EQ(all->size(), 7u);
    for (const std::uint64_t budget : {0u, 11u, 12u, 27u, 28u, 35u}) {
      const CompositionError spent{CompositionError::SearchBudget{budget}};
      EXPECT_EQ(compose_all(r, r, algorithm, budget), std::unexpected(spent)) << budget;
      EXPECT_EQ(vesk::ir::compose(r, r, algorithm, budget), std::unexpected(spent)) << budget;
    }
  }
  const auto spent = compose_all(r, r, kDirect, 35);
  ASSERT_FALSE(spent.has_value());
  EXPECT_EQ(spent.error().kind(), CompositionError::Kind::SearchBudget);
  EXPECT_EQ(spent.error().message(), "reaction composition exceeded its budget of 35");
  EXPECT_EQ(vesk::debug(spent.error()), "SearchBudget { budget: 35 }");
  // Two empty reactions have the empty overlap alone, which spends 1.
  const Reaction empty{Molecule(), {}};
  EXPECT_FALSE(compose_all(empty, empty, kDirect, 0).has_value());
  EXPECT_EQ(compose_all(empty, empty, kDirect, 1)->size(), 1u);
  // A contradiction of the first reaction is told apart from the budget:
  // compose_all reports it, compose gives no composites. Sizes are weighed
  // first: under a budget that the frames, the table and the empty overlap
  // pass on the reactions as given (5 + 2 + 3), the budget's error comes.
  const Reaction contradictory{AtomsOf({Carbon(0)}), Deltas({ACharge(0, 0, 1), ACharge(0, 2, 3)})};
  EXPECT_EQ(compose_all(contradictory, r, kDirect),
            std::unexpected(CompositionError{CompositionError::Contradiction{}}));
  EXPECT_EQ(compose_all(contradictory, r, kDirect).error().message(), "reached a contradiction");
  EXPECT_EQ(vesk::ir::compose(contradictory, r, kDirect), std::vector<Reaction>{});
  EXPECT_EQ(vesk::ir::compose(contradictory, r, kDirect, 7),
            std::unexpected(CompositionError{CompositionError::SearchBudget{7}}));
}

TEST(ReactionComposition, ThePairTableAndTheDeltasArePartOfTheWork) {
  // Two carbons against three nitrogens: no pair meets, so the empty overlap
  // alone is enumerated; the frames and that overlap each spend the five
  // atoms, the table its six pairs.
  MoleculeEntries n = WithAtoms(3);
  for (AtomForm& a : n.atoms) a = span_test::Atom(Element::N);
  const Reaction first{AtomsOf({Carbon(0), Carbon(0)}), {}};
  const Reaction second{Molecule::from_entries(n), {}};
  for (const auto algorithm : {kDirect, kModular}) {
    EXPECT_EQ(compose_all(first, second, algorithm, 16)->size(), 1u);
    EXPECT_EQ(compose_all(first, second, algorithm, 15),
              std::unexpected(CompositionError{CompositionError::SearchBudget{15}}));
  }
  // A second reaction that adds ten atoms to its one-carbon pattern: the
  // frames and each of the two overlaps handle the two carbons and the ten
  // additions, the table has one pair: 3 * 12 + 1 in all.
  std::vector<Delta> adds;
  for (std::uint32_t i = 1; i <= 10; ++i) adds.push_back(AAdd(i, GroundCarbon()));
  const Reaction grow{AtomsOf({Carbon(0)}), Deltas(std::move(adds))};
  const Reaction one{AtomsOf({Carbon(0)}), {}};
  EXPECT_EQ(compose_all(one, grow, kDirect, 37)->size(), 2u);
  EXPECT_FALSE(compose_all(one, grow, kDirect, 36).has_value());
  // A first reaction that trades the end of a two-carbon chain for a new
  // carbon: its frames handle the chain and four deltas (7), the pattern's
  // carbon (1); its product has two carbons and a bond, its reverse four
  // deltas, so each of the three overlaps (none, either product carbon on
  // the pattern's) handles 8; the table has two pairs: 8 + 2 + 3 * 8 = 34.
  // What is weighed before any frame is built (the frames, the one kept
  // carbon against the pattern's, an overlap of the chain, the added atom
  // and bond twice and the pattern) stays below that.
  const Reaction trade{ChainOf(2),
                       Deltas({BRem(0, 0, 1), ARem(1, GroundCarbon()), AAdd(2, GroundCarbon()), BAdd(1, 0, 2)})};
  EXPECT_EQ(compose_all(trade, one, kDirect, 34)->size(), 3u);
  EXPECT_FALSE(compose_all(trade, one, kDirect, 33).has_value());
}

// Runs each pair of reactions under the default budget with both procedures
// and expects the budget's error; the time of each call is recorded.
void ExpectTheDefaultBudgetEnds(const std::vector<std::pair<std::string, std::pair<Reaction, Reaction>>>& cases) {
  for (const auto& [name, reactions] : cases) {
    for (const auto algorithm : {kDirect, kModular}) {
      const auto start = std::chrono::steady_clock::now();
      const auto out = vesk::ir::compose(reactions.first, reactions.second, algorithm);
      const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_FALSE(out.has_value()) << name;
      EXPECT_EQ(out.error().message(), "reaction composition exceeded its budget of 250000") << name;
      ::testing::Test::RecordProperty("seconds_" + name + "_" + std::string(vesk::enum_name(algorithm)),
                                      std::to_string(seconds));
    }
  }
}

Reaction Carbons(std::size_t n) {
  return Reaction{AtomsOf(std::vector<AtomForm>(n, Carbon(0))), Deltas({ACharge(0, 0, 1)})};
}

TEST(ReactionComposition, HostileOverlapCountsEndAtTheDefaultBudget) {
  // Twelve unbonded carbons on each side overlap in about 10^10 ways (the sum
  // over j of C(12, j)^2 j!), thirty against thirty in far more, and the
  // 90,000 compatible pairs of 300 against 300 alone pass the budget before
  // any search. 600 carbons against 600 nitrogens meet nowhere, but their
  // pair table alone is over the budget. Each would run for hours (the last
  // would ask for 360,000 meets); the default budget ends each call with its
  // error, each spending up to about half a second of composition work.
  MoleculeEntries nitrogens = WithAtoms(600);
  for (AtomForm& a : nitrogens.atoms) a = span_test::Atom(Element::N);
  ExpectTheDefaultBudgetEnds({
      {"carbons_12", {Carbons(12), Carbons(12)}},
      {"carbons_30", {Carbons(30), Carbons(30)}},
      {"carbons_300", {Carbons(300), Carbons(300)}},
      {"pair_table_600", {Carbons(600), Reaction{Molecule::from_entries(nitrogens), {}}}},
  });
  // Inside the budget every composite comes: four carbons on each side,
  // the first product's charged carbon meeting only the three neutral
  // pattern atoms and the pattern's charged carbon none.
  const auto four = compose_all(Carbons(4), Carbons(4), kDirect);
  ASSERT_TRUE(four.has_value());
  EXPECT_EQ(four->size(), 73u);
  EXPECT_EQ(*four, *compose_all(Carbons(4), Carbons(4), kDirect, UINT64_MAX));
}

// A chain of k carbons whose last atom is charged.
Reaction ChargeAtTheEnd(std::uint32_t k) { return Reaction{ChainOf(k), Deltas({ACharge(k - 1, 0, 1)})}; }

TEST(ReactionComposition, ChainsPastTheBudgetEndWithItsError) {
  // The product of such a reaction meets the pattern of the same reaction
  // along every piece of the chain: five carbons compose inside the budget
  // (both procedures giving the same composites), eight do not.
  const auto five = compose_all(ChargeAtTheEnd(5), ChargeAtTheEnd(5), kModular);
  ASSERT_TRUE(five.has_value());
  EXPECT_TRUE(SameComposites(*five, Composites(ChargeAtTheEnd(5), ChargeAtTheEnd(5), kDirect)));
  ExpectTheDefaultBudgetEnds({{"chain_8", {ChargeAtTheEnd(8), ChargeAtTheEnd(8)}}});
}

}  // namespace
