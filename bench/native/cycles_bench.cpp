// Rings and components of molecule-like graphs and of a fused ring system.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "vesk/graph/algorithms/components.hpp"
#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/cycles/simple.hpp"

namespace {

using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

// A steroid-like skeleton with a side chain: four fused rings (6-6-6-5) and a
// chain of eight, 27 nodes.
Graph steroid() {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> e = {
      {0, 1},   {1, 2},   {2, 3},   {3, 4},   {4, 5},   {5, 0},   {4, 6},   {6, 7},   {7, 8},   {8, 9},
      {9, 3},   {8, 10},  {10, 11}, {11, 12}, {12, 13}, {13, 7},  {12, 14}, {14, 15}, {15, 16}, {16, 11},
      {16, 17}, {17, 18}, {18, 19}, {19, 20}, {20, 21}, {21, 22}, {22, 23}, {23, 24}, {24, 25}, {25, 26}};
  std::vector<Endpoints> edges;
  for (const auto& [a, b] : e) edges.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(27, edges);
}

// A brick-wall honeycomb of rows × cols nodes; its faces are hexagons.
Graph honeycomb(std::uint32_t rows, std::uint32_t cols) {
  std::vector<Endpoints> edges;
  for (std::uint32_t i = 0; i < rows; ++i)
    for (std::uint32_t j = 0; j < cols; ++j) {
      if (j + 1 < cols) edges.emplace_back(NodeId(i * cols + j), NodeId(i * cols + j + 1));
      if (i + 1 < rows && (i + j) % 2 == 0) edges.emplace_back(NodeId(i * cols + j), NodeId((i + 1) * cols + j));
    }
  return Graph::new_(rows * cols, edges);
}

void BM_RelevantCyclesSteroid(benchmark::State& state) {
  const Graph g = steroid();
  for (auto _ : state) benchmark::DoNotOptimize(vesk::graph::enumerate_relevant_cycles(g, kAll));
}
BENCHMARK(BM_RelevantCyclesSteroid);

void BM_SimpleCyclesSteroid(benchmark::State& state) {
  const Graph g = steroid();
  for (auto _ : state) benchmark::DoNotOptimize(vesk::graph::enumerate_simple_cycles(g, kAll));
}
BENCHMARK(BM_SimpleCyclesSteroid);

void BM_BiconnectedSteroid(benchmark::State& state) {
  const Graph g = steroid();
  for (auto _ : state) benchmark::DoNotOptimize(vesk::graph::enumerate_biconnected_components(g));
}
BENCHMARK(BM_BiconnectedSteroid);

// The fused system with a length limit of state.range(0).
void BM_RelevantCyclesHoneycomb5000(benchmark::State& state) {
  const Graph g = honeycomb(50, 100);
  const auto limit = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(vesk::graph::enumerate_relevant_cycles(g, limit));
}
BENCHMARK(BM_RelevantCyclesHoneycomb5000)->Arg(6)->Arg(22)->Unit(benchmark::kMillisecond);

}  // namespace
