#pragma once
// The individualise-and-refine search of a molecule at one level: its
// winning order and that order's key.

#include "adapter.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

struct SearchOutcome {
  IncidenceGraph graph;
  CanonicalCandidate winner;
};

// The search of `m` at `level`: its graph and the winning candidate, whose
// key is built whole. `full_message` stops a Full search whose complete
// candidate has no normal form. Given `fixed_leaf` (every atom once), no
// search is run: that leaf is the winner. Its steps are counted in `work`
// where one is given (the work of a whole canonicalisation, shared by its
// searches), else in its own, held to the budget of its graph; SearchBudget
// where the work is exceeded.
Canonicalized<SearchOutcome> run_search(
    const Molecule& m, CanonicalizeLevel level, bool para_stereo, bool prune = true,
    const char* full_message = "structure descriptors established complete normalization",
    BranchOrder order_branches = backend_canonical_branch_order, std::span<const NodeId> fixed_leaf = {},
    SearchWork* work = nullptr);

inline MoleculeCanonicalizeError integrity(MoleculeIntegrityError e) {
  return MoleculeCanonicalizeError{MoleculeCanonicalizeError::Integrity{std::move(e)}};
}
inline MoleculeCanonicalizeError contradiction() {
  return MoleculeCanonicalizeError{MoleculeCanonicalizeError::Contradiction{}};
}

}  // namespace vesk::ir::detail
