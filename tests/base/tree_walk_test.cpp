// The tree walker on a small tree type with every kind of child group: a
// node may hold single children and counted lists side by side. Checked
// against plain recursive definitions on random trees, and on deep trees.
#include "vesk/base/tree_walk.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

// Kind 0: a leaf with a value. Kind 1: a unary node (one child). Kind 2: a
// node with one single child then a counted list. Kind 3: two counted lists.
struct Toy {
  // Decides which of the vectors below are in use; the others stay empty. The recursive
  // definitions and the copy rely on that.
  std::uint8_t kind = 0;
  std::int64_t value = 0;
  std::vector<Toy> singles;  // kind 1: one; kind 2: one
  std::vector<Toy> list_a;   // kinds 2, 3
  std::vector<Toy> list_b;   // kind 3
};

// What the walker needs to know about Toy. Apart from children() and shell(), the functions deal
// with one node's own data, so the walker alone decides when to go down and needs no recursion
// here.
struct ToyOps {
  using Tree = Toy;
  // A template so that one definition serves both const and mutable trees. The order in which
  // groups are added is the order in which children are compared, hashed, printed and folded.
  template <class T>
  static vesk::TreeChildren<T> children(T& t) {
    vesk::TreeChildren<T> c;
    switch (t.kind) {
      case 1: c.one(t.singles[0]); break;
      // one() adds a child that is there by definition, while list() adds a counted group, which
      // also brings its length into the hash and brackets into the text. singles[0] must exist for
      // kinds 1 and 2.
      case 2: c.one(t.singles[0]).list(t.list_a); break;
      case 3: c.list(t.list_a).list(t.list_b); break;
      default: break;
    }
    return c;
  }
  // The kind is compared before the node's value and is hashed as the variant index, so nodes of
  // different kinds are never equal.
  static std::size_t index(const Toy& t) { return t.kind; }
  static std::strong_ordering compare_local(const Toy& a, const Toy& b) { return a.value <=> b.value; }
  static bool equal_local(const Toy& a, const Toy& b) { return a.value == b.value; }
  static void hash_local(vesk::Hasher& h, const Toy& t) { h.i64(t.value); }
  // Gives the target the same shape with blank children. The vectors get their final lengths here,
  // so each source child has a slot waiting when tree_copy goes on to fill them in.
  static void shell(const Toy& from, Toy& to) {
    to.kind = from.kind;
    to.value = from.value;
    to.singles.assign(from.singles.size(), Toy{});
    to.list_a.assign(from.list_a.size(), Toy{});
    to.list_b.assign(from.list_b.size(), Toy{});
  }
  static void debug_head(vesk::DebugOut& out, const Toy& t) {
    static constexpr const char* names[] = {"Leaf", "Unary", "Mixed", "Lists"};
    // A leaf writes its whole text here. The other kinds write only their name, and the walker
    // adds the parentheses, commas and brackets around the children.
    if (t.kind == 0)
      out.tuple("Leaf").item(t.value).finish();
    else
      out.raw(names[t.kind]);
  }
};

// The same operations written recursively, as the definitions say.
std::strong_ordering ref_compare(const Toy& a, const Toy& b);
std::strong_ordering ref_list(const std::vector<Toy>& x, const std::vector<Toy>& y) {
  // Compares the common prefix first and lets the length decide only when that is equal, so [1]
  // comes before [1, 0] but after [0, 5].
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (auto c = ref_compare(x[i], y[i]); c != 0) return c;
  return x.size() <=> y.size();
}
// Kind, then value, then the children group by group. Groups that a kind doesn't use are empty on
// both sides and compare equal, so no switch on the kind is needed.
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
  // Single children are hashed without a count, since the kind already says how many there are.
  // The lists below are led by their length, even when it is zero.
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
    // The separator goes before each item but the first, so an empty list gives "[]".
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
  // At depth 0 only kind 0 can be drawn, which ends the recursion. Values from 0 to 2 and lists of
  // at most three children make ties likely, so comparisons often have to go below the top node.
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

// Wraps the walker's hash so that it can be compared with the recursive one as a plain number;
// both sides begin with a fresh hasher.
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
  // The empty first list must still print its brackets, or the two lists of this kind couldn't be
  // told apart in the text.
  Toy lists{3, 0, {}, {}, {leaf(4)}};
  EXPECT_EQ(walk_debug(lists), "Lists([], [Leaf(4)])");
  EXPECT_EQ(walk_debug(Toy{1, 0, {lists}, {}, {}}), "Unary(Lists([], [Leaf(4)]))");
}

TEST(TreeWalk, AgreesWithTheRecursiveDefinitionsOnRandomTrees) {
  // A fixed seed gives the same trees on each run, so a failing round can be repeated.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 400; ++round) {
    const Toy a = random_toy(rng, 4);
    const Toy b = random_toy(rng, 4);
    EXPECT_EQ(vesk::tree_compare<ToyOps>(a, b), ref_compare(a, b));
    // tree_equal has its own per-node function, so it is checked against the order as well: equal
    // must mean the same as comparing equal.
    EXPECT_EQ(vesk::tree_equal<ToyOps>(a, b), ref_compare(a, b) == 0);
    EXPECT_EQ(walk_hash(a), ref_hash(a));
    EXPECT_EQ(walk_debug(a), ref_debug(a));
    Toy copy;
    vesk::tree_copy<ToyOps>(a, copy);
    EXPECT_EQ(vesk::tree_compare<ToyOps>(copy, a), std::strong_ordering::equal);
    // The copy is also checked through the recursive text, so that a fault shared by the walker's
    // copy and compare can't hide itself.
    EXPECT_EQ(ref_debug(copy), ref_debug(a));
  }
}

TEST(TreeWalk, ListLengthsBreakTiesAfterTheCommonPrefix) {
  // The first lists share leaf(1) and then differ in length, 1 against 2, which makes this tree
  // less. The second lists, 9 against 0, would say the opposite but come too late to count.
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
    // The finished chain is moved under a new parent, so each round costs the same however deep
    // the chain is.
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
      // The child is moved out to a local first, because the assignment that follows releases the
      // vector it lived in. What that vector still holds is a moved-from node without children, so
      // its destructor doesn't go deep.
      Toy next = std::move(t->singles[0]);
      *t = std::move(next);
    }
  }
}

// --- Folds ---------------------------------------------------------------------

// The walk a tree type compiles once in its own source, found by tree_fold<Out>.
bool walk_post_order(const Toy& t, vesk::TreeVisitor<const Toy> visit) {
  return vesk::tree_post_order<ToyOps>(t, visit);
}
// The overload for a tree that isn't const, which lets a fold step take Toy& and change nodes as
// it goes.
bool walk_post_order(Toy& t, vesk::TreeVisitor<Toy> visit) { return vesk::tree_post_order<ToyOps>(t, visit); }

// The Debug text again, as a fold over the children's texts.
std::string fold_debug_step(const Toy& t, std::span<std::string> kids) {
  // The children's results arrive as one flat span, so the step has to find the group borders
  // itself from the list sizes. With two children in list_a and one in list_b, the first list is
  // kids[0] and kids[1] and the second is kids[2].
  auto list = [&](std::size_t from, std::size_t n) {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) s += (i ? ", " : "") + kids[from + i];
    return s + "]";
  };
  switch (t.kind) {
    case 0: return "Leaf(" + std::to_string(t.value) + ")";
    case 1: return "Unary(" + kids[0] + ")";
    case 2: return "Mixed(" + kids[0] + ", " + list(1, t.list_a.size()) + ")";
    default: return "Lists(" + list(0, t.list_a.size()) + ", " + list(t.list_a.size(), t.list_b.size()) + ")";
  }
}

// The nodes in post-order, recursively.
void ref_post_order(const Toy& t, std::vector<const Toy*>& out) {
  // The same order as in ToyOps::children. Groups that the kind doesn't use are empty and add
  // nothing.
  for (const auto* v : {&t.singles, &t.list_a, &t.list_b})
    for (const Toy& c : *v) ref_post_order(c, out);
  out.push_back(&t);
}

TEST(TreeFold, AgreesWithTheRecursiveDefinitionsOnRandomTrees) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const Toy t = random_toy(rng, 4);
    // Folds once with the operations named, and in the next line through walk_post_order; both
    // must give the same text.
    EXPECT_EQ((vesk::tree_fold<ToyOps, std::string>(t, fold_debug_step)), ref_debug(t));
    EXPECT_EQ(vesk::tree_fold<std::string>(t, fold_debug_step), ref_debug(t));
    // Every node once, children first and in order, with its number of children.
    std::vector<const Toy*> ref;
    ref_post_order(t, ref);
    std::vector<const Toy*> seen;
    vesk::tree_post_order<ToyOps>(t, [&](const Toy& n, std::size_t children) {
      // The walk reports the number of children over all groups together, which is what lets a
      // fold know how many results belong to this node.
      EXPECT_EQ(children, n.singles.size() + n.list_a.size() + n.list_b.size());
      seen.push_back(&n);
      // Returning true keeps the walk going.
      return true;
    });
    // Compares addresses, not values, so a walk that visited an equal but different node would
    // fail.
    EXPECT_EQ(seen, ref);
  }
}

TEST(TreeFold, TheFirstErrorInPostOrderEndsTheFold) {
  using Result = std::expected<std::int64_t, std::string>;
  std::mt19937_64 rng(5);
  for (int round = 0; round < 300; ++round) {
    const Toy t = random_toy(rng, 4);
    // Leaves of value 2 fail; the others sum up.
    std::vector<const Toy*> order;
    ref_post_order(t, order);
    // The size of the order stands for "no failing leaf" and is told apart from a real position
    // further down.
    std::size_t first_bad = order.size();
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i]->kind == 0 && order[i]->value == 2) {
        first_bad = i;
        break;
      }
    std::size_t visited = 0;
    const Result r = vesk::tree_fold<std::int64_t>(t, [&](const Toy& n, std::span<std::int64_t> kids) -> Result {
      // Counted before the check, so the error text carries the position starting from 1: a
      // failing leaf at index 4 reports "bad leaf 5" after five visits.
      ++visited;
      if (n.kind == 0 && n.value == 2) return std::unexpected("bad leaf " + std::to_string(visited));
      std::int64_t sum = n.value;
      for (std::int64_t k : kids) sum += k;
      return sum;
    });
    if (first_bad == order.size()) {
      ASSERT_TRUE(r.has_value());
      std::int64_t sum = 0;
      for (const Toy* n : order) sum += n->value;
      EXPECT_EQ(*r, sum);
      EXPECT_EQ(visited, order.size());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "bad leaf " + std::to_string(first_bad + 1));
      // Nothing after the failing node may be visited, not even its parent.
      EXPECT_EQ(visited, first_bad + 1);
    }
  }
}

TEST(TreeFold, AMutableFoldMayChangeTheNodes) {
  // Five nodes: the root, leaf 1, a unary node over leaf 2, and leaf 3. The leaves count 1 and the
  // unary node 2, so the root gets 1 + 1 + 2 + 1 = 5.
  Toy t{3, 0, {}, {leaf(1), Toy{1, 0, {leaf(2)}, {}, {}}}, {leaf(3)}};
  // Each node records the size of its subtree.
  const auto n = vesk::tree_fold<std::size_t>(t, [](Toy& node, std::span<std::size_t> kids) {
    std::size_t count = 1;
    for (std::size_t k : kids) count += k;
    node.value = static_cast<std::int64_t>(count);
    return count;
  });
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(t.value, 5);
  EXPECT_EQ(t.list_a[1].value, 2);
}

// A tree whose nodes hold data after their children (a tail), with its
// children given by position: Tail(children..., tag).
struct Tailed {
  std::int64_t value = 0;
  std::vector<Tailed> kids;
  std::int64_t tag = 0;  // the tail, on nodes with children
};

// Gives the children both by position and as groups, and adds functions for the tail, which the
// walker handles once a node's children are done.
struct TailedOps {
  using Tree = Tailed;
  static std::size_t child_count(const Tailed& t) { return t.kids.size(); }
  static const Tailed& child(const Tailed& t, std::size_t i) { return t.kids[i]; }
  static vesk::TreeChildren<const Tailed> children(const Tailed& t) {
    vesk::TreeChildren<const Tailed> c;
    // A leaf adds no group at all, so neither an empty list nor a zero length appears in its text
    // or hash.
    if (!t.kids.empty()) c.list(t.kids);
    return c;
  }
  static std::size_t index(const Tailed& t) { return t.kids.empty() ? 0 : 1; }
  // Leaves the tag out, because it ranks below the children; compare_tail deals with it later.
  // equal_local can include the tag at once, since the order of checks makes no difference to
  // equality.
  static std::strong_ordering compare_local(const Tailed& a, const Tailed& b) { return a.value <=> b.value; }
  static bool equal_local(const Tailed& a, const Tailed& b) { return a.value == b.value && a.tag == b.tag; }
  static void hash_local(vesk::Hasher& h, const Tailed& t) { h.i64(t.value); }
  // Leaves have no tail, so their tag is neither hashed nor printed.
  static bool has_tail(const Tailed& t) { return !t.kids.empty(); }
  static std::strong_ordering compare_tail(const Tailed& a, const Tailed& b) { return a.tag <=> b.tag; }
  static void hash_tail(vesk::Hasher& h, const Tailed& t) { h.i64(t.tag); }
  // Writes only the value; the walker puts the comma before it and the closing parenthesis after
  // it.
  static void debug_tail(vesk::DebugOut& out, const Tailed& t) { out.value(t.tag); }
  static void debug_head(vesk::DebugOut& out, const Tailed& t) {
    if (t.kids.empty())
      out.tuple("Leaf").item(t.value).finish();
    else
      out.tuple("Node").item(t.value).finish();
  }
};

std::strong_ordering ref_compare(const Tailed& a, const Tailed& b) {
  if (auto c = TailedOps::index(a) <=> TailedOps::index(b); c != 0) return c;
  if (auto c = a.value <=> b.value; c != 0) return c;
  for (std::size_t i = 0; i < a.kids.size() && i < b.kids.size(); ++i)
    if (auto c = ref_compare(a.kids[i], b.kids[i]); c != 0) return c;
  // The number of children is settled before the tag, so the tag decides only between nodes whose
  // children are all equal.
  if (auto c = a.kids.size() <=> b.kids.size(); c != 0) return c;
  return a.kids.empty() ? std::strong_ordering::equal : a.tag <=> b.tag;
}
void ref_hash(vesk::Hasher& h, const Tailed& t) {
  h.variant(TailedOps::index(t));
  h.i64(t.value);
  if (t.kids.empty()) return;
  h.length(t.kids.size());
  for (const Tailed& k : t.kids) ref_hash(h, k);
  h.i64(t.tag);
}
std::string ref_debug(const Tailed& t) {
  if (t.kids.empty()) return "Leaf(" + std::to_string(t.value) + ")";
  // A node with value 1, one leaf 0 and tag 2 reads "Node(1)([Leaf(0)], 2)": the head is complete
  // in itself, then children and tail share a second pair of parentheses.
  std::string s = "Node(" + std::to_string(t.value) + ")([";
  for (std::size_t i = 0; i < t.kids.size(); ++i) s += (i ? ", " : "") + ref_debug(t.kids[i]);
  return s + "], " + std::to_string(t.tag) + ")";
}

Tailed random_tailed(std::mt19937_64& rng, int depth) {
  std::uniform_int_distribution<int> value(0, 2), len(0, depth > 0 ? 3 : 0);
  Tailed t;
  t.value = value(rng);
  for (int i = len(rng); i > 0; --i) t.kids.push_back(random_tailed(rng, depth - 1));
  // Leaves keep the tag 0. equal_local compares tags on leaves too while the recursive order
  // ignores them, so a random tag here would make the two disagree.
  if (!t.kids.empty()) t.tag = value(rng);
  return t;
}

TEST(TreeWalk, TailsComeAfterTheChildren) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 400; ++round) {
    const Tailed a = random_tailed(rng, 3);
    const Tailed b = random_tailed(rng, 3);
    EXPECT_EQ(vesk::tree_compare<TailedOps>(a, b), ref_compare(a, b));
    EXPECT_EQ(vesk::tree_equal<TailedOps>(a, b), ref_compare(a, b) == 0);
    vesk::Hasher h1, h2;
    vesk::tree_hash<TailedOps>(h1, a);
    ref_hash(h2, a);
    EXPECT_EQ(h1.finish(), h2.finish());
    std::string s;
    vesk::DebugOut out(s);
    vesk::tree_debug<TailedOps>(out, a);
    EXPECT_EQ(s, ref_debug(a));
    // Children by position: the fold sees them in order.
    EXPECT_EQ((vesk::tree_fold<TailedOps, std::string>(a,
                                                       [](const Tailed& n, std::span<std::string> kids) {
                                                         // Builds texts such as "(1 (0) (2))", which show
                                                         // both the nesting and the order of the children.
                                                         std::string r = "(" + std::to_string(n.value);
                                                         for (const std::string& k : kids) r += " " + k;
                                                         return r + ")";
                                                       })),
              [&] {
                // A lambda can't name itself while its type is being deduced, so the recursion
                // goes through a std::function.
                std::function<std::string(const Tailed&)> rec = [&](const Tailed& n) {
                  std::string r = "(" + std::to_string(n.value);
                  for (const Tailed& k : n.kids) r += " " + rec(k);
                  return r + ")";
                };
                return rec(a);
              }());
  }
}

// A chain of a million nodes kept flat, so that building and freeing it does
// not recurse either: each node names its child by index.
struct Flat {
  std::int64_t value;
  std::vector<std::uint32_t> child;  // none or one index into `flat_nodes`
};
// Kept at namespace scope because node_of receives just an index and has to find the node without
// further context.
std::vector<Flat> flat_nodes;

struct FlatOps {
  using Tree = Flat;
  // The children are indices here, not nodes; node_of turns each into the node it stands for.
  static vesk::TreeChildren<const std::uint32_t> children(const Flat& f) {
    vesk::TreeChildren<const std::uint32_t> c;
    if (!f.child.empty()) c.one(f.child[0]);
    return c;
  }
  static const Flat& node_of(const std::uint32_t& i) { return flat_nodes[i]; }
};

TEST(TreeFold, AMillionLevelsOnASmallThreadStack) {
  constexpr std::uint32_t depth = 1'000'000;
  flat_nodes.assign(depth, Flat{});
  for (std::uint32_t i = 0; i < depth; ++i) {
    flat_nodes[i].value = i % 7;
    // Node i points to node i + 1, and the last node has no child, which ends the chain.
    if (i + 1 < depth) flat_nodes[i].child.push_back(i + 1);
  }
  // Carries the results out of the thread, whose entry function takes a single untyped pointer.
  struct Run {
    std::int64_t sum = 0;
    std::uint32_t height = 0;
  } run;
  // The plus sign turns the lambda, which captures nothing, into the plain function pointer that
  // pthread_create takes.
  auto body = +[](void* p) -> void* {
    auto& r = *static_cast<Run*>(p);
    r.sum = vesk::tree_fold<FlatOps, std::int64_t>(
        std::as_const(flat_nodes[0]),
        [](const Flat& f, std::span<std::int64_t> kids) { return f.value + (kids.empty() ? 0 : kids[0]); });
    r.height = vesk::tree_fold<FlatOps, std::uint32_t>(
        std::as_const(flat_nodes[0]),
        [](const Flat&, std::span<std::uint32_t> kids) { return (kids.empty() ? 0 : kids[0]) + 1; });
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 256 KiB for a million levels is about a quarter of a byte per level, so a fold that used a
  // stack frame per level would overflow at once.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  // The thread writes into a local of this function, so it must have ended before the results are
  // read or the function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  std::int64_t expected = 0;
  for (const Flat& f : flat_nodes) expected += f.value;
  EXPECT_EQ(run.sum, expected);
  // The last node counts 1 and each one above adds 1, so the height equals the number of nodes
  // only if no level was skipped.
  EXPECT_EQ(run.height, depth);
  // Empties the shared vector, so the million nodes don't stay around for later tests.
  flat_nodes = {};
}

}  // namespace
