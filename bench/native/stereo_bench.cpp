// Stereo kinds and cosets: what canonicalisation runs once per candidate
// ligand frame. The tabulated coset action against reading the registry's
// space on every call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "vesk/ir/forms/element.hpp"
#include "vesk/ir/stereo/all.hpp"

namespace {

using vesk::chem::Permutation;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::StereoTerm;

// Walks every rank from 0 up to the factorial of d, so d = 4 yields 24 permutations. The vector
// grows factorially with the degree, and the benchmarks build it before their timed loop so that
// unranking stays out of the measurement.
std::vector<Permutation> all_permutations(std::size_t d) {
  std::vector<Permutation> out;
  for (std::size_t r = 0; r < vesk::chem::detail::kFactorials[d]; ++r) out.push_back(Permutation::unrank(d, r));
  return out;
}

// The benchmark argument is an index into the stereo kinds. The result is dereferenced unchecked,
// so each Arg registered at the end must be a valid index.
StereoKind kind_of(const benchmark::State& state) {
  return *StereoKind::from_index(static_cast<std::size_t>(state.range(0)));
}

// Runs the same permutation and coset loops as BM_ReindexSpace, but through a table reference
// taken once before timing. The two rates compare only while both loops visit the same pairs.
void BM_ReindexTable(benchmark::State& state) {
  const StereoKind kind = kind_of(state);
  const auto& table = kind.table();
  const auto perms = all_permutations(kind.degree());
  const auto count = static_cast<std::uint32_t>(table.coset_count());
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& g : perms)
      for (std::uint32_t k = 0; k < count; ++k) sum += table.reindex(k, g).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  // One item is one reindex call: 24 permutations over 2 cosets would count 48 items per
  // iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perms.size() * count));
}

void BM_ReindexSpace(benchmark::State& state) {
  const StereoKind kind = kind_of(state);
  const auto perms = all_permutations(kind.degree());
  const auto count = static_cast<std::uint32_t>(kind.space().coset_count());
  for (auto _ : state) {
    std::uint64_t sum = 0;
    // The space is fetched again inside the innermost loop because that lookup is part of the cost
    // being measured; hoisting it would change what the benchmark compares.
    for (const auto& g : perms)
      for (std::uint32_t k = 0; k < count; ++k) sum += kind.space().reindex(k, g).value_or(0);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perms.size() * count));
}

void BM_CanonicalizePermutation(benchmark::State& state) {
  const StereoKind kind = kind_of(state);
  const auto perms = all_permutations(kind.degree());
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& g : perms) n += kind.canonicalize_permutation(g).has_value();
    benchmark::DoNotOptimize(n);
  }
  // One item is one permutation here, not one coset lookup.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perms.size()));
}

// The classification read straight off the space: up to three passes of two
// reindex calls per coset, the space looked up for each pass.
void BM_CanonicalizePermutationBySpace(benchmark::State& state) {
  const StereoKind kind = kind_of(state);
  const auto perms = all_permutations(kind.degree());
  // Two permutations are alike when they send each coset to the same result; the scan stops at the
  // first difference, so unlike pairs are usually cheaper than alike ones.
  auto alike = [&](const Permutation& a, const Permutation& b) {
    const auto& space = kind.space();
    for (std::uint32_t i = 0; i < space.coset_count(); ++i)
      if (space.reindex(i, a) != space.reindex(i, b)) return false;
    return true;
  };
  const Permutation id = Permutation::identity(kind.degree());
  const Permutation mirror = kind.space().involution();
  const Permutation involution = kind.involution();
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& g : perms) {
      // The order of tests sets the cost: a permutation acting as the identity ends after one pass
      // and adds 0, a chiral kind's mirror ends after two and adds 1. An achiral kind skips the
      // mirror pass.
      if (alike(g, id)) continue;
      if (kind.space().is_chiral() && alike(g, mirror)) {
        ++n;
        continue;
      }
      // Adding 1 or 2 makes the sum depend on this last pass, so it cannot be optimised away. The
      // sum is therefore not comparable with the count in BM_CanonicalizePermutation.
      n += alike(g, involution) ? 1 : 2;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perms.size()));
}

// A configuration variable re-expressed in every ligand frame.
void BM_CosetApplyPermutationToVariable(benchmark::State& state) {
  const StereoKind kind = kind_of(state);
  const auto perms = all_permutations(kind.degree());
  const StereoCoset x = StereoCoset::term(StereoTerm::var("x"));
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& g : perms) n += vesk::ir::coset_apply_permutation(x, g, kind).has_value();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(perms.size()));
}

void BM_ElementMatchesSet(benchmark::State& state) {
  using vesk::chem::Element;
  using vesk::ir::ElementForm;
  const ElementForm pattern = ElementForm::lit_set({Element::C, Element::N, Element::O});
  std::vector<ElementForm> hosts;
  std::mt19937_64 rng(3);
  // The fixed seed gives the same 1024 hosts on each run, drawn from element indices 0 to 9.
  for (int i = 0; i < 1024; ++i) hosts.push_back(ElementForm::lit(*Element::from_index(rng() % 10)));
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& h : hosts) hits += vesk::ir::matches(pattern, h);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(hosts.size()));
}

}  // namespace

BENCHMARK(BM_ReindexTable)->Arg(0)->Arg(3)->Arg(5);
// Keep these arguments equal to those of BM_ReindexTable, so each kind has a result on both sides.
BENCHMARK(BM_ReindexSpace)->Arg(0)->Arg(3)->Arg(5);
BENCHMARK(BM_CanonicalizePermutation)->Arg(0)->Arg(3)->Arg(5);
BENCHMARK(BM_CanonicalizePermutationBySpace)->Arg(0)->Arg(3)->Arg(5);
BENCHMARK(BM_CosetApplyPermutationToVariable)->Arg(0)->Arg(5);
// Takes no argument, since it never calls kind_of.
BENCHMARK(BM_ElementMatchesSet);
