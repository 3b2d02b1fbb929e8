#pragma once
// Molecule constraints carried along when stereo entities change ligand
// frame.
//
// `reframe_stereo_leaves(root, atom_changes, bond_changes)`: every
// stereo-atom leaf of the constraint tree, wherever it sits (under And, Or and
// Not alike), whose stereo atom id i has a permutation in atom_changes[i] is
// re-expressed in the frame reordered by it, exactly as the entity's own form
// is by transform_frame_by; the same for stereo-bond leaves and bond_changes.
// Ids without an entry, or with none, are left alone. False when a leaf
// cannot be carried over (the tree is then partly rewritten). Walks an
// explicit stack, so deep trees are fine.

#include <optional>
#include <vector>

#include "vesk/chem/permutation.hpp"

namespace vesk::ir {

class Constraint;

// Per stereo entity id: the permutation its frame was reordered by, if any.
using FrameChanges = std::vector<std::optional<chem::Permutation>>;

bool reframe_stereo_leaves(Constraint& root, const FrameChanges& atom_changes, const FrameChanges& bond_changes);

}  // namespace vesk::ir
