// Automorphism backend against a bare sparsenauty call on the same molecule
// graphs (atoms coloured by element), and canonical keys of labelled molecules.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "molecule_graphs.hpp"
#include "raw_nauty.h"
#include "vesk/graph/automorphism.hpp"
#include "vesk/graph/graph.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

// Times four jobs over one shared list of molecule graphs: the library's automorphism call, bare
// nauty on inputs prepared beforehand, bare nauty with its inputs rebuilt on each call, and the
// canonical key. Each benchmark fetches the list before its timed loop and counts one item per
// molecule per iteration, so the item rates compare directly. The element vector is indexed by
// node index and supplies the node colours or labels throughout.
struct Molecule {
  Graph graph;
  std::vector<std::uint32_t> element;
};

const std::vector<Molecule>& molecules() {
  // Built on the first call and kept for the whole run, so reading the file falls outside the
  // timed loops and all benchmarks see the same molecules.
  static const std::vector<Molecule> all = [] {
    std::vector<Molecule> out;
    for (const auto& m : bench::read_molecule_graphs(VESK_DATA_DIR "/molecules/znp50k.smi", 2000)) {
      std::vector<Endpoints> edges;
      for (auto [a, b] : m.bonds) edges.emplace_back(NodeId(a), NodeId(b));
      Graph g = Graph::new_(m.atoms, edges);
      // Drops empty graphs as well as those with self-loops or parallel edges. The filter sits in
      // the shared list, so the library calls skip them too and the timings stay comparable.
      if (m.atoms == 0 || !g.is_simple()) continue;  // the bare call takes simple graphs only
      out.push_back({std::move(g), m.element});
    }
    return out;
  }();
  return all;
}

void BM_AutomorphismsBackend(benchmark::State& state) {
  const auto& mols = molecules();
  for (auto _ : state)
    for (const Molecule& m : mols) {
      auto out = vesk::graph::automorphisms_nauty(m.graph, [&](NodeId u) { return m.element[u.index()]; });
      benchmark::DoNotOptimize(out);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mols.size()));
}
BENCHMARK(BM_AutomorphismsBackend)->Unit(benchmark::kMillisecond);

void BM_RawSparsenauty(benchmark::State& state) {
  const auto& mols = molecules();
  std::vector<raw_nauty*> prepared;
  for (const Molecule& m : mols) {
    const auto& c = m.graph.record();
    const std::vector<std::uint64_t> offsets(c.offsets.begin(), c.offsets.end());
    std::vector<std::uint32_t> neighbors;
    for (const auto& entry : c.neighbors) neighbors.push_back(entry.node.value);
    std::vector<std::uint32_t> order(c.node_count);
    for (std::uint32_t u = 0; u < c.node_count; ++u) order[u] = u;
    // Puts atoms of equal element next to each other, with lower indices first within an element.
    // Elements {6, 8, 6} turn the order {0, 1, 2} into {0, 2, 1}.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return m.element[a] < m.element[b]; });
    // The vectors passed here die at the end of this round while the handle lives on into the
    // timed loop, so the handle must not depend on these pointers afterwards.
    prepared.push_back(raw_nauty_prepare(static_cast<int>(c.node_count), offsets.data(), neighbors.data(),
                                         m.element.data(), order.data()));
  }
  for (auto _ : state)
    for (raw_nauty* r : prepared) benchmark::DoNotOptimize(raw_nauty_run(r));
  // The handles are reused by every iteration, so they are released only once the timed loop has
  // ended.
  for (raw_nauty* r : prepared) raw_nauty_free(r);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mols.size()));
}
BENCHMARK(BM_RawSparsenauty)->Unit(benchmark::kMillisecond);

// The same bare call with its inputs built per call from the graph's rows and
// the element colours, as any caller of nauty without a prepared graph does.
void BM_RawSparsenautyPerCall(benchmark::State& state) {
  const auto& mols = molecules();
  // Declared outside the loop so that their capacity carries over between molecules; the loop then
  // times mostly filling and sorting, not allocation.
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> neighbors, order;
  std::vector<int> labeling, orbits;
  for (auto _ : state)
    for (const Molecule& m : mols) {
      const auto& c = m.graph.record();
      const auto n = static_cast<std::uint32_t>(c.node_count);
      offsets.assign(c.offsets.begin(), c.offsets.end());
      neighbors.resize(c.neighbors.size());
      for (std::size_t k = 0; k < c.neighbors.size(); ++k) neighbors[k] = c.neighbors[k].node.value;
      order.resize(n);
      for (std::uint32_t u = 0; u < n; ++u) order[u] = u;
      std::stable_sort(order.begin(), order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return m.element[a] < m.element[b]; });
      // The two output arrays need one slot per atom and are resized for each molecule before the
      // call.
      labeling.resize(n);
      orbits.resize(n);
      benchmark::DoNotOptimize(raw_nauty_call(static_cast<int>(n), offsets.data(), neighbors.data(), m.element.data(),
                                              order.data(), labeling.data(), orbits.data()));
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mols.size()));
}
BENCHMARK(BM_RawSparsenautyPerCall)->Unit(benchmark::kMillisecond);

void BM_CanonicalKey(benchmark::State& state) {
  const auto& mols = molecules();
  for (auto _ : state)
    for (const Molecule& m : mols) {
      // Nodes are labelled by element and all edges get the same label, so bond kinds play no part
      // in this key.
      auto key = vesk::graph::canonical_key(
          m.graph,
          [&](NodeId u) {
            const std::uint32_t e = m.element[u.index()];
            // The explicit length of 4 keeps zero bytes: element 6 is stored as 06 00 00 00 on a
            // little-endian machine, and a string built without the length would stop at the first
            // zero.
            return std::string(reinterpret_cast<const char*>(&e), 4);
          },
          [](EdgeId) { return std::string("-"); });
      benchmark::DoNotOptimize(key);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mols.size()));
}
BENCHMARK(BM_CanonicalKey)->Unit(benchmark::kMillisecond);

}  // namespace
