#include "vesk/graph/graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "random_graph.hpp"
#include "support.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Csr;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::Neighbor;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }
Neighbor N(std::uint32_t node, std::uint32_t edge) { return {NodeId(node), EdgeId(edge)}; }

std::vector<Neighbor> run_of(const Graph& g, std::uint32_t u) {
  const auto nb = g.neighbors(NodeId(u));
  return {nb.begin(), nb.end()};
}

using graph_test::stop_message;

TEST(Graph, DefaultIsEmptyAndSimple) {
  const Graph g;
  EXPECT_EQ(g.node_count(), 0u);
  EXPECT_EQ(g.edge_count(), 0u);
  EXPECT_EQ(g.record().offsets, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(g.record().neighbors.empty());
  EXPECT_TRUE(g.record().edges.empty());
  EXPECT_TRUE(g.is_simple());
  EXPECT_EQ(g, Graph::new_(0, {}));
}

TEST(Graph, NodesWithoutEdges) {
  const Graph g = Graph::new_(4, {});
  EXPECT_EQ(g.record().offsets, (std::vector<std::uint32_t>{0, 0, 0, 0, 0}));
  for (std::uint32_t u = 0; u < 4; ++u) {
    EXPECT_TRUE(g.neighbors(NodeId(u)).empty());
    EXPECT_EQ(g.find_edge(NodeId(u), NodeId((u + 1) % 4)), std::nullopt);
  }
  EXPECT_TRUE(g.is_simple());
}

TEST(Graph, BuildsTheExactRecord) {
  // A path 0-1-2 plus the edge given as (3, 1).
  const Graph g = Graph::new_(4, {E(0, 1), E(2, 1), E(3, 1)});
  const Csr& c = g.record();
  EXPECT_EQ(c.offsets, (std::vector<std::uint32_t>{0, 1, 4, 5, 6}));
  EXPECT_EQ(c.neighbors, (std::vector<Neighbor>{N(1, 0), N(0, 0), N(2, 1), N(3, 2), N(1, 1), N(1, 2)}));
  EXPECT_EQ(c.edges, (std::vector<Endpoints>{E(0, 1), E(1, 2), E(1, 3)}));
  EXPECT_EQ(c.node_count, 4u);
  EXPECT_EQ(c.edge_count, 3u);
  EXPECT_EQ(g.edge_endpoints(EdgeId(2)), E(1, 3));
  EXPECT_EQ(run_of(g, 1), (std::vector<Neighbor>{N(0, 0), N(2, 1), N(3, 2)}));
  EXPECT_EQ(run_of(g, 3), std::vector<Neighbor>{N(1, 2)});
  EXPECT_EQ(g.find_edge(NodeId(3), NodeId(1)), EdgeId(2));
  EXPECT_EQ(g.find_edge(NodeId(1), NodeId(3)), EdgeId(2));
  EXPECT_EQ(g.find_edge(NodeId(0), NodeId(2)), std::nullopt);
  EXPECT_TRUE(g.is_simple());
}

TEST(Graph, SelfLoop) {
  const Graph g = Graph::new_(3, {E(2, 2)});
  EXPECT_EQ(run_of(g, 2), (std::vector<Neighbor>{N(2, 0), N(2, 0)}));
  EXPECT_EQ(g.neighbors(NodeId(2)).size(), 2u);
  EXPECT_EQ(g.find_edge(NodeId(2), NodeId(2)), EdgeId(0));
  EXPECT_EQ(g.find_edge(NodeId(1), NodeId(1)), std::nullopt);
  EXPECT_FALSE(g.is_simple());
}

TEST(Graph, ParallelEdgesFindTheLastOne) {
  const Graph g = Graph::new_(2, {E(0, 1), E(1, 0)});
  EXPECT_EQ(run_of(g, 0), (std::vector<Neighbor>{N(1, 0), N(1, 1)}));
  EXPECT_EQ(run_of(g, 1), (std::vector<Neighbor>{N(0, 0), N(0, 1)}));
  EXPECT_EQ(g.find_edge(NodeId(0), NodeId(1)), EdgeId(1));
  EXPECT_EQ(g.find_edge(NodeId(1), NodeId(0)), EdgeId(1));
  EXPECT_FALSE(g.is_simple());

  // Three parallel edges among other neighbours: still the highest id; the
  // run keeps equal neighbours in fill order.
  const Graph h = Graph::new_(5, {E(0, 3), E(0, 1), E(3, 0), E(0, 4), E(0, 3), E(2, 0)});
  EXPECT_EQ(run_of(h, 0), (std::vector<Neighbor>{N(1, 1), N(2, 5), N(3, 0), N(3, 2), N(3, 4), N(4, 3)}));
  EXPECT_EQ(h.find_edge(NodeId(0), NodeId(3)), EdgeId(4));
  EXPECT_EQ(h.find_edge(NodeId(0), NodeId(2)), EdgeId(5));
  EXPECT_EQ(h.find_edge(NodeId(0), NodeId(0)), std::nullopt);
}

TEST(Graph, LongRunsAreSortedByNeighbour) {
  // Node 0 joined to 1..30 in a scrambled order, with a parallel pair.
  std::vector<Endpoints> edges;
  std::vector<std::uint32_t> others;
  for (std::uint32_t v = 1; v <= 30; ++v) others.push_back(v);
  std::mt19937 rng(7);
  std::shuffle(others.begin(), others.end(), rng);
  for (const auto v : others) edges.push_back(v % 2 ? E(0, v) : E(v, 0));
  edges.push_back(E(17, 0));
  const Graph g = Graph::new_(31, edges);
  const auto run = run_of(g, 0);
  ASSERT_EQ(run.size(), 31u);
  EXPECT_TRUE(std::is_sorted(run.begin(), run.end(), [](Neighbor a, Neighbor b) { return a.node < b.node; }));
  EXPECT_TRUE(std::is_sorted(run.begin(), run.end()));  // parallel edges too, by edge id
  EXPECT_EQ(g.find_edge(NodeId(0), NodeId(17)), EdgeId(30));
  for (std::uint32_t v = 1; v <= 30; ++v) {
    const auto e = g.find_edge(NodeId(0), NodeId(v));
    ASSERT_TRUE(e.has_value());
    const auto [a, b] = g.edge_endpoints(*e);
    EXPECT_EQ(a, NodeId(0));
    EXPECT_EQ(b, NodeId(v));
  }
  EXPECT_FALSE(g.is_simple());
}

TEST(Graph, OutOfRangeStops) {
  const Graph g = Graph::new_(3, {E(0, 1)});
  EXPECT_EQ(stop_message([&] { (void)g.neighbors(NodeId(3)); }), "node id NodeId(3) is out of range for 3 nodes");
  EXPECT_EQ(stop_message([&] { (void)g.find_edge(NodeId(7), NodeId(0)); }),
            "node id NodeId(7) is out of range for 3 nodes");
  EXPECT_EQ(stop_message([&] { (void)g.edge_endpoints(EdgeId(1)); }), "edge id EdgeId(1) is out of range for 1 edges");
  EXPECT_EQ(stop_message([&] { (void)g.record().run(NodeId(3)); }), "node id NodeId(3) is out of range for 3 nodes");
  // A v beyond the graph is just not found.
  EXPECT_EQ(g.find_edge(NodeId(0), NodeId(99)), std::nullopt);
  const std::vector<Endpoints> bad_first{E(0, 1), E(3, 0)};
  EXPECT_EQ(stop_message([&] { (void)Graph::new_(3, bad_first); }),
            "edge endpoint NodeId(3) is out of range for 3 nodes");
  const std::vector<Endpoints> bad_second{E(1, 5)};
  EXPECT_EQ(stop_message([&] { (void)Graph::build_csr(3, bad_second); }),
            "edge endpoint NodeId(5) is out of range for 3 nodes");
}

TEST(Graph, LimitsOfTheRecordAreChecked) {
  using vesk::graph::detail::check_csr_limits;
  constexpr std::size_t max_nodes = std::numeric_limits<std::uint32_t>::max();
  constexpr std::size_t max_edges = max_nodes / 2;  // 2^31 - 1: twice it still fits an offset
  EXPECT_NO_THROW(check_csr_limits(max_nodes, max_edges));
  EXPECT_EQ(stop_message([&] { check_csr_limits(max_nodes + 1, 0); }),
            "graph node count 4294967296 does not fit 32-bit node ids");
  EXPECT_EQ(stop_message([&] { check_csr_limits(3, max_edges + 1); }),
            "graph edge count 2147483648 does not fit 32-bit offsets");
  // The check runs before anything is allocated.
  EXPECT_EQ(stop_message([&] { (void)Graph::new_(max_nodes + 1, {}); }),
            "graph node count 4294967296 does not fit 32-bit node ids");
}

TEST(Graph, AddNodeRepointsOnlyThisHandle) {
  Graph g = Graph::new_(5, {E(0, 1), E(3, 4)});
  const Graph before = g;
  EXPECT_TRUE(g.shares_record_with(before));
  EXPECT_EQ(g.add_node(), NodeId(5));
  EXPECT_EQ(g.node_count(), 6u);
  EXPECT_EQ(before.node_count(), 5u);
  EXPECT_FALSE(g.shares_record_with(before));
  EXPECT_TRUE(g.neighbors(NodeId(5)).empty());
  EXPECT_EQ(g, Graph::new_(6, {E(0, 1), E(3, 4)}));
  // Even a sole handle gets a fresh record.
  Graph solo = Graph::new_(1, {});
  const auto old_record = solo.share();
  solo.add_node();
  EXPECT_NE(solo.share(), old_record);
  EXPECT_EQ(old_record->node_count, 1u);
}

TEST(Graph, AddEdgeAppendsNormalised) {
  Graph g = Graph::new_(4, {E(0, 1)});
  const Graph before = g;
  EXPECT_EQ(g.add_edge(NodeId(3), NodeId(2)), EdgeId(1));
  EXPECT_EQ(g.edge_endpoints(EdgeId(1)), E(2, 3));
  EXPECT_EQ(g.add_edge(NodeId(1), NodeId(0)), EdgeId(2));  // no check for an existing edge
  EXPECT_EQ(g.find_edge(NodeId(0), NodeId(1)), EdgeId(2));
  EXPECT_EQ(g, Graph::new_(4, {E(0, 1), E(2, 3), E(0, 1)}));
  EXPECT_EQ(before.edge_count(), 1u);
  EXPECT_EQ(before, Graph::new_(4, {E(0, 1)}));
}

TEST(Graph, AddEdgeOutOfRangeLeavesTheHandle) {
  Graph g = Graph::new_(3, {E(0, 1)});
  const auto record = g.share();
  EXPECT_EQ(stop_message([&] { g.add_edge(NodeId(1), NodeId(3)); }),
            "edge endpoint NodeId(3) is out of range for 3 nodes");
  EXPECT_EQ(g.share(), record);
  EXPECT_EQ(g.edge_count(), 1u);
}

TEST(Graph, NeighbourViewsOutliveRepointing) {
  // A view keeps the record it was taken from: a later add_edge on the only
  // handle does not free what it reads, and it keeps showing the old run.
  Graph g = Graph::new_(3, {E(0, 1)});
  const auto view = g.neighbors(NodeId(0));
  g.add_edge(NodeId(0), NodeId(2));
  g.add_node();
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0], N(1, 0));
  EXPECT_EQ(g.neighbors(NodeId(0)).size(), 2u);

  // A borrowed run stays valid while its record is held.
  const auto record = g.share();
  const auto borrowed = record->run(NodeId(0));
  g.add_edge(NodeId(1), NodeId(0));
  EXPECT_EQ(std::vector<Neighbor>(borrowed.begin(), borrowed.end()), (std::vector<Neighbor>{N(1, 0), N(2, 1)}));

  vesk::graph::Neighbors survivor;
  {
    const Graph temp = Graph::new_(2, {E(1, 0), E(1, 1)});
    survivor = temp.neighbors(NodeId(1));
  }
  EXPECT_EQ(std::vector<Neighbor>(survivor.begin(), survivor.end()),
            (std::vector<Neighbor>{N(0, 0), N(1, 1), N(1, 1)}));
  EXPECT_EQ(vesk::debug(survivor),
            "[Neighbor { node: NodeId(0), edge: EdgeId(0) }, Neighbor { node: NodeId(1), edge: EdgeId(1) }, "
            "Neighbor { node: NodeId(1), edge: EdgeId(1) }]");
}

TEST(Graph, MovedFromHandleStillReadsItsGraph) {
  Graph g = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Graph reference = g;
  Graph moved = std::move(g);
  EXPECT_EQ(moved, reference);
  // The source is still a usable handle on the same record, never a null one.
  EXPECT_EQ(g.node_count(), 3u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(g.find_edge(NodeId(2), NodeId(1)), EdgeId(1));
  EXPECT_EQ(g.add_node(), NodeId(3));
  Graph target;
  target = std::move(moved);
  EXPECT_EQ(target, reference);
  EXPECT_EQ(moved.edge_count(), 2u);  // NOLINT(bugprone-use-after-move)
  std::vector<Graph> many(3);
  many.push_back(reference);  // reallocation moves the elements
  ASSERT_EQ(many.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(many[i], Graph());
  EXPECT_EQ(many[3].neighbors(NodeId(1)).size(), 2u);
}

TEST(Graph, IsSimple) {
  // Long runs: node 0 joined to 1..24, and the same with one edge doubled far
  // apart in the edge list, or with a self-loop among them.
  std::vector<Endpoints> star;
  for (std::uint32_t v = 1; v <= 24; ++v) star.push_back(E(v, 0));
  std::vector<Endpoints> star_parallel = star;
  star_parallel.push_back(E(0, 13));
  std::vector<Endpoints> star_loop = star;
  star_loop.insert(star_loop.begin() + 7, E(0, 0));
  struct Case {
    std::string name;
    std::size_t n;
    std::vector<Endpoints> edges;
    bool simple;
  };
  const std::vector<Case> cases{
      {"empty", 0, {}, true},
      {"isolated nodes", 5, {}, true},
      {"triangle", 3, {E(0, 1), E(2, 1), E(0, 2)}, true},
      {"self-loop", 3, {E(0, 1), E(2, 2)}, false},
      {"parallel, endpoints flipped", 3, {E(0, 1), E(1, 2), E(1, 0)}, false},
      {"parallel, same order", 4, {E(3, 2), E(0, 1), E(3, 2)}, false},
      {"long run", 25, star, true},
      {"long run with a parallel edge", 25, star_parallel, false},
      {"long run with a self-loop", 25, star_loop, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Graph::new_(c.n, c.edges).is_simple(), c.simple) << c.name;
}

TEST(Graph, Equality) {
  const std::vector<Endpoints> edges{E(0, 1), E(2, 1), E(0, 2)};
  const std::vector<Endpoints> flipped{E(1, 0), E(1, 2), E(2, 0)};
  const std::vector<Endpoints> reordered{E(2, 1), E(0, 1), E(0, 2)};
  const Graph a = Graph::new_(3, edges);
  EXPECT_EQ(a, Graph::new_(3, edges));
  EXPECT_EQ(a, Graph::new_(3, flipped));
  EXPECT_NE(a, Graph::new_(3, reordered));
  EXPECT_NE(a, Graph::new_(4, edges));
  EXPECT_FALSE(a.shares_record_with(Graph::new_(3, edges)));
  const Graph copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_TRUE(copy.shares_record_with(a));
}

// Random multigraphs against a naive adjacency list. Every fourth graph has
// few nodes and many edges, so its runs pass 20 entries.
TEST(Graph, RandomGraphsMatchANaiveModel) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    const bool dense = round % 4 == 3;
    const std::uint32_t n = dense ? 1 + rng() % 3 : 1 + rng() % 12;
    const std::uint32_t m = dense ? 20 + rng() % 60 : rng() % 40;
    std::vector<Endpoints> edges;
    for (std::uint32_t i = 0; i < m; ++i) edges.push_back(E(rng() % n, rng() % n));
    const Graph g = Graph::new_(n, edges);
    const Csr& c = g.record();
    ASSERT_EQ(c.offsets.back(), 2 * m);
    bool simple = true;
    for (std::uint32_t i = 0; i < m; ++i) {
      const auto [a, b] = edges[i];
      EXPECT_EQ(g.edge_endpoints(EdgeId(i)), Endpoints(std::min(a, b), std::max(a, b)));
      if (a == b) simple = false;
      for (std::uint32_t j = 0; j < i; ++j)
        if (g.edge_endpoints(EdgeId(j)) == g.edge_endpoints(EdgeId(i))) simple = false;
    }
    EXPECT_EQ(g.is_simple(), simple);
    for (std::uint32_t u = 0; u < n; ++u) {
      // Expected run: fill order, then stable by neighbour id.
      std::vector<Neighbor> expected;
      for (std::uint32_t i = 0; i < m; ++i) {
        const auto [a, b] = edges[i];
        if (a.value == u) expected.push_back(N(b.value, i));
        if (b.value == u) expected.push_back(N(a.value, i));
      }
      std::stable_sort(expected.begin(), expected.end(), [](Neighbor x, Neighbor y) { return x.node < y.node; });
      EXPECT_EQ(run_of(g, u), expected);
      for (std::uint32_t v = 0; v < n; ++v) {
        std::optional<EdgeId> last;
        for (const auto& nb : expected)
          if (nb.node.value == v) last = nb.edge;
        EXPECT_EQ(g.find_edge(NodeId(u), NodeId(v)), last);
      }
    }
    // Growing one edge at a time gives the same graph as building at once.
    Graph grown = Graph::new_(n, {});
    for (const auto& [a, b] : edges) grown.add_edge(a, b);
    EXPECT_EQ(grown, g);
  }
}

// Edge lists in groups that share their first end (as an entity lists its
// participants), with participants in any order, repeated participants and
// self-loops: every run is the model's, and a bad endpoint inside a group
// stops with that endpoint.
TEST(Graph, GroupedEdgeListsMatchANaiveModel) {
  std::mt19937 rng(4321);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t n = 1 + rng() % 16;
    std::vector<Endpoints> edges;
    for (std::uint32_t a = 0; a < n; ++a) {
      if (rng() % 3 == 0) continue;
      const std::uint32_t group = 1 + rng() % 5;
      for (std::uint32_t k = 0; k < group; ++k) edges.push_back(E(a, rng() % n));
    }
    if (round % 3 == 1) std::shuffle(edges.begin(), edges.end(), rng);  // groups broken up
    const Graph g = Graph::new_(n, edges);
    ASSERT_EQ(g.record().offsets.back(), 2 * edges.size());
    for (std::uint32_t u = 0; u < n; ++u) {
      std::vector<Neighbor> expected;
      for (std::uint32_t i = 0; i < edges.size(); ++i) {
        const auto [a, b] = edges[i];
        if (a.value == u) expected.push_back(N(b.value, i));
        if (b.value == u) expected.push_back(N(a.value, i));
      }
      std::stable_sort(expected.begin(), expected.end(), [](Neighbor x, Neighbor y) { return x.node < y.node; });
      EXPECT_EQ(run_of(g, u), expected) << "round " << round << " node " << u;
    }
  }
  const std::vector<Endpoints> bad_in_group{E(1, 0), E(1, 2), E(1, 7), E(2, 9)};
  EXPECT_EQ(stop_message([&] { (void)Graph::new_(3, bad_in_group); }),
            "edge endpoint NodeId(7) is out of range for 3 nodes");
}

// Renaming the nodes by a random permutation and shuffling the edge list gives
// the same graph up to the renaming: every run holds the renamed entries of the
// matching old run, sorted by neighbour, and find_edge and is_simple agree.
TEST(Graph, RandomRenumberingPreservesTheGraph) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t n = 1 + rng() % 15;
    const std::uint32_t m = rng() % (round % 2 ? 60 : 25);
    std::vector<Endpoints> edges;
    for (std::uint32_t i = 0; i < m; ++i) edges.push_back(E(rng() % n, rng() % n));
    std::vector<std::uint32_t> node_image(n), edge_image(m);  // old id -> new id
    std::iota(node_image.begin(), node_image.end(), 0u);
    std::iota(edge_image.begin(), edge_image.end(), 0u);
    std::shuffle(node_image.begin(), node_image.end(), rng);
    std::shuffle(edge_image.begin(), edge_image.end(), rng);
    std::vector<Endpoints> renamed(m);
    for (std::uint32_t i = 0; i < m; ++i) {
      const auto [a, b] = edges[i];
      const NodeId x(node_image[a.value]), y(node_image[b.value]);
      renamed[edge_image[i]] = rng() % 2 ? Endpoints(x, y) : Endpoints(y, x);
    }
    const Graph g = Graph::new_(n, edges);
    const Graph h = Graph::new_(n, renamed);
    EXPECT_EQ(g.is_simple(), h.is_simple());
    for (std::uint32_t u = 0; u < n; ++u) {
      std::vector<Neighbor> expected;
      for (const Neighbor nb : g.neighbors(NodeId(u)))
        expected.push_back(N(node_image[nb.node.value], edge_image[nb.edge.value]));
      std::sort(expected.begin(), expected.end());
      const auto run = run_of(h, node_image[u]);
      EXPECT_TRUE(std::is_sorted(run.begin(), run.end(), [](Neighbor x, Neighbor y) { return x.node < y.node; }));
      auto actual = run;
      std::sort(actual.begin(), actual.end());
      ASSERT_EQ(actual, expected);
      for (std::uint32_t v = 0; v < n; ++v) {
        const auto e = g.find_edge(NodeId(u), NodeId(v));
        const auto f = h.find_edge(NodeId(node_image[u]), NodeId(node_image[v]));
        ASSERT_EQ(e.has_value(), f.has_value());
        if (!f) continue;
        const auto [a, b] = h.edge_endpoints(*f);
        const auto lo = std::min(node_image[u], node_image[v]), hi = std::max(node_image[u], node_image[v]);
        EXPECT_EQ(Endpoints(a, b), E(lo, hi));
      }
    }
  }
}

}  // namespace

namespace {

// The subdivision as `new_` builds it from the listed pairs: edge 2e joins
// e's node to the smaller end of e, edge 2e + 1 to the larger.
Graph subdivision_by_list(const Graph& g) {
  const std::size_t n = g.node_count();
  std::vector<Endpoints> edges;
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId(e));
    const NodeId x(static_cast<std::uint32_t>(n + e));
    edges.emplace_back(x, a);
    edges.emplace_back(x, b);
  }
  return Graph::new_(n + g.edge_count(), edges);
}

}  // namespace

// The subdivision built from the record is the record `new_` builds from
// the pairs, field by field: on random multigraphs with self-loops and
// parallel edges, dense ones with long runs, graphs with isolated nodes, and
// the empty graph.
TEST(Graph, SubdivisionIsTheGraphOfItsPairs) {
  std::mt19937 rng(9090);
  std::vector<Graph> graphs{Graph(), Graph::new_(3, {}), Graph::new_(1, {E(0, 0), E(0, 0)}),
                            Graph::new_(4, {E(3, 0), E(2, 1), E(1, 2), E(0, 3)})};
  for (int round = 0; round < 200; ++round) {
    const bool dense = round % 4 == 3;
    const std::uint32_t n = dense ? 1 + rng() % 3 : rng() % 14;
    const std::uint32_t m = n == 0 ? 0 : dense ? 20 + rng() % 60 : rng() % 40;
    graphs.push_back(graph_test::random_graph(rng, n, m));
  }
  for (const Graph& g : graphs) {
    const Graph s = Graph::subdivision(g);
    const Graph expected = subdivision_by_list(g);
    ASSERT_EQ(s.record(), expected.record()) << g.node_count() << " nodes, " << g.edge_count() << " edges";
    EXPECT_EQ(s.node_count(), g.node_count() + g.edge_count());
    EXPECT_EQ(s.edge_count(), 2 * g.edge_count());
    // A subdivided multigraph is simple exactly where the multigraph has no
    // self-loop.
    bool loops = false;
    for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
      const auto [a, b] = g.edge_endpoints(EdgeId(e));
      loops |= a == b;
    }
    EXPECT_EQ(s.is_simple(), !loops);
  }
}

// Subdivisions built while others live and die in random order, a neighbour
// run held past its graph among them: each record stays what it was built
// as however the records of graphs gone are reused, larger or smaller.
TEST(Graph, SubdivisionsStayTheirOwnAsOthersComeAndGo) {
  std::mt19937 rng(4141);
  struct Held {
    Graph source, subdivision;
    vesk::graph::Neighbors first_run;
  };
  std::vector<Held> held;
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t n = 1 + rng() % (round % 10 == 9 ? 200 : 12);
    Graph g = graph_test::random_graph(rng, n, rng() % (2 * n + 1));
    Graph s = Graph::subdivision(g);
    vesk::graph::Neighbors run = s.neighbors(NodeId(0));
    if (rng() % 3 == 0) s = Graph();  // the run alone keeps the record
    held.push_back({std::move(g), std::move(s), std::move(run)});
    // Drop a few, not always the newest.
    while (!held.empty() && rng() % 2 == 0) held.erase(held.begin() + static_cast<std::ptrdiff_t>(rng() % held.size()));
    for (const Held& h : held) {
      const Graph expected = subdivision_by_list(h.source);
      if (h.subdivision.node_count() != 0) {
        ASSERT_EQ(h.subdivision.record(), expected.record()) << "round " << round;
      }
      const auto want = expected.neighbors(NodeId(0));
      ASSERT_TRUE(std::ranges::equal(h.first_run, want)) << "round " << round;
    }
  }
}

// A molecule-sized example written out: the path 0 - 1 - 2 and a loop on 2.
TEST(Graph, SubdivisionRecordOfAPathWithALoop) {
  const Graph g = Graph::new_(3, {E(1, 0), E(1, 2), E(2, 2)});
  const Graph s = Graph::subdivision(g);
  EXPECT_EQ(s.record().offsets, (std::vector<std::uint32_t>{0, 1, 3, 6, 8, 10, 12}));
  EXPECT_EQ(run_of(s, 0), (std::vector<Neighbor>{N(3, 0)}));
  EXPECT_EQ(run_of(s, 1), (std::vector<Neighbor>{N(3, 1), N(4, 2)}));
  EXPECT_EQ(run_of(s, 2), (std::vector<Neighbor>{N(4, 3), N(5, 4), N(5, 5)}));
  EXPECT_EQ(run_of(s, 3), (std::vector<Neighbor>{N(0, 0), N(1, 1)}));
  EXPECT_EQ(run_of(s, 4), (std::vector<Neighbor>{N(1, 2), N(2, 3)}));
  EXPECT_EQ(run_of(s, 5), (std::vector<Neighbor>{N(2, 4), N(2, 5)}));
  EXPECT_EQ(s.edge_endpoints(EdgeId(5)), E(2, 5));
}
