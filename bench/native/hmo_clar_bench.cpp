// The molecular-orbital rule's solve and the Clar rule's sextet choice on
// large inputs. Both run on user input with no size limit:
// - HmoCalculator::solve is a dense symmetric eigen-decomposition, cubic in
//   the π component (polyacene matrices of 102 to 502 atoms here);
// - the sextet choice is an exact maximum independent set of the conflict
//   graph, exponential in the worst case (parallelogram flakes of 40 to 100
//   hexagons, and the whole Clar rule on a ring set of a 40-ring chain).
//
// Measured (Release, 8-core machine shared with other builds):
//   solve, 102 / 202 / 502 atoms: 2.2 ms / 15 ms / 233 ms (cubic)
//   flake 5 × 8 = 40 hexagons: 3 ms (14 sextets); 7 × 8 = 56: 0.33 s;
//   8 × 8 = 64: 2.4 s
//   (22 sextets); 10 × 10 = 100: not finished in 300 s, so it is left out
//   of the default list (add Args({10, 10}) to measure it)
//   whole Clar rule, 40-ring acene (162 atoms): 26 ms

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vesk/chemistry/clar.hpp"
#include "vesk/chemistry/hmo.hpp"
#include "vesk/graph/algorithms/independent_set.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;

// The Hückel matrix of a linear polyacene of `rings` rings (4 · rings + 2
// carbons): the top and bottom chains of 2 · rings + 1 atoms, joined by a
// rung at every second atom.
HmoCalculator polyacene(int rings) {
  const std::size_t row = static_cast<std::size_t>(2 * rings + 1);
  const std::size_t n = 2 * row;
  std::vector<double> h(n * n, 0.0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  const auto bond = [&](std::size_t a, std::size_t b) {
    h[a * n + b] = h[b * n + a] = 1.0;
    pairs.emplace_back(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
  };
  for (std::size_t i = 0; i + 1 < row; ++i) {
    bond(i, i + 1);
    bond(row + i, row + i + 1);
  }
  for (std::size_t i = 0; i < row; i += 2) bond(i, row + i);
  std::vector<AtomId> members;
  for (std::size_t i = 0; i < n; ++i) members.push_back(AtomId::from_index(i));
  return *HmoCalculator::new_(std::move(members), static_cast<std::uint32_t>(n), std::move(h), std::move(pairs));
}

void BM_HmoSolvePolyacene(benchmark::State& state) {
  const auto calc = polyacene(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(calc.solve());
  state.counters["atoms"] = static_cast<double>(calc.members().size());
}
BENCHMARK(BM_HmoSolvePolyacene)->Arg(25)->Arg(50)->Arg(125)->Unit(benchmark::kMillisecond);

// The conflict graph of a parallelogram flake of w × h hexagons: two
// hexagons of a benzenoid share an atom exactly when they share a bond.
graph::Graph flake(int w, int h) {
  std::vector<graph::Endpoints> edges;
  const auto id = [&](int q, int r) { return graph::NodeId::from_index(static_cast<std::size_t>(r * w + q)); };
  for (int r = 0; r < h; ++r)
    for (int q = 0; q < w; ++q) {
      if (q + 1 < w) edges.emplace_back(id(q, r), id(q + 1, r));
      if (r + 1 < h) edges.emplace_back(id(q, r), id(q, r + 1));
      if (q > 0 && r + 1 < h) edges.emplace_back(id(q, r), id(q - 1, r + 1));
    }
  return graph::Graph::new_(static_cast<std::size_t>(w * h), edges);
}

void BM_ClarSextetsFlake(benchmark::State& state) {
  const auto g = flake(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t chosen = 0;
  for (auto _ : state) {
    const auto set = graph::maximum_independent_set(g);
    chosen = set.size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["hexagons"] = static_cast<double>(state.range(0) * state.range(1));
  state.counters["sextets"] = static_cast<double>(chosen);
}
BENCHMARK(BM_ClarSextetsFlake)->Args({5, 8})->Args({7, 8})->Args({8, 8})->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole Clar rule on a linear acene of 40 rings, every carbon counted.
void BM_ClarAcene40(benchmark::State& state) {
  const int rings = 40;
  const auto label = [](int j) { return j < 10 ? std::to_string(j) : "%" + std::to_string(j); };
  std::string s = "c1ccc2";
  for (int j = 3; j <= rings; ++j) s += "cc" + label(j);
  s += "cccc";
  s += "c" + label(rings);
  for (int j = rings - 1; j >= 2; --j) s += "cc" + label(j);
  s += "c1";
  const auto m = *smiles::try_into_ir(*smiles::Smiles::parse_bytes_with(s));
  const auto rings_set = ir::RingSet::enumerate(m.graph(), 6, true);
  const std::vector<std::optional<std::uint8_t>> counts(m.atom_count(), std::uint8_t{1});
  for (auto _ : state)
    benchmark::DoNotOptimize(ClarAromaticity{}.find_from_rings(m, rings_set, AromaticValenceLookup(counts)));
  state.counters["atoms"] = static_cast<double>(m.atom_count());
}
BENCHMARK(BM_ClarAcene40)->Unit(benchmark::kMillisecond);

}  // namespace
