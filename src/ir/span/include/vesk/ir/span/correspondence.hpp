#pragma once
// Reaction spans and molecule correspondences.
//
// `ReactionSpan::correspondence()` recovers the correspondence from the left
// projection to the right one: walking each family in union order, an entity
// present on both sides pairs its left position with its right position (its
// ids in the two projections).
//
// `correspondence_is_compatible(left, right, c)` says whether `c` fits two
// molecules before they are superimposed: every family's counts are the
// molecules' sizes, and every matched pair has participants that c's atom
// map carries onto each other, compared as multisets (bond ends, dative
// acceptor exactly and donors, members, noncovalent ends; a stereo entity's
// site through the atom or bond map and its ligands, atom and kind, sorted).
// The order of ligand frames plays no part; unmatched entities are not
// looked at.

#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

bool correspondence_is_compatible(const Molecule& left, const Molecule& right, const MoleculeCorrespondence& c);

}  // namespace vesk::ir
