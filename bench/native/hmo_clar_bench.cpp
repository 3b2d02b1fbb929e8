// The molecular-orbital rule's solve and the Clar rule's sextet choice on
// large inputs. Both run on user input with no size limit:
// - HmoCalculator::solve is a dense symmetric eigen-decomposition, cubic in
//   the π component (polyacene matrices of 102 to 502 atoms here);
// - the sextet choice is an exact maximum independent set of the conflict
//   graph, exponential in the worst case (parallelogram flakes of 40 to 100
//   hexagons, and the whole Clar rule on a ring set of a 40-ring chain).
//
// Measured (Release, 8-core machine shared with other builds):
//   solve, 102 / 202 / 502 atoms: 2.9 ms / 21 ms / 293 ms (cubic)
//   flake 5 × 8 = 40 hexagons: 0.1 ms (14 sextets); 7 × 8 = 56: 0.2 ms;
//   8 × 8 = 64: 8 ms; 10 × 10 = 100: 8 ms (34 sextets); 12 × 12 = 144:
//   0.2 ms (48); 14 × 14, 16 × 16 and 20 × 20 pass the budget of 2,000,000
//   branches in about 0.1 s each (before the clique bound of the search,
//   8 × 8 took 2.7 s and 10 × 10 did not finish in 300 s)
//   whole Clar rule, 40-ring acene (162 atoms): 0.015 ms
//
// The Clar rule through the aromaticity step on copies of a 7 × 7-hexagon
// flake (126 carbons each; each copy its own ring component, its 49 rings
// one group of touching sextets): 1 / 10 / 40 / 79 copies, with the growth
// exponent of the time over the copies (counter "exponent"; 1 is linear).
// Valence admission is outside the clock; the failure policies are Keep, so
// the step picks 17 sextets per copy, one system per copy.
//   1 / 10 / 40 / 79 copies: 0.25 / 2.3 / 8.5 / 17 ms, exponent 0.97 (with
//   the search bounded by its available nodes alone: 45 ms / 0.40 s / 1.7 s
//   / 3.1 s; before each component was perceived over its own rings alone,
//   the time grew with the square of the copies and no system survived in
//   molecules of more than one copy)
// There is no Clar rule in RDKit to run beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "growth.hpp"
#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/chemistry/aromaticity/hmo.hpp"
#include "vesk/chemistry/valence/counts.hpp"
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
  bool within = false;
  for (auto _ : state) {
    const auto set = graph::maximum_independent_set_within(g, kMaxSextetBranches);
    within = set.has_value();
    chosen = set ? set->size() : 0;
    benchmark::DoNotOptimize(set);
  }
  state.counters["hexagons"] = static_cast<double>(state.range(0) * state.range(1));
  state.counters["sextets"] = static_cast<double>(chosen);
  state.counters["within_budget"] = within ? 1 : 0;
}
BENCHMARK(BM_ClarSextetsFlake)
    ->Args({5, 8})
    ->Args({7, 8})
    ->Args({8, 8})
    ->Args({10, 10})
    ->Args({12, 12})
    ->Args({14, 14})
    ->Args({16, 16})
    ->Args({20, 20})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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

// The SMILES of a w × h parallelogram flake of aromatic carbons. Lattice
// points (x, y) of a brick wall: bonds (x, y)-(x + 1, y), and (x, y)-(x, y + 1)
// where x + y is even; hexagon (q, r) spans x = 2q + r .. 2q + r + 2 on rows
// r and r + 1. Written depth-first with ring-closure labels.
std::string flake_smiles(int w, int h) {
  std::set<std::pair<int, int>> points;
  std::set<std::pair<std::pair<int, int>, std::pair<int, int>>> bonds;
  for (int r = 0; r < h; ++r)
    for (int q = 0; q < w; ++q) {
      const int x = 2 * q + r;
      for (int k = 0; k < 3; ++k) points.insert({x + k, r}), points.insert({x + k, r + 1});
      for (int y : {r, r + 1})
        for (int k = 0; k < 2; ++k) bonds.insert({{x + k, y}, {x + k + 1, y}});
      bonds.insert({{x, r}, {x, r + 1}});
      bonds.insert({{x + 2, r}, {x + 2, r + 1}});
    }
  std::map<std::pair<int, int>, int> id;
  for (const auto& p : points) id.emplace(p, static_cast<int>(id.size()));
  const std::size_t n = id.size();
  std::vector<std::vector<int>> adj(n);
  for (const auto& [a, b] : bonds) {
    adj[id[a]].push_back(id[b]);
    adj[id[b]].push_back(id[a]);
  }
  // Depth-first tree from atom 0; every other bond closes a ring at the atom
  // written later.
  std::vector<int> order, parent(n, -1), rank(n, -1);
  std::vector<std::vector<int>> children(n);
  const auto dfs = [&](auto&& self, int v) -> void {
    rank[v] = static_cast<int>(order.size());
    order.push_back(v);
    for (int u : adj[v])
      if (rank[u] < 0) {
        parent[u] = v;
        children[v].push_back(u);
        self(self, u);
      }
  };
  dfs(dfs, 0);
  std::vector<std::vector<int>> closures(n);  // the other end of each ring bond, per atom
  for (std::size_t v = 0; v < n; ++v)
    for (int u : adj[v])
      if (parent[v] != u && parent[u] != static_cast<int>(v)) closures[v].push_back(u);
  std::map<std::pair<int, int>, int> label_of;
  std::vector<int> free_labels;
  for (int l = 99; l >= 1; --l) free_labels.push_back(l);
  std::string out;
  const auto write = [&](auto&& self, int v) -> void {
    out += 'c';
    std::ranges::sort(closures[v], [&](int a, int b) { return rank[a] < rank[b]; });
    for (int u : closures[v]) {
      const auto key = std::minmax(u, v);
      int label = 0;
      if (rank[u] < rank[v]) {
        label = label_of.at(key);
        free_labels.push_back(label);
        std::ranges::sort(free_labels, std::greater{});
      } else {
        label = free_labels.back();
        free_labels.pop_back();
        label_of[key] = label;
      }
      out += label < 10 ? std::to_string(label) : "%" + std::to_string(label);
    }
    for (std::size_t k = 0; k < children[v].size(); ++k) {
      const bool last = k + 1 == children[v].size();
      if (!last) out += '(';
      self(self, children[v][k]);
      if (!last) out += ')';
    }
  };
  write(write, 0);
  return out;
}

// The aromaticity step (Clar rule, failure policies Keep) on `copies` copies
// of the 7 × 7 flake, admission done; seconds of the best of `repeats`.
struct ClarCopies {
  ir::Molecule molecule;
  ResolveState state;
  std::size_t systems = 0;
  int kind = -1;
};

ClarCopies clar_copies(int copies) {
  std::string text;
  const std::string one = flake_smiles(7, 7);
  for (int k = 0; k < copies; ++k) text += (k ? "." : "") + one;
  auto m = *smiles::try_into_ir(*smiles::Smiles::parse_bytes_with(text));
  const auto vm = ValenceModel::smiles();
  const CountsValence counts(std::get<ValenceCandidateSource::Counts>(vm.candidates.source).table);
  auto adm = counts.admit(m);
  ResolveState state;
  if (adm.completions()) state.completions = *adm.completions();
  return {std::move(m), std::move(state)};
}

double clar_select_seconds(ClarCopies& c) {
  const AromaticityModel model{ElementScope::any(), {AromaticityRule::Clar{}}, {}};
  AromaticityResolveConfig keep;
  keep.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  keep.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  const auto resolver = AromaticityResolver::with_config(model, keep);
  const auto t0 = std::chrono::steady_clock::now();
  auto out = resolver.select(c.molecule, c.state, ValenceTieBreak::MostSaturated);
  const auto t1 = std::chrono::steady_clock::now();
  c.kind = out ? static_cast<int>(out->kind()) : 3;
  if (out && out->kind() == AromaticitySelection::Kind::Determined)
    c.systems = std::get<AromaticitySelection::Determined>(out->value).value.aromatic_systems.size();
  benchmark::DoNotOptimize(out);
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_ClarFlakeCopies(benchmark::State& state) {
  ClarCopies c = clar_copies(static_cast<int>(state.range(0)));
  for (auto _ : state) state.SetIterationTime(clar_select_seconds(c));
  state.counters["atoms"] = static_cast<double>(c.molecule.atom_count());
  state.counters["systems"] = static_cast<double>(c.systems);
  state.counters["outcome"] = c.kind;  // 0 determined, 1 underdetermined, 2 contradictory, 3 error
}
BENCHMARK(BM_ClarFlakeCopies)->Arg(1)->Arg(10)->Arg(40)->Arg(79)->UseManualTime()->Unit(benchmark::kMillisecond);

// The least-squares slope of log(time) against log(copies), each time the
// best of three selections.
void BM_ClarFlakeCopiesGrowth(benchmark::State& state) {
  const std::vector<int> sizes = {1, 10, 40, 79};
  std::vector<ClarCopies> cases;
  for (int n : sizes) cases.push_back(clar_copies(n));
  double slope = 0;
  for (auto _ : state) {
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      double best = 1e300;
      for (int r = 0; r < 3; ++r) best = std::min(best, clar_select_seconds(cases[i]));
      xs.push_back(sizes[i]);
      ys.push_back(best);
      state.counters["s_at_" + std::to_string(sizes[i])] = best;
    }
    slope = bench_growth::growth_exponent(xs, ys);
  }
  state.counters["exponent"] = slope;
}
BENCHMARK(BM_ClarFlakeCopiesGrowth)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
