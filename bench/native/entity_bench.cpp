// Entity forms: what a molecule pays per atom. Copying an atom form and
// meeting two of them, a plain literal atom against one with two constraint
// entries, and meeting a query pattern with a literal atom.
#include <benchmark/benchmark.h>

#include "vesk/ir/entity/all.hpp"

namespace {

using namespace vesk::ir;
using vesk::chem::Element;

AtomForm ground_carbon() {
  AtomForm a = AtomForm::new_(ElementForm::lit(Element::C));
  a.isotope_mass = IsotopeMassForm::natural();
  a.charge = NumForm::lit(0);
  a.implicit_hydrogens = NumForm::lit(3);
  a.lone_pairs = NumForm::lit(0);
  a.unpaired_electrons = UnpairedElectronsForm{NumForm::lit(0), NumForm::lit(1)};
  return a;
}

AtomForm with_constraints() {
  AtomForm a = ground_carbon();
  a.constraints.set(AtomConstraintFamily::Valence{NumForm::lit(4)});
  a.constraints.set(AtomConstraintFamily::RingMembership{RingMembershipForm{RingScope::all(), NumForm::lit(1)}});
  return a;
}

// Carbon or nitrogen, any charge from -1 up, at least one ring.
AtomForm pattern() {
  AtomForm a = AtomForm::new_(ElementForm::lit_set(ElementSet{Element::C, Element::N}));
  a.charge = NumForm::range_from(-1);
  a.constraints.set(AtomConstraintFamily::RingMembership{RingMembershipForm{RingScope::all(), NumForm::range_from(1)}});
  return a;
}

void copy_bench(benchmark::State& state, const AtomForm& a) {
  for (auto _ : state) {
    AtomForm c = a;
    benchmark::DoNotOptimize(c);
  }
  state.counters["bytes"] = static_cast<double>(sizeof(AtomForm));
}

void meet_bench(benchmark::State& state, const AtomForm& a, const AtomForm& b) {
  for (auto _ : state) {
    auto m = meet(a, b);
    benchmark::DoNotOptimize(m);
  }
}

void BM_AtomCopyLiteral(benchmark::State& state) { copy_bench(state, ground_carbon()); }
void BM_AtomCopyTwoConstraints(benchmark::State& state) { copy_bench(state, with_constraints()); }
void BM_AtomMeetLiteral(benchmark::State& state) { meet_bench(state, ground_carbon(), ground_carbon()); }
void BM_AtomMeetTwoConstraints(benchmark::State& state) { meet_bench(state, with_constraints(), with_constraints()); }
void BM_AtomMeetPattern(benchmark::State& state) { meet_bench(state, pattern(), with_constraints()); }
void BM_AtomMatchesPattern(benchmark::State& state) {
  const auto p = pattern();
  const auto t = with_constraints();
  for (auto _ : state) benchmark::DoNotOptimize(matches(p, t));
}

BENCHMARK(BM_AtomCopyLiteral);
BENCHMARK(BM_AtomCopyTwoConstraints);
BENCHMARK(BM_AtomMeetLiteral);
BENCHMARK(BM_AtomMeetTwoConstraints);
BENCHMARK(BM_AtomMeetPattern);
BENCHMARK(BM_AtomMatchesPattern);

}  // namespace
