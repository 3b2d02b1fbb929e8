// The work of relevant-cycle counts: a bounded count answers as the unbounded
// one up to its exact work and gives up one unit below it; the work of a long
// strip of rings grows with its length, not with the way it is numbered; and
// a graph whose cycle space is spanned by short cycles is not searched deeper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/graph.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::count_relevant_cycles;
using vesk::graph::count_relevant_cycles_within;
using vesk::graph::CycleWork;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::RelevantCycleAnalysis;

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// The (5, 5) armchair tube of `layers` layers of ten nodes, node 10 i + j,
// its edges along the axis listed first and those around it after them (the
// numbering under which the rings' edge sets span the whole edge range).
Graph layered_tube(std::uint32_t layers) {
  std::vector<Endpoints> e;
  for (std::uint32_t i = 0; i + 1 < layers; ++i)
    for (std::uint32_t j = 0; j < 10; ++j) e.emplace_back(NodeId(10 * i + j), NodeId(10 * (i + 1) + j));
  for (std::uint32_t i = 0; i < layers; ++i)
    for (std::uint32_t j = 0; j < 10; ++j)
      if ((i + j) % 2 == 0) e.emplace_back(NodeId(10 * i + j), NodeId(10 * i + (j + 1) % 10));
  return Graph::new_(10 * layers, e);
}

// The graph with its nodes and edges shuffled, each edge's ends in a random order.
Graph renumbered(const Graph& g, std::mt19937& rng) {
  std::vector<std::uint32_t> perm(g.node_count());
  std::iota(perm.begin(), perm.end(), 0u);
  std::ranges::shuffle(perm, rng);
  std::vector<Endpoints> edges;
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
    const NodeId x(perm[a.index()]), y(perm[b.index()]);
    edges.push_back(rng() % 2 == 0 ? Endpoints{x, y} : Endpoints{y, x});
  }
  std::ranges::shuffle(edges, rng);
  return Graph::new_(g.node_count(), edges);
}

// A random simple graph with every node of degree `degree` (pairings drawn
// until one has no loop and no repeated edge).
Graph random_regular(std::mt19937& rng, std::uint32_t n, std::uint32_t degree) {
  for (;;) {
    std::vector<std::uint32_t> stubs;
    for (std::uint32_t v = 0; v < n; ++v) stubs.insert(stubs.end(), degree, v);
    std::ranges::shuffle(stubs, rng);
    std::vector<Endpoints> edges;
    bool simple = true;
    for (std::size_t k = 0; k < stubs.size() && simple; k += 2) {
      const NodeId a(stubs[k]), b(stubs[k + 1]);
      simple = a != b && std::ranges::none_of(edges, [&](const Endpoints& x) {
                 return (x.first == a && x.second == b) || (x.first == b && x.second == a);
               });
      edges.push_back({a, b});
    }
    if (simple) return Graph::new_(n, edges);
  }
}

// The units a count of `g` spends without a bound.
std::uint64_t work_of(const Graph& g, std::uint64_t max_length) {
  CycleWork work = CycleWork::unbounded();
  EXPECT_TRUE(count_relevant_cycles_within(g, max_length, work).has_value());
  return kAll - work.left();
}

TEST(RelevantCycleWork, CountsAnswerWithinTheirExactWorkAndGiveUpBelowIt) {
  std::mt19937 rng(111);
  const Graph triangle =
      Graph::new_(3, std::vector<Endpoints>{{NodeId(0), NodeId(1)}, {NodeId(1), NodeId(2)}, {NodeId(0), NodeId(2)}});
  const Graph parallel = Graph::new_(
      3, std::vector<Endpoints>{
             {NodeId(0), NodeId(1)}, {NodeId(0), NodeId(1)}, {NodeId(1), NodeId(2)}, {NodeId(2), NodeId(0)}});
  const Graph cases[] = {triangle,
                         parallel,
                         layered_tube(12),
                         renumbered(layered_tube(12), rng),
                         random_regular(rng, 60, 4),
                         random_regular(rng, 40, 5)};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    for (const std::uint64_t limit : {std::uint64_t{6}, std::uint64_t{22}}) {
      const std::uint64_t spent = work_of(cases[i], limit);
      ASSERT_GT(spent, 0u);
      CycleWork exact(spent);
      EXPECT_EQ(count_relevant_cycles_within(cases[i], limit, exact), count_relevant_cycles(cases[i], limit));
      EXPECT_EQ(exact.left(), 0u);
      CycleWork short_of(spent - 1);
      EXPECT_EQ(count_relevant_cycles_within(cases[i], limit, short_of), std::nullopt);
      EXPECT_TRUE(short_of.exhausted());
    }
  }
  // The analysis alone, likewise.
  const Graph g = random_regular(rng, 60, 4);
  CycleWork unbounded = CycleWork::unbounded();
  const auto analysis = RelevantCycleAnalysis::new_within(g, 22, unbounded);
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(analysis->families, RelevantCycleAnalysis::new_(g, 22).families);
  CycleWork short_of(kAll - unbounded.left() - 1);
  EXPECT_FALSE(RelevantCycleAnalysis::new_within(g, 22, short_of).has_value());
}

TEST(RelevantCycleWork, TubeWorkFollowsItsLengthNotItsNumbering) {
  // The layered numbering puts a ring's edges at both ends of the edge range;
  // a random numbering scatters them. Either way the work per layer stays
  // about that of the shorter tube, and the numberings cost alike within a
  // small factor (the searches' restricted node sets follow the node order).
  std::mt19937 rng(5);
  const std::uint64_t shorter = work_of(layered_tube(100), 22);
  const std::uint64_t longer = work_of(layered_tube(400), 22);
  EXPECT_LT(longer, 5 * shorter);
  for (int k = 0; k < 3; ++k) {
    const std::uint64_t other = work_of(renumbered(layered_tube(400), rng), 22);
    EXPECT_LT(other, 3 * longer);
    EXPECT_LT(longer, 3 * other);
  }
}

TEST(RelevantCycleWork, SpannedCycleSpaceEndsTheSearch) {
  // A random 4-regular graph's cycle space is spanned by cycles far shorter
  // than 22: a longer limit finds nothing more and costs nothing more.
  std::mt19937 rng(7);
  const Graph g = random_regular(rng, 200, 4);
  const std::uint64_t at_22 = work_of(g, 22);
  EXPECT_EQ(work_of(g, 40), at_22);
  EXPECT_EQ(work_of(g, kAll), at_22);
  EXPECT_EQ(count_relevant_cycles(g, kAll), count_relevant_cycles(g, 22));
}

}  // namespace
