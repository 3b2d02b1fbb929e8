#pragma once
// A reaction stated by its two sides: `from_sides(lhs, rhs, atoms)`.
//
// `atoms` says which atom of `lhs` became which atom of `rhs`. The whole
// correspondence of the two molecules is induced from it, the two sides are
// superimposed into their union frame and the frame is turned back into a
// reaction. The result's pattern is `lhs` itself, unchanged (not the union
// frame's left projection); its deltas are the frame's.
//
// None when the atom correspondence does not extend to a correspondence of
// the two molecules (sized for other molecules, ambiguous, or not one-to-one
// in some family). A correspondence that was induced but cannot be
// superimposed is a broken invariant and stops the call with "induced
// molecule correspondence is compatible with its source molecules"; a
// stereo entity whose ligands trade places in a way its kind cannot express
// is no such case (it is removed and added again, see superimpose.hpp).

#include <optional>

#include "vesk/graph/correspondence.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

std::optional<Reaction> from_sides(Molecule lhs, Molecule rhs, graph::Correspondence<AtomId> atoms);
// The same, none also where `from_sides` would stop: for callers that skip
// such a pair of sides (composition skips the overlap).
std::optional<Reaction> try_from_sides(Molecule lhs, Molecule rhs, graph::Correspondence<AtomId> atoms);

}  // namespace vesk::ir
