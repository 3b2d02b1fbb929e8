/*
 * Applies a reaction to one host, or to several reactants first joined into one, through the same
 * application iterator; react_all wraps the joined case in the iterator that splits products and
 * hands a failed precondition on before any splitting starts.
 */
#include "vesk/ir/reaction/react.hpp"

#include <utility>

#include "vesk/ir/editor/combine.hpp"

namespace vesk::ir {

std::expected<ReactionApplicationIter, ApplyPreconditionError> react(const Molecule& host, const Reaction& reaction,
                                                                     const SubstructureSearchConfig& config) {
  return apply(reaction, host, config);
}

std::expected<ReactionApplicationIter, ApplyPreconditionError> react(std::span<const Molecule> reactants,
                                                                     const Reaction& reaction,
                                                                     const SubstructureSearchConfig& config) {
  // The per-reactant correspondences are not kept.
  Molecule host = combine_all(reactants).first;
  // The joined host is local to this call, so it is moved into the iterator, which is returned and
  // has to work on it later.
  return ReactionApplicationIter::new_(reaction, std::move(host), config);
}

std::expected<ReactionProductsIter, ApplyPreconditionError> react_all(std::span<const Molecule> reactants,
                                                                      const Reaction& reaction,
                                                                      const SubstructureSearchConfig& config) {
  auto inner = react(reactants, reaction, config);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return ReactionProductsIter(std::move(*inner));
}

}  // namespace vesk::ir
