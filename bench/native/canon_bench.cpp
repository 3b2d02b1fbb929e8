// Canonicalisation building blocks: refining a partition to stability (a long
// chain, where the number of cells grows to half the nodes, and a random
// sparse graph), and the initial class keys and colours of a chain molecule.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "initial_classes.hpp"
#include "partition.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace vesk::ir;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

// Builds synthetic inputs of a chosen size and times two stages on them separately. The chain and
// random benchmarks pass their graphs to one shared refinement loop, which starts each iteration
// from the same partition. The last benchmark makes a carbon chain molecule and its incidence
// graph up front, then times computing the class keys and ranking them.
Graph chain(std::uint32_t n) {
  std::vector<Endpoints> edges;
  // Writing i + 1 < n rather than i < n - 1 avoids unsigned wrap-around when n is 0.
  for (std::uint32_t i = 0; i + 1 < n; ++i) edges.emplace_back(NodeId(i), NodeId(i + 1));
  return Graph::new_(n, edges);
}

Graph random_graph(std::uint32_t n, std::uint32_t m) {
  // The fixed seed repeats the same graph on every run with the same standard library.
  std::mt19937 rng(1);
  std::uniform_int_distribution<std::uint32_t> node(0, n - 1);
  std::vector<Endpoints> edges;
  while (edges.size() < m) {
    const auto a = node(rng), b = node(rng);
    // Self-loops are redrawn, but a repeated pair is kept as a parallel edge. n must be at least 2
    // when m is above 0, since a single node yields only self-loops and the loop would never end.
    if (a != b) edges.emplace_back(NodeId(a), NodeId(b));
  }
  return Graph::new_(n, edges);
}

void refine_bench(benchmark::State& state, const Graph& g) {
  const std::vector<std::uint32_t> one_cell(g.node_count(), 0);
  const OrderedPartition start = OrderedPartition::from_descriptors(one_cell);
  for (auto _ : state) {
    // Refines a fresh copy so that start stays a single cell; the copy is part of the measured
    // time.
    OrderedPartition p = OrderedPartition(start).refine(g);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(g.node_count()));
}

void BM_RefineChain(benchmark::State& state) { refine_bench(state, chain(static_cast<std::uint32_t>(state.range(0)))); }
BENCHMARK(BM_RefineChain)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_RefineRandom(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  // 1000 nodes get 1500 edges, an average degree of 3.
  refine_bench(state, random_graph(n, n * 3 / 2));
}
BENCHMARK(BM_RefineRandom)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_InitialClassesChain(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  MoleculeEntries e;
  for (std::uint32_t i = 0; i < n; ++i) {
    AtomForm a = AtomForm::new_(ElementForm::lit(vesk::chem::Element::C));
    a.charge = NumForm::lit(0);
    // End carbons have one chain bond and inner ones two, so 3 and 2 hydrogens bring both to four
    // bonds.
    a.implicit_hydrogens = NumForm::lit(i == 0 || i + 1 == n ? 3 : 2);
    e.atoms.push_back(std::move(a));
  }
  for (std::uint32_t i = 0; i + 1 < n; ++i)
    e.bonds.push_back(
        BondEntry{vesk::AtomId(i), vesk::AtomId(i + 1), BondForm{NumForm::lit(1), NumForm::lit(0), {}, {}}});
  const Molecule m = Molecule::from_entries(std::move(e));
  const IncidenceGraph g = incidence_graph(m, CanonicalizeLevel::Constitution);
  for (auto _ : state) {
    auto keys = initial_class_keys(m, g);
    InitialClasses c = rank_initial_classes(keys->nodes, keys->edges);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_InitialClassesChain)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace
