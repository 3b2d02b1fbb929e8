#pragma once
// Constraint trees between documents and the model.
//
// `ConstraintDsl::into_ir(tree, names)` resolves every reference of a tree in
// a name-resolution context, depth first in document order, and builds the
// model's `Constraint`; the first reference that does not resolve is the
// error, unchanged. Nothing else is done to the tree: junctions stay as
// written, constraints that restrict nothing stay, forms are moved over. A
// tree whose model would be nested deeper than `ir::max_constraint_depth`
// fails with InvalidValue "constraint nested deeper than 10000 levels".
//
// `ConstraintDsl::from_ir(constraint, metadata)` names every entity by its
// keyword in the metadata, else by its index, and copies the forms; it never
// fails and never gives a structural reference.
//
// `ConstraintsDsl` is the `:constraints` list of a molecule document: into_ir
// resolves the trees in order; from_ir leaves out the vacuous constraints.
//
// Both walks run on explicit stacks, whatever the depth.

#include <expected>
#include <optional>
#include <vector>

#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/notation/constraint.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/resolve.hpp"

namespace vesk::notation {

struct ConstraintsDsl {
  std::vector<ConstraintDsl> constraints;

  static std::expected<ir::Constraints, ParseError> into_ir(ConstraintsDsl list, const Namespace& names);
  static ConstraintsDsl from_ir(const ir::Constraints& constraints, const MoleculeMetadata& metadata);

  friend bool operator==(const ConstraintsDsl&, const ConstraintsDsl&) = default;
};

// An absent list stays absent; a present one is resolved (or named) ref by
// ref, in order, repeats kept.
std::expected<std::optional<std::vector<AtomId>>, ParseError> resolve_atom_subset(
    const std::optional<std::vector<AtomRef>>& refs, const Namespace& names);
std::expected<std::optional<std::vector<BondId>>, ParseError> resolve_bond_subset(
    const std::optional<std::vector<BondRef>>& refs, const Namespace& names);
std::optional<std::vector<AtomRef>> denote_atom_subset(const std::optional<std::vector<AtomId>>& ids,
                                                       const MoleculeMetadata& metadata);
std::optional<std::vector<AtomRef>> denote_atom_subset(const std::optional<std::vector<AtomId>>& ids,
                                                       const ReactionMetadata& metadata);
std::optional<std::vector<BondRef>> denote_bond_subset(const std::optional<std::vector<BondId>>& ids,
                                                       const MoleculeMetadata& metadata);
std::optional<std::vector<BondRef>> denote_bond_subset(const std::optional<std::vector<BondId>>& ids,
                                                       const ReactionMetadata& metadata);

}  // namespace vesk::notation
