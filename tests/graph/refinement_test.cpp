// Neighbourhoods, duplicate environments, Weisfeiler–Lehman refinement and
// circular identifiers, run with small stand-in schemes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "random_graph.hpp"
#include "support.hpp"
#include "vesk/graph/algorithms/circular.hpp"
#include "vesk/graph/algorithms/refinement.hpp"
#include "vesk/graph/algorithms/traversal.hpp"

namespace {

using graph_test::random_graph;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::BondPair;
using vesk::graph::circular_refine;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::LabelledColour;
using vesk::graph::neighborhood;
using vesk::graph::NeighborhoodEntry;
using vesk::graph::Refinement;
using vesk::graph::remove_duplicate_environments;
using vesk::graph::remove_duplicate_environments_within;
using Ids = std::vector<std::uint64_t>;
using graph_test::stop_message;

Endpoints E(std::uint32_t a, std::uint32_t b) { return {NodeId(a), NodeId(b)}; }
NeighborhoodEntry NE(std::uint32_t node, std::uint32_t d) { return {NodeId(node), d}; }

Graph path(std::uint32_t n) {
  std::vector<Endpoints> edges;
  for (std::uint32_t u = 1; u < n; ++u) edges.push_back(E(u - 1, u));
  return Graph::new_(n, edges);
}

Graph cycle(std::uint32_t n) {
  std::vector<Endpoints> edges;
  for (std::uint32_t u = 0; u < n; ++u) edges.push_back(E(u, (u + 1) % n));
  return Graph::new_(n, edges);
}

// Distances from `c` by a plain breadth-first search; UINT32_MAX when unreachable.
std::vector<std::uint32_t> distances(const Graph& g, std::uint32_t c) {
  std::vector<std::uint32_t> d(g.node_count(), UINT32_MAX);
  std::vector<std::uint32_t> queue{c};
  d[c] = 0;
  for (std::size_t i = 0; i < queue.size(); ++i)
    for (const auto& nb : g.neighbors(NodeId(queue[i])))
      if (d[nb.node.index()] == UINT32_MAX) {
        d[nb.node.index()] = d[queue[i]] + 1;
        queue.push_back(static_cast<std::uint32_t>(nb.node.index()));
      }
  return d;
}

// ---- neighbourhood ----

TEST(Neighborhood, ExamplesAndBounds) {
  const Graph p = path(4);
  EXPECT_EQ(neighborhood(p, NodeId(1), 0), (std::vector{NE(1, 0)}));
  EXPECT_EQ(neighborhood(p, NodeId(1), 1), (std::vector{NE(1, 0), NE(0, 1), NE(2, 1)}));
  EXPECT_EQ(neighborhood(p, NodeId(0), 9), (std::vector{NE(0, 0), NE(1, 1), NE(2, 2), NE(3, 3)}));
  // A self-loop and parallel edges reach nothing twice.
  const Graph g = Graph::new_(3, {E(0, 0), E(0, 1), E(1, 0), E(2, 1)});
  EXPECT_EQ(neighborhood(g, NodeId(0), 2), (std::vector{NE(0, 0), NE(1, 1), NE(2, 2)}));
  EXPECT_EQ(stop_message([&] { neighborhood(p, NodeId(4), 1); }), "node id NodeId(4) is out of range for 4 nodes");
}

TEST(Neighborhood, AgreesWithPlainBreadthFirstSearch) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    const std::uint32_t n = 1 + rng() % 12;
    const Graph g = random_graph(rng, n, rng() % 16);
    const std::uint32_t c = rng() % n;
    const std::uint32_t radius = rng() % 5;
    const auto d = distances(g, c);
    const auto got = neighborhood(g, NodeId(c), radius);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].distance, d[got[i].node.index()]);
      if (i > 0) {
        EXPECT_LE(got[i - 1].distance, got[i].distance);
      }
      EXPECT_TRUE(seen.insert(static_cast<std::uint32_t>(got[i].node.index())).second);
    }
    EXPECT_EQ(got.front(), NE(c, 0));
    std::size_t within = 0;
    for (const auto x : d) within += x <= radius;
    EXPECT_EQ(got.size(), within);
  }
}

// ---- duplicate environments ----

// Oracle: the environment of v in round k is every edge with an endpoint at
// distance <= k - 1 from v; keep the smallest (round, id) per environment.
Ids duplicate_environments_oracle(const Graph& g, const std::vector<Ids>& layers, std::uint32_t iterations) {
  Ids out = layers[0];
  if (iterations == 0) return out;
  std::map<std::vector<std::uint32_t>, std::pair<std::uint32_t, std::uint64_t>> table;
  for (std::uint32_t v = 0; v < g.node_count(); ++v) {
    const auto d = distances(g, v);
    for (std::uint32_t k = 1; k <= iterations; ++k) {
      std::vector<std::uint32_t> key;
      for (std::uint32_t e = 0; e < g.edge_count(); ++e) {
        const auto [a, b] = g.edge_endpoints(EdgeId(e));
        if (d[a.index()] < k || d[b.index()] < k) key.push_back(e);
      }
      const std::pair<std::uint32_t, std::uint64_t> offer{k, layers[k][v]};
      auto [it, inserted] = table.try_emplace(key, offer);
      if (!inserted) it->second = std::min(it->second, offer);
    }
  }
  Ids kept;
  for (const auto& [key, value] : table) kept.push_back(value.second);
  std::sort(kept.begin(), kept.end());
  out.insert(out.end(), kept.begin(), kept.end());
  return out;
}

TEST(DuplicateEnvironments, Examples) {
  const Graph edge = Graph::new_(2, {E(0, 1)});
  EXPECT_EQ(remove_duplicate_environments(edge, std::vector<Ids>{{5, 6}}, 0), (Ids{5, 6}));
  EXPECT_EQ(remove_duplicate_environments(edge, std::vector<Ids>{{5, 6}, {9, 8}}, 0), (Ids{5, 6}));
  // Both ends of one edge share the environment {edge 0}: the smaller id wins.
  EXPECT_EQ(remove_duplicate_environments(edge, std::vector<Ids>{{5, 6}, {9, 8}}, 1), (Ids{5, 6, 8}));
  // Isolated nodes share the empty environment in every round: one id, the
  // smallest of round 1.
  const Graph isolated = Graph::new_(3, {E(0, 1)});
  EXPECT_EQ(remove_duplicate_environments(isolated, std::vector<Ids>{{1, 2, 3}, {40, 30, 20}, {4, 5, 6}}, 2),
            (Ids{1, 2, 3, 20, 30}));
  // Isolated nodes only: one id for all of them.
  const Graph bare = Graph::new_(2, {});
  EXPECT_EQ(remove_duplicate_environments(bare, std::vector<Ids>{{1, 2}, {7, 3}, {0, 0}}, 2), (Ids{1, 2, 3}));
  // A graph without nodes: layer 0, whatever the iterations.
  EXPECT_EQ(remove_duplicate_environments(Graph(), std::vector<Ids>{{}}, 3), Ids{});
  // Path 0-1-2, two rounds. Round 1: {0} at node 0, {0, 1} at node 1, {1} at
  // node 2. Round 2: {0, 1} everywhere, already met in round 1.
  const Graph p = path(3);
  EXPECT_EQ(remove_duplicate_environments(p, std::vector<Ids>{{1, 1, 1}, {10, 11, 12}, {1, 2, 3}}, 2),
            (Ids{1, 1, 1, 10, 11, 12}));
}

TEST(DuplicateEnvironments, AgreesWithOracle) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t n = 1 + rng() % 10;
    const Graph g = random_graph(rng, n, rng() % 14);
    const std::uint32_t iterations = rng() % 5;
    std::vector<Ids> layers(iterations + 1);
    // Few distinct ids, so ties between rounds and nodes are common.
    for (auto& layer : layers)
      for (std::uint32_t v = 0; v < n; ++v) layer.push_back(rng() % 6);
    EXPECT_EQ(remove_duplicate_environments(g, layers, iterations),
              duplicate_environments_oracle(g, layers, iterations));
  }
}

// The walk reads the bonds within reach of each node once per node, and a
// node stops once its environment stops growing or holds its component: a
// budget of exactly the steps it reads is enough, one fewer is not.
TEST(DuplicateEnvironments, WithinStepsAgreesOrRunsOut) {
  std::mt19937 rng(5);
  struct Case {
    Graph g;
    std::uint32_t iterations;
  };
  std::vector<Endpoints> star;
  for (std::uint32_t leaf = 1; leaf < 40; ++leaf) star.push_back(E(0, leaf));
  for (Case& c : std::vector<Case>{{path(200), 30}, {Graph::new_(40, star), 6}, {random_graph(rng, 30, 60), 8}}) {
    std::vector<Ids> layers(c.iterations + 1);
    for (auto& layer : layers)
      for (std::uint32_t v = 0; v < c.g.node_count(); ++v) layer.push_back(rng() % 50);
    std::uint64_t steps = UINT64_MAX;
    const auto full = remove_duplicate_environments_within(c.g, layers, c.iterations, steps);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, duplicate_environments_oracle(c.g, layers, c.iterations));
    const std::uint64_t used = UINT64_MAX - steps;
    // At most every neighbour entry of the graph per node (and per check).
    EXPECT_LE(used, 4 * std::uint64_t{c.g.node_count()} * c.g.edge_count());
    steps = used;
    EXPECT_EQ(remove_duplicate_environments_within(c.g, layers, c.iterations, steps), full);
    EXPECT_EQ(steps, 0u);
    steps = used - 1;
    EXPECT_EQ(remove_duplicate_environments_within(c.g, layers, c.iterations, steps), std::nullopt);
  }
  // A chain's nodes each read about four bonds per round, not the sum of
  // their environments over the rounds; near each end about R^2 / 2
  // environments repeat a neighbour's and are compared bond by bond.
  const Graph chain = path(1000);
  std::vector<Ids> layers(101, Ids(1000, 1));
  std::uint64_t steps = UINT64_MAX;
  ASSERT_TRUE(remove_duplicate_environments_within(chain, layers, 100, steps).has_value());
  EXPECT_LE(UINT64_MAX - steps, 1000u * 2 * 2 * 100 + 2 * 2 * 100 * 100 * 100);
}

// Graphs with hubs: a few nodes joined to most others, beside random edges,
// loops and repeated edges, so that frontiers hold hubs and edges between
// frontier nodes of every degree order.
TEST(DuplicateEnvironments, AgreesWithOracleAroundHubs) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint32_t n = 2 + rng() % 30;
    std::vector<Endpoints> edges;
    const std::uint32_t hubs = 1 + rng() % std::min(3u, n);
    for (std::uint32_t h = 0; h < hubs; ++h)
      for (std::uint32_t v = 0; v < n; ++v)
        if (v != h && rng() % 4 != 0) edges.push_back(E(h, v));
    for (std::uint32_t k = rng() % 12; k > 0; --k) edges.push_back(E(rng() % n, rng() % n));
    std::shuffle(edges.begin(), edges.end(), rng);
    const Graph g = Graph::new_(n, edges);
    const std::uint32_t iterations = rng() % 5;
    std::vector<Ids> layers(iterations + 1);
    for (auto& layer : layers)
      for (std::uint32_t v = 0; v < n; ++v) layer.push_back(rng() % 6);
    EXPECT_EQ(remove_duplicate_environments(g, layers, iterations),
              duplicate_environments_oracle(g, layers, iterations));
  }
}

// A hub at the edge of many environments is not read out for each of them:
// at radius 2 a star of 10^4 leaves, and two such stars joined at their
// centres (whose leaves share an environment that is not the whole graph,
// so they are compared), take a few steps per edge.
TEST(DuplicateEnvironments, HubsAtTheFrontierCostStepsLinearInTheEdges) {
  const auto star = [](std::uint32_t centres, std::uint32_t leaves) {
    std::vector<Endpoints> edges;
    for (std::uint32_t c = 1; c < centres; ++c) edges.push_back(E(0, c));
    for (std::uint32_t c = 0; c < centres; ++c)
      for (std::uint32_t leaf = 0; leaf < leaves; ++leaf) edges.push_back(E(c, centres + c * leaves + leaf));
    return Graph::new_(centres * (leaves + 1), edges);
  };
  for (const auto& [centres, leaves] : {std::pair(1u, 10000u), std::pair(2u, 5000u)}) {
    const Graph g = star(centres, leaves);
    std::vector<Ids> layers(3);
    for (auto& layer : layers)
      for (std::uint32_t v = 0; v < g.node_count(); ++v) layer.push_back(v % 7);
    std::uint64_t steps = UINT64_MAX;
    const auto got = remove_duplicate_environments_within(g, layers, 2, steps);
    ASSERT_TRUE(got.has_value());
    EXPECT_LE(UINT64_MAX - steps, 16 * std::uint64_t{g.edge_count()});
    // Layer 0, then: round 1 one environment per edge (each leaf's own edge,
    // the centres' own stars), round 2 one per centre.
    EXPECT_EQ(got->size(), g.node_count() + g.edge_count() + centres);
  }
  // The oracle on smaller stars of the same shapes.
  for (const auto& [centres, leaves] : {std::pair(1u, 60u), std::pair(2u, 40u), std::pair(3u, 20u)}) {
    const Graph g = star(centres, leaves);
    for (std::uint32_t iterations = 1; iterations <= 4; ++iterations) {
      std::vector<Ids> layers(iterations + 1);
      for (auto& layer : layers)
        for (std::uint32_t v = 0; v < g.node_count(); ++v) layer.push_back((v * 2654435761u) % 11);
      EXPECT_EQ(remove_duplicate_environments(g, layers, iterations),
                duplicate_environments_oracle(g, layers, iterations));
    }
  }
}

TEST(DuplicateEnvironments, StopsOnMissingLayers) {
  const Graph p = path(3);
  EXPECT_EQ(stop_message([&] { remove_duplicate_environments(p, std::vector<Ids>{}, 0); }),
            "index out of range: the identifier layers lack layer 0");
  EXPECT_EQ(stop_message([&] {
              remove_duplicate_environments(p, std::vector<Ids>{{1, 2, 3}, {1, 2, 3}}, 2);
            }),
            "index out of range: 2 identifier layers for 2 iterations");
  EXPECT_EQ(stop_message([&] {
              remove_duplicate_environments(p, std::vector<Ids>{{1, 2, 3}, {1, 2}}, 1);
            }),
            "index out of range: identifier layer 1 has 2 entries for 3 nodes");
}

// ---- Weisfeiler–Lehman refinement ----

// Exact refinement: a colour is the number of its (own colour, sorted pairs)
// signature in the order signatures were first met, so two nodes share a colour
// exactly when their signatures agree. Seeds are their own colours.
struct InterningScheme {
  std::map<std::pair<std::uint64_t, std::vector<LabelledColour>>, std::uint64_t>* table;
  std::uint64_t seed_hash(std::uint64_t seed) const { return seed; }
  std::uint64_t refine(std::uint64_t own, std::span<const LabelledColour> pairs) const {
    std::vector<LabelledColour> sorted(pairs.begin(), pairs.end());
    std::sort(sorted.begin(), sorted.end());
    return table->try_emplace({own, std::move(sorted)}, 1000 + table->size()).first->second;
  }
  std::uint64_t graph_hash(std::span<const std::uint64_t> colours) const {
    std::uint64_t sum = 0;
    for (const auto c : colours) sum += c;
    return sum;
  }
};
static_assert(vesk::graph::RefinementHash<InterningScheme>);

// Records every call it receives.
struct RecordingScheme {
  struct Log {
    std::vector<std::uint64_t> seeds;
    std::vector<std::pair<std::uint64_t, std::vector<LabelledColour>>> refines;
    std::vector<std::vector<std::uint64_t>> graph_hashes;
  };
  Log* log;
  std::uint64_t seed_hash(std::uint64_t seed) const {
    log->seeds.push_back(seed);
    return seed * 10;
  }
  std::uint64_t refine(std::uint64_t own, std::span<const LabelledColour> pairs) const {
    log->refines.emplace_back(own, std::vector<LabelledColour>(pairs.begin(), pairs.end()));
    return own + 1;
  }
  std::uint64_t graph_hash(std::span<const std::uint64_t> colours) const {
    log->graph_hashes.emplace_back(colours.begin(), colours.end());
    return 77;
  }
};

Refinement<> refine_exact(const Graph& g, std::optional<std::uint32_t> rounds, std::vector<std::uint64_t> seeds = {}) {
  std::map<std::pair<std::uint64_t, std::vector<LabelledColour>>, std::uint64_t> table;
  if (seeds.empty()) seeds.assign(g.node_count(), 1);
  return vesk::graph::refine(
      g, InterningScheme{&table}, rounds, [&](NodeId v) { return seeds[v.index()]; }, [](EdgeId) { return 0; });
}

TEST(Refine, RoundCounts) {
  // (graph, round limit, rounds in the result)
  struct Case {
    Graph g;
    std::optional<std::uint32_t> limit;
    std::size_t rounds;
  };
  const std::vector<Case> cases = {
      {path(3), 0, 1},
      {path(3), 4, 5},
      {Graph(), std::nullopt, 1},   // the bound is the node count, 0
      {cycle(6), std::nullopt, 2},  // stable from the start: one round, kept
      {path(3), std::nullopt, 3},   // round 1 splits off the middle, round 2 changes nothing
      {Graph::new_(1, {}), std::nullopt, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(refine_exact(c.g, c.limit).rounds.size(), c.rounds) << vesk::debug(c.limit);
  // On a path of n nodes round r tells apart the nodes up to distance r from
  // an end, so the colouring has ceil(n / 2) cells from round ceil(n / 2) - 1
  // on and the refinement ends with round ceil(n / 2).
  for (std::uint32_t n = 1; n <= 12; ++n) {
    const auto r = refine_exact(path(n), std::nullopt);
    EXPECT_EQ(r.rounds.size(), (n + 1) / 2 + 1) << n;
    EXPECT_EQ(vesk::graph::cell_count(r.rounds.back()), (n + 1) / 2) << n;
  }
  // A count larger than needed still runs every round.
  EXPECT_EQ(refine_exact(path(2), 5).rounds.size(), 6u);
}

// Colours carry their round in the high half; odd rounds tell nodes apart by
// degree, even rounds merge everything again, so the number of distinct
// colours alternates and never settles.
struct AlternatingScheme {
  std::uint64_t seed_hash(std::uint64_t) const { return 0; }
  std::uint64_t refine(std::uint64_t own, std::span<const LabelledColour> pairs) const {
    const std::uint64_t round = (own >> 32) + 1;
    return round << 32 | (round % 2 == 1 ? pairs.size() : 0);
  }
  std::uint64_t graph_hash(std::span<const std::uint64_t> colours) const { return colours.size(); }
};

TEST(Refine, WithoutCountStopsAtTheNodeCount) {
  // Path 0-1-2: 1, 2, 1, 2 distinct colours in rounds 0 .. 3; never stable, so
  // the refinement ends after n = 3 rounds.
  const auto r = vesk::graph::refine(
      path(3), AlternatingScheme{}, std::nullopt, [](NodeId) { return 0; }, [](EdgeId) { return 0; });
  ASSERT_EQ(r.rounds.size(), 4u);
  EXPECT_EQ(r.rounds[3], (Ids{3ull << 32 | 1, 3ull << 32 | 2, 3ull << 32 | 1}));
  // A stable round is judged against the round just before it, not against
  // any earlier one: round 2 has as many colours as round 0 and goes on.
  const auto four = vesk::graph::refine(
      path(4), AlternatingScheme{}, std::nullopt, [](NodeId) { return 0; }, [](EdgeId) { return 0; });
  EXPECT_EQ(four.rounds.size(), 5u);
}

TEST(Refine, PathOfThree) {
  const auto r = refine_exact(path(3), std::nullopt);
  ASSERT_EQ(r.rounds.size(), 3u);
  EXPECT_EQ(r.rounds[0], (Ids{1, 1, 1}));
  EXPECT_EQ(r.rounds[1], (Ids{1000, 1001, 1000}));
  EXPECT_EQ(r.rounds[2], (Ids{1002, 1003, 1002}));
  EXPECT_EQ(r.graph_hash, 1002u + 1003 + 1002);
  EXPECT_EQ(r.features(), (Ids{1, 1000, 1001, 1002, 1003}));
  const auto counts = r.counts();
  EXPECT_EQ(counts.size(), 5u);
  EXPECT_EQ(counts.at(1), 3u);
  EXPECT_EQ(counts.at(1000), 2u);
  EXPECT_EQ(counts.at(1003), 1u);
}

TEST(Refine, HandsTheSchemeItsArgumentsInStoredOrder) {
  // Node 0 has a self-loop (edge 0) and two parallel edges to node 1 (edges 1
  // and 2); node 2 is isolated.
  const Graph g = Graph::new_(3, {E(0, 0), E(1, 0), E(0, 1)});
  RecordingScheme::Log log;
  std::vector<std::uint32_t> seeds_asked;
  std::vector<std::uint32_t> labels_asked;
  const auto r = vesk::graph::refine(
      g, RecordingScheme{&log}, 1,
      [&](NodeId v) {
        seeds_asked.push_back(v.value);
        return 5 - v.value;
      },
      [&](EdgeId e) {
        labels_asked.push_back(e.value);
        return 100 + e.value;
      });
  EXPECT_EQ(seeds_asked, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(log.seeds, (Ids{5, 4, 3}));
  EXPECT_EQ(labels_asked, (std::vector<std::uint32_t>{0, 0, 1, 2, 1, 2}));
  using P = std::vector<LabelledColour>;
  ASSERT_EQ(log.refines.size(), 3u);
  EXPECT_EQ(log.refines[0], std::pair(std::uint64_t{50}, P{{100, 50}, {100, 50}, {101, 40}, {102, 40}}));
  EXPECT_EQ(log.refines[1], std::pair(std::uint64_t{40}, P{{101, 50}, {102, 50}}));
  EXPECT_EQ(log.refines[2], std::pair(std::uint64_t{30}, P{}));
  EXPECT_EQ(log.graph_hashes, (std::vector<Ids>{{51, 41, 31}}));
  EXPECT_EQ(r.rounds, (std::vector<Ids>{{50, 40, 30}, {51, 41, 31}}));
  EXPECT_EQ(r.graph_hash, 77u);

  // A count of 0: round 0 only, hashed.
  log = {};
  const auto r0 = vesk::graph::refine(
      g, RecordingScheme{&log}, 0, [](NodeId) { return 1; }, [](EdgeId) { return 0; });
  EXPECT_EQ(r0.rounds, (std::vector<Ids>{{10, 10, 10}}));
  EXPECT_TRUE(log.refines.empty());
  EXPECT_EQ(log.graph_hashes, (std::vector<Ids>{{10, 10, 10}}));
}

TEST(Refine, CountsAndFeaturesOnRandomGraphs) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 100; ++trial) {
    const std::uint32_t n = 1 + rng() % 12;
    const Graph g = random_graph(rng, n, rng() % 16);
    std::vector<std::uint64_t> seeds(n);
    for (auto& s : seeds) s = rng() % 3;
    const auto r = refine_exact(g, std::nullopt, seeds);
    ASSERT_GE(r.rounds.size(), 2u);
    ASSERT_LE(r.rounds.size(), n + 1);
    // Only the last round repeats the cell count of the one before.
    for (std::size_t k = 1; k + 1 < r.rounds.size(); ++k)
      EXPECT_LT(vesk::graph::cell_count(r.rounds[k - 1]), vesk::graph::cell_count(r.rounds[k]));
    std::size_t total = 0;
    for (const auto& [colour, count] : r.counts()) total += count;
    EXPECT_EQ(total, n * r.rounds.size());
    const auto features = r.features();
    EXPECT_TRUE(std::adjacent_find(features.begin(), features.end(), std::greater_equal<>()) == features.end());
    EXPECT_EQ(features.size(), r.counts().size());
  }
}

TEST(CellCount, CountsDistinctValues) {
  EXPECT_EQ(vesk::graph::cell_count(Ids{}), 0u);
  EXPECT_EQ(vesk::graph::cell_count(Ids{3, 1, 3, 2, 1}), 3u);
  // The table the refinement counts with, reused from list to list.
  vesk::graph::detail::DistinctColours table;
  std::mt19937 rng(9);
  for (int trial = 0; trial < 50; ++trial) {
    Ids colours(rng() % 300);
    const std::uint64_t spread = 1 + rng() % 400;
    for (auto& c : colours) c = (rng() % spread) << (rng() % 2 == 0 ? 0 : 40);
    EXPECT_EQ(table.count(colours), vesk::graph::cell_count(colours)) << trial;
    std::map<std::uint64_t, std::size_t> counts;
    for (const auto c : colours) ++counts[c];
    EXPECT_EQ(table.sorted_counts(colours),
              (std::vector<std::pair<std::uint64_t, std::size_t>>(counts.begin(), counts.end())))
        << trial;
  }
}

// The rounds to the fixpoint found by refining the partition without hashing
// are those of the exact refinement, on random graphs (loops, parallel edges,
// labelled edges, several seeds) and on paths; the sorted counts are the
// counts; a cap below the fixpoint's rounds gives none, one at them the
// refinement.
TEST(FixpointRounds, AgreeWithTheExactRefinement) {
  std::mt19937 rng(4);
  const auto check_graph = [&](const Graph& g, const Ids& seeds, const Ids& labels, const std::string& what) {
    std::map<std::pair<std::uint64_t, std::vector<LabelledColour>>, std::uint64_t> table;
    const auto seed = [&](NodeId v) { return seeds[v.index()]; };
    const auto label = [&](EdgeId e) { return labels[e.index()]; };
    const auto r = vesk::graph::refine(g, InterningScheme{&table}, std::nullopt, seed, label);
    const std::size_t needed = vesk::graph::fixpoint_rounds(g, seeds, labels);
    EXPECT_EQ(needed, r.rounds.size() - 1) << what;
    const auto counts = r.counts();
    const std::map<std::uint64_t, std::size_t> sorted(counts.begin(), counts.end());
    EXPECT_EQ(r.sorted_counts(), (std::vector<std::pair<std::uint64_t, std::size_t>>(sorted.begin(), sorted.end())))
        << what;
    table.clear();
    EXPECT_EQ(vesk::graph::refine_to_fixpoint(g, InterningScheme{&table}, needed, seed, label), r) << what;
    if (needed >= 1 && needed - 1 < g.node_count()) {
      table.clear();
      EXPECT_EQ(vesk::graph::refine_to_fixpoint(g, InterningScheme{&table}, needed - 1, seed, label), std::nullopt)
          << what;
    }
  };
  for (int trial = 0; trial < 600; ++trial) {
    const std::uint32_t n = rng() % 14;
    const Graph g = random_graph(rng, n, n == 0 ? 0 : rng() % 20);
    Ids seeds(n), labels(g.edge_count());
    const std::uint32_t kinds = 1 + rng() % 3, bond_kinds = 1 + rng() % 2;
    for (auto& x : seeds) x = rng() % kinds;
    for (auto& x : labels) x = rng() % bond_kinds;
    check_graph(g, seeds, labels, "trial " + std::to_string(trial));
  }
  for (const std::uint32_t n : {1u, 2u, 7u, 40u, 41u}) check_graph(path(n), Ids(n, 1), Ids(n, 0), "path");
  // A long path refines for half its length; its rounds are found without
  // going over every node in every round.
  EXPECT_EQ(vesk::graph::fixpoint_rounds(path(20001), Ids(20001, 1), Ids(20000, 0)), 10001u);
  EXPECT_EQ(vesk::graph::fixpoint_rounds(cycle(20000), Ids(20000, 1), Ids(20000, 0)), 1u);
  // A cap on the rounds: the count stops one past it.
  EXPECT_EQ(vesk::graph::fixpoint_rounds(path(20001), Ids(20001, 1), Ids(20000, 0), 10001), 10001u);
  EXPECT_EQ(vesk::graph::fixpoint_rounds(path(20001), Ids(20001, 1), Ids(20000, 0), 10000), 10001u);
  EXPECT_EQ(vesk::graph::fixpoint_rounds(path(20001), Ids(20001, 1), Ids(20000, 0), 99), 100u);
  EXPECT_EQ(vesk::graph::fixpoint_rounds(path(20001), Ids(20001, 1), Ids(20000, 0), 0), 1u);
}

// ---- circular identifiers ----

struct RecordingCircular {
  struct Log {
    std::vector<std::vector<std::uint32_t>> seeds;
    std::vector<std::tuple<std::uint32_t, std::uint64_t, std::vector<BondPair>>> combines;
  };
  Log* log;
  std::uint64_t seed_hash(std::span<const std::uint32_t> invariant) const {
    log->seeds.emplace_back(invariant.begin(), invariant.end());
    std::uint64_t h = 0;
    for (const auto x : invariant) h = h * 10 + x;
    return h;
  }
  std::uint64_t combine(std::uint32_t round, std::uint64_t own, std::span<const BondPair> pairs) const {
    log->combines.emplace_back(round, own, std::vector<BondPair>(pairs.begin(), pairs.end()));
    return own * 100 + round * 10 + pairs.size();
  }
};
static_assert(vesk::graph::CircularRefinementHash<RecordingCircular>);

TEST(CircularRefine, HandsTheSchemeSortedPairs) {
  // Node 0: parallel edges 0, 1 to node 1 with the same label; edge 2 to node 2.
  // Node 3 is isolated.
  const Graph g = Graph::new_(4, {E(0, 1), E(1, 0), E(2, 0)});
  const std::vector<std::uint32_t> labels{7, 7, 1};
  RecordingCircular::Log log;
  std::vector<std::uint32_t> labels_asked;
  const auto ids = circular_refine(
      g, RecordingCircular{&log},
      [](NodeId v) {
        return std::vector<std::uint32_t>{v.value, 2};
      },
      [&](EdgeId e) {
        labels_asked.push_back(e.value);
        return labels[e.index()];
      },
      2);
  EXPECT_EQ(log.seeds, (std::vector<std::vector<std::uint32_t>>{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
  ASSERT_EQ(log.combines.size(), 8u);
  using P = std::vector<BondPair>;
  EXPECT_EQ(log.combines[0], std::tuple(1u, std::uint64_t{2}, P{{1, 22}, {7, 12}, {7, 12}}));
  EXPECT_EQ(log.combines[1], std::tuple(1u, std::uint64_t{12}, P{{7, 2}, {7, 2}}));
  EXPECT_EQ(log.combines[3], std::tuple(1u, std::uint64_t{32}, P{}));
  EXPECT_EQ(log.combines[4], std::tuple(2u, std::uint64_t{213}, P{{1, 2211}, {7, 1212}, {7, 1212}}));
  EXPECT_EQ(labels_asked.size(), 2 * 2 * g.edge_count());

  // The same features as reducing the rounds directly.
  const std::vector<Ids> layers{{2, 12, 22, 32}, {213, 1212, 2211, 3210}, {21323, 121222, 221121, 321020}};
  EXPECT_EQ(ids, remove_duplicate_environments(g, layers, 2));
}

TEST(CircularRefine, RadiusZeroKeepsEveryRoundZeroIdentifier) {
  RecordingCircular::Log log;
  const auto ids = circular_refine(
      path(3), RecordingCircular{&log}, [](NodeId) { return std::vector<std::uint32_t>{4}; }, [](EdgeId) { return 0u; },
      0);
  EXPECT_EQ(ids, (Ids{4, 4, 4}));
  EXPECT_TRUE(log.combines.empty());
}

}  // namespace
