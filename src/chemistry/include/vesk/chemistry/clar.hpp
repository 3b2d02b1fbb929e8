#pragma once
// The Clar sextet rule, for benzenoid input.
//
// Any atom that is not a literal carbon yet has an aromatic-valence count
// fails the call (ClarError). Candidates are the rings of the ring set (in
// its order) of exactly six literal carbons, each with a count; a largest set
// of pairwise atom-disjoint candidates is chosen, and their atoms (ascending,
// without repetition) form one system with the lookup's counts, charge 0,
// no unpaired electrons and spin multiplicity 1.
//
// Under the default failure policies a fused system such as naphthalene is
// contradictory: one sextet leaves the other ring's atoms, which require an
// aromatic system, uncovered ("aromatic valence at atom AtomId(0) cannot
// produce a valid aromatic system"). Use `aromatic_valence_failure = Keep`
// for fused benzenoids.
//
// The choice is an exact maximum independent set of the conflict graph,
// searched per group of touching candidates: exponential in the size of a
// group in the worst case. The rule gives each group a budget of
// `kMaxSextetBranches` branching nodes; past it the call fails with a
// BudgetExceeded ClarError ("Clar sextet search passed its budget of 2000000
// branches per group of touching sextets"), which the aromaticity resolver
// reports as underdetermined. Measured on parallelogram flakes
// (bench/native/hmo_clar_bench.cpp): 40 hexagons in 3 ms, 56 in 0.33 s; a
// flake of 100 hexagons passes the budget in well under a second instead of
// running for more than 300 s. Chains and small flakes are fast.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk/chemistry/aromaticity.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

// The ring ids of one maximum set of pairwise atom-disjoint rings among
// `candidates`, in the order the independent-set search returns them.
std::vector<ir::RingId> select_disjoint_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates);

// The same with at most `max_branches` branching nodes per group of
// touching candidates, or none past it.
std::optional<std::vector<ir::RingId>> select_disjoint_sextets_within(const ir::RingSet& rings,
                                                                      std::span<const ir::RingId> candidates,
                                                                      std::uint64_t max_branches);

// The branching nodes the Clar rule allows its sextet search per group of
// touching sextets.
inline constexpr std::uint64_t kMaxSextetBranches = 2'000'000;

}  // namespace vesk::chemistry
