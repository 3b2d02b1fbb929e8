#pragma once
// Operations on one firing of a reaction (ReactionDerivation: the whole host,
// the whole product and the host-to-product correspondence).
//
// `to_reaction(d)`: the concrete rule of the firing: the host (whole, in its
// own ids) as pattern, and the deltas of the union frame that superimposes
// host and product along the correspondence; unmatched host entities are in
// the pattern and untouched. None when the correspondence does not describe
// the two sides (a chain of derivations that do not follow each other, say),
// so the two cannot be superimposed.
//
// `chain(d, next)`: from d's host to next's product, along d's correspondence
// followed by next's (an entity maps when it maps through both). `next.lhs`
// is expected to be d's product in the same ids; nothing else is checked.
//
// `reverse(d)`: the sides swapped and the correspondence inverted.
//
// Every operation returns a new value and leaves its inputs unchanged.

#include <optional>

#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/reaction/rewrite.hpp"

namespace vesk::ir {

std::optional<Reaction> to_reaction(const ReactionDerivation& derivation);
ReactionDerivation chain(const ReactionDerivation& derivation, const ReactionDerivation& next);
ReactionDerivation reverse(const ReactionDerivation& derivation);

}  // namespace vesk::ir
