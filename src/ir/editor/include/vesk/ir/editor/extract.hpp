#pragma once
// Selecting part of a molecule by its atoms.
//
// induced_subgraph: the entities lying wholly inside an atom set, as a total
// correspondence from the subgraph's ids into the molecule's (the given atoms
// in first-seen order, every other family ascending). extract: the
// sub-molecule such a correspondence selects, everything else removed in one
// cascading removal (so every family is numbered in ascending source order).
// GraphView: a molecule's graph read on its own, where only bonds join atoms.

#include <span>
#include <vector>

#include "vesk/graph/graph.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// Repeated atoms are kept once. Stops with "correspondence image is out of
// range for the declared right id space" for an atom outside the molecule.
MoleculeCorrespondence induced_subgraph(const Molecule& m, std::span<const AtomId> atoms);

// Keeps the atoms named by the right ids of `c`'s atom pairs (ids outside the
// molecule have no effect) and what lies wholly among them. Stops with
// "invalid molecule editor state: {}" when the result breaks the integrity
// rules.
Molecule extract(const Molecule& m, const MoleculeCorrespondence& c);

// Borrows the graph; valid while the molecule lives unchanged.
struct GraphView {
  const Graph* graph;

  // The bond-connected components, ordered by their smallest atom, atoms
  // ascending; an atom without bonds is a component of its own.
  std::vector<std::vector<AtomId>> enumerate_connected_components() const;
};

inline GraphView graph_view(const Molecule& m) { return GraphView{&m.graph()}; }

}  // namespace vesk::ir
