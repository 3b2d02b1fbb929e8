/*
 * Glues pairs of small graphs with `pushout` and compares the glued graph and its two maps, `left`
 * from the first graph and `right` from the second, with results worked out by hand. The helpers
 * build the node and edge correspondences, either listed pair by pair or derived from a node
 * matching by `induce`. The expected numbering is the same throughout: the first graph keeps its
 * ids, and unmatched nodes and edges of the second are appended after them in order. Inputs that
 * cannot be glued must stop with an exact message, and a randomized test checks the same rules
 * over many small graphs.
 */
#include "vesk/graph/pushout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "support.hpp"

namespace {

using graph_test::ids;
using graph_test::stop_message;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Correspondence;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::GraphCorrespondence;
using vesk::graph::Pushout;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }

// Keeps only the right-hand ids, in the order of `matched_pairs`. The callers use it on `right`
// maps that cover the whole second graph, so entry i of the result is the glued id of second-graph
// node or edge i.
template <class Id>
std::vector<Id> images(const Correspondence<Id>& c) {
  std::vector<Id> out;
  for (const auto& [l, r] : c.matched_pairs()) out.push_back(r);
  return out;
}

GraphCorrespondence empty_between(const Graph& first, const Graph& second) {
  return GraphCorrespondence{*Correspondence<NodeId>::new_({}, first.node_count(), second.node_count()),
                             *Correspondence<EdgeId>::new_({}, first.edge_count(), second.edge_count())};
}

// Matches the given nodes but no edges, even where both graphs join the matched nodes. This leaves
// it to `pushout` to find an existing edge between the glued endpoints, which correspondences from
// `induce` would already have paired.
GraphCorrespondence nodes_only(const Graph& first, const Graph& second, std::vector<std::pair<NodeId, NodeId>> pairs) {
  return GraphCorrespondence{*Correspondence<NodeId>::new_(std::move(pairs), first.node_count(), second.node_count()),
                             *Correspondence<EdgeId>::new_({}, first.edge_count(), second.edge_count())};
}

// `left` must cover the whole first graph: its length equals its left count, and each id maps to
// itself. Its right counts must be those of the glued graph, so they include what the second graph
// added.
void expect_left_identity(const Pushout& p, const Graph& first) {
  EXPECT_EQ(p.left.nodes.left_count(), first.node_count());
  EXPECT_EQ(p.left.edges.left_count(), first.edge_count());
  EXPECT_EQ(p.left.nodes.len(), first.node_count());
  EXPECT_EQ(p.left.edges.len(), first.edge_count());
  for (const auto& [l, r] : p.left.nodes.matched_pairs()) EXPECT_EQ(l.value, r.value);
  for (const auto& [l, r] : p.left.edges.matched_pairs()) EXPECT_EQ(l.value, r.value);
  EXPECT_EQ(p.left.nodes.right_count(), p.graph.node_count());
  EXPECT_EQ(p.left.edges.right_count(), p.graph.edge_count());
}

TEST(GraphPushout, EmptyCorrespondenceIsTheDisjointUnion) {
  const Graph first = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Graph second = Graph::new_(2, {E(1, 0), E(0, 0)});
  const Pushout p = vesk::graph::pushout(first, second, empty_between(first, second));
  // Second-graph ids are shifted by the first graph's counts, 3 nodes and 2 edges. Edge (1, 0)
  // becomes (4, 3), with its endpoint order kept, and the self-loop (0, 0) becomes (3, 3).
  EXPECT_EQ(p.graph, Graph::new_(5, {E(0, 1), E(1, 2), E(4, 3), E(3, 3)}));
  expect_left_identity(p, first);
  EXPECT_EQ(images(p.right.nodes), ids<NodeId>({3, 4}));
  EXPECT_EQ(images(p.right.edges), ids<EdgeId>({2, 3}));
  // Gluing must leave its input graph as it was.
  EXPECT_EQ(first, Graph::new_(3, {E(0, 1), E(1, 2)}));
}

TEST(GraphPushout, WithEmptyGraphs) {
  const Graph empty;
  const Graph g = Graph::new_(2, {E(0, 1)});
  // With an empty first graph the shift is zero, so the second graph's ids come through unchanged.
  const Pushout a = vesk::graph::pushout(empty, g, empty_between(empty, g));
  EXPECT_EQ(a.graph, g);
  EXPECT_EQ(images(a.right.nodes), ids<NodeId>({0, 1}));
  const Pushout b = vesk::graph::pushout(g, empty, empty_between(g, empty));
  EXPECT_EQ(b.graph, g);
  expect_left_identity(b, g);
  EXPECT_EQ(b.right.nodes.len(), 0u);
}

TEST(GraphPushout, IdentityCorrespondenceGluesAGraphOntoItself) {
  const Graph g = Graph::new_(4, {E(0, 1), E(1, 2), E(2, 3), E(3, 0), E(0, 2)});
  std::vector<std::pair<NodeId, NodeId>> same;
  for (std::uint32_t i = 0; i < 4; ++i) same.emplace_back(NodeId(i), NodeId(i));
  const auto c = GraphCorrespondence::induce(g, g, *Correspondence<NodeId>::new_(same, 4, 4));
  ASSERT_TRUE(c.has_value());
  // Every edge of `g` finds its partner, so the gluing below has nothing to append.
  EXPECT_TRUE(c->edges.is_total());
  const Pushout p = vesk::graph::pushout(g, g, *c);
  EXPECT_EQ(p.graph, g);
  // The result equals `g` in value but must be a record of its own.
  EXPECT_FALSE(p.graph.shares_record_with(g));
  expect_left_identity(p, g);
  EXPECT_EQ(p.right, p.left);
}

TEST(GraphPushout, AllNodesMatchedNoEdgesMatched) {
  // The first graph has parallel edges 1 and 2 between 1 and 2: the highest wins.
  const Graph first = Graph::new_(3, {E(0, 1), E(1, 2), E(2, 1)});
  const Graph second = Graph::new_(3, {E(0, 1), E(1, 2), E(0, 2)});
  const auto all = nodes_only(first, second, {{NodeId(0), NodeId(0)}, {NodeId(1), NodeId(1)}, {NodeId(2), NodeId(2)}});
  const Pushout p = vesk::graph::pushout(first, second, all);
  EXPECT_EQ(p.graph, Graph::new_(3, {E(0, 1), E(1, 2), E(2, 1), E(0, 2)}));
  EXPECT_EQ(images(p.right.nodes), ids<NodeId>({0, 1, 2}));
  // Second edge 0 lands on first edge 0 although no edges were matched. Edge 1 could land on 1 or
  // 2 and takes 2. Edge 2 joins 0 and 2, which the first graph leaves unjoined, so it is appended
  // as edge 3.
  EXPECT_EQ(images(p.right.edges), ids<EdgeId>({0, 2, 3}));
  // A second-graph edge parallel to one just added lands on the same glued
  // edge, which `right` cannot hold twice.
  const Graph twin = Graph::new_(3, {E(0, 2), E(2, 0)});
  // Twin edge (0, 2) has no counterpart in `first` and is appended as edge 3. Twin edge (2, 0)
  // then finds that edge 3, giving `right` the same image twice.
  EXPECT_EQ(stop_message([&] {
              (void)vesk::graph::pushout(first, twin,
                                         nodes_only(first, twin, {{NodeId(0), NodeId(0)}, {NodeId(2), NodeId(2)}}));
            }),
            "correspondence images must be unique");
}

TEST(GraphPushout, SwappedNodesOfASingleEdge) {
  const Graph first = Graph::new_(2, {E(0, 1)});
  const Graph second = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Pushout p =
      vesk::graph::pushout(first, second, nodes_only(first, second, {{NodeId(1), NodeId(0)}, {NodeId(0), NodeId(1)}}));
  // Second nodes 0 and 1 map to 1 and 0, and node 2 is appended as 2. Edge (0, 1) therefore
  // becomes (1, 0), which still lands on first edge (0, 1) because direction is ignored. Edge (1,
  // 2) becomes (0, 2) and is appended.
  EXPECT_EQ(p.graph, Graph::new_(3, {E(0, 1), E(0, 2)}));
  EXPECT_EQ(images(p.right.nodes), ids<NodeId>({1, 0, 2}));
  EXPECT_EQ(images(p.right.edges), ids<EdgeId>({0, 1}));
  expect_left_identity(p, first);
}

TEST(GraphPushout, MatchedEdgesAndAddedEdgesAreNotDuplicated) {
  // First: path 0-1-2. Second: triangle 0-1-2 glued on nodes 1, 2 of the first.
  const Graph first = Graph::new_(3, {E(0, 1), E(1, 2)});
  const Graph second = Graph::new_(3, {E(0, 1), E(1, 2), E(2, 0)});
  const auto nodes = *Correspondence<NodeId>::new_({{NodeId(1), NodeId(0)}, {NodeId(2), NodeId(1)}}, 3, 3);
  const auto c = GraphCorrespondence::induce(first, second, nodes);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->edges.matched_pairs(), (std::vector<std::pair<EdgeId, EdgeId>>{{EdgeId(1), EdgeId(0)}}));
  const Pushout p = vesk::graph::pushout(first, second, *c);
  // Second nodes 0, 1, 2 map to 1, 2, 3. Edge (0, 1) is the matched one and reuses edge 1, while
  // (1, 2) and (2, 0) are appended as (2, 3) and (3, 1).
  EXPECT_EQ(p.graph, Graph::new_(4, {E(0, 1), E(1, 2), E(2, 3), E(3, 1)}));
  EXPECT_EQ(images(p.right.nodes), ids<NodeId>({1, 2, 3}));
  EXPECT_EQ(images(p.right.edges), ids<EdgeId>({1, 2, 3}));
}

TEST(GraphPushout, ParallelUnmatchedEdgesOfTheSecondGraphStop) {
  const Graph first = Graph::new_(2, {});
  const Graph second = Graph::new_(2, {E(0, 1), E(0, 1)});
  // The nodes become 2 and 3. The first copy of the edge is appended as edge 0, and the second
  // copy then lands on it too.
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::pushout(first, second, empty_between(first, second)); }),
            "correspondence images must be unique");
}

TEST(GraphPushout, RefusesCorrespondencesThatDoNotFit) {
  const Graph first = Graph::new_(2, {E(0, 1)});
  const Graph second = Graph::new_(3, {E(0, 1), E(1, 2)});
  // Right count is not the second graph's node count.
  const GraphCorrespondence wrong_count{*Correspondence<NodeId>::new_({}, 2, 4),
                                        *Correspondence<EdgeId>::new_({}, 1, 2)};
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::pushout(first, second, wrong_count); }),
            "graph correspondence fits the glued graphs");
  // A left node beyond the first graph.
  const GraphCorrespondence beyond{*Correspondence<NodeId>::new_({{NodeId(2), NodeId(0)}}, 3, 3),
                                   *Correspondence<EdgeId>::new_({}, 1, 2)};
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::pushout(first, second, beyond); }),
            "graph correspondence fits the glued graphs");
  // Edge 0 = (0, 1) matched to second edge 1 = (1, 2) whose end 2 is unmatched.
  const GraphCorrespondence skewed{
      *Correspondence<NodeId>::new_({{NodeId(0), NodeId(0)}, {NodeId(1), NodeId(1)}}, 2, 3),
      *Correspondence<EdgeId>::new_({{EdgeId(0), EdgeId(1)}}, 1, 2)};
  EXPECT_EQ(stop_message([&] { (void)vesk::graph::pushout(first, second, skewed); }),
            "a matched edge joins the images of its partner's endpoints");
}

// On random simple graphs glued along induced correspondences: the first graph
// keeps its ids, `right` maps every second-graph edge onto a glued edge
// joining the images of its endpoints, and glued nodes and edges are exactly
// the first graph's plus the second graph's unmatched ones.
TEST(GraphPushout, RandomGluingsAreConsistent) {
  std::mt19937 rng(31);
  // Drawing only pairs with a < b rules out self-loops and repeated edges. Parallel edges in the
  // second graph could stop the gluing, as the test above shows. The shuffle keeps edge ids from
  // following endpoint order.
  const auto random_simple = [&](std::uint32_t n) {
    std::vector<Endpoints> edges;
    std::bernoulli_distribution coin(0.35);
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b)
        if (coin(rng)) edges.push_back(E(a, b));
    std::shuffle(edges.begin(), edges.end(), rng);
    return Graph::new_(n, edges);
  };
  for (int round = 0; round < 300; ++round) {
    const Graph first = random_simple(1 + rng() % 6);
    const Graph second = random_simple(1 + rng() % 6);
    // A shuffled list of first-graph ids gives each second node b its own candidate `targets[b]`,
    // so no node is matched twice. About a third of the candidates are skipped, which leaves
    // partial matchings, sometimes empty ones.
    std::vector<std::uint32_t> targets(first.node_count());
    std::iota(targets.begin(), targets.end(), 0u);
    std::shuffle(targets.begin(), targets.end(), rng);
    std::vector<std::pair<NodeId, NodeId>> pairs;
    for (std::uint32_t b = 0; b < second.node_count() && b < targets.size(); ++b)
      if (rng() % 3 != 0) pairs.emplace_back(NodeId(targets[b]), NodeId(b));
    const auto c = GraphCorrespondence::induce(
        first, second, *Correspondence<NodeId>::new_(pairs, first.node_count(), second.node_count()));
    ASSERT_TRUE(c.has_value());
    const Pushout p = vesk::graph::pushout(first, second, *c);
    expect_left_identity(p, first);
    // The loops below dereference `right_of` for every second-graph node and edge, so both maps
    // must be total before they run.
    ASSERT_TRUE(p.right.nodes.left_count() == second.node_count() && p.right.nodes.len() == second.node_count());
    ASSERT_EQ(p.right.edges.len(), second.edge_count());
    // Each matched pair is counted once: 4 and 3 nodes with 2 pairs give 5.
    EXPECT_EQ(p.graph.node_count(), first.node_count() + second.node_count() - pairs.size());
    for (std::size_t e = 0; e < first.edge_count(); ++e)
      EXPECT_EQ(p.graph.edge_endpoints(EdgeId::from_index(e)), first.edge_endpoints(EdgeId::from_index(e)));
    for (std::size_t e = 0; e < second.edge_count(); ++e) {
      const auto [x, y] = second.edge_endpoints(EdgeId::from_index(e));
      const auto g = *p.right.edges.right_of(EdgeId::from_index(e));
      const auto [a, b] = p.graph.edge_endpoints(g);
      // Endpoints are compared as unordered pairs, since a matching that swaps two nodes can land
      // an edge on one stored the other way round.
      EXPECT_EQ(std::minmax(*p.right.nodes.right_of(x), *p.right.nodes.right_of(y)), std::minmax(a, b));
    }
    // An edge between two matched nodes is either paired by `induce` or absent from the first
    // graph, so gluing simple graphs creates no parallel edges.
    EXPECT_TRUE(p.graph.is_simple());
  }
}

}  // namespace
