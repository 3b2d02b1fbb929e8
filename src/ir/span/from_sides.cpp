#include "vesk/ir/span/from_sides.hpp"

#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

std::optional<Reaction> from_sides(Molecule lhs, Molecule rhs, graph::Correspondence<AtomId> atoms) {
  const auto correspondence = MoleculeCorrespondence::induce(lhs, rhs, std::move(atoms));
  if (!correspondence) return std::nullopt;
  const auto span = ReactionSpan::superimpose(lhs, rhs, *correspondence);
  check(span.has_value(), "induced molecule correspondence is compatible with its source molecules");
  Reaction recovered = span->to_reaction();
  return Reaction{std::move(lhs), std::move(recovered.deltas)};
}

}  // namespace vesk::ir
