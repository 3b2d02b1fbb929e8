// Keyed constraint sets: what every entity form pays for its constraints
// field. Copying and meeting sets of the same two ring-membership entries,
// held inline (atom family) against held on the heap (dative-bond family), and
// finding and matching in a stereo set.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vesk/ir/constraints/all.hpp"

namespace {

using namespace vesk::ir;

// Both entries are of one kind and differ in scope (all, and size 6), which keeps them apart as
// two entries.
AtomConstraintsForm atom_pair() {
  return AtomConstraintsForm(
      {AtomConstraintFamily::RingMembership{RingMembershipForm{RingScope::all(), NumForm::lit(2)}},
       AtomConstraintFamily::RingMembership{RingMembershipForm{RingScope::size(6), NumForm::lit(1)}}});
}

// Scopes and counts mirror atom_pair, so the paired benchmarks differ in the constraint family and
// its storage, not in content. Change both together.
DativeBondConstraintsForm dative_pair() {
  return DativeBondConstraintsForm(
      {DativeBondConstraintFamily::RingMembership{RingMembershipForm{RingScope::all(), NumForm::lit(2)}},
       DativeBondConstraintFamily::RingMembership{RingMembershipForm{RingScope::size(6), NumForm::lit(1)}}});
}

// The set comes in by reference, so the copy in the loop is the only one timed; its destruction
// falls within the same pass.
template <class Set>
void copy_bench(benchmark::State& state, const Set& s) {
  for (auto _ : state) {
    Set c = s;
    benchmark::DoNotOptimize(c);
  }
}

void BM_CopyTwoInline(benchmark::State& state) { copy_bench(state, atom_pair()); }
void BM_CopyTwoOnHeap(benchmark::State& state) { copy_bench(state, dative_pair()); }

// Meeting a set with itself pairs every entry with an equal one, so no entry conflicts.
template <class Set>
void meet_bench(benchmark::State& state, const Set& s) {
  for (auto _ : state) {
    auto m = meet(s, s);
    benchmark::DoNotOptimize(m);
  }
}

void BM_MeetTwoInline(benchmark::State& state) { meet_bench(state, atom_pair()); }
void BM_MeetTwoOnHeap(benchmark::State& state) { meet_bench(state, dative_pair()); }

void BM_MatchesAtom(benchmark::State& state) {
  const auto pattern = atom_pair();
  auto target = atom_pair();
  // The target gets a third entry whose kind the pattern does not name, so the two sets differ in
  // length while both pattern entries have an equal counterpart.
  target.set(AtomConstraintFamily::Degree{NumForm::lit(3)});
  for (auto _ : state) benchmark::DoNotOptimize(matches(pattern, target));
}

StereoAtomConstraintsForm stereo_set(std::uint32_t pairs) {
  StereoAtomConstraintsForm s;
  // Neighbouring ligands are paired, so every key is distinct: 4 pairs give (0,1), (1,2), (2,3)
  // and (3,4), and with the stereogenicity entry below the set holds five entries.
  for (std::uint32_t a = 0; a < pairs; ++a)
    s.set(StereoAtomConstraintForm::Topicity{
        TopicityForm{StereoLigandPair::of(a, a + 1), TopicityRelationForm::lit(Topicity::Homotopic)}});
  s.set(StereoAtomConstraintForm::Stereogenicity{StereogenicityForm::lit(Stereogenicity::Prochiral)});
  return s;
}

void BM_StereoFind(benchmark::State& state) {
  const auto s = stereo_set(static_cast<std::uint32_t>(state.range(0)));
  // Pair (2,3) is added when a reaches 2, so the lookup finds an entry only if the argument is at
  // least 3.
  const StereoAtomConstraintKey k = StereoAtomConstraintKey::Topicity{StereoLigandPair::of(2, 3)};
  for (auto _ : state) benchmark::DoNotOptimize(s.find(k));
}

void BM_StereoMatches(benchmark::State& state) {
  const auto s = stereo_set(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(matches(s, s));
}

BENCHMARK(BM_CopyTwoInline);
BENCHMARK(BM_CopyTwoOnHeap);
BENCHMARK(BM_MeetTwoInline);
BENCHMARK(BM_MeetTwoOnHeap);
BENCHMARK(BM_MatchesAtom);
// Arguments count topicity pairs, so the sets hold 5 and 13 entries.
BENCHMARK(BM_StereoFind)->Arg(4)->Arg(12);
BENCHMARK(BM_StereoMatches)->Arg(4)->Arg(12);

}  // namespace
