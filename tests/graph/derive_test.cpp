/*
 * These tests check the graphs that can be derived from a given one: subdivisions, edge adjacency
 * lists, extracted subgraphs and graphs left after removals. Small hand-written cases fix the
 * numbering of new nodes and edges, and seeded random multigraphs then compare results with a
 * numbering rule, a brute-force scan or the input graph. The subgraph tests work in two steps: a
 * correspondence between subgraph ids and host ids is built first, and extraction then turns it
 * into a graph. The removal tests edit a graph in place and use a copy taken beforehand as the
 * reference.
 */
#include "vesk/graph/derive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support.hpp"

namespace {

using graph_test::ids;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

// Keeps the ends in the order given. Inputs may use either order, but values compared with a raw
// edge list must put the smaller end first, since that is how a graph stores them.
Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }

// Returns a copy of the stored list, so the result stays valid after the graph is gone, even when
// the graph is a temporary.
std::vector<Endpoints> edges_of(const Graph& g) { return g.record().edges; }

// A random multigraph with loops and parallel edges.
Graph random_multigraph(std::mt19937& rng, std::uint32_t max_nodes, std::uint32_t max_edges) {
  // At least one node is needed: with n equal to 0, the upper bound n - 1 below would wrap round
  // to the largest 32-bit value.
  const std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(1, max_nodes)(rng);
  const std::uint32_t m = std::uniform_int_distribution<std::uint32_t>(0, max_edges)(rng);
  // Both ends are drawn independently from the same range, which is what lets loops and repeated
  // pairs occur.
  std::uniform_int_distribution<std::uint32_t> node(0, n - 1);
  std::vector<Endpoints> edges;
  for (std::uint32_t i = 0; i < m; ++i) edges.push_back(E(node(rng), node(rng)));
  return Graph::new_(n, edges);
}

// ---------------------------------------------------------------------------
// subdivide_edges

TEST(SubdivideEdges, Triangle) {
  // With three nodes, the middles of edges 0, 1 and 2 are nodes 3, 4 and 5, in edge order.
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
  // The edge is stored as (0, 2), so half 0 leaves node 0 and half 1 leaves node 2, both ending at
  // the middle, node 3.
  const Graph g = Graph::new_(3, {E(2, 0)});
  const auto s = vesk::graph::subdivide_edges(g);
  EXPECT_EQ(edges_of(s.graph), (std::vector<Endpoints>{E(0, 3), E(2, 3)}));
  EXPECT_EQ(s.graph.edge_endpoints(EdgeId(0)), E(0, 3));
  EXPECT_EQ(s.graph.edge_endpoints(EdgeId(1)), E(2, 3));
}

TEST(SubdivideEdges, SelfLoopBecomesTwoParallelEdgesAndParallelEdgesGetTheirOwnMiddles) {
  // The loop is edge 0, so its middle is 2 + 0 = 2 and both halves are (1, 2). The parallel edges
  // 1 and 2 get middles 3 and 4, giving 2 + 3 = 5 nodes.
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
      // Edge e becomes edges 2e and 2e + 1 through node n + e. With n = 3 and e = 1, these are
      // edges 2 and 3 through node 4. A middle's id is at least n, above every input node, so it
      // comes second in the stored pair.
      EXPECT_EQ(s.graph.edge_endpoints(EdgeId::from_index(2 * e)), (Endpoints{a, mid}));
      EXPECT_EQ(s.graph.edge_endpoints(EdgeId::from_index(2 * e + 1)), (Endpoints{b, mid}));
      EXPECT_EQ(s.graph.neighbors(mid).size(), 2u);
    }
    // Input nodes keep their degree.
    for (std::size_t u = 0; u < n; ++u)
      EXPECT_EQ(s.graph.neighbors(NodeId::from_index(u)).size(), g.neighbors(NodeId::from_index(u)).size());
    // Without loops, the subdivision is simple.
    const bool loops = std::ranges::any_of(g.record().edges, [](const Endpoints& p) { return p.first == p.second; });
    // A loop turns into two parallel halves, so simplicity can be expected just when the input has
    // none. Parallel input edges do no harm, as each has its own middle.
    if (!loops) {
      EXPECT_TRUE(s.graph.is_simple());
    }
  }
}

// ---------------------------------------------------------------------------
// edge_adjacency

using Adjacency = std::vector<std::vector<EdgeId>>;

// Row e lists, in ascending order, the other edges that share an end with edge e. A neighbour
// sharing both ends still appears once, and an edge never appears in its own row, not even a loop.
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
      // The edge itself is skipped by index, not by its ends, so a parallel copy with the same
      // ends is still listed.
      if (i == j) continue;
      const auto [a, b] = edges[i];
      const auto [c, d] = edges[j];
      // A single condition covers the four ways to meet, so j is added at most once per row. As j
      // rises, each row comes out sorted, which the exact comparison with edge_adjacency relies
      // on.
      if (a == c || a == d || b == c || b == d) out[i].push_back(EdgeId::from_index(j));
    }
  return out;
}

TEST(EdgeAdjacency, AgreesWithBruteForceOnRandomMultigraphs) {
  std::mt19937 rng(5);
  // Four nodes allow just ten different end pairs, loops included, so a dense round with more than
  // ten edges must contain repeats.
  for (int round = 0; round < 300; ++round) {
    // Some rounds dense enough for runs beyond the insertion-sort length.
    const Graph g = round % 10 == 0 ? random_multigraph(rng, 4, 60) : random_multigraph(rng, 9, 16);
    EXPECT_EQ(vesk::graph::edge_adjacency(g), adjacency_oracle(g)) << vesk::debug(g.record().edges);
  }
}

}  // namespace

namespace {

using graph_test::stop_message;
using vesk::graph::Compaction;
using vesk::graph::Correspondence;
using vesk::graph::GraphCorrespondence;

// Lists the right-hand ids in the order of the matched pairs. For a subgraph these are the host
// ids, so entry i is the host id behind subgraph id i.
template <class Id>
std::vector<Id> images(const vesk::graph::Correspondence<Id>& c) {
  std::vector<Id> out;
  for (const auto& [l, r] : c.matched_pairs()) out.push_back(r);
  return out;
}

// ---------------------------------------------------------------------------
// induced_subgraph, edge_induced_subgraph, extract

TEST(InducedSubgraph, RepeatsKeepTheFirstOccurrence) {
  // Edges 0 = (2, 4), 1 = (0, 1), 2 = (4, 2), 3 = (4, 4), 4 = (2, 3).
  const Graph host = Graph::new_(5, {E(2, 4), E(0, 1), E(4, 2), E(4, 4), E(2, 3)});
  // The second 4 adds nothing, so host 4 becomes node 0 and host 2 becomes node 1. The order of
  // the picks, not of the host ids, decides the numbering.
  const std::vector<NodeId> given = ids<NodeId>({4, 2, 4});
  const GraphCorrespondence sub = vesk::graph::induced_subgraph(host, given);
  EXPECT_EQ(images(sub.nodes), ids<NodeId>({4, 2}));
  EXPECT_EQ(sub.nodes.left_count(), 2u);
  EXPECT_EQ(sub.nodes.right_count(), 5u);
  // Edges follow the host's order. Edges 0, 2 and 3 have both ends among the picks; edges 1 and 4
  // each have an end outside.
  EXPECT_EQ(images(sub.edges), ids<EdgeId>({0, 2, 3}));
  EXPECT_EQ(sub.edges.right_count(), 5u);
  // Extract rebuilds it with the same numbering: 0 is host 4, 1 is host 2.
  const Graph g = vesk::graph::extract(host, sub);
  EXPECT_EQ(g, Graph::new_(2, {E(1, 0), E(0, 1), E(0, 0)}));
}

TEST(InducedSubgraph, EmptyAndOutOfRange) {
  const Graph host = Graph::new_(3, {E(0, 1)});
  const auto sub = vesk::graph::induced_subgraph(host, {});
  EXPECT_EQ(sub.nodes.len(), 0u);
  EXPECT_EQ(sub.edges.len(), 0u);
  EXPECT_EQ(vesk::graph::extract(host, sub), Graph());
  // The host has nodes 0 to 2, so 3 is the first id beyond the range.
  const std::vector<NodeId> bad = ids<NodeId>({0, 3});
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::induced_subgraph(host, bad); }),
            "correspondence image is out of range for the declared right id space");
}

TEST(EdgeInducedSubgraph, NumbersNodesByFirstAppearance) {
  // Edge 5 is (3, 7), edge 1 is (0, 3).
  const Graph host = Graph::new_(8, {E(1, 2), E(3, 0), E(1, 4), E(5, 6), E(2, 6), E(7, 3)});
  // Edge 5 is read first and makes host 3 node 0 and host 7 node 1; its repeat is dropped. Edge 1
  // then adds host 0 as node 2. Edges keep the order given here, 5 before 1, whereas
  // induced_subgraph lists them in host order.
  const std::vector<EdgeId> given = ids<EdgeId>({5, 5, 1});
  const auto sub = vesk::graph::edge_induced_subgraph(host, given);
  EXPECT_EQ(images(sub.nodes), ids<NodeId>({3, 7, 0}));
  EXPECT_EQ(images(sub.edges), ids<EdgeId>({5, 1}));
  EXPECT_EQ(vesk::graph::extract(host, sub), Graph::new_(3, {E(0, 1), E(2, 0)}));
  const std::vector<EdgeId> bad = ids<EdgeId>({6});
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::edge_induced_subgraph(host, bad); }),
            "edge id EdgeId(6) is out of range for 6 edges");
}

TEST(Extract, RefusesEdgesOutsideTheSubgraph) {
  const Graph host = Graph::new_(3, {E(0, 1), E(1, 2)});
  // Nodes 0 -> 0, 1 -> 1 but edge 0 -> host edge 1 = (1, 2): node 2 is missing.
  const GraphCorrespondence sub{Correspondence<NodeId>::from_images(ids<NodeId>({0, 1}), 3),
                                Correspondence<EdgeId>::from_images(ids<EdgeId>({1}), 2)};
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::extract(host, sub); }), "subgraph edge endpoint is a subgraph node");
  // The correspondence declares five host edges, so image 4 is valid within it. The host has just
  // two, so extract has to check the id against the host itself.
  const GraphCorrespondence beyond{Correspondence<NodeId>::from_images(ids<NodeId>({0, 1}), 3),
                                   Correspondence<EdgeId>::from_images(ids<EdgeId>({4}), 5)};
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::extract(host, beyond); }),
            "edge id EdgeId(4) is out of range for 2 edges");
}

TEST(InducedSubgraph, ExtractAgreesWithTheHostOnRandomGraphs) {
  std::mt19937 rng(17);
  for (int round = 0; round < 200; ++round) {
    const Graph host = random_multigraph(rng, 9, 16);
    std::vector<NodeId> pick;
    // k runs from 0 to one more than the node count, so some rounds pick nothing and the largest k
    // must repeat a node.
    const std::size_t k = rng() % (host.node_count() + 2);
    for (std::size_t i = 0; i < k; ++i) pick.push_back(NodeId::from_index(rng() % host.node_count()));
    const auto sub = vesk::graph::induced_subgraph(host, pick);
    const Graph g = vesk::graph::extract(host, sub);
    ASSERT_EQ(g.node_count(), sub.nodes.len());
    ASSERT_EQ(g.edge_count(), sub.edges.len());
    for (std::size_t e = 0; e < g.edge_count(); ++e) {
      const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
      const auto [x, y] = host.edge_endpoints(*sub.edges.right_of(EdgeId::from_index(e)));
      // Each graph orders an edge's ends by its own ids, and the picks may reverse that order, so
      // the ends are compared as unordered pairs. std::minmax returns references, so its results
      // should not be kept beyond this expression.
      EXPECT_EQ(std::minmax(*sub.nodes.right_of(a), *sub.nodes.right_of(b)), std::minmax(x, y));
    }
    // Every host edge between picked nodes is in the subgraph.
    std::size_t inside = 0;
    // The loop above shows that each extracted edge matches its host edge; this count shows that
    // none was left out.
    for (const auto& [a, b] : host.record().edges)
      if (std::ranges::count(pick, a) && std::ranges::count(pick, b)) ++inside;
    EXPECT_EQ(inside, g.edge_count());
    // The edge-induced subgraph of the same edges extracts to a graph with the same edges.
    const auto host_edges = images(sub.edges);
    const auto esub = vesk::graph::edge_induced_subgraph(host, host_edges);
    EXPECT_EQ(images(esub.edges), host_edges);
    // Just the edge counts are compared: a picked node without edges is missing from the
    // edge-induced subgraph, and the nodes may be numbered differently.
    EXPECT_EQ(vesk::graph::extract(host, esub).edge_count(), g.edge_count());
  }
}

// ---------------------------------------------------------------------------
// remove_cascading

TEST(RemoveCascading, PathMiddleNode) {
  Graph g = Graph::new_(3, {E(0, 1), E(1, 2)});
  // The copy shares its record with g, so the later checks on it show that the removal does not
  // write into a shared record.
  const Graph old = g;
  const std::vector<NodeId> nodes = ids<NodeId>({1});
  const Compaction c = vesk::graph::remove_cascading(g, nodes, {});
  EXPECT_EQ(c.removed_nodes, ids<NodeId>({1}));
  // No edge was passed in; both go because they touch node 1. Host nodes 0 and 2 remain as nodes 0
  // and 1.
  EXPECT_EQ(c.removed_edges, ids<EdgeId>({0, 1}));
  EXPECT_EQ(g, Graph::new_(2, {}));
  EXPECT_EQ(old.node_count(), 3u);
  EXPECT_EQ(old, Graph::new_(3, {E(0, 1), E(1, 2)}));
}

TEST(RemoveCascading, NothingRemovedStillRebuilds) {
  Graph g = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Graph old = g;
  const Compaction c = vesk::graph::remove_cascading(g, {}, {});
  EXPECT_TRUE(c.is_empty());
  EXPECT_EQ(g, old);
  EXPECT_FALSE(g.shares_record_with(old));
}

TEST(RemoveCascading, RepeatsAndEdgesBetweenRemovedNodesAreListedOnce) {
  Graph g = Graph::new_(5, {E(0, 1), E(1, 2), E(2, 3), E(3, 4), E(1, 3), E(4, 0)});
  // Edges 0 to 4 touch node 1 or 3, and edge 5 = (0, 4) goes just because it is given. Edge 4 =
  // (1, 3) is both given and has two removed ends, yet is listed once. Both result lists are
  // sorted, whatever the order of the input.
  const std::vector<NodeId> nodes = ids<NodeId>({3, 1, 3});
  const std::vector<EdgeId> edges = ids<EdgeId>({5, 4, 5});
  const Compaction c = vesk::graph::remove_cascading(g, nodes, edges);
  EXPECT_EQ(c.removed_nodes, ids<NodeId>({1, 3}));
  EXPECT_EQ(c.removed_edges, ids<EdgeId>({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(g, Graph::new_(3, {}));
}

TEST(RemoveCascading, RefusesForeignIdsAndLeavesTheGraph) {
  Graph g = Graph::new_(3, {E(0, 1)});
  const Graph old = g;
  const std::vector<NodeId> bad_node = ids<NodeId>({3});
  const std::vector<EdgeId> bad_edge = ids<EdgeId>({1});
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::remove_cascading(g, bad_node, {}); }),
            "node id NodeId(3) is out of range for 3 nodes");
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::remove_cascading(g, {}, bad_edge); }),
            "edge id EdgeId(1) is out of range for 1 edges");
  // A still-shared record shows that both refusals came before g was replaced.
  EXPECT_TRUE(g.shares_record_with(old));
}

// Survivors keep their order and endpoints; their new ids are what the
// returned Compaction gives.
TEST(RemoveCascading, AgreesWithTheCompactionOnRandomGraphs) {
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    const Graph before = random_multigraph(rng, 9, 16);
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    for (std::size_t i = 0, k = rng() % 4; i < k; ++i) nodes.push_back(NodeId::from_index(rng() % before.node_count()));
    // Without this guard, a graph with no edges would lead to a remainder by zero. Nodes need no
    // guard, since random_multigraph makes at least one.
    if (before.edge_count() > 0)
      for (std::size_t i = 0, k = rng() % 4; i < k; ++i)
        edges.push_back(EdgeId::from_index(rng() % before.edge_count()));
    Graph g = before;
    const Compaction c = vesk::graph::remove_cascading(g, nodes, edges);
    // Building a compaction from the two reported lists must give an equal value, so the lists
    // alone determine it.
    EXPECT_EQ(c, Compaction::new_(c.removed_nodes, c.removed_edges));
    ASSERT_EQ(g.node_count(), before.node_count() - c.removed_nodes.size());
    ASSERT_EQ(g.edge_count(), before.edge_count() - c.removed_edges.size());
    for (std::size_t e = 0; e < before.edge_count(); ++e) {
      const auto [a, b] = before.edge_endpoints(EdgeId::from_index(e));
      const auto ne = c.compact_edge(EdgeId::from_index(e));
      const bool given = std::ranges::count(edges, EdgeId::from_index(e)) > 0;
      const bool at_removed = std::ranges::count(nodes, a) > 0 || std::ranges::count(nodes, b) > 0;
      // An edge has a new id exactly when it was neither given nor touches a given node.
      ASSERT_EQ(ne.has_value(), !given && !at_removed);
      if (ne) {
        // A surviving edge has two surviving ends, so both lookups hold a value. Renumbering keeps
        // the node order, so the smaller end stays first: with node 1 removed, (0, 2) becomes (0,
        // 1).
        EXPECT_EQ(g.edge_endpoints(*ne), (Endpoints{*c.compact_node(a), *c.compact_node(b)}));
      }
    }
  }
}

}  // namespace
