/*
 * Checks a union-find both through its answers and through its parent and rank arrays. The tests
 * build their own structures, unite elements, then compare roots, ranks or whole structures, the
 * last by equality with a copy or a fresh instance. Rejected sizes and elements are checked by the
 * exact text that stop_message returns. Two larger tests cover the shortening of long paths and
 * agreement with a simple labelling model.
 */
#include "vesk/graph/union_find.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support.hpp"

namespace {

using graph_test::stop_message;
using vesk::graph::UnionFind;

TEST(UnionFind, EmptyIsValid) {
  UnionFind uf = UnionFind::new_(0);
  EXPECT_EQ(uf.size(), 0u);
  EXPECT_TRUE(uf.parent().empty());
  EXPECT_EQ(stop_message([&] { uf.find(0); }), "union-find element 0 is out of range for 0 elements");
}

TEST(UnionFind, RanksAndRootsFollowTheRules) {
  UnionFind uf = UnionFind::new_(4);
  EXPECT_EQ(std::vector<std::uint32_t>(uf.parent().begin(), uf.parent().end()),
            (std::vector<std::uint32_t>{0, 1, 2, 3}));
  uf.union_(0, 1);  // a tie: the second argument's root wins
  EXPECT_EQ(uf.find(0), 1u);
  EXPECT_EQ(uf.find(1), 1u);
  EXPECT_EQ(uf.rank()[1], 1);
  EXPECT_EQ(uf.rank()[0], 0);
  uf.union_(2, 0);  // rank 0 under rank 1
  EXPECT_EQ(uf.parent()[2], 1u);
  EXPECT_EQ(uf.rank()[1], 1);
  // The parents are now 1, 1, 1, 3, so no path is longer than one step and finding roots has
  // nothing to shorten. That lets a union within one set be compared with this copy.
  const UnionFind before = uf;
  uf.union_(3, 3);
  EXPECT_EQ(uf, before);
  uf.union_(1, 2);  // same set: nothing changes
  EXPECT_EQ(uf, before);
}

TEST(UnionFind, HigherRankWinsWhicheverSide) {
  UnionFind uf = UnionFind::new_(3);
  uf.union_(0, 1);  // root 1, rank 1
  uf.union_(1, 2);  // rank 1 vs rank 0: 1 stays the root
  EXPECT_EQ(uf.parent()[2], 1u);
  EXPECT_EQ(uf.rank()[1], 1);
}

TEST(UnionFind, SizeMustBeBelowTwoToThe32) {
  // The shift is done on std::size_t because shifting a plain int by 32 would be undefined.
  EXPECT_EQ(stop_message([] { UnionFind::new_(std::size_t{1} << 32); }),
            "union-find size 4294967296 does not fit 32-bit parents");
}

TEST(UnionFind, ResetGivesSingletonsAgainAtAnySize) {
  UnionFind uf = UnionFind::new_(5);
  uf.union_(0, 1);
  uf.union_(3, 1);
  uf.reset(3);  // smaller: every old union and rank forgotten
  EXPECT_EQ(uf, UnionFind::new_(3));
  // Gives the second reset a union to forget, so growing is tested on a structure that is not
  // already fresh.
  uf.union_(2, 0);
  uf.reset(6);  // larger than before
  EXPECT_EQ(uf, UnionFind::new_(6));
  EXPECT_EQ(stop_message([&] { uf.reset(std::size_t{1} << 32); }),
            "union-find size 4294967296 does not fit 32-bit parents");
}

TEST(UnionFind, OutOfRangeStops) {
  UnionFind uf = UnionFind::new_(3);
  EXPECT_EQ(stop_message([&] { uf.find(3); }), "union-find element 3 is out of range for 3 elements");
  EXPECT_EQ(stop_message([&] { uf.union_(0, 7); }), "union-find element 7 is out of range for 3 elements");
  // The valid first argument of the failed union must not leave a partial change behind.
  EXPECT_EQ(uf, UnionFind::new_(3));
}

TEST(UnionFind, PathHalvingFlattensALongChain) {
  // Uniting trees of equal rank, round by round, builds a binomial tree of
  // height 16, the tallest union by rank allows.
  const std::size_t n = 1 << 16;
  UnionFind uf = UnionFind::new_(n);
  // There are 16 rounds, with step running from 1 to 32768. Ties go to the second argument's root,
  // so each block is rooted at its last element: 0 goes under 1, then 1 under 3, and the final
  // root is 65535.
  for (std::size_t step = 1; step < n; step *= 2)
    for (std::size_t i = 0; i + step < n; i += 2 * step) uf.union_(i, i + step);
  const std::size_t root = uf.find(0);
  // Every element reaches the root, and repeated finds flatten every path.
  for (int round = 0; round < 20; ++round)
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(uf.find(i), root);
  std::size_t longest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t len = 0;
    // Walks the parents directly, because calling find would shorten the very path being measured.
    // A root is its own parent and ends the walk.
    for (std::size_t x = i; uf.parent()[x] != x; x = uf.parent()[x]) ++len;
    longest = std::max(longest, len);
  }
  EXPECT_LE(longest, 1u);
  // Rank goes up only on a tie, so a root of rank r has at least 2^r elements, and 65536 elements
  // allow at most 16.
  EXPECT_LE(uf.rank()[root], 16);
}

TEST(UnionFind, AgreesWithNaiveLabels) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 50; ++trial) {
    const std::size_t n = 1 + rng() % 40;
    UnionFind uf = UnionFind::new_(n);
    std::vector<std::size_t> label(n);
    for (std::size_t i = 0; i < n; ++i) label[i] = i;
    for (int op = 0; op < 60; ++op) {
      const std::size_t a = rng() % n;
      const std::size_t b = rng() % n;
      uf.union_(a, b);
      // Both labels are copied first, since the loop overwrites label[a] while it is still
      // comparing against the old value.
      const std::size_t la = label[a];
      const std::size_t lb = label[b];
      for (auto& l : label)
        if (l == la) l = lb;
      for (std::size_t x = 0; x < n; ++x)
        for (std::size_t y = 0; y < n; ++y) ASSERT_EQ(uf.find(x) == uf.find(y), label[x] == label[y]);
    }
  }
}

}  // namespace
