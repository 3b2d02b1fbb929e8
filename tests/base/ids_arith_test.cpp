// Strong ids and wrapping arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "vesk/base/arith.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/ids.hpp"

namespace {

// Holds one id type to the shared contract: four bytes, no implicit conversion to or from a plain
// integer, and text, order and hash that follow the stored number. The name is passed in because
// the Debug text must show the type's own name.
template <class Id>
void check_id(std::string_view name) {
  static_assert(sizeof(Id) == 4);
  static_assert(std::is_trivially_copyable_v<Id>);
  // Ids convert only when asked to, so a bare number can't slip in where an id is expected, nor an
  // id into plain arithmetic.
  static_assert(!std::is_convertible_v<std::uint32_t, Id>);
  static_assert(!std::is_convertible_v<Id, std::uint32_t>);
  EXPECT_EQ(vesk::debug(Id(3)), std::string(name) + "(3)");
  // The largest 32-bit value must print as unsigned; read as signed it would come out as -1.
  EXPECT_EQ(vesk::debug(Id(4294967295u)), std::string(name) + "(4294967295)");
  EXPECT_EQ(vesk::debug(Id()), std::string(name) + "(0)");
  // The 7 lies above bit 31 and is dropped, which leaves 2.
  EXPECT_EQ(Id::from_index(0x7'0000'0002ULL), Id(2));  // keeps the low 32 bits
  EXPECT_EQ(Id(7).index(), 7u);
  EXPECT_LT(Id(1), Id(2));
  EXPECT_EQ(Id(1) <=> Id(1), std::strong_ordering::equal);
  vesk::Hasher h;
  // An id hashes as its bare 32-bit number, with no type name in the stream, so equal numbers in
  // two id families hash alike.
  h.u32(9);
  EXPECT_EQ(vesk::structural_hash(Id(9)), h.finish());
  // Needs both a std::hash for the id and equality. The repeated Id(1) is stored once, so two
  // entries remain.
  std::unordered_set<Id> set{Id(1), Id(1), Id(2)};
  EXPECT_EQ(set.size(), 2u);
}

TEST(Ids, EveryFamilyHasItsName) {
  check_id<vesk::NodeId>("NodeId");
  check_id<vesk::EdgeId>("EdgeId");
  check_id<vesk::AtomId>("AtomId");
  check_id<vesk::BondId>("BondId");
  check_id<vesk::DativeBondId>("DativeBondId");
  check_id<vesk::AromaticSystemId>("AromaticSystemId");
  check_id<vesk::MulticenterBondId>("MulticenterBondId");
  check_id<vesk::NoncovalentBondId>("NoncovalentBondId");
  check_id<vesk::StereoAtomId>("StereoAtomId");
  check_id<vesk::StereoBondId>("StereoBondId");
  static_assert(!std::is_convertible_v<vesk::AtomId, vesk::BondId>);
  // Stronger than the conversion checks around it: even an explicit AtomId(node) must not compile.
  static_assert(!std::is_constructible_v<vesk::AtomId, vesk::NodeId>);
  static_assert(!std::is_convertible_v<vesk::StereoAtomId, vesk::StereoBondId>);
}

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Arith, WrappingTable) {
  struct Case {
    std::int64_t a, b, sum, difference, product;
  };
  // Results are taken modulo 2^64 and read as signed. For example 2^32 * 2^32 is 2^64, which
  // leaves 0, and 3037000500 squared is 9223372037000250000, just past kMax, so subtracting 2^64
  // gives the negative number in the last row.
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {kMax, 1, kMin, kMax - 1, kMax},
      {kMin, -1, kMax, kMin + 1, kMin},
      {kMin, kMin, 0, 0, 0},
      {kMax, kMax, -2, 0, 1},
      {kMin, kMax, -1, 1, kMin},
      {kMax, 2, kMin + 1, kMax - 2, -2},
      {kMin, 2, kMin + 2, kMax - 1, 0},
      {-3, 7, 4, -10, -21},
      {1LL << 32, 1LL << 32, 1LL << 33, 0, 0},
      {3037000500, 3037000500, 6074001000, 0, -9223372036709301616},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk::wrapping_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    // Addition and multiplication are repeated with the operands swapped; subtraction isn't,
    // because its result depends on their order.
    EXPECT_EQ(vesk::wrapping_add(c.b, c.a), c.sum);
    EXPECT_EQ(vesk::wrapping_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
    EXPECT_EQ(vesk::wrapping_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    EXPECT_EQ(vesk::wrapping_mul(c.b, c.a), c.product);
  }
  // The range has one more negative number than positive ones, so kMin has no counterpart and
  // negating it wraps back to itself.
  EXPECT_EQ(vesk::wrapping_neg(kMin), kMin);
  EXPECT_EQ(vesk::wrapping_neg(kMax), kMin + 1);
  EXPECT_EQ(vesk::wrapping_neg(0), 0);
  static_assert(vesk::wrapping_add(kMax, 1) == kMin);  // usable in constant expressions
}

TEST(Arith, CheckedTable) {
  using O = std::optional<std::int64_t>;
  struct Case {
    std::int64_t a, b;
    O quotient, remainder, sum, product;
  };
  // An empty optional means there is no result. Division truncates toward zero and the remainder
  // takes the sign of the dividend: -7 / 2 is -3 with remainder -1. For kMin and -1 the quotient
  // would be 2^63, which doesn't fit, and the remainder is reported as empty too, although 0 would
  // be representable.
  const Case cases[] = {
      {7, 2, 3, 1, 9, 14},
      {-7, 2, -3, -1, -5, -14},
      {7, -2, -3, 1, 5, -14},
      {-7, -2, 3, -1, -9, 14},
      {5, 0, {}, {}, 5, 0},
      {0, 0, {}, {}, 0, 0},
      {kMin, -1, {}, {}, {}, {}},
      {kMin, 1, kMin, 0, kMin + 1, kMin},
      {kMin, 2, kMin / 2, 0, kMin + 2, {}},
      {kMax, -1, -kMax, 0, kMax - 1, -kMax},
      {kMax, 1, kMax, 0, {}, kMax},
      {kMin, kMin, 1, 0, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vesk::checked_div(c.a, c.b), c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(vesk::checked_rem(c.a, c.b), c.remainder) << c.a << " % " << c.b;
    EXPECT_EQ(vesk::checked_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(vesk::checked_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
  }
}

}  // namespace
