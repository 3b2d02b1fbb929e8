#include "vesk/graph/algorithms/independent_set.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <tuple>
#include <vector>

#include "support.hpp"

namespace {

using graph_test::ids;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::maximum_independent_set;

// The largest independent set, then the smallest as an ascending list, of
// the graph of `n` nodes whose neighbours are the bits of `adj`: the
// independent sets grown node by node.
std::vector<NodeId> LargestSmallestByGrowth(std::uint32_t n, const std::vector<std::uint32_t>& adj) {
  std::vector<NodeId> best;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{0u, 0u}};  // (mask, next node)
  while (!stack.empty()) {
    const auto [mask, next] = stack.back();
    stack.pop_back();
    if (next == n) {
      std::vector<NodeId> set;
      for (std::uint32_t v = 0; v < n; ++v)
        if (mask >> v & 1) set.emplace_back(v);
      if (set.size() > best.size() || (set.size() == best.size() && set < best)) best = set;
      continue;
    }
    stack.emplace_back(mask, next + 1);
    if (!(adj[next] & mask)) stack.emplace_back(mask | 1u << next, next + 1);
  }
  return best;
}

Graph make(std::size_t n, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> edges) {
  std::vector<Endpoints> list;
  for (const auto& [a, b] : edges) list.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, list);
}

TEST(MaximumIndependentSet, Cases) {
  struct Case {
    Graph graph;
    std::vector<NodeId> expected;
  };
  const std::vector<Case> cases = {
      {Graph(), {}},
      {make(3, {}), ids<NodeId>({0, 1, 2})},
      {make(3, {{0, 1}, {1, 2}}), ids<NodeId>({0, 2})},
      {make(4, {{0, 1}, {1, 2}, {2, 3}}), ids<NodeId>({0, 2})},
      {make(3, {{0, 1}, {1, 2}, {2, 0}}), ids<NodeId>({0})},
      {make(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}), ids<NodeId>({0, 2})},
      {make(4, {{0, 1}, {0, 2}, {0, 3}}), ids<NodeId>({1, 2, 3})},
      {make(3, {{0, 1}, {0, 1}, {1, 2}}), ids<NodeId>({0, 2})},
      {make(1, {{0, 0}}), ids<NodeId>({0})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(maximum_independent_set(cases[i].graph), cases[i].expected) << i;
}

TEST(MaximumIndependentSet, WideFrontiersGoToTheBranchAndBound) {
  // A star whose centre comes last keeps every leaf on the frontier (past 64
  // nodes), and one whose centre comes first keeps only the centre: either
  // way the leaves.
  for (const bool centre_last : {true, false}) {
    const std::uint32_t leaves = 70, centre = centre_last ? leaves : 0;
    std::vector<Endpoints> edges;
    std::vector<NodeId> expected;
    for (std::uint32_t i = 0; i <= leaves; ++i)
      if (i != centre) {
        edges.emplace_back(NodeId(i), NodeId(centre));
        expected.push_back(NodeId(i));
      }
    EXPECT_EQ(vesk::graph::maximum_independent_set_within(Graph::new_(leaves + 1, edges), 1000), expected)
        << centre_last;
  }
}

TEST(MaximumIndependentSet, DeepBranchesNeedNoDeepStack) {
  // One branch level per node: isolated nodes are all taken, and so are the
  // leaves of a star once its centre is excluded.
  const std::uint32_t n = 200000;
  EXPECT_EQ(maximum_independent_set(Graph::new_(n, {})).size(), n);
  std::vector<Endpoints> edges;
  for (std::uint32_t i = 1; i < n; ++i) edges.emplace_back(NodeId(0), NodeId(i));
  const auto leaves = maximum_independent_set(Graph::new_(n, edges));
  ASSERT_EQ(leaves.size(), n - 1);
  EXPECT_EQ(leaves.front(), NodeId(1));
}

// Brute force: the largest independent set that is smallest as an ascending
// list (bit masks compared as ascending node lists).
TEST(MaximumIndependentSet, AgreesWithBruteForce) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t n = rng() % 13;
    std::vector<Endpoints> edges;
    std::vector<std::uint32_t> adj(n, 0);
    const std::size_t m = n == 0 ? 0 : rng() % (2 * n + 1);
    for (std::size_t i = 0; i < m; ++i) {
      const std::uint32_t a = rng() % n;
      const std::uint32_t b = rng() % n;
      edges.emplace_back(NodeId(a), NodeId(b));
      if (a != b) {
        adj[a] |= 1u << b;
        adj[b] |= 1u << a;
      }
    }
    std::vector<NodeId> best;
    bool found = false;
    for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
      bool independent = true;
      for (std::uint32_t v = 0; v < n && independent; ++v)
        if ((mask >> v & 1) && (adj[v] & mask)) independent = false;
      if (!independent) continue;
      std::vector<NodeId> set;
      for (std::uint32_t v = 0; v < n; ++v)
        if (mask >> v & 1) set.emplace_back(v);
      if (!found || set.size() > best.size() || (set.size() == best.size() && set < best)) {
        best = set;
        found = true;
      }
    }
    ASSERT_EQ(maximum_independent_set(Graph::new_(n, edges)), best) << trial;
  }
}

// Denser graphs with many triangles, where the cliques bound the search
// most, against brute force over the independent sets.
TEST(MaximumIndependentSet, AgreesWithBruteForceOnDenseGraphs) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint32_t n = 8 + rng() % 11;
    const std::uint32_t percent = 15 + rng() % 60;
    std::vector<Endpoints> edges;
    std::vector<std::uint32_t> adj(n, 0);
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b)
        if (rng() % 100 < percent) {
          // Either direction, sometimes twice.
          if (rng() % 2)
            edges.emplace_back(NodeId(a), NodeId(b));
          else
            edges.emplace_back(NodeId(b), NodeId(a));
          if (rng() % 8 == 0) edges.emplace_back(NodeId(b), NodeId(a));
          if (rng() % 16 == 0) edges.emplace_back(NodeId(a), NodeId(a));
          adj[a] |= 1u << b;
          adj[b] |= 1u << a;
        }
    ASSERT_EQ(maximum_independent_set(Graph::new_(n, edges)), LargestSmallestByGrowth(n, adj)) << trial;
  }
}

// Conflict graphs of hexagon flakes (up to 5 x 5) numbered at random, where
// the frontier along the ids is wide and ragged, against brute force.
TEST(MaximumIndependentSet, AgreesWithBruteForceOnRenumberedFlakes) {
  std::mt19937 rng(31);
  for (int trial = 0; trial < 40; ++trial) {
    const std::uint32_t w = 2 + rng() % 4, h = 2 + rng() % 4, n = w * h;
    std::vector<std::uint32_t> label(n);
    std::iota(label.begin(), label.end(), 0u);
    std::shuffle(label.begin(), label.end(), rng);
    std::vector<Endpoints> edges;
    std::vector<std::uint32_t> adj(n, 0);
    const auto join = [&](std::uint32_t a, std::uint32_t b) {
      edges.emplace_back(NodeId(label[a]), NodeId(label[b]));
      adj[label[a]] |= 1u << label[b];
      adj[label[b]] |= 1u << label[a];
    };
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t q = 0; q < w; ++q) {
        if (q + 1 < w) join(r * w + q, r * w + q + 1);
        if (r + 1 < h) join(r * w + q, (r + 1) * w + q);
        if (q > 0 && r + 1 < h) join(r * w + q, (r + 1) * w + q - 1);
      }
    ASSERT_EQ(maximum_independent_set(Graph::new_(n, edges)), LargestSmallestByGrowth(n, adj)) << trial;
  }
}

TEST(MaximumIndependentSet, PathsAndStripsNeedFewBranches) {
  // A path's edges, or a triangulated strip's triangles, bound each branch
  // by the cliques left: long ones are solved in a few branches per node.
  const std::uint32_t n = 5000;
  std::vector<Endpoints> path, strip;
  for (std::uint32_t i = 0; i + 1 < n; ++i) path.emplace_back(NodeId(i), NodeId(i + 1));
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    strip.emplace_back(NodeId(i), NodeId(i + 1));
    if (i + 2 < n) strip.emplace_back(NodeId(i), NodeId(i + 2));
  }
  const auto on_path = vesk::graph::maximum_independent_set_within(Graph::new_(n, path), 4 * n);
  ASSERT_TRUE(on_path.has_value());
  ASSERT_EQ(on_path->size(), n / 2);
  for (std::uint32_t k = 0; k < n / 2; ++k) EXPECT_EQ((*on_path)[k], NodeId(2 * k));
  const auto on_strip = vesk::graph::maximum_independent_set_within(Graph::new_(n, strip), 4 * n);
  ASSERT_TRUE(on_strip.has_value());
  ASSERT_EQ(on_strip->size(), (n + 2) / 3);
  for (std::uint32_t k = 0; k < on_strip->size(); ++k) EXPECT_EQ((*on_strip)[k], NodeId(3 * k));
}

TEST(MaximumIndependentSet, WithinABudget) {
  // The conflict graph of a parallelogram flake of w x h hexagons, row by
  // row. A 10 x 10 flake ran for more than 300 s in the branch and bound
  // alone; along rows the frontier stays a row wide, and the programme over
  // it solves 18 x 18 within a budget of two million states. A flake 40 wide
  // passes it (and the branch and bound's two million branches): none, at
  // once. Within the budget the answer is the unbounded one.
  const auto flake = [](int w, int h) {
    std::vector<Endpoints> edges;
    const auto id = [&](int q, int r) { return NodeId::from_index(static_cast<std::size_t>(r * w + q)); };
    for (int r = 0; r < h; ++r)
      for (int q = 0; q < w; ++q) {
        if (q + 1 < w) edges.emplace_back(id(q, r), id(q + 1, r));
        if (r + 1 < h) edges.emplace_back(id(q, r), id(q, r + 1));
        if (q > 0 && r + 1 < h) edges.emplace_back(id(q, r), id(q - 1, r + 1));
      }
    return Graph::new_(static_cast<std::size_t>(w * h), edges);
  };
  for (const auto& [w, h, size] :
       {std::tuple{8, 8, 22u}, {10, 10, 34u}, {12, 12, 48u}, {14, 14, 66u}, {18, 18, 108u}}) {
    const auto set = vesk::graph::maximum_independent_set_within(flake(w, h), 2'000'000);
    ASSERT_TRUE(set.has_value()) << w << " x " << h;
    EXPECT_EQ(set->size(), size) << w << " x " << h;
  }
  EXPECT_FALSE(vesk::graph::maximum_independent_set_within(flake(40, 40), 2'000'000).has_value());
  const auto small = flake(4, 5);
  const auto within = vesk::graph::maximum_independent_set_within(small, 2'000'000);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(*within, maximum_independent_set(small));
  EXPECT_FALSE(vesk::graph::maximum_independent_set_within(small, 0).has_value());
  EXPECT_TRUE(vesk::graph::maximum_independent_set_within(Graph::new_(0, {}), 0).has_value());

  // The work spent is reported whether or not a set comes back, and the
  // count changes no answer: a search ended by its budget spent at least
  // the budget, a narrow flake about its states, and work adds up.
  for (const auto& [w, h, budget] :
       {std::tuple{4, 5, 2'000'000ull}, {12, 12, 2'000'000ull}, {40, 40, 2'000'000ull}, {6, 6, 0ull}}) {
    const Graph g = flake(w, h);
    std::uint64_t spent = 0;
    const auto counted = vesk::graph::maximum_independent_set_within(g, budget, &spent);
    EXPECT_EQ(counted, vesk::graph::maximum_independent_set_within(g, budget)) << w << " x " << h;
    EXPECT_GT(spent, 0u) << w << " x " << h;
    if (!counted) {
      EXPECT_GT(spent, budget) << w << " x " << h;
    }
    std::uint64_t twice = spent;
    (void)vesk::graph::maximum_independent_set_within(g, budget, &twice);
    EXPECT_EQ(twice, 2 * spent) << w << " x " << h;
  }
}

}  // namespace
