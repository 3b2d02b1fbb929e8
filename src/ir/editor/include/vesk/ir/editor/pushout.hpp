#pragma once
// Pushout gluing: a second molecule glued onto a first along a correspondence
// between their atoms and bonds. Corresponding entities become one, taking the
// meet of the two forms; the receiver keeps every id, and the other's
// entities that were not identified follow in its id order. Besides the given
// pairs, a bond of the other between two glued atoms already bonded joins that
// bond, and relations of the other with the same participants as one of the
// receiver's (dative bonds: acceptor and donor set; aromatic systems and
// multicenter bonds: member set; noncovalent bonds: the pair; stereo entities:
// site and ligand multiset) join it, keeping the receiver's participant order.
// An identified stereo entity of the other is re-expressed in the receiver's
// ligand order, and so are the other's molecule-level constraints on it.
//
// No pushout when two forms have no meet, when a stereo value cannot be
// carried into the receiver's frame, when the glued molecule breaks the
// integrity rules, or when a correspondence cannot be induced.

#include <optional>

#include "vesk/base/record.hpp"
#include "vesk/graph/graph_correspondence.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

struct MoleculePushout {
  Molecule glued_molecule;
  MoleculeCorrespondence left_correspondence;   // the receiver into the glued molecule (identity)
  MoleculeCorrespondence right_correspondence;  // the other into the glued molecule, total
};

// `c` relates the receiver's graph (left) to the other's (right); its counts
// and ids must fit the two molecules (else the call stops).
std::optional<MoleculePushout> meet_pushout(const Molecule& m, const Molecule& other,
                                            const graph::GraphCorrespondence& c);

}  // namespace vesk::ir
