// Transactions: the 100-edit batch of editor_bench on a 50-atom chain applied
// with and without the undo journal, then rolled back; and the digest a
// transaction keeps of the state it produced, on chains of 50 and 1000 atoms.
#include <benchmark/benchmark.h>

#include "edit_batch.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/transaction.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace {

using namespace bench_edits;

void BM_ApplyWithoutJournal(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  for (auto _ : state) {
    auto r = MoleculeEditor(m).apply(edits);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyWithoutJournal);

void BM_Transact(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  for (auto _ : state) {
    MoleculeEditor ed(m);
    auto t = ed.transact(edits);
    if (!t) state.SkipWithError("the batch must apply");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_Transact);

void BM_TransactAndRollback(benchmark::State& state) {
  const Molecule m = chain(50);
  const Edits edits = batch();
  for (auto _ : state) {
    MoleculeEditor ed(m);
    auto t = ed.transact(edits);
    if (!t || !std::move(*t).rollback(ed)) state.SkipWithError("the batch must apply and roll back");
    benchmark::DoNotOptimize(ed);
  }
}
BENCHMARK(BM_TransactAndRollback);

void BM_EditorDigest(benchmark::State& state) {
  const MoleculeEditor ed(chain(static_cast<std::uint32_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(editor_digest(ed));
}
BENCHMARK(BM_EditorDigest)->Arg(50)->Arg(1000);

}  // namespace
