/*
 * Pins down the exact text that vesk::debug and DebugOut produce. A type takes part by offering
 * debug_fmt, as a member or as a free function beside it, and containers, optionals, variants and
 * boxes print through the text of what they hold. Whole strings are compared, so a change in
 * spacing, quoting or number format fails here.
 */
#include "vesk/base/debug.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"

namespace {

struct LeftIdOutOfRange {
  vesk::NodeId id;
  std::uint64_t count;
  void debug_fmt(vesk::DebugOut& out) const {
    out.record("LeftIdOutOfRange").field("id", id).field("count", count).finish();
  }
};

struct Unit {
  // With no field added, finish() leaves the bare name without braces. The text comes from the
  // string given to record(), not from the struct's own name.
  void debug_fmt(vesk::DebugOut& out) const { out.record("Undetermined").finish(); }
};

enum class Color : std::uint8_t { Red, Green };
// An enum can't have members, so its debug_fmt is a free function, found by argument-dependent
// lookup in the enum's namespace.
void debug_fmt(vesk::DebugOut& out, Color c) { out.raw(c == Color::Red ? "Red" : "Green"); }

TEST(Debug, StructuralTexts) {
  using vesk::debug;
  EXPECT_EQ(debug(vesk::AtomId(3)), "AtomId(3)");
  EXPECT_EQ(debug(vesk::StereoBondId(0)), "StereoBondId(0)");
  EXPECT_EQ(debug(LeftIdOutOfRange{vesk::NodeId(5), 3}), "LeftIdOutOfRange { id: NodeId(5), count: 3 }");
  EXPECT_EQ(debug(Unit{}), "Undetermined");
  EXPECT_EQ(debug(std::vector<vesk::AtomId>{vesk::AtomId(1), vesk::AtomId(2)}), "[AtomId(1), AtomId(2)]");
  EXPECT_EQ(debug(std::vector<int>{}), "[]");
  EXPECT_EQ(debug(std::optional<vesk::BondId>{vesk::BondId(4)}), "Some(BondId(4))");
  EXPECT_EQ(debug(std::optional<int>{}), "None");
  EXPECT_EQ(debug(std::pair<int, bool>{1, false}), "(1, false)");
  // The trailing comma tells a one-element tuple from a value in parentheses.
  EXPECT_EQ(debug(std::tuple<int>{1}), "(1,)");
  // 8-bit integers must print as numbers, not as the characters a stream would make of them.
  EXPECT_EQ(debug(std::uint8_t{200}), "200");
  EXPECT_EQ(debug(std::int8_t{-7}), "-7");
  EXPECT_EQ(debug(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(debug(std::variant<int, Color>{Color::Green}), "Green");
  EXPECT_EQ(debug(vesk::Box<std::vector<Color>>(std::vector<Color>{Color::Red})), "[Red]");
  EXPECT_EQ(debug(std::map<int, std::string>{{1, "a"}, {2, "b"}}), "{1: \"a\", 2: \"b\"}");
  EXPECT_EQ(debug(vesk::Contradiction{}), "Contradiction");
  EXPECT_EQ(vesk::Contradiction{}.message(), "reached a contradiction");
}

TEST(Debug, TupleRecords) {
  std::string s;
  vesk::DebugOut out(s);
  out.tuple("Lit").item(std::int64_t{-3}).finish();
  out.raw(" ");
  out.tuple("Range").item(1).item(vesk::AtomId(2)).finish();
  EXPECT_EQ(s, "Lit(-3) Range(1, AtomId(2))");
}

TEST(Debug, StringsAreEscaped) {
  using vesk::debug;
  EXPECT_EQ(debug(std::string("a\"b\\c")), R"("a\"b\\c")");
  EXPECT_EQ(debug(std::string("x\ny\tz\r")), R"("x\ny\tz\r")");
  EXPECT_EQ(debug(std::string("\x01\x7f")), R"("\u{1}\u{7f}")");
  EXPECT_EQ(debug(std::string("it's")), R"("it's")");
  EXPECT_EQ(debug(std::string("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
  // The length is passed because a view built from the bare literal would stop at the NUL and be
  // empty.
  EXPECT_EQ(debug(std::string_view("\0", 1)), R"("\0")");
  EXPECT_EQ(debug(U'a'), "'a'");
  EXPECT_EQ(debug(U'\''), R"('\'')");
  EXPECT_EQ(debug(char32_t{0xe9}), "'\xc3\xa9'");
}

TEST(Debug, Floats) {
  struct Case {
    double v;
    const char* text;
  };
  // The rows sit on both sides of each switch to exponents: 0.0001 stays plain while 0.00001
  // becomes 1e-5, and 1e15 is written out while 1e16 is not.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-5"},
      {1.5e-7, "1.5e-7"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk::debug(c.v), c.text) << c.text;
}

}  // namespace
