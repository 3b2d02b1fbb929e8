// Numeric forms: the lattice operations substructure matching calls on every
// candidate pair, and the normaliser.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vesk/ir/forms/all.hpp"

namespace {

using vesk::ir::ArithExpr;
using vesk::ir::IntSet;
using vesk::ir::NumForm;

// Host values as a molecule holds them: mostly literals, some undetermined.
std::vector<NumForm> host_values(std::size_t n) {
  // The fixed seed gives every pattern the same hosts, so their timings can be compared.
  std::mt19937_64 rng(7);
  std::vector<NumForm> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = rng() % 10;
    // Of the ten remainders, 0 gives an undetermined value; 1, 5 and 9 give literal 0; 2 and 6
    // give 1; 3 and 7 give 2; 4 and 8 give -1. The cast comes before the subtraction so that -1
    // does not wrap.
    out.push_back(r == 0 ? NumForm::undetermined() : NumForm::lit(static_cast<std::int64_t>(r % 4) - 1));
  }
  return out;
}

// Runs one operation between a fixed pattern and 1024 hosts, with the pattern as first argument.
// Op is a template parameter, so the lambda can be inlined and adds no indirect call to the
// timing.
template <class Op>
void run_against_hosts(benchmark::State& state, const NumForm& pattern, Op op) {
  const auto hosts = host_values(1024);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& h : hosts) hits += op(pattern, h);
    // The count of true results keeps the calls from being optimised away.
    benchmark::DoNotOptimize(hits);
  }
  // One item is one pattern and host pair, so an iteration counts 1024.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(hosts.size()));
}

void BM_MatchesLit(benchmark::State& state) {
  run_against_hosts(state, NumForm::lit(0), [](const NumForm& p, const NumForm& t) { return vesk::ir::matches(p, t); });
}
void BM_MatchesUndetermined(benchmark::State& state) {
  run_against_hosts(state, NumForm::undetermined(),
                    [](const NumForm& p, const NumForm& t) { return vesk::ir::matches(p, t); });
}
// The set covers the host literals 0, 1 and 2 but not -1.
void BM_MatchesSet(benchmark::State& state) {
  run_against_hosts(state, NumForm::from(IntSet{0, 1, 2}),
                    [](const NumForm& p, const NumForm& t) { return vesk::ir::matches(p, t); });
}
// Among the host literals this range admits the same values as the set {0, 1, 2}, which lets the
// two representations be compared on equal work.
void BM_MatchesRange(benchmark::State& state) {
  run_against_hosts(state, NumForm::range_from(0),
                    [](const NumForm& p, const NumForm& t) { return vesk::ir::matches(p, t); });
}
// Only the presence of a result is counted, but the time includes building the met form.
void BM_MeetLit(benchmark::State& state) {
  run_against_hosts(state, NumForm::lit(0),
                    [](const NumForm& p, const NumForm& t) { return vesk::ir::meet(p, t).has_value(); });
}
void BM_MeetUndetermined(benchmark::State& state) {
  run_against_hosts(state, NumForm::undetermined(),
                    [](const NumForm& p, const NumForm& t) { return vesk::ir::meet(p, t).has_value(); });
}
void BM_CompatibleSet(benchmark::State& state) {
  run_against_hosts(state, NumForm::from(IntSet{0, 1, 2}),
                    [](const NumForm& p, const NumForm& t) { return vesk::ir::is_compatible(p, t); });
}
void BM_EquivLit(benchmark::State& state) {
  run_against_hosts(state, NumForm::lit(1), [](const NumForm& p, const NumForm& t) { return vesk::ir::equiv(p, t); });
}

// 2 * (x + 3) - (y + 1) * 4 + x / 2, unnormalised.
ArithExpr sample_expr() {
  auto x = ArithExpr::var("x");
  auto y = ArithExpr::var("y");
  std::vector<ArithExpr> inner{x, ArithExpr::lit(3)};
  std::vector<ArithExpr> inner2{y, ArithExpr::lit(1)};
  std::vector<ArithExpr> p1{ArithExpr::lit(2), ArithExpr::sum(std::move(inner))};
  std::vector<ArithExpr> p2{ArithExpr::sum(std::move(inner2)), ArithExpr::lit(4)};
  // The subtraction is written as a sum with a negated product. For x = 4 and y = 1 the terms are
  // 14, -8 and 2, which add up to 8.
  std::vector<ArithExpr> terms{ArithExpr::product(std::move(p1)), ArithExpr::neg(ArithExpr::product(std::move(p2))),
                               ArithExpr::div(x, ArithExpr::lit(2))};
  return ArithExpr::sum(std::move(terms));
}

void BM_CanonArithExpr(benchmark::State& state) {
  const ArithExpr e = sample_expr();
  for (auto _ : state) {
    // Each iteration passes in a new copy, so it starts from the unnormalised tree; the copy is
    // part of the measured time.
    ArithExpr c = vesk::ir::canon_arith_expr(ArithExpr(e));
    benchmark::DoNotOptimize(c);
  }
}

// not (x < 1 and (y >= 2 or z in {1, 2, 3}) and not (x == y)), unnormalised.
vesk::ir::PredExpr sample_pred() {
  using vesk::ir::MemOp;
  using vesk::ir::PredExpr;
  using vesk::ir::RelOp;
  auto x = ArithExpr::var("x");
  auto y = ArithExpr::var("y");
  std::vector<PredExpr> either;
  either.push_back(PredExpr::rel(y, RelOp::Ge, ArithExpr::lit(2)));
  either.push_back(PredExpr::mem(ArithExpr::var("z"), MemOp::In, IntSet{1, 2, 3}));
  std::vector<PredExpr> all;
  all.push_back(PredExpr::rel(x, RelOp::Lt, ArithExpr::lit(1)));
  all.push_back(PredExpr::or_(std::move(either)));
  all.push_back(PredExpr::not_(PredExpr::rel(x, RelOp::Eq, y)));
  // By De Morgan the whole is equivalent to x >= 1, or y < 2 with z outside {1, 2, 3}, or x == y,
  // so the outer negation reaches every level.
  return PredExpr::not_(PredExpr::and_(std::move(all)));
}

void BM_ReducePredExpr(benchmark::State& state) {
  const auto p = sample_pred();
  for (auto _ : state) {
    // The copy leaves p unreduced for the next iteration and is timed with the reduction.
    auto r = vesk::ir::reduce_pred_expr(vesk::ir::PredExpr(p));
    benchmark::DoNotOptimize(r);
  }
}

// A chain of negations over a conjunction of `range(0)` comparisons.
void BM_ReduceNegatedChain(benchmark::State& state) {
  using vesk::ir::PredExpr;
  std::vector<PredExpr> kids;
  // Builds x < 0, x < 1 and so on up to range(0) - 1; together they say no more than x < 0.
  for (std::int64_t i = 0; i < state.range(0); ++i)
    kids.push_back(PredExpr::rel(ArithExpr::var("x"), vesk::ir::RelOp::Lt, ArithExpr::lit(i)));
  PredExpr p = PredExpr::and_(std::move(kids));
  // 1001 is odd, so the chain is equivalent to a single negation. Its depth stays fixed while the
  // argument varies the width of the conjunction.
  for (int i = 0; i < 1001; ++i) p = PredExpr::not_(std::move(p));
  for (auto _ : state) {
    auto r = vesk::ir::reduce_pred_expr(PredExpr(p));
    benchmark::DoNotOptimize(r);
  }
}

void BM_NumFormOrderSort(benchmark::State& state) {
  auto forms = host_values(1024);
  // Replaces 147 of the 1024 forms, at indices 0, 7, ... 1022, with two-element sets. Apart from
  // the one at index 0 they share the smallest element 1 and differ only in the other, so the
  // order must also tell sets with a common element apart.
  for (std::size_t i = 0; i < forms.size(); i += 7) forms[i] = NumForm::from(IntSet{1, static_cast<std::int64_t>(i)});
  for (auto _ : state) {
    // Sorting works in place, so without a new copy later iterations would sort input already in
    // order. The copy is timed too.
    auto copy = forms;
    std::ranges::sort(copy, [](const NumForm& a, const NumForm& b) { return a < b; });
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_MatchesLit);
BENCHMARK(BM_MatchesUndetermined);
BENCHMARK(BM_MatchesSet);
BENCHMARK(BM_MatchesRange);
BENCHMARK(BM_MeetLit);
BENCHMARK(BM_MeetUndetermined);
BENCHMARK(BM_CompatibleSet);
BENCHMARK(BM_EquivLit);
BENCHMARK(BM_CanonArithExpr);
BENCHMARK(BM_NumFormOrderSort);
BENCHMARK(BM_ReducePredExpr);
// Runs the same 1001 negations over 10 and over 1000 comparisons.
BENCHMARK(BM_ReduceNegatedChain)->Arg(10)->Arg(1000);

}  // namespace
