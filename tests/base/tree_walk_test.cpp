// The tree walker on a small tree type with every kind of child group: a
// node may hold single children and counted lists side by side. Checked
// against plain recursive definitions on random trees, and on deep trees.
#include "vesk/base/tree_walk.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Kind 0: a leaf with a value. Kind 1: a unary node (one child). Kind 2: a
// node with one single child then a counted list. Kind 3: two counted lists.
struct Toy {
  std::uint8_t kind = 0;
  std::int64_t value = 0;
  std::vector<Toy> singles;  // kind 1: one; kind 2: one
  std::vector<Toy> list_a;   // kinds 2, 3
  std::vector<Toy> list_b;   // kind 3
};

struct ToyOps {
  using Tree = Toy;
  template <class T>
  static vesk::TreeChildren<T> children(T& t) {
    vesk::TreeChildren<T> c;
    switch (t.kind) {
      case 1: c.one(t.singles[0]); break;
      case 2: c.one(t.singles[0]).list(t.list_a); break;
      case 3: c.list(t.list_a).list(t.list_b); break;
      default: break;
    }
    return c;
  }
  static std::size_t index(const Toy& t) { return t.kind; }
  static std::strong_ordering compare_local(const Toy& a, const Toy& b) { return a.value <=> b.value; }
  static bool equal_local(const Toy& a, const Toy& b) { return a.value == b.value; }
  static void hash_local(vesk::Hasher& h, const Toy& t) { h.i64(t.value); }
  static void shell(const Toy& from, Toy& to) {
    to.kind = from.kind;
    to.value = from.value;
    to.singles.assign(from.singles.size(), Toy{});
    to.list_a.assign(from.list_a.size(), Toy{});
    to.list_b.assign(from.list_b.size(), Toy{});
  }
  static void debug_head(vesk::DebugOut& out, const Toy& t) {
    static constexpr const char* names[] = {"Leaf", "Unary", "Mixed", "Lists"};
    if (t.kind == 0)
      out.tuple("Leaf").item(t.value).finish();
    else
      out.raw(names[t.kind]);
  }
};

// The same operations written recursively, as the definitions say.
std::strong_ordering ref_compare(const Toy& a, const Toy& b);
std::strong_ordering ref_list(const std::vector<Toy>& x, const std::vector<Toy>& y) {
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (auto c = ref_compare(x[i], y[i]); c != 0) return c;
  return x.size() <=> y.size();
}
std::strong_ordering ref_compare(const Toy& a, const Toy& b) {
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (auto c = a.value <=> b.value; c != 0) return c;
  if (auto c = ref_list(a.singles, b.singles); c != 0) return c;
  if (auto c = ref_list(a.list_a, b.list_a); c != 0) return c;
  return ref_list(a.list_b, b.list_b);
}
void ref_hash(vesk::Hasher& h, const Toy& t) {
  h.variant(t.kind);
  h.i64(t.value);
  for (const auto& s : t.singles) ref_hash(h, s);
  if (t.kind >= 2) {
    h.length(t.list_a.size());
    for (const auto& s : t.list_a) ref_hash(h, s);
  }
  if (t.kind == 3) {
    h.length(t.list_b.size());
    for (const auto& s : t.list_b) ref_hash(h, s);
  }
}
std::string ref_debug(const Toy& t) {
  auto list = [](const std::vector<Toy>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + ref_debug(v[i]);
    return s + "]";
  };
  switch (t.kind) {
    case 0: return "Leaf(" + std::to_string(t.value) + ")";
    case 1: return "Unary(" + ref_debug(t.singles[0]) + ")";
    case 2: return "Mixed(" + ref_debug(t.singles[0]) + ", " + list(t.list_a) + ")";
    default: return "Lists(" + list(t.list_a) + ", " + list(t.list_b) + ")";
  }
}

Toy leaf(std::int64_t v) { return Toy{0, v, {}, {}, {}}; }

Toy random_toy(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 0 ? 3 : 0), value(0, 2), len(0, 3);
  Toy t;
  t.kind = static_cast<std::uint8_t>(kind(rng));
  t.value = value(rng);
  if (t.kind == 1 || t.kind == 2) t.singles.push_back(random_toy(rng, depth - 1));
  if (t.kind >= 2)
    for (int i = len(rng); i > 0; --i) t.list_a.push_back(random_toy(rng, depth - 1));
  if (t.kind == 3)
    for (int i = len(rng); i > 0; --i) t.list_b.push_back(random_toy(rng, depth - 1));
  return t;
}

std::int64_t walk_hash(const Toy& t) {
  vesk::Hasher h;
  vesk::tree_hash<ToyOps>(h, t);
  return h.finish();
}
std::int64_t ref_hash(const Toy& t) {
  vesk::Hasher h;
  ref_hash(h, t);
  return h.finish();
}
std::string walk_debug(const Toy& t) {
  std::string s;
  vesk::DebugOut out(s);
  vesk::tree_debug<ToyOps>(out, t);
  return s;
}

TEST(TreeWalk, DebugTextOfMixedGroups) {
  Toy mixed{2, 0, {leaf(1)}, {leaf(2), leaf(3)}, {}};
  EXPECT_EQ(walk_debug(mixed), "Mixed(Leaf(1), [Leaf(2), Leaf(3)])");
  Toy lists{3, 0, {}, {}, {leaf(4)}};
  EXPECT_EQ(walk_debug(lists), "Lists([], [Leaf(4)])");
  EXPECT_EQ(walk_debug(Toy{1, 0, {lists}, {}, {}}), "Unary(Lists([], [Leaf(4)]))");
}

TEST(TreeWalk, AgreesWithTheRecursiveDefinitionsOnRandomTrees) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 400; ++round) {
    const Toy a = random_toy(rng, 4);
    const Toy b = random_toy(rng, 4);
    EXPECT_EQ(vesk::tree_compare<ToyOps>(a, b), ref_compare(a, b));
    EXPECT_EQ(vesk::tree_equal<ToyOps>(a, b), ref_compare(a, b) == 0);
    EXPECT_EQ(walk_hash(a), ref_hash(a));
    EXPECT_EQ(walk_debug(a), ref_debug(a));
    Toy copy;
    vesk::tree_copy<ToyOps>(a, copy);
    EXPECT_EQ(vesk::tree_compare<ToyOps>(copy, a), std::strong_ordering::equal);
    EXPECT_EQ(ref_debug(copy), ref_debug(a));
  }
}

TEST(TreeWalk, ListLengthsBreakTiesAfterTheCommonPrefix) {
  const Toy shorter{3, 0, {}, {leaf(1)}, {leaf(9)}};
  const Toy longer{3, 0, {}, {leaf(1), leaf(0)}, {leaf(0)}};
  EXPECT_EQ(vesk::tree_compare<ToyOps>(shorter, longer), std::strong_ordering::less);
  EXPECT_NE(walk_hash(shorter), walk_hash(longer));
}

TEST(TreeWalk, DeepChainsDoNotRecurse) {
  // Built and released from the leaf up, so the vectors' own destructors stay shallow.
  constexpr int depth = 100'000;
  Toy root = leaf(1);
  for (int i = 0; i < depth; ++i) {
    Toy up{1, i, {}, {}, {}};
    up.singles.push_back(std::move(root));
    root = std::move(up);
  }
  Toy copy;
  vesk::tree_copy<ToyOps>(root, copy);
  EXPECT_TRUE(vesk::tree_equal<ToyOps>(root, copy));
  EXPECT_EQ(vesk::tree_compare<ToyOps>(root, copy), std::strong_ordering::equal);
  EXPECT_EQ(walk_hash(root), walk_hash(copy));
  EXPECT_EQ(walk_debug(root).size(), walk_debug(copy).size());
  // Take the chains apart iteratively.
  for (Toy* t : {&root, &copy}) {
    while (!t->singles.empty()) {
      Toy next = std::move(t->singles[0]);
      *t = std::move(next);
    }
  }
}

}  // namespace
