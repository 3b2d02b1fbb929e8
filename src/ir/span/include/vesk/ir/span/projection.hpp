#pragma once
// Projections of a reaction span onto one side.
//
// `ReactionSpan::project_entries(side)` gives the MoleculeEntries of that
// side: per family, the entities present there (kept and changed on both
// sides, removed on the left only, added on the right only), in ascending
// union id, with the side's form, renumbered 0, 1, 2, …; the entities absent
// from the side follow in the same numbering (n, n + 1, … for n present ones),
// so that a present entity naming an absent one is projected with an id at or
// above the side's count and the molecule builder reports it as unavailable.
// Bond ends, members and donors keep their stored order, ligand frames their
// order and kinds (a virtual ligand follows its bearing atom); constraints
// present on the side are copied in list order and renumbered.
//
// `lhs()` and `rhs()` build the molecules (Molecule::from_entries); a span
// that passed its integrity check always projects to valid molecules.

#include "vesk/ir/span/span.hpp"
