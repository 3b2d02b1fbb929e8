// The choice of each component's net charge over the whole molecule: the
// held-back charges first, then the net nearest the aim, then the rest of
// the ranks summed; copies counted, ties reported with every option some
// first choice uses.

#include "component_choice.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::chemistry::detail {
namespace {

// A cost whose keys are all zero but the sum of squares (key 6 of the rank,
// 5 once the net key is dropped) and the charged atoms.
ChoiceCost squares(std::int64_t sq, std::int64_t charged) {
  ChoiceCost c{};
  c[5] = sq;
  c[6] = charged;
  return c;
}

ChoiceUnit unit(std::size_t copies, std::vector<ChoiceOption> options) {
  return ChoiceUnit{copies, std::move(options)};
}

TEST(ComponentChoice, IonsBalanceEachOtherOverTheComponents) {
  // A cation that cannot be neutral beside an anion that may be: the salt.
  const std::vector<ChoiceUnit> units = {
      unit(1, {{1, squares(1, 1)}}),
      unit(1, {{-1, squares(1, 1)}, {0, squares(0, 0)}}),
  };
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->one);
  EXPECT_EQ(choice->net, 0);
  EXPECT_EQ(choice->counts[1], (std::vector<std::size_t>{1, 0}));
}

TEST(ComponentChoice, OneCopyMaySpanManyNets) {
  // A chain whose readings lie 200 nets apart (neutral, or every acid a
  // carboxylate) beside 200 copies of a cation that is never neutral: the
  // salt.
  const std::vector<ChoiceUnit> units = {
      unit(1, {{-200, squares(40'000, 200)}, {0, squares(0, 0)}}),
      unit(200, {{1, squares(1, 1)}}),
  };
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->net, 0);
  EXPECT_EQ(choice->counts[0], (std::vector<std::size_t>{1, 0}));
}

TEST(ComponentChoice, HeldBackChargesComeBeforeTheNet) {
  // An ylide (its own key 0 charged) at net 0 against the cation at +1 alone.
  ChoiceCost ylide = squares(2, 2);
  ylide[0] = 1;
  const std::vector<ChoiceUnit> units = {unit(1, {{0, ylide}, {1, squares(1, 1)}})};
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->net, 1);
}

TEST(ComponentChoice, CopiesThatShareChargesAlikeTie) {
  // Two copies of an anion that may take 0, 1 or 2 charges at the same cost a
  // charge, beside a forced dication: one each, or two on one and none on the
  // other, rank alike.
  const std::vector<ChoiceUnit> units = {
      unit(1, {{2, squares(4, 1)}}),
      unit(2, {{-2, squares(2, 2)}, {-1, squares(1, 1)}, {0, squares(0, 0)}}),
  };
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_FALSE(choice->one);
  EXPECT_EQ(choice->used[1], (std::vector<char>{1, 1, 1}));
}

TEST(ComponentChoice, ManyCopiesSpreadTheirChargesEvenly) {
  // 3,000 copies of a cation (an ylide at 0 holds a held-back charge) beside
  // 3,000 of an anion: every cation at +1, every anion at -1, in closed form.
  ChoiceCost ylide = squares(2, 2);
  ylide[0] = 1;
  const std::vector<ChoiceUnit> units = {
      unit(3000, {{0, ylide}, {1, squares(1, 1)}, {2, squares(4, 2)}}),
      unit(3000, {{-1, squares(1, 1)}, {0, squares(0, 0)}}),
  };
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->one);
  EXPECT_EQ(choice->net, 0);
  EXPECT_EQ(choice->counts[0], (std::vector<std::size_t>{0, 3000, 0}));
  EXPECT_EQ(choice->counts[1], (std::vector<std::size_t>{3000, 0}));
}

TEST(ComponentChoice, ManyCopiesTakeTheConvexRunAroundTheirBest) {
  // Past a gap in the nets (none at -1) the copies do not go: the run from
  // the best option up is what they spread over.
  const std::vector<ChoiceUnit> units = {
      unit(40, {{-3, squares(3, 3)}, {0, squares(0, 0)}, {1, squares(1, 1)}}),
      unit(40, {{-1, squares(1, 1)}}),
  };
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->one);
  EXPECT_EQ(choice->counts[0], (std::vector<std::size_t>{0, 0, 40}));
}

TEST(ComponentChoice, CarbonChargesOfOneSignOnly) {
  // A carbocation's component and a carbanion's cannot balance each other:
  // the choice keeps the carbons' charges of one sign across components.
  const std::vector<ChoiceUnit> units = {
      unit(1, {{0, squares(0, 0)}, {1, squares(1, 1), 1}}),
      unit(1, {{-1, squares(1, 1), -1}, {0, squares(0, 0)}}),
      unit(1, {{1, squares(1, 1)}}),
  };
  const auto choice = choose(units, 0);
  ASSERT_TRUE(choice);
  EXPECT_TRUE(choice->one);
  EXPECT_EQ(choice->net, 0);
  EXPECT_EQ(choice->counts[0], (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(choice->counts[1], (std::vector<std::size_t>{1, 0}));
}

}  // namespace
}  // namespace vesk::chemistry::detail
