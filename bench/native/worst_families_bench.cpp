// The sextet choice of the Clar rule on chains of rings, in the order the
// rings are numbered: the conflict graph of an acene (and of a phenacene) is
// a path, whose largest independent set a search in path order finds at
// once. Numbered at random, the same path costs the exact search far more:
// it passes the budget of 2,000,000 branches from about 70 rings, where
// rings taken breadth first over the path answer in any numbering
// (bench/worst_families.py --only clar measures the whole rule the same way).
//
// Measured (Release, 8-core machine shared with other builds), 2,000,000
// branches:
//   path order, 40 / 60 / 80 / 320 / 2,500 rings: 0.01 / 0.003 / 0.003 /
//   0.01 / 0.07 ms, every one within the budget
//   shuffled, 40 / 60 rings: 0.2 / 7 ms; from 80 rings past the budget, in
//   about 40 ms each
//   shuffled, then breadth first from the ring numbered first: 0.007 to
//   0.14 ms, every one within the budget

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <vector>

#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/graph/algorithms/independent_set.hpp"
#include "vesk/graph/graph.hpp"

namespace {

using namespace vesk;

enum class Order { Path, Shuffled, BreadthFirst };

// The conflict graph of a chain of `rings` rings (ring i shares atoms with
// ring i + 1), its nodes in the order asked.
graph::Graph chain(std::size_t rings, Order order) {
  std::vector<std::size_t> place(rings);
  std::iota(place.begin(), place.end(), 0);
  if (order != Order::Path) {
    std::mt19937 rng(7);
    std::ranges::shuffle(place, rng);
  }
  if (order == Order::BreadthFirst) {
    // From the ring numbered first, each ring's neighbours along the chain.
    std::vector<std::size_t> at(rings);  // chain position -> number
    for (std::size_t i = 0; i < rings; ++i) at[place[i]] = i;
    std::vector<std::size_t> queue{place[0]}, seen(rings, 0);
    seen[place[0]] = 1;
    for (std::size_t q = 0; q < queue.size(); ++q) {
      const std::size_t p = queue[q];
      for (const std::size_t next : {p - 1, p + 1})
        if (next < rings && !seen[next]) {
          seen[next] = 1;
          queue.push_back(next);
        }
    }
    for (std::size_t i = 0; i < rings; ++i) place[queue[i]] = i;
  }
  std::vector<graph::Endpoints> edges;
  for (std::size_t i = 0; i + 1 < rings; ++i)
    edges.emplace_back(graph::NodeId::from_index(place[i]), graph::NodeId::from_index(place[i + 1]));
  return graph::Graph::new_(rings, edges);
}

void BM_ClarChain(benchmark::State& state) {
  const auto g = chain(static_cast<std::size_t>(state.range(0)), static_cast<Order>(state.range(1)));
  std::size_t chosen = 0;
  bool within = false;
  for (auto _ : state) {
    const auto set = graph::maximum_independent_set_within(g, chemistry::kMaxSextetBranches);
    within = set.has_value();
    chosen = set ? set->size() : 0;
    benchmark::DoNotOptimize(set);
  }
  state.counters["rings"] = static_cast<double>(state.range(0));
  state.counters["sextets"] = static_cast<double>(chosen);
  state.counters["within_budget"] = within ? 1 : 0;
}
BENCHMARK(BM_ClarChain)
    ->ArgsProduct({{40, 60, 80, 320, 2500}, {0, 1, 2}})
    ->ArgNames({"rings", "order"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
