#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/core.h>

#include "edn_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace edn_test;

Edn ints(std::initializer_list<std::int64_t> xs, bool as_list) {
  std::vector<Edn> items;
  for (auto x : xs) items.push_back(Edn::integer(x));
  return as_list ? Edn::list(std::move(items)) : Edn::vector(std::move(items));
}

TEST(EdnValue, ListAndVectorWithEqualElementsAreOneValue) {
  Edn l = ints({1, 2}, true);
  Edn v = ints({1, 2}, false);
  EXPECT_EQ(l, v);
  EXPECT_EQ(l <=> v, std::strong_ordering::equal);
  EXPECT_EQ(vesk::structural_hash(l), vesk::structural_hash(v));

  EdnMap m;
  EXPECT_FALSE(m.insert(l, Edn::integer(1)).has_value());
  auto old = m.insert(v, Edn::integer(2));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, Edn::integer(1));
  ASSERT_EQ(m.size(), 1u);
  // The stored key stays the list; the new value replaces the old one.
  EXPECT_EQ(m.begin()->first.kind(), Edn::Kind::List);
  EXPECT_EQ(m.begin()->second, Edn::integer(2));
  EXPECT_EQ(print(Edn(std::move(m))), "{(1 2) 2}");
}

TEST(EdnValue, OrderClassesLeadTheOrder) {
  EXPECT_NE(Edn::integer(1), Edn::float_(1.0));
  EXPECT_LT(Edn::integer(5), Edn::float_(0.5));
  EXPECT_LT(Edn::string("a"), Edn::keyword("a"));
  EXPECT_LT(Edn::keyword("a"), Edn::symbol("a"));
  // One value of each variant, ascending by class.
  std::vector<Edn> rising = {Edn(),
                             Edn::boolean(false),
                             Edn::boolean(true),
                             Edn::integer(std::numeric_limits<std::int64_t>::max()),
                             Edn::float_(-1e300),
                             Edn::character(U'a'),
                             Edn::string("zzz"),
                             Edn::keyword("a"),
                             Edn::symbol("a"),
                             ints({}, true),
                             Edn(EdnMap()),
                             Edn(EdnSet()),
                             Edn::tagged("a/b", Edn())};
  for (std::size_t i = 0; i + 1 < rising.size(); ++i) {
    EXPECT_LT(rising[i], rising[i + 1]) << i;
    EXPECT_GT(rising[i + 1], rising[i]) << i;
  }
  // Texts compare as unsigned bytes, shorter prefix first.
  EXPECT_LT(Edn::string("a"), Edn::string("ab"));
  EXPECT_LT(Edn::string("z"), Edn::string("\xc3\xa9"));
}

TEST(EdnValue, FloatsByBitsAndTotalOrder) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Edn::float_(nan), Edn::float_(nan));
  EXPECT_NE(Edn::float_(0.0), Edn::float_(-0.0));
  EXPECT_LT(Edn::float_(-0.0), Edn::float_(0.0));
  double inf = std::numeric_limits<double>::infinity();
  std::vector<double> rising = {-nan, -inf, -1e10, -1.0, -1e-300, -0.0, 0.0, 5e-324, 1.0, inf, nan};
  for (std::size_t i = 0; i + 1 < rising.size(); ++i)
    EXPECT_LT(Edn::float_(rising[i]), Edn::float_(rising[i + 1])) << i;
}

TEST(EdnValue, MapAndSetOrder) {
  EXPECT_GT(read("{:a 2}"), read("{:a 1 :b 0}"));
  EXPECT_LT(read("{}"), read("{nil nil}"));
  EXPECT_LT(read("#{}"), read("#{nil}"));
  EXPECT_LT(read("#{1 2}"), read("#{1 3}"));
  EXPECT_LT(read("#{1 2}"), read("#{1 2 3}"));
  EXPECT_LT(read("#my/t 1"), read("#my/u 0"));
  EXPECT_LT(read("#my/t 1"), read("#my/t 2"));
}

TEST(EdnValue, MapsWithTheSameContentAreEqualWhateverTheInsertionOrder) {
  // Large enough for the hashed index.
  EdnMap a, b;
  for (int i = 0; i < 100; ++i) a.insert(Edn::keyword(fmt::format("k{}", i)), Edn::integer(i));
  for (int i = 99; i >= 0; --i) b.insert(Edn::keyword(fmt::format("k{}", i)), Edn::integer(i));
  Edn x(a), y(b);
  EXPECT_EQ(x, y);
  EXPECT_EQ(x <=> y, std::strong_ordering::equal);
  EXPECT_EQ(vesk::structural_hash(x), vesk::structural_hash(y));
  EXPECT_EQ(print(x), print(y));
  b.insert(Edn::keyword("k5"), Edn::integer(-5));
  EXPECT_NE(Edn(a), Edn(b));
  EXPECT_LT(Edn(b), Edn(a));  // first difference: :k5 -5 < :k5 5
  EdnSet s, t;
  for (int i = 0; i < 50; ++i) s.insert(Edn::integer(i));
  for (int i = 49; i >= 0; --i) t.insert(Edn::integer(i));
  EXPECT_EQ(Edn(s), Edn(t));
  EXPECT_EQ(vesk::structural_hash(Edn(s)), vesk::structural_hash(Edn(t)));
}

TEST(EdnValue, KeyLookupByBorrowedKeys) {
  EXPECT_EQ(read("{:ns/a 1}").get_if<EdnMap>()->get_keyword("a"), nullptr);
  ASSERT_NE(read("{:ns/a 1}").get_if<EdnMap>()->get_keyword("ns/a"), nullptr);
  Edn m = read("{:a 1}");
  ASSERT_NE(m.get_if<EdnMap>()->get_keyword("a"), nullptr);
  EXPECT_EQ(*m.get_if<EdnMap>()->get_keyword("a"), Edn::integer(1));
  EXPECT_EQ(read("{\"a\" 1}").get_if<EdnMap>()->get_keyword("a"), nullptr);
  EXPECT_EQ(EdnMap().get_keyword("a"), nullptr);

  // Every kind of key is found by its mirror, in small and hashed maps.
  for (int size : {3, 40}) {
    std::string text = "{";
    for (int i = 0; i < size; ++i) text += fmt::format(" {} {}", i, i);
    text += " nil 0 true 1 2.5 2 \\x 3 \"s\" 4 :k 5 sym 6 (1 2) 7 {:a 1} 8 #{1} 9 #my/t [1] 10}";
    Edn big = read(text);
    const auto& map = *big.get_if<EdnMap>();
    for (const auto& [k, v] : map) {
      const Edn* found = map.get_ref(EdnKeyRef::of(k));
      ASSERT_NE(found, nullptr) << print(k);
      EXPECT_EQ(*found, v);
      EXPECT_TRUE(map.contains_key(k.clone()));
    }
    std::vector<Edn> seq = {Edn::integer(1), Edn::integer(2)};
    ASSERT_NE(map.get_ref(EdnKeyRef::vector(seq)), nullptr);
    EXPECT_EQ(*map.get_ref(EdnKeyRef::vector(seq)), Edn::integer(7));
    EXPECT_EQ(map.get_ref(EdnKeyRef::string("k")), nullptr);
    EXPECT_EQ(map.get_ref(EdnKeyRef::symbol("k")), nullptr);
    EXPECT_NE(map.get_ref(EdnKeyRef::integer_(size - 1)), nullptr);
    EXPECT_EQ(map.get_ref(EdnKeyRef::integer_(size)), nullptr);
  }
}

TEST(EdnValue, SetInsertKeepsTheFirstMember) {
  EdnSet s;
  EXPECT_TRUE(s.insert(ints({1}, true)));
  EXPECT_FALSE(s.insert(ints({1}, false)));
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s.begin()->kind(), Edn::Kind::List);
}

TEST(EdnValue, KeywordNames) {
  struct Case {
    const char* text;
    const char* name;
  };
  for (auto [text, name] :
       {Case{"a/b", "b"}, Case{"a", "a"}, Case{"/", "/"}, Case{"a/b/c", "c"}, Case{"a/", ""}, Case{"/a", "/a"}}) {
    EXPECT_EQ(EdnKeyword{EdnText::owned(text)}.name(), name) << text;
  }
  EXPECT_EQ(EdnKeyword{EdnText::owned("ns/a")}.to_string(), ":ns/a");
  EXPECT_EQ(EdnSymbol{EdnText::owned("ns/a")}.to_string(), "ns/a");
}

TEST(EdnValue, KindNames) {
  std::vector<std::pair<const char*, const char*>> cases = {
      {"nil", "nil"},      {"true", "bool"},  {"1", "int"},        {"1.5", "float"}, {"\\a", "char"},
      {"\"s\"", "string"}, {":k", "keyword"}, {"s", "symbol"},     {"()", "list"},   {"[]", "vector"},
      {"{}", "map"},       {"#{}", "set"},    {"#a/b 1", "tagged"}};
  for (auto [text, kind] : cases) EXPECT_STREQ(read(text).kind_name(), kind) << text;
}

TEST(EdnValue, CopiesAreDeepAndViewsStayViews) {
  std::string text = "[\"plain\" \"esc\\n\" :kw #my/t {1 #{2}}]";
  Edn a = read(text);
  Edn b = a.clone();
  EXPECT_EQ(a, b);
  const auto& items = b.get_if<EdnVector>()->items;
  EXPECT_FALSE(items[0].get_if<EdnString>()->text.is_owned());
  EXPECT_TRUE(items[1].get_if<EdnString>()->text.is_owned());
  EXPECT_NE(items[1].get_if<EdnString>()->text.str().data(),
            a.get_if<EdnVector>()->items[1].get_if<EdnString>()->text.str().data());
  // Owned values outlive the text they were built from.
  Edn owned = Edn::vector({Edn::string(std::string("abc")), Edn::keyword(std::string("k"))});
  Edn copy = owned;
  owned = Edn();
  EXPECT_EQ(print(copy), "[\"abc\" :k]");
}

// A chain of a million tags is built, copied, compared, hashed, printed and
// destroyed without recursing per link.
TEST(EdnValue, LongTagChainsNeverRecurse) {
  constexpr int kLinks = 1000000;
  Edn chain = Edn::integer(1);
  for (int i = 0; i < kLinks; ++i) chain = Edn(EdnTagged(EdnSymbol{EdnText::view("a/b")}, std::move(chain)));
  Edn copy = chain;
  EXPECT_EQ(copy, chain);
  EXPECT_EQ(copy <=> chain, std::strong_ordering::equal);
  EXPECT_EQ(vesk::structural_hash(copy), vesk::structural_hash(chain));
  auto text = to_text(chain);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 5u * kLinks + 1);
  EXPECT_EQ(text->substr(0, 10), "#a/b #a/b ");
  Edn back = read(*text);
  EXPECT_EQ(back, chain);
  // A different innermost value is seen at the end of the chain.
  Edn other = Edn::integer(2);
  for (int i = 0; i < kLinks; ++i) other = Edn(EdnTagged(EdnSymbol{EdnText::view("a/b")}, std::move(other)));
  EXPECT_NE(other, chain);
  EXPECT_GT(other, chain);
  EdnMap m;
  m.insert(std::move(copy), Edn());
  EXPECT_TRUE(m.contains_key(chain));
}

}  // namespace

namespace {

// Copies and moves of large (hashed) maps and sets keep working tables;
// owned texts stay owned through copies and moves.
TEST(EdnValue, CopiedAndMovedTablesStaySearchable) {
  EdnMap m = EdnMap::with_capacity(3);
  for (int i = 0; i < 100; ++i) m.insert(Edn::keyword(fmt::format("k{}", i)), Edn::integer(i));
  EdnMap copy = m;
  EdnMap moved = std::move(copy);
  EdnMap assigned;
  assigned = moved;
  for (const EdnMap* t : {&m, &moved, &assigned}) {
    ASSERT_EQ(t->size(), 100u);
    for (int i = 0; i < 100; i += 7) {
      const Edn* v = t->get_keyword(fmt::format("k{}", i));
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, Edn::integer(i));
      EXPECT_TRUE(v->get_if<std::int64_t>());
    }
    EXPECT_EQ(t->get_keyword("k100"), nullptr);
    EXPECT_EQ(Edn(*t), Edn(m));
  }
  // The copy is independent: growing it leaves the source alone.
  assigned.insert(Edn::keyword("extra"), Edn());
  EXPECT_EQ(m.get_keyword("extra"), nullptr);
  EXPECT_NE(assigned.get_keyword("extra"), nullptr);
  EXPECT_FALSE(assigned.insert(Edn::keyword("k5"), Edn::integer(-5)) == std::nullopt);
  EXPECT_EQ(*assigned.get_keyword("k5"), Edn::integer(-5));
  EXPECT_EQ(*m.get_keyword("k5"), Edn::integer(5));

  EdnSet s;
  for (int i = 0; i < 50; ++i) s.insert(Edn::string(fmt::format("s{}", i)));
  EdnSet s2 = s;
  EXPECT_FALSE(s2.insert(Edn::string("s49")));
  EXPECT_TRUE(s2.insert(Edn::string("s50")));
  EXPECT_TRUE(s2.contains(Edn::string("s0")));
  EXPECT_FALSE(s.contains(Edn::string("s50")));

  EdnText owned = EdnText::owned("abc");
  EdnText owned_copy = owned;
  EdnText owned_moved = std::move(owned_copy);
  EXPECT_TRUE(owned_moved.is_owned());
  EXPECT_EQ(owned_moved.size(), 3u);
  EXPECT_EQ(owned_moved, owned);
  EXPECT_NE(owned_moved.str().data(), owned.str().data());
  EXPECT_FALSE(EdnText::view("abc").is_owned());
  EXPECT_EQ(EdnText::view("abc").size(), 3u);
}

// A character is a Unicode scalar value; building any other stops the call.
TEST(EdnValue, CharactersAreScalarValues) {
  for (char32_t c : {char32_t{0}, char32_t{0xD7FF}, char32_t{0xE000}, char32_t{0x10FFFF}})
    EXPECT_EQ(Edn::character(c).kind(), Edn::Kind::Char);
  for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}})
    EXPECT_THROW(Edn::character(c), vesk::Stop);
}

}  // namespace
