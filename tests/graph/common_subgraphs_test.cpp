// Common-subgraph enumeration by direct backtracking and by cliques of the
// compatibility graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "random_graph.hpp"
#include "support.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"

namespace {

using graph_test::random_graph;
using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::CommonSubgraphEnumerationAlgorithm;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::NodePair;
using Pairing = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
using Algorithm = CommonSubgraphEnumerationAlgorithm;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }

// Runs one procedure and returns its pairings as raw id pairs in the order they were reported, so
// that tests can compare whole enumerations, order included.
template <class NodePred, class EdgePred>
std::vector<Pairing> run(Algorithm algorithm, const Graph& left, const Graph& right, NodePred node, EdgePred edge) {
  std::vector<Pairing> out;
  const auto flow =
      vesk::graph::enumerate_common_subgraphs(algorithm, left, right, node, edge, [&](std::span<const NodePair> pairs) {
        // The entry is added before the loop over the pairs, so an empty span still leaves an
        // empty pairing in the result. The ids are copied here, so nothing in the result refers to
        // the span after the visitor returns.
        Pairing& p = out.emplace_back();
        for (const auto& [i, j] : pairs) p.emplace_back(i.value, j.value);
        return ControlFlow<>::continue_();
      });
  // The visitor above never asks for a stop, so the search has to run to its end.
  EXPECT_TRUE(flow.is_continue());
  return out;
}

const auto any_node = [](NodeId, NodeId) { return true; };
const auto any_edge = [](EdgeId, EdgeId) { return true; };
const auto no_edge = [](EdgeId, EdgeId) { return false; };

TEST(CommonSubgraphs, ProceduresInVariantOrder) {
  // The clique search is the first variant, the direct search the second.
  EXPECT_EQ(std::to_underlying(Algorithm::ModularProductBacktracking), 0);
  EXPECT_EQ(std::to_underlying(Algorithm::DirectBacktracking), 1);
  EXPECT_EQ(vesk::debug(Algorithm::ModularProductBacktracking), "ModularProductBacktracking");
  EXPECT_EQ(vesk::debug(Algorithm::DirectBacktracking), "DirectBacktracking");
}

// The pairing without pairs counts as a common subgraph. The expected value is therefore a list
// holding one empty pairing, not an empty list, whether a graph has no nodes or the node predicate
// refuses everything.
TEST(CommonSubgraphs, EmptyPairingOnly) {
  const Graph two = Graph::new_(2, {E(0, 1)});
  for (const auto a : {Algorithm::DirectBacktracking, Algorithm::ModularProductBacktracking}) {
    EXPECT_EQ(run(a, Graph(), two, any_node, any_edge), std::vector<Pairing>{{}}) << vesk::debug(a);
    EXPECT_EQ(run(a, two, Graph(), any_node, any_edge), std::vector<Pairing>{{}}) << vesk::debug(a);
    EXPECT_EQ(run(
                  a, two, two, [](NodeId, NodeId) { return false; }, any_edge),
              std::vector<Pairing>{{}});
  }
}

TEST(CommonSubgraphs, ExactOrders) {
  const Graph bare = Graph::new_(2, {});
  // Two bare nodes on each side give 1 empty, 4 single and 2 full pairings, 7 in all. The direct
  // search reports a pairing after its extensions: {(0,0),(1,1)} comes before {(0,0)}, and the
  // empty pairing comes last.
  EXPECT_EQ(run(Algorithm::DirectBacktracking, bare, bare, any_node, any_edge),
            (std::vector<Pairing>{{{0, 0}, {1, 1}}, {{0, 0}}, {{0, 1}, {1, 0}}, {{0, 1}}, {{1, 0}}, {{1, 1}}, {}}));
  // The clique search reports a pairing before its extensions, so the empty one comes first and
  // {(0,0)} precedes {(0,0),(1,1)}.
  EXPECT_EQ(run(Algorithm::ModularProductBacktracking, bare, bare, any_node, any_edge),
            (std::vector<Pairing>{{}, {{0, 0}}, {{0, 0}, {1, 1}}, {{0, 1}}, {{0, 1}, {1, 0}}, {{1, 0}}, {{1, 1}}}));
}

TEST(CommonSubgraphs, EdgePredicateRulesOutJoinedPairs) {
  const Graph edge = Graph::new_(2, {E(0, 1)});
  const Graph bare = Graph::new_(2, {});
  for (const auto a : {Algorithm::DirectBacktracking, Algorithm::ModularProductBacktracking}) {
    auto got = run(a, edge, edge, any_node, no_edge);
    // The two procedures report in different orders; sorting lets one expected list serve both.
    std::sort(got.begin(), got.end());
    // Both full pairings put the left edge onto the right edge, which the predicate refuses. Of
    // the 7 pairings on two nodes a side, the empty one and the four single ones remain.
    EXPECT_EQ(got, (std::vector<Pairing>{{}, {{0, 0}}, {{0, 1}}, {{1, 0}}, {{1, 1}}})) << vesk::debug(a);
    // An edge on one side only does not prevent a pairing.
    EXPECT_EQ(run(a, edge, bare, any_node, no_edge).size(), 7u);
    EXPECT_EQ(run(a, bare, edge, any_node, no_edge).size(), 7u);
  }
}

// The procedures exactly as first written, recursive, for their orders.
struct ReferenceDirect {
  const Graph& left;
  const Graph& right;
  // Indexed by left node; each entry lists the right nodes the node predicate accepts. The search
  // tries them in stored order, so ascending lists are part of the expected order.
  std::vector<std::vector<std::uint32_t>> candidates;
  std::vector<std::uint8_t> edge_ok;  // by left edge * right edges + right edge
  Pairing pairs;
  // Indexed by right node. Left nodes need no such flag, because the search only moves on to
  // higher ones.
  std::vector<bool> used;
  std::vector<Pairing>& out;

  // Extends the current pairing with left nodes from a upwards and reports it once all its
  // extensions are done. On return, pairs and used are as they were on entry.
  void search(std::uint32_t a) {
    const auto n = static_cast<std::uint32_t>(left.node_count());
    if (a == n) {
      // Without this return the pairing would be pushed a second time at the end of the function.
      out.push_back(pairs);
      return;
    }
    for (std::uint32_t i = a; i < n; ++i)
      for (const auto j : candidates[i]) {
        if (used[j]) continue;
        bool ok = true;
        for (const auto& [u, v] : pairs) {
          const auto e1 = left.find_edge(NodeId(i), NodeId(u));
          const auto e2 = right.find_edge(NodeId(j), NodeId(v));
          // The predicate's answer matters only where both sides have an edge. The table is laid
          // out by rows of right edges: with 3 right edges, left edge 1 and right edge 2 are found
          // at 1 * 3 + 2 = 5.
          if (e1 && e2 && !edge_ok[e1->index() * right.edge_count() + e2->index()]) ok = false;
        }
        if (!ok) continue;
        used[j] = true;
        pairs.emplace_back(i, j);
        // Going on from i + 1 keeps the left nodes strictly rising, so a set of pairs is built in
        // one order only and is reported once.
        search(i + 1);
        pairs.pop_back();
        used[j] = false;
      }
    out.push_back(pairs);
  }
};

struct ReferenceCliques {
  // The vertices of the compatibility graph, each a (left node, right node) pair the node
  // predicate accepts. A clique holds indices into this list.
  Pairing products;
  std::vector<std::vector<bool>> adj;
  std::vector<Pairing>& out;
  // Reports the clique c, then each larger clique that continues it with a higher vertex. Here s
  // marks the vertices that may still join, those adjacent to every member of c.
  void all(std::vector<std::size_t>& c, std::vector<bool> s) {
    Pairing& p = out.emplace_back();
    // The new entry is filled before the recursion below, because deeper calls append to out and
    // may move its elements, which would leave p dangling.
    for (const auto v : c) p.push_back(products[v]);
    // Only vertices above the last member are tried, so the clique {0, 2} is reached through 0 and
    // never again through 2.
    const std::size_t start = c.empty() ? 0 : c.back() + 1;
    for (std::size_t v = start; v < s.size(); ++v) {
      if (!s[v]) continue;
      std::vector<bool> t(s.size());
      // Intersecting with the neighbours of v keeps s correct for the larger clique, so members
      // need not be compared pairwise again.
      for (std::size_t q = 0; q < s.size(); ++q) t[q] = s[q] && adj[v][q];
      c.push_back(v);
      all(c, t);
      c.pop_back();
    }
  }
};

// Whether a pairing is compatible, checked from the definition.
bool compatible(const Graph& left, const Graph& right, const Pairing& p, const std::vector<std::uint8_t>& node_ok,
                const std::vector<std::uint8_t>& edge_ok) {
  for (std::size_t a = 0; a < p.size(); ++a) {
    if (!node_ok[p[a].first * right.node_count() + p[a].second]) return false;
    for (std::size_t b = a + 1; b < p.size(); ++b) {
      // Only the right nodes are tested for repeats. Callers must keep the left nodes distinct
      // themselves: all_injections does so by construction, and the adjacency table below tests it
      // separately.
      if (p[a].second == p[b].second) return false;
      const auto e1 = left.find_edge(NodeId(p[a].first), NodeId(p[b].first));
      const auto e2 = right.find_edge(NodeId(p[a].second), NodeId(p[b].second));
      if (e1 && e2 && !edge_ok[e1->index() * right.edge_count() + e2->index()]) return false;
    }
  }
  return true;
}

// Every partial injection of left into right, sorted by left node.
void all_injections(std::uint32_t i, std::uint32_t n_left, std::uint32_t n_right, Pairing& cur,
                    std::vector<Pairing>& out) {
  if (i == n_left) {
    out.push_back(cur);
    return;
  }
  // Leaving node i unpaired is a choice of its own, which is how partial pairings and the empty
  // one arise.
  all_injections(i + 1, n_left, n_right, cur, out);
  for (std::uint32_t j = 0; j < n_right; ++j) {
    if (std::any_of(cur.begin(), cur.end(), [&](const auto& pr) { return pr.second == j; })) continue;
    cur.emplace_back(i, j);
    all_injections(i + 1, n_left, n_right, cur, out);
    cur.pop_back();
  }
}

TEST(CommonSubgraphs, RandomGraphsAgreeWithDefinitionAndReferenceOrders) {
  std::mt19937 rng(13);
  for (int trial = 0; trial < 300; ++trial) {
    const Graph left = random_graph(rng, rng() % 5, rng() % 6);
    const Graph right = random_graph(rng, rng() % 5, rng() % 6);
    std::vector<std::uint8_t> node_ok(left.node_count() * right.node_count());
    for (auto& x : node_ok) x = rng() % 4 != 0;
    std::vector<std::uint8_t> edge_ok(left.edge_count() * right.edge_count());
    for (auto& x : edge_ok) x = rng() % 2;
    // The predicates read fixed tables, so both procedures and the reference code get the same
    // answer for the same question.
    const auto node = [&](NodeId i, NodeId j) { return node_ok[i.index() * right.node_count() + j.index()] != 0; };
    const auto edge = [&](EdgeId a, EdgeId b) { return edge_ok[a.index() * right.edge_count() + b.index()] != 0; };

    const auto direct = run(Algorithm::DirectBacktracking, left, right, node, edge);
    const auto cliques = run(Algorithm::ModularProductBacktracking, left, right, node, edge);

    // The definition.
    std::vector<Pairing> every;
    Pairing cur;
    all_injections(0, static_cast<std::uint32_t>(left.node_count()), static_cast<std::uint32_t>(right.node_count()),
                   cur, every);
    std::set<Pairing> expected;
    for (const auto& p : every)
      if (compatible(left, right, p, node_ok, edge_ok)) expected.insert(p);
    EXPECT_EQ(std::set<Pairing>(direct.begin(), direct.end()), expected);
    // Comparing as sets hides a pairing reported twice; the equal sizes rule that out.
    EXPECT_EQ(direct.size(), expected.size());
    EXPECT_EQ(std::set<Pairing>(cliques.begin(), cliques.end()), expected);
    EXPECT_EQ(cliques.size(), expected.size());

    // The orders.
    std::vector<Pairing> ref_direct;
    // The reference writes into ref_direct through a reference member. Its candidate lists start
    // empty and have to be filled before the search.
    ReferenceDirect rd{left, right, {}, edge_ok, {}, std::vector<bool>(right.node_count()), ref_direct};
    rd.candidates.resize(left.node_count());
    for (std::uint32_t i = 0; i < left.node_count(); ++i)
      for (std::uint32_t j = 0; j < right.node_count(); ++j)
        if (node(NodeId(i), NodeId(j))) rd.candidates[i].push_back(j);
    rd.search(0);
    EXPECT_EQ(direct, ref_direct);

    std::vector<Pairing> ref_cliques;
    ReferenceCliques rc{{}, {}, ref_cliques};
    for (std::uint32_t i = 0; i < left.node_count(); ++i)
      for (std::uint32_t j = 0; j < right.node_count(); ++j)
        if (node(NodeId(i), NodeId(j))) rc.products.emplace_back(i, j);
    const std::size_t p_count = rc.products.size();
    rc.adj.assign(p_count, std::vector<bool>(p_count));
    for (std::size_t p = 0; p < p_count; ++p)
      for (std::size_t q = 0; q < p_count; ++q) {
        if (p == q) continue;
        Pairing two{rc.products[std::min(p, q)], rc.products[std::max(p, q)]};
        // Two products with the same left node can't share a clique, and compatible() does not
        // look at that, hence the extra test. The diagonal stays false through the skip above, so
        // a vertex is not its own neighbour.
        rc.adj[p][q] = two[0].first != two[1].first && compatible(left, right, two, node_ok, edge_ok);
      }
    std::vector<std::size_t> c;
    // The search starts from the empty clique, which every product may still join.
    rc.all(c, std::vector<bool>(p_count, true));
    EXPECT_EQ(cliques, ref_cliques);
  }
}

TEST(CommonSubgraphs, PredicateCallOrder) {
  // Left path 0-1-2, right path 0-1.
  const Graph left = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Graph right = Graph::new_(2, {E(0, 1)});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> node_calls;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_calls;
  const auto node = [&](NodeId i, NodeId j) {
    node_calls.emplace_back(i.value, j.value);
    return true;
  };
  const auto edge = [&](EdgeId a, EdgeId b) {
    edge_calls.emplace_back(a.value, b.value);
    return true;
  };
  const auto ignore = [](std::span<const NodePair>) { return ControlFlow<>::continue_(); };
  vesk::graph::modular_product_backtracking(left, right, node, edge, ignore);
  EXPECT_EQ(node_calls, (Pairing{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  // Products (0,0) (0,1) (1,0) (1,1) (2,0) (2,1); joined on both sides: the
  // pairs {(0,0),(1,1)}, {(0,1),(1,0)}, {(1,0),(2,1)}, {(1,1),(2,0)}.
  EXPECT_EQ(edge_calls, (Pairing{{0, 0}, {0, 0}, {1, 0}, {1, 0}}));

  node_calls.clear();
  edge_calls.clear();
  // With two right nodes no pairing grows past two pairs, so the direct search also meets each
  // joined pair just once and the expected calls equal those of the other procedure.
  vesk::graph::direct_backtracking(left, right, node, edge, ignore);
  EXPECT_EQ(node_calls, (Pairing{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  // (0,0) then (1,1): left edge 0 and right edge 0; (0,1) then (1,0): again;
  // (1,0) then (2,1) and (1,1) then (2,0): left edge 1.
  EXPECT_EQ(edge_calls, (Pairing{{0, 0}, {0, 0}, {1, 0}, {1, 0}}));
}

// An edge predicate that counts its own calls and cannot be copied.
struct CountingEdgePredicate {
  explicit CountingEdgePredicate(bool answer) : answer(answer) {}
  // With copying deleted, and no move constructor declared in its place, a procedure that took the
  // predicate by value would not compile here.
  CountingEdgePredicate(const CountingEdgePredicate&) = delete;
  CountingEdgePredicate& operator=(const CountingEdgePredicate&) = delete;
  // Not const, since it counts. The procedures must therefore call the caller's own object through
  // a non-const reference.
  bool operator()(EdgeId, EdgeId) {
    ++calls;
    return answer;
  }
  bool answer;
  std::size_t calls = 0;
};

TEST(CommonSubgraphs, CallersPredicatesAreLentNotCopied) {
  // Left and right paths 0-1; the rejected edge pair rules out the two full
  // pairings, and each procedure asks about it twice (once per full pairing).
  const Graph edge = Graph::new_(2, {E(0, 1)});
  for (const auto a : {Algorithm::DirectBacktracking, Algorithm::ModularProductBacktracking}) {
    CountingEdgePredicate reject(false);
    std::size_t reported = 0;
    const auto flow =
        vesk::graph::enumerate_common_subgraphs(a, edge, edge, any_node, reject, [&](std::span<const NodePair>) {
          ++reported;
          return ControlFlow<>::continue_();
        });
    EXPECT_TRUE(flow.is_continue());
    // The empty pairing and the four single pairs remain.
    EXPECT_EQ(reported, 5u) << vesk::debug(a);
    EXPECT_EQ(reject.calls, 2u) << vesk::debug(a);
  }
  CountingEdgePredicate accept(true);
  vesk::graph::direct_backtracking(edge, edge, any_node, accept,
                                   [](std::span<const NodePair>) { return ControlFlow<>::continue_(); });
  // Accepting changes nothing in the number of questions: a full pairing has no free node left, so
  // no further edge pair comes up.
  EXPECT_EQ(accept.calls, 2u);
}

TEST(CommonSubgraphs, StopEndsTheEnumeration) {
  const Graph bare = Graph::new_(2, {});
  for (const auto a : {Algorithm::DirectBacktracking, Algorithm::ModularProductBacktracking}) {
    const auto all = run(a, bare, bare, any_node, any_edge);
    // Stops at every position of the full enumeration in turn, the first and the last included.
    for (std::size_t at = 0; at < all.size(); ++at) {
      std::size_t calls = 0;
      const auto flow = vesk::graph::enumerate_common_subgraphs(
          a, bare, bare, any_node, any_edge, [&](std::span<const NodePair> pairs) {
            // The old count is compared, so the visitor stops on call number at + 1. The value
            // encodes size and position: stopping the direct search at position 2, on
            // {(0,1),(1,0)}, gives 2 * 100 + 2 = 202.
            if (calls++ == at) return ControlFlow<std::size_t>::stop(pairs.size() * 100 + at);
            return ControlFlow<std::size_t>::continue_();
          });
      ASSERT_TRUE(flow.is_stop());
      EXPECT_EQ(flow.stop_value(), all[at].size() * 100 + at);
      // Shows that the visitor is not called again once it has asked to stop.
      EXPECT_EQ(calls, at + 1);
    }
  }
}

TEST(CommonSubgraphs, DeepPairingsNeedNoRecursion) {
  // Two paths of 3000 nodes, each node compatible with its own index only:
  // 2^3000 pairings, so the visitor stops at the first full one, which both
  // procedures reach by descending one level per pair.
  const std::uint32_t n = 3000;
  std::vector<Endpoints> edges;
  for (std::uint32_t u = 1; u < n; ++u) edges.push_back(E(u - 1, u));
  const Graph p = Graph::new_(n, edges);
  const auto same = [](NodeId i, NodeId j) { return i == j; };
  for (const auto a : {Algorithm::DirectBacktracking, Algorithm::ModularProductBacktracking}) {
    std::size_t calls = 0;
    const auto flow =
        vesk::graph::enumerate_common_subgraphs(a, p, p, same, any_edge, [&](std::span<const NodePair> pairs) {
          ++calls;
          if (pairs.size() == n) return ControlFlow<NodePair>::stop(pairs.back());
          return ControlFlow<NodePair>::continue_();
        });
    ASSERT_TRUE(flow.is_stop()) << vesk::debug(a);
    EXPECT_EQ(flow.stop_value(), NodePair(NodeId(n - 1), NodeId(n - 1)));
    // Post-order reports the full pairing first; pre-order after its n prefixes.
    EXPECT_EQ(calls, a == Algorithm::DirectBacktracking ? 1u : n + 1);
  }
}

}  // namespace
