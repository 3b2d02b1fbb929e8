/*
 * Checks that the EDN writer gives values one fixed text and that the reader accepts that text
 * again. Values come from the Edn factories or from parsed text and mostly go through print or
 * show. Failures are also tested through format_edn, which fills a caller's string and so shows
 * what was written before the error. The tests share no state.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "edn_test_util.hpp"

namespace {

using namespace edn_test;

TEST(EdnWriter, Scalars) {
  EXPECT_EQ(print(Edn()), "nil");
  EXPECT_EQ(print(Edn::boolean(true)), "true");
  EXPECT_EQ(print(Edn::boolean(false)), "false");
  EXPECT_EQ(print(Edn::integer(0)), "0");
  EXPECT_EQ(print(Edn::integer(-1)), "-1");
  EXPECT_EQ(print(Edn::integer(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(print(Edn::keyword("ns/a")), ":ns/a");
  EXPECT_EQ(print(Edn::symbol("ns/a")), "ns/a");
}

TEST(EdnWriter, FloatTable) {
  struct Case {
    double value;
    const char* text;
  };
  // In these rows 1e-5 to 1e15 print in plain notation, while 1e-6 and 1e16 switch to an exponent.
  // Whole floats keep ".0", or 1.0 would read back as an integer. Near 1.2e15 doubles lie 0.25
  // apart, so 1234567890123456.7 is held as .75 and prints as .8, which reads to the same double.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.025, "0.025"},
      {12.5, "12.5"},
      {1200.0, "1200.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123456789.125, "123456789.125"},
      {0.000123, "0.000123"},
      {1234567890123456.7, "1234567890123456.8"},
      {123456789012345.67, "123456789012345.67"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {-1e-7, "-1e-7"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.0 / 3.0 * 1e-5, "6.666666666666667e-6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(print(Edn::float_(c.value)), c.text) << c.value;
    // Every float text reads back as the same float.
    EXPECT_EQ(read(c.text), Edn::float_(c.value)) << c.text;
  }
}

TEST(EdnWriter, NonFiniteFloatsAndBadTagsFail) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(to_text(Edn::float_(nan)).has_value());
  EXPECT_FALSE(to_text(Edn::float_(std::numeric_limits<double>::infinity())).has_value());
  std::string sink;
  // Output is not rolled back on failure: the bracket, the 1 and the separating space are already
  // in sink when NaN is refused.
  auto r = format_edn(sink, Edn::vector({Edn::integer(1), Edn::float_(nan)}));
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(sink, "[1 ");
  EXPECT_FALSE(to_text(Edn::tagged("1a", Edn())).has_value());
  EXPECT_FALSE(to_text(Edn::tagged("", Edn())).has_value());
  sink.clear();
  // The outer tag is written with its space before the inner one is checked.
  EXPECT_FALSE(format_edn(sink, Edn::tagged("a/b", Edn::tagged("1a", Edn::integer(1)))).has_value());
  EXPECT_EQ(sink, "#a/b ");
}

TEST(EdnWriter, Characters) {
  struct Case {
    char32_t c;
    const char* text;
  };
  const Case cases[] = {{U'\t', "\\tab"},    {U'\n', "\\newline"},
                        {U'\r', "\\return"}, {U' ', "\\space"},
                        {0, "\\u0000"},      {31, "\\u001F"},
                        {127, "\\u007F"},    {1, "\\u0001"},
                        {U'a', "\\a"},       {U'é', "\\\xc3\xa9"},
                        {U',', "\\,"},       {U'(', "\\("},
                        {0xA0, "\\u00A0"},   {0x1F600, "\\\xf0\x9f\x98\x80"}};
  for (const auto& c : cases) EXPECT_EQ(print(Edn::character(c.c)), c.text) << static_cast<unsigned>(c.c);
}

// The reader refuses a white-space character after a bare backslash, so the
// writer spells the non-ASCII ones (and the controls) as \uXXXX.
TEST(EdnWriter, WhiteSpaceCharactersAreWrittenAsEscapes) {
  const char32_t spaces[] = {0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                             0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    const std::string text = print(Edn::character(c));
    EXPECT_EQ(text, fmt::format("\\u{:04X}", static_cast<unsigned>(c)));
    EXPECT_EQ(read(text), Edn::character(c)) << text;
  }
  EXPECT_EQ(print(Edn::character(0x200B)), "\\\xe2\x80\x8b");  // zero-width space is no white space
}

// Every character written reads back as itself, alone and inside a vector.
TEST(EdnWriter, EveryCharacterReadsBack) {
  for (char32_t c = 0; c <= 0x10FFFF; c += (c < 0x10000 ? 1 : 37)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    // The first copy must end at a space, the second at the closing bracket. For ']' the text is
    // [\] \]], where only the third closing bracket ends the vector.
    const Edn v = Edn::vector({Edn::character(c), Edn::character(c)});
    const std::string text = print(v);
    auto back = read_string(text);
    ASSERT_TRUE(back.has_value()) << static_cast<unsigned>(c) << ": " << back.error().message();
    ASSERT_EQ(*back, v) << static_cast<unsigned>(c);
  }
}

TEST(EdnWriter, Strings) {
  // The literals are split before d because a C++ \x escape swallows every hex digit that follows.
  // Bytes 1 and 127 are written raw here, unlike in character literals.
  EXPECT_EQ(print(Edn::string("q\"b\\n\nt\t\x01"
                              "d\x7f")),
            "\"q\\\"b\\\\n\\nt\\t\x01"
            "d\x7f\"");
  EXPECT_EQ(print(Edn::string("\r")), "\"\\r\"");
  EXPECT_EQ(print(Edn::string("")), "\"\"");
}

TEST(EdnWriter, MapsAndSetsPrintSorted) {
  EdnMap m;
  m.insert(Edn::keyword("b"), Edn::integer(2));
  m.insert(Edn::keyword("a"), Edn::integer(1));
  EXPECT_EQ(print(Edn(m)), "{:a 1 :b 2}");
  EdnMap mixed;
  mixed.insert(Edn::keyword("a"), Edn::integer(3));
  mixed.insert(Edn::string("a"), Edn::integer(2));
  mixed.insert(Edn::integer(1), Edn::integer(1));
  EXPECT_EQ(print(Edn(mixed)), "{1 1 \"a\" 2 :a 3}");
  EXPECT_EQ(show("#{3 1 2}"), "#{1 2 3}");
  EXPECT_EQ(show("{}"), "{}");
  EXPECT_EQ(show("#{}"), "#{}");
  // The kind decides before the value, so 5 precedes 0.5. Lists and vectors share one place and
  // compare element by element, so [1 3] precedes [2] although it is longer.
  EXPECT_EQ(show("#{[2] (1 2) [1 3] 0.5 5 \\a \"s\" :k sym {} #{} #a/b 1 nil false}"),
            "#{nil false 5 0.5 \\a \"s\" :k sym (1 2) [1 3] [2] {} #{} #a/b 1}");
  EXPECT_EQ(show("{{:b 1} 2 {:a 9} 1}"), "{{:a 9} 1 {:b 1} 2}");
}

TEST(EdnWriter, SequencesKeepTheirDelimiters) {
  EXPECT_EQ(show("(1 2)"), "(1 2)");
  EXPECT_EQ(show("[1 2]"), "[1 2]");
  std::string sink;
  std::vector<Edn> items = {Edn::integer(1), Edn::keyword("a")};
  ASSERT_TRUE(format_seq(sink, "<", ">", items).has_value());
  EXPECT_EQ(sink, "<1 :a>");
}

TEST(EdnWriter, Tags) {
  EXPECT_EQ(print(Edn::tagged("my/point", Edn::vector({Edn::integer(1), Edn::integer(2)}))), "#my/point [1 2]");
  EXPECT_EQ(print(Edn::tagged("inst", Edn::string("2020"))), "#inst \"2020\"");
  for (const char* ok : {"a", "/", "a/b", "a.b", "a#b", "a:b", "-x", "_a", "a'b"}) EXPECT_TRUE(is_valid_tag(ok)) << ok;
  // Both sides of the slash obey the rule for a first character, so a/1 and a/:b fail like 1a and
  // :a.
  for (const char* bad : {"", "1a", ":a", "#a", "a/", "/a", "a/1", "a/b/c", "\xc3\xa9", "a b", "a\xc3\xa9", "a/:b"})
    EXPECT_FALSE(is_valid_tag(bad)) << bad;
}

}  // namespace
