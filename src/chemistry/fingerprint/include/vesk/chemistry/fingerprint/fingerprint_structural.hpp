#pragma once
// The structural fingerprint: the canonical keys of every single atom and of
// every connected set of 1 .. max_bonds bonds (with their end atoms). Two
// fragments share a key exactly when they are the same labelled graph, so
// keys compare between molecules without collisions.
//
// Key of a fragment of n atoms and m bonds (graph::canonical_key over the
// fragment; all integers u32 little-endian):
//   N = n + m; N times (label length, label) in canonical order;
//   2m; 2m sorted position pairs (p < q), one per atom-bond incidence
// Labels: atom 00, Z as u16, charge & 0xFFFF as u16 (5 bytes); bond 01,
// order & 0xFFFF as u16 (3 bytes). Nothing else enters a key (no hydrogens,
// isotopes, aromaticity or stereo). Keys are canonical for the nauty build in
// use and no persistent ids across releases.
//
// The number of connected bond sets grows exponentially with max_bonds on
// dense or branched molecules (a fused chain of ten rings has some 200000 of
// up to 16 bonds). Every fragment costs its atoms plus its bonds (the nodes
// of its key's graph, single atoms included); the fragments are counted
// before any key is computed, and a run whose fragments cost more than
// `structural_fragment_budget` stops with FragmentBudgetExceeded as soon as
// the count passes it. Alike fragments (the same labels and bonds in the
// same order, as along a chain) have their key computed once.

#include <cstdint>
#include <expected>

#include "vesk/base/record.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_bits.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_features.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

// The most atoms and bonds the fragments of one structural fingerprint may
// hold together: 2^20 (about a second of canonical labelling when no two
// fragments are alike).
inline constexpr std::uint64_t structural_fragment_budget = std::uint64_t{1} << 20;

struct SubstructureFeaturizer {
  std::uint32_t max_bonds = 0;

  // The keys, byte-wise ascending and distinct; NotDetermined for a molecule
  // with an open field, FragmentBudgetExceeded when the fragments hold more
  // than `budget` atoms and bonds.
  std::expected<KeyFeatureSet, FingerprintError> featurize(const ir::Molecule& m,
                                                           std::uint64_t budget = structural_fragment_budget) const;

  VESK_RECORD(SubstructureFeaturizer, max_bonds)
  friend bool operator==(const SubstructureFeaturizer&, const SubstructureFeaturizer&) = default;
};

}  // namespace vesk::chemistry
