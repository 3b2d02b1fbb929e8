// Composing two reactions whose overlaps are many: the first reaction's
// product is a chain of k carbons and the second reaction's pattern a chain
// of m = k carbons, and each reaction recharges its atom 0, so every product
// atom but the recharged one meets every pattern atom and every bond pair
// meets. Every overlap (a partial one-to-one pairing of product atoms with
// pattern atoms whose bonded pairs agree) is glued, undone and applied, so the
// cost grows exponentially with k (4 … 6); the "composites" counter gives the
// number of composites per call (sum over j of C(k - 1, j) C(k, j) j!), for
// both enumeration procedures. From k = 7 (37,633 overlaps) the calls pass
// the composition budget and end with its error, in bounded time (the
// counter then reads 0).
#include <benchmark/benchmark.h>

#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/span/compose.hpp"

namespace {

using namespace vesk::ir;
using vesk::AtomId;

AtomForm carbon(std::int64_t charge) {
  AtomForm f = AtomForm::new_(ElementForm::lit(vesk::chem::Element::C));
  f.charge = NumForm::lit(charge);
  f.implicit_hydrogens = NumForm::lit(0);
  f.lone_pairs = NumForm::lit(0);
  f.unpaired_electrons = UnpairedElectronsForm{NumForm::lit(0), NumForm::lit(1)};
  return f;
}

Reaction chain_reaction(std::uint32_t n) {
  MoleculeEntries e;
  e.atoms.assign(n, carbon(0));
  BondForm single;
  single.order = NumForm::lit(1);
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), single});
  using C = AtomFieldChange;
  Deltas d;
  d.push(AtomDelta(AtomDelta::ModifyField{AtomId(0), C{C::Charge{NumForm::lit(0), NumForm::lit(1)}}}));
  return Reaction{Molecule::from_entries(std::move(e)), std::move(d)};
}

void BM_Compose(benchmark::State& state, CommonSubgraphEnumerationAlgorithm algorithm) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const Reaction first = chain_reaction(n);
  const Reaction second = chain_reaction(n);
  std::size_t composites = 0;
  for (auto _ : state) {
    auto out = compose(first, second, algorithm);
    composites = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["composites"] = static_cast<double>(composites);
}

void BM_ComposeDirect(benchmark::State& s) { BM_Compose(s, CommonSubgraphEnumerationAlgorithm::DirectBacktracking); }
void BM_ComposeModular(benchmark::State& s) {
  BM_Compose(s, CommonSubgraphEnumerationAlgorithm::ModularProductBacktracking);
}

}  // namespace

BENCHMARK(BM_ComposeDirect)->DenseRange(4, 8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposeModular)->DenseRange(4, 8)->Unit(benchmark::kMillisecond);
