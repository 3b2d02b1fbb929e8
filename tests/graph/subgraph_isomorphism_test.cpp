#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "support.hpp"
#include "vesk/base/debug.hpp"

namespace {

using graph_test::stop_message;
using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::Unit;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::SubgraphIsomorphismAlgorithm;
namespace vf2_rdkit = vesk::graph::vf2_rdkit;

using Match = std::vector<std::uint32_t>;

Graph G(std::size_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> edges) {
  std::vector<Endpoints> e;
  for (auto [a, b] : edges) e.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, e);
}

const SubgraphIsomorphismAlgorithm kVf2Rdkit{SubgraphIsomorphismAlgorithm::Vf2Rdkit{}};

auto yes_nodes = [](NodeId, NodeId) { return true; };
auto yes_edges = [](EdgeId, EdgeId) { return true; };

template <class NP = decltype(yes_nodes), class EP = decltype(yes_edges)>
std::vector<Match> matches(const Graph& host, const Graph& pattern, NP np = yes_nodes, EP ep = yes_edges) {
  std::vector<Match> out;
  const auto flow =
      vesk::graph::visit_subgraph_isomorphisms(host, pattern, np, ep, kVf2Rdkit, [&](std::span<const NodeId> m) {
        EXPECT_EQ(m.size(), pattern.node_count());
        Match row;
        for (const NodeId v : m) row.push_back(v.value);
        EXPECT_EQ(std::set<std::uint32_t>(row.begin(), row.end()).size(), row.size()) << "images are distinct";
        out.push_back(row);
        return ControlFlow<>::continue_();
      });
  EXPECT_TRUE(flow.is_continue());
  return out;
}

const Graph kTriangle = G(3, {{0, 1}, {1, 2}, {0, 2}});

TEST(SubgraphIsomorphism, EmptyPatternHasOneEmptyMatchAndAsksNoPredicate) {
  for (const Graph& host : {Graph(), kTriangle}) {
    int asked = 0;
    const auto found = matches(
        host, Graph(), [&](NodeId, NodeId) { return ++asked, true; }, [&](EdgeId, EdgeId) { return ++asked, true; });
    EXPECT_EQ(found, std::vector<Match>{Match{}});
    EXPECT_EQ(asked, 0);
  }
}

TEST(SubgraphIsomorphism, LargerPatternCallsNothingWhateverTheAlgorithm) {
  using A = SubgraphIsomorphismAlgorithm;
  for (const A algorithm :
       {A{A::Vf2{}}, A{A::Ullmann{}}, A{A::Ri{}}, A{A::ArcMatch{3}}, A{A::Vf2Rdkit{}}, A{A::RayKirsch{}}}) {
    int called = 0;
    const auto flow = vesk::graph::visit_subgraph_isomorphisms(
        G(2, {{0, 1}}), kTriangle, [&](NodeId, NodeId) { return ++called, true; },
        [&](EdgeId, EdgeId) { return ++called, true; }, algorithm,
        [&](std::span<const NodeId>) { return ++called, ControlFlow<>::continue_(); });
    EXPECT_TRUE(flow.is_continue());
    EXPECT_EQ(called, 0);
  }
}

TEST(SubgraphIsomorphism, AlgorithmDebugAndOrder) {
  using A = SubgraphIsomorphismAlgorithm;
  EXPECT_EQ(vesk::debug(A{A::ArcMatch{4}}), "ArcMatch { path_length: 4 }");
  EXPECT_EQ(vesk::debug(A{A::Vf2Rdkit{}}), "Vf2Rdkit");
  EXPECT_EQ(vesk::debug(A{}), "Vf2Rdkit");
  EXPECT_LT(A{A::Vf2{}}, A{A::RayKirsch{}});
  EXPECT_LT(A{A::ArcMatch{1}}, A{A::ArcMatch{2}});
}

// The match orders users see in reaction products.
TEST(Vf2Rdkit, MatchOrderTables) {
  struct Case {
    const char* name;
    Graph host;
    Graph pattern;
    std::vector<Match> expected;
  };
  const std::vector<Case> cases = {
      {"triangle on triangle",
       kTriangle,
       kTriangle,
       {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}},
      {"path 0-2-1 on triangle",
       kTriangle,
       G(3, {{0, 2}, {2, 1}}),
       {{0, 2, 1}, {0, 1, 2}, {1, 2, 0}, {1, 0, 2}, {2, 1, 0}, {2, 0, 1}}},
      {"edge on double edge", G(2, {{0, 1}, {0, 1}}), G(2, {{0, 1}}), {{0, 1}, {0, 1}, {1, 0}, {1, 0}}},
      {"double edge on edge", G(2, {{0, 1}}), G(2, {{0, 1}, {0, 1}}), {}},
      {"edge on edge", G(2, {{0, 1}}), G(2, {{0, 1}}), {{0, 1}, {1, 0}}},
      {"two isolated nodes on triangle", kTriangle, G(2, {}), {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(matches(c.host, c.pattern), c.expected) << c.name;
}

TEST(Vf2Rdkit, RejectingEdgesLeavesOnlyEdgelessPatterns) {
  auto no_edges = [](EdgeId, EdgeId) { return false; };
  EXPECT_TRUE(matches(kTriangle, G(2, {{0, 1}}), yes_nodes, no_edges).empty());
  EXPECT_EQ(matches(kTriangle, G(3, {}), yes_nodes, no_edges).size(), 6u);
  EXPECT_EQ(matches(G(5, {}), G(2, {}), yes_nodes, no_edges).size(), 20u);
}

// The degree filter precedes the node predicate, and candidates come from the
// image of the first mapped neighbour only.
TEST(Vf2Rdkit, NodePredicateSeesOnlyFilteredCandidates) {
  // Host: a star 0-{1,2,3} plus a path 3-4-5; pattern: a path a-b-c.
  const Graph host = G(6, {{0, 1}, {0, 2}, {0, 3}, {3, 4}, {4, 5}});
  const Graph pattern = G(3, {{0, 1}, {1, 2}});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
  matches(host, pattern, [&](NodeId p, NodeId h) {
    asked.emplace_back(p.value, h.value);
    return true;
  });
  for (const auto& [p, h] : asked) {
    const auto deg = [](const Graph& g, std::uint32_t u) { return g.neighbors(NodeId(u)).size(); };
    EXPECT_GE(deg(host, h), deg(pattern, p)) << p << "->" << h;
  }
  // Pattern node 1 (degree 2) is never offered host leaves 1, 2, 5.
  for (const auto& [p, h] : asked)
    if (p == 1) {
      EXPECT_TRUE(h == 0 || h == 3 || h == 4) << h;
    }
  // Pattern node 0 is asked about every host node, in ascending order, first.
  std::vector<std::uint32_t> firsts;
  for (const auto& [p, h] : asked)
    if (p == 0) firsts.push_back(h);
  EXPECT_EQ(firsts, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
}

// A pattern self-loop needs a host loop on the image, offered to the edge predicate.
TEST(Vf2Rdkit, PatternLoopNeedsHostLoop) {
  const Graph pattern = G(2, {{0, 0}, {0, 1}});  // edge 0 is the loop
  EXPECT_TRUE(matches(G(3, {{0, 1}, {1, 2}, {0, 2}}), pattern).empty());
  // Host: triangle with a loop on node 2 (edge 3) and a pendant 2-3 (edge 4).
  const Graph host = G(4, {{0, 1}, {1, 2}, {0, 2}, {2, 2}, {2, 3}});
  std::vector<std::pair<std::uint32_t, std::uint32_t>> loop_offers;
  const auto found = matches(host, pattern, yes_nodes, [&](EdgeId p, EdgeId h) {
    if (p.value == 0) loop_offers.emplace_back(p.value, h.value);
    return true;
  });
  EXPECT_EQ(found, (std::vector<Match>{{2, 0}, {2, 1}, {2, 3}}));
  for (const auto& offer : loop_offers) EXPECT_EQ(offer.second, 3u);
  // The edge predicate may refuse the loop pairing.
  EXPECT_TRUE(matches(host, pattern, yes_nodes, [](EdgeId p, EdgeId) { return p.value != 0; }).empty());
  // Two pattern loops may both sit on the one host loop (node 2 has degree 5).
  EXPECT_EQ(matches(host, G(1, {{0, 0}, {0, 0}})), (std::vector<Match>{{2}}));
}

TEST(Vf2Rdkit, StopEndsTheSearchAndIsReturned) {
  const Graph host = G(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}});
  int seen = 0;
  const auto flow = vesk::graph::visit_subgraph_isomorphisms(
      host, G(2, {{0, 1}}), yes_nodes, yes_edges, kVf2Rdkit, [&](std::span<const NodeId>) -> ControlFlow<int> {
        ++seen;
        return seen == 3 ? ControlFlow<int>::stop(42) : ControlFlow<int>::continue_();
      });
  ASSERT_TRUE(flow.is_stop());
  EXPECT_EQ(flow.stop_value(), 42);
  EXPECT_EQ(seen, 3);
}

TEST(Vf2Rdkit, SearchRestoresTheStateAndStartsFromAPartialAssignment) {
  const Graph pattern = G(3, {{0, 1}, {1, 2}});
  const Graph host = G(4, {{0, 1}, {1, 2}, {2, 3}});
  const auto plan = vf2_rdkit::plan(pattern);
  std::vector<std::uint64_t> assignment(3, vf2_rdkit::unset);
  std::vector<std::uint8_t> used(4, 0);
  std::vector<std::uint64_t> output(3, 0);
  assignment[0] = 1;
  used[1] = 1;
  std::vector<Match> found;
  auto visitor = [&](std::span<const NodeId> m) {
    Match row;
    for (const NodeId v : m) row.push_back(v.value);
    found.push_back(row);
    return ControlFlow<>::continue_();
  };
  vesk::graph::MatchAdapter<decltype(visitor)> adapter(visitor, 3);
  auto np = yes_nodes;
  auto ep = yes_edges;
  const auto flow = vf2_rdkit::vf2rdkit_search(host, plan, std::span(assignment), std::span(used), np, ep,
                                               std::span(output), adapter);
  EXPECT_TRUE(flow.is_continue());
  // Pattern node 1 (degree 2) cannot sit on host leaf 0.
  EXPECT_EQ(found, (std::vector<Match>{{1, 2, 3}}));
  EXPECT_EQ(assignment, (std::vector<std::uint64_t>{1, vf2_rdkit::unset, vf2_rdkit::unset}));
  EXPECT_EQ(used, (std::vector<std::uint8_t>{0, 1, 0, 0}));
}

// A partial assignment that is not an initial stretch of the sequence, or
// lists of the wrong length, stop the search instead of misreading it.
TEST(Vf2Rdkit, SearchRefusesAnAssignmentOutsideTheSequence) {
  const Graph pattern = G(3, {{0, 1}, {1, 2}});
  const Graph host = G(4, {{0, 1}, {1, 2}, {2, 3}});
  const auto plan = vf2_rdkit::plan(pattern);
  auto visitor = [](std::span<const NodeId>) { return ControlFlow<>::continue_(); };
  vesk::graph::MatchAdapter<decltype(visitor)> adapter(visitor, 3);
  auto np = yes_nodes;
  auto ep = yes_edges;
  std::vector<std::uint8_t> used(4, 0);
  std::vector<std::uint64_t> output(3, 0);
  std::vector<std::uint64_t> assignment(3, vf2_rdkit::unset);
  assignment[2] = 3;  // pattern node 2 is the last of the sequence 0, 1, 2
  used[3] = 1;
  EXPECT_EQ(stop_message([&] {
              vf2_rdkit::vf2rdkit_search(host, plan, std::span(assignment), std::span(used), np, ep, std::span(output),
                                         adapter);
            }),
            "the mapped pattern nodes are an initial stretch of the sequence");
  std::vector<std::uint8_t> short_used(3, 0);
  std::vector<std::uint64_t> fresh(3, vf2_rdkit::unset);
  EXPECT_EQ(stop_message([&] {
              vf2_rdkit::vf2rdkit_search(host, plan, std::span(fresh), std::span(short_used), np, ep, std::span(output),
                                         adapter);
            }),
            "the search lists fit the pattern and the host");
}

// Random graphs -------------------------------------------------------------

Graph random_graph(std::mt19937& rng, std::size_t n, std::size_t m, bool multi) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
  std::uniform_int_distribution<std::uint32_t> node(0, static_cast<std::uint32_t>(n - 1));
  for (std::size_t tries = 0; edges.size() < m && tries < 20 * m + 20; ++tries) {
    std::uint32_t a = node(rng), b = node(rng);
    if (!multi && (a == b || !seen.insert({std::min(a, b), std::max(a, b)}).second)) continue;
    edges.emplace_back(a, b);
  }
  return G(n, edges);
}

// Every injective map satisfying the definition of an occurrence, with the
// VF2-RDKit offer rule for the host edge (the one find_edge reports).
std::set<Match> brute_force(const Graph& host, const Graph& pattern, const std::vector<int>& hl,
                            const std::vector<int>& pl, const std::vector<int>& hel, const std::vector<int>& pel) {
  std::set<Match> out;
  const std::size_t k = pattern.node_count();
  Match images(k);
  std::vector<bool> used(host.node_count());
  std::function<void(std::size_t)> go = [&](std::size_t i) {
    if (i == k) {
      for (std::size_t e = 0; e < pattern.edge_count(); ++e) {
        const auto [a, b] = pattern.edge_endpoints(EdgeId(static_cast<std::uint32_t>(e)));
        const auto h = host.find_edge(NodeId(images[a.index()]), NodeId(images[b.index()]));
        if (!h || hel[h->index()] != pel[e]) return;
      }
      out.insert(images);
      return;
    }
    for (std::uint32_t c = 0; c < host.node_count(); ++c) {
      if (used[c] || hl[c] != pl[i]) continue;
      used[c] = true;
      images[i] = c;
      go(i + 1);
      used[c] = false;
    }
  };
  go(0);
  return out;
}

TEST(Vf2Rdkit, AgreesWithBruteForceOnRandomLabelledGraphs) {
  std::mt19937 rng(12);
  for (int round = 0; round < 400; ++round) {
    const bool multi = round % 2 == 1;
    const std::size_t hn = 1 + rng() % 7, pn = 1 + rng() % 4;
    const Graph host = random_graph(rng, hn, rng() % 12, multi);
    const Graph pattern = random_graph(rng, pn, rng() % 5, multi);
    auto labels = [&](std::size_t count, int kinds) {
      std::vector<int> l(count);
      for (int& x : l) x = static_cast<int>(rng() % static_cast<unsigned>(kinds));
      return l;
    };
    const auto hl = labels(hn, 2), pl = labels(pn, 2);
    const auto hel = labels(host.edge_count(), 2), pel = labels(pattern.edge_count(), 2);
    const auto found = matches(
        host, pattern, [&](NodeId p, NodeId h) { return pl[p.index()] == hl[h.index()]; },
        [&](EdgeId p, EdgeId h) { return pel[p.index()] == hel[h.index()]; });
    const std::set<Match> distinct(found.begin(), found.end());
    const auto expected = brute_force(host, pattern, hl, pl, hel, pel);
    // The degree filter may only drop maps that the definition allows when a
    // pattern node has parallel edges that one host edge covers.
    if (pattern.is_simple() || found.size() == distinct.size()) {
      for (const Match& m : distinct) EXPECT_TRUE(expected.count(m)) << "round " << round;
    }
    if (pattern.is_simple()) {
      for (const Match& m : expected) EXPECT_TRUE(distinct.count(m)) << "round " << round;
    }
    if (host.is_simple()) {
      EXPECT_EQ(found.size(), distinct.size()) << "each match once on a simple host, round " << round;
      // Ascending lexicographic order of the images taken in the plan's sequence.
      const auto plan = vf2_rdkit::plan(pattern);
      auto key = [&](const Match& m) {
        Match k;
        for (const std::uint32_t q : plan.order) k.push_back(m[q]);
        return k;
      };
      for (std::size_t i = 1; i < found.size(); ++i) EXPECT_LT(key(found[i - 1]), key(found[i])) << round;
    }
  }
}

TEST(Vf2Rdkit, PlanSequenceIsTheOneVf2rdkitNextGives) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const Graph pattern = random_graph(rng, 1 + rng() % 9, rng() % 10, round % 3 == 0);
    const auto plan = vf2_rdkit::plan(pattern);
    std::vector<std::uint64_t> assignment(pattern.node_count(), vf2_rdkit::unset);
    for (std::size_t d = 0; d < pattern.node_count(); ++d) {
      const auto q = vf2_rdkit::vf2rdkit_next(pattern, assignment);
      ASSERT_TRUE(q.has_value());
      EXPECT_EQ(q->value, plan.order[d]) << "round " << round << " step " << d;
      assignment[q->index()] = d;
    }
    EXPECT_FALSE(vf2_rdkit::vf2rdkit_next(pattern, assignment).has_value());
  }
}

// A step budget ends every matcher early: with as many steps as a search
// takes it runs to its end, with one fewer it reports a prefix of its matches
// and gives up, returning continue with the budget exhausted.
TEST(SubgraphIsomorphism, StepBudgetEndsEveryMatcherEarly) {
  using A = SubgraphIsomorphismAlgorithm;
  using vesk::graph::SearchSteps;
  std::mt19937 rng(88);
  std::size_t ended_early = 0;
  for (int round = 0; round < 120; ++round) {
    const bool multi = round % 3 == 2;
    const Graph host = random_graph(rng, 3 + rng() % 6, rng() % 12, multi);
    const Graph pattern = random_graph(rng, 1 + rng() % 4, rng() % 4, multi);
    for (const A algorithm : {A{A::Vf2{}}, A{A::Ullmann{}}, A{A::Ri{}}, A{A::ArcMatch{3}}, A{A::ArcMatch{5}},
                              A{A::Vf2Rdkit{}}, A{A::RayKirsch{}}}) {
      const auto run = [&](SearchSteps* steps) {
        std::vector<Match> out;
        const auto flow = vesk::graph::visit_subgraph_isomorphisms(
            host, pattern, yes_nodes, yes_edges, algorithm,
            [&](std::span<const NodeId> m) {
              out.emplace_back();
              for (const NodeId v : m) out.back().push_back(v.value);
              return ControlFlow<>::continue_();
            },
            steps);
        EXPECT_TRUE(flow.is_continue());
        return out;
      };
      const std::vector<Match> all = run(nullptr);
      SearchSteps plenty(1'000'000);
      EXPECT_EQ(run(&plenty), all);
      EXPECT_FALSE(plenty.exhausted());
      const std::uint64_t taken = 1'000'000 - plenty.left();
      SearchSteps exact(taken);
      EXPECT_EQ(run(&exact), all);
      EXPECT_FALSE(exact.exhausted());
      if (taken == 0) continue;
      SearchSteps short_by_one(taken - 1);
      const std::vector<Match> some = run(&short_by_one);
      EXPECT_TRUE(short_by_one.exhausted()) << vesk::debug(algorithm);
      ASSERT_LE(some.size(), all.size());
      EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin())) << vesk::debug(algorithm);
      ended_early += some.size() < all.size() ? 1 : 0;
    }
  }
  EXPECT_GT(ended_early, 100u);
}

// ArcMatch's path reduction walks host paths along every pattern path up to
// its length, which grows exponentially with it: an odd ring in a grid (where
// every closed walk is even) makes it walk every open path before giving up.
// The steps bound it too.
TEST(ArcMatch, PathReductionTakesSteps) {
  using A = SubgraphIsomorphismAlgorithm;
  using vesk::graph::SearchSteps;
  const std::uint32_t k = 9;
  const std::uint32_t side = 6;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ring, grid;
  for (std::uint32_t i = 0; i < k; ++i) ring.emplace_back(i, (i + 1) % k);
  for (std::uint32_t i = 0; i < side; ++i)
    for (std::uint32_t j = 0; j < side; ++j) {
      if (j + 1 < side) grid.emplace_back(i * side + j, i * side + j + 1);
      if (i + 1 < side) grid.emplace_back(i * side + j, (i + 1) * side + j);
    }
  const Graph pattern = G(k, ring);
  const Graph host = G(side * side, grid);
  int reported = 0;
  const auto run = [&](std::uint64_t path_length, SearchSteps& steps) {
    return vesk::graph::visit_subgraph_isomorphisms(
        host, pattern, yes_nodes, yes_edges, A{A::ArcMatch{path_length}},
        [&](std::span<const NodeId>) { return ++reported, ControlFlow<>::continue_(); }, &steps);
  };
  // Paths of two nodes: no reduction, the search alone finds nothing.
  SearchSteps plain(100'000'000);
  EXPECT_TRUE(run(2, plain).is_continue());
  const std::uint64_t search_alone = 100'000'000 - plain.left();
  // Paths long enough to close the ring: the reduction empties the domains,
  // after more steps than the search alone took, and ends within a budget.
  SearchSteps long_paths(100'000'000);
  EXPECT_TRUE(run(k + 1, long_paths).is_continue());
  EXPECT_FALSE(long_paths.exhausted());
  EXPECT_GT(100'000'000 - long_paths.left(), search_alone);
  SearchSteps few(search_alone);
  EXPECT_TRUE(run(k + 1, few).is_continue());
  EXPECT_TRUE(few.exhausted());
  EXPECT_EQ(reported, 0);
}

// Giving up restores the partial assignment the search started from, as a
// search run to its end does.
TEST(Vf2Rdkit, SearchOutOfStepsRestoresTheState) {
  const Graph pattern = G(3, {{0, 1}, {1, 2}});
  const Graph host = G(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  const auto plan = vf2_rdkit::plan(pattern);
  std::vector<std::uint64_t> assignment(3, vf2_rdkit::unset);
  std::vector<std::uint8_t> used(5, 0);
  std::vector<std::uint64_t> output(3, 0);
  assignment[0] = 1;
  used[1] = 1;
  std::size_t found = 0;
  auto visitor = [&](std::span<const NodeId>) { return ++found, ControlFlow<>::continue_(); };
  vesk::graph::SearchSteps steps(2);
  vesk::graph::MatchAdapter<decltype(visitor)> adapter(visitor, 3, &steps);
  auto np = yes_nodes;
  auto ep = yes_edges;
  const auto flow = vf2_rdkit::vf2rdkit_search(host, plan, std::span(assignment), std::span(used), np, ep,
                                               std::span(output), adapter);
  EXPECT_TRUE(flow.is_continue());
  EXPECT_TRUE(steps.exhausted());
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(assignment, (std::vector<std::uint64_t>{1, vf2_rdkit::unset, vf2_rdkit::unset}));
  EXPECT_EQ(used, (std::vector<std::uint8_t>{0, 1, 0, 0, 0}));
}

// A long path pattern runs on the explicit stack, not the thread's.
TEST(Vf2Rdkit, LongPatternDoesNotRecurse) {
  const std::uint32_t n = 300000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;
  for (std::uint32_t i = 1; i < n; ++i) path.emplace_back(i - 1, i);
  const Graph g = G(n, path);
  const auto found = matches(g, g, [](NodeId p, NodeId h) { return p.value == 0 ? h.value == 0 : true; });
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0][n - 1], n - 1);
}

}  // namespace

namespace {

// Links between random pairs of distinct nodes, each stored at both ends: a
// link from a to b with label 0 and back with label 1 (as a dative bond's
// acceptor and donor hold them).
vesk::graph::Links random_links(std::mt19937& rng, std::size_t n, std::size_t count) {
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> triples;
  for (std::size_t k = 0; k < count && n > 1; ++k) {
    const auto a = static_cast<std::uint32_t>(rng() % n);
    const auto b = static_cast<std::uint32_t>(rng() % n);
    if (a == b) continue;
    triples.emplace_back(a, b, 0);
    triples.emplace_back(b, a, 1);
  }
  return vesk::graph::Links(n, std::move(triples));
}

}  // namespace

TEST(Vf2Rdkit, LinksKeepTheMatchesThatKeepThem) {
  // With links, the search lists exactly the plain search's matches that keep
  // every pattern link, each once, over patterns that edges leave in pieces
  // (the links then lead the search from piece to piece). Its sequence comes
  // from the pattern's shape, so the order may differ.
  std::mt19937 rng(31);
  std::size_t linked_matches = 0;
  for (int round = 0; round < 600; ++round) {
    const std::size_t hn = 2 + rng() % 9, pn = 1 + rng() % 6;
    const Graph host = random_graph(rng, hn, rng() % 14, false);
    const Graph pattern = random_graph(rng, pn, rng() % 4, false);
    const auto host_links = random_links(rng, hn, rng() % 14);
    const auto pattern_links = random_links(rng, pn, rng() % 6);
    std::vector<int> hl(hn), pl(pn);
    for (int& x : hl) x = static_cast<int>(rng() % 2);
    for (int& x : pl) x = static_cast<int>(rng() % 2);
    const auto np = [&](NodeId p, NodeId h) { return pl[p.index()] == hl[h.index()]; };
    const auto collect = [&](const vesk::graph::Links* h, const vesk::graph::Links* p) {
      std::vector<Match> out;
      vesk::graph::visit_linked_subgraph_isomorphisms(host, pattern, h, p, np, yes_edges, kVf2Rdkit,
                                                      [&](std::span<const NodeId> m) {
                                                        Match row;
                                                        for (const NodeId v : m) row.push_back(v.value);
                                                        out.push_back(row);
                                                        return ControlFlow<>::continue_();
                                                      });
      return out;
    };
    std::vector<Match> expected;
    for (const Match& m : collect(nullptr, nullptr)) {
      bool keeps = true;
      for (std::uint32_t v = 0; v < pn; ++v)
        for (const vesk::graph::Link l : pattern_links.run(v))
          keeps = keeps && host_links.has(m[v], vesk::graph::Link{m[l.node], l.label});
      if (keeps) expected.push_back(m);
    }
    auto got = collect(&host_links, &pattern_links);
    std::ranges::sort(got);
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected) << "round " << round;
    linked_matches += expected.size();
  }
  EXPECT_GT(linked_matches, 100u);
}

TEST(Vf2Rdkit, LinksLeadTheSearchToPiecesThatOnlyLinksJoin) {
  // A star of five nodes held by links alone, in 300 copies: the plain search
  // tries every host node for every piece; the linked one reaches each leaf
  // through the centre's links.
  const std::size_t copies = 300;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> star, many;
  for (std::uint32_t leaf = 1; leaf < 5; ++leaf) {
    star.emplace_back(0, leaf, 0);
    star.emplace_back(leaf, 0, 1);
  }
  for (std::uint32_t c = 0; c < copies; ++c)
    for (const auto& [a, b, l] : star) many.emplace_back(5 * c + a, 5 * c + b, l);
  // The pattern numbered with the centre last: no piece is an edge's.
  const Graph pattern = G(5, {});
  const Graph host = G(5 * copies, {});
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> renumbered;
  for (const auto& [a, b, l] : star) renumbered.emplace_back((a + 4) % 5, (b + 4) % 5, l);
  const vesk::graph::Links pattern_links(5, renumbered);
  const vesk::graph::Links host_links(5 * copies, many);
  vesk::graph::SearchSteps steps(200'000);
  std::size_t found = 0;
  vesk::graph::visit_linked_subgraph_isomorphisms(
      host, pattern, &host_links, &pattern_links, yes_nodes, yes_edges, kVf2Rdkit,
      [&](std::span<const NodeId>) {
        ++found;
        return ControlFlow<>::continue_();
      },
      &steps);
  EXPECT_FALSE(steps.exhausted());
  EXPECT_EQ(found, copies * 24);
}

TEST(Vf2Rdkit, LinkedSequenceDoesNotHangOnTheNumbering) {
  // The sequence of a pattern with links comes from its shape: every
  // numbering of the pattern finds the same matches for about the same work. Pattern: a
  // ring of eight nodes with a chord, two nodes of which hold links to two
  // extra nodes; host: 40 copies of it.
  const std::size_t n = 10, copies = 40;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5},
                                                             {5, 6}, {6, 7}, {7, 0}, {0, 4}};
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> links{{8, 2, 0}, {2, 8, 1}, {9, 6, 0},
                                                                             {6, 9, 1}, {9, 2, 0}, {2, 9, 1}};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> host_edges;
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> host_links;
  for (std::uint32_t c = 0; c < copies; ++c) {
    const auto o = static_cast<std::uint32_t>(c * n);
    for (const auto& [a, b] : edges) host_edges.emplace_back(o + a, o + b);
    for (const auto& [a, b, l] : links) host_links.emplace_back(o + a, o + b, l);
  }
  const Graph host = G(n * copies, host_edges);
  const vesk::graph::Links hl(n * copies, host_links);
  std::mt19937 rng(5);
  std::set<std::vector<Match>> lists;
  std::set<std::uint64_t> works;
  for (int round = 0; round < 8; ++round) {
    std::vector<std::uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pe;
    for (const auto& [a, b] : edges) pe.emplace_back(perm[a], perm[b]);
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> plinks;
    for (const auto& [a, b, l] : links) plinks.emplace_back(perm[a], perm[b], l);
    const Graph pattern = G(n, pe);
    const vesk::graph::Links pl(n, plinks);
    vesk::graph::SearchSteps steps(10'000'000);
    std::vector<Match> found;
    vesk::graph::visit_linked_subgraph_isomorphisms(
        host, pattern, &hl, &pl, yes_nodes, yes_edges, kVf2Rdkit,
        [&](std::span<const NodeId> m) {
          Match row(n);
          for (std::uint32_t v = 0; v < n; ++v) row[v] = m[perm[v]].value;  // in the first numbering
          found.push_back(row);
          return ControlFlow<>::continue_();
        },
        &steps);
    EXPECT_FALSE(steps.exhausted());
    std::ranges::sort(found);
    lists.insert(found);
    works.insert(steps.left());
  }
  EXPECT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists.begin()->size(), copies * 2);
  // Which mapped neighbour supplies the candidates still follows the
  // numbering among alike ones, so the work differs a little, not in kind.
  const std::uint64_t most = 10'000'000 - *works.begin(), least = 10'000'000 - *works.rbegin();
  EXPECT_LE(2 * most, 3 * least) << least << " to " << most << " steps";
}
