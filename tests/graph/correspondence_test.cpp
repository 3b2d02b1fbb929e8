/*
 * Checks a one-to-one, possibly partial, matching between two id spaces whose sizes are declared
 * with it. Pair lists go through new_, which returns an error value for the first fault, while
 * from_images takes a list of right ids by left position and stops on a fault. The results are
 * then looked up from both sides, reversed and composed, and compared by value. Most tests run
 * once per id type, with small helpers turning plain numbers into that type. Random tests compare
 * the results with a simple set-based version of the constructor and with ordinary permutations.
 */
#include "vesk/graph/correspondence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "support.hpp"

namespace {

using vesk::graph::Correspondence;
using vesk::graph::CorrespondenceError;

using graph_test::stop_message;

// Lets one test body serve all id types. Plain indices are passed through, as they have no
// from_index.
template <class T>
T id(std::uint64_t i) {
  if constexpr (std::is_same_v<T, std::uint64_t>)
    return i;
  else
    return T::from_index(i);
}

template <class T>
std::vector<std::pair<T, T>> pairs(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ps) {
  std::vector<std::pair<T, T>> out;
  for (auto [l, r] : ps) out.emplace_back(id<T>(l), id<T>(r));
  return out;
}

template <class T>
std::vector<T> ids(std::initializer_list<std::uint64_t> is) {
  std::vector<T> out;
  for (auto i : is) out.push_back(id<T>(i));
  return out;
}

// For input that is expected to be valid; tests of faulty input call new_ themselves to look at
// the error.
template <class T>
Correspondence<T> make(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ps, std::uint64_t left,
                       std::uint64_t right) {
  auto c = Correspondence<T>::new_(pairs<T>(ps), left, right);
  // The streamed message is evaluated only when the check fails, which matters because error() may
  // be read only when there is no value.
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return *c;
}

// The Debug name of an id, "" for plain indices: "left id NodeId(5) ..." vs "left id 5 ...".
template <class T>
std::string shown(std::uint64_t i) {
  return vesk::debug(id<T>(i));
}

template <class T>
class CorrespondenceOf : public ::testing::Test {};

using IdTypes = ::testing::Types<std::uint64_t, vesk::NodeId, vesk::EdgeId, vesk::graph::RelationId, vesk::AtomId,
                                 vesk::BondId, vesk::DativeBondId, vesk::AromaticSystemId, vesk::MulticenterBondId,
                                 vesk::NoncovalentBondId, vesk::StereoAtomId, vesk::StereoBondId>;
// Instantiates each typed test below once for every type in the list, with TypeParam naming the
// current one.
TYPED_TEST_SUITE(CorrespondenceOf, IdTypes);

TYPED_TEST(CorrespondenceOf, EmptyForAnyCounts) {
  using T = TypeParam;
  for (auto [l, r] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}, {0, 4}, {3, 0}, {2, 2}}) {
    const auto c = Correspondence<T>::new_({}, l, r);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->len(), 0u);
    EXPECT_EQ(c->left_count(), l);
    EXPECT_EQ(c->right_count(), r);
    // An empty matching is total only when both spaces are empty: (0, 4) leaves four right ids
    // unmatched.
    EXPECT_EQ(c->is_total(), l == 0 && r == 0);
  }
  EXPECT_EQ(Correspondence<T>(), make<T>({}, 0, 0));
}

TYPED_TEST(CorrespondenceOf, NewSortsByLeft) {
  using T = TypeParam;
  const auto c = make<T>({{2, 0}, {0, 1}, {1, 2}}, 3, 3);
  // Pairs are kept in ascending order of left id, whatever the input order. This is why equal
  // matchings compare equal.
  EXPECT_EQ(c.matched_pairs(), (pairs<T>({{0, 1}, {1, 2}, {2, 0}})));
  EXPECT_TRUE(c.is_total());
}

TYPED_TEST(CorrespondenceOf, NewReportsTheFirstFault) {
  using T = TypeParam;
  using E = CorrespondenceError<T>;
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::uint64_t left, right;
    E error;
    std::string text;
  };
  // Pairs are examined in input order, and within a pair the tests run left range, right range,
  // left repeat, right repeat. Each case has an input where this order decides which error is
  // returned, or shows one kind of error on its own.
  const std::vector<Case> cases{
      {{{0, 1}, {0, 1}},
       2,
       2,
       E{typename E::DuplicateLeftId{id<T>(0)}},
       "left id " + shown<T>(0) + " occurs more than once"},
      {{{0, 1}, {1, 1}},
       2,
       2,
       E{typename E::DuplicateRightId{id<T>(1)}},
       "right id " + shown<T>(1) + " occurs more than once"},
      // Out of range wins over the repeated right id 0.
      {{{0, 0}, {5, 0}},
       3,
       3,
       E{typename E::LeftIdOutOfRange{id<T>(5), 3}},
       "left id " + shown<T>(5) + " is out of range for 3 entries"},
      // The first pair's fault wins over the second pair's.
      {{{0, 7}, {9, 0}},
       3,
       3,
       E{typename E::RightIdOutOfRange{id<T>(7), 3}},
       "right id " + shown<T>(7) + " is out of range for 3 entries"},
      {{{0, 0}},
       0,
       5,
       E{typename E::LeftIdOutOfRange{id<T>(0), 0}},
       "left id " + shown<T>(0) + " is out of range for 0 entries"},
      // Both ids out of range: left first.
      {{{4, 4}},
       3,
       3,
       E{typename E::LeftIdOutOfRange{id<T>(4), 3}},
       "left id " + shown<T>(4) + " is out of range for 3 entries"},
      // Repeats both sides of an earlier pair: the left repeat is reported.
      {{{1, 2}, {1, 2}},
       3,
       3,
       E{typename E::DuplicateLeftId{id<T>(1)}},
       "left id " + shown<T>(1) + " occurs more than once"},
      // A pair repeating a left id with its right id out of range reports the range.
      {{{1, 2}, {1, 9}},
       3,
       3,
       E{typename E::RightIdOutOfRange{id<T>(9), 3}},
       "right id " + shown<T>(9) + " is out of range for 3 entries"},
      // A repeat is found against any earlier pair, not only the one before.
      {{{0, 0}, {2, 1}, {1, 1}},
       3,
       3,
       E{typename E::DuplicateRightId{id<T>(1)}},
       "right id " + shown<T>(1) + " occurs more than once"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<T, T>> ps;
    for (auto [l, r] : c.pairs) ps.emplace_back(id<T>(l), id<T>(r));
    const auto result = Correspondence<T>::new_(ps, c.left, c.right);
    // Must hold before error() is read below, so it ends the test on failure.
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.error) << c.text;
    EXPECT_EQ(result.error().message(), c.text);
  }
}

TYPED_TEST(CorrespondenceOf, FromImages) {
  using T = TypeParam;
  // The position is the left id and the entry its right id, so {2, 0, 1} means 0-2, 1-0, 2-1. The
  // left count is the length of the list; only the right count is given.
  const auto c = Correspondence<T>::from_images(ids<T>({2, 0, 1}), 3);
  EXPECT_EQ(c.matched_pairs(), (pairs<T>({{0, 2}, {1, 0}, {2, 1}})));
  EXPECT_EQ(c.left_count(), 3u);
  EXPECT_EQ(c.right_count(), 3u);
  EXPECT_TRUE(c.is_total());
  const auto empty = Correspondence<T>::from_images({}, 5);
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.left_count(), 0u);
  EXPECT_EQ(empty.right_count(), 5u);
  EXPECT_FALSE(empty.is_total());
  // Total on the left into a larger right space is not total.
  EXPECT_FALSE(Correspondence<T>::from_images(ids<T>({0, 2}), 3).is_total());

  // The repeated 1 is met before the out-of-range 9, so the repeat is reported. The next list
  // swaps the two and gets the range message.
  const auto repeat_first = ids<T>({1, 1, 9});
  EXPECT_EQ(stop_message([&] { Correspondence<T>::from_images(repeat_first, 3); }),
            "correspondence images must be unique");
  const auto range_first = ids<T>({1, 9, 1});
  EXPECT_EQ(stop_message([&] { Correspondence<T>::from_images(range_first, 3); }),
            "correspondence image is out of range for the declared right id space");
}

TYPED_TEST(CorrespondenceOf, Lookups) {
  using T = TypeParam;
  const auto c = make<T>({{0, 3}, {1, 0}}, 4, 5);
  // Right ids 3 and 0 are taken out of five, leaving 1, 2 and 4 in ascending order.
  EXPECT_EQ(c.right_unmatched(), ids<T>({1, 2, 4}));
  EXPECT_EQ(c.left_unmatched(), ids<T>({2, 3}));
  EXPECT_EQ(c.right_of(id<T>(1)), id<T>(0));
  EXPECT_EQ(c.right_of(id<T>(0)), id<T>(3));
  EXPECT_EQ(c.right_of(id<T>(2)), std::nullopt);
  // An id outside the space is answered like an unmatched one, without a stop.
  EXPECT_EQ(c.right_of(id<T>(100)), std::nullopt);
  EXPECT_EQ(c.left_of(id<T>(3)), id<T>(0));
  EXPECT_EQ(c.left_of(id<T>(2)), std::nullopt);
  EXPECT_EQ(c.left_of(id<T>(100)), std::nullopt);
  EXPECT_FALSE(c.is_total());
}

TYPED_TEST(CorrespondenceOf, Unmatched) {
  using T = TypeParam;
  // Takes the matched ids in ascending order and returns the gaps below the count.
  EXPECT_EQ(Correspondence<T>::unmatched(5, ids<T>({0, 2, 3})), ids<T>({1, 4}));
  EXPECT_EQ(Correspondence<T>::unmatched(3, {}), ids<T>({0, 1, 2}));
  EXPECT_EQ(Correspondence<T>::unmatched(0, {}), ids<T>({}));
  EXPECT_EQ(Correspondence<T>::unmatched(3, ids<T>({0, 1, 2})), ids<T>({}));
  // The walk never looks back: a sequence out of order keeps what it skipped.
  EXPECT_EQ(Correspondence<T>::unmatched(4, ids<T>({2, 0})), ids<T>({0, 1, 3}));
}

TYPED_TEST(CorrespondenceOf, Reverse) {
  using T = TypeParam;
  const auto c = make<T>({{0, 3}, {1, 0}}, 2, 5);
  const auto r = c.reverse();
  // The swapped pairs are sorted again by their new left id: 0-3 and 1-0 become 0-1 and 3-0. The
  // two counts change places as well.
  EXPECT_EQ(r.matched_pairs(), (pairs<T>({{0, 1}, {3, 0}})));
  EXPECT_EQ(r.left_count(), 5u);
  EXPECT_EQ(r.right_count(), 2u);
  EXPECT_EQ(r.reverse(), c);
  EXPECT_EQ(make<T>({}, 4, 1).reverse(), make<T>({}, 1, 4));
}

TYPED_TEST(CorrespondenceOf, Compose) {
  using T = TypeParam;
  // A (3) -> B (4) -> C (2); the pair through the unmatched middle id 3 drops.
  const auto ab = make<T>({{0, 1}, {1, 3}, {2, 0}}, 3, 4);
  const auto bc = make<T>({{0, 1}, {1, 0}}, 5, 2);  // counts need not agree in the middle
  const auto ac = ab.compose(bc);
  // Left 0 goes through 1 to 0, and left 2 through 0 to 1. Left 1 leads to the middle id 3, which
  // has no partner.
  EXPECT_EQ(ac.matched_pairs(), (pairs<T>({{0, 0}, {2, 1}})));
  EXPECT_EQ(ac.left_count(), 3u);
  EXPECT_EQ(ac.right_count(), 2u);
  const auto none = ab.compose(make<T>({}, 4, 7));
  // With no pairs left, the outer counts still come from the operands: 3 from the first, 7 from
  // the second.
  EXPECT_EQ(none, make<T>({}, 3, 7));
  // Operands unchanged.
  EXPECT_EQ(ab, make<T>({{2, 0}, {0, 1}, {1, 3}}, 3, 4));
}

TYPED_TEST(CorrespondenceOf, ComposeAll) {
  using T = TypeParam;
  // With no operand there is nothing to take the counts from, so the result is absent rather than
  // an empty matching.
  EXPECT_EQ(Correspondence<T>::compose_all({}), std::nullopt);
  const auto a = make<T>({{0, 2}, {1, 0}}, 2, 3);
  EXPECT_EQ(Correspondence<T>::compose_all({a}), a);
  const auto b = make<T>({{0, 1}, {2, 0}}, 3, 2);
  const auto c = make<T>({{0, 3}, {1, 2}}, 2, 4);
  const auto all = Correspondence<T>::compose_all({a, b, c});
  ASSERT_TRUE(all.has_value());
  // 0 -> 2 -> 0 -> 3; 1 -> 0 -> 1 -> 2.
  EXPECT_EQ(*all, make<T>({{0, 3}, {1, 2}}, 2, 4));
  // Chaining works from left to right, each result being the left operand of the next step.
  EXPECT_EQ(*all, a.compose(b).compose(c));
}

TEST(Correspondence, PlainIndexTexts) {
  using C = Correspondence<std::uint64_t>;
  const auto e = C::new_({{0, 0}, {5, 0}}, 3, 3);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "left id 5 is out of range for 3 entries");
  EXPECT_EQ(vesk::debug(e.error()), "LeftIdOutOfRange { id: 5, count: 3 }");
}

TEST(Correspondence, DebugForms) {
  using C = Correspondence<vesk::NodeId>;
  using E = CorrespondenceError<vesk::NodeId>;
  // The debug form names the kind of fault and its fields, while message() gives a sentence for
  // the reader.
  EXPECT_EQ(vesk::debug(E{E::LeftIdOutOfRange{vesk::NodeId(5), 3}}), "LeftIdOutOfRange { id: NodeId(5), count: 3 }");
  EXPECT_EQ(vesk::debug(E{E::RightIdOutOfRange{vesk::NodeId(7), 3}}), "RightIdOutOfRange { id: NodeId(7), count: 3 }");
  EXPECT_EQ(vesk::debug(E{E::DuplicateLeftId{vesk::NodeId(0)}}), "DuplicateLeftId { id: NodeId(0) }");
  EXPECT_EQ(vesk::debug(E{E::DuplicateRightId{vesk::NodeId(1)}}), "DuplicateRightId { id: NodeId(1) }");
  EXPECT_EQ((E{E::RightIdOutOfRange{vesk::NodeId(7), 3}}.message()),
            "right id NodeId(7) is out of range for 3 entries");
  const auto c = C::from_images(std::vector<vesk::NodeId>{vesk::NodeId(1)}, 2);
  EXPECT_EQ(vesk::debug(c),
            "Correspondence { matched_pairs: [(NodeId(0), NodeId(1))], left_count: 1, right_count: 2 }");
  const auto same = C::new_({{vesk::NodeId(0), vesk::NodeId(1)}}, 1, 2);
  // Both constructors lead to the same stored state, so the hashes agree whichever one was used.
  EXPECT_EQ(vesk::structural_hash(c), vesk::structural_hash(*same));
  const auto wider = C::new_({{vesk::NodeId(0), vesk::NodeId(1)}}, 1, 3);
  // The pairs are the same and only the right count differs, so the counts have to take part in
  // the hash.
  EXPECT_NE(vesk::structural_hash(c), vesk::structural_hash(*wider));
}

TEST(Correspondence, IdSpacesBeyond32Bits) {
  // Plain indices may name spaces larger than any 32-bit id type.
  using C = Correspondence<std::uint64_t>;
  const std::uint64_t big = std::uint64_t{1} << 40;
  // The ids sit at the very edge of their spaces: big - 1 is the last left id and big + 1 the last
  // right one.
  const auto c = C::new_({{big - 1, 0}, {5, big + 1}}, big, big + 2);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->right_of(big - 1), 0u);
  EXPECT_EQ(c->left_of(big + 1), 5u);
  const auto dup = C::new_({{big - 1, 0}, {big - 1, 1}}, big, 2);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().message(), "left id 1099511627775 occurs more than once");
  // A 32-bit id type compares against a count beyond its range without narrowing it.
  const auto n = Correspondence<vesk::NodeId>::new_({{vesk::NodeId(0xFFFFFFFF), vesk::NodeId(0)}}, big, 1);
  EXPECT_TRUE(n.has_value());
}

// Random partial maps: lookups agree with the pairs, reverse is an involution,
// composing with the reverse is the identity on the matched left ids.
TEST(Correspondence, RandomProperties) {
  using C = Correspondence<vesk::AtomId>;
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t left = rng() % 12;
    const std::uint32_t right = rng() % 12;
    std::vector<std::uint32_t> rights(right);
    std::iota(rights.begin(), rights.end(), 0u);
    std::shuffle(rights.begin(), rights.end(), rng);
    std::vector<std::pair<vesk::AtomId, vesk::AtomId>> ps;
    // Left l takes the l-th entry of a shuffled list of distinct right ids, so no right id
    // repeats. The bound on right keeps the index inside that list when the left space is larger.
    // About a third of the pairs are left out to make the map partial.
    for (std::uint32_t l = 0; l < left && l < right; ++l)
      if (rng() % 3) ps.emplace_back(vesk::AtomId(l), vesk::AtomId(rights[l]));
    // The pairs now arrive in arbitrary order, so the constructor has to sort them itself.
    std::shuffle(ps.begin(), ps.end(), rng);
    const auto c = C::new_(ps, left, right);
    ASSERT_TRUE(c.has_value());
    for (const auto& [l, r] : ps) {
      EXPECT_EQ(c->right_of(l), r);
      EXPECT_EQ(c->left_of(r), l);
    }
    // Matched and unmatched ids together make up the whole space, on each side.
    EXPECT_EQ(c->left_unmatched().size() + c->len(), left);
    EXPECT_EQ(c->right_unmatched().size() + c->len(), right);
    EXPECT_EQ(c->reverse().reverse(), *c);
    // Each matched left id goes to its right id and back, while an unmatched one drops out in the
    // first step. That leaves as many pairs as c has, each joining an id to itself.
    const auto id_on_matched = c->compose(c->reverse());
    EXPECT_EQ(id_on_matched.len(), c->len());
    for (const auto& [l, r] : id_on_matched.matched_pairs()) EXPECT_EQ(l, r);
    // Any pair added twice, or out of range, is refused with a value, never a stop.
    if (!ps.empty()) {
      auto twice = ps;
      // The copy has both ids in range and both already used, so only the repeat tests can refuse
      // it.
      twice.push_back(ps[rng() % ps.size()]);
      EXPECT_FALSE(C::new_(twice, left, right).has_value());
    }
  }
}

// `new_` against a direct reading of its contract: ordered sets of the ids seen,
// the four tests per pair in order, the first failing pair in input order. Small
// id spaces and spaces far larger than the pair list are both covered.
template <class T>
std::uint64_t index_of(T v) {
  if constexpr (std::is_same_v<T, std::uint64_t>)
    return v;
  else
    return v.value;
}

// The sorted pairs, or the error of the first failing pair.
template <class T>
std::expected<std::vector<std::pair<T, T>>, CorrespondenceError<T>> naive_new(std::vector<std::pair<T, T>> ps,
                                                                              std::uint64_t left, std::uint64_t right) {
  using E = CorrespondenceError<T>;
  std::set<std::uint64_t> left_seen, right_seen;
  for (const auto& [l, r] : ps) {
    // The four tests have to stay in this order. Moving a repeat test ahead of a range test would
    // change the error for input such as (1,2), (1,9) with 3 right ids.
    if (index_of(l) >= left) return std::unexpected(E{typename E::LeftIdOutOfRange{l, left}});
    if (index_of(r) >= right) return std::unexpected(E{typename E::RightIdOutOfRange{r, right}});
    // insert reports false in its second member when the id was there already, so one call both
    // tests and records it.
    if (!left_seen.insert(index_of(l)).second) return std::unexpected(E{typename E::DuplicateLeftId{l}});
    if (!right_seen.insert(index_of(r)).second) return std::unexpected(E{typename E::DuplicateRightId{r}});
  }
  // Left ids are known to be distinct by now, so the right ids never decide the order.
  std::sort(ps.begin(), ps.end());
  return ps;
}

TYPED_TEST(CorrespondenceOf, NewMatchesItsContractOnRandomPairLists) {
  using T = TypeParam;
  std::mt19937 rng(31337);
  for (int round = 0; round < 400; ++round) {
    // Half the rounds use id spaces much larger than the list.
    const std::uint64_t scale = round % 2 ? 6000 : 1;
    const std::uint64_t left = (rng() % 8) * scale, right = (rng() % 8) * scale;
    const std::size_t k = rng() % 8;
    std::vector<std::pair<T, T>> ps;
    for (std::size_t i = 0; i < k; ++i) {
      // Mostly in range, with repeats likely; sometimes just beyond a count.
      const std::uint64_t l = rng() % 10 == 0 ? left + rng() % 2 : (rng() % 9) * scale;
      const std::uint64_t r = rng() % 10 == 0 ? right + rng() % 2 : (rng() % 9) * scale;
      ps.emplace_back(id<T>(l), id<T>(r));
    }
    const auto expected = naive_new<T>(ps, left, right);
    const auto actual = Correspondence<T>::new_(ps, left, right);
    // Ends the test on a mismatch, as the branches below read the value or the error from both
    // results alike.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << round;
    if (actual) {
      EXPECT_EQ(actual->matched_pairs(), *expected);
      EXPECT_EQ(actual->left_count(), left);
      EXPECT_EQ(actual->right_count(), right);
    } else {
      EXPECT_EQ(actual.error(), expected.error());
    }
  }
}

// Correspondences of random permutations behave like the permutations.
TEST(Correspondence, RandomPermutationsCompose) {
  using C = Correspondence<vesk::BondId>;
  std::mt19937 rng(8);
  const auto perm = [&](std::uint32_t n) {
    std::vector<vesk::BondId> p;
    for (std::uint32_t i = 0; i < n; ++i) p.emplace_back(i);
    std::shuffle(p.begin(), p.end(), rng);
    return p;
  };
  for (int round = 0; round < 100; ++round) {
    const std::uint32_t n = rng() % 20;
    const auto p = perm(n), q = perm(n), r = perm(n);
    const C cp = C::from_images(p, n), cq = C::from_images(q, n), cr = C::from_images(r, n);
    std::vector<vesk::BondId> qp(n), inverse(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      // Composition applies p first and then q, so i goes to q[p[i]]. With p[0] = 2 and q[2] = 1,
      // the composed matching joins 0 to 1.
      qp[i] = q[p[i].value];
      // Swapping position and entry of p gives the images of the reversed matching.
      inverse[p[i].value] = vesk::BondId(i);
    }
    EXPECT_TRUE(cp.is_total());
    EXPECT_EQ(cp.compose(cq), C::from_images(qp, n));
    EXPECT_EQ(cp.reverse(), C::from_images(inverse, n));
    // Grouping must not matter, since each side follows an id through the same three steps.
    EXPECT_EQ(cp.compose(cq).compose(cr), cp.compose(cq.compose(cr)));
    EXPECT_EQ(C::compose_all({cp, cq, cr}), cp.compose(cq).compose(cr));
    for (std::uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(cp.right_of(vesk::BondId(i)), p[i]);
      EXPECT_EQ(cp.left_of(p[i]), vesk::BondId(i));
    }
    // Dropping some pairs leaves exactly those ids unmatched on both sides.
    std::vector<std::pair<vesk::BondId, vesk::BondId>> kept;
    std::vector<vesk::BondId> left_gone, right_gone;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rng() % 3 == 0) {
        // The loop runs upwards, so left_gone is sorted already. The right ids come in permuted
        // order and need sorting before the comparison, as right_unmatched() lists them ascending.
        left_gone.emplace_back(i);
        right_gone.push_back(p[i]);
      } else {
        kept.emplace_back(vesk::BondId(i), p[i]);
      }
    }
    std::sort(right_gone.begin(), right_gone.end());
    const auto partial = C::new_(kept, n, n);
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->left_unmatched(), left_gone);
    EXPECT_EQ(partial->right_unmatched(), right_gone);
    // Both spaces have n ids, so the matching is total exactly when nothing was dropped. This
    // includes n = 0, where there is nothing to match.
    EXPECT_EQ(partial->is_total(), left_gone.empty());
  }
}

}  // namespace
