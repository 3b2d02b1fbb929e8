// The molecule editor: a batch of 100 mixed edits (atom and bond additions,
// field and constraint changes, a removal, a molecule constraint) applied to a
// 50-atom chain, and a chain of n atoms built atom by atom and bond by bond
// through the editor (n = 1000, 2000, 4000: the cost grows linearly, since
// added atoms and bonds are kept pending and the graph is built once).
#include <benchmark/benchmark.h>

#include "edit_batch.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace bench_edits;

void BM_ApplyBatch100To50Atoms(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  if (edits.size() != 100) state.SkipWithError("the batch must hold 100 edits");
  if (!apply(m, edits)) state.SkipWithError("the batch must apply");
  for (auto _ : state) {
    auto r = apply(m, edits);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyBatch100To50Atoms);

void BM_BuildAtomByAtom(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    MoleculeEditor ed = edit(Molecule{});
    for (std::uint32_t i = 0; i < n; ++i) {
      const AtomId a = ed.add_atom(carbon());
      if (i > 0) ed.add_bond(AtomId(i - 1), a, single());
    }
    Molecule built = std::move(ed).build();
    benchmark::DoNotOptimize(built);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_BuildAtomByAtom)->Arg(1000)->Arg(2000)->Arg(4000)->Complexity(benchmark::oN);

// The same through an edit batch applied to an empty molecule.
void BM_BuildAtomByAtomThroughEdits(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  Edits e;
  AtomHandle prev = e.add_atom(carbon());
  for (std::uint32_t i = 1; i < n; ++i) {
    const AtomHandle a = e.add_atom(carbon());
    e.add_bond(prev, a, single());
    prev = a;
  }
  const Molecule empty;
  for (auto _ : state) {
    auto r = apply(empty, e);
    benchmark::DoNotOptimize(r);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_BuildAtomByAtomThroughEdits)->Arg(1000)->Arg(2000)->Arg(4000)->Complexity(benchmark::oN);

}  // namespace
