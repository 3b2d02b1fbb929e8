// Shared CSR graph: construction, copying, neighbour runs and edge lookup.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vesk/graph/correspondence.hpp"
#include "vesk/graph/graph.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

// A molecule-like graph: a chain of six-membered rings with short branches,
// 50 nodes and about 55 edges, every degree at most 4.
std::vector<Endpoints> molecule_like_edges(std::uint32_t n) {
  std::vector<Endpoints> edges;
  for (std::uint32_t u = 1; u < n; ++u) edges.emplace_back(NodeId(u - 1), NodeId(u));
  // For n = 50 the starts 0, 8, 16, 24, 32 and 40 fit, which gives 6 closures on top of 49 path
  // edges, 55 in total.
  for (std::uint32_t start = 0; start + 5 < n; start += 8) edges.emplace_back(NodeId(start + 5), NodeId(start));
  return edges;
}

// The edge list is made once outside the loop, so an iteration pays for building the graph from a
// ready list and for destroying it.
void BM_BuildGraph50(benchmark::State& state) {
  const auto edges = molecule_like_edges(50);
  for (auto _ : state) {
    Graph g = Graph::new_(50, edges);
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BuildGraph50);

void BM_GrowGraph50EdgeByEdge(benchmark::State& state) {
  const auto edges = molecule_like_edges(50);
  for (auto _ : state) {
    // Starts with 50 nodes and no edges and then inserts the same 55 edges that BM_BuildGraph50
    // passes in one call, so the two times can be set side by side.
    Graph g = Graph::new_(50, {});
    for (const auto& [a, b] : edges) g.add_edge(a, b);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_GrowGraph50EdgeByEdge);

void BM_CopyGraph(benchmark::State& state) {
  const Graph g = Graph::new_(50, molecule_like_edges(50));
  for (auto _ : state) {
    // The copy is a fresh object in each iteration, so its destruction is timed as well.
    Graph copy = g;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyGraph);

// find_edge over every (u, v) pair of a 50-node molecule-like graph, and over
// a node of degree state.range(0) in a star.
void BM_FindEdgeMolecule(benchmark::State& state) {
  const Graph g = Graph::new_(50, molecule_like_edges(50));
  std::int64_t found = 0;
  for (auto _ : state) {
    // One pass makes 50 * 50 = 2,500 lookups, including u == v and both orders of a pair;
    // has_value() adds 0 or 1. The item count below must follow these bounds.
    for (std::uint32_t u = 0; u < 50; ++u)
      for (std::uint32_t v = 0; v < 50; ++v) found += g.find_edge(NodeId(u), NodeId(v)).has_value();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 50 * 50);
}
BENCHMARK(BM_FindEdgeMolecule);

void BM_FindEdgeStar(benchmark::State& state) {
  const auto degree = static_cast<std::uint32_t>(state.range(0));
  std::vector<Endpoints> edges;
  // Node 0 is the hub and nodes 1 to degree are its leaves, hence degree + 1 nodes in all.
  for (std::uint32_t v = 1; v <= degree; ++v) edges.emplace_back(NodeId(0), NodeId(v));
  const Graph g = Graph::new_(degree + 1, edges);
  // A fixed seed makes the query list the same in every run.
  std::mt19937 rng(1);
  std::vector<NodeId> queries;
  // The remainder runs from 0 to degree + 1, so hits are mixed with misses: 0 asks for a loop at
  // the hub, which the star lacks, and degree + 1 is no node of the star. With degree 4 the ids
  // are 0 to 5, of which 1 to 4 are leaves.
  for (int i = 0; i < 1024; ++i) queries.emplace_back(rng() % (degree + 2));
  std::int64_t found = 0;
  for (auto _ : state)
    for (const NodeId v : queries) found += g.find_edge(NodeId(0), v).has_value();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_FindEdgeStar)->Arg(4)->Arg(64)->Arg(4096);

// Walking every neighbour run through the owning view and through the record.
void BM_WalkNeighbors(benchmark::State& state) {
  const Graph g = Graph::new_(50, molecule_like_edges(50));
  // The sum is handed to DoNotOptimize after the loop so that the compiler cannot drop the walk as
  // unused.
  std::uint64_t sum = 0;
  for (auto _ : state)
    for (std::uint32_t u = 0; u < 50; ++u)
      for (const auto& nb : g.neighbors(NodeId(u))) sum += nb.node.value;
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_WalkNeighbors);

void BM_WalkRecordRuns(benchmark::State& state) {
  const Graph g = Graph::new_(50, molecule_like_edges(50));
  std::uint64_t sum = 0;
  for (auto _ : state) {
    // The record is fetched inside the clock, once per pass, while BM_WalkNeighbors asks the graph
    // anew for each node. Both add up the same node ids.
    const auto& csr = g.record();
    for (std::uint32_t u = 0; u < 50; ++u)
      for (const auto& nb : csr.run(NodeId(u))) sum += nb.node.value;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_WalkRecordRuns);

void BM_IsSimple50(benchmark::State& state) {
  const Graph g = Graph::new_(50, molecule_like_edges(50));
  for (auto _ : state) benchmark::DoNotOptimize(g.is_simple());
}
BENCHMARK(BM_IsSimple50);

// A 50-atom match given as pairs in scrambled order, as a substructure search
// hands them over.
void BM_CorrespondenceNew50(benchmark::State& state) {
  std::vector<std::pair<NodeId, NodeId>> pairs;
  // 31 shares no factor with 50, nor 17 with 60, so no left or right node repeats and the pairs
  // are one-to-one. For example i = 4 gives (124 % 50, 68 % 60) = (24, 8). Ten of the 60 right
  // nodes stay unmatched. Changing a multiplier or size must keep this property.
  for (std::uint32_t i = 0; i < 50; ++i) pairs.emplace_back(NodeId((i * 31) % 50), NodeId((i * 17) % 60));
  for (auto _ : state) {
    auto c = vesk::graph::Correspondence<NodeId>::new_(pairs, 50, 60);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CorrespondenceNew50);

void BM_CorrespondenceRightOf(benchmark::State& state) {
  std::vector<NodeId> images;
  // 17 and 50 are coprime, so the images are a permutation of 0 to 49; i = 3 gives 51 % 50 = 1.
  for (std::uint32_t i = 0; i < 50; ++i) images.emplace_back((i * 17) % 50);
  const auto c = vesk::graph::Correspondence<NodeId>::from_images(images, 50);
  std::uint64_t sum = 0;
  for (auto _ : state)
    for (std::uint32_t i = 0; i < 50; ++i) sum += c.right_of(NodeId(i))->value;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 50);
}
BENCHMARK(BM_CorrespondenceRightOf);

void BM_CorrespondenceFromImages50(benchmark::State& state) {
  std::vector<NodeId> images;
  // The same permutation as in BM_CorrespondenceRightOf, prepared outside the clock so that the
  // loop times the construction.
  for (std::uint32_t i = 0; i < 50; ++i) images.emplace_back((i * 17) % 50);
  for (auto _ : state) {
    auto c = vesk::graph::Correspondence<NodeId>::from_images(images, 50);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_CorrespondenceFromImages50);

}  // namespace
