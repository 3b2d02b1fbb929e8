// Graph algorithms on a molecule-like graph: connected-subgraph enumeration,
// Weisfeiler–Lehman and circular refinement (with a cheap stand-in scheme),
// common-subgraph enumeration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/graph/algorithms/circular.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"
#include "vesk/graph/algorithms/refinement.hpp"
#include "vesk/graph/algorithms/subgraphs.hpp"
#include "vesk/graph/graph.hpp"

namespace {

using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

// A chain of six-membered rings with short branches, every degree at most 4.
Graph molecule_like(std::uint32_t n) {
  std::vector<Endpoints> edges;
  // Links the nodes 0 to n - 1 into one path. For n = 50 that is 49 edges, and the loop below adds
  // 6 ring closures.
  for (std::uint32_t u = 1; u < n; ++u) edges.emplace_back(NodeId(u - 1), NodeId(u));
  // Each closure joins a node to the one five steps on, which makes a six-ring. The stride of 8
  // leaves two path nodes between rings, so with n = 50 the starts are 0, 8, ..., 40; a start at
  // 48 would need node 53 and is stopped by the bound.
  for (std::uint32_t start = 0; start + 5 < n; start += 8) edges.emplace_back(NodeId(start + 5), NodeId(start));
  return Graph::new_(n, edges);
}

// A bijective 64-bit mixer built from xor-shifts and odd multipliers, with products wrapping
// modulo 2^64. Zero maps to zero.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Colours for refine(). Neighbour pairs and final colours are combined by wrapping sums, so the
// order in which they arrive does not change a hash.
struct SumScheme {
  std::uint64_t seed_hash(std::uint64_t seed) const { return mix(seed); }
  std::uint64_t refine(std::uint64_t own, std::span<const vesk::graph::LabelledColour> pairs) const {
    std::uint64_t sum = 0;
    // Mixing each pair before adding keeps plain sums from colliding: with equal labels, colours
    // {1, 4} and {2, 3} would otherwise give the same total.
    for (const auto& [label, colour] : pairs) sum += mix(label * 31 + colour);
    return mix(own ^ sum);
  }
  std::uint64_t graph_hash(std::span<const std::uint64_t> colours) const {
    std::uint64_t sum = 0;
    for (const auto c : colours) sum += mix(c);
    return sum;
  }
};

// Identifiers for circular_refine(). Unlike SumScheme this folds its input step by step, so the
// result depends on the order of the pairs, and two atoms get equal ids only reliably when equal
// pairs come in the same order.
struct FoldScheme {
  std::uint64_t seed_hash(std::span<const std::uint32_t> invariant) const {
    std::uint64_t h = 0;
    for (const auto x : invariant) h = mix(h + x);
    return h;
  }
  std::uint64_t combine(std::uint32_t round, std::uint64_t own, std::span<const vesk::graph::BondPair> pairs) const {
    std::uint64_t h = mix(own + round);
    for (const auto& [label, id] : pairs) h = mix(h ^ (id + label));
    return h;
  }
};

void BM_ConnectedSubgraphs(benchmark::State& state) {
  const Graph g = molecule_like(50);
  const auto limit = static_cast<std::uint32_t>(state.range(0));
  std::int64_t visits = 0;
  for (auto _ : state) {
    std::int64_t c = 0;
    // The callback must return continue_() for the enumeration to run on; the subgraph itself is
    // ignored and just counted.
    vesk::graph::visit_connected_subgraphs(g, limit, [&](std::span<const EdgeId>) {
      ++c;
      return ControlFlow<>::continue_();
    });
    visits += c;
  }
  // Items are visited subgraphs, so the reported rate stays comparable between the two size
  // limits.
  state.SetItemsProcessed(visits);
}
BENCHMARK(BM_ConnectedSubgraphs)->Arg(5)->Arg(7);

void BM_RefineToFixpoint(benchmark::State& state) {
  const Graph g = molecule_like(50);
  for (auto _ : state) {
    // Nodes start from their degree and all edges share label 1, so colours can split through the
    // shape of the graph alone.
    auto r = vesk::graph::refine(
        g, SumScheme{}, std::nullopt, [&](NodeId v) { return std::uint64_t{g.neighbors(v).size()}; },
        [](EdgeId) { return std::uint64_t{1}; });
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RefineToFixpoint);

void BM_CircularRefineRadius2(benchmark::State& state) {
  const Graph g = molecule_like(50);
  for (auto _ : state) {
    // The invariant is a constant 6 followed by the degree, so atoms differ at the start by degree
    // alone.
    auto ids = vesk::graph::circular_refine(
        g, FoldScheme{},
        [&](NodeId v) {
          return std::array<std::uint32_t, 2>{6, static_cast<std::uint32_t>(g.neighbors(v).size())};
        },
        [](EdgeId) { return 1u; }, 2);
    benchmark::DoNotOptimize(ids);
  }
}
BENCHMARK(BM_CircularRefineRadius2);

void BM_CommonSubgraphs(benchmark::State& state) {
  // Two six-rings with one branch, nodes compatible by degree.
  const Graph a = Graph::new_(7, {{NodeId(0), NodeId(1)},
                                  {NodeId(1), NodeId(2)},
                                  {NodeId(2), NodeId(3)},
                                  {NodeId(3), NodeId(4)},
                                  {NodeId(4), NodeId(5)},
                                  {NodeId(5), NodeId(0)},
                                  {NodeId(0), NodeId(6)}});
  // The benchmark argument is cast straight to the enum without a check, so the Arg values below
  // must stay valid enumerator values.
  const auto algorithm = static_cast<vesk::graph::CommonSubgraphEnumerationAlgorithm>(state.range(0));
  // Node 0 has degree 3, node 6 degree 1 and the other five degree 2, so 1 + 1 + 25 = 27 node
  // pairs are compatible.
  const auto node = [&](NodeId i, NodeId j) { return a.neighbors(i).size() == a.neighbors(j).size(); };
  const auto edge = [](EdgeId, EdgeId) { return true; };
  std::int64_t pairings = 0;
  for (auto _ : state) {
    vesk::graph::enumerate_common_subgraphs(algorithm, a, a, node, edge, [&](std::span<const vesk::graph::NodePair>) {
      ++pairings;
      return ControlFlow<>::continue_();
    });
  }
  state.SetItemsProcessed(pairings);
}
BENCHMARK(BM_CommonSubgraphs)->Arg(0)->Arg(1);

}  // namespace
