/*
 * Pins down the permutation value type: construction from images and cycles, composition, ranking,
 * ordering, hashing, text, and the search for a permutation that rearranges one list into another.
 * An image p acts by result[i] = items[p[i]], and a.compose(b) maps i to a[b[i]]; the other
 * expectations follow from these two rules. Recoverable input errors come back as values from
 * try_from and from_cycles, while broken preconditions stop the call. Exhaustive loops over unrank
 * and random rounds with fixed seeds back up the hand-written cases, so a failure can be repeated.
 */
#include "vesk/chem/permutation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vesk_test/stop.hpp"

using vesk_test::stop_message;

namespace {

using vesk::chem::Orientation;
using vesk::chem::Permutation;
using vesk::chem::PermutationError;
using Image = std::vector<std::size_t>;

Permutation P(std::initializer_list<std::size_t> image) { return Permutation::from_image(image); }

// The stored image has six slots whatever the degree, so only the first degree entries are copied
// for comparison with a plain list.
Image image_of(const Permutation& p) { return Image(p.image.begin(), p.image.begin() + p.degree); }

TEST(Permutation, TryFromErrorsAndTexts) {
  struct Case {
    Image image;
    PermutationError::Variant error;
    const char* text;
    const char* debug;
  };
  // The length is tested before the values, and values are tested from left to right, so each list
  // has one definite error even when several entries are wrong.
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5, 6},
       PermutationError::ImageTooLong{7, 6},
       "permutation image length 7 exceeds maximum 6",
       "ImageTooLong { length: 7, maximum: 6 }"},
      {{1, 2},
       PermutationError::ImageValueOutOfRange{1, 2, 2},
       "permutation image value 2 at position 1 is outside 0..2",
       "ImageValueOutOfRange { position: 1, value: 2, degree: 2 }"},
      {{0, 0},
       PermutationError::DuplicateImageValue{0},
       "permutation image value 0 occurs more than once",
       "DuplicateImageValue { value: 0 }"},
      // Position 1 is out of range before any duplicate is seen.
      {{0, 5, 5},
       PermutationError::ImageValueOutOfRange{1, 5, 3},
       "permutation image value 5 at position 1 is outside 0..3",
       "ImageValueOutOfRange { position: 1, value: 5, degree: 3 }"},
  };
  for (const auto& c : cases) {
    const auto r = Permutation::try_from(c.image);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().error, c.error);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(vesk::debug(r.error()), c.debug);
  }
}

TEST(Permutation, FromCyclesErrorsAndResults) {
  const auto out = Permutation::from_cycles(3, {{0, 5}});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().error, (PermutationError::Variant{PermutationError::CyclePointOutOfRange{0, 1, 5, 3}}));
  EXPECT_EQ(out.error().message(), "cycle point 5 at cycle 0, position 1 is outside 0..3");
  EXPECT_EQ(vesk::debug(out.error()), "CyclePointOutOfRange { cycle: 0, position: 1, point: 5, degree: 3 }");

  // Cycles must be disjoint: 1 ends the first cycle and starts the second, which is refused and
  // not read as a product of two swaps.
  const auto dup = Permutation::from_cycles(4, {{0, 1}, {1, 2}});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "cycle point 1 occurs more than once");
  EXPECT_EQ(vesk::debug(dup.error()), "DuplicateCyclePoint { point: 1 }");
  // A point repeated inside one cycle is a duplicate too.
  EXPECT_EQ(Permutation::from_cycles(4, {{2, 3, 2}}).error().message(), "cycle point 2 occurs more than once");

  EXPECT_EQ(Permutation::from_cycles(3, {{0, 1, 2}}).value(), P({1, 2, 0}));
  // A cycle of one point maps it to itself, so nothing moves.
  EXPECT_EQ(Permutation::from_cycles(2, {{1}}).value(), Permutation::identity(2));
  // An empty cycle is accepted and changes nothing. The cycle {0, 2, 1} sets 0 -> 2, 2 -> 1 and 1
  // -> 0, and {3, 4} swaps the last two, giving {2, 0, 1, 4, 3}.
  EXPECT_EQ(Permutation::from_cycles(5, {{}, {3, 4}, {0, 2, 1}}).value(), P({2, 0, 1, 4, 3}));
  // A degree above 6 is a broken precondition, so it stops instead of returning an error value.
  EXPECT_EQ(stop_message([] { (void)Permutation::from_cycles(7, {}); }), "assertion failed: degree <= MAX_DEGREE");
}

TEST(Permutation, EmptyAndIdentity) {
  const auto empty = Permutation::try_from(Image{}).value();
  EXPECT_EQ(empty.degree, 0u);
  EXPECT_EQ(empty.to_string(), "()");
  EXPECT_TRUE(empty.cycles().empty());
  EXPECT_EQ(empty, Permutation::identity(0));
  // Slots from the degree onwards hold their own index, which is why 3, 4 and 5 show up for a
  // permutation of degree 3.
  EXPECT_EQ(vesk::debug(P({1, 0, 2})), "Permutation { image: [1, 0, 2, 3, 4, 5], degree: 3 }");
  EXPECT_EQ(stop_message([] { (void)Permutation::identity(7); }), "assertion failed: degree <= MAX_DEGREE");
}

TEST(Permutation, StopsAreRuntimeChecks) {
  // Slot 3 exists in the six-slot storage, so the bound has to be the degree and not the storage
  // size.
  EXPECT_EQ(stop_message([] { (void)P({1, 0, 2}).apply(3); }), "apply index out of range");
  EXPECT_EQ(P({1, 0, 2}).apply(0), 1u);
  // Degree 3 has 3! = 6 permutations, so the valid ranks are 0 to 5.
  EXPECT_EQ(stop_message([] { (void)Permutation::unrank(3, 6); }), "rank out of range");
  EXPECT_EQ(stop_message([] { (void)Permutation::unrank(7, 0); }), "assertion failed: degree <= MAX_DEGREE");
  EXPECT_EQ(stop_message([] {
              (void)Permutation::from_image({0, 0});
            }),
            "invalid permutation image: DuplicateImageValue { value: 0 }");
  EXPECT_EQ(stop_message([] {
              (void)P({0, 1, 2}).compose(P({0, 1}));
            }),
            "assertion `left == right` failed\n  left: 3\n right: 2");
  EXPECT_EQ(stop_message([] { (void)P({0, 1, 2}).act(std::vector<int>{1, 2}); }), "act slice length must equal degree");
  const std::vector<int> seven(7, 1);
  // The lists have equal length, so the degree limit is reached; it stops the call even though the
  // repeated items alone would give no unique answer.
  EXPECT_EQ(stop_message([&] { (void)Permutation::between(seven, seven); }), "assertion failed: degree <= MAX_DEGREE");
  EXPECT_EQ(stop_message([&] { (void)Permutation::between_all(seven, seven); }),
            "assertion failed: degree <= MAX_DEGREE");
}

TEST(Permutation, CyclesAndText) {
  const auto p = P({1, 2, 0, 4, 3});
  EXPECT_EQ(p.to_string(), "(0,1,2)(3,4)");
  EXPECT_EQ(fmt::format("{}", p), "(0,1,2)(3,4)");
  EXPECT_EQ(p.cycles(), (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {3, 4}}));
  // Each cycle starts with its least point; cycles are ordered by it.
  const auto q = P({0, 5, 4, 3, 1, 2});
  // Following the image gives 1 -> 5 -> 2 -> 4 -> 1. Points 0 and 3 are fixed and are left out of
  // the cycles.
  EXPECT_EQ(q.cycles(), (std::vector<std::vector<std::size_t>>{{1, 5, 2, 4}}));
  EXPECT_EQ(q.to_string(), "(1,5,2,4)");
  // from_cycles of cycles() rebuilds every permutation of degree 5.
  for (std::size_t r = 0; r < 120; ++r) {
    const auto g = Permutation::unrank(5, r);
    const auto cyc = g.cycles();
    // The degree has to be passed separately, since a cycle list without fixed points cannot tell
    // it.
    EXPECT_EQ(Permutation::from_cycles(5, cyc).value(), g);
  }
}

TEST(Permutation, Compose) {
  // Position 0 reads a[b[0]] = a[0] = 1, position 1 reads a[b[1]] = a[2] = 2 and position 2 reads
  // a[b[2]] = a[1] = 0.
  EXPECT_EQ(P({1, 0, 2}).compose(P({0, 2, 1})), P({1, 2, 0}));
  // Acting with a composition acts with the left operand first.
  std::mt19937 rng(7);
  const std::vector<char> items{'a', 'b', 'c', 'd', 'e', 'f'};
  for (int t = 0; t < 200; ++t) {
    const auto a = Permutation::unrank(6, rng() % 720);
    const auto b = Permutation::unrank(6, rng() % 720);
    EXPECT_EQ(a.compose(b).act(items), b.act(a.act(items)));
    EXPECT_EQ(a.compose(a.inverse()), Permutation::identity(6));
  }
}

TEST(Permutation, UnrankAndRank) {
  // Ranks follow the lexicographic order of the images. Rank 3 is 1 * 2! + 1 * 1!, which picks 1
  // from {0, 1, 2}, then 2 from {0, 2}, then 0.
  const std::vector<Image> expected{{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (std::size_t r = 0; r < 6; ++r) EXPECT_EQ(image_of(Permutation::unrank(3, r)), expected[r]);
  // 0! is 1, so rank 0 is valid for the empty permutation.
  EXPECT_EQ(Permutation::unrank(0, 0).degree, 0u);
  EXPECT_EQ(Permutation::unrank(1, 0), Permutation::identity(1));
  for (std::size_t n = 0; n <= 6; ++n) {
    const std::size_t count = vesk::chem::detail::kFactorials[n];
    for (std::size_t r = 0; r < count; ++r) {
      const auto p = Permutation::unrank(n, r);
      ASSERT_EQ(p.rank(), r);
      if (r > 0) {
        ASSERT_LT(Permutation::unrank(n, r - 1), p);  // rank order is ascending
      }
    }
    // The last rank is the fully descending image; for degree 0 the first rank is also the last
    // and the list is empty.
    EXPECT_EQ(image_of(Permutation::unrank(n, count - 1)), [&] {
      Image v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = n - 1 - i;
      return v;
    }());
  }
}

TEST(Permutation, OrderAndHash) {
  EXPECT_LT(Permutation::identity(3), P({0, 2, 1}));
  // Both identities fill the six slots with the same values, so order, equality and hash must take
  // the degree into account to keep them apart.
  EXPECT_LT(Permutation::identity(3), Permutation::identity(4));
  EXPECT_NE(Permutation::identity(3), Permutation::identity(4));
  EXPECT_LT(P({0, 2, 1}), P({1, 0, 2}));
  EXPECT_EQ(vesk::structural_hash(P({2, 0, 1})), vesk::structural_hash(P({2, 0, 1})));
  EXPECT_NE(vesk::structural_hash(Permutation::identity(3)), vesk::structural_hash(Permutation::identity(4)));
  std::unordered_set<Permutation> all;
  for (std::size_t n = 0; n <= 6; ++n)
    for (std::size_t r = 0; r < vesk::chem::detail::kFactorials[n]; ++r) all.insert(Permutation::unrank(n, r));
  // The sum is 874. A smaller set would mean that permutations of different degree or rank compare
  // equal.
  EXPECT_EQ(all.size(), 1u + 1 + 2 + 6 + 24 + 120 + 720);
}

TEST(Permutation, Between) {
  const std::vector<char> abc{'a', 'b', 'c'};
  // Entry i names the place in the first list that holds item i of the second: 'c' is at 2, 'a' at
  // 0 and 'b' at 1.
  EXPECT_EQ(Permutation::between(abc, std::vector<char>{'c', 'a', 'b'}), P({2, 0, 1}));
  // Either 'a' could fill either place, so there is no single answer, although between_all would
  // find two.
  EXPECT_EQ(Permutation::between(std::vector<char>{'a', 'a', 'b'}, std::vector<char>{'a', 'b', 'a'}), std::nullopt);
  EXPECT_EQ(Permutation::between(abc, std::vector<char>{'a', 'b', 'd'}), std::nullopt);
  // Different lengths give no result, even above six items.
  EXPECT_EQ(Permutation::between(std::vector<int>(9, 1), std::vector<int>(8, 1)), std::nullopt);
  EXPECT_EQ(Permutation::between(std::vector<int>{}, std::vector<int>{}), Permutation::identity(0));

  // act(between(a, b), a) == b for every rearrangement of distinct items.
  const std::vector<std::string> from{"u", "v", "w", "x", "y"};
  for (std::size_t r = 0; r < 120; ++r) {
    const auto to = Permutation::unrank(5, r).act(from);
    const auto p = Permutation::between(from, to);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->act(from), to);
    // With distinct items the solution is unique, so both searches must agree.
    EXPECT_EQ(Permutation::between_all(from, to), std::vector<Permutation>{*p});
  }
}

TEST(Permutation, BetweenAll) {
  const std::vector<char> xxy{'x', 'x', 'y'};
  const std::vector<char> xyx{'x', 'y', 'x'};
  // 'y' can only come from place 2, while the two 'x' items may trade places. That gives two
  // results, listed in rank order.
  EXPECT_EQ(Permutation::between_all(xxy, xyx), (std::vector<Permutation>{P({0, 2, 1}), P({1, 2, 0})}));
  EXPECT_EQ(Permutation::between_all(std::vector<char>{'x', 'x'}, std::vector<char>{'x', 'x'}),
            (std::vector<Permutation>{P({0, 1}), P({1, 0})}));
  EXPECT_EQ(Permutation::between_all(std::vector<char>{'a', 'b', 'c'}, std::vector<char>{'a', 'b', 'c'}),
            std::vector<Permutation>{Permutation::identity(3)});
  // Equal length is not enough: the item counts differ, so no rearrangement exists.
  EXPECT_TRUE(Permutation::between_all(xxy, std::vector<char>{'x', 'y', 'y'}).empty());
  EXPECT_TRUE(Permutation::between_all(xxy, std::vector<char>{'x', 'y'}).empty());
  // Two empty lists have one solution, the identity of degree 0, and not an empty result.
  EXPECT_EQ(Permutation::between_all(std::vector<int>{}, std::vector<int>{}),
            std::vector<Permutation>{Permutation::identity(0)});

  // Against brute force over all permutations, with repeated items.
  std::mt19937 rng(11);
  for (int t = 0; t < 300; ++t) {
    const std::size_t n = rng() % 7;
    std::vector<int> from(n), to(n);
    // Only three values are drawn, so repeats are common, and from four items on they are certain.
    for (auto& v : from) v = static_cast<int>(rng() % 3);
    for (auto& v : to) v = static_cast<int>(rng() % 3);
    // About half of the rounds replace the target with a rearrangement of the source, which
    // guarantees a solution; independent draws often have none.
    if (rng() % 2) to = Permutation::unrank(n, rng() % vesk::chem::detail::kFactorials[n]).act(from);
    std::vector<Permutation> brute;
    // Collecting in rank order makes the comparison below check the order of the results as well
    // as their content.
    for (std::size_t r = 0; r < vesk::chem::detail::kFactorials[n]; ++r) {
      const auto p = Permutation::unrank(n, r);
      if (p.act(from) == to) brute.push_back(p);
    }
    ASSERT_EQ(Permutation::between_all(from, to), brute);
    const auto one = Permutation::between(from, to);
    auto sorted = from;
    std::ranges::sort(sorted);
    // After sorting, equal items are neighbours, so finding no equal pair means that the items are
    // distinct.
    const bool distinct = std::ranges::adjacent_find(sorted) == sorted.end();
    ASSERT_EQ(one.has_value(), distinct && !brute.empty());
    if (one) {
      ASSERT_EQ(brute.size(), 1u);
      ASSERT_EQ(*one, brute.front());
    }
  }
}

TEST(Orientation, DebugAndOrder) {
  EXPECT_EQ(vesk::debug(Orientation::Proper), "Proper");
  EXPECT_EQ(vesk::debug(Orientation::Improper), "Improper");
  EXPECT_LT(Orientation::Proper, Orientation::Improper);
  EXPECT_EQ(sizeof(Orientation), 1u);
}

}  // namespace
