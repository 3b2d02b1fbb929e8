/*
 * Checks how a stop reports its message and how the integer helpers and ids behave at their
 * limits. The stop functions throw vesk::Stop, whose what() must carry the formatted text
 * unchanged. The arithmetic cases contrast wrapping helpers, which return a result even on
 * overflow, with checked ones, which answer with an empty optional.
 */
#include "vesk/base/stop.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "vesk/base/arith.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"

namespace {

TEST(Stop, CarriesTheExactMessage) {
  try {
    vesk::stopf("atom id out of range: {}", vesk::debug(vesk::AtomId(7)));
    // Reached only if stopf returns, which it must not do.
    FAIL();
  } catch (const vesk::Stop& e) {
    EXPECT_STREQ(e.what(), "atom id out of range: AtomId(7)");
  }
  EXPECT_THROW(vesk::check(false, "broken"), vesk::Stop);
  EXPECT_NO_THROW(vesk::check(true, "fine"));
  try {
    vesk::stop("node id outside remapping source range");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "node id outside remapping source range");
  }
}

TEST(Arith, WrapsWithoutOverflow) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(vesk::wrapping_add(max, 1), min);
  EXPECT_EQ(vesk::wrapping_sub(min, 1), max);
  // max * 2 is 2^64 - 2, which reads as -2 once cut to 64 bits.
  EXPECT_EQ(vesk::wrapping_mul(max, 2), -2);
  EXPECT_EQ(vesk::wrapping_neg(min), min);
  EXPECT_EQ(vesk::checked_div(min, -1), std::nullopt);
  EXPECT_EQ(vesk::checked_rem(min, -1), std::nullopt);
  EXPECT_EQ(vesk::checked_div(7, 0), std::nullopt);
  EXPECT_EQ(vesk::checked_div(-7, 2), -3);
  EXPECT_EQ(vesk::checked_rem(-7, 2), -1);
  EXPECT_EQ(vesk::checked_add(max, 1), std::nullopt);
  EXPECT_EQ(vesk::checked_mul(3, 4), 12);
}

TEST(Ids, DistinctOrderedTypes) {
  static_assert(!std::is_convertible_v<vesk::AtomId, vesk::BondId>);
  static_assert(!std::is_convertible_v<std::uint32_t, vesk::AtomId>);
  static_assert(sizeof(vesk::AtomId) == 4);
  EXPECT_LT(vesk::AtomId(1), vesk::AtomId(2));
  EXPECT_EQ(vesk::AtomId::from_index(0x1'0000'0005ULL), vesk::AtomId(5));  // narrows
  EXPECT_EQ(vesk::NodeId(9).index(), 9u);
}

}  // namespace
