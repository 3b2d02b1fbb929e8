#pragma once
// Splitting a molecule into its connected components.
//
// Two atoms lie in one component when a chain of relations joins them: bonds,
// dative bonds, aromatic systems, multicenter bonds, noncovalent bonds, stereo
// atoms and stereo bonds (every ligand with its site), and every molecule-level
// constraint (all the atoms of its scope). Components come ordered by their
// smallest atom, the atoms of each ascending; in every family a component's
// ids follow the source's id order, and its constraint list keeps the source
// order. Each component is returned with the correspondence from its ids
// (left) into the source's ids (right).
//
// The work is near-linear in the size of the molecule: atoms are joined with a
// union-find, and every entity and constraint is bucketed into its component
// in one pass per family.

#include <utility>
#include <vector>

#include "vesk/ir/constraints/id_maps.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// The atoms a molecule-level constraint touches, in this order: an entity
// leaf its entity's atoms (a bond's two atoms smaller first, dative donors
// then the acceptor, members as stored, a stereo entity's site atoms then each
// ligand's atom in frame order); a relational leaf its entity's atoms, then
// the atoms its operand names (a bond operand as its two atoms; predicates
// name none); a molecule predicate its list (a bond list as each bond's two
// atoms), or every atom ascending when the list is absent; And and Or their
// children's scopes in order; Not its operand's. Repeats are kept. Stops
// with the family's message ("bond id must refer to a bond in this molecule",
// …) for an entity id outside the molecule; a bare atom id is not checked.
std::vector<AtomId> constraint_atoms(const Molecule& m, const Constraint& c);

// The IdRemapping sending every right id of the correspondence to its left id
// (for a component's correspondence: source ids to component ids).
IdRemapping idremapping_from_correspondence(const MoleculeCorrespondence& c);

// The components of `m` with their correspondences into `m`; empty for a
// molecule without atoms. A constraint whose scope is empty reaches no
// component. Stops with "invalid molecule editor state: {}" when a component
// breaks the integrity rules (only a broken source can give one).
std::vector<std::pair<Molecule, MoleculeCorrespondence>> split(const Molecule& m);

}  // namespace vesk::ir
