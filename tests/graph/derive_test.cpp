#include "vesk/graph/derive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using graph_test::ids;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }

std::vector<Endpoints> edges_of(const Graph& g) { return g.record().edges; }

// A random multigraph with loops and parallel edges.
Graph random_multigraph(std::mt19937& rng, std::uint32_t max_nodes, std::uint32_t max_edges) {
  const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(1, max_nodes)(rng);
  const std::uint32_t m = std::uniform_int_distribution<std::uint32_t>(0, max_edges)(rng);
  std::uniform_int_distribution<std::uint32_t> node(0, n - 1);
  std::vector<Endpoints> edges;
  for (std::uint32_t i = 0; i < m; ++i) edges.push_back(E(node(rng), node(rng)));
  return Graph::new_(n, edges);
}

// ---------------------------------------------------------------------------
// subdivide_edges

TEST(SubdivideEdges, Triangle) {
  const Graph g = Graph::new_(3, {E(0, 1), E(1, 2), E(0, 2)});
  const auto [sub, n, m] = vesk::graph::subdivide_edges(g);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(m, 3u);
  EXPECT_EQ(sub.node_count(), 6u);
  // Edges (0, 3), (3, 1), (1, 4), (4, 2), (0, 5), (5, 2), stored smaller endpoint first.
  EXPECT_EQ(edges_of(sub), (std::vector<Endpoints>{E(0, 3), E(1, 3), E(1, 4), E(2, 4), E(0, 5), E(2, 5)}));
  EXPECT_TRUE(sub.is_simple());
  // The input is unchanged.
  EXPECT_EQ(g, Graph::new_(3, {E(0, 1), E(1, 2), E(0, 2)}));
}

TEST(SubdivideEdges, EdgesGivenLargerEndpointFirstUseTheStoredOrder) {
  const Graph g = Graph::new_(3, {E(2, 0)});
  const auto s = vesk::graph::subdivide_edges(g);
  EXPECT_EQ(edges_of(s.graph), (std::vector<Endpoints>{E(0, 3), E(2, 3)}));
  EXPECT_EQ(s.graph.edge_endpoints(EdgeId(0)), E(0, 3));
  EXPECT_EQ(s.graph.edge_endpoints(EdgeId(1)), E(2, 3));
}

TEST(SubdivideEdges, SelfLoopBecomesTwoParallelEdgesAndParallelEdgesGetTheirOwnMiddles) {
  const Graph g = Graph::new_(2, {E(1, 1), E(0, 1), E(0, 1)});
  const auto s = vesk::graph::subdivide_edges(g);
  EXPECT_EQ(s.graph.node_count(), 5u);
  EXPECT_EQ(edges_of(s.graph), (std::vector<Endpoints>{E(1, 2), E(1, 2), E(0, 3), E(1, 3), E(0, 4), E(1, 4)}));
  EXPECT_FALSE(s.graph.is_simple());
}

TEST(SubdivideEdges, GraphsWithoutEdges) {
  for (const std::size_t n : {0u, 1u, 4u}) {
    const auto s = vesk::graph::subdivide_edges(Graph::new_(n, {}));
    EXPECT_EQ(s.graph, Graph::new_(n, {}));
    EXPECT_EQ(s.node_count, n);
    EXPECT_EQ(s.edge_count, 0u);
  }
}

TEST(SubdivideEdges, RandomMultigraphsFollowTheNumberingRule) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const Graph g = random_multigraph(rng, 8, 14);
    const auto s = vesk::graph::subdivide_edges(g);
    const std::size_t n = g.node_count();
    const std::size_t m = g.edge_count();
    ASSERT_EQ(s.node_count, n);
    ASSERT_EQ(s.edge_count, m);
    ASSERT_EQ(s.graph.node_count(), n + m);
    ASSERT_EQ(s.graph.edge_count(), 2 * m);
    for (std::size_t e = 0; e < m; ++e) {
      const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
      const NodeId mid = NodeId::from_index(n + e);
      EXPECT_EQ(s.graph.edge_endpoints(EdgeId::from_index(2 * e)), (Endpoints{a, mid}));
      EXPECT_EQ(s.graph.edge_endpoints(EdgeId::from_index(2 * e + 1)), (Endpoints{b, mid}));
      EXPECT_EQ(s.graph.neighbors(mid).size(), 2u);
    }
    // Input nodes keep their degree.
    for (std::size_t u = 0; u < n; ++u)
      EXPECT_EQ(s.graph.neighbors(NodeId::from_index(u)).size(), g.neighbors(NodeId::from_index(u)).size());
    // Without loops, the subdivision is simple.
    const bool loops = std::ranges::any_of(g.record().edges, [](const Endpoints& p) { return p.first == p.second; });
    if (!loops) {
      EXPECT_TRUE(s.graph.is_simple());
    }
  }
}

// ---------------------------------------------------------------------------
// edge_adjacency

using Adjacency = std::vector<std::vector<EdgeId>>;

TEST(EdgeAdjacency, SmallCases) {
  struct Case {
    std::size_t nodes;
    std::vector<Endpoints> edges;
    Adjacency expected;
  };
  const std::vector<Case> cases = {
      {0, {}, {}},
      {3, {}, {}},
      // Path 0-1-2.
      {3, {E(0, 1), E(1, 2)}, {ids<EdgeId>({1}), ids<EdgeId>({0})}},
      // Two parallel edges: each listed once in the other's list.
      {2, {E(0, 1), E(1, 0)}, {ids<EdgeId>({1}), ids<EdgeId>({0})}},
      // A lone edge and a lone self-loop.
      {2, {E(0, 1)}, {ids<EdgeId>({})}},
      {1, {E(0, 0)}, {ids<EdgeId>({})}},
      // Self-loop 0 at node 1 of the path 0-1-2: listed once by the path edges;
      // its own list holds both path edges.
      {3, {E(1, 1), E(0, 1), E(1, 2)}, {ids<EdgeId>({1, 2}), ids<EdgeId>({0, 2}), ids<EdgeId>({0, 1})}},
      // Star around 0 given out of order, plus a disjoint edge.
      {6,
       {E(0, 3), E(4, 5), E(2, 0), E(0, 1)},
       {ids<EdgeId>({2, 3}), ids<EdgeId>({}), ids<EdgeId>({0, 3}), ids<EdgeId>({0, 2})}},
      // Triangle.
      {3, {E(0, 1), E(1, 2), E(0, 2)}, {ids<EdgeId>({1, 2}), ids<EdgeId>({0, 2}), ids<EdgeId>({0, 1})}},
  };
  for (const Case& c : cases) {
    const Graph g = Graph::new_(c.nodes, c.edges);
    EXPECT_EQ(vesk::graph::edge_adjacency(g), c.expected) << vesk::debug(c.edges);
  }
}

// Brute force: every other edge sharing an endpoint, by scanning all edges.
Adjacency adjacency_oracle(const Graph& g) {
  const auto& edges = g.record().edges;
  Adjacency out(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t j = 0; j < edges.size(); ++j) {
      if (i == j) continue;
      const auto [a, b] = edges[i];
      const auto [c, d] = edges[j];
      if (a == c || a == d || b == c || b == d) out[i].push_back(EdgeId::from_index(j));
    }
  return out;
}

TEST(EdgeAdjacency, AgreesWithBruteForceOnRandomMultigraphs) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Some rounds dense enough for runs beyond the insertion-sort length.
    const Graph g = round % 10 == 0 ? random_multigraph(rng, 4, 60) : random_multigraph(rng, 9, 16);
    EXPECT_EQ(vesk::graph::edge_adjacency(g), adjacency_oracle(g)) << vesk::debug(g.record().edges);
  }
}

}  // namespace
