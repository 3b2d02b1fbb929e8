/*
 * Checks how ids are translated when a graph loses nodes and edges or has them renumbered. A
 * Compaction is built from the removed ids: compacting moves a surviving id down past the removed
 * ones before it and gives nothing for a removed id, while uncompacting goes back to the old id. A
 * Remapping instead looks each id up in a table. Both are tried directly, on whole value lists,
 * and through the free functions remap, compact and uncompact, which a type needs to take part in
 * relations. Ids that cannot be translated stop the program with a message, which the tests
 * capture.
 */
#include "vesk/graph/compaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support.hpp"
#include "vesk_test/stop.hpp"

namespace elsewhere {
// A participant type of another layer joins through functions next to it.
struct Ligand {
  vesk::NodeId atom;
  int kind = 0;
  friend auto operator<=>(const Ligand&, const Ligand&) = default;
};
// Only the node id is translated; the kind belongs to the participant and passes through
// unchanged.
inline Ligand remap(const Ligand& l, const vesk::graph::Remapping& r) { return {r.map_node(l.atom), l.kind}; }
inline std::optional<Ligand> compact(const Ligand& l, const vesk::graph::Compaction& c) {
  // A participant whose atom was removed disappears as a whole, so the missing id is passed on as
  // a missing Ligand.
  if (const auto a = c.compact_node(l.atom)) return Ligand{*a, l.kind};
  return std::nullopt;
}
// Returns a plain Ligand, not an optional, because a new id has an old one behind it unless the
// result exceeds 32 bits, where the call stops.
inline Ligand uncompact(const Ligand& l, const vesk::graph::Compaction& c) {
  return {c.uncompact_node(l.atom), l.kind};
}
}  // namespace elsewhere

// Placed after the three functions, which have to be declared before the concept is checked for
// this type.
static_assert(vesk::graph::RelationParticipant<elsewhere::Ligand>);

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Compaction;
using vesk::graph::Remapping;

std::vector<NodeId> nodes(std::initializer_list<std::uint32_t> v) { return graph_test::ids<NodeId>(v); }
std::vector<EdgeId> edges(std::initializer_list<std::uint32_t> v) { return graph_test::ids<EdgeId>(v); }

using graph_test::stop_message;

static_assert(vesk::graph::RelationParticipant<NodeId>);
static_assert(vesk::graph::RelationParticipant<EdgeId>);
// Being an id type is not enough to qualify.
static_assert(!vesk::graph::RelationParticipant<vesk::AtomId>);

TEST(Compaction, NewSortsAndDeduplicates) {
  const auto c = Compaction::new_(nodes({3, 1, 3}), {});
  EXPECT_EQ(c.removed_nodes, nodes({1, 3}));
  EXPECT_TRUE(c.removed_edges.empty());
  // Long lists too.
  std::vector<EdgeId> many;
  // 37 and 25 share no factor, so i * 37 % 25 runs through all of 0 to 24 in scrambled order,
  // twice over the 50 steps. The result must then be 25 ids in ascending order.
  for (std::uint32_t i = 0; i < 50; ++i) many.emplace_back((i * 37) % 25);
  const auto d = Compaction::new_({}, many);
  ASSERT_EQ(d.removed_edges.size(), 25u);
  for (std::uint32_t i = 0; i < 25; ++i) EXPECT_EQ(d.removed_edges[i], EdgeId(i));
  EXPECT_EQ(vesk::debug(c), "Compaction { removed_nodes: [NodeId(1), NodeId(3)], removed_edges: [] }");
}

TEST(Compaction, CompactsAndUncompacts) {
  const auto c = Compaction::new_(nodes({3, 1, 3}), edges({0, 2}));
  const std::optional<NodeId> none;
  // Nodes 1 and 3 are gone, so 0 stays, 2 moves down by one and 4 by two.
  const std::vector<std::optional<NodeId>> expected{NodeId(0), none, NodeId(1), none, NodeId(2)};
  for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(c.compact_node(NodeId(x)), expected[x]) << x;
  // Ids beyond the old graph follow the same rule.
  EXPECT_EQ(c.compact_node(NodeId(10)), NodeId(8));
  EXPECT_EQ(c.uncompact_node(NodeId(0)), NodeId(0));
  EXPECT_EQ(c.uncompact_node(NodeId(1)), NodeId(2));
  EXPECT_EQ(c.uncompact_node(NodeId(2)), NodeId(4));
  EXPECT_EQ(c.uncompact_node(NodeId(8)), NodeId(10));
  // Edges use their own list.
  EXPECT_EQ(c.compact_edge(EdgeId(0)), std::nullopt);
  EXPECT_EQ(c.compact_edge(EdgeId(1)), EdgeId(0));
  EXPECT_EQ(c.compact_edge(EdgeId(3)), EdgeId(1));
  EXPECT_EQ(c.uncompact_edge(EdgeId(0)), EdgeId(1));
  EXPECT_EQ(c.uncompact_edge(EdgeId(1)), EdgeId(3));
  // A run of removed ids at the start needs several rounds of the fixed point.
  const auto front = Compaction::new_(nodes({0, 1, 2, 4}), {});
  // The old id is the new id plus the number of removed ids up to that old id. Starting at 0, each
  // round finds one more removed id, 0, 1, 2, 3, and at 3 the count no longer grows.
  EXPECT_EQ(front.uncompact_node(NodeId(0)), NodeId(3));
  // Here the rounds go 1, 3, 4, 5: passing 3 brings the removed id 4 into the count.
  EXPECT_EQ(front.uncompact_node(NodeId(1)), NodeId(5));
}

TEST(Compaction, EmptyIsTheIdentity) {
  const Compaction c;
  // The largest 32-bit id is included, since with nothing removed there is no shift that could
  // overflow.
  for (std::uint32_t x : {0u, 1u, 17u, 0xFFFFFFFFu}) {
    EXPECT_EQ(c.compact_node(NodeId(x)), NodeId(x));
    EXPECT_EQ(c.compact_edge(EdgeId(x)), EdgeId(x));
    EXPECT_EQ(c.uncompact_node(NodeId(x)), NodeId(x));
    EXPECT_EQ(c.uncompact_edge(EdgeId(x)), EdgeId(x));
  }
}

// An old id beyond 32 bits has no id: uncompacting stops instead of wrapping
// round to a small id (which may even be a removed one).
TEST(Compaction, UncompactPastThe32BitRangeStops) {
  const auto c = Compaction::new_(nodes({0}), edges({0, 1}));
  // One removed node shifts 4294967295 to 4294967296, the first value past the range. The edge
  // case reaches the same value from 4294967294 with two removed edges.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)c.uncompact_node(NodeId(0xFFFFFFFFu)); }),
            "uncompacted node id 4294967296 does not fit in 32 bits");
  EXPECT_EQ(vesk_test::stop_message([&] { (void)c.uncompact_edge(EdgeId(0xFFFFFFFEu)); }),
            "uncompacted edge id 4294967296 does not fit in 32 bits");
  // The last ids that fit still translate.
  EXPECT_EQ(c.uncompact_node(NodeId(0xFFFFFFFEu)), NodeId(0xFFFFFFFFu));
  EXPECT_EQ(c.uncompact_edge(EdgeId(0xFFFFFFFDu)), EdgeId(0xFFFFFFFFu));
}

TEST(Compaction, RandomRoundTrips) {
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t n = rng() % 40;
    std::vector<NodeId> removed;
    // Filled in ascending order without repeats, so this list is itself the expected
    // removed_nodes.
    for (std::uint32_t i = 0; i < n; ++i)
      if (rng() % 3 == 0) removed.emplace_back(i);
    std::vector<NodeId> given = removed;
    std::shuffle(given.begin(), given.end(), rng);
    if (!given.empty()) given.push_back(given.front());  // a repeat
    const auto c = Compaction::new_(given, {});
    ASSERT_EQ(c.removed_nodes, removed);
    // The new id the next survivor must receive; it advances for survivors only, which is what
    // makes the new ids dense.
    std::uint32_t next = 0;
    for (std::uint32_t x = 0; x < n; ++x) {
      const bool gone = std::binary_search(removed.begin(), removed.end(), NodeId(x));
      const auto y = c.compact_node(NodeId(x));
      if (gone) {
        EXPECT_EQ(y, std::nullopt);
        continue;
      }
      ASSERT_EQ(y, NodeId(next));  // dense, in old order
      EXPECT_EQ(c.uncompact_node(*y), NodeId(x));
      ++next;
    }
  }
}

TEST(Compaction, CompactsValueLists) {
  const std::vector<std::string> values{"a", "b", "c", "d", "e"};
  const auto c = Compaction::new_(nodes({0, 4}), edges({1}));
  // A value's position is its id, so removing nodes 0 and 4 drops "a" and "e". The edge call below
  // reads the other list and drops only "b".
  EXPECT_EQ(vesk::graph::compact_node_vec(values, c), (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(vesk::graph::compact_edge_vec(values, c), (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(vesk::graph::compact_node_vec(values, Compaction{}), values);
  EXPECT_TRUE(vesk::graph::compact_node_vec(std::vector<int>{}, c).empty());
  // Removed ids beyond the list are ignored.
  const auto beyond = Compaction::new_(nodes({1, 9}), {});
  EXPECT_EQ(vesk::graph::compact_node_vec(std::vector<int>{10, 11, 12}, beyond), (std::vector<int>{10, 12}));
}

TEST(Remapping, MapsAndStopsOutsideItsTables) {
  // The position is the old id and the entry the new one: node 0 becomes 2 and node 2 becomes 1.
  const Remapping r{nodes({2, 0, 1}), edges({1, 0})};
  EXPECT_EQ(r.map_node(NodeId(0)), NodeId(2));
  EXPECT_EQ(r.map_node(NodeId(2)), NodeId(1));
  EXPECT_EQ(r.map_edge(EdgeId(1)), EdgeId(0));
  // The table has three entries, so 3 is the first id outside it.
  EXPECT_EQ(stop_message([&] { (void)r.map_node(NodeId(3)); }), "node id outside remapping source range");
  EXPECT_EQ(stop_message([&] { (void)r.map_edge(EdgeId(2)); }), "edge id outside remapping source range");
  EXPECT_EQ(vesk::debug(Remapping{nodes({1}), {}}), "Remapping { node_map: [NodeId(1)], edge_map: [] }");
}

TEST(RelationParticipant, NodesAndEdgesTranslateAsThemselves) {
  using vesk::graph::compact;
  using vesk::graph::remap;
  using vesk::graph::uncompact;
  const Remapping r{nodes({1, 0}), edges({2, 1, 0})};
  const auto c = Compaction::new_(nodes({0}), edges({1}));
  EXPECT_EQ(remap(NodeId(0), r), NodeId(1));
  EXPECT_EQ(remap(EdgeId(0), r), EdgeId(2));
  EXPECT_EQ(stop_message([&] { (void)remap(NodeId(2), r); }), "node id outside remapping source range");
  EXPECT_EQ(compact(NodeId(0), c), std::nullopt);
  EXPECT_EQ(compact(NodeId(1), c), NodeId(0));
  EXPECT_EQ(compact(EdgeId(1), c), std::nullopt);
  EXPECT_EQ(compact(EdgeId(2), c), EdgeId(1));
  EXPECT_EQ(uncompact(NodeId(0), c), NodeId(1));
  // With edge 1 removed, new edge 1 is old edge 2.
  EXPECT_EQ(uncompact(EdgeId(1), c), EdgeId(2));
}

}  // namespace
