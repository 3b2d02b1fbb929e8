/*
 * Checks how a node matching between two graphs is turned into an edge matching. A table of small
 * hand-made graphs runs both edge_matched_pairs and GraphCorrespondence::induce against one
 * expected answer, and a randomized test then recomputes the pairing edge by edge through right_of
 * and find_edge. The helpers at the top build typed ids and correspondences from plain integers,
 * so edge ids in the expectations are positions in the edge lists.
 */
#include "vesk/graph/graph_correspondence.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "support.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Correspondence;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::GraphCorrespondence;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }

using NodePairs = std::vector<std::pair<NodeId, NodeId>>;
using EdgePairs = std::vector<std::pair<EdgeId, EdgeId>>;

// The result of new_ is dereferenced unchecked, so the pairs must form a matching that new_
// accepts for these two counts.
Correspondence<NodeId> nodes(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs, std::uint64_t left,
                             std::uint64_t right) {
  NodePairs p;
  for (const auto& [a, b] : pairs) p.emplace_back(NodeId(a), NodeId(b));
  return *Correspondence<NodeId>::new_(std::move(p), left, right);
}

EdgePairs edge_pairs(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
  EdgePairs out;
  for (const auto& [a, b] : pairs) out.emplace_back(EdgeId(a), EdgeId(b));
  return out;
}

Correspondence<NodeId> identity(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> p;
  for (std::uint32_t i = 0; i < n; ++i) p.emplace_back(i, i);
  return nodes(p, n, n);
}

// In expected, nullopt means that no edge matching can be given at all, while an empty list means
// a valid matching in which no edge is paired.
struct InduceCase {
  const char* name;
  Graph left;
  Graph right;
  Correspondence<NodeId> map;
  std::optional<EdgePairs> expected;
};

TEST(GraphCorrespondence, EdgeMatchedPairsCases) {
  const Graph path3 = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Graph triangle = Graph::new_(3, {E(0, 1), E(1, 2), E(0, 2)});
  // Worked example, "images reversed": left edge 0 joins 0 and 1, whose images are 5 and 3; the
  // right graph lists that edge as (5, 3) at position 1, so the pair is (0, 1). Parallel edges
  // give nullopt when a matched edge runs into them on either side, even with equal numbers on
  // both; parallels that no left edge maps onto are harmless.
  const std::vector<InduceCase> cases = {
      {"left count differs", path3, triangle, nodes({}, 2, 3), std::nullopt},
      {"right count differs", path3, triangle, nodes({}, 3, 4), std::nullopt},
      {"empty map, matching counts", path3, triangle, nodes({}, 3, 3), EdgePairs{}},
      {"path into triangle", path3, triangle, identity(3), edge_pairs({{0, 0}, {1, 1}})},
      {"images reversed", Graph::new_(2, {E(0, 1)}), Graph::new_(6, {E(0, 1), E(5, 3)}), nodes({{0, 5}, {1, 3}}, 2, 6),
       edge_pairs({{0, 1}})},
      {"images not adjacent", Graph::new_(2, {E(0, 1)}), Graph::new_(3, {E(0, 1)}), nodes({{0, 0}, {1, 2}}, 2, 3),
       EdgePairs{}},
      {"one endpoint unmatched", Graph::new_(2, {E(0, 1)}), Graph::new_(2, {E(0, 1)}), nodes({{0, 0}}, 2, 2),
       EdgePairs{}},
      {"two left parallels, one right edge", Graph::new_(2, {E(0, 1), E(0, 1)}), Graph::new_(2, {E(0, 1)}), identity(2),
       std::nullopt},
      {"one left edge, two right parallels", Graph::new_(2, {E(0, 1)}), Graph::new_(2, {E(0, 1), E(1, 0)}), identity(2),
       std::nullopt},
      {"parallels on both sides", Graph::new_(2, {E(0, 1), E(0, 1)}), Graph::new_(2, {E(0, 1), E(0, 1)}), identity(2),
       std::nullopt},
      {"unused right parallels do no harm", Graph::new_(3, {E(0, 1)}), Graph::new_(3, {E(1, 2), E(0, 1), E(2, 1)}),
       identity(3), edge_pairs({{0, 1}})},
      {"right graph without edges", path3, Graph::new_(3, {}), identity(3), EdgePairs{}},
      {"self-loop", Graph::new_(2, {E(1, 1)}), Graph::new_(3, {E(0, 1), E(2, 2)}), nodes({{1, 2}}, 2, 3),
       edge_pairs({{0, 1}})},
      {"self-loop, two right loops", Graph::new_(2, {E(1, 1)}), Graph::new_(3, {E(2, 2), E(2, 2)}),
       nodes({{1, 2}}, 2, 3), std::nullopt},
  };
  for (const InduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vesk::graph::edge_matched_pairs(c.map, c.left, c.right), c.expected);
    const auto induced = GraphCorrespondence::induce(c.left, c.right, c.map);
    // Must be fatal: the lines below dereference both optionals.
    ASSERT_EQ(induced.has_value(), c.expected.has_value());
    if (!induced) continue;
    EXPECT_EQ(induced->nodes, c.map);
    EXPECT_EQ(induced->edges.matched_pairs(), *c.expected);
    // The counts are those of the whole graphs, not of the paired edges, so unpaired edges still
    // count.
    EXPECT_EQ(induced->edges.left_count(), c.left.edge_count());
    EXPECT_EQ(induced->edges.right_count(), c.right.edge_count());
  }
}

// Every induced pair joins, on the right, the images of the left edge's
// endpoints, and every left edge with adjacent images is paired; on random
// simple graphs (no parallels) the result always exists.
TEST(GraphCorrespondence, InducedPairsAreCompatibleOnRandomSimpleGraphs) {
  std::mt19937 rng(3);
  // Visiting only a < b, once each, rules out self-loops and parallels. The shuffle keeps edge ids
  // from following node order.
  const auto random_simple = [&](std::uint32_t n) {
    std::vector<Endpoints> edges;
    std::bernoulli_distribution coin(0.4);
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b)
        if (coin(rng)) edges.push_back(E(a, b));
    std::shuffle(edges.begin(), edges.end(), rng);
    return Graph::new_(n, edges);
  };
  for (int round = 0; round < 200; ++round) {
    const Graph l = random_simple(6);
    const Graph r = random_simple(7);
    // Left node i is offered images[i], so matched nodes get distinct images and at least one of
    // the seven right nodes stays free. About a quarter of the left nodes are left unmatched.
    std::vector<std::uint32_t> images = {0, 1, 2, 3, 4, 5, 6};
    std::shuffle(images.begin(), images.end(), rng);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> p;
    for (std::uint32_t i = 0; i < 6; ++i)
      if (rng() % 4 != 0) p.emplace_back(i, images[i]);
    const auto map = nodes(p, 6, 7);
    const auto induced = GraphCorrespondence::induce(l, r, map);
    ASSERT_TRUE(induced.has_value());
    std::size_t expected_pairs = 0;
    for (std::size_t e = 0; e < l.edge_count(); ++e) {
      const auto [u, v] = l.edge_endpoints(EdgeId::from_index(e));
      const auto iu = map.right_of(u);
      const auto iv = map.right_of(v);
      const auto f = induced->edges.right_of(EdgeId::from_index(e));
      if (iu && iv && r.find_edge(*iu, *iv)) {
        ++expected_pairs;
        ASSERT_TRUE(f.has_value());
        const auto [x, y] = r.edge_endpoints(*f);
        // Compared as unordered pairs, because the images may come in the opposite order to the
        // stored endpoints: images 5 and 3 must equal an edge held as 3 and 5.
        EXPECT_EQ(std::minmax(*iu, *iv), std::minmax(x, y));
      } else {
        EXPECT_FALSE(f.has_value());
      }
    }
    EXPECT_EQ(induced->edges.len(), expected_pairs);
  }
}

}  // namespace
