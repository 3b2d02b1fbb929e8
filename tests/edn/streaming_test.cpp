#include <gtest/gtest.h>

#include <string>

#include "edn_test_util.hpp"

namespace {

using namespace edn_test;

template <class T>
std::string err(const std::expected<T, ParseError>& r) {
  return r ? "ok" : r.error().message();
}

TEST(EdnStream, ConsumeByte) {
  {
    EdnStreamDeserializer d("  {");
    ASSERT_TRUE(d.consume_byte('{').has_value());
    EXPECT_EQ(d.position(), 3u);
  }
  EXPECT_EQ(err(EdnStreamDeserializer("]").consume_byte('}')), "unexpected token ']' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer("").consume_byte('}')), "unexpected end of input at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer(" ; c\n ").consume_byte('}')), "unexpected end of input at byte 6");
  EXPECT_EQ(err(EdnStreamDeserializer("#{").consume_byte('{')), "unexpected token '#' at byte 0");
  // A character that is not ASCII is shown whole, as written; bytes that are
  // no UTF-8 are named as such.
  EXPECT_EQ(err(EdnStreamDeserializer("\xc3\xa9").consume_byte('{')), "unexpected token '\xc3\xa9' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer(" \xef\xbb\xbf{").consume_byte('{')),
            "unexpected token '\xef\xbb\xbf' at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("\xe4\xb8\xad").read_keyword_name()),
            "unexpected token '\xe4\xb8\xad' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer(":\xc3\xa9").read_keyword_name()), "unexpected token '\xc3\xa9' at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("\xc3").consume_byte('{')), "invalid UTF-8 at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer(":\xff").read_keyword_name()), "invalid UTF-8 at byte 1");
  {
    EdnStreamDeserializer d(" ");
    auto r = d.try_consume_byte('}');
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_EQ(d.position(), 1u);
  }
  {
    EdnStreamDeserializer d("#_ 1 ]");
    EXPECT_TRUE(*d.try_consume_byte(']'));
    EXPECT_EQ(d.position(), 6u);
  }
  EXPECT_EQ(err(EdnStreamDeserializer("#_ #foo 1 ]").try_consume_byte(']')), "invalid tag 'foo' at byte 4");
}

TEST(EdnStream, KeywordNames) {
  for (const char* text : {":a", ";c\n:a", "#_ 1 :a", "#_ #_ 1 2 :a", "#_ [1 #_ 2] ; x\n #_:b :a"}) {
    EdnStreamDeserializer d(text);
    auto r = d.read_keyword_name();
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    EXPECT_EQ(*r, "a") << text;
  }
  EXPECT_EQ(*EdnStreamDeserializer(":a/b").read_keyword_name(), "a/b");
  EXPECT_EQ(*EdnStreamDeserializer(":1").read_keyword_name(), "1");
  EXPECT_EQ(err(EdnStreamDeserializer(":").read_keyword_name()), "unexpected end of input at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer(":/").read_keyword_name()), "unexpected token '/' at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer(":#").read_keyword_name()), "unexpected token '#' at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer(":a/").read_keyword_name()), "invalid symbol at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("a").read_keyword_name()), "unexpected token 'a' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer("#_ :a").read_keyword_name()), "unexpected end of input at byte 5");
  EXPECT_EQ(err(EdnStreamDeserializer("#_").read_keyword_name()), "unexpected end of input at byte 2");
  // The name is a view of the text.
  std::string text = "  :name";
  EdnStreamDeserializer d(text);
  EXPECT_EQ(d.read_keyword_name()->data(), text.data() + 3);
  EXPECT_EQ(d.position(), 7u);
}

TEST(EdnStream, Strings) {
  std::string text = "\"ab\"";
  EdnStreamDeserializer d(text);
  auto s = d.read_string();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->str(), "ab");
  EXPECT_FALSE(s->is_owned());
  EXPECT_EQ(s->str().data(), text.data() + 1);

  EdnStreamDeserializer e("\"a\\nb\" \"c\\td\"");
  auto s1 = e.read_string();
  auto s2 = e.read_string();
  ASSERT_TRUE(s1 && s2);
  EXPECT_TRUE(s1->is_owned());
  EXPECT_EQ(s1->str(), "a\nb");
  EXPECT_EQ(s2->str(), "c\td");

  EXPECT_EQ(EdnStreamDeserializer("\"\\u00e9\"").read_string()->str(), "\xc3\xa9");
  EXPECT_EQ(EdnStreamDeserializer("\"\\\"\\\\\\r\"").read_string()->str(), "\"\\\r");
  EXPECT_EQ(err(EdnStreamDeserializer("\"ab").read_string()), "unexpected end of input at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("\"a\\nb").read_string()), "unexpected end of input at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("\"ab\\").read_string()), "invalid escape sequence at byte 3");
  EXPECT_EQ(err(EdnStreamDeserializer("\"\\uD800\"").read_string()), "invalid escape sequence at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("\"\\u12\"").read_string()), "invalid escape sequence at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("\"\\x\"").read_string()), "invalid escape sequence at byte 1");
  // The byte named is the first of the character that is no UTF-8.
  EXPECT_EQ(err(EdnStreamDeserializer("  \"a\xff\"").read_string()), "invalid UTF-8 at byte 4");
  EXPECT_EQ(err(EdnStreamDeserializer("\"\\n\xff\"").read_string()), "invalid UTF-8 at byte 3");
  EXPECT_EQ(err(EdnStreamDeserializer("\"\u00e9\\n\xc3(\"").read_string()), "invalid UTF-8 at byte 5");
  EXPECT_EQ(err(EdnStreamDeserializer("\"\\u00e9\xed\xa0\x80\"").read_string()), "invalid UTF-8 at byte 7");
  EXPECT_EQ(err(EdnStreamDeserializer("1").read_string()), "unexpected token '1' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer("").read_string()), "unexpected end of input at byte 0");

  EXPECT_EQ(EdnStreamDeserializer(":k").read_string_or_keyword()->str(), "k");
  EXPECT_EQ(EdnStreamDeserializer("\"k\"").read_string_or_keyword()->str(), "k");
  EXPECT_EQ(err(EdnStreamDeserializer("1").read_string_or_keyword()), "unexpected token '1' at byte 0");
}

TEST(EdnStream, Integers) {
  struct Case {
    const char* text;
    std::int64_t value;
    std::size_t pos;
  };
  for (auto c :
       {Case{"42", 42, 2}, Case{"0", 0, 1}, Case{"-0", 0, 2}, Case{"+7", 7, 2},
        Case{"-9223372036854775808", INT64_MIN, 20}, Case{"9223372036854775807", INT64_MAX, 19}, Case{"5x", 5, 1},
        Case{" 123456789012345678 ", 123456789012345678, 19}, Case{"-1234567890123456789", -1234567890123456789, 20}}) {
    EdnStreamDeserializer d(c.text);
    auto r = d.read_i64();
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(*r, c.value) << c.text;
    EXPECT_EQ(d.position(), c.pos) << c.text;
  }
  for (const char* bad : {"007", "1.5", "1e3", "x", "9223372036854775808", "-9223372036854775809", "1.", "0.5"})
    EXPECT_EQ(err(EdnStreamDeserializer(bad).read_i64()), "invalid number at byte 0") << bad;
  EXPECT_EQ(err(EdnStreamDeserializer(" 1.5").read_i64()), "invalid number at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("12N").read_i64()), "unsupported feature 'bignum' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer("1.5M").read_i64()), "unsupported feature 'bignum' at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer("-").read_i64()), "unexpected end of input at byte 0");
  EXPECT_EQ(err(EdnStreamDeserializer("").read_i64()), "unexpected end of input at byte 0");
}

TEST(EdnStream, SkipAndSlice) {
  {
    EdnStreamDeserializer d("[1 {:a 2}] :b");
    ASSERT_TRUE(d.skip_value().has_value());
    EXPECT_EQ(d.position(), 10u);
    EXPECT_EQ(*d.read_keyword_name(), "b");
    EXPECT_TRUE(d.expect_eof().has_value());
  }
  {
    EdnStreamDeserializer d(":a [1 2");
    ASSERT_TRUE(d.read_keyword_name().has_value());
    EXPECT_EQ(err(d.skip_value()), "unexpected end of input at byte 7");
  }
  {
    EdnStreamDeserializer d(":a [1 #foo 2]");
    ASSERT_TRUE(d.read_keyword_name().has_value());
    EXPECT_EQ(err(d.read_skip_value()), "invalid tag 'foo' at byte 7");
  }
  EXPECT_EQ(err(EdnStreamDeserializer("#foo 1").skip_value()), "invalid tag 'foo' at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("{:a 1 :a 2}").skip_value()), "duplicate map key at byte 6");
  {
    std::string text = "  {:a 1}  :b";
    EdnStreamDeserializer d(text);
    auto s = d.read_value_slice();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(*s, "{:a 1}");
    EXPECT_EQ(s->data(), text.data() + 2);
    EXPECT_EQ(d.position(), 8u);
  }
  {
    EdnStreamDeserializer d("#_ 0 [1 #_ 2 ; c\n 3] 4");
    EXPECT_EQ(*d.read_value_slice(), "[1 #_ 2 ; c\n 3]");
    EXPECT_EQ(*d.read_i64(), 4);
  }
  {
    // Nesting beyond 128 is refused by the skip, counted from the whole text.
    std::string deep = ":k " + std::string(129, '[') + std::string(129, ']');
    EdnStreamDeserializer d(deep);
    ASSERT_TRUE(d.read_keyword_name().has_value());
    EXPECT_EQ(err(d.skip_value()), "recursion limit exceeded at byte 132");
  }
}

TEST(EdnStream, ExpectEof) {
  EXPECT_TRUE(EdnStreamDeserializer(" ; c\n ,").expect_eof().has_value());
  EXPECT_TRUE(EdnStreamDeserializer("#_ 1").expect_eof().has_value());
  EXPECT_EQ(err(EdnStreamDeserializer(" x").expect_eof()), "trailing content at byte 1");
  EXPECT_EQ(err(EdnStreamDeserializer("#_").expect_eof()), "unexpected end of input at byte 2");
}

TEST(EdnStream, LongDiscardChains) {
  std::string text;
  for (int i = 0; i < 1000000; ++i) text += "#_ ";
  for (int i = 0; i < 1000000; ++i) text += "#a/b 1 ";
  text += ":done";
  EdnStreamDeserializer d(text);
  auto r = d.read_keyword_name();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "done");
}

// A document read the way document readers do.
TEST(EdnStream, ReadsAMapDocument) {
  EdnStreamDeserializer d("{:atoms [1 2 3] :name \"x\" :extra {:deep [#{1}]}} ; end");
  ASSERT_TRUE(d.consume_byte('{').has_value());
  std::vector<std::int64_t> atoms;
  std::string name;
  while (!*d.try_consume_byte('}')) {
    auto key = d.read_keyword_name();
    ASSERT_TRUE(key.has_value());
    if (*key == "atoms") {
      ASSERT_TRUE(d.consume_byte('[').has_value());
      while (!*d.try_consume_byte(']')) atoms.push_back(*d.read_i64());
    } else if (*key == "name") {
      name = std::string(d.read_string()->str());
    } else {
      ASSERT_TRUE(d.skip_value().has_value());
    }
  }
  EXPECT_TRUE(d.expect_eof().has_value());
  EXPECT_EQ(atoms, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(name, "x");
}

}  // namespace
