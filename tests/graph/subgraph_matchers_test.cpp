// The six subgraph matchers: their match orders, their node orders, pattern
// self-loops, stops, deep patterns and a differential test against brute force.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "random_graph.hpp"
#include "support.hpp"
#include "vesk/graph/subgraph_isomorphism/structure_filter.hpp"
#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"

namespace {

using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using A = vesk::graph::SubgraphIsomorphismAlgorithm;
namespace arc_match = vesk::graph::arc_match;
namespace ri = vesk::graph::ri;
namespace ray_kirsch = vesk::graph::ray_kirsch;
namespace vf2 = vesk::graph::vf2;

using Match = std::vector<std::uint32_t>;

Graph G(std::size_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> edges) {
  std::vector<Endpoints> e;
  for (auto [a, b] : edges) e.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, e);
}

const A kVf2{A::Vf2{}};
const A kUllmann{A::Ullmann{}};
const A kRi{A::Ri{}};
const A kArc{A::ArcMatch{0}};
const A kVf2Rdkit{A::Vf2Rdkit{}};
const A kRayKirsch{A::RayKirsch{}};
const std::vector<std::pair<std::string, A>> kAll = {
    {"Vf2", kVf2},
    {"Ullmann", kUllmann},
    {"Ri", kRi},
    {"ArcMatch0", kArc},
    {"ArcMatch3", A{A::ArcMatch{3}}},
    {"ArcMatch5", A{A::ArcMatch{5}}},
    {"Vf2Rdkit", kVf2Rdkit},
    {"RayKirsch", kRayKirsch},
};

auto yes_nodes = [](NodeId, NodeId) { return true; };
auto yes_edges = [](EdgeId, EdgeId) { return true; };

template <class NP = decltype(yes_nodes), class EP = decltype(yes_edges)>
std::vector<Match> matches(const A& algorithm, const Graph& host, const Graph& pattern, NP np = yes_nodes,
                           EP ep = yes_edges) {
  std::vector<Match> out;
  const auto flow =
      vesk::graph::visit_subgraph_isomorphisms(host, pattern, np, ep, algorithm, [&](std::span<const NodeId> m) {
        EXPECT_EQ(m.size(), pattern.node_count());
        Match row;
        for (const NodeId v : m) row.push_back(v.value);
        out.push_back(row);
        return ControlFlow<>::continue_();
      });
  EXPECT_TRUE(flow.is_continue());
  return out;
}

const Graph kTriangle = G(3, {{0, 1}, {1, 2}, {0, 2}});
const Graph kEdge = G(2, {{0, 1}});

// Match orders ---------------------------------------------------------------

TEST(SubgraphMatchers, MatchOrderTables) {
  struct Case {
    const char* name;
    A algorithm;
    Graph host;
    Graph pattern;
    std::vector<Match> expected;
  };
  const std::vector<Match> all_pairs = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
  const std::vector<Match> all_triples = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const std::vector<Case> cases = {
      {"vf2 triangle", kVf2, kTriangle, kTriangle, all_triples},
      {"vf2 path 0-2-1",
       kVf2,
       kTriangle,
       G(3, {{0, 2}, {2, 1}}),
       {{0, 2, 1}, {0, 1, 2}, {1, 2, 0}, {1, 0, 2}, {2, 1, 0}, {2, 0, 1}}},
      {"vf2 isolated", kVf2, G(3, {}), G(2, {}), all_pairs},
      {"vf2 double edge on edge", kVf2, kEdge, G(2, {{0, 1}, {0, 1}}), {}},
      {"vf2 edge on double edge", kVf2, G(2, {{0, 1}, {0, 1}}), kEdge, {{0, 1}, {1, 0}}},
      {"ullmann edge in triangle", kUllmann, kTriangle, kEdge, all_pairs},
      {"ullmann isolated pattern node on isolated host node", kUllmann, G(3, {{0, 1}}), G(1, {}), {{0}, {1}, {2}}},
      {"ullmann double edge on edge (degree test)", kUllmann, kEdge, G(2, {{0, 1}, {0, 1}}), {}},
      {"ri edge in triangle (order 1, 0)", kRi, kTriangle, kEdge, {{1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}}},
      {"ri two isolated nodes", kRi, kTriangle, G(2, {}), {{1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}}},
      {"ri single node", kRi, G(3, {{0, 1}}), G(1, {}), {{0}, {1}, {2}}},
      {"ri edge on double edge", kRi, G(2, {{0, 1}, {0, 1}}), kEdge, {{1, 0}, {1, 0}, {0, 1}, {0, 1}}},
      {"rk edge in triangle", kRayKirsch, kTriangle, kEdge, all_pairs},
      {"rk no edges", kRayKirsch, G(3, {}), G(2, {}), all_pairs},
      {"rk double edge on edge", kRayKirsch, kEdge, G(2, {{0, 1}, {0, 1}}), {{0, 1}, {1, 0}}},
      {"rk disconnected", kRayKirsch, G(3, {{0, 1}}), G(3, {{0, 1}}), {{0, 1, 2}, {1, 0, 2}}},
      {"arcmatch edge in triangle", kArc, kTriangle, kEdge, all_pairs},
      {"arcmatch path 0-1-2 on triangle (order 1, 0, 2)",
       kArc,
       kTriangle,
       G(3, {{0, 1}, {1, 2}}),
       {{1, 0, 2}, {2, 0, 1}, {0, 1, 2}, {2, 1, 0}, {0, 2, 1}, {1, 2, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.algorithm, c.host, c.pattern), c.expected) << c.name;
}

// Every matcher on the frame's own examples.
TEST(SubgraphMatchers, FrameExamplesHoldForEveryMatcher) {
  auto no_edges = [](EdgeId, EdgeId) { return false; };
  for (const auto& [name, algorithm] : kAll) {
    EXPECT_EQ(matches(algorithm, kTriangle, kTriangle).size(), 6u) << name;
    EXPECT_EQ(matches(algorithm, kTriangle, G(3, {{0, 1}, {1, 2}})).size(), 6u) << name;
    EXPECT_EQ(matches(algorithm, kEdge, kEdge).size(), 2u) << name;
    EXPECT_TRUE(matches(algorithm, kTriangle, kEdge, yes_nodes, no_edges).empty()) << name;
    EXPECT_EQ(matches(algorithm, kTriangle, G(2, {}), yes_nodes, no_edges).size(), 6u) << name;
    EXPECT_TRUE(matches(algorithm, kTriangle, G(3, {{0, 1}}), [](NodeId p, NodeId) { return p.value != 2; }).empty())
        << name;
  }
}

// A pattern self-loop needs a host loop on its image that the edge predicate
// accepts, in every matcher.
TEST(SubgraphMatchers, PatternLoopNeedsHostLoopInEveryMatcher) {
  const Graph pattern = G(2, {{0, 0}, {0, 1}});  // edge 0 is the loop
  // Triangle with a loop on node 2 (edge 3) and a pendant 2-3 (edge 4).
  const Graph host = G(4, {{0, 1}, {1, 2}, {0, 2}, {2, 2}, {2, 3}});
  for (const auto& [name, algorithm] : kAll) {
    EXPECT_TRUE(matches(algorithm, kTriangle, pattern).empty()) << name;
    std::vector<std::uint32_t> loop_offers;
    auto found = matches(algorithm, host, pattern, yes_nodes, [&](EdgeId p, EdgeId h) {
      if (p.value == 0) loop_offers.push_back(h.value);
      return true;
    });
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<Match>{{2, 0}, {2, 1}, {2, 3}})) << name;
    for (const std::uint32_t h : loop_offers) {
      // Ullmann's refinement may offer the loop any neighbouring host edge.
      if (name != "Ullmann") {
        EXPECT_EQ(h, 3u) << name;
      }
    }
    EXPECT_TRUE(matches(algorithm, host, pattern, yes_nodes, [](EdgeId p, EdgeId) { return p.value != 0; }).empty())
        << name;
    EXPECT_EQ(matches(algorithm, host, G(1, {{0, 0}})), (std::vector<Match>{{2}})) << name;
  }
}

TEST(SubgraphMatchers, StopEndsTheSearchAndIsReturned) {
  const Graph host = G(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
  for (const auto& [name, algorithm] : kAll)
    for (const Graph& pattern : {kEdge, G(3, {{0, 1}, {1, 2}}), G(2, {})}) {
      int seen = 0;
      const auto flow = vesk::graph::visit_subgraph_isomorphisms(
          host, pattern, yes_nodes, yes_edges, algorithm, [&](std::span<const NodeId>) -> ControlFlow<int> {
            ++seen;
            return seen == 3 ? ControlFlow<int>::stop(42) : ControlFlow<int>::continue_();
          });
      ASSERT_TRUE(flow.is_stop()) << name;
      EXPECT_EQ(flow.stop_value(), 42) << name;
      EXPECT_EQ(seen, 3) << name;
    }
}

// Node orders ----------------------------------------------------------------

TEST(Vf2, NextQueryNodeFollowsTheTerminalSet) {
  const Graph query = G(4, {{0, 2}, {2, 1}});
  vf2::Vf2State state(query, G(4, {}));
  EXPECT_EQ(state.next_query_node(), NodeId(0));
  EXPECT_EQ(state.unmapped_neighbor_counts_query(NodeId(2)), (std::pair<std::uint32_t, std::uint32_t>{0, 2}));
  EXPECT_EQ(vesk_test::stop_message([&] {
              const Graph empty;
              vf2::Vf2State full(empty, empty);
              full.next_query_node();
            }),
            "the VF2 search asks for a next query node only while one is unmapped");
}

TEST(Vf2, SearchRestoresTheState) {
  const Graph query = G(3, {{0, 1}, {1, 2}});
  const Graph target = G(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  vf2::Vf2State state(query, target);
  int seen = 0;
  auto visitor = [&](std::span<const NodeId>) { return ++seen, ControlFlow<>::continue_(); };
  vesk::graph::MatchAdapter<decltype(visitor)> adapter(visitor, 3);
  auto np = yes_nodes;
  auto ep = yes_edges;
  EXPECT_TRUE(state.search(np, ep, adapter).is_continue());
  EXPECT_EQ(seen, 6);
  EXPECT_EQ(state.depth(), 0u);
  for (const auto c : state.query_core()) EXPECT_EQ(c, vf2::Vf2State::unmapped);
  for (const auto l : state.query_terminal()) EXPECT_EQ(l, 0u);
  for (const auto l : state.target_terminal()) EXPECT_EQ(l, 0u);
}

TEST(Ri, OrderAndParents) {
  auto ids = [](std::vector<NodeId> v) {
    std::vector<std::uint32_t> out;
    for (const NodeId x : v) out.push_back(x.value);
    return out;
  };
  EXPECT_EQ(ids(ri::ri_order(G(3, {{0, 1}, {1, 2}}))), (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(ids(ri::ri_order(kTriangle)), (std::vector<std::uint32_t>{2, 0, 1}));
  EXPECT_EQ(ids(ri::ri_order(G(2, {}))), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(ids(ri::ri_order(G(3, {{0, 1}, {1, 2}}), NodeId(2))), (std::vector<std::uint32_t>{2, 1, 0}));
  EXPECT_TRUE(ri::ri_order(Graph()).empty());
  // Parallel edges give one parent pair each; a self-loop none.
  const Graph pattern = G(2, {{0, 1}, {0, 1}, {1, 1}});
  const auto order = ri::ri_order(pattern);
  EXPECT_EQ(ids(order), (std::vector<std::uint32_t>{1, 0}));
  const auto parents = ri::ri_parents(pattern, order);
  EXPECT_TRUE(parents.of(0).empty());
  EXPECT_EQ(std::vector<ri::Parent>(parents.of(1).begin(), parents.of(1).end()),
            (std::vector<ri::Parent>{{0, EdgeId(0)}, {0, EdgeId(1)}}));
}

TEST(RayKirsch, EdgeOrder) {
  using T = ray_kirsch::Triple;
  EXPECT_EQ(ray_kirsch::rk_bond_order(G(3, {{0, 1}, {1, 2}})), (std::vector<T>{{0, 1, 0}, {1, 2, 1}}));
  // Triangle: 0-1, then from 1: 1-2, then from 2: 2-0 closes the ring.
  EXPECT_EQ(ray_kirsch::rk_bond_order(kTriangle), (std::vector<T>{{0, 1, 0}, {1, 2, 1}, {2, 0, 2}}));
  // A loop, a second component and an isolated node.
  const Graph pattern = G(5, {{3, 4}, {1, 1}, {1, 3}});
  EXPECT_EQ(ray_kirsch::rk_bond_order(pattern), (std::vector<T>{{1, 1, 1}, {1, 3, 2}, {3, 4, 0}}));
  EXPECT_EQ(ray_kirsch::rk_isolated(pattern), (std::vector<NodeId>{NodeId(0), NodeId(2)}));
}

// Refinement alone: a host node without neighbours leaves the row of every
// pattern node that has some; a pattern loop is supported by any neighbour
// still in the node's own row (the search, not the refinement, asks for a host
// loop); a pattern node without neighbours keeps its row.
TEST(Ullmann, RefineClearsUnsupportedEntriesOnly) {
  const Graph pattern = G(3, {{0, 0}, {1, 2}});
  const Graph host = G(4, {{0, 1}, {1, 2}});  // host node 3 has no neighbours
  vesk::graph::ullmann::CandidateMatrix m(3, 4);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 4; ++j) m.set(i, j);
  // Pattern node 2 may sit on host node 2 only, so node 1 keeps host node 1
  // alone (host nodes 0 and 2 have no neighbour left for node 2).
  m.clear(2, 0);
  m.clear(2, 1);
  auto ep = yes_edges;
  vesk::graph::ullmann::ullmann_refine(pattern, host, m, ep);
  auto row = [&](std::size_t i) {
    std::vector<int> out;
    for (std::size_t j = 0; j < 4; ++j) out.push_back(m.at(i, j));
    return out;
  };
  EXPECT_EQ(row(0), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(row(1), (std::vector<int>{0, 1, 0, 0}));
  EXPECT_EQ(row(2), (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(m.ones(1), 1u);
  const Graph lone = G(1, {});
  vesk::graph::ullmann::CandidateMatrix k(1, 4);
  k.set(0, 3);
  vesk::graph::ullmann::ullmann_refine(lone, host, k, ep);
  EXPECT_EQ(k.at(0, 3), 1);
}

arc_match::ArcMatchDomains domains(std::size_t hosts, std::vector<std::vector<std::uint32_t>> rows) {
  arc_match::ArcMatchDomains d(rows.size(), hosts);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const std::uint32_t j : rows[i]) d.set(i, j);
  return d;
}

TEST(ArcMatch, Ordering) {
  auto order = [](const Graph& p, const arc_match::ArcMatchDomains& d) {
    std::vector<std::uint32_t> out;
    for (const NodeId v : arc_match::arcmatch_variable_ordering(p, d)) out.push_back(v.value);
    return out;
  };
  const Graph path = G(3, {{0, 1}, {1, 2}});
  EXPECT_EQ(order(path, domains(4, {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}})), (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(order(path, domains(4, {{0, 1}, {0, 1, 2}, {0, 1, 2, 3}})), (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(order(kTriangle, domains(3, {{0, 1, 2}, {1}, {0, 1, 2}})), (std::vector<std::uint32_t>{1, 0, 2}));
  // A node of degree 0 is ordered in the core phase, not deferred.
  EXPECT_EQ(order(G(3, {{1, 2}}), domains(3, {{0, 1}, {0, 1, 2}, {0, 1, 2}})), (std::vector<std::uint32_t>{0, 1, 2}));
  const std::vector<std::uint8_t> ordered = {1, 0, 0};
  EXPECT_EQ(arc_match::arcmatch_neighbor_split(path, ordered, NodeId(2)), (arc_match::NeighborSplit{0, 1, 0}));
  EXPECT_EQ(arc_match::arcmatch_neighbor_split(path, ordered, NodeId(1)), (arc_match::NeighborSplit{1, 0, 1}));
}

TEST(ArcMatch, DomainsAreArcConsistentAndArcListsMirror) {
  // Host: path 0-1-2-3 and a pendant 1-4; pattern: path a-b-c.
  const Graph host = G(5, {{0, 1}, {1, 2}, {2, 3}, {1, 4}});
  const Graph pattern = G(3, {{0, 1}, {1, 2}});
  auto np = [](NodeId p, NodeId h) { return p.value != 2 || h.value != 3; };
  auto ep = yes_edges;
  const auto d = arc_match::arcmatch_vertex_domains(pattern, host, np, ep);
  // b needs degree 2: hosts 1, 2. a and c are next to them.
  auto row = [&](std::size_t i) {
    std::vector<std::uint32_t> out;
    for (std::size_t j = 0; j < d.host_count(); ++j)
      if (d.at(i, j)) out.push_back(static_cast<std::uint32_t>(j));
    return out;
  };
  EXPECT_EQ(row(1), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(row(0), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(row(2), (std::vector<std::uint32_t>{0, 1, 2, 4}));
  const auto forward = d.list(d.slot_of(0, 1));
  const auto backward = d.list(d.slot_of(1, 0));
  ASSERT_EQ(forward.size(), backward.size());
  std::multiset<std::pair<std::uint32_t, std::uint32_t>> f, b;
  for (const auto a : forward) f.insert({a.x, a.y});
  for (const auto a : backward) b.insert({a.y, a.x});
  EXPECT_EQ(f, b);
  EXPECT_EQ(d.slot(0, 2), arc_match::ArcMatchDomains::none);
}

TEST(ArcMatch, PathReductionRemovesNodesOffPatternTriangles) {
  // Host: a triangle 0-1-2 and a square 3-4-5-6; pattern: a triangle.
  const Graph host = G(7, {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {4, 5}, {5, 6}, {6, 3}});
  auto np = yes_nodes;
  auto ep = yes_edges;
  for (const std::uint64_t length : {0u, 1u, 2u, 3u, 4u, 9u}) {
    auto d = arc_match::arcmatch_vertex_domains(kTriangle, host, np, ep);
    EXPECT_EQ(d.domain_size(0), 7u);
    arc_match::arcmatch_path_reduction(kTriangle, d, length);
    const std::size_t expected = length >= 4 ? 3 : 7;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d.domain_size(i), expected) << length;
    if (length >= 4) {
      // Every arc lies inside the domains again.
      for (const auto& [u, w] : arc_match::arcmatch_query_edges(kTriangle))
        for (const auto a : d.list(d.slot_of(u, w))) EXPECT_TRUE(d.at(u, a.x) && d.at(w, a.y));
    }
    EXPECT_EQ(matches(A{A::ArcMatch{length}}, host, kTriangle).size(), 6u) << length;
  }
  // An open path that the host cannot walk injectively: host nodes 0 and 1
  // have degree 2 through a double edge, so arc consistency keeps them for the
  // middle of a 3-node path, but no 3-node walk exists. (The spare edge 2-3
  // keeps the degree test from settling it first: 3 host edges for 2.)
  const Graph path = G(3, {{0, 1}, {1, 2}});
  const Graph double_edge = G(4, {{0, 1}, {0, 1}, {2, 3}});
  for (const std::uint64_t length : {2u, 3u}) {
    auto d = arc_match::arcmatch_vertex_domains(path, double_edge, np, ep);
    arc_match::arcmatch_path_reduction(path, d, length);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(d.domain_size(i), length == 2 ? 2u : 0u) << length;
  }
  // No pattern node with two distinct neighbours: no path reaches 3 nodes and
  // nothing is verified, whatever the length.
  for (const Graph& pattern : {G(2, {{0, 1}, {0, 1}}), G(4, {{0, 1}, {2, 3}})}) {
    auto before = arc_match::arcmatch_vertex_domains(pattern, host, np, ep);
    auto after = arc_match::arcmatch_vertex_domains(pattern, host, np, ep);
    arc_match::arcmatch_path_reduction(pattern, after, 6);
    for (std::size_t i = 0; i < pattern.node_count(); ++i) EXPECT_EQ(after.domain_size(i), before.domain_size(i));
  }
  EXPECT_EQ(arc_match::arcmatch_query_edges(G(2, {{0, 1}, {1, 0}})),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {0, 1}}));
}

// Deep patterns run on explicit stacks -------------------------------------

TEST(SubgraphMatchers, LongPathPatternsDoNotRecurse) {
  struct Case {
    A algorithm;
    std::uint32_t n;
  };
  // The matchers whose preparation is quadratic in the pattern get shorter paths.
  for (const Case c : {Case{kRayKirsch, 200000}, Case{kVf2, 3000}, Case{kRi, 3000}, Case{kArc, 400},
                       Case{A{A::ArcMatch{4}}, 400}, Case{kUllmann, 600}}) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
    for (std::uint32_t i = 1; i < c.n; ++i) path.emplace_back(i - 1, i);
    const Graph g = G(c.n, path);
    // Pin both ends, so that only the identity fits.
    const std::uint32_t last = c.n - 1;
    const auto found = matches(c.algorithm, g, g, [&](NodeId p, NodeId h) {
      return (p.value == 0) == (h.value == 0) && (p.value == last) == (h.value == last);
    });
    ASSERT_EQ(found.size(), 1u) << vesk::debug(c.algorithm);
    for (std::uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(found[0][i], i);
  }
}

// Differential test ------------------------------------------------------------

Graph random_simple_graph(std::mt19937& rng, std::size_t n, double p) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::bernoulli_distribution coin(p);
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b)
      if (coin(rng)) edges.emplace_back(a, b);
  std::shuffle(edges.begin(), edges.end(), rng);
  for (auto& [a, b] : edges)
    if (rng() % 2) std::swap(a, b);
  return G(n, edges);
}

// Every injective map under which each pattern edge has a host edge between the
// images, with node and edge labels equal.
std::size_t brute_force_count(const Graph& host, const Graph& pattern, const std::vector<int>& hl,
                              const std::vector<int>& pl, const std::vector<int>& hel, const std::vector<int>& pel,
                              std::set<Match>& out) {
  const std::size_t k = pattern.node_count();
  const std::size_t hn = host.node_count();
  std::vector<int> edge_label(hn * hn, -1);
  for (std::uint32_t e = 0; e < host.edge_count(); ++e) {
    const auto [a, b] = host.edge_endpoints(EdgeId(e));
    edge_label[a.index() * hn + b.index()] = edge_label[b.index() * hn + a.index()] = hel[e];
  }
  Match images(k);
  std::vector<bool> used(hn);
  std::size_t count = 0;
  std::function<void(std::size_t)> go = [&](std::size_t i) {
    if (i == k) {
      for (std::uint32_t e = 0; e < pattern.edge_count(); ++e) {
        const auto [a, b] = pattern.edge_endpoints(EdgeId(e));
        if (edge_label[images[a.index()] * hn + images[b.index()]] != pel[e]) return;
      }
      ++count;
      out.insert(images);
      return;
    }
    for (std::uint32_t c = 0; c < hn; ++c) {
      if (used[c] || hl[c] != pl[i]) continue;
      used[c] = true;
      images[i] = c;
      go(i + 1);
      used[c] = false;
    }
  };
  go(0);
  return count;
}

// Draws node and edge labels of `kinds` kinds for `host` and `pattern`, and
// checks that every matcher finds the brute-force matches under them; returns
// their count.
std::size_t every_matcher_agrees_with_brute_force(std::mt19937& rng, const Graph& host, const Graph& pattern, int kinds,
                                                  int round) {
  auto labels = [&](std::size_t count) {
    std::vector<int> l(count);
    for (int& x : l) x = static_cast<int>(rng() % static_cast<unsigned>(kinds));
    return l;
  };
  const auto hl = labels(host.node_count()), pl = labels(pattern.node_count());
  const auto hel = labels(host.edge_count()), pel = labels(pattern.edge_count());
  std::set<Match> expected;
  const std::size_t count = brute_force_count(host, pattern, hl, pl, hel, pel, expected);
  for (const auto& [name, algorithm] : kAll) {
    const auto found = matches(
        algorithm, host, pattern, [&](NodeId p, NodeId h) { return pl[p.index()] == hl[h.index()]; },
        [&](EdgeId p, EdgeId h) { return pel[p.index()] == hel[h.index()]; });
    EXPECT_EQ(found.size(), count) << name << " round " << round;
    EXPECT_EQ(std::set<Match>(found.begin(), found.end()), expected) << name << " round " << round;
  }
  return count;
}

TEST(SubgraphMatchers, AllMatchersAgreeWithBruteForceOnRandomSimpleGraphs) {
  std::mt19937 rng(28);
  std::size_t total = 0;
  for (int round = 0; round < 600; ++round) {
    const std::size_t hn = 1 + rng() % 8, pn = 1 + rng() % std::min<std::size_t>(hn, 5);
    const Graph host = random_simple_graph(rng, hn, 0.2 + 0.6 * (rng() % 100) / 100.0);
    const Graph pattern = random_simple_graph(rng, pn, 0.3 + 0.6 * (rng() % 100) / 100.0);
    // A third of the rounds accept everything.
    total += every_matcher_agrees_with_brute_force(rng, host, pattern, round % 3 == 0 ? 1 : 2, round);
  }
  EXPECT_GT(total, 1000u) << "the rounds find matches";
}

Graph with_loops(std::mt19937& rng, const Graph& g) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId(e));
    edges.emplace_back(a.value, b.value);
  }
  for (std::uint32_t v = 0; v < g.node_count(); ++v)
    if (rng() % 3 == 0) edges.emplace_back(v, v);
  std::shuffle(edges.begin(), edges.end(), rng);
  return G(g.node_count(), edges);
}

// The order restated as a scan of every unordered node per position; the
// matcher keeps the triples as nodes are ordered.
std::vector<std::uint32_t> scanned_ri_order(const Graph& g, std::uint32_t first) {
  const std::uint32_t n = static_cast<std::uint32_t>(g.node_count());
  std::vector<std::uint32_t> order{first};
  std::vector<bool> ordered(n);
  std::vector<std::uint32_t> counter(n);
  auto append = [&](std::uint32_t v) {
    ordered[v] = true;
    for (const auto e : g.neighbors(NodeId(v))) ++counter[e.node.index()];
  };
  append(first);
  while (order.size() < n) {
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> best_key;
    std::uint32_t best = 0;
    for (std::uint32_t v = 0; v < n; ++v) {
      if (ordered[v]) continue;
      std::uint32_t a = 0, b = 0, c = 0;
      for (const auto e : g.neighbors(NodeId(v))) ++(ordered[e.node.index()] ? a : counter[e.node.index()] > 0 ? b : c);
      if (!best_key || std::tuple{a, b, c} > *best_key) best_key = std::tuple{a, b, c}, best = v;
    }
    order.push_back(best);
    append(best);
  }
  return order;
}

TEST(Ri, OrderEqualsTheScanOnRandomMultigraphsWithLoops) {
  std::mt19937 rng(9402);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t n = 1 + rng() % 12;
    Graph g = with_loops(rng, random_simple_graph(rng, n, 0.1 + 0.5 * (rng() % 100) / 100.0));
    if (round % 2 == 0) {  // doubled edges
      std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
      for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
        const auto [a, b] = g.edge_endpoints(EdgeId(e));
        edges.emplace_back(a.value, b.value);
        if (rng() % 3 == 0) edges.emplace_back(b.value, a.value);
      }
      g = G(n, edges);
    }
    const std::uint32_t first = static_cast<std::uint32_t>(rng() % n);
    std::vector<std::uint32_t> got;
    for (const NodeId v : ri::ri_order(g, NodeId(first))) got.push_back(v.value);
    EXPECT_EQ(got, scanned_ri_order(g, first)) << "round " << round;
  }
}

// Loops on both sides but no parallel edges: every matcher finds exactly the
// maps of the definition (a pattern loop needs an accepted host loop), once each.
TEST(SubgraphMatchers, AllMatchersAgreeWithBruteForceWithLoops) {
  std::mt19937 rng(280);
  for (int round = 0; round < 300; ++round) {
    const std::size_t hn = 1 + rng() % 7, pn = 1 + rng() % std::min<std::size_t>(hn, 4);
    const Graph host = with_loops(rng, random_simple_graph(rng, hn, 0.5));
    const Graph pattern = with_loops(rng, random_simple_graph(rng, pn, 0.5));
    every_matcher_agrees_with_brute_force(rng, host, pattern, 2, round);
  }
}

// On multigraphs a matcher may report a map more than once (once per parallel
// host edge it walks) and the degree filters may skip maps in which parallel
// pattern edges share one host edge, but every map reported is an occurrence:
// each pattern edge has a host edge between the images that the edge predicate
// accepts.
TEST(SubgraphMatchers, EveryReportedMapIsAnOccurrenceOnMultigraphs) {
  std::mt19937 rng(2801);
  for (int round = 0; round < 300; ++round) {
    auto multigraph = [&](std::size_t n, std::size_t m) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
      for (std::size_t i = 0; i < m; ++i)
        edges.emplace_back(static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n));
      return G(n, edges);
    };
    const std::size_t hn = 1 + rng() % 6, pn = 1 + rng() % std::min<std::size_t>(hn, 4);
    const Graph host = multigraph(hn, rng() % 12);
    const Graph pattern = multigraph(pn, rng() % 6);
    std::vector<int> hel(host.edge_count()), pel(pattern.edge_count());
    for (int& x : hel) x = static_cast<int>(rng() % 2);
    for (int& x : pel) x = static_cast<int>(rng() % 2);
    for (const auto& [name, algorithm] : kAll) {
      const auto found = matches(algorithm, host, pattern, yes_nodes,
                                 [&](EdgeId p, EdgeId h) { return pel[p.index()] == hel[h.index()]; });
      for (const Match& m : found) {
        EXPECT_EQ(std::set<std::uint32_t>(m.begin(), m.end()).size(), m.size()) << name << " round " << round;
        for (std::uint32_t e = 0; e < pattern.edge_count(); ++e) {
          const auto [a, b] = pattern.edge_endpoints(EdgeId(e));
          bool covered = false;
          for (const auto entry : host.neighbors(NodeId(m[a.index()])))
            if (entry.node.value == m[b.index()] && hel[entry.edge.index()] == pel[e]) covered = true;
          EXPECT_TRUE(covered) << name << " round " << round << " pattern edge " << e;
        }
      }
    }
  }
}

// Two pattern edges between the same nodes both constrain an ArcMatch search.
TEST(ArcMatch, EveryParallelPatternEdgeConstrains) {
  const Graph pattern = G(2, {{0, 1}, {0, 1}});  // labels 0, 1
  const Graph host = G(2, {{0, 1}, {0, 1}});     // labels 1, 1
  const std::vector<int> pel = {0, 1}, hel = {1, 1};
  auto ep = [&](EdgeId p, EdgeId h) { return pel[p.index()] == hel[h.index()]; };
  for (const std::uint64_t length : {0u, 4u})
    EXPECT_TRUE(matches(A{A::ArcMatch{length}}, host, pattern, yes_nodes, ep).empty());
  EXPECT_FALSE(matches(kArc, host, pattern).empty());
}

// Ullmann reports in ascending lexicographic order, VF2 in the VF2-RDKit order.
TEST(SubgraphMatchers, OrdersOnRandomGraphs) {
  std::mt19937 rng(2028);
  for (int round = 0; round < 150; ++round) {
    const Graph host = random_simple_graph(rng, 2 + rng() % 7, 0.5);
    const Graph pattern = random_simple_graph(rng, 1 + rng() % 4, 0.5);
    const auto u = matches(kUllmann, host, pattern);
    EXPECT_TRUE(std::is_sorted(u.begin(), u.end())) << round;
    EXPECT_EQ(matches(kVf2, host, pattern), matches(kVf2Rdkit, host, pattern)) << round;
    EXPECT_EQ(matches(A{A::ArcMatch{1}}, host, pattern), matches(A{A::ArcMatch{2}}, host, pattern)) << round;
  }
}

// Large tables: refused before they are allocated ------------------------

// Ullmann's matrix and ArcMatch's domains of 10^5 by 10^5 nodes would take
// about 1.25 GB: the search ends as when its steps run out, asking nothing;
// without a budget it fails with std::bad_alloc.
TEST(SubgraphMatchers, CandidateTablesPastTheirLimitEndTheSearch) {
  const Graph big = G(100'000, {});
  for (const A& algorithm : {kUllmann, kArc, A{A::ArcMatch{3}}}) {
    std::uint64_t asked = 0;
    auto np = [&](NodeId, NodeId) { return ++asked, true; };
    auto visitor = [](std::span<const NodeId>) { return ControlFlow<>::continue_(); };
    vesk::graph::SearchSteps steps(1'000'000);
    EXPECT_TRUE(
        vesk::graph::visit_subgraph_isomorphisms(big, big, np, yes_edges, algorithm, visitor, &steps).is_continue());
    EXPECT_TRUE(steps.exhausted()) << vesk::debug(algorithm);
    EXPECT_THROW(vesk::graph::visit_subgraph_isomorphisms(big, big, np, yes_edges, algorithm, visitor), std::bad_alloc);
    EXPECT_EQ(asked, 0u);
  }
}

// ArcMatch's arc lists are bounded before they are listed. A list takes at
// most 2·E_H bits: on a complete graph of 1,500 nodes, 281 KB. K64 has 2,016
// edges, so 4,032 lists, past 2^30 bytes.
TEST(ArcMatch, ArcListsPastTheLimitEndTheSearch) {
  const std::uint32_t n = 1500;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> complete, clique;
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b) complete.emplace_back(a, b);
  for (std::uint32_t a = 0; a < 64; ++a)
    for (std::uint32_t b = a + 1; b < 64; ++b) clique.emplace_back(a, b);
  const Graph host = G(n, complete);
  const Graph pattern = G(64, clique);
  vesk::graph::SearchSteps steps(std::uint64_t{1} << 40);
  bool reported = false;
  const auto flow = vesk::graph::visit_subgraph_isomorphisms(
      host, pattern, yes_nodes, yes_edges, kArc,
      [&](std::span<const NodeId>) { return reported = true, ControlFlow<>::continue_(); }, &steps);
  EXPECT_TRUE(flow.is_continue());
  EXPECT_TRUE(steps.exhausted());
  EXPECT_FALSE(reported);
}

// Self-matches of long paths and cycles: each Ullmann assignment costs the
// rows next to it, so Ullmann finds the 2 matches of a 1,000-node path whose
// ends only ends take within a few dozen steps per node, and the 2,000 of a
// 1,000-node cycle within a few dozen per node and match. ArcMatch too: with
// as many nodes and edges on both sides every match is an isomorphism, so a
// path node's domain holds the two hosts at its distance from an end, and a
// cycle's pairs at a host node are found in its run.
TEST(SubgraphMatchers, LongSelfMatchesCostWhatTheyChange) {
  const std::uint32_t n = 1000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
  for (std::uint32_t i = 1; i < n; ++i) path.emplace_back(i - 1, i);
  const Graph line = G(n, path);
  path.emplace_back(n - 1, 0);
  const Graph cycle = G(n, path);
  for (const A& algorithm : {kUllmann, kArc, A{A::ArcMatch{3}}}) {
    for (const bool ring : {false, true}) {
      // On the path ends go to ends; on the cycle any node anywhere.
      const auto ends_on_ends = [&](NodeId p, NodeId h) {
        return ring || (p.value == 0 || p.value == n - 1) == (h.value == 0 || h.value == n - 1);
      };
      const Graph& g = ring ? cycle : line;
      vesk::graph::SearchSteps steps(std::uint64_t{1} << 40);
      std::uint64_t found = 0;
      vesk::graph::visit_subgraph_isomorphisms(
          g, g, ends_on_ends, yes_edges, algorithm,
          [&](std::span<const NodeId>) { return ++found, ControlFlow<>::continue_(); }, &steps);
      EXPECT_EQ(found, ring ? 2 * n : 2u) << vesk::debug(algorithm);
      const std::uint64_t taken = (std::uint64_t{1} << 40) - steps.left();
      // Path reduction walks paths of its length from every node.
      const auto* arc = std::get_if<A::ArcMatch>(&algorithm.variant);
      const std::uint64_t walks = 1 + (arc != nullptr ? arc->path_length : 0);
      const std::uint64_t bound = ring ? 64u * n * 2 * n : 128u * n * walks;
      EXPECT_LT(taken, bound) << vesk::debug(algorithm) << (ring ? " cycle" : " path");
    }
  }
}

// Steps follow the work: each call of a predicate is part of what some step
// pays (a candidate with its node test, one edge test), so a search never asks
// more questions than it takes steps, whether it runs to its end or its budget
// ends it (or the visitor stops it). Random sparse graphs with two labels, and
// a chain of rings whose last ring is one node short of the host's, which only
// ends after trying every way of laying the rings.
TEST(SubgraphMatchers, PredicateCallsNeverOutnumberSteps) {
  std::mt19937 rng(9494);
  const auto rings = [](std::uint32_t count, std::uint32_t last) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::uint32_t n = 0;
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint32_t size = r + 1 == count ? last : 6;
      if (r > 0) edges.emplace_back(n - 3, n);  // para to the next ring
      for (std::uint32_t k = 0; k < size; ++k) edges.emplace_back(n + k, n + (k + 1) % size);
      n += size;
    }
    return G(n, edges);
  };
  struct Pair {
    Graph host;
    Graph pattern;
    int kinds;
  };
  std::vector<Pair> pairs;
  pairs.push_back({rings(12, 6), rings(12, 5), 1});
  for (int round = 0; round < 60; ++round) {
    const std::size_t hn = 8 + rng() % 40, pn = 2 + rng() % 10;
    pairs.push_back({random_simple_graph(rng, hn, 0.08 + 0.2 * (rng() % 100) / 100.0),
                     random_simple_graph(rng, pn, 0.2 + 0.5 * (rng() % 100) / 100.0), 1 + round % 2});
  }
  for (const Pair& pair : pairs) {
    std::vector<int> hl(pair.host.node_count()), pl(pair.pattern.node_count());
    for (int& x : hl) x = static_cast<int>(rng() % static_cast<unsigned>(pair.kinds));
    for (int& x : pl) x = static_cast<int>(rng() % static_cast<unsigned>(pair.kinds));
    for (const std::uint64_t budget : {std::uint64_t{200}, std::uint64_t{5000}, std::uint64_t{1} << 20}) {
      vesk::graph::SearchSteps steps(budget);
      std::uint64_t asked = 0;
      std::uint64_t found = 0;
      vesk::graph::visit_subgraph_isomorphisms(
          pair.host, pair.pattern, [&](NodeId p, NodeId h) { return ++asked, pl[p.index()] == hl[h.index()]; },
          [&](EdgeId, EdgeId) { return ++asked, true; }, kUllmann,
          [&](std::span<const NodeId>) {
            return ++found == 1000 ? ControlFlow<>::stop(vesk::Unit{}) : ControlFlow<>::continue_();
          },
          &steps);
      const std::uint64_t taken = budget - steps.left();
      // An exhausted budget has spent what was left without paying for it.
      EXPECT_LE(asked, steps.exhausted() ? budget : taken)
          << pair.host.node_count() << " / " << pair.pattern.node_count() << " budget " << budget;
    }
  }
}

// Degree windows and the searches they shorten --------------------------------

TEST(DegreeWindow, WindowsAndFeasibility) {
  using vesk::graph::DegreeWindow;
  const Graph path3 = G(3, {{0, 1}, {1, 2}});
  const Graph path4 = G(4, {{0, 1}, {1, 2}, {2, 3}});
  const Graph star3 = G(4, {{0, 1}, {0, 2}, {0, 3}});
  const Graph two_edges = G(4, {{0, 1}, {2, 3}});
  const Graph cherry_and_dot = G(4, {{0, 1}, {0, 2}});
  const Graph doubled = G(2, {{0, 1}, {1, 0}, {1, 1}});  // parallel edges and a loop: one pair
  struct Case {
    const char* name;
    const Graph& pattern;
    const Graph& host;
    bool feasible;
    std::uint64_t slack;
  };
  const std::vector<Case> cases = {
      {"path in triangle", path3, kTriangle, true, 1},
      {"triangle in path", kTriangle, path3, false, 0},  // more pairs than the host
      {"star in path", star3, path4, false, 0},          // as many pairs, no node of degree 3
      {"path in itself", path4, path4, true, 0},
      {"two edges in a path", two_edges, path4, true, 1},
      {"two edges in a cherry and a dot", two_edges, cherry_and_dot, false, 0},  // four ends, two host ends
      {"edge in a doubled edge", kEdge, doubled, true, 0},
  };
  for (const Case& c : cases) {
    const DegreeWindow w(c.pattern, c.host);
    EXPECT_EQ(w.feasible(), c.feasible) << c.name;
    if (c.feasible) {
      EXPECT_EQ(w.slack(), c.slack) << c.name;
    }
  }
  // A path in itself: ends only on ends, middles only on middles.
  const DegreeWindow self(path4, path4);
  for (std::uint32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(self.host_count(p), 2u);
    for (std::uint32_t h = 0; h < 4; ++h) EXPECT_EQ(self.admits(p, h), (p == 0 || p == 3) == (h == 0 || h == 3));
  }
  // One spare pair widens every window by one.
  const DegreeWindow spare(path3, kTriangle);
  for (std::uint32_t h = 0; h < 3; ++h) EXPECT_TRUE(spare.admits(0, h) && spare.admits(1, h));
  EXPECT_EQ(DegreeWindow(kEdge, doubled).pattern_degree(0), 1u);
  EXPECT_EQ(DegreeWindow(kEdge, doubled).host_degree(1), 1u);
}

// A cyclohexane ring per unit, each joined at its para atom to the next:
// every ring flips, so the graph has 2^(units + 1) automorphisms.
Graph polymer(std::uint32_t units) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t u = 0; u < units; ++u) {
    const std::uint32_t b = 6 * u;
    for (std::uint32_t k = 0; k < 6; ++k) edges.emplace_back(b + k, b + (k + 1) % 6);
    if (u > 0) edges.emplace_back(b - 3, b);
  }
  return G(6 * units, edges);
}

Graph renumbered(const Graph& g, const std::vector<std::uint32_t>& to) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId(e));
    edges.emplace_back(to[a.index()], to[b.index()]);
  }
  return G(g.node_count(), edges);
}

TEST(SubgraphMatchers, SelfMatchesOfLongChainsAndPolymersCostTheirLength) {
  const std::uint32_t n = 2000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
  for (std::uint32_t i = 1; i < n; ++i) path.emplace_back(i - 1, i);
  const Graph line = G(n, path);
  std::vector<std::uint32_t> to(n);
  std::iota(to.begin(), to.end(), 0u);
  std::shuffle(to.begin(), to.end(), std::mt19937(94));
  const Graph shuffled = renumbered(line, to);
  const Graph rings = polymer(n / 6);
  const std::vector<std::pair<std::string, A>> searches = {
      {"Vf2", kVf2}, {"Ri", kRi}, {"Vf2Rdkit", kVf2Rdkit}, {"RayKirsch", kRayKirsch}};
  struct Case {
    const char* name;
    const Graph& pattern;
    const Graph& host;
    std::uint64_t stop_after;  // the visitor stops after this many matches
    std::uint64_t expected;
    bool by_degree;              // only the matchers that keep degree windows are quick
    bool ends_labelled = false;  // the node predicate tells the ends of a chain (as hydrogen counts do)
  };
  const std::vector<Case> cases = {
      {"chain", line, line, 1000, 2, true},
      {"chain with labelled ends", line, line, 1000, 2, false, true},
      {"chain in its renumbering", line, shuffled, 1000, 2, true},
      {"polymer", rings, rings, 1000, 1000, false},  // 2^334 matches: the first thousand
  };
  for (const auto& [name, algorithm] : searches) {
    for (const Case& c : cases) {
      if (c.by_degree && algorithm != kVf2 && algorithm != kRi) continue;
      vesk::graph::SearchSteps steps(std::uint64_t{1} << 40);
      std::uint64_t found = 0;
      std::set<Match> distinct;
      const auto node_pred = [&](NodeId p, NodeId h) {
        return !c.ends_labelled || (p.value == 0 || p.value == n - 1) == (h.value == 0 || h.value == n - 1);
      };
      vesk::graph::visit_subgraph_isomorphisms(
          c.host, c.pattern, node_pred, yes_edges, algorithm,
          [&](std::span<const NodeId> m) {
            Match row;
            for (const NodeId v : m) row.push_back(v.value);
            distinct.insert(row);
            return ++found == c.stop_after ? ControlFlow<>::stop(vesk::Unit{}) : ControlFlow<>::continue_();
          },
          &steps);
      EXPECT_EQ(found, c.expected) << name << " " << c.name;
      EXPECT_EQ(distinct.size(), found) << name << " " << c.name;
      // Each wrong start followed to the far end would cost about n^2 / 2.
      const std::uint64_t taken = (std::uint64_t{1} << 40) - steps.left();
      EXPECT_LT(taken, 64u * n + 256u * found) << name << " " << c.name;
    }
  }
}

TEST(SubgraphMatchers, AllMatchersAgreeWithBruteForceWhenDegreesAreTight) {
  // The host is the pattern renumbered, with up to two more edges and
  // sometimes one more node: the degree windows are then at their narrowest.
  std::mt19937 rng(9401);
  std::size_t total = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t pn = 1 + rng() % 6;
    const Graph pattern = random_simple_graph(rng, pn, 0.3 + 0.5 * (rng() % 100) / 100.0);
    const std::size_t hn = pn + rng() % 2;
    std::vector<std::uint32_t> to(hn);
    std::iota(to.begin(), to.end(), 0u);
    std::shuffle(to.begin(), to.end(), rng);
    std::set<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    auto add = [&](std::uint32_t a, std::uint32_t b) {
      if (a == b || !pairs.insert(std::minmax(a, b)).second) return;
      edges.emplace_back(a, b);
    };
    for (std::uint32_t e = 0; e < pattern.edge_count(); ++e) {
      const auto [a, b] = pattern.edge_endpoints(EdgeId(e));
      add(to[a.index()], to[b.index()]);
    }
    for (std::size_t extra = rng() % 3; extra-- > 0;)
      add(static_cast<std::uint32_t>(rng() % hn), static_cast<std::uint32_t>(rng() % hn));
    std::shuffle(edges.begin(), edges.end(), rng);
    const Graph host = G(hn, edges);
    total += every_matcher_agrees_with_brute_force(rng, host, pattern, round % 2 == 0 ? 1 : 2, round);
  }
  EXPECT_GT(total, 400u) << "the rounds find matches";
}

}  // namespace

namespace {

// The structural test never refuses a pair that some match uses: over random
// multigraphs, every match VF2-RDKit finds (it does not use the test) of a
// renumbered copy, of a copy with edges removed and of one with nodes and
// edges removed passes it, and Ullmann and ArcMatch find the same node maps.
TEST(StructureFilter, EveryMatchPassesIt) {
  std::mt19937 rng(94);
  std::uint64_t checked = 0;
  std::uint64_t isomorphic = 0;
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t n = 3 + rng() % 7;
    const Graph drawn = graph_test::random_graph(rng, n, n - 1 + rng() % (n + 2));
    // Every other round a simple graph: self-loops and repeated edges dropped.
    std::set<std::pair<std::uint32_t, std::uint32_t>> simple;
    for (const vesk::graph::Endpoints& e : drawn.record().edges)
      if (e.first != e.second) simple.insert(std::minmax(e.first.value, e.second.value));
    const Graph host = round % 2 == 0
                           ? drawn
                           : G(n, std::vector<std::pair<std::uint32_t, std::uint32_t>>(simple.begin(), simple.end()));
    const vesk::graph::Csr& hc = host.record();
    std::vector<std::uint32_t> perm(n);
    for (std::uint32_t i = 0; i < n; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    // Keep: 0 every edge, 1 most edges, 2 most edges among the first n - 1 nodes.
    const int kind = round % 3;
    const std::uint32_t kept_nodes = kind == 2 ? n - 1 : n;
    std::vector<vesk::graph::Endpoints> edges;
    for (const vesk::graph::Endpoints& e : hc.edges) {
      const std::uint32_t a = perm[e.first.value];
      const std::uint32_t b = perm[e.second.value];
      if (a >= kept_nodes || b >= kept_nodes || (kind != 0 && rng() % 4 == 0)) continue;
      edges.push_back({NodeId(a), NodeId(b)});
    }
    const Graph pattern = Graph::new_(kept_nodes, edges);
    const vesk::graph::candidates::StructureFilter filter(pattern, host);
    isomorphic += filter.isomorphic();
    std::vector<Match> expected = matches(kVf2Rdkit, host, pattern);
    for (const Match& m : expected)
      for (std::uint32_t i = 0; i < m.size(); ++i) {
        EXPECT_TRUE(filter.admits(i, m[i])) << round;
        ++checked;
      }
    // As sets: on multigraphs the matchers may report one node map more than
    // once (once per choice among parallel host edges, say).
    const std::set<Match> want(expected.begin(), expected.end());
    for (const A& algorithm : {kUllmann, kArc, A{A::ArcMatch{3}}}) {
      const std::vector<Match> got = matches(algorithm, host, pattern);
      EXPECT_EQ(std::set<Match>(got.begin(), got.end()), want) << vesk::debug(algorithm) << " round " << round;
    }
  }
  EXPECT_GT(checked, 1000u);
  EXPECT_GT(isomorphic, 10u);
}

// Where the tests apply.
TEST(StructureFilter, Bounds) {
  const Graph path = G(3, {{0, 1}, {1, 2}});
  // Equal counts: degrees equal and distances to each degree kept.
  const vesk::graph::candidates::StructureFilter same(path, path);
  EXPECT_EQ(same.slack(), 0u);
  EXPECT_TRUE(same.isomorphic());
  EXPECT_TRUE(same.admits(0, 2));
  EXPECT_FALSE(same.admits(0, 1));
  // One spare host edge: host degree at most one above.
  const Graph star = G(4, {{0, 1}, {0, 2}, {0, 3}});
  const vesk::graph::candidates::StructureFilter spare(path, star);
  EXPECT_EQ(spare.slack(), 1u);
  EXPECT_FALSE(spare.isomorphic());
  EXPECT_TRUE(spare.admits(0, 1));
  EXPECT_FALSE(spare.admits(0, 0));
  EXPECT_TRUE(spare.admits(1, 0));
  // A pattern with parallel edges (or a self-loop) gets no upper bound.
  for (const Graph& multi : {G(2, {{0, 1}, {0, 1}}), G(2, {{0, 1}, {1, 1}})}) {
    const vesk::graph::candidates::StructureFilter f(multi, star);
    EXPECT_FALSE(f.isomorphic());
    EXPECT_TRUE(f.admits(0, 0));
  }
}

}  // namespace

// Colour classes of self-matches -----------------------------------------------

// A skeleton of poly(vinyl alcohol): backbone 0-1-3-4-6-7-..., node 3u + 2 hung
// on 3u + 1. Every backbone position looks alike by degree and by distance to
// each degree far from the ends. Nodes 0 and 2 swap (its only symmetry).
Graph pva_skeleton(std::uint32_t units) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t u = 0; u < units; ++u) {
    const std::uint32_t b = 3 * u;
    edges.emplace_back(b, b + 1);
    edges.emplace_back(b + 1, b + 2);
    if (u > 0) edges.emplace_back(b - 2, b);
  }
  return G(3 * units, edges);
}

TEST(StructureColours, ClassesOfThePairRefinedTogether) {
  const std::uint32_t units = 300;
  const Graph g = pva_skeleton(units);
  std::vector<std::uint32_t> to(g.node_count());
  std::iota(to.begin(), to.end(), 0u);
  std::shuffle(to.begin(), to.end(), std::mt19937(14));
  const Graph shuffled = renumbered(g, to);
  const vesk::graph::StructureColours colours(g, shuffled);
  ASSERT_TRUE(colours.active());
  EXPECT_TRUE(colours.feasible());
  EXPECT_GT(colours.work(), 0u);
  // Every node's class holds it and its image, and for 0 and 2 each other's.
  for (std::uint32_t v = 0; v < g.node_count(); ++v) {
    EXPECT_EQ(colours.host_count(v), v == 0 || v == 2 ? 2u : 1u) << v;
    EXPECT_TRUE(colours.admits(v, to[v])) << v;
    EXPECT_FALSE(colours.admits(v, to[(v + 3) % g.node_count()])) << v;
  }
  // A path has its reversal: classes of two, one in each graph.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
  for (std::uint32_t i = 1; i < 9; ++i) path.emplace_back(i - 1, i);
  const Graph line = G(9, path);
  const vesk::graph::StructureColours line_colours(line, line);
  for (std::uint32_t v = 0; v < 9; ++v) {
    EXPECT_EQ(line_colours.host_count(v), v == 4 ? 1u : 2u) << v;
    EXPECT_TRUE(line_colours.admits(v, 8 - v));
  }
  // Same counts of nodes and adjacent pairs, other structure: no match.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> star{{0, 1}, {0, 2}, {0, 3}, {3, 4},
                                                            {4, 5}, {5, 6}, {6, 7}, {7, 8}};
  const vesk::graph::StructureColours apart(line, G(9, star));
  EXPECT_TRUE(apart.active());
  EXPECT_FALSE(apart.feasible());
  // Other counts: not used, everything admitted.
  const vesk::graph::StructureColours unused(G(3, {{0, 1}}), line);
  EXPECT_FALSE(unused.active());
  EXPECT_TRUE(unused.feasible());
  EXPECT_TRUE(unused.admits(0, 5));
}

TEST(SubgraphMatchers, SelfMatchesOfPolymerSkeletonsCostTheirLength) {
  const std::uint32_t units = 700;
  const Graph g = pva_skeleton(units);
  const std::uint64_t n = g.node_count();
  // One unit turned round in the middle: as many nodes and edges, no match.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId(e));
    edges.emplace_back(a.value, b.value);
  }
  const std::uint32_t mid = 3 * (units / 2);
  for (auto& [a, b] : edges)
    if (std::min(a, b) == mid + 1 && std::max(a, b) == mid + 2) a = mid, b = mid + 2;  // the pendant moves over
  const Graph turned = G(n, edges);
  for (const auto& [name, algorithm] : kAll) {
    // VF2-RDKit and Ray-Kirsch keep no degree windows or colours (the atom
    // labels of molecules guide them).
    if (algorithm == kVf2Rdkit || algorithm == kRayKirsch) continue;
    const auto* arc = std::get_if<A::ArcMatch>(&algorithm.variant);
    const std::uint64_t bound = 128u * n * (1 + (arc != nullptr ? arc->path_length : 0));
    for (const bool same : {true, false}) {
      vesk::graph::SearchSteps steps(std::uint64_t{1} << 40);
      std::uint64_t found = 0;
      vesk::graph::visit_subgraph_isomorphisms(
          same ? g : turned, g, yes_nodes, yes_edges, algorithm,
          [&](std::span<const NodeId> m) {
            for (std::uint32_t v = 3; v < n; ++v) EXPECT_EQ(m[v].value, v);
            return ++found, ControlFlow<>::continue_();
          },
          &steps);
      EXPECT_EQ(found, same ? 2u : 0u) << name;
      const std::uint64_t taken = (std::uint64_t{1} << 40) - steps.left();
      EXPECT_LT(taken, bound) << name << (same ? " self" : " turned");
    }
  }
}

// Ullmann searches a matrix of more than 16 words (1,024 host nodes) with rows
// held aside, spans and the node predicate's answers kept; a narrower one
// without. Both must find the same maps in the same order, parallel edges and
// loops included: a host padded with isolated nodes takes the wide search and
// must give the narrow one's matches.
TEST(Ullmann, WideMatrixFindsWhatTheNarrowOneFinds) {
  std::mt19937 rng(9402);
  const std::uint32_t pad = 1100;
  std::size_t total = 0;
  for (int round = 0; round < 200; ++round) {
    auto edges_of = [&](std::size_t n, std::size_t m) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
      for (std::size_t i = 0; i < m; ++i)
        edges.emplace_back(static_cast<std::uint32_t>(rng() % n), static_cast<std::uint32_t>(rng() % n));
      return edges;
    };
    const std::size_t hn = 3 + rng() % 8, pn = 1 + rng() % std::min<std::size_t>(hn - 1, 4);
    const auto host_edges = edges_of(hn, 4 + rng() % 24);
    const Graph host = G(hn, host_edges);
    const Graph padded = G(hn + pad, host_edges);
    // Every pattern node has a neighbour (a tree plus random edges), so none
    // can go to the padding.
    auto pattern_edges = edges_of(pn, rng() % 4);
    for (std::uint32_t i = 1; i < pn; ++i) pattern_edges.emplace_back(static_cast<std::uint32_t>(rng() % i), i);
    if (pn == 1) pattern_edges.emplace_back(0, 0);
    const Graph pattern = G(pn, pattern_edges);
    std::vector<int> hnl(hn + pad, 0), pnl(pn), hel(host.edge_count()), pel(pattern.edge_count());
    // Every other round without labels.
    const std::uint32_t kinds = round % 2 == 0 ? 1 : 2;
    for (std::size_t i = 0; i < hn; ++i) hnl[i] = static_cast<int>(rng() % kinds);
    for (int& x : pnl) x = static_cast<int>(rng() % kinds);
    for (int& x : hel) x = static_cast<int>(rng() % kinds);
    for (int& x : pel) x = static_cast<int>(rng() % kinds);
    const auto np = [&](NodeId p, NodeId h) { return pnl[p.index()] == hnl[h.index()]; };
    const auto ep = [&](EdgeId p, EdgeId h) { return pel[p.index()] == hel[h.index()]; };
    const auto narrow = matches(kUllmann, host, pattern, np, ep);
    const auto wide = matches(kUllmann, padded, pattern, np, ep);
    EXPECT_TRUE(std::is_sorted(wide.begin(), wide.end())) << round;
    EXPECT_EQ(wide, narrow) << round;
    total += narrow.size();
  }
  EXPECT_GT(total, 2000u);
}

// The incidence graph of a ring of n atoms: atom nodes first, then one node
// per bond joined to its two atoms.
static std::vector<std::pair<std::uint32_t, std::uint32_t>> incidence_ring_edges(std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t a = 0; a < n; ++a) {
    edges.emplace_back(a, n + a);
    edges.emplace_back((a + 1) % n, n + a);
  }
  return edges;
}

// The incidence graph of a ring (atom nodes first, then one node per bond
// joined to its two atoms) matched against itself: 2n matches in ascending
// order, the identity first, over a matrix wide enough to hold rows aside.
TEST(Ullmann, IncidenceGraphOfARingAgainstItself) {
  const std::uint32_t n = 600;
  const auto edges = incidence_ring_edges(n);
  const Graph g = G(2 * n, edges);
  std::uint64_t asked = 0;
  const auto np = [&](NodeId p, NodeId h) { return ++asked, (p.value < n) == (h.value < n); };
  const auto found = matches(kUllmann, g, g, np);
  ASSERT_EQ(found.size(), 2u * n);
  EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
  for (std::uint32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(found.front()[i], i);
  // Each pair is asked about once at most.
  EXPECT_LE(asked, std::uint64_t{2} * n * 2 * n);
}

// Steps follow the real work of wide tables and arc-list look-ups -------------

// The incidence ring of IncidenceGraphOfARingAgainstItself in a host padded with
// isolated nodes: the same matches, in the same order, but every row of the
// matrix is wider, and a held row's first narrowing pays for its width.
TEST(Ullmann, HeldRowsPayTheirWidth) {
  const std::uint32_t n = 200;
  const auto edges = incidence_ring_edges(n);
  const Graph pattern = G(2 * n, edges);
  std::vector<std::uint64_t> taken;
  std::vector<std::vector<Match>> found;
  for (const std::uint32_t pad : {0u, 4000u, 16000u}) {
    const Graph host = G(2 * n + pad, edges);
    const auto np = [&](NodeId p, NodeId h) { return (p.value < n) == (h.value < n); };
    vesk::graph::SearchSteps steps(std::uint64_t{1} << 40);
    std::vector<Match> got;
    vesk::graph::visit_subgraph_isomorphisms(
        host, pattern, np, yes_edges, kUllmann,
        [&](std::span<const NodeId> m) {
          Match x;
          for (const NodeId v : m) x.push_back(v.value);
          got.push_back(std::move(x));
          return ControlFlow<>::continue_();
        },
        &steps);
    taken.push_back((std::uint64_t{1} << 40) - steps.left());
    found.push_back(std::move(got));
  }
  EXPECT_EQ(found[0].size(), 2u * n);
  EXPECT_EQ(found[1], found[0]);
  EXPECT_EQ(found[2], found[0]);
  // Each match narrows about n held atom rows for the first time, each at a
  // step per 8 words of the width: 188 more words, 23 more steps.
  EXPECT_LT(taken[0], taken[1]);
  EXPECT_LT(taken[1], taken[2]);
  EXPECT_GE(taken[2] - taken[1], std::uint64_t{2} * n * (n / 2) * ((16000 - 4000) / 64 / 8));
}

// ArcMatch pays each look-up of a candidate in its assigned neighbours' lists:
// K4 in K8 with everything accepted has 8·7·6·5 matches, and the last node of
// each is a candidate looked up in the lists of its three neighbours.
TEST(ArcMatch, CandidatesPayTheirLookUps) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> k4, k8;
  for (std::uint32_t a = 0; a < 8; ++a)
    for (std::uint32_t b = a + 1; b < 8; ++b) {
      k8.emplace_back(a, b);
      if (b < 4) k4.emplace_back(a, b);
    }
  for (const A& algorithm : {kArc, A{A::ArcMatch{4}}}) {
    vesk::graph::SearchSteps steps(std::uint64_t{1} << 40);
    std::uint64_t found = 0;
    vesk::graph::visit_subgraph_isomorphisms(
        G(8, k8), G(4, k4), yes_nodes, yes_edges, algorithm,
        [&](std::span<const NodeId>) { return ++found, ControlFlow<>::continue_(); }, &steps);
    EXPECT_EQ(found, 1680u);
    EXPECT_GE((std::uint64_t{1} << 40) - steps.left(), found * (1 + 3)) << vesk::debug(algorithm);
  }
}
