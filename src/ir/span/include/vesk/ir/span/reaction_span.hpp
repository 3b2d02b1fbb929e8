#pragma once
// A reaction's union frame: `to_reaction_span(reaction)`.
//
// The span keeps the pattern's numbering: in every family the pattern's
// entities come first, in id order (an entity's union id is its pattern id),
// then the entities the reaction adds, in ascending order of their Add ids,
// closed up to consecutive union ids after the pattern's ones. A removed
// entity is Removed with the form its Remove carries; an entity with change
// deltas is Changed, its right form the pattern form with the changes applied
// in order (construction folds an equivalent pair into Kept); every other
// pattern entity is Kept. Added entities name their participants through the
// same per-family position maps that number them, and so do the molecule
// constraints a reaction adds: a constraint on an added entity follows it to
// its union id. Distinct normalised pattern constraints are Kept or Removed in
// ascending order, then the added ones are Added in ascending order.
//
// The reaction is read alone (no host, no matching) and left unchanged. It
// must pass the reaction integrity check first (every delta names a pattern
// entity or one the list adds, Add ids above the pattern's, removals recording
// the pattern's participants); its delta list is then copied and normalised.
// Every failure is Contradiction: a reaction failing the integrity check,
// deltas without a normal form, a change whose recorded old value does not hold, an
// added constraint the pattern already holds or a removed one it lacks, an
// added entity or added constraint naming an entity that is neither in the
// pattern nor added, and entries that do not build a span.

#include <expected>
#include <string>

#include "vesk/base/error.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

Normalized<ReactionSpan> to_reaction_span(const Reaction& reaction);
// The same, keeping the reason where one is known: the span builder's when
// the entries do not build a span ("bond: parallel bonds on atoms
// [AtomId(0), AtomId(1)]"), and the delta that records of a pattern entity
// what it does not hold ("atom 1 changed from another value than the lhs
// holds (delta 0)", "atom 1 removed with another form than the lhs holds
// (delta 0)", "molecule constraint added that the lhs carries already
// (delta 0)"); every other failure gives an empty reason.
std::expected<ReactionSpan, std::string> to_reaction_span_explained(const Reaction& reaction);

}  // namespace vesk::ir
