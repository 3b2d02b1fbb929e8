// The aromaticity step on hard cases: large benzenoids, a long acene, C60
// and polyaza-acenes whose bare nitrogens are flexible (12 of them: 4096
// combinations; 13: over the budget, underdetermined at once). Lifting and
// valence admission (counts source, SMILES table) happen outside the clock.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/valence/counts.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk;
using namespace vesk::chemistry;

// A linear acene of `rings` rings; with `aza`, the two peripheral atoms of
// every inner ring are bare aromatic nitrogens, with `extra_n` the first atom.
std::string acene(int rings, bool aza, bool extra_n = false) {
  const auto label = [](int j) { return j < 10 ? std::to_string(j) : "%" + std::to_string(j); };
  const std::string p = aza ? "n" : "c";
  std::string s = std::string(extra_n ? "n" : "c") + "1ccc2";
  for (int j = 3; j <= rings; ++j) s += p + "c" + label(j);
  s += "cccc";
  s += "c" + label(rings);
  for (int j = rings - 1; j >= 2; --j) s += p + "c" + label(j);
  s += "c1";
  return s;
}

void select_case(benchmark::State& st, const std::string& text,
                 AromaticityTieBreak tie_break = AromaticityTieBreak::MinElectronCount) {
  auto table = smiles::Smiles::parse_bytes_with(text);
  auto m = smiles::try_into_ir(*table);
  const auto vm = ValenceModel::smiles();
  const CountsValence counts(std::get<ValenceCandidateSource::Counts>(vm.candidates.source).table);
  auto adm = counts.admit(*m);
  if (!adm.completions()) {
    st.SkipWithError("not admitted");
    return;
  }
  ResolveState state;
  state.completions = *adm.completions();
  auto resolver = AromaticityResolver::with_config(AromaticityModel::daylight(), {});
  resolver.tie_break = tie_break;
  int kind = -1;
  for (auto _ : st) {
    auto out = resolver.select(*m, state, ValenceTieBreak::MostSaturated);
    kind = out ? static_cast<int>(out->kind()) : 3;
    benchmark::DoNotOptimize(out);
  }
  st.counters["outcome"] = kind;  // 0 determined, 1 underdetermined, 2 contradictory, 3 error
  st.counters["atoms"] = static_cast<double>(m->atom_count());
}

const char* const kCoronene = "c1cc2ccc3ccc4ccc5ccc6ccc1c1c2c3c4c5c61";
const char* const kCircumcoronene =
    "c1cc2cc3ccc4cc5ccc6cc7ccc8cc9ccc%10cc%11ccc%12cc1c1c2c2c3c4c3c5c6c4c7c8c5c9c%10c6c%11c%12c1c1c2c3c4c5c61";
const char* const kC60 =
    "c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5c5c1c1c6c6c%11c2c2c7c3c3c8"
    "c4c4c9c5c1c1c6c2c3c41";

BENCHMARK_CAPTURE(select_case, coronene, std::string(kCoronene))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_case, circumcoronene, std::string(kCircumcoronene))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_case, acene20, acene(20, false))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_case, c60, std::string(kC60))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_case, polyaza_12n, acene(8, true))->Unit(benchmark::kMillisecond);
// Without the aromatic tie-break every survivor reaches the restriction choice.
BENCHMARK_CAPTURE(select_case, polyaza_12n_strict, acene(8, true), AromaticityTieBreak::Strict)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(select_case, polyaza_13n, acene(8, true, true))->Unit(benchmark::kMillisecond);

}  // namespace
