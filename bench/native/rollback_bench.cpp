// Rolling back batches of one-entity edits, as adding in a loop makes them:
// each family of batches is timed for growing n (the rollback alone, the
// transaction made outside the timing), and a growth exponent is fitted over
// n = 2500 .. 20000 (counter "exponent"; 1 is linear, 2 quadratic).
//
// Batches, on a 100-atom chain:
//   atoms        n single-atom additions
//   atoms_bonds  n atoms, each bonded to the previous one and to a chain atom
//   relations    atoms and bonds as above, with a noncovalent bond, a stereo
//                atom, a dative bond and a stereo bond every few atoms
//   fields       n charge changes on atoms of an n-atom chain
//   atom_constraints  n atoms, each given an atom constraint
//   molecule_constraints  n atoms, each named by a new molecule constraint
//   failed       atoms_bonds with a failing last edit: the replay inside transact
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "edit_batch.hpp"
#include "growth.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/transaction.hpp"

namespace {

using namespace bench_edits;
using vesk::ir::TransactionError;

enum class Kind { Atoms, AtomsBonds, Relations, Fields, AtomConstraints, MoleculeConstraints, Failed };

constexpr std::uint32_t kChain = 100;

AtomForm charged(std::int64_t q) {
  AtomForm a = carbon();
  a.charge = NumForm::lit(q);
  return a;
}

Molecule start(Kind k, std::uint32_t n) { return chain(k == Kind::Fields ? n : kChain); }

Edits make_batch(Kind k, std::uint32_t n) {
  Edits e;
  if (k == Kind::Fields) {
    for (std::uint32_t i = 0; i < n; ++i)
      e.push(Edit::ModifyAtomField{AtomHandle::id(AtomId(i)),
                                   AtomFieldChange{AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(1)}}});
    return e;
  }
  std::vector<AtomHandle> made;
  std::vector<BondHandle> bonds;
  made.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const AtomHandle a = e.add_atom(charged(0));
    if (k == Kind::AtomsBonds || k == Kind::Relations || k == Kind::Failed) {
      if (!made.empty()) bonds.push_back(e.add_bond(made.back(), a, single()));
      e.add_bond(AtomHandle::id(AtomId(i % kChain)), a, single());
    }
    if (k == Kind::MoleculeConstraints)
      e.add_molecule_constraint(
          ConstraintEdit{Constraint::Atom{AtomId(0), AtomConstraintFamily::Valence{NumForm::lit(4)}},
                         {a},
                         {},
                         {},
                         {},
                         {},
                         {},
                         {},
                         {}});
    if (k == Kind::AtomConstraints)
      e.push(Edit::ModifyAtomConstraint{a, std::nullopt, AtomConstraintFamily::Valence{NumForm::lit(4)}});
    if (k == Kind::Relations && !made.empty()) {
      const AtomHandle prev = made.back();
      switch (i % 4) {
        case 0: e.push(Edit::AddNoncovalentBond{{prev, a}, {}}); break;
        case 1:
          e.push(Edit::AddStereoAtom{a,
                                     {LigandHandle{prev, vesk::ir::StereoLigandKind::Atom},
                                      LigandHandle{a, vesk::ir::StereoLigandKind::ImplicitHydrogen}},
                                     StereoAtomForm{}});
          break;
        case 2: e.push(Edit::AddDativeBond{{prev, a}, DativeBondForm{}}); break;
        default:
          e.push(Edit::AddStereoBond{bonds.back(), {LigandHandle{prev, vesk::ir::StereoLigandKind::Atom}}, {}});
          break;
      }
    }
    made.push_back(a);
  }
  if (k == Kind::Failed)
    e.push(Edit::ModifyAtomField{AtomHandle::new_(std::uint64_t{1} << 40),
                                 AtomFieldChange{AtomFieldChange::Charge{NumForm::lit(0), NumForm::lit(1)}}});
  return e;
}

// Seconds spent undoing the batch (for Failed: the whole failing transact,
// its application growing linearly).
double rollback_seconds(Kind k, const Molecule& m, const Edits& batch) {
  using Clock = std::chrono::steady_clock;
  MoleculeEditor ed(m);
  if (k == Kind::Failed) {
    const auto t0 = Clock::now();
    auto t = ed.transact(batch);
    const auto t1 = Clock::now();
    if (t || t.error().kind() != TransactionError::Kind::HandleOutOfRange) std::abort();
    benchmark::DoNotOptimize(ed);
    return std::chrono::duration<double>(t1 - t0).count();
  }
  auto t = ed.transact(batch);
  if (!t) std::abort();
  const auto t0 = Clock::now();
  auto r = std::move(*t).rollback(ed);
  const auto t1 = Clock::now();
  if (!r) std::abort();
  benchmark::DoNotOptimize(ed);
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_Rollback(benchmark::State& state, Kind k) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const Molecule m = start(k, n);
  const Edits batch = make_batch(k, n);
  for (auto _ : state) state.SetIterationTime(rollback_seconds(k, m, batch));
  state.SetComplexityN(n);
  state.counters["entries_per_s"] =
      benchmark::Counter(static_cast<double>(batch.entries().size()), benchmark::Counter::kIsIterationInvariantRate);
}

// The least-squares slope of log(time) against log(n), each time the best of
// three rollbacks.
void BM_GrowthExponent(benchmark::State& state, Kind k) {
  const std::vector<std::uint32_t> sizes = {2500, 5000, 10000, 20000};
  double slope = 0;
  for (auto _ : state) {
    std::vector<double> xs, ys;
    for (std::uint32_t n : sizes) {
      const Molecule m = start(k, n);
      const Edits batch = make_batch(k, n);
      double best = 1e300;
      for (int r = 0; r < 3; ++r) best = std::min(best, rollback_seconds(k, m, batch));
      xs.push_back(static_cast<double>(n));
      ys.push_back(best);
      state.counters["s_at_" + std::to_string(n)] = best;
    }
    slope = bench_growth::growth_exponent(xs, ys);
  }
  state.counters["exponent"] = slope;
}

void register_all() {
  const std::pair<const char*, Kind> kinds[] = {{"atoms", Kind::Atoms},
                                                {"atoms_bonds", Kind::AtomsBonds},
                                                {"relations", Kind::Relations},
                                                {"fields", Kind::Fields},
                                                {"atom_constraints", Kind::AtomConstraints},
                                                {"molecule_constraints", Kind::MoleculeConstraints},
                                                {"failed", Kind::Failed}};
  for (const auto& [name, k] : kinds) {
    benchmark::RegisterBenchmark((std::string("BM_Rollback/") + name).c_str(), BM_Rollback, k)
        ->RangeMultiplier(4)
        ->Range(1000, 16000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
    benchmark::RegisterBenchmark((std::string("BM_GrowthExponent/") + name).c_str(), BM_GrowthExponent, k)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
}

const bool registered = (register_all(), true);

}  // namespace
