// Connected and biconnected components: the stated orders, deep inputs, and a
// brute-force cross-check of the blocks.
#include "vesk/graph/algorithms/components.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "support.hpp"

namespace {

using graph_test::ids;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::enumerate_biconnected_components;
using vesk::graph::enumerate_connected_components;
using vesk::graph::Graph;

using Components = std::vector<std::vector<NodeId>>;

Graph make(std::size_t n, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> edges) {
  std::vector<Endpoints> list;
  for (const auto& [a, b] : edges) list.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, list);
}

Components comps(std::initializer_list<std::initializer_list<std::uint32_t>> lists) {
  Components out;
  for (const auto& l : lists) out.push_back(ids<NodeId>(l));
  return out;
}

TEST(Components, Cases) {
  struct Case {
    Graph graph;
    Components connected;
    Components biconnected;
  };
  const std::vector<Case> cases = {
      {Graph(), {}, {}},
      {make(3, {}), comps({{0}, {1}, {2}}), {}},
      {make(4, {{2, 0}, {3, 1}}), comps({{0, 2}, {1, 3}}), {}},
      {make(3, {{0, 1}, {1, 2}, {2, 0}}), comps({{0, 1, 2}}), comps({{0, 1, 2}})},
      {make(3, {{0, 1}, {1, 2}}), comps({{0, 1, 2}}), {}},
      // Two triangles at node 2: the root's first-child block comes last.
      {make(5, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 2}}), comps({{0, 1, 2, 3, 4}}),
       comps({{2, 3, 4}, {0, 1, 2}})},
      {make(6, {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}}), comps({{0, 1, 2, 3, 4, 5}}),
       comps({{3, 4, 5}, {0, 1, 2}})},
      {make(2, {{0, 1}, {0, 1}}), comps({{0, 1}}), {}},
      {make(2, {{0, 1}, {0, 0}, {1, 1}}), comps({{0, 1}}), {}},
      // A bowtie seen from the shared node 0: both blocks hang off the root;
      // the second child's block closes first.
      {make(5, {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {3, 4}, {4, 0}}), comps({{0, 1, 2, 3, 4}}),
       comps({{0, 3, 4}, {0, 1, 2}})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(enumerate_connected_components(cases[i].graph), cases[i].connected) << i;
    EXPECT_EQ(enumerate_biconnected_components(cases[i].graph), cases[i].biconnected) << i;
  }
}

TEST(Components, MillionNodeChainAndRing) {
  const std::uint32_t n = 1'000'000;
  std::vector<Endpoints> edges;
  for (std::uint32_t i = 0; i + 1 < n; ++i) edges.emplace_back(NodeId(i), NodeId(i + 1));
  const Graph chain = Graph::new_(n, edges);
  EXPECT_TRUE(enumerate_biconnected_components(chain).empty());
  EXPECT_EQ(enumerate_connected_components(chain).size(), 1u);
  edges.emplace_back(NodeId(n - 1), NodeId(0));
  const Components ring = enumerate_biconnected_components(Graph::new_(n, edges));
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].size(), n);
}

// Brute force: two edges (not loops) lie in one block exactly when they are
// linked through edges meeting at shared nodes, and stay linked when any single
// node is forbidden as a meeting point. A block is a class of that relation,
// listed when it touches at least three nodes.
Components brute_blocks(const Graph& g) {
  const std::size_t n = g.node_count();
  const std::size_t m = g.edge_count();
  // Whether f is reached from e through edges meeting at nodes other than x.
  auto connected_avoiding = [&](std::size_t e, std::size_t f, std::size_t x) {
    std::vector<char> seen(m, 0);
    std::vector<std::size_t> work{e};
    seen[e] = 1;
    while (!work.empty()) {
      const std::size_t a = work.back();
      work.pop_back();
      if (a == f) return true;
      const auto [p, q] = g.edge_endpoints(EdgeId::from_index(a));
      for (std::size_t b = 0; b < m; ++b) {
        if (seen[b]) continue;
        const auto [r, s] = g.edge_endpoints(EdgeId::from_index(b));
        // Edges meet at a node other than x.
        bool meet = false;
        for (const NodeId u : {p, q})
          for (const NodeId v : {r, s})
            if (u == v && u.index() != x) meet = true;
        if (meet) {
          seen[b] = 1;
          work.push_back(b);
        }
      }
    }
    return false;
  };
  std::vector<std::size_t> edges;
  for (std::size_t e = 0; e < m; ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
    if (a != b) edges.push_back(e);
  }
  std::vector<std::size_t> cls(m, SIZE_MAX);
  std::size_t classes = 0;
  for (const std::size_t e : edges) {
    if (cls[e] != SIZE_MAX) continue;
    cls[e] = classes;
    for (const std::size_t f : edges) {
      if (f == e || cls[f] != SIZE_MAX) continue;
      bool same = connected_avoiding(e, f, SIZE_MAX);
      for (std::size_t x = 0; x < n && same; ++x) same = connected_avoiding(e, f, x);
      if (same) cls[f] = classes;
    }
    ++classes;
  }
  Components out;
  for (std::size_t c = 0; c < classes; ++c) {
    std::set<NodeId> nodes;
    for (const std::size_t e : edges)
      if (cls[e] == c) {
        const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
        nodes.insert(a);
        nodes.insert(b);
      }
    if (nodes.size() >= 3) out.emplace_back(nodes.begin(), nodes.end());
  }
  std::ranges::sort(out);
  return out;
}

TEST(Components, BlocksAgreeWithBruteForce) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const std::size_t n = 1 + rng() % 9;
    const std::size_t m = rng() % 14;
    std::vector<Endpoints> edges;
    for (std::size_t i = 0; i < m; ++i)
      edges.emplace_back(NodeId(static_cast<std::uint32_t>(rng() % n)), NodeId(static_cast<std::uint32_t>(rng() % n)));
    const Graph g = Graph::new_(n, edges);
    Components got = enumerate_biconnected_components(g);
    for (const auto& c : got) ASSERT_TRUE(std::ranges::is_sorted(c));
    std::ranges::sort(got);
    ASSERT_EQ(got, brute_blocks(g)) << trial;

    // Connected components partition the nodes, ordered by smallest node, and
    // every edge stays inside one.
    const Components connected = enumerate_connected_components(g);
    std::vector<std::size_t> where(n, SIZE_MAX);
    for (std::size_t c = 0; c < connected.size(); ++c) {
      if (c > 0) {
        ASSERT_LT(connected[c - 1][0], connected[c][0]);
      }
      for (const NodeId v : connected[c]) {
        ASSERT_EQ(where[v.index()], SIZE_MAX);
        where[v.index()] = c;
      }
    }
    for (const auto& [a, b] : edges) ASSERT_EQ(where[a.index()], where[b.index()]);
    ASSERT_TRUE(std::ranges::none_of(where, [](std::size_t w) { return w == SIZE_MAX; }));
  }
}

}  // namespace
