// Transactions: the 100-edit batch of editor_bench on a 50-atom chain applied
// with and without the undo journal, then rolled back; the digest of an
// editor's content computed from scratch, on chains of 50 and 1000 atoms; and
// 10^4 batches of one atom and one bond on editors of 10^3 to 10^5 atoms,
// with the growth exponent of their time over the editor's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "edit_batch.hpp"
#include "growth.hpp"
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

// One atom and one bond per batch, as a molecule is built batch by batch:
// 10^4 batches on an editor of an n-atom chain, kept (each new atom bonded to
// the one before) or each rolled back right after it applied (each bonded to
// the last chain atom).
constexpr std::uint32_t kBatches = 10000;

std::vector<Edits> one_atom_batches(std::uint32_t n, bool rollback) {
  std::vector<Edits> out(kBatches);
  for (std::uint32_t i = 0; i < kBatches; ++i) {
    const AtomHandle a = out[i].add_atom(carbon());
    out[i].add_bond(AtomHandle::id(AtomId(rollback ? n - 1 : n - 1 + i)), a, single());
  }
  return out;
}

// Seconds for the batches on a fresh editor over `m`.
double one_atom_batches_seconds(const Molecule& m, std::vector<Edits> batches, bool rollback) {
  using Clock = std::chrono::steady_clock;
  MoleculeEditor ed(m);
  const auto t0 = Clock::now();
  for (Edits& b : batches) {
    auto t = ed.transact(std::move(b));
    if (!t) std::abort();
    if (rollback && !std::move(*t).rollback(ed)) std::abort();
  }
  const auto t1 = Clock::now();
  benchmark::DoNotOptimize(ed);
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_OneAtomBatches(benchmark::State& state, bool rollback) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const Molecule m = chain(n);
  const std::vector<Edits> batches = one_atom_batches(n, rollback);
  double total = 0;
  for (auto _ : state) {
    const double s = one_atom_batches_seconds(m, batches, rollback);
    state.SetIterationTime(s);
    total += s;
  }
  state.counters["us_per_batch"] = total / static_cast<double>(state.iterations()) / kBatches * 1e6;
}
BENCHMARK_CAPTURE(BM_OneAtomBatches, kept, false)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneAtomBatches, rolled_back, true)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The least-squares slope of log(time) against log(n) over the three sizes,
// each time the best of three runs (counter "exponent": 0 when the editor's
// size does not matter, 1 when a batch costs as much as the molecule).
void BM_OneAtomBatchGrowth(benchmark::State& state, bool rollback) {
  const std::vector<std::uint32_t> sizes = {1000, 10000, 100000};
  double slope = 0;
  for (auto _ : state) {
    std::vector<double> xs, ys;
    for (std::uint32_t n : sizes) {
      const Molecule m = chain(n);
      const std::vector<Edits> batches = one_atom_batches(n, rollback);
      double best = 1e300;
      for (int r = 0; r < 3; ++r) best = std::min(best, one_atom_batches_seconds(m, batches, rollback));
      xs.push_back(static_cast<double>(n));
      ys.push_back(best);
      state.counters["us_per_batch_at_" + std::to_string(n)] = best / kBatches * 1e6;
    }
    slope = bench_growth::growth_exponent(xs, ys);
  }
  state.counters["exponent"] = slope;
}
BENCHMARK_CAPTURE(BM_OneAtomBatchGrowth, kept, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OneAtomBatchGrowth, rolled_back, true)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
