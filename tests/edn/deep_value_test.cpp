// Values built by programs may nest without bound: copying, comparing, hashing
// and destroying them use explicit stacks, and the writer refuses what the
// reader could not read back.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "edn_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace edn_test;

Edn wrap_vector(Edn v) {
  std::vector<Edn> items;
  items.push_back(std::move(v));
  return Edn::vector(std::move(items));
}

// Nested `depth` times around `inner`, cycling through vector, map value, map
// key, set, list and tag.
Edn nested(std::size_t depth, Edn inner) {
  Edn v = std::move(inner);
  for (std::size_t i = 0; i < depth; ++i) {
    switch (i % 6) {
      case 0: v = wrap_vector(std::move(v)); break;
      case 1: {
        EdnMap m;
        m.insert(Edn::keyword("k"), std::move(v));
        v = Edn(std::move(m));
        break;
      }
      case 2: {
        EdnMap m;
        m.insert(std::move(v), Edn::integer(1));
        v = Edn(std::move(m));
        break;
      }
      case 3: {
        EdnSet s;
        s.insert(Edn::integer(1));
        s.insert(std::move(v));
        v = Edn(std::move(s));
        break;
      }
      case 4: {
        std::vector<Edn> items;
        items.push_back(Edn::integer(2));
        items.push_back(std::move(v));
        v = Edn::list(std::move(items));
        break;
      }
      default: v = Edn::tagged("my/t", std::move(v)); break;
    }
  }
  return v;
}

constexpr std::size_t kDeep = 1'000'000;

TEST(EdnDeepValues, CopyCompareHashAndDestroyAnyDepth) {
  Edn a = nested(kDeep, Edn::integer(0));
  Edn b = a;  // copy
  Edn c = nested(kDeep, Edn::integer(1));
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_EQ(a <=> c, std::strong_ordering::less);
  EXPECT_EQ(c <=> a, std::strong_ordering::greater);
  EXPECT_EQ(vesk::structural_hash(a), vesk::structural_hash(b));
  EXPECT_NE(vesk::structural_hash(a), vesk::structural_hash(c));
  // Copy assignment, and a map keyed by a deep value (hashed and compared to
  // find it).
  Edn d;
  d = c;
  EXPECT_TRUE(d == c);
  EdnMap m;
  m.insert(std::move(d), Edn::integer(7));
  ASSERT_NE(m.get(c), nullptr);
  EXPECT_EQ(*m.get(c), Edn::integer(7));
  EXPECT_EQ(m.get(a), nullptr);
  // The writer refuses them; destruction happens at the end of the scope.
  EXPECT_FALSE(to_text(a).has_value());
}

// Maps and sets compare in the sorted order of their keys (members); sorting
// compares sibling keys, and here each level's keys are a deep map (set) and
// an empty one, so every level's sort compares collections that need their own
// sorted orders: no level may nest another sort on the call stack.
TEST(EdnDeepValues, KeysThatAreCollectionsSortAtAnyDepth) {
  constexpr int kLevels = 100'000;
  auto maps = [](std::int64_t leaf) {
    Edn v = Edn::integer(leaf);
    for (int i = 0; i < kLevels; ++i) {
      EdnMap m;
      m.insert(std::move(v), Edn::integer(1));
      m.insert(Edn(EdnMap{}), Edn::integer(2));
      v = Edn(std::move(m));
    }
    return v;
  };
  auto sets = [](std::int64_t leaf) {
    Edn v = Edn::integer(leaf);
    for (int i = 0; i < kLevels; ++i) {
      EdnSet s;
      s.insert(std::move(v));
      s.insert(Edn(EdnSet{}));
      v = Edn(std::move(s));
    }
    return v;
  };
  for (auto make : {+maps, +sets}) {
    Edn a = make(0);
    Edn b = make(0);
    Edn c = make(1);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(a <=> b, std::strong_ordering::equal);
    EXPECT_EQ(a <=> c, std::strong_ordering::less);
    EXPECT_EQ(c <=> a, std::strong_ordering::greater);
    EXPECT_FALSE(to_text(a).has_value());
    EXPECT_EQ(vesk::debug(a), "<unprintable EDN>");
  }
  // The same shape, shallow: the order is the one the reader's values give.
  Edn x = read("{{{0 1, {} 2} 1, {} 2} 1, {} 2}");
  Edn y = read("{{{1 1, {} 2} 1, {} 2} 1, {} 2}");
  EXPECT_EQ(x <=> y, std::strong_ordering::less);
  EXPECT_EQ(print(x), "{{} 2 {{} 2 {0 1 {} 2} 1} 1}");
}

// Deep values agree with shallow ones built the same way: the loops give the
// results the definitions give.
TEST(EdnDeepValues, LoopsAgreeWithTheReader) {
  for (std::size_t depth : {0u, 1u, 5u, 6u, 7u, 40u}) {
    Edn v = nested(depth, Edn::integer(3));
    auto text = to_text(v);
    ASSERT_TRUE(text.has_value()) << depth;
    Edn back = read(*text);
    EXPECT_TRUE(back == v) << *text;
    EXPECT_EQ(back <=> v, std::strong_ordering::equal) << *text;
    EXPECT_EQ(vesk::structural_hash(back), vesk::structural_hash(v)) << *text;
    Edn copy = back;
    EXPECT_EQ(print(copy), *text);
  }
}

// The writer writes exactly what the reader's nesting limit admits.
TEST(EdnDeepValues, WriterRefusesNestingBeyondTheReadersLimit) {
  Edn ok = Edn::integer(1);
  for (unsigned i = 0; i < kNestingLimit; ++i) ok = wrap_vector(std::move(ok));
  auto text = to_text(ok);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(read(*text) == ok);
  Edn over = wrap_vector(ok);
  EXPECT_FALSE(to_text(over).has_value());
  EXPECT_FALSE(read_string("[" + *text + "]").has_value());  // the reader refuses the same depth
  // Maps and sets count as levels; tags do not.
  Edn tagged = Edn::tagged("my/a", Edn::tagged("my/b", ok));
  EXPECT_TRUE(to_text(tagged).has_value());
  EdnSet s;
  s.insert(ok);
  EXPECT_FALSE(to_text(Edn(std::move(s))).has_value());
  EdnMap m;
  m.insert(ok, Edn());
  EXPECT_FALSE(to_text(Edn(std::move(m))).has_value());
  // A failed write leaves the failure, not a partial text that reads.
  std::string sink;
  EXPECT_FALSE(format_edn(sink, over).has_value());
}

// Wide and deep at once: many siblings at each level.
TEST(EdnDeepValues, WideLevelsDestroyAndCompare) {
  Edn v = Edn::integer(0);
  for (int level = 0; level < 2000; ++level) {
    std::vector<Edn> items;
    for (int i = 0; i < 20; ++i) items.push_back(Edn::integer(i));
    items.push_back(std::move(v));
    items.push_back(Edn::string("tail"));
    v = Edn::list(std::move(items));
  }
  Edn w = v;
  EXPECT_TRUE(w == v);
  EXPECT_EQ(vesk::structural_hash(w), vesk::structural_hash(v));
}

}  // namespace
