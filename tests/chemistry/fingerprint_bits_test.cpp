// Bit fingerprints, feature sets and folding.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/base/debug.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_features.hpp"
#include "vesk_test/sanitizer.hpp"
#include "vesk_test/stop.hpp"

namespace {

using vesk::chemistry::BitFp;
using vesk::chemistry::CountedFeatureSet;
using vesk::chemistry::FingerprintError;
using vesk::chemistry::IdFeatureSet;
using vesk::chemistry::KeyFeatureSet;
using vesk::chemistry::ReactionSide;
using vesk::chemistry::SignedFeatureSet;
using vesk::chemistry::TaggedFeatureSet;

// Builds a fingerprint of the given width with the listed bits set. `value()` assumes the width is
// accepted, and each index must be below `width`, since `set` stops on an index outside the range.
// Order does not matter, and a repeated index leaves the bit set.
BitFp Bits(std::uint64_t width, std::initializer_list<std::uint64_t> set) {
  BitFp fp = BitFp::zeros(width).value();
  for (const std::uint64_t i : set) fp.set(i);
  return fp;
}

// Bits are packed into 64-bit words, so 2048 bits take 2048 / 64 = 32 words. `get` has three
// outcomes: true, false, or `nullopt` for an index at or past the width. Width 0 is a valid
// fingerprint with no words, unlike in `fold`, which rejects it.
TEST(BitFp, ZerosHasWidthAndNoBits) {
  const BitFp fp = BitFp::zeros(2048).value();
  EXPECT_EQ(fp.width(), 2048u);
  EXPECT_EQ(fp.words().size(), 32u);
  EXPECT_EQ(fp.count_ones(), 0u);
  EXPECT_EQ(fp.get(2047), false);
  EXPECT_EQ(fp.get(2048), std::nullopt);
  EXPECT_EQ(BitFp::zeros(0).value().words().size(), 0u);
}

// Width 65 is the smallest that spills into a second word, and bit 64 is the only one used there.
// This catches a word count rounded down and a bounds check made against the 128 bits of storage
// instead of the width.
TEST(BitFp, GetAndSetAtTheLastBit) {
  BitFp fp = Bits(65, {64});
  EXPECT_EQ(fp.words().size(), 2u);
  EXPECT_EQ(fp.get(64), true);
  EXPECT_EQ(fp.get(63), false);
  EXPECT_EQ(fp.get(65), std::nullopt);
  fp.set(64);  // setting a set bit changes nothing
  EXPECT_EQ(fp.count_ones(), 1u);
  // Reading past the end gives `nullopt`, but writing past it stops with a message naming the
  // index first and the width second.
  EXPECT_EQ(vesk_test::stop_message([&] { fp.set(65); }), "index 65 out of range: 65");
}

// Two fingerprints without bits would give 0 / 0 in both formulas; the result is fixed at 0.0,
// even when a fingerprint is compared with itself. Containment follows set rules instead: the
// empty set is a subset of everything, itself included. Code that treats similarity 1.0 as a test
// for equality therefore misses the empty case.
TEST(BitFp, SimilarityOfEmptyAndIdenticalFingerprints) {
  const BitFp a = BitFp::zeros(2048).value(), b = BitFp::zeros(2048).value();
  EXPECT_EQ(a.tanimoto(b).value(), 0.0);
  EXPECT_EQ(a.dice(b).value(), 0.0);
  EXPECT_TRUE(a.is_subset(b).value());
  EXPECT_TRUE(b.is_subset(a).value());
  const BitFp c = Bits(2048, {1, 700, 2047});
  EXPECT_EQ(c.tanimoto(c).value(), 1.0);
  EXPECT_EQ(c.dice(c).value(), 1.0);
  EXPECT_TRUE(a.is_subset(c).value());
  EXPECT_FALSE(c.is_subset(a).value());
  const BitFp w0 = BitFp::zeros(0).value();
  EXPECT_EQ(w0.tanimoto(w0).value(), 0.0);
  EXPECT_TRUE(w0.is_subset(w0).value());
}

TEST(BitFp, SimilarityValues) {
  // The sets share bits 1 and 64, so two in common and four in the union {0, 1, 10, 64}. Tanimoto
  // is 2 / 4, and dice is twice the common count over the summed sizes, 2 * 2 / (3 + 3). Bit 64
  // makes the second word count too.
  const BitFp a = Bits(65, {0, 1, 64}), b = Bits(65, {1, 64, 10});
  EXPECT_DOUBLE_EQ(a.tanimoto(b).value(), 2.0 / 4.0);
  EXPECT_DOUBLE_EQ(a.dice(b).value(), 4.0 / 6.0);
  EXPECT_FALSE(a.is_subset(b).value());
  EXPECT_TRUE(Bits(65, {1, 64}).is_subset(a).value());
}

TEST(BitFp, WidthMismatchCarriesReceiverThenArgument) {
  const BitFp a = Bits(2048, {3}), b = Bits(1024, {3});
  // Both sides have bit 3 set, so only the width can make the comparison fail. The error is
  // returned, not thrown, and keeps call order: swapping receiver and argument swaps the two
  // numbers.
  const FingerprintError e{FingerprintError::WidthMismatch{2048, 1024}};
  EXPECT_EQ(a.tanimoto(b).error(), e);
  EXPECT_EQ(a.dice(b).error(), e);
  EXPECT_EQ(a.is_subset(b).error(), e);
  EXPECT_EQ(e.message(), "fingerprint width mismatch: 2048 != 1024");
  EXPECT_EQ(b.is_subset(a).error().message(), "fingerprint width mismatch: 1024 != 2048");
}

TEST(BitFp, EqualityCopyAndMove) {
  const BitFp a = Bits(130, {0, 129});
  BitFp b = a;
  EXPECT_EQ(a, b);
  // The copy owns its words: a bit set in `b` must not show up in `a`, which still counts two.
  b.set(5);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.count_ones(), 2u);
  // Width is part of equality: neither side has a bit set, yet 64 and 65 differ.
  EXPECT_NE(Bits(64, {}), Bits(65, {}));
  BitFp c = std::move(b);
  EXPECT_EQ(c.count_ones(), 3u);
  EXPECT_EQ(vesk::debug(c), "BitFp { width: 130, count_ones: 3 }");
}

TEST(BitFp, CapacityLimit) {
  // The limit is 2^61 - 1 bits, so the next width, 2^61, is the first to be refused, and it is
  // refused by an error value before any allocation could matter.
  EXPECT_EQ(BitFp::max_width, 2305843009213693951u);
  const auto e = BitFp::zeros(BitFp::max_width + 1);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "bit-vector capacity exceeded: 2305843009213693952 > 2305843009213693951");
  // The largest 64-bit width checks that the limit is tested ahead of any rounding: `(width + 63)
  // / 64` would wrap to 0 words here and look like a tiny request.
  EXPECT_EQ(BitFp::zeros(UINT64_MAX).error(),
            (FingerprintError{FingerprintError::CapacityExceeded{UINT64_MAX, BitFp::max_width}}));
}

// The counts of tanimoto and dice run in 64 bits: beyond 2^32 set bits a
// 32-bit count would wrap. A fingerprint of 2^32 + 64 bits, every bit set on
// one side and every other word on the other (512 MiB each, in a child
// process; the words are filled directly, as setting 2^32 bits one by one
// would take minutes).
TEST(BitFpDeathTest, SimilarityCountsBeyondThirtyTwoBits) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a bare
  // fork, so the large allocations stay out of the parent process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    // The extra 64 keeps the width a whole number of words, 2^26 + 1, so filling every word with
    // ones leaves no stray bits past the width. A 32-bit count of it would wrap to 64.
    const std::uint64_t width = (std::uint64_t{1} << 32) + 64;
    BitFp all = BitFp::zeros(width).value();
    BitFp half = BitFp::zeros(width).value();
    // `words()` gives read-only access, so the cast is what allows filling the storage directly.
    auto* a = const_cast<std::uint64_t*>(all.words().data());
    auto* hw = const_cast<std::uint64_t*>(half.words().data());
    for (std::size_t i = 0; i < all.words().size(); ++i) {
      a[i] = ~std::uint64_t{0};
      hw[i] = i % 2 == 0 ? ~std::uint64_t{0} : 0;
    }
    // The word count is odd, so the even indexes hold one word more than half: (2^25 + 1) * 64 =
    // 2^31 + 64.
    const std::uint64_t h = half.count_ones();  // 2^31 + 64
    // Every bit of `half` is also in `all`, so the common count is `h` and the union is `width`.
    // The dice denominator, `h + width`, is beyond 32 bits as well.
    const bool ok = all.count_ones() == width && h == (std::uint64_t{1} << 31) + 64 &&
                    half.tanimoto(all).value() == static_cast<double>(h) / static_cast<double>(width) &&
                    half.dice(all).value() == 2.0 * static_cast<double>(h) / static_cast<double>(h + width) &&
                    half.is_subset(all).value();
    // The exit code is the only result the parent sees. `_Exit` ends the child at once, without
    // running destructors or exit handlers.
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A wide fingerprint is one zeroed allocation: its pages stay untouched until
// a bit lands on them, so a 2^34-bit vector with two bits set costs two pages.
TEST(BitFpDeathTest, WideFingerprintTouchesOnlyItsSetBits) {
#if VESK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer's allocator maps shadow memory and aborts on refused allocations";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const std::uint64_t width = std::uint64_t{1} << 34;  // 2 GiB of words
    // Folding takes each id modulo the width: 5 and `width - 1` stay as they are, and `2 * width +
    // 7` becomes 7. Bits 5 and 7 share the first word and `width - 1` sits in the last, so both
    // ends of the storage are written.
    auto fp = IdFeatureSet::from_features({5, width - 1, 2 * width + 7}).fold(width);
    getrusage(RUSAGE_SELF, &after);
    // `ru_maxrss` is a peak, so memory touched only briefly inside `fold` counts too. The
    // allowance is 64 MiB, far below the 2 GiB that writing every word would cost.
    const bool ok = fp && fp->get(5) == true && fp->get(7) == true && fp->get(width - 1) == true &&
                    after.ru_maxrss - before.ru_maxrss < 64 * 1024;  // KiB
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A width the system cannot back is refused with std::bad_alloc (MemoryError
// in Python) before anything is written, never a crash.
TEST(BitFpDeathTest, RefusedAllocationThrowsBadAlloc) {
#if VESK_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer's allocator maps shadow memory and aborts on refused allocations";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    // The address space is capped at 4 GiB, while 2^40 bits need 128 GiB. The cap belongs in the
    // child, because an ordinary process cannot raise a lowered hard limit again.
    const rlimit limit{std::uint64_t{1} << 32, std::uint64_t{1} << 32};
    setrlimit(RLIMIT_AS, &limit);
    // Starts as failure, so a `fold` that returns normally, with a value or an error, still fails
    // the test.
    int code = 1;
    try {
      (void)IdFeatureSet::from_features({1}).fold(std::uint64_t{1} << 40);
    } catch (const std::bad_alloc&) {
      code = 0;
    }
    std::_Exit(code);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST(FeatureSet, FromFeaturesSortsAndDropsRepeats) {
  EXPECT_TRUE(IdFeatureSet::from_features({}).empty());
  const auto s = IdFeatureSet::from_features({5, 3, 5, 5});
  EXPECT_EQ(std::vector(s.items().begin(), s.items().end()), (std::vector<std::uint64_t>{3, 5}));
  // Byte keys sort lexicographically as unsigned values, with a prefix ahead of its extensions:
  // {1, 2}, then {1, 2, 0}, then {0xFF}. The trailing zero is significant, so the first two stay
  // distinct.
  const auto keys = KeyFeatureSet::from_features({{1, 2, 0}, {1, 2}, {0xFF}, {1, 2}});
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.items()[0], (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(keys.items()[1], (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_EQ(keys.items()[2], (std::vector<std::uint8_t>{0xFF}));
  // Tagged features sort by side first and id second, which puts reactant 9 ahead of product 1.
  const auto tagged = TaggedFeatureSet::from_features({{ReactionSide::Product, 1},
                                                       {ReactionSide::Reactant, 9},
                                                       {ReactionSide::Product, 1},
                                                       {ReactionSide::Reactant, 2}});
  EXPECT_EQ(vesk::debug(tagged), "[(Reactant, 2), (Reactant, 9), (Product, 1)]");
}

// Repeats become counts here instead of being dropped: {5, 3, 5, 5} gives 3 once and 5 three
// times. An absent id counts as 0. `from_counts` accepts a map in any order and sorts it, while
// `from_sorted_counts` is given pairs already ascending by id.
TEST(CountedFeatureSet, CountsOccurrences) {
  EXPECT_TRUE(CountedFeatureSet::from_features({}).empty());
  const auto c = CountedFeatureSet::from_features({5, 3, 5, 5});
  EXPECT_EQ(vesk::debug(c), "[(3, 1), (5, 3)]");
  EXPECT_EQ(c.count(5), 3u);
  EXPECT_EQ(c.count(4), 0u);
  const std::unordered_map<std::uint64_t, std::size_t> counts{{9, 2}, {1, 7}};
  EXPECT_EQ(vesk::debug(CountedFeatureSet::from_counts(counts)), "[(1, 7), (9, 2)]");
  const std::vector<std::pair<std::uint64_t, std::size_t>> sorted{{3, 1}, {5, 3}};
  EXPECT_EQ(CountedFeatureSet::from_sorted_counts(sorted), c);
  EXPECT_TRUE(CountedFeatureSet::from_sorted_counts({}).empty());
}

// The difference is first minus second for each id, over the ids of both sets. Id 1 occurs twice
// in each and disappears, since a zero result is not stored; id 2 is only in `s` and gives 0 - 3 =
// -3. Swapping the arguments flips the signs.
TEST(SignedFeatureSet, DifferenceMergesAndCancels) {
  const auto m = CountedFeatureSet::from_features({1, 1, 4});
  const auto s = CountedFeatureSet::from_features({1, 1, 2, 2, 2});
  EXPECT_EQ(vesk::debug(SignedFeatureSet::difference(m, s)), "[(2, -3), (4, 1)]");
  EXPECT_EQ(vesk::debug(SignedFeatureSet::difference(s, m)), "[(2, 3), (4, -1)]");
  EXPECT_TRUE(SignedFeatureSet::difference(m, m).empty());
  EXPECT_EQ(vesk::debug(SignedFeatureSet::difference(m, {})), "[(1, 2), (4, 1)]");
  EXPECT_EQ(vesk::debug(SignedFeatureSet::difference({}, s)), "[(1, -2), (2, -3)]");
}

TEST(SignedFeatureSet, DifferenceSaturatesOutsideTheSignedRange) {
  // Counts run to 2^32 - 1; their differences saturate, never wrap (a
  // wrapped 2^32 - 1 would read as -1, a wrapped 2^31 as INT32_MIN).
  const std::unordered_map<std::uint64_t, std::uint64_t> big{
      {1, UINT32_MAX}, {2, 1ull << 31}, {3, (1ull << 31) - 1}, {4, UINT32_MAX}, {5, 7}};
  const std::unordered_map<std::uint64_t, std::uint64_t> small{{4, 1}, {5, UINT32_MAX}, {6, UINT32_MAX}};
  const auto m = CountedFeatureSet::from_counts(big), s = CountedFeatureSet::from_counts(small);
  // Id 3 is the largest difference that fits, 2^31 - 1. Id 2 is one more and is clamped to the
  // same value, as is id 4 with 2^32 - 2. Id 5 gives 7 - (2^32 - 1), clamped at the lower bound.
  EXPECT_EQ(vesk::debug(SignedFeatureSet::difference(m, s)),
            "[(1, 2147483647), (2, 2147483647), (3, 2147483647), (4, 2147483647), (5, -2147483648), "
            "(6, -2147483648)]");
  // The signed range is not symmetric, so swapping is not plain negation at the edge: -2^31 for id
  // 2 fits exactly, while +2^31 had to be clamped.
  EXPECT_EQ(vesk::debug(SignedFeatureSet::difference(s, m)),
            "[(1, -2147483648), (2, -2147483648), (3, -2147483647), (4, -2147483648), (5, 2147483647), "
            "(6, 2147483647)]");
}

// An id lands on the bit given by id modulo width, so different ids can collide and the bit count
// may be below the set size: 2055 mod 2048 is 7, and 11 mod 8 is 3. With width 1, every id falls
// on bit 0, which stays clear only for an empty set.
TEST(FeatureSet, Fold) {
  const auto empty = IdFeatureSet::from_features({}).fold(2048).value();
  EXPECT_EQ(empty.width(), 2048u);
  EXPECT_EQ(empty.count_ones(), 0u);
  const auto seven = IdFeatureSet::from_features({7, 2055}).fold(2048).value();
  EXPECT_EQ(seven.count_ones(), 1u);
  EXPECT_EQ(seven.get(7), true);
  const auto eight = IdFeatureSet::from_features({3, 11}).fold(8).value();
  EXPECT_EQ(eight.count_ones(), 1u);
  EXPECT_EQ(eight.get(3), true);
  EXPECT_EQ(IdFeatureSet::from_features({UINT64_MAX}).fold(1).value().get(0), true);
  EXPECT_EQ(IdFeatureSet::from_features({}).fold(1).value().get(0), false);
  const auto zero = IdFeatureSet::from_features({1, 2}).fold(0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), FingerprintError{FingerprintError::ZeroWidth{}});
  EXPECT_EQ(zero.error().message(), "width must be positive");
  // `fold` passes on the same capacity error that `BitFp::zeros` reports.
  EXPECT_EQ(IdFeatureSet::from_features({1}).fold(BitFp::max_width + 1).error().message(),
            "bit-vector capacity exceeded: 2305843009213693952 > 2305843009213693951");
}

// `message()` gives a sentence for users, while `debug` prints the alternative's name and its
// fields. The errors are built by position, so reordering fields of a struct would silently swap
// the numbers in these texts.
TEST(FingerprintError, MessagesAndDebug) {
  EXPECT_EQ((FingerprintError{FingerprintError::NotDetermined{}}.message()),
            "fingerprint requires a determined molecule");
  EXPECT_EQ((FingerprintError{FingerprintError::InconsistentReaction{}}.message()),
            "reaction fingerprint input is inconsistent");
  EXPECT_EQ((vesk::debug(FingerprintError{FingerprintError::WidthMismatch{2, 1}})),
            "WidthMismatch { receiver: 2, argument: 1 }");
  EXPECT_EQ(vesk::debug(FingerprintError{FingerprintError::NotDetermined{}}), "NotDetermined");
  EXPECT_EQ((FingerprintError{FingerprintError::IdentifierBudgetExceeded{4294967295, 1, 134217728}}.message()),
            "WL refinement of 4294967295 rounds over 1 atoms exceeds 134217728 identifiers");
  EXPECT_EQ((FingerprintError{FingerprintError::StepBudgetExceeded{9, 66, 67108864}}.message()),
            "WL refinement of 9 rounds over 66 bonds exceeds 67108864 steps");
  EXPECT_EQ(vesk::debug(FingerprintError{FingerprintError::StepBudgetExceeded{9, 66, 7}}),
            "StepBudgetExceeded { rounds: 9, bonds: 66, limit: 7 }");
  EXPECT_EQ((FingerprintError{FingerprintError::FragmentBudgetExceeded{3, 1048576}}.message()),
            "structural fragments of up to 3 bonds exceed 1048576 atoms and bonds");
  EXPECT_EQ((FingerprintError{FingerprintError::PatternBudgetExceeded{67108864}}.message()),
            "pattern fingerprint exceeded its budget of 67108864 steps");
  EXPECT_EQ(vesk::debug(FingerprintError{FingerprintError::PatternBudgetExceeded{7}}),
            "PatternBudgetExceeded { limit: 7 }");
}

}  // namespace

namespace {

// Feature sets have no width, so these comparisons return plain values with no error case. {1, 2,
// 3} and {2, 3, 4} share two of four ids: tanimoto 2 / 4, dice 4 / 6. Empty sets follow the same
// convention as empty fingerprints.
TEST(FeatureSet, SimilarityAndContainment) {
  const auto a = IdFeatureSet::from_features({1, 2, 3}), b = IdFeatureSet::from_features({2, 3, 4});
  EXPECT_DOUBLE_EQ(a.tanimoto(b), 0.5);
  EXPECT_DOUBLE_EQ(a.dice(b), 2.0 / 3.0);
  EXPECT_FALSE(a.is_subset(b));
  EXPECT_TRUE(IdFeatureSet::from_features({2, 3}).is_subset(a));
  const IdFeatureSet empty;
  EXPECT_EQ(empty.tanimoto(empty), 0.0);
  EXPECT_EQ(empty.dice(empty), 0.0);
  EXPECT_TRUE(empty.is_subset(empty));
  EXPECT_TRUE(empty.is_subset(a));
  EXPECT_EQ(a.tanimoto(a), 1.0);
  const auto k = KeyFeatureSet::from_features({{1}, {1, 0}, {2}});
  EXPECT_TRUE(KeyFeatureSet::from_features({{1, 0}, {2}}).is_subset(k));
  // Keys match only as a whole: {1, 1} is not contained, although {1} and {1, 0} begin with the
  // same byte.
  EXPECT_FALSE(KeyFeatureSet::from_features({{1, 1}}).is_subset(k));
}

}  // namespace
