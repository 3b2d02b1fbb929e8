#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "edn_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/stop.hpp"

namespace {

using namespace edn_test;

template <class T>
std::string de_message(const Edn& v) {
  auto r = from_edn<T>(v);
  return r ? "ok" : r.error().message();
}

TEST(EdnTraits, PlainConversions) {
  EXPECT_EQ(de_message<std::uint32_t>(read("-1")), "value '-1' out of range for u32 at <root>");
  EXPECT_EQ(de_message<std::uint32_t>(read("4294967296")), "value '4294967296' out of range for u32 at <root>");
  EXPECT_EQ(*from_edn<std::uint32_t>(read("4294967295")), 4294967295u);
  EXPECT_EQ(de_message<std::uint32_t>(read("1.0")), "type mismatch at <root>: expected int, got float");
  EXPECT_EQ(de_message<std::size_t>(read("-1")), "value '-1' out of range for usize at <root>");
  EXPECT_EQ(*from_edn<std::size_t>(read("0")), 0u);
  EXPECT_EQ(*from_edn<std::size_t>(read("9223372036854775807")), 9223372036854775807u);
  EXPECT_EQ(de_message<std::size_t>(read("\"x\"")), "type mismatch at <root>: expected int, got string");
  EXPECT_EQ((*from_edn<std::vector<std::size_t>>(read("(1 2)"))), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ((*from_edn<std::vector<std::size_t>>(read("[1 2]"))), (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(de_message<std::vector<std::size_t>>(read("{}")), "type mismatch at <root>: expected vector, got map");
  EXPECT_EQ(de_message<std::vector<std::size_t>>(read("[1 \"x\" 2]")),
            "type mismatch at <root>: expected int, got string");
  EXPECT_EQ(de_message<std::vector<std::vector<std::size_t>>>(read("[[1] [-2]]")),
            "value '-2' out of range for usize at <root>");
  EXPECT_EQ(*from_edn<Edn>(read("[1 {:a 2}]")), read("[1 {:a 2}]"));
}

TEST(EdnTraits, CountsToEdn) {
  EXPECT_EQ(to_edn(std::size_t{0}), Edn::integer(0));
  EXPECT_EQ(to_edn(std::size_t{9223372036854775807u}), Edn::integer(9223372036854775807));
  auto r = ToEdn<std::size_t>::try_to_edn(9223372036854775808u);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "usize value 9223372036854775808 exceeds i64::MAX");
  EXPECT_THROW(
      {
        try {
          (void)to_edn(std::size_t{18446744073709551615u});
        } catch (const vesk::Stop& e) {
          EXPECT_STREQ(e.what(), "usize value 18446744073709551615 exceeds i64::MAX");
          throw;
        }
      },
      vesk::Stop);
}

TEST(EdnTraits, MapHelper) {
  {
    Edn m = read("{:id 5}");
    EdnMapHelper h(*m.get_if<EdnMap>());
    EXPECT_EQ(*h.required<std::size_t>("id"), 5u);
    EXPECT_TRUE(std::move(h).finalize().has_value());
  }
  {
    Edn m = read("{}");
    EdnMapHelper h(*m.get_if<EdnMap>());
    EXPECT_EQ(h.required<std::size_t>("id").error().message(), "missing required field 'id' at <root>");
  }
  {
    Edn m = read("{:id 5 :extra 1}");
    EdnMapHelper h(*m.get_if<EdnMap>());
    ASSERT_TRUE(h.required<std::size_t>("id").has_value());
    EXPECT_EQ(std::move(h).finalize().error().message(), "unknown field 'extra' at <root>");
  }
  {
    Edn m = read("{:id 5 \"extra\" 1 7 8 sym 1}");
    EdnMapHelper h(*m.get_if<EdnMap>());
    ASSERT_TRUE(h.required<std::size_t>("id").has_value());
    EXPECT_TRUE(std::move(h).finalize().has_value());
  }
  {
    Edn m = read("{:ns/id 5}");
    EdnMapHelper h(*m.get_if<EdnMap>());
    auto r = h.required<std::size_t>("id");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(std::holds_alternative<DeError::MissingField>(r.error().error));
    EXPECT_EQ(std::move(h).finalize().error().message(), "unknown field 'ns/id' at <root>");
  }
  {
    Edn m = read("{:a 1}");
    EdnMapHelper h(*m.get_if<EdnMap>());
    auto none = h.optional<Edn>("b");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    auto some = h.optional<Edn>("a");
    ASSERT_TRUE(some.has_value() && some->has_value());
    EXPECT_EQ(**some, Edn::integer(1));
    EXPECT_TRUE(std::move(h).finalize().has_value());
  }
  {
    // A failed conversion still marks its key as read; its error has no path.
    Edn m = read("{:id \"x\"}");
    EdnMapHelper h(*m.get_if<EdnMap>(), DePath{{"atoms", "[0]"}});
    EXPECT_EQ(h.required<std::size_t>("id").error().message(), "type mismatch at <root>: expected int, got string");
    EXPECT_EQ(h.required<std::size_t>("gone").error().message(), "missing required field 'gone' at atoms[0]");
    EXPECT_TRUE(std::move(h).finalize().has_value());
  }
  {
    // The first unread keyword in the map's own order is reported, also
    // once the map has a hash index.
    std::string text = "{:keep 1";
    for (int i = 50; i > 0; --i) text += fmt::format(" :z{} 0", i);
    text += " :m 0 :b 2}";
    Edn m = read(text);
    EdnMapHelper h(*m.get_if<EdnMap>(), DePath{{"p"}});
    ASSERT_TRUE(h.required<Edn>("keep").has_value());
    EXPECT_EQ(std::move(h).finalize().error().message(), "unknown field 'z50' at p");
  }
}

TEST(EdnTraits, FromEdnStr) {
  auto ok = from_edn_str<std::vector<std::size_t>>("[1 2 3]");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 3u);
  EXPECT_EQ(from_edn_str<std::size_t>("1 2").error().message(), "trailing content at byte 2");
  EXPECT_EQ(from_edn_str<std::size_t>(":a").error().message(), "type mismatch at <root>: expected int, got keyword");
}

TEST(EdnErrors, Messages) {
  using P = ParseError;
  std::vector<std::pair<ParseError, std::string>> parse = {
      {P::UnexpectedEof{3}, "unexpected end of input at byte 3"},
      {P::UnexpectedToken{U'é', 0}, "unexpected token 'é' at byte 0"},
      {P::InvalidNumber{1}, "invalid number at byte 1"},
      {P::InvalidEscape{2}, "invalid escape sequence at byte 2"},
      {P::InvalidChar{3}, "invalid character literal at byte 3"},
      {P::InvalidSymbol{4}, "invalid symbol at byte 4"},
      {P::DuplicateKey{5}, "duplicate map key at byte 5"},
      {P::InvalidTag{"foo", 6}, "invalid tag 'foo' at byte 6"},
      {P::InvalidInst{"bad date"}, "invalid #inst: bad date"},
      {P::InvalidUuid{"bad"}, "invalid #uuid: bad"},
      {P::TrailingContent{7}, "trailing content at byte 7"},
      {P::Unsupported{"bignum", 8}, "unsupported feature 'bignum' at byte 8"},
      {P::RecursionLimit{9}, "recursion limit exceeded at byte 9"},
      {P::InvalidUtf8{10}, "invalid UTF-8 at byte 10"},
      {P::TagReaderFailed{"t", "why", 11}, "tag reader 't' failed at byte 11: why"},
  };
  for (const auto& [e, text] : parse) {
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(EdnError(e).message(), text);
  }
  EXPECT_EQ(vesk::debug(ParseError(P::InvalidTag{"foo", 6})), "InvalidTag { tag: \"foo\", pos: 6 }");
  EXPECT_EQ(ParseError(P::InvalidTag{"foo", 6}).shifted(10), ParseError(P::InvalidTag{"foo", 16}));
  EXPECT_EQ(ParseError(P::InvalidInst{"x"}).shifted(10), ParseError(P::InvalidInst{"x"}));

  using D = DeError;
  DePath ab{{"a", "b"}};
  std::vector<std::pair<DeError, std::string>> de = {
      {D::MissingField{"k", {}}, "missing required field 'k' at <root>"},
      {D::MissingField{"k", ab}, "missing required field 'k' at ab"},
      {D::UnknownField{"k", DePath{{"ab", "cd"}}}, "unknown field 'k' at abcd"},
      {D::TypeMismatch{"int", "map", ab}, "type mismatch at ab: expected int, got map"},
      {D::OutOfRange{"-1", "u32", {}}, "value '-1' out of range for u32 at <root>"},
      {D::Unsupported{"ratios"}, "unsupported: ratios"},
      {D::Subgrammar{"g", "m", ab}, "g: m"},
      {D::Custom{"free text"}, "free text"},
  };
  for (const auto& [e, text] : de) {
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(EdnError(e).message(), text);
  }
  auto sub = DeError::subgrammar("g", ParseError(P::TrailingContent{2}));
  EXPECT_EQ(sub.message(), "g: trailing content at byte 2");
  EXPECT_TRUE(std::get<D::Subgrammar>(sub.error).path.segments.empty());
  EXPECT_EQ(vesk::debug(DeError(D::MissingField{"k", ab})), "MissingField { key: \"k\", path: [\"a\", \"b\"] }");

  using S = SerError;
  std::vector<std::pair<SerError, std::string>> ser = {
      {S::Unrepresentable{"NaN"}, "EDN cannot represent NaN"},
      {S::Unsupported{"x"}, "unsupported: x"},
      {S::OutOfRange{"5", "u8"}, "value '5' out of range for u8"},
      {S::Custom{"c"}, "c"},
  };
  for (const auto& [e, text] : ser) {
    EXPECT_EQ(e.message(), text);
    EXPECT_EQ(EdnError(e).message(), text);
  }
  EXPECT_EQ(vesk::debug(EdnError(ParseError(P::TrailingContent{2}))), "Parse(TrailingContent { pos: 2 })");
}

}  // namespace
