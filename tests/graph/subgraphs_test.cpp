// Connected-subgraph enumeration over edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "random_graph.hpp"
#include "support.hpp"
#include "vesk/graph/algorithms/subgraphs.hpp"

namespace {

using graph_test::random_graph;
using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::visit_connected_subgraphs;
using Subgraph = std::vector<std::uint32_t>;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }

// Records one entry per callback in arrival order, so comparing results checks order as well as
// content. The span is copied inside the callback, so nothing depends on its lifetime afterwards.
std::vector<Subgraph> visits(const Graph& g, std::uint32_t limit) {
  std::vector<Subgraph> out;
  const auto flow = visit_connected_subgraphs(g, limit, [&](std::span<const EdgeId> s) {
    Subgraph& x = out.emplace_back();
    for (const EdgeId e : s) x.push_back(e.value);
    return ControlFlow<>::continue_();
  });
  EXPECT_TRUE(flow.is_continue());
  return out;
}

// The enumeration exactly as first written: recursive, membership by linear
// scans, the exclusive-neighbourhood test with `edge_adjacent_to_set`.
struct ReferenceEsu {
  const std::vector<std::vector<EdgeId>>& adj;
  std::uint32_t limit;
  std::vector<Subgraph>& out;

  void visit(const std::vector<EdgeId>& s) {
    Subgraph& x = out.emplace_back();
    for (const EdgeId e : s) x.push_back(e.value);
  }
  // Grows s, whose smallest edge is r, by one candidate from x at a time. x is taken by value, so
  // popping leaves the caller's list alone, while s is shared and has its old content again on
  // return. For the triangle 0-1, 1-2, 0-2 with r = 0 and x = {1, 2}, edge 2 is popped first,
  // giving {0, 2} and {0, 2, 1}, then {0, 1}.
  void extend(EdgeId r, std::vector<EdgeId>& s, std::vector<EdgeId> x) {
    if (s.size() == limit) return;
    while (!x.empty()) {
      const EdgeId w = x.back();
      x.pop_back();
      std::vector<EdgeId> next = x;
      // A neighbour already adjacent to s was a candidate at an earlier level, so taking it again
      // would repeat a set. In the triangle, extending {0} by edge 1 does not bring edge 2 back,
      // because 2 touches edge 0; {0, 1, 2} is therefore reported once.
      for (const EdgeId u : adj[w.index()])
        if (u > r && std::find(s.begin(), s.end(), u) == s.end() && !vesk::graph::edge_adjacent_to_set(u, s, adj) &&
            std::find(next.begin(), next.end(), u) == next.end())
          next.push_back(u);
      // w joins s only after the loop above, since the adjacency test must see the set without it;
      // otherwise the neighbours of w would be rejected.
      s.push_back(w);
      visit(s);
      extend(r, s, next);
      s.pop_back();
    }
  }
  // Starts from each edge as the smallest of its sets, which is why only larger neighbours seed
  // the candidates. A zero limit needs its own exit because the single-edge set is visited before
  // extend tests the size.
  void run(std::size_t m) {
    if (limit == 0) return;
    for (std::uint32_t r = 0; r < m; ++r) {
      std::vector<EdgeId> s{EdgeId(r)};
      visit(s);
      std::vector<EdgeId> x;
      for (const EdgeId u : adj[r])
        if (u > EdgeId(r)) x.push_back(u);
      extend(EdgeId(r), s, x);
    }
  }
};

std::vector<Subgraph> reference(const Graph& g, std::uint32_t limit) {
  const auto adj = vesk::graph::edge_adjacency(g);
  std::vector<Subgraph> out;
  ReferenceEsu{adj, limit, out}.run(g.edge_count());
  return out;
}

// Whether the edges of `mask` form a connected subgraph (nodes touched by them).
bool connected(const Graph& g, std::uint32_t mask) {
  std::vector<std::uint32_t> edges;
  for (std::uint32_t e = 0; e < g.edge_count(); ++e)
    if (mask >> e & 1) edges.push_back(e);
  // The empty set counts as not connected, and returning here keeps reached[0] below valid.
  if (edges.empty()) return false;
  std::vector<bool> reached(edges.size(), false);
  reached[0] = true;
  // Spreads from the first edge until a whole pass adds nothing, so the numbering of the edges
  // does not matter.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t a = 0; a < edges.size(); ++a)
      for (std::size_t b = 0; b < edges.size(); ++b) {
        if (!reached[a] || reached[b]) continue;
        const auto [p, q] = g.edge_endpoints(EdgeId(edges[a]));
        const auto [s, t] = g.edge_endpoints(EdgeId(edges[b]));
        if (p == s || p == t || q == s || q == t) reached[b] = grew = true;
      }
  }
  return std::all_of(reached.begin(), reached.end(), [](bool x) { return x; });
}

TEST(ConnectedSubgraphs, ExactOrders) {
  const Graph path = Graph::new_(4, {E(0, 1), E(1, 2), E(2, 3)});
  EXPECT_EQ(visits(path, 3), (std::vector<Subgraph>{{0}, {0, 1}, {0, 1, 2}, {1}, {1, 2}, {2}}));
  EXPECT_EQ(visits(path, 1), (std::vector<Subgraph>{{0}, {1}, {2}}));
  EXPECT_EQ(visits(path, 0), std::vector<Subgraph>{});
  const Graph triangle = Graph::new_(3, {E(0, 1), E(1, 2), E(0, 2)});
  EXPECT_EQ(visits(triangle, 3), (std::vector<Subgraph>{{0}, {0, 2}, {0, 2, 1}, {0, 1}, {1}, {1, 2}, {2}}));
  const Graph parallel = Graph::new_(2, {E(0, 1), E(0, 1)});
  EXPECT_EQ(visits(parallel, 2), (std::vector<Subgraph>{{0}, {0, 1}, {1}}));
  // Two edges without a common endpoint are never visited together.
  const Graph apart = Graph::new_(4, {E(0, 1), E(2, 3)});
  EXPECT_EQ(visits(apart, 2), (std::vector<Subgraph>{{0}, {1}}));
  EXPECT_EQ(visits(Graph::new_(5, {}), 4), std::vector<Subgraph>{});
  // A self-loop touches the edges at its node.
  const Graph loop = Graph::new_(2, {E(0, 0), E(0, 1)});
  EXPECT_EQ(visits(loop, 2), (std::vector<Subgraph>{{0}, {0, 1}, {1}}));
}

TEST(ConnectedSubgraphs, Counts) {
  // A ring of six: 6 paths of each length 1 .. 5 and the ring itself.
  std::vector<Endpoints> ring;
  for (std::uint32_t u = 0; u < 6; ++u) ring.push_back(E(u, (u + 1) % 6));
  const Graph benzene = Graph::new_(6, ring);
  // Indexed by the limit and cumulative: 6 more for each size up to 5, then 1 for the whole ring.
  // Limit 7 exceeds the edge count and adds nothing.
  const std::size_t counts[] = {0, 6, 12, 18, 24, 30, 31, 31};
  for (std::uint32_t k = 0; k < 8; ++k) EXPECT_EQ(visits(benzene, k).size(), counts[k]) << k;
  // A star of four edges: every non-empty edge subset, 15.
  EXPECT_EQ(visits(Graph::new_(5, {E(0, 1), E(0, 2), E(0, 3), E(0, 4)}), 4).size(), 15u);
  // A long path with a limit as long: m (m + 1) / 2 subpaths, no recursion.
  std::vector<Endpoints> long_path;
  for (std::uint32_t u = 1; u <= 2000; ++u) long_path.push_back(E(u - 1, u));
  std::size_t count = 0;
  std::size_t longest = 0;
  // Only counts are kept, because storing the 2001000 sets would take over 1.3 billion edge
  // numbers.
  visit_connected_subgraphs(Graph::new_(2001, long_path), 2000, [&](std::span<const EdgeId> s) {
    ++count;
    longest = std::max(longest, s.size());
    return ControlFlow<>::continue_();
  });
  EXPECT_EQ(count, 2000u * 2001 / 2);
  EXPECT_EQ(longest, 2000u);
}

TEST(ConnectedSubgraphs, SameOrderAsReferenceAndEveryConnectedSetOnce) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t n = 1 + rng() % 7;
    const Graph g = random_graph(rng, n, rng() % 11);
    const std::uint32_t limit = rng() % 7;
    const auto got = visits(g, limit);
    ASSERT_EQ(got, reference(g, limit));
    std::set<std::uint32_t> seen;
    for (const auto& s : got) {
      std::uint32_t mask = 0;
      for (const auto e : s) mask |= 1u << e;
      // The root of a set is its smallest edge and comes first; the other edges may be in any
      // order, so the mask is what identifies duplicates.
      EXPECT_EQ(s.front(), *std::min_element(s.begin(), s.end()));
      EXPECT_TRUE(seen.insert(mask).second);
    }
    std::set<std::uint32_t> expected;
    for (std::uint32_t mask = 1; mask < (1u << g.edge_count()); ++mask)
      if (static_cast<std::uint32_t>(__builtin_popcount(mask)) <= limit && connected(g, mask)) expected.insert(mask);
    EXPECT_EQ(seen, expected);
  }
}

TEST(ConnectedSubgraphs, StopEndsTheEnumeration) {
  const Graph triangle = Graph::new_(3, {E(0, 1), E(1, 2), E(0, 2)});
  for (int at = 0; at < 7; ++at) {
    int calls = 0;
    const auto flow = visit_connected_subgraphs(triangle, 3, [&](std::span<const EdgeId> s) {
      // The comparison uses the count before the increment, so at = 0 stops on the first call. The
      // set is copied into an owning vector, which stays usable after the enumeration returns.
      if (calls++ == at) return ControlFlow<std::vector<EdgeId>>::stop({s.begin(), s.end()});
      return ControlFlow<std::vector<EdgeId>>::continue_();
    });
    ASSERT_TRUE(flow.is_stop());
    EXPECT_EQ(calls, at + 1);
    const auto all = visits(triangle, 3);
    Subgraph got;
    for (const EdgeId e : flow.stop_value()) got.push_back(e.value);
    EXPECT_EQ(got, all[static_cast<std::size_t>(at)]);
  }
}

}  // namespace
