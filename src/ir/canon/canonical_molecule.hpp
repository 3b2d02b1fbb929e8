#pragma once
// The canonical molecule built from a search's winning order: renumbered,
// its stereo frames brought into canonical order (Structure) or chosen with
// its constraint blocks (Full); and molecules brought into normal form.

#include <span>
#include <vector>

#include "vesk/base/cow.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

struct CompleteChoice {
  Molecule molecule;
  std::vector<PositionedKey<ConstraintBlockPosition>> blocks;
};

// The molecule renumbered into a candidate's order, stereo frames chosen.
Normalized<CompleteChoice> complete_choice(const Molecule& n, const IncidenceGraph& g, std::span<const NodeId> order);

// Every stereo entity of a renumbered molecule brought into its canonical
// frame: kindless frames sorted, kinded frames by their first action. All
// entities are reframed on one set of entries (reframing one touches only
// its own entry and the constraint leaves naming it), and one molecule is
// built from them.
Canonicalized<Molecule> canonical_frames(Molecule r);

// The molecule itself where it is its own normal form, else its normalised
// copy.
Normalized<MaybeOwned<Molecule>> normal_form(const Molecule& m);

}  // namespace vesk::ir::detail
