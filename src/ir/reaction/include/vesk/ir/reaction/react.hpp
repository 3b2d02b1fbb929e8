#pragma once
// Reacting molecules: one host, or several reactants taken as one host.
//
// react(host, reaction, config) is apply(reaction, host, config) (apply.hpp).
// react(reactants, reaction, config) first lays the reactants side by side in
// list order (their disjoint union, as combine_all builds it: in every family
// reactant k's ids follow those of reactants 0 to k-1, molecule constraints
// renumbered alike) and applies the reaction to that one host, so a match may
// take atoms from several reactants. Every derivation's lhs is the combined
// host. react_all wraps the same application in the iterator that splits each
// product into its connected components: unreacted reactants come out as
// components of their own. An empty reactant list is an empty host.

#include <expected>
#include <span>

#include "vesk/ir/constraints/error.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/ir/reaction/apply.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

std::expected<ReactionApplicationIter, ApplyPreconditionError> react(const Molecule& host, const Reaction& reaction,
                                                                     const SubstructureSearchConfig& config = {});
std::expected<ReactionApplicationIter, ApplyPreconditionError> react(std::span<const Molecule> reactants,
                                                                     const Reaction& reaction,
                                                                     const SubstructureSearchConfig& config = {});
// The reactants combined, the reaction applied, each product split.
std::expected<ReactionProductsIter, ApplyPreconditionError> react_all(std::span<const Molecule> reactants,
                                                                      const Reaction& reaction,
                                                                      const SubstructureSearchConfig& config = {});

}  // namespace vesk::ir
