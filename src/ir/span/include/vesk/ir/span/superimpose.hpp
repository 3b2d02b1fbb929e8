#pragma once
// Superimposition: two molecules laid over each other along a correspondence
// from the left one to the right one, as a reaction span.
//
// `ReactionSpan::superimpose(left, right, c)`: none when `c` does not fit the
// two molecules (`correspondence_is_compatible`) or a molecule constraint of
// either side normalises to a contradiction. Union ids, per family: a left
// entity keeps its id; a right entity paired with left id i is i; unmatched
// right entities follow the left ones in ascending right id. States come from
// EntitySpan::superimpose of the left form and the partner's right form
// (kept with the left form when the two are equivalent). Participants of left
// entities are the left molecule's; those of unmatched right entities are
// renumbered into the union frame (unordered lists sorted again, member
// electron counts following their members).
//
// A matched stereo atom or stereo bond keeps the left ligand frame, and the
// right partner's form is re-expressed in that frame (the permutation between
// the two frames applied with transform_frame_by), as are the right side's
// molecule constraints on that entity; so two writings of one stereocentre in
// different ligand orders superimpose as kept, never as an inversion. Where
// repeated ligands (two implicit hydrogens, say) allow several rearrangements,
// one under which the right form is equivalent to the left one is preferred.
// A pair whose right form no rearrangement carries over (a cis/trans bond
// whose substituents trade ends: the same ligands, but one on the other end)
// is left unmatched: the left entity is Removed and the right one Added in
// its own frame, as if the stereo entity were removed and added again.
//
// Constraints: each side's list renumbered into the union frame, normalised,
// sorted and freed of repeats; left ones kept (also on the right) or removed,
// in order, then the right ones the left lacks, added, in order.

#include <optional>

#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/span/correspondence.hpp"
#include "vesk/ir/span/span.hpp"
