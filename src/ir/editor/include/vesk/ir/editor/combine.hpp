#pragma once
// Disjoint combination: molecules laid side by side in one, nothing
// identified. In every family the first input's entities come first in id
// order, then the second's and so on, each id i of an input becoming
// offset + i (the offset: that family's total over the inputs before it).
// Forms are copied unchanged; molecule-level constraints are copied input
// after input, renumbered the same way (repeats stay). Each input gets the
// total correspondence from its ids into the result.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vesk/graph/correspondence.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// The pairs (i, offset + i) for i below `count`, left count `count`, right
// count `right_count`. Stops with "correspondence image is out of range for
// the declared right id space" when offset + count exceeds the right count.
template <class Id>
graph::Correspondence<Id> offset_correspondence(std::uint32_t offset, std::size_t count, std::uint64_t right_count);

// The inputs combined in order, with one correspondence per input.
std::pair<Molecule, std::vector<MoleculeCorrespondence>> combine_all(std::span<const Molecule* const> molecules);
std::pair<Molecule, std::vector<MoleculeCorrespondence>> combine_all(std::span<const Molecule> molecules);

// `m` then `other`: the receiver keeps every id; the correspondence of
// `other` into the result.
std::pair<Molecule, MoleculeCorrespondence> combine(const Molecule& m, const Molecule& other);

// Appends `other` to `receiver` in place through the editor: the receiver's
// ids stay, other's entities follow, and families of the receiver that gain
// nothing stay shared with whatever shared them. Returns other's
// correspondence into the receiver.
MoleculeCorrespondence combine_from(Molecule& receiver, const Molecule& other);

}  // namespace vesk::ir
