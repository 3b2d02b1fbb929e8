/*
 * Turns a derivation into a reaction by superimposing its two sides, and chains or reverses
 * derivations through their atom-to-atom maps.
 */
#include "vesk/ir/span/derivation.hpp"

#include <utility>

#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

std::optional<Reaction> to_reaction(const ReactionDerivation& derivation) {
  const auto span = ReactionSpan::superimpose(derivation.lhs, derivation.rhs, derivation.comap);
  if (!span) return std::nullopt;
  Reaction recovered = span->to_reaction();
  return Reaction{derivation.lhs, std::move(recovered.deltas)};
}

// The middle molecule is dropped without comparing derivation.rhs with next.lhs, so the caller
// must pass steps that meet there.
ReactionDerivation chain(const ReactionDerivation& derivation, const ReactionDerivation& next) {
  return ReactionDerivation{derivation.lhs, next.rhs, derivation.comap.compose(next.comap)};
}

ReactionDerivation reverse(const ReactionDerivation& derivation) {
  return ReactionDerivation{derivation.rhs, derivation.lhs, derivation.comap.reverse()};
}

}  // namespace vesk::ir
