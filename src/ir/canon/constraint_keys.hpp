#pragma once
// Constraint keys: the key of every per-entity constraint entry and of every
// molecule-level constraint (entity-scope, relational, molecule-wide and
// logical), and the constraint blocks that close a comparison key. Keys are
// taken of a molecule already renumbered into candidate order, so the ids
// inside them are canonical positions. And and Or key their children as
// sets (sorted, repeats dropped).

#include <cstdint>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"

#include "vesk/ir/canon/key.hpp"

namespace vesk::ir {

class Molecule;
class Constraint;

CanonicalKeyValue constraint_key(const Constraint& c);
// The key of every entry of one entity's constraint set, in set order
// (instantiated for the constraint sets of the eight entity families).
template <class Set>
std::vector<CanonicalKeyValue> constraint_entry_keys(const Set& constraints);
// The blocks of every family's constraint sets (Product([Unsigned(id),
// entry key]) per entry, ids ascending) and of the molecule's constraint
// list (keys sorted, repeats dropped); empty families give no block.
std::vector<PositionedKey<ConstraintBlockPosition>> constraint_blocks(const Molecule& m);
// The entity blocks of constraint_blocks for the molecule renumbered by an
// order of its incidence nodes (each family's nodes in their new order; the
// nodes numbered family by family, `family_counts` per family), from the
// entry keys every node has in the renumbered molecule (`*entry_keys[node]`).
// The molecule's own constraints are not covered.
std::vector<PositionedKey<ConstraintBlockPosition>> reordered_constraint_blocks(
    std::span<const std::vector<CanonicalKeyValue>* const> entry_keys, std::span<const std::uint32_t> family_counts,
    std::span<const NodeId> order);

}  // namespace vesk::ir
