// Reaction spans over chains of n carbons (n = 100 … 100000): the right
// molecule is the left one with every tenth bond broken, every seventh atom
// charged and one new atom bonded to the last. Superimposition along the
// induced correspondence, conversion to a reaction, reading back entries and
// rebuilding, and a renumbering that reverses every family. Each should grow
// linearly (the correspondence lookups are binary searches: n log n).
#include <benchmark/benchmark.h>

#include <numeric>

#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/span/remap.hpp"
#include "vesk/ir/span/superimpose.hpp"
#include "vesk/ir/span/to_reaction.hpp"

namespace {

using namespace vesk::ir;
using vesk::AtomId;

AtomForm carbon(std::int64_t charge) {
  AtomForm a = AtomForm::new_(ElementForm::lit(vesk::chem::Element::C));
  a.charge = NumForm::lit(charge);
  return a;
}

BondForm single() {
  BondForm b;
  b.order = NumForm::lit(1);
  return b;
}

// Both molecules with the map between them, built once per benchmark run and only read inside the
// timed loops.
struct Pair {
  Molecule left;
  Molecule right;
  MoleculeCorrespondence correspondence;
};

// Needs n of at least 1, because n - 1 wraps at 0; the registered sizes start at 100. For n = 100
// the left side has 100 atoms and 99 bonds, the right side 101 atoms and 90 bonds: 99 less the ten
// at i = 0, 10, ..., 90, plus the one to the new atom.
Pair make_pair(std::uint32_t n) {
  MoleculeEntries l;
  MoleculeEntries r;
  for (std::uint32_t i = 0; i < n; ++i) {
    l.atoms.push_back(carbon(0));
    // Index 0 counts as a multiple of 7, so for n = 100 the atoms 0, 7, ..., 98 are charged, 15 in
    // all.
    r.atoms.push_back(carbon(i % 7 == 0 ? 1 : 0));
  }
  // Pushed after the loop so that it takes index n and the shared atoms keep the same index on
  // both sides.
  r.atoms.push_back(carbon(0));
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    l.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), single()});
    if (i % 10 != 0) r.bonds.push_back(BondEntry{AtomId(i), AtomId(i + 1), single()});
  }
  r.bonds.push_back(BondEntry{AtomId(n - 1), AtomId(n), single()});
  Molecule left = Molecule::from_entries(std::move(l));
  Molecule right = Molecule::from_entries(std::move(r));
  std::vector<AtomId> images(n);
  for (std::uint32_t i = 0; i < n; ++i) images[i] = AtomId(i);
  // The target size is n + 1 since the right side has one atom more; atom n is nobody's image,
  // which marks it as added.
  auto atoms = vesk::graph::Correspondence<AtomId>::from_images(images, n + 1);
  // Has to come before the return, which moves both molecules away.
  auto c = MoleculeCorrespondence::induce(left, right, std::move(atoms));
  return Pair{std::move(left), std::move(right), std::move(*c)};
}

// Maps i to n - 1 - i, so n = 4 gives 3, 2, 1, 0: a permutation in which every index moves, except
// the middle one when n is odd.
template <class Id>
vesk::graph::Correspondence<Id> reversing(std::size_t n) {
  std::vector<Id> images(n);
  for (std::size_t i = 0; i < n; ++i) images[i] = Id::from_index(n - 1 - i);
  return vesk::graph::Correspondence<Id>::from_images(images, n);
}

void BM_Superimpose(benchmark::State& state) {
  const Pair p = make_pair(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ReactionSpan::superimpose(p.left, p.right, p.correspondence));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Superimpose)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_ToReaction(benchmark::State& state) {
  const Pair p = make_pair(static_cast<std::uint32_t>(state.range(0)));
  // The span is made ahead of the loop, so only the conversion is timed.
  const ReactionSpan s = *ReactionSpan::superimpose(p.left, p.right, p.correspondence);
  for (auto _ : state) benchmark::DoNotOptimize(s.to_reaction());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToReaction)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_EntriesRoundTrip(benchmark::State& state) {
  const Pair p = make_pair(static_cast<std::uint32_t>(state.range(0)));
  const ReactionSpan s = *ReactionSpan::superimpose(p.left, p.right, p.correspondence);
  // Calling entries() inside the loop puts the reading back into the measured time along with the
  // rebuilding.
  for (auto _ : state) benchmark::DoNotOptimize(ReactionSpan::try_from_entries(s.entries()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EntriesRoundTrip)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)->Complexity();

void BM_Remap(benchmark::State& state) {
  const Pair p = make_pair(static_cast<std::uint32_t>(state.range(0)));
  const ReactionSpan s = *ReactionSpan::superimpose(p.left, p.right, p.correspondence);
  // Sizes are taken from the span, not from range(0), which misses the atom added on the right.
  const auto n = s.counts();
  MoleculeCorrespondence c;
  c.atoms = reversing<AtomId>(n[0]);
  c.bonds = reversing<vesk::BondId>(n[1]);
  for (auto _ : state) benchmark::DoNotOptimize(s.try_remap(c));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Remap)->RangeMultiplier(10)->Range(100, 100000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
