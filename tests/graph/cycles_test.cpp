// Cycle normal form, simple cycles and relevant cycles: the exact lists of
// small cases, and a cross-check against brute force on random small graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "support.hpp"
#include "vesk/graph/cycles/basis.hpp"
#include "vesk/graph/cycles/cycle.hpp"
#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/cycles/simple.hpp"
#include "vesk/graph/derive.hpp"

namespace {

using graph_test::ids;
using graph_test::stop_message;
using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Cycle;
using vesk::graph::CycleVectorBasis;
using vesk::graph::EdgeVector;
using vesk::graph::Endpoints;
using vesk::graph::enumerate_relevant_cycles;
using vesk::graph::enumerate_simple_cycles;
using vesk::graph::Graph;
using vesk::graph::RelevantCycleAnalysis;
using vesk::graph::RelevantCycleFamily;

// The largest 64-bit value, passed as the length limit so that no cycle is cut by length. A limit
// is inclusive: a triangle appears at 3 and is gone at 2.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// An edge's id is its position in the list, so reordering a literal renumbers the edges and breaks
// the expected cycles that quote those ids. Loops such as {1, 1} and repeated pairs stay as
// separate edges.
Graph make(std::size_t n, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> edges) {
  std::vector<Endpoints> list;
  for (const auto& [a, b] : edges) list.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, list);
}

// Builds the value as given, without normalizing it, so an expected cycle has to be written in
// normal form already. Edge i joins node i to node i + 1, and the last edge closes the ring: C({1,
// 3, 5}, {1, 2, 0}) means 1-3 by edge 1, 3-5 by edge 2 and 5-1 by edge 0.
Cycle C(std::initializer_list<std::uint32_t> nodes, std::initializer_list<std::uint32_t> edges) {
  return Cycle{ids<NodeId>(nodes), ids<EdgeId>(edges)};
}

// Pairs are in ascending order, which gives 0-1 the id 0 and 2-3 the id 5; the expected lists for
// this graph rely on that.
Graph complete4() { return make(4, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}); }

Graph cube() {
  // Nodes 0..7 as 3-bit words; an edge flips one bit.
  std::vector<Endpoints> edges;
  // Each edge is emitted once, from the end whose bit is clear, which gives 8 * 3 / 2 = 12 edges.
  // Node 0 yields 0-1, 0-2 and 0-4 as edges 0 to 2, then node 1 yields 1-3 and 1-5 as edges 3 and
  // 4.
  for (std::uint32_t u = 0; u < 8; ++u)
    for (std::uint32_t bit = 1; bit < 8; bit <<= 1)
      if ((u & bit) == 0) edges.emplace_back(NodeId(u), NodeId(u | bit));
  return Graph::new_(8, edges);
}

// --- normal form -----------------------------------------------------------

TEST(CycleNormalForm, RotatesToTheSmallestNodeAndPicksTheSmallerDirection) {
  // a = 5-1 (edge 0), b = 1-3 (edge 1), c = 3-5 (edge 2).
  const Graph g = make(6, {{5, 1}, {1, 3}, {3, 5}});
  // Rotating to node 1 gives 1, 3, 5 with edges 1, 2, 0. The other direction would be 1, 5, 3, and
  // since 3 < 5 the first one is kept.
  EXPECT_EQ(Cycle::normalized(g, ids<NodeId>({5, 1, 3}), ids<EdgeId>({0, 1, 2})), C({1, 3, 5}, {1, 2, 0}));
  // The same ring walked backwards: rotation gives 1, 5, 3, so here the direction has to be
  // turned, and the edge list must turn with it to end as 1, 2, 0.
  EXPECT_EQ(Cycle::normalized(g, ids<NodeId>({3, 1, 5}), ids<EdgeId>({1, 0, 2})), C({1, 3, 5}, {1, 2, 0}));
}

TEST(CycleNormalForm, TwoParallelEdgesGoSmallerEdgeFirst) {
  // With two nodes both directions read 4, 7, so the node order cannot break the tie and the edge
  // ids must. The filler edges between 0 and 1 just push the pair out to ids 2 and 9, and its
  // endpoints are stored in opposite order to show that this has no influence.
  std::vector<Endpoints> edges(10, {NodeId(0), NodeId(1)});
  edges[9] = {NodeId(4), NodeId(7)};
  edges[2] = {NodeId(7), NodeId(4)};
  const Graph g = Graph::new_(8, edges);
  EXPECT_EQ(Cycle::normalized(g, ids<NodeId>({7, 4}), ids<EdgeId>({9, 2})), C({4, 7}, {2, 9}));
  EXPECT_EQ(Cycle::normalized(g, ids<NodeId>({4, 7}), ids<EdgeId>({9, 2})), C({4, 7}, {2, 9}));
}

TEST(CycleNormalForm, RefusesBrokenLists) {
  const Graph g = make(3, {{0, 1}, {1, 2}, {0, 2}});
  // Some rows break more than one rule, and then the message also fixes the order of the checks.
  // Nodes 0, 1, 0 with edges 0, 1, 2 repeat a node, but edge 1 (1-2) does not join 1 and 0 either;
  // the repeat must be reported first. The same holds for edges 0, 0, 2. In the last row all ids
  // are valid and distinct, yet edge 0 joins 0-1 where the first step is 0-2.
  struct Case {
    std::vector<NodeId> nodes;
    std::vector<EdgeId> edges;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{}, {}, "a cycle must contain a node"},
      {ids<NodeId>({0, 1, 2}), ids<EdgeId>({0, 1}), "a cycle must have one edge per node"},
      {ids<NodeId>({0, 1, 0}), ids<EdgeId>({0, 1, 2}), "cycle nodes must be distinct"},
      {ids<NodeId>({0, 1, 2}), ids<EdgeId>({0, 0, 2}), "cycle edges must be distinct"},
      {ids<NodeId>({0, 1, 5}), ids<EdgeId>({0, 1, 2}), "cycle node is not in the graph"},
      {ids<NodeId>({0, 1, 2}), ids<EdgeId>({0, 1, 8}), "cycle edge is not in the graph"},
      {ids<NodeId>({0, 2, 1}), ids<EdgeId>({0, 1, 2}), "cycle edge does not connect consecutive nodes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stop_message([&] { Cycle::normalized(g, c.nodes, c.edges); }), c.message) << c.message;
}

TEST(CycleNormalForm, MapsASubdividedCycleBack) {
  // A triangle whose subdivision is a hexagon; edge map onto shuffled edge ids.
  const Graph base = make(3, {{0, 1}, {1, 2}, {0, 2}});
  // Base nodes keep their numbers 0 to 2, base edge e gets the midpoint 3 + e, and its two halves
  // are edges 2e and 2e + 1. Base edge 2 (0-2) thus becomes 0-5 as edge 4 and 5-2 as edge 5, which
  // is why the hexagon below ends with edges 5, 4.
  const auto sub = vesk::graph::subdivide_edges(base);
  const Graph target = make(3, {{0, 2}, {0, 1}, {1, 2}});
  // Indexed by base edge, giving the target edge: 0 goes to 1 (0-1), 1 to 2 (1-2) and 2 to 0
  // (0-2). The mapped triangle 0, 1, 2 therefore has edges 1, 2, 0.
  const std::vector<EdgeId> map = ids<EdgeId>({1, 2, 0});
  const Cycle hexagon = Cycle::normalized(sub.graph, ids<NodeId>({0, 3, 1, 4, 2, 5}), ids<EdgeId>({0, 1, 2, 3, 5, 4}));
  EXPECT_EQ(Cycle::map_subdivision(hexagon, target, sub, map), C({0, 1, 2}, {1, 2, 0}));
  // Built directly, because normalizing would already refuse node 9: the subdivision has just
  // nodes 0 to 5. This way the range check of the mapping itself is reached.
  const Cycle outside{ids<NodeId>({0, 9}), ids<EdgeId>({0, 1})};
  EXPECT_EQ(stop_message([&] { Cycle::map_subdivision(outside, target, sub, map); }),
            "subdivision node 9 out of range");
}

// --- simple cycles ---------------------------------------------------------

TEST(SimpleCycles, SmallCases) {
  EXPECT_TRUE(enumerate_simple_cycles(make(3, {}), kAll).empty());
  // A loop is a cycle of length 1, so limit 0 leaves nothing and limit 1 keeps all three. The two
  // loops at node 1 count as different cycles because their edges differ, and edge 1 (0-1) lies on
  // no cycle.
  const Graph loops = make(3, {{1, 1}, {0, 1}, {1, 1}, {2, 2}});
  EXPECT_TRUE(enumerate_simple_cycles(loops, 0).empty());
  EXPECT_EQ(enumerate_simple_cycles(loops, 1), (std::vector<Cycle>{C({1}, {0}), C({1}, {2}), C({2}, {3})}));

  std::vector<Endpoints> par(8, {NodeId(0), NodeId(1)});
  par[3] = {NodeId(2), NodeId(5)};
  par[7] = {NodeId(5), NodeId(2)};
  const Graph two = Graph::new_(6, par);
  // Edges 0,1,2,4,5,6 join 0 and 1: fifteen 2-cycles there, one between 2 and 5.
  const auto cycles = enumerate_simple_cycles(two, 2);
  EXPECT_EQ(cycles.size(), 16u);
  // The pair between 2 and 5 comes last since its smallest node is 2, while the fifteen others
  // start at node 0.
  EXPECT_EQ(cycles.back(), C({2, 5}, {3, 7}));

  const Graph three = make(2, {{0, 1}, {0, 1}, {0, 1}});
  EXPECT_EQ(enumerate_simple_cycles(three, kAll),
            (std::vector<Cycle>{C({0, 1}, {0, 1}), C({0, 1}, {0, 2}), C({0, 1}, {1, 2})}));

  const Graph triangle = make(3, {{0, 1}, {1, 2}, {0, 2}});
  EXPECT_EQ(enumerate_simple_cycles(triangle, kAll), (std::vector<Cycle>{C({0, 1, 2}, {0, 1, 2})}));
  EXPECT_TRUE(enumerate_simple_cycles(triangle, 2).empty());
}

TEST(SimpleCycles, CompleteGraphOnFourNodes) {
  // Four triangles and three 4-cycles, in ascending order of their node lists: 0, 1, 2 comes
  // before its extension 0, 1, 2, 3, and that before 0, 1, 3. Length plays no part in this order.
  // Each cycle is listed in one direction, the one whose second node is smaller than its last.
  const auto all = enumerate_simple_cycles(complete4(), kAll);
  // Edges: 0 = 0-1, 1 = 0-2, 2 = 0-3, 3 = 1-2, 4 = 1-3, 5 = 2-3.
  EXPECT_EQ(all, (std::vector<Cycle>{C({0, 1, 2}, {0, 3, 1}), C({0, 1, 2, 3}, {0, 3, 5, 2}), C({0, 1, 3}, {0, 4, 2}),
                                     C({0, 1, 3, 2}, {0, 4, 5, 1}), C({0, 2, 1, 3}, {1, 3, 4, 2}),
                                     C({0, 2, 3}, {1, 5, 2}), C({1, 2, 3}, {3, 5, 4})}));
  const auto short_ones = enumerate_simple_cycles(complete4(), 3);
  EXPECT_EQ(short_ones.size(), 4u);
  for (const Cycle& c : short_ones) EXPECT_EQ(c.length(), 3u);
}

TEST(SimpleCycles, LoopsComeBeforeLongerCyclesOfTheirNode) {
  const Graph g = make(3, {{0, 1}, {1, 2}, {0, 2}, {0, 0}, {0, 0}});
  // The loops have higher edge ids (3 and 4) than the triangle's edges and still come first, so
  // the order does not follow edge ids across cycles.
  EXPECT_EQ(enumerate_simple_cycles(g, kAll), (std::vector<Cycle>{C({0}, {3}), C({0}, {4}), C({0, 1, 2}, {0, 1, 2})}));
}

TEST(SimpleCycles, VisitorStopEndsTheSearch) {
  int seen = 0;
  // The first cycle, 0, 1, 2, has length 3 and lets the search go on; the second, 0, 1, 2, 3, has
  // length 4 and stops it. The visitor must not be called again after that, so the count stays at
  // 2 and the stop value is that cycle's node count.
  const auto flow = vesk::graph::visit_simple_cycles_read_tarjan(complete4(), kAll, [&](Cycle c) {
    ++seen;
    return c.length() == 4 ? ControlFlow<std::size_t>::stop(c.nodes.size()) : ControlFlow<std::size_t>::continue_();
  });
  ASSERT_TRUE(flow.is_stop());
  EXPECT_EQ(flow.stop_value(), 4u);
  EXPECT_EQ(seen, 2);
}

TEST(SimpleCycles, LongRingNeedsNoDeepStack) {
  const std::uint32_t n = 2000;
  std::vector<Endpoints> edges;
  // The remainder closes the ring: the last edge joins n - 1 to 0.
  for (std::uint32_t i = 0; i < n; ++i) edges.emplace_back(NodeId(i), NodeId((i + 1) % n));
  // One cycle, found through a forced chain of n steps.
  const auto cycles = enumerate_simple_cycles(Graph::new_(n, edges), kAll);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].length(), n);
  // The one cycle has length n, so a limit one below it must leave nothing.
  EXPECT_TRUE(enumerate_simple_cycles(Graph::new_(n, edges), n - 1).empty());
}

// --- relevant cycles -------------------------------------------------------

TEST(RelevantCycles, SmallCases) {
  EXPECT_TRUE(enumerate_relevant_cycles(make(4, {{0, 1}, {1, 2}, {2, 3}}), kAll).empty());
  const Graph triangle = make(3, {{0, 1}, {1, 2}, {0, 2}});
  EXPECT_TRUE(enumerate_relevant_cycles(triangle, 2).empty());
  EXPECT_EQ(enumerate_relevant_cycles(triangle, kAll), (std::vector<Cycle>{C({0, 1, 2}, {0, 1, 2})}));

  // The rim 0-1-3-2 has length 4 and is the GF(2) sum of the two triangles: {0, 1, 2} + {2, 3, 4}
  // = {0, 1, 3, 4} as edge sets, the shared edge 2 cancelling. A sum of shorter cycles is not
  // relevant, so the rim is missing from the list.
  const Graph diamond = make(4, {{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}});
  EXPECT_EQ(enumerate_relevant_cycles(diamond, kAll),
            (std::vector<Cycle>{C({0, 1, 2}, {0, 2, 1}), C({1, 2, 3}, {2, 4, 3})}));

  // The 4-cycles drop out, each being the sum of two triangles. All four triangles stay although
  // the cycle space has dimension 6 - 4 + 1 = 3: the fourth is a sum of the others, but they are
  // not shorter than it.
  const auto k4 = enumerate_relevant_cycles(complete4(), kAll);
  EXPECT_EQ(k4, (std::vector<Cycle>{C({0, 1, 2}, {0, 3, 1}), C({0, 1, 3}, {0, 4, 2}), C({0, 2, 3}, {1, 5, 2}),
                                    C({1, 2, 3}, {3, 5, 4})}));

  // Three squares in a cycle space of dimension 6 - 5 + 1 = 2. Any two of them sum to the third,
  // but equal lengths do not rule each other out, so all three are relevant.
  const Graph k23 = make(5, {{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}});
  const auto squares = enumerate_relevant_cycles(k23, kAll);
  ASSERT_EQ(squares.size(), 3u);
  EXPECT_EQ(squares[0].nodes, ids<NodeId>({0, 2, 1, 3}));
  EXPECT_EQ(squares[1].nodes, ids<NodeId>({0, 2, 1, 4}));
  EXPECT_EQ(squares[2].nodes, ids<NodeId>({0, 3, 1, 4}));
}

TEST(RelevantCycles, CubeHasSixSquares) {
  const Graph g = cube();
  // The six faces, one more than the dimension 12 - 8 + 1 = 5 of the cycle space; again no face is
  // a sum of shorter cycles.
  const auto cycles = enumerate_relevant_cycles(g, kAll);
  // Edges in construction order: 0 = 0-1, 1 = 0-2, 2 = 0-4, 3 = 1-3, 4 = 1-5, 5 = 2-3, 6 = 2-6, 7 = 3-7,
  // 8 = 4-5, 9 = 4-6, 10 = 5-7, 11 = 6-7.
  EXPECT_EQ(cycles, (std::vector<Cycle>{C({0, 1, 3, 2}, {0, 3, 5, 1}), C({0, 1, 5, 4}, {0, 4, 8, 2}),
                                        C({0, 2, 6, 4}, {1, 6, 9, 2}), C({1, 3, 7, 5}, {3, 7, 10, 4}),
                                        C({2, 3, 7, 6}, {5, 7, 11, 6}), C({4, 5, 7, 6}, {8, 10, 11, 9})}));
}

TEST(RelevantCycles, TwoFusedHexagonsNotTheirRim) {
  // Naphthalene skeleton: ring 0-1-2-3-4-5 and ring 4-5-6-7-8-9... sharing edge 0-5.
  const Graph g = make(10, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}});
  // The rim has 6 + 6 - 2 = 10 edges and is the sum of the two hexagons, so it must not appear.
  const auto cycles = enumerate_relevant_cycles(g, kAll);
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[0].length(), 6u);
  EXPECT_EQ(cycles[1].length(), 6u);
}

TEST(RelevantCycles, FamilyWithSeveralMembers) {
  // A square 0-1-3-2 with the path 3-4-5-6-0 attached at opposite corners. The path closes to a
  // hexagon through node 1 or through node 2. The two hexagons differ by the square, yet neither
  // alone is a sum of shorter cycles, so both are relevant.
  const Graph g = make(7, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {0, 6}});
  EXPECT_EQ(enumerate_relevant_cycles(g, kAll),
            (std::vector<Cycle>{C({0, 1, 3, 2}, {0, 2, 3, 1}), C({0, 1, 3, 4, 5, 6}, {0, 2, 4, 5, 6, 7}),
                                C({0, 2, 3, 4, 5, 6}, {1, 3, 4, 5, 6, 7})}));
  const RelevantCycleAnalysis analysis = RelevantCycleAnalysis::new_(g, kAll);
  ASSERT_EQ(analysis.families.size(), 2u);
  // Seen from root 3, the ends 0 and 5 are both at distance 2, and node 6 is adjacent to both,
  // which gives length 2 + 2 + 2 = 6. There are two shortest paths from 3 to 0 (through 1 or 2)
  // and one to 5 (through 4), so one family holds 2 * 1 = 2 members.
  const RelevantCycleFamily& hexagons = analysis.families[1];
  EXPECT_EQ(hexagons.root, NodeId(3));
  EXPECT_EQ(hexagons.ends, std::pair(NodeId(0), NodeId(5)));
  const auto* even = std::get_if<RelevantCycleFamily::Even>(&hexagons.kind);
  // The lookup gives null if the family is of another kind, so this must end the test before the
  // pointer is used.
  ASSERT_NE(even, nullptr);
  EXPECT_EQ(even->middle, NodeId(6));
  EXPECT_EQ(hexagons.members, 2u);
  EXPECT_EQ(analysis.families[0].members, 1u);
  // The limit cuts whole families, and the square keeps its place.
  EXPECT_EQ(enumerate_relevant_cycles(g, 5), (std::vector<Cycle>{C({0, 1, 3, 2}, {0, 2, 3, 1})}));
}

TEST(RelevantCycles, BridgedTrianglesAndAMultigraph) {
  // Edge 3 (2-3) is a bridge and lies on no cycle, so the two triangles are independent of each
  // other.
  const Graph bridged = make(6, {{0, 1}, {1, 2}, {0, 2}, {2, 3}, {3, 4}, {4, 5}, {3, 5}});
  EXPECT_EQ(enumerate_relevant_cycles(bridged, kAll),
            (std::vector<Cycle>{C({0, 1, 2}, {0, 1, 2}), C({3, 4, 5}, {4, 5, 6})}));

  const Graph multi = make(3, {{0, 1}, {0, 1}, {2, 2}});
  // Here the order goes by length first: the loop at node 2 comes before the pair at node 0,
  // although its node is larger.
  EXPECT_EQ(enumerate_relevant_cycles(multi, kAll), (std::vector<Cycle>{C({2}, {2}), C({0, 1}, {0, 1})}));
  EXPECT_EQ(enumerate_relevant_cycles(multi, 2), (std::vector<Cycle>{C({2}, {2}), C({0, 1}, {0, 1})}));
  EXPECT_EQ(enumerate_relevant_cycles(multi, 1), (std::vector<Cycle>{C({2}, {2})}));
  EXPECT_TRUE(enumerate_relevant_cycles(multi, 0).empty());
  // The enumeration accepts loops and parallel edges, but the analysis called directly refuses
  // them.
  EXPECT_EQ(stop_message([&] { RelevantCycleAnalysis::new_(multi, kAll); }),
            "relevant-cycle analysis needs a simple graph");
}

TEST(RelevantCycles, VisitorStopEndsTheSearch) {
  int seen = 0;
  // The cube has six relevant cycles, so stopping at the third shows that the rest are not
  // delivered.
  const auto flow = vesk::graph::visit_relevant_cycles_vismara(
      cube(), kAll, [&](const Cycle&) { return ++seen == 3 ? ControlFlow<>::stop({}) : ControlFlow<>::continue_(); });
  EXPECT_TRUE(flow.is_stop());
  EXPECT_EQ(seen, 3);
  // A visitor that goes on each time must make the whole visit report continue.
  const auto none = vesk::graph::visit_relevant_cycles_vismara_fallback(
      make(2, {{0, 1}, {0, 1}}), kAll, [&](const Cycle&) { return ControlFlow<>::continue_(); });
  EXPECT_TRUE(none.is_continue());
}

TEST(RelevantCycles, SimpleGraphVisitTakesMultigraphsThroughTheFallback) {
  // Handed a multigraph, the visit for simple graphs answers as the fallback
  // does, also below length 3 where the analysis is never run.
  const Graph multi = make(4, {{0, 1}, {0, 1}, {2, 2}, {1, 2}, {2, 3}, {1, 3}});
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, kAll}) {
    std::vector<Cycle> got;
    std::vector<Cycle> want;
    // Makes a visitor that appends to the given vector. The inner lambda holds a reference to the
    // caller's vector, not to a local of this one, so it stays valid after the return for as long
    // as got and want live.
    const auto collect = [](std::vector<Cycle>& into) {
      return [&into](Cycle c) {
        into.push_back(std::move(c));
        return ControlFlow<>::continue_();
      };
    };
    EXPECT_TRUE(vesk::graph::visit_relevant_cycles_vismara(multi, limit, collect(got)).is_continue());
    EXPECT_TRUE(vesk::graph::visit_relevant_cycles_vismara_fallback(multi, limit, collect(want)).is_continue());
    EXPECT_EQ(got, want) << limit;
    EXPECT_EQ(got, enumerate_relevant_cycles(multi, limit)) << limit;
  }
  // Between limits 2 and 3 just the triangle 1, 2, 3 is added; the loop at node 2 and the pair 0-1
  // are already there.
  EXPECT_EQ(enumerate_relevant_cycles(multi, 2), (std::vector<Cycle>{C({2}, {2}), C({0, 1}, {0, 1})}));
  EXPECT_EQ(enumerate_relevant_cycles(multi, 3),
            (std::vector<Cycle>{C({2}, {2}), C({0, 1}, {0, 1}), C({1, 2, 3}, {3, 4, 5})}));
}

TEST(RelevantCycles, LongRingIsOneCycle) {
  const std::uint32_t n = 3000;
  std::vector<Endpoints> edges;
  for (std::uint32_t i = 0; i < n; ++i) edges.emplace_back(NodeId(i), NodeId((i + 1) % n));
  const Graph g = Graph::new_(n, edges);
  const auto cycles = enumerate_relevant_cycles(g, kAll);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].length(), n);
  // The bound applies to the full length: at n - 1 the ring is gone.
  EXPECT_TRUE(enumerate_relevant_cycles(g, n - 1).empty());
}

// --- GF(2) basis -----------------------------------------------------------

TEST(CycleBasis, InsertAndIndependence) {
  // The size 130 spreads the bits over three 64-bit words: bit 3 is in word 0, bit 70 in word 1
  // and bit 129 in word 2. The pivot is the highest set bit.
  CycleVectorBasis basis = CycleVectorBasis::new_(130);
  const EdgeVector v = EdgeVector::from_edges(130, ids<EdgeId>({3, 70, 129}));
  EXPECT_TRUE(basis.insert(v));
  // The vector cancels against its stored copy, leaves zero and adds no rank. The zero vector
  // below is refused for the same reason.
  EXPECT_FALSE(basis.insert(v));
  EXPECT_EQ(basis.rank(), 1u);
  EXPECT_TRUE(basis.has_pivot(129));
  EXPECT_FALSE(basis.insert(EdgeVector(130)));
  // Reducing by the pivot of 129 gives {3, 129} + {3, 70, 129} = {70}, so this vector is
  // independent and adds a pivot at 70. After that {70} alone is in the span.
  const EdgeVector w = EdgeVector::from_edges(130, ids<EdgeId>({3, 129}));
  EXPECT_TRUE(basis.is_independent(w));
  EXPECT_TRUE(basis.insert(w));
  EXPECT_FALSE(basis.is_independent(EdgeVector::from_edges(130, ids<EdgeId>({70}))));
  // The pivot of 70 clears that bit and leaves {5}, whose highest bit has no pivot; that bit is
  // what the reduction returns.
  EdgeVector u = EdgeVector::from_edges(130, ids<EdgeId>({70, 5}));
  EXPECT_EQ(basis.reduce(u), std::optional<std::size_t>(5));
  EXPECT_EQ(stop_message([] { EdgeVector::from_edges(4, ids<EdgeId>({4})); }),
            "edge vector contains an out-of-bounds edge");
  EXPECT_EQ(stop_message([&] { basis.is_independent(EdgeVector(64)); }), "edge vectors must have equal dimensions");
}

TEST(CycleBasis, InsertInPlaceLeavesTheVectorReduced) {
  CycleVectorBasis basis = CycleVectorBasis::new_(200);
  // With an empty basis there is nothing to reduce by, so the vector comes back unchanged.
  EdgeVector v = EdgeVector::from_edges(200, ids<EdgeId>({1, 150, 199}));
  EXPECT_TRUE(basis.insert_in_place(v));
  EXPECT_EQ(v, EdgeVector::from_edges(200, ids<EdgeId>({1, 150, 199})));
  // {1, 199} reduces by the pivot of 199 to {150}, which is stored as it is.
  EdgeVector w = EdgeVector::from_edges(200, ids<EdgeId>({1, 199}));
  EXPECT_TRUE(basis.insert_in_place(w));
  EXPECT_EQ(w, EdgeVector::from_edges(200, ids<EdgeId>({150})));
  EXPECT_EQ(basis.rank(), 2u);
  EXPECT_TRUE(basis.has_pivot(150));
  // A vector in the span is reduced to zero and not stored.
  EdgeVector u = EdgeVector::from_edges(200, ids<EdgeId>({1, 199, 150}));
  EXPECT_FALSE(basis.insert_in_place(u));
  EXPECT_TRUE(u.is_zero());
  EXPECT_EQ(basis.rank(), 2u);
  // The sum of the two stored vectors, {1, 150, 199} + {150}, is {1, 199}, so it depends on them.
  // {1} alone does not.
  EXPECT_FALSE(basis.is_independent(EdgeVector::from_edges(200, ids<EdgeId>({1, 199}))));
  EXPECT_TRUE(basis.is_independent(EdgeVector::from_edges(200, ids<EdgeId>({1}))));
}

TEST(CycleBasis, ReductionReportsItsLowestWordAndItsWork) {
  // Pivots of bits 300 (vector {10, 300}) and 200 (vector {130, 200}).
  CycleVectorBasis basis = CycleVectorBasis::new_(320);
  EXPECT_TRUE(basis.insert(EdgeVector::from_edges(320, ids<EdgeId>({10, 300}))));
  EXPECT_TRUE(basis.insert(EdgeVector::from_edges(320, ids<EdgeId>({130, 200}))));
  // {150, 200, 300} reduces by both pivots to {10, 130, 150}, whose lead has
  // no pivot; the pivot of 300 wrote word 0, below the vector's own words.
  EdgeVector v = EdgeVector::from_edges(320, ids<EdgeId>({150, 200, 300}));
  // Goes in as the lowest word in which the vector has a bit (150 / 64 = 2) and comes out as the
  // lowest word the reduction has written. Here {10, 300} brings in bit 10, so it drops to 0.
  std::size_t low = 2;
  std::uint64_t work = 0;
  EXPECT_EQ(basis.reduce(v, low, work), std::optional<std::size_t>(150));
  EXPECT_EQ(v, EdgeVector::from_edges(320, ids<EdgeId>({10, 130, 150})));
  EXPECT_EQ(low, 0u);
  // Just a positive amount is required, so the way work is counted may change without breaking
  // this test.
  EXPECT_GT(work, 0u);
  // The same vector through the plain reduction.
  EdgeVector w = EdgeVector::from_edges(320, ids<EdgeId>({150, 200, 300}));
  EXPECT_EQ(basis.reduce(w), std::optional<std::size_t>(150));
  EXPECT_EQ(w, v);
  // Stored from the lowest word written: a later vector reduces by it fully.
  EdgeVector u = EdgeVector::from_edges(320, ids<EdgeId>({150, 200, 300}));
  // Must be set again, since the reduction above left it at 0 and the drop from 2 would no longer
  // be tested.
  low = 2;
  EXPECT_TRUE(basis.insert_in_place(u, low, work));
  EXPECT_EQ(low, 0u);
  EdgeVector again = EdgeVector::from_edges(320, ids<EdgeId>({10, 130, 150}));
  // If the stored vector had lost its words below word 2, bits 10 and 130 would remain here and
  // the vector would look independent.
  EXPECT_FALSE(basis.is_independent(again));
}

// --- brute force -----------------------------------------------------------

// Every cycle of a graph with at most 20 edges as an edge mask: a non-empty
// edge set, connected, in which every node it touches has degree 2 (a loop
// counts twice).
std::vector<std::uint32_t> brute_cycles(const Graph& g) {
  const std::size_t m = g.edge_count();
  std::vector<std::uint32_t> out;
  std::vector<int> degree(g.node_count());
  // Tries all non-empty edge subsets, so the time doubles with each edge, and the shift needs
  // fewer edges than the mask has bits.
  for (std::uint32_t mask = 1; mask < (1u << m); ++mask) {
    std::ranges::fill(degree, 0);
    for (std::size_t e = 0; e < m; ++e)
      if (mask >> e & 1) {
        const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
        // A loop has both ends at the same node and so adds 2 there, which makes a single loop
        // pass the degree test.
        ++degree[a.index()];
        ++degree[b.index()];
      }
    // Degree 2 at each touched node also admits several disjoint cycles at once, such as two
    // separate triangles; the connectivity check below removes those.
    if (std::ranges::any_of(degree, [](int d) { return d != 0 && d != 2; })) continue;
    // Connected: grow from the lowest edge.
    std::uint32_t reached = mask & -mask;
    // Passes repeat until nothing is added, because an edge may touch the reached part only
    // through an edge added later in the same pass.
    for (bool grew = true; grew;) {
      grew = false;
      for (std::size_t e = 0; e < m; ++e) {
        if (!(mask >> e & 1) || (reached >> e & 1)) continue;
        const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
        for (std::size_t f = 0; f < m; ++f) {
          if (!(reached >> f & 1)) continue;
          const auto [c, d] = g.edge_endpoints(EdgeId::from_index(f));
          if (a == c || a == d || b == c || b == d) {
            reached |= 1u << e;
            grew = true;
            break;
          }
        }
      }
    }
    if (reached == mask) out.push_back(mask);
  }
  return out;
}

// Drops the order of nodes and edges and keeps the edge set, which makes a cycle comparable with
// the brute-force masks. Edge ids must be below 32.
std::uint32_t mask_of(const Cycle& c) {
  std::uint32_t mask = 0;
  for (const EdgeId e : c.edges) mask |= 1u << e.value;
  return mask;
}

// Whether `v` is in the GF(2) span of `vs`.
bool in_span(std::vector<std::uint32_t> vs, std::uint32_t v) {
  std::vector<std::uint32_t> basis;  // echelon by highest bit
  for (std::uint32_t x : vs) {
    // The test (x ^ b) < x holds exactly when x has the highest bit of b set, so each step clears
    // that bit. The highest bits in the basis stay distinct.
    for (const std::uint32_t b : basis)
      if ((x ^ b) < x) x ^= b;
    if (x != 0) {
      basis.push_back(x);
      // Descending order matters, since clearing a high bit can set lower ones. With basis 110 and
      // 011, the value 101 becomes 011 and then 0. In ascending order 011 would be skipped at
      // first, and 011 would be left over.
      std::ranges::sort(basis, std::greater<>());
    }
  }
  for (const std::uint32_t b : basis)
    if ((v ^ b) < v) v ^= b;
  return v == 0;
}

Graph random_graph(std::mt19937& rng, bool multigraph) {
  const std::size_t n = 2 + rng() % 7;
  // One time in four the graph has 0 to 12 edges and may be sparse or empty; otherwise it has n -
  // 1 to 12, at least as many as a tree. With n at most 8 the divisor 14 - n is at least 6.
  const std::size_t m = rng() % 4 == 0 ? rng() % 13 : n - 1 + rng() % (14 - n);
  std::vector<Endpoints> edges;
  std::set<std::pair<std::uint32_t, std::uint32_t>> used;
  // The cap on tries is needed because m distinct pairs may not exist: a simple graph on 2 nodes
  // has just one. The graph then ends up with fewer than m edges.
  for (std::size_t tries = 0; edges.size() < m && tries < 200; ++tries) {
    std::uint32_t a = static_cast<std::uint32_t>(rng() % n);
    std::uint32_t b = static_cast<std::uint32_t>(rng() % n);
    // Sorting the ends makes a-b and b-a the same key in the set of used pairs.
    if (a > b) std::swap(a, b);
    if (!multigraph && (a == b || used.contains({a, b}))) continue;
    // About one loop in three is kept, so that loops do not crowd out longer cycles on few nodes.
    if (multigraph && a == b && rng() % 3 != 0) continue;
    used.insert({a, b});
    edges.emplace_back(NodeId(a), NodeId(b));
  }
  return Graph::new_(n, edges);
}

// A failed ASSERT leaves this function but not the calling test, so later trials still run; the
// trace set by the caller tells which trial failed.
void check_against_brute_force(const Graph& g) {
  const std::vector<std::uint32_t> all = brute_cycles(g);
  // The number of edges in the mask, which for a cycle is its length.
  const auto length = [](std::uint32_t mask) { return static_cast<std::uint64_t>(std::popcount(mask)); };
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                                    std::uint64_t{4}, std::uint64_t{5}, std::uint64_t{7}, kAll}) {
    // Simple cycles: exactly the brute-force ones up to the limit, each once,
    // each in normal form, grouped by ascending smallest node.
    const auto simple = enumerate_simple_cycles(g, limit);
    // A multiset, so that a cycle reported twice shows up as a difference instead of being merged.
    std::multiset<std::uint32_t> got;
    for (std::size_t i = 0; i < simple.size(); ++i) {
      const Cycle& c = simple[i];
      // Normalizing a cycle already in normal form must give it back unchanged; it also checks
      // that the edges really join the nodes.
      ASSERT_EQ(Cycle::normalized(g, c.nodes, c.edges), c);
      if (i > 0) {
        ASSERT_LE(simple[i - 1].nodes[0], c.nodes[0]);
      }
      got.insert(mask_of(c));
    }
    std::multiset<std::uint32_t> want;
    for (const std::uint32_t c : all)
      if (length(c) <= limit) want.insert(c);
    ASSERT_EQ(got, want) << "simple cycles, limit " << limit;

    // Relevant cycles: the cycles not in the span of strictly shorter ones.
    const auto relevant = enumerate_relevant_cycles(g, limit);
    std::multiset<std::uint32_t> got_relevant;
    for (std::size_t i = 0; i < relevant.size(); ++i) {
      const Cycle& c = relevant[i];
      ASSERT_EQ(Cycle::normalized(g, c.nodes, c.edges), c);
      got_relevant.insert(mask_of(c));
    }
    std::multiset<std::uint32_t> want_relevant;
    for (const std::uint32_t c : all) {
      if (length(c) > limit) continue;
      // Takes all shorter cycles, relevant or not, so the expected set follows from the definition
      // alone. Cycles of equal length are left out, as they must not disqualify each other.
      std::vector<std::uint32_t> shorter;
      for (const std::uint32_t d : all)
        if (length(d) < length(c)) shorter.push_back(d);
      if (!in_span(shorter, c)) want_relevant.insert(c);
    }
    ASSERT_EQ(got_relevant, want_relevant) << "relevant cycles, limit " << limit;
  }
}

TEST(CyclesBruteForce, RandomSimpleGraphs) {
  // The fixed seed makes trial numbers repeatable, so a failure can be traced to one graph.
  std::mt19937 rng(13);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    check_against_brute_force(random_graph(rng, false));
  }
}

TEST(CyclesBruteForce, RandomMultigraphs) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    check_against_brute_force(random_graph(rng, true));
  }
}

TEST(CyclesBruteForce, DenserSimpleGraphs) {
  // Up to 18 edges on 7 to 10 nodes: families with several members, odd and
  // even prototypes of several lengths, and limits that cut between them.
  std::mt19937 rng(41);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t n = 7 + rng() % 4;
    std::vector<Endpoints> edges;
    std::set<std::pair<std::uint32_t, std::uint32_t>> used;
    const std::size_t m = 12 + rng() % 7;
    // This loop needs no cap: m is at most 18, and even 7 nodes offer 21 distinct pairs.
    while (edges.size() < m) {
      std::uint32_t a = static_cast<std::uint32_t>(rng() % n);
      std::uint32_t b = static_cast<std::uint32_t>(rng() % n);
      if (a > b) std::swap(a, b);
      // The loop test comes first, so a loop is dropped without entering the set; a failed insert
      // means the pair is already an edge.
      if (a == b || !used.insert({a, b}).second) continue;
      edges.emplace_back(NodeId(a), NodeId(b));
    }
    check_against_brute_force(Graph::new_(n, edges));
  }
}

TEST(RelevantCycles, LimitOnlyCutsTheLongerCycles) {
  // The bounded analysis gives exactly the cycles of the unbounded one that fit
  // the limit, in the same order: on random graphs and on a honeycomb patch
  // with pendant chains and a bridge to a second ring system.
  std::mt19937 rng(17);
  std::vector<Graph> graphs;
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = 6 + rng() % 14;
    // Up to 2n + 3 edges, which is 41 for n = 19: too many for 32-bit masks and brute force, so
    // the unbounded run serves as the reference here.
    const std::size_t m = n + rng() % (n + 4);
    std::vector<Endpoints> edges;
    std::set<std::pair<std::uint32_t, std::uint32_t>> used;
    for (std::size_t tries = 0; edges.size() < m && tries < 1000; ++tries) {
      std::uint32_t a = static_cast<std::uint32_t>(rng() % n);
      std::uint32_t b = static_cast<std::uint32_t>(rng() % n);
      if (a > b) std::swap(a, b);
      if (a == b || !used.insert({a, b}).second) continue;
      edges.emplace_back(NodeId(a), NodeId(b));
    }
    graphs.push_back(Graph::new_(n, edges));
  }
  {
    const std::uint32_t rows = 8;
    const std::uint32_t cols = 12;
    std::vector<Endpoints> edges;
    for (std::uint32_t i = 0; i < rows; ++i)
      for (std::uint32_t j = 0; j < cols; ++j) {
        if (j + 1 < cols) edges.emplace_back(NodeId(i * cols + j), NodeId(i * cols + j + 1));
        // Links downwards at every second column, shifted by one from row to row, turn the grid
        // into a brick wall of hexagons. Rows 0 and 1 between columns 0 and 2 give the ring 0, 1,
        // 2, 14, 13, 12.
        if (i + 1 < rows && (i + j) % 2 == 0) edges.emplace_back(NodeId(i * cols + j), NodeId((i + 1) * cols + j));
      }
    const std::uint32_t n = rows * cols;
    edges.emplace_back(NodeId(n - 1), NodeId(n));  // bridge to a square with a diagonal
    edges.emplace_back(NodeId(n), NodeId(n + 1));
    edges.emplace_back(NodeId(n + 1), NodeId(n + 2));
    edges.emplace_back(NodeId(n + 2), NodeId(n + 3));
    edges.emplace_back(NodeId(n + 3), NodeId(n));
    // The diagonal splits the square 96-97-98-99 into two triangles, so this graph has relevant
    // cycles of length 3 beside the hexagons.
    edges.emplace_back(NodeId(n), NodeId(n + 2));
    graphs.push_back(Graph::new_(n + 4, edges));
  }
  for (std::size_t i = 0; i < graphs.size(); ++i) {
    const auto all = enumerate_relevant_cycles(graphs[i], kAll);
    for (std::uint64_t limit = 0; limit <= 14; ++limit) {
      std::vector<Cycle> fitting;
      for (const Cycle& c : all)
        if (c.length() <= limit) fitting.push_back(c);
      // Compares whole lists, so the order must match as well as the cycles.
      ASSERT_EQ(enumerate_relevant_cycles(graphs[i], limit), fitting) << "graph " << i << ", limit " << limit;
    }
  }
}

TEST(CyclesBruteForce, RenumberingPermutesTheCycleSets) {
  // The relevant cycles as edge sets do not depend on the numbering.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 100; ++trial) {
    const Graph g = random_graph(rng, false);
    std::vector<std::uint32_t> perm(g.node_count());
    std::iota(perm.begin(), perm.end(), 0u);
    std::ranges::shuffle(perm, rng);
    std::vector<std::uint32_t> eperm(g.edge_count());
    std::iota(eperm.begin(), eperm.end(), 0u);
    std::ranges::shuffle(eperm, rng);
    std::vector<Endpoints> edges(g.edge_count());
    for (std::size_t e = 0; e < g.edge_count(); ++e) {
      const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
      // Edge e of g becomes edge eperm[e] of h, with its ends renamed through perm, so h is the
      // same graph under other numbers.
      edges[eperm[e]] = {NodeId(perm[a.index()]), NodeId(perm[b.index()])};
    }
    const Graph h = Graph::new_(g.node_count(), edges);
    std::multiset<std::uint32_t> mapped;
    for (const Cycle& c : enumerate_relevant_cycles(g, kAll)) {
      std::uint32_t mask = 0;
      // Translates the cycle into the edge ids of h, so that it can be compared with the masks
      // taken from h directly.
      for (const EdgeId e : c.edges) mask |= 1u << eperm[e.index()];
      mapped.insert(mask);
    }
    std::multiset<std::uint32_t> direct;
    for (const Cycle& c : enumerate_relevant_cycles(h, kAll)) direct.insert(mask_of(c));
    ASSERT_EQ(mapped, direct);
  }
}

}  // namespace
