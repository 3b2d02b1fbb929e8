// Normalising delta lists of n deltas (n = 1000 … 100000): a quarter of the
// deltas add atoms, the rest change charges in chains, set and clear
// constraints, and add bonds between the added atoms; the groups of the
// entities are interleaved round-robin. The cost should grow as n log n
// (grouping is linear, the final sort n log n).
#include <benchmark/benchmark.h>

#include "vesk/ir/delta/delta.hpp"

namespace {

using namespace vesk::ir;
using vesk::AtomId;
using vesk::BondId;

Deltas make_deltas(std::size_t n) {
  const auto atoms = static_cast<std::uint32_t>(n / 4);
  std::vector<std::vector<Delta>> histories;
  histories.reserve(atoms * 2);
  for (std::uint32_t a = 0; a < atoms; ++a) {
    AtomForm f = AtomForm::new_(ElementForm::lit(vesk::chem::Element::C));
    f.charge = NumForm::lit(0);
    using C = AtomFieldChange;
    histories.push_back({
        AtomDelta(AtomDelta::Add{AtomId(a), {}, f}),
        AtomDelta(AtomDelta::ModifyField{AtomId(a), C{C::Charge{NumForm::lit(0), NumForm::lit(1)}}}),
        AtomDelta(AtomDelta::ModifyConstraint{AtomId(a), std::nullopt,
                                              AtomConstraintForm(AtomConstraintFamily::Valence{NumForm::lit(4)})}),
    });
  }
  for (std::uint32_t b = 0; b + 1 < atoms; ++b) {
    BondForm f;
    f.order = NumForm::lit(1);
    histories.push_back({BondDelta(BondDelta::Add{BondId(b), PairIncidence{{AtomId(b), AtomId(b + 1)}}, f})});
  }
  Deltas out;
  for (std::size_t round = 0; out.size() < n; ++round) {
    bool any = false;
    for (auto& h : histories)
      if (round < h.size()) {
        out.push(h[round]);
        any = true;
      }
    if (!any) break;
  }
  return out;
}

void BM_Normalize(benchmark::State& state) {
  const Deltas input = make_deltas(static_cast<std::size_t>(state.range(0)));
  if (!Deltas(input).normalize()) state.SkipWithError("the benchmark list must have a normal form");
  for (auto _ : state) {
    state.PauseTiming();
    Deltas copy = input;
    state.ResumeTiming();
    auto normal = std::move(copy).normalize();
    benchmark::DoNotOptimize(normal);
  }
  state.SetComplexityN(static_cast<std::int64_t>(input.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Normalize)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
