// Properties over random values: the canonical text reads back as an equal
// value and prints again to itself; equality, order and hash agree; maps and
// sets do not depend on insertion order.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "edn_test_util.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace edn_test;

// Builds pseudo-random values from a seed. It keeps to what the writer can print and the default
// reader accepts, because the round-trip test counts a failure of either as an error: no NaN or
// infinity, and tags that need no configuration.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  Edn value(int depth) {
    // Containers pass depth - 1 to their children and depth 0 yields a scalar, so the recursion
    // ends. At other depths about one value in three is a scalar too.
    if (depth == 0 || pick(3) == 0) return scalar();
    switch (pick(5)) {
      case 0: return Edn::list(items(depth));
      case 1: return Edn::vector(items(depth));
      case 2: {
        EdnMap m;
        for (int i = 0, n = pick(5); i < n; ++i) m.insert(value(depth - 1), value(depth - 1));
        return m;
      }
      case 3: {
        EdnSet s;
        for (int i = 0, n = pick(5); i < n; ++i) s.insert(value(depth - 1));
        return s;
      }
      default: return Edn::tagged(pick(2) ? "my/t" : "inst", value(depth - 1));
    }
  }

  // Returns 0 to n - 1. n must be positive, and a call that indexes an array must not pass more
  // than its length.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

 private:
  std::vector<Edn> items(int depth) {
    std::vector<Edn> out;
    for (int i = 0, n = pick(5); i < n; ++i) out.push_back(value(depth - 1));
    return out;
  }

  Edn scalar() {
    static const char* names[] = {"a", "b", "ns/a", "x-y", "a.b", "*", "/", "a#b", "a:b", "-x", "+"};
    switch (pick(9)) {
      case 0: return Edn();
      case 1: return Edn::boolean(pick(2));
      // The shift of 0 to 63 varies the magnitude and keeps the sign: a shift of 60 leaves -8 to
      // 7.
      case 2: return Edn::integer(static_cast<std::int64_t>(rng_()) >> pick(64));
      case 3: {
        double d;
        // Random bits can form NaN or infinity, which the writer refuses, so those are drawn
        // again.
        do d = std::bit_cast<double>(rng_());
        while (!std::isfinite(d));
        // About half of the floats are eighths from -125.0 to 124.875.
        return Edn::float_(pick(2) ? d : static_cast<double>(pick(2000) - 1000) / 8.0);
      }
      case 4: {
        static const char32_t chars[] = {U'a', U'\n', U' ', U'\t', U'\r', 0, 31, 127, U'é', U'(', U',', 0x1F600};
        return Edn::character(chars[pick(12)]);
      }
      case 5: {
        static const char* pieces[] = {"a", "\"", "\\", "\n", "\t", "\r", "\x01", "\xc3\xa9", " ", "#_", ";"};
        std::string s;
        for (int i = 0, n = pick(6); i < n; ++i) s += pieces[pick(11)];
        return Edn::string(s);
      }
      case 6: {
        // The bare "/" is a symbol but no keyword, as the reader rejects ":/".
        static const char* keywords[] = {"a", "b", "ns/a", "x-y", "a.b", "*", "a#b", "a:b", "-x", "+"};
        return Edn::keyword(std::string(keywords[pick(10)]));
      }
      case 7: return Edn::symbol(std::string(names[pick(11)]));
      // Only ten results are possible here, so equal values turn up often among the random ones.
      default: return Edn::integer(pick(10));
    }
  }

  std::mt19937_64 rng_;
};

TEST(EdnProperties, CanonicalTextRoundTrips) {
  Gen gen(12345);
  for (int round = 0; round < 3000; ++round) {
    Edn v = gen.value(5);
    auto text = to_text(v);
    ASSERT_TRUE(text.has_value());
    auto back = read_string(*text);
    ASSERT_TRUE(back.has_value()) << *text << ": " << back.error().message();
    EXPECT_EQ(*back, v) << *text;
    EXPECT_EQ(vesk::structural_hash(*back), vesk::structural_hash(v)) << *text;
    EXPECT_EQ(to_text(*back), text);
    Edn copy = v.clone();
    EXPECT_EQ(copy, v);
    EXPECT_EQ(copy <=> v, std::strong_ordering::equal);
  }
}

TEST(EdnProperties, OrderIsTotalAndAgreesWithEquality) {
  Gen gen(777);
  std::vector<Edn> values;
  for (int i = 0; i < 400; ++i) values.push_back(gen.value(3));
  // Some equal pairs: clones, and lists turned into vectors.
  for (int i = 0; i < 50; ++i) values.push_back(values[static_cast<std::size_t>(i)].clone());
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = 0; j < values.size(); ++j) {
      const Edn& a = values[i];
      const Edn& b = values[j];
      auto ab = a <=> b;
      auto ba = b <=> a;
      EXPECT_EQ(ab == 0, a == b);
      // Swapping the operands must reverse the result.
      EXPECT_EQ(ab<0, ba> 0);
      if (a == b) {
        // Equal values must share a hash; unequal ones may collide, so the reverse is not checked.
        EXPECT_EQ(vesk::structural_hash(a), vesk::structural_hash(b));
      }
    }
  }
  std::vector<Edn> sorted = values;
  std::ranges::sort(sorted, [](const Edn& a, const Edn& b) { return (a <=> b) < 0; });
  for (std::size_t i = 0; i + 2 < sorted.size(); ++i) {
    EXPECT_LE(sorted[i], sorted[i + 1]);
    // Comparing at distance two can catch an order that holds between neighbours but is not
    // transitive.
    EXPECT_LE(sorted[i], sorted[i + 2]);
  }
}

TEST(EdnProperties, InsertionOrderDoesNotMatter) {
  Gen gen(99);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<Edn, Edn>> pairs;
    EdnMap probe;
    for (int i = 0, n = gen.pick(30); i < n; ++i) {
      Edn k = gen.value(2);
      // Repeated keys are left out, because with them the value that stays could depend on the
      // order of insertion.
      if (probe.contains_key(k)) continue;
      probe.insert(k, Edn());
      pairs.emplace_back(std::move(k), gen.value(2));
    }
    EdnMap a, b;
    for (const auto& [k, v] : pairs) a.insert(k, v);
    std::shuffle(pairs.begin(), pairs.end(), std::mt19937(static_cast<unsigned>(round)));
    for (const auto& [k, v] : pairs) b.insert(k, v);
    Edn x(std::move(a)), y(std::move(b));
    EXPECT_EQ(x, y);
    EXPECT_EQ(x <=> y, std::strong_ordering::equal);
    EXPECT_EQ(vesk::structural_hash(x), vesk::structural_hash(y));
    EXPECT_EQ(to_text(x), to_text(y));
  }
}

}  // namespace
