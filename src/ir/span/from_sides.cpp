/*
 * Builds a reaction from two molecules and an atom pairing. The pairing is first extended to the
 * other entity families, then the sides are superimposed and the deltas read from the resulting
 * span. The two entry points differ only in how they treat a failed superimposition.
 */
#include "vesk/ir/span/from_sides.hpp"

#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

namespace {

// The reaction of the sides' union frame, with `lhs` as its pattern; none
// when the sides do not superimpose along `c`.
std::optional<Reaction> superimposed(Molecule lhs, const Molecule& rhs, const MoleculeCorrespondence& c) {
  const auto span = ReactionSpan::superimpose(lhs, rhs, c);
  if (!span) return std::nullopt;
  Reaction recovered = span->to_reaction();
  // The given lhs is moved out only now, after superimposing has read it.
  return Reaction{std::move(lhs), std::move(recovered.deltas)};
}

}  // namespace

std::optional<Reaction> from_sides(Molecule lhs, Molecule rhs, graph::Correspondence<AtomId> atoms) {
  const auto correspondence = MoleculeCorrespondence::induce(lhs, rhs, std::move(atoms));
  if (!correspondence) return std::nullopt;
  auto r = superimposed(std::move(lhs), rhs, *correspondence);
  // A pairing that induces nothing returns none above, but a failed superimposition is treated
  // here as a broken invariant; try_from_sides returns none for both.
  check(r.has_value(), "induced molecule correspondence is compatible with its source molecules");
  return r;
}

std::optional<Reaction> try_from_sides(Molecule lhs, Molecule rhs, graph::Correspondence<AtomId> atoms) {
  const auto correspondence = MoleculeCorrespondence::induce(lhs, rhs, std::move(atoms));
  if (!correspondence) return std::nullopt;
  return superimposed(std::move(lhs), rhs, *correspondence);
}

}  // namespace vesk::ir
