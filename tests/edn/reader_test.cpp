/*
 * Checks the EDN reader, mostly through tables that pair an input with its canonical text or with
 * the exact error message and byte offset. check_table sends each row through show, which reads
 * one value and prints it again, so the rows depend on the writer as well. Other tests look inside
 * the value, pass their own ParseConfig or call the skipping routine directly. Offsets count bytes
 * from zero. Values can point into the input, so it must live as long as they do.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "edn_test_util.hpp"

namespace {

using namespace edn_test;

struct Case {
  std::string text;
  std::string expected;  // the canonical text, or "error: " and the message
};

void check_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(show(c.text), c.expected) << "input: " << c.text;
}

TEST(EdnReader, WhitespaceCommentsAndDiscards) {
  // Nested discards are settled from the inside: in "1 #_ #_ 2" the inner one takes 2 and the
  // outer one meets the end at byte 9. A carriage return does not end a comment, so the 1 in ";
  // c\r 1\n2" belongs to it. Discarded text is still checked, hence the error for #foo.
  check_table({
      {"", "error: unexpected end of input at byte 0"},
      {"  ; word", "error: unexpected end of input at byte 8"},
      {"1 2", "error: trailing content at byte 2"},
      {"1 ; c", "1"},
      {"1 #_2", "1"},
      {"1 #_", "error: unexpected end of input at byte 4"},
      {"[1 #_2 3]", "[1 3]"},
      {"#_ #_ 1 2 3", "3"},
      {"[1 #_]", "error: unexpected token ']' at byte 5"},
      {"#_a 1", "1"},
      {",1,", "1"},
      {"; c\r 1\n2", "2"},
      {"\f1", "error: unexpected token '\f' at byte 0"},
      {"\xc2\xa0"
       "1",
       "error: unexpected token '\xc2\xa0' at byte 0"},
      {"{#_ 0 :a #_ 1 2 #_ 3}", "{:a 2}"},
      {"1 #_ #_ 2 3", "1"},
      {"1 #_ #_ 2", "error: unexpected end of input at byte 9"},
      {"#_ 1", "error: unexpected end of input at byte 4"},
      {"1 #_ #foo 2", "error: invalid tag 'foo' at byte 6"},
      {"1 #_ [", "error: unexpected end of input at byte 6"},
  });
}

TEST(EdnReader, SymbolsAndLiterals) {
  // A malformed name is reported at its start: byte 3 in "[x a/b/c]", though the second slash is
  // at byte 6. Literal words count only as a whole token, so nil/a is a symbol. Numbers need a
  // digit before the point, which makes .5 a symbol.
  check_table({
      {"nil", "nil"},
      {"true", "true"},
      {"false", "false"},
      {"nil/a", "nil/a"},
      {"truex", "truex"},
      {"-", "-"},
      {"+", "+"},
      {".5", ".5"},
      {"-.5", "-.5"},
      {"/", "/"},
      {"a/b", "a/b"},
      {"a.b#c'd:e", "a.b#c'd:e"},
      {"/a", "error: invalid symbol at byte 0"},
      {"a/", "error: invalid symbol at byte 0"},
      {"a/1", "error: invalid symbol at byte 0"},
      {"a/b/c", "error: invalid symbol at byte 0"},
      {"a/#b", "error: invalid symbol at byte 0"},
      {"[x a/b/c]", "error: invalid symbol at byte 3"},
      {")", "error: unexpected token ')' at byte 0"},
      {"[1)", "error: unexpected token ')' at byte 2"},
      {"\xc3\xa9", "error: unexpected token '\xc3\xa9' at byte 0"},
      {"'a", "error: unexpected token ''' at byte 0"},
      {"^a", "error: unexpected token '^' at byte 0"},
      {"\x01", "error: unexpected token '\x01' at byte 0"},
      {"\xff", "error: invalid UTF-8 at byte 0"},
  });
}

TEST(EdnReader, Keywords) {
  // A character that cannot start the name is reported at its own byte, while a misplaced slash
  // further on is reported at the colon.
  check_table({
      {":a/b", ":a/b"},
      {":a", ":a"},
      {":-x?", ":-x?"},
      {":", "error: unexpected end of input at byte 1"},
      {":1", "error: unexpected token '1' at byte 1"},
      {"::a", "error: unexpected token ':' at byte 1"},
      {":/", "error: unexpected token '/' at byte 1"},
      {":#a", "error: unexpected token '#' at byte 1"},
      {":'a", "error: unexpected token ''' at byte 1"},
      {":a/", "error: invalid symbol at byte 0"},
      {"[1 :a/b/c]", "error: invalid symbol at byte 3"},
  });
  Edn k = read(":a/b");
  EXPECT_EQ(k.get_if<EdnKeyword>()->text.str(), "a/b");
}

TEST(EdnReader, Numbers) {
  // Integers outside 64 bits are errors and do not turn into floats. Floats that are too large
  // fail; too small ones become zero and keep their sign. After a leading zero 0.5 is read but 0e5
  // fails, and an N suffix is reported ahead of that, as in 01N. A number stops where its grammar
  // does: [1e+] holds 1 and the symbol e+, and in [1/2] the rest fails as a symbol at byte 2.
  check_table({
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "error: invalid number at byte 0"},
      {"-9223372036854775809", "error: invalid number at byte 0"},
      {"1e400", "error: invalid number at byte 0"},
      {"-1.5e400", "error: invalid number at byte 0"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"0.000001e-400", "0.0"},
      {"5e-324", "5e-324"},
      {"-0.0", "-0.0"},
      {"+5", "5"},
      {"+1.5", "1.5"},
      {"-0", "0"},
      {"0", "0"},
      {"0.5", "0.5"},
      {"1E3", "1000.0"},
      {"1e+3", "1000.0"},
      {"007", "error: invalid number at byte 0"},
      {"0e5", "error: invalid number at byte 0"},
      {"-01", "error: invalid number at byte 0"},
      {"00.5", "error: invalid number at byte 0"},
      {"12N", "error: unsupported feature 'bignum' at byte 0"},
      {"1.5M", "error: unsupported feature 'bignum' at byte 0"},
      {"01N", "error: unsupported feature 'bignum' at byte 0"},
      {"[1 -2N]", "error: unsupported feature 'bignum' at byte 3"},
      {"1.", "error: trailing content at byte 1"},
      {"[1.]", "[1 .]"},
      {"[1a]", "[1 a]"},
      {"[1e]", "[1 e]"},
      {"[1e+]", "[1 e+]"},
      {"[1/2]", "error: invalid symbol at byte 2"},
      {"[-a +b]", "[-a +b]"},
      {"1a", "error: trailing content at byte 1"},
  });
  Edn f = read("-0.0");
  ASSERT_NE(f.get_if<double>(), nullptr);
  // The sign is tested apart, since -0.0 == 0.0 holds for doubles.
  EXPECT_TRUE(std::signbit(*f.get_if<double>()));
  EXPECT_EQ(read("-9223372036854775808"), Edn::integer(std::numeric_limits<std::int64_t>::min()));
}

TEST(EdnReader, Strings) {
  check_table({
      {"\"a\\u0041\"", "\"aA\""},
      {"\"\\u00411\"", "\"A1\""},
      {"\"\\ud83d\\ude00\"", "error: invalid escape sequence at byte 1"},
      {"\"\\x\"", "error: invalid escape sequence at byte 1"},
      {"\"\\b\"", "error: invalid escape sequence at byte 1"},
      {"\"\\/\"", "error: invalid escape sequence at byte 1"},
      {"\"\\u12\"", "error: invalid escape sequence at byte 1"},
      {"\"\\u12", "error: invalid escape sequence at byte 1"},
      {"\"abc", "error: unexpected end of input at byte 4"},
      {"\"ab\\", "error: unexpected end of input at byte 3"},
      {"\"", "error: unexpected end of input at byte 1"},
      {"\"ab\\n", "error: unexpected end of input at byte 5"},
      {"\"a\nb\"", "\"a\\nb\""},
      {"\"\\\"\\\\\\n\\r\\t\"", "\"\\\"\\\\\\n\\r\\t\""},
      {"\"\xc3\xa9\xe2\x82\xac\"", "\"\xc3\xa9\xe2\x82\xac\""},
      {"\"\\u00e9\"", "\"\xc3\xa9\""},
      {"\"\\u00E9x\\u20ac\"", "\"\xc3\xa9x\xe2\x82\xac\""},
      {"\"a\xff\"", "error: invalid UTF-8 at byte 2"},
      {"\"\\n\xc0\x80\"", "error: invalid UTF-8 at byte 3"},
      {"\"\xed\xa0\x80\"", "error: invalid UTF-8 at byte 1"},
  });
  // Strings without escapes view the input; with escapes they own their text.
  std::string text = "[\"plain\" \"e\\\"sc\"]";
  Edn v = read(text);
  const auto& items = v.get_if<EdnVector>()->items;
  EXPECT_EQ(items[0].get_if<EdnString>()->text.str().data(), text.data() + 2);
  EXPECT_TRUE(items[1].get_if<EdnString>()->text.is_owned());
  EXPECT_EQ(items[1].get_if<EdnString>()->text.str(), "e\"sc");
}

TEST(EdnReader, Characters) {
  check_table({
      {"\\a", "\\a"},
      {"\\newline", "\\newline"},
      {"\\return", "\\return"},
      {"\\space", "\\space"},
      {"\\tab", "\\tab"},
      {"\\u0041", "\\A"},
      {"\\u00411", "error: trailing content at byte 6"},
      {"\\,", "\\,"},
      {"\\(", "\\("},
      {"\\\xc3\xa9", "\\\xc3\xa9"},
      {"\\u", "\\u"},
      {"\\n", "\\n"},
      {"\\ab", "error: invalid character literal at byte 1"},
      {"\\newlines", "error: invalid character literal at byte 1"},
      {"\\spaces", "error: invalid character literal at byte 1"},
      {"\\x1", "error: invalid character literal at byte 1"},
      {"\\uD800", "error: invalid character literal at byte 1"},
      {"\\u12", "error: invalid character literal at byte 1"},
      {"\\uxyzw", "error: invalid character literal at byte 1"},
      {"\\ ", "error: invalid character literal at byte 1"},
      {"\\\t", "error: invalid character literal at byte 1"},
      {"\\\xc2\xa0", "error: invalid character literal at byte 1"},
      {"\\\xe3\x80\x80", "error: invalid character literal at byte 1"},
      {"\\", "error: unexpected end of input at byte 1"},
      {"[\\a\\b]", "[\\a \\b]"},
      {"[\\newline\\a]", "[\\newline \\a]"},
      {"\\\xc3\xa9"
       "a",
       "error: trailing content at byte 3"},
      {"\\\xff", "error: invalid UTF-8 at byte 1"},
      {"\\u0000", "\\u0000"},
      {"\\u007f", "\\u007F"},
  });
  // A white-space character above 127 read from \u prints as \u again and reads back.
  EXPECT_EQ(show("\\u00a0"), "\\u00A0");
  EXPECT_EQ(show(show("\\u00a0")), "\\u00A0");
}

TEST(EdnReader, Collections) {
  // Lists and vectors with equal elements are equal, so (1) and [1] clash as map keys. The error
  // names the second key but waits for its value: {:a 1 :a} complains about the missing value
  // instead. Sets drop repeats silently and keep the element that came first.
  check_table({
      {"()", "()"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"#{}", "#{}"},
      {"(1 [2 {3 #{4}}])", "(1 [2 {3 #{4}}])"},
      {"[1[2]3]", "[1 [2] 3]"},
      {"{:b 2 :a 1}", "{:a 1 :b 2}"},
      {"{:a 1 :a 2}", "error: duplicate map key at byte 6"},
      {"{:a}", "error: unexpected token '}' at byte 3"},
      {"{:a 1 :b}", "error: unexpected token '}' at byte 8"},
      {"{:a 1 :a}", "error: unexpected token '}' at byte 8"},
      {"#{1 1}", "#{1}"},
      {"{(1) 1 [1] 2}", "error: duplicate map key at byte 7"},
      {"#{(1) [1]}", "#{(1)}"},
      {"{[1 2] 1 (1 2) 1}", "error: duplicate map key at byte 9"},
      {"{{:a 1 :b 2} 1 {:b 2 :a 1} 2}", "error: duplicate map key at byte 15"},
      {"[", "error: unexpected end of input at byte 1"},
      {"{:a", "error: unexpected end of input at byte 3"},
      {"{:a ", "error: unexpected end of input at byte 4"},
      {"#{1", "error: unexpected end of input at byte 3"},
      {"(]", "error: unexpected token ']' at byte 1"},
      {"#{1)", "error: unexpected token ')' at byte 3"},
      {"[1 2", "error: unexpected end of input at byte 4"},
  });
}

TEST(EdnReader, DuplicateKeysWhenAllowed) {
  ParseConfig config;
  config.allow_duplicate_keys = true;
  EXPECT_EQ(show("{:a 1 :a 2}", config), "{:a 2}");
  // The later value wins but the earlier key stays: (1) is kept with the 2 given for [1].
  EXPECT_EQ(show("{(1) 1 [1] 2}", config), "{(1) 2}");
}

TEST(EdnReader, NestingLimit) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  EXPECT_EQ(show(nested(128, '[', ']')), nested(128, '[', ']'));
  // The limit is 128 open collections. The 129th bracket is at byte 128, and the error points just
  // after it.
  EXPECT_EQ(show(nested(129, '[', ']')), "error: recursion limit exceeded at byte 129");
  EXPECT_EQ(show(nested(129, '(', ')')), "error: recursion limit exceeded at byte 129");
  // Maps and sets count alike; the set's limit is after "#{".
  std::string mixed;
  for (int i = 0; i < 127; ++i) mixed += "{:a ";
  // 127 maps take 508 bytes. One more reaches depth 128 and ends its key at byte 512, so "#{"
  // would open level 129 and fails at 514.
  EXPECT_EQ(error_of(mixed + "{:a #{"), "recursion limit exceeded at byte 514");
  EXPECT_EQ(error_of(mixed + "#{}" + std::string(127, '}')), "ok");
  // The budget is given back at each close: 200 vectors each nested 100 deep.
  std::string wide = "[";
  for (int i = 0; i < 200; ++i) wide += nested(100, '[', ']');
  wide += "]";
  EXPECT_EQ(error_of(wide), "ok");
  // Tags and discards take no unit of the budget.
  std::string tagged;
  for (int i = 0; i < 127; ++i) tagged += "#a/b [";
  // The leading bracket and the 127 tagged ones use up the limit, so a discard or tag that cost a
  // unit would fail here.
  EXPECT_EQ(error_of("[" + tagged + "#_ 1 #a/b 2" + std::string(127, ']') + "]"), "ok");
}

// The checking skip of a value that sits inside collections already open:
// its budget is what is left of the limit, discards before it included.
TEST(EdnReader, SkipUnderAGivenBudget) {
  auto skip = [](std::string_view text, std::size_t from, unsigned budget) -> std::string {
    std::size_t pos = from;
    // pos goes in as the start of the value and comes out just past it on success.
    auto r = vesk::edn::detail::skip_one_value(text, pos, budget);
    if (!r) return vesk::edn::EdnError(r.error()).message();
    return "ok " + std::to_string(pos);
  };
  // The value at byte 3 opens two levels. A budget of 2 carries the skip to byte 8; with 1 the
  // inner bracket at byte 4 fails, reported at 5.
  EXPECT_EQ(skip("[x [[1]] y]", 3, 2), "ok 8");
  EXPECT_EQ(skip("[x [[1]] y]", 3, 1), "recursion limit exceeded at byte 5");
  EXPECT_EQ(skip("[x #_[[]] [] y]", 3, 1), "recursion limit exceeded at byte 7");
  // The discarded [] gives its unit back, so one unit also serves the [] after it.
  EXPECT_EQ(skip("[x #_[] [] y]", 3, 1), "ok 10");
  EXPECT_EQ(skip("[x 5 y]", 3, 0), "ok 4");
  EXPECT_EQ(skip("[x [] y]", 3, 0), "recursion limit exceeded at byte 4");
  // Never more than the reader's own limit.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(skip(deep, 0, 1000), "recursion limit exceeded at byte 129");
}

TEST(EdnReader, Tags) {
  // Without configuration a tag needs a namespace unless it is inst or uuid. The values of those
  // two are not inspected, so #inst 5 passes. A discard may stand between a tag and its value.
  check_table({
      {"#inst \"nope\"", "#inst \"nope\""},
      {"#uuid 5", "#uuid 5"},
      {"#inst 5", "#inst 5"},
      {"#foo 1", "error: invalid tag 'foo' at byte 1"},
      {"[#nil 1]", "error: invalid tag 'nil' at byte 2"},
      {"#my/foo 1", "#my/foo 1"},
      {"#my/foo #my/bar [1]", "#my/foo #my/bar [1]"},
      {"#1", "error: unexpected token '1' at byte 1"},
      {"##Inf", "error: unexpected token '#' at byte 1"},
      {"#:a 1", "error: unexpected token ':' at byte 1"},
      {"#(1)", "error: unexpected token '(' at byte 1"},
      {"#'a", "error: unexpected token ''' at byte 1"},
      {"#\"a\"", "error: unexpected token '\"' at byte 1"},
      {"# a", "error: unexpected token ' ' at byte 1"},
      {"#", "error: unexpected end of input at byte 1"},
      {"#my/foo", "error: unexpected end of input at byte 7"},
      {"#my/foo ]", "error: unexpected token ']' at byte 8"},
      {"#a/b/c 1", "error: invalid symbol at byte 1"},
      {"#my/t #_ 1 2", "#my/t 2"},
  });
  ParseConfig any;
  any.allow_any_tag = true;
  EXPECT_EQ(show("#foo 1", any), "#foo 1");
  // allow_any_tag lifts the need for a namespace, not the spelling rules.
  EXPECT_EQ(show("#a/b/c 1", any), "error: invalid symbol at byte 1");

  ParseConfig readers;
  // What a tag reader returns replaces the tagged value, and registering the name is enough for it
  // to be accepted without setting allow_any_tag.
  readers.tag_readers.add("foo", std::make_shared<const std::function<std::expected<Edn, ParseError>(Edn)>>(
                                     [](Edn v) -> std::expected<Edn, ParseError> {
                                       return Edn::vector({Edn::keyword("foo"), std::move(v)});
                                     }));
  readers.tag_readers.add("bad", std::make_shared<const std::function<std::expected<Edn, ParseError>(Edn)>>(
                                     [](Edn) -> std::expected<Edn, ParseError> {
                                       // Byte 99 lies outside the ten-byte input used below, which
                                       // shows that this error is passed on unchanged and not
                                       // given the tag's position.
                                       return std::unexpected(ParseError::TagReaderFailed{"bad", "no", 99});
                                     }));
  EXPECT_EQ(show("#foo 1", readers), "[:foo 1]");
  EXPECT_EQ(show("#foo #foo 1", readers), "[:foo [:foo 1]]");
  EXPECT_EQ(show("[0 #bad 1]", readers), "error: tag reader 'bad' failed at byte 99: no");
  ASSERT_NE(readers.tag_readers.get("foo"), nullptr);
  EXPECT_EQ(readers.tag_readers.get("fo"), nullptr);
  EXPECT_EQ(TagReaders().get("foo"), nullptr);
}

// Chains of a million tags or discards end in a value or an error.
TEST(EdnReader, LongChainsOfTagsAndDiscards) {
  // A reader that recursed once per link could exhaust the call stack at this length.
  constexpr int kLinks = 1000000;
  std::string tags;
  for (int i = 0; i < kLinks; ++i) tags += "#a/b ";
  EXPECT_EQ(error_of(tags + "1"), "ok");
  EXPECT_EQ(error_of(tags), "unexpected end of input at byte 5000000");
  // The chain is 5 bytes a link, so the added # is at byte 5000000 and its name one further.
  EXPECT_EQ(error_of(tags + "#foo 1"), "invalid tag 'foo' at byte 5000001");

  std::string discards;
  for (int i = 0; i < kLinks; ++i) discards += "#_ ";
  std::string values;
  for (int i = 0; i < kLinks; ++i) values += "1 ";
  // The million discards consume the million ones and leave the 7.
  EXPECT_EQ(show(discards + values + "7"), "7");
  EXPECT_EQ(error_of(discards + values), "unexpected end of input at byte 5000000");

  std::string mixed;
  for (int i = 0; i < kLinks; ++i) mixed += "#a/b #_ ";
  // Each discard drops the next tagged value, which itself waits for one. With two links x is
  // dropped, the inner tag takes one y and the outer tag the other, so n links need one x and n
  // times y.
  std::string tail = "x";
  for (int i = 0; i < kLinks; ++i) tail += " y";
  EXPECT_EQ(error_of(mixed + tail), "ok");
  std::string nested_discards = "[";
  for (int i = 0; i < kLinks; ++i) nested_discards += "#_ #_ 1 #a/b ";
  // A link is 13 bytes, so the bracket sits at 1 + 13000000 + 3. The innermost tag takes 2, the
  // next one out takes 3, and the one around that finds the bracket instead of a value.
  EXPECT_EQ(error_of(nested_discards + "2 3]"), "unexpected token ']' at byte 13000004");
}

TEST(EdnReader, ReadStringWrapsParseErrors) {
  auto r = read_string("1 2");
  ASSERT_FALSE(r.has_value());
  // Index 0 is the ParseError alternative, which std::get<0> below relies on.
  ASSERT_EQ(r.error().error.index(), 0u);
  EXPECT_EQ(r.error().message(), "trailing content at byte 2");
  EXPECT_EQ(std::get<0>(r.error().error), ParseError(ParseError::TrailingContent{2}));
  EXPECT_EQ(&default_config(), &default_config());
}

TEST(EdnReader, ViewsOfTheInput) {
  std::string text = "[:kw sym #my/tag 1]";
  Edn v = read(text);
  const auto& items = v.get_if<EdnVector>()->items;
  // Names are stored without their colon or #, so they start at bytes 2 and 10. Comparing
  // addresses shows that they point into text, which must outlive v.
  EXPECT_EQ(items[0].get_if<EdnKeyword>()->text.str().data(), text.data() + 2);
  EXPECT_EQ(items[1].get_if<EdnSymbol>()->text.str().data(), text.data() + 5);
  EXPECT_EQ(items[2].get_if<EdnTagged>()->tag.text.str().data(), text.data() + 10);
}

}  // namespace
