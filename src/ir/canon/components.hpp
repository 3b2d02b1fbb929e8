#pragma once
// A molecule's search taken component by component: the canonical order of a
// molecule of several components is their canonical orders laid one after
// another, the components ordered by their keys.

#include "molecule_search.hpp"

namespace vesk::ir::detail {

// `m` has passed check_integrity (every caller checks it first): the
// components are read through its entities' atom ids without another check.
//
// The search of `m` at `level` (as run_search, with the same arguments) where
// `m` is one component at the level, or none. Else each distinct component
// (its entities and, at Full, its molecule constraints, numbered in source
// order; an atom alone taken as its form) is searched once; the components,
// ordered by their keys (alike ones by their smallest atom), give the leaf
// order of `m`: each one's winning atom order in turn. That one leaf is the
// winner, its key built as the search builds it.
//
// Components are those of the level's incidence graph: atoms joined by
// bonds; from Constitution also by dative bonds, aromatic systems,
// multicenter bonds and noncovalent bonds; from Structure by stereo entities
// (site and ligands); at Full also by every molecule constraint (the atoms
// it names, constraint_atoms; a predicate over the whole molecule names
// every atom).
Canonicalized<SearchOutcome> search_by_components(
    const Molecule& m, CanonicalizeLevel level, bool para_stereo, bool prune = true,
    const char* full_message = "structure descriptors established complete normalization",
    BranchOrder order_branches = backend_canonical_branch_order);

}  // namespace vesk::ir::detail
