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
// exponential in the number of candidate rings in the worst case. Measured
// on parallelogram flakes (bench/native/hmo_clar_bench.cpp): 40 hexagons in
// 3 ms, 64 in 2.4 s, 100 not within 300 s. Chains and small flakes are fast.

#include <span>
#include <vector>

#include "vesk/chemistry/aromaticity.hpp"
#include "vesk/ir/molecule/ring_set.hpp"

namespace vesk::chemistry {

// The ring ids of one maximum set of pairwise atom-disjoint rings among
// `candidates`, in the order the independent-set search returns them.
std::vector<ir::RingId> select_disjoint_sextets(const ir::RingSet& rings, std::span<const ir::RingId> candidates);

}  // namespace vesk::chemistry
