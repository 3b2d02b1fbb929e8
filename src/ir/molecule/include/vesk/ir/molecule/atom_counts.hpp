#pragma once
// Derived counts of one atom, read from the forms around it. Every count is a
// NumForm: an open input gives an undetermined result (the degree counts stay
// literal), never a failure.
//
// A form sum starts from the literal 0 and adds left to right; a literal plus
// a literal is the wrapping 64-bit sum, anything else stays undetermined.
// A neighbour is hydrogen only when its element is the literal hydrogen; an
// open element counts as heavy. Dative bonds enter only `accepted_pairs` and
// `donated_pairs`.
//
// Every function takes an atom of the molecule; an atom outside it stops with
// "atom id must refer to an atom in this molecule".

#include "vesk/base/ids.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// The number of bonds at the atom (one per neighbour entry).
NumForm degree(const Molecule& m, AtomId a);
// Sum of the orders of the bonds at the atom.
NumForm valence(const Molecule& m, AtomId a);
// Bonds to neighbours that are not hydrogen, and the sum of their orders.
NumForm heavy_atom_degree(const Molecule& m, AtomId a);
NumForm heavy_atom_valence(const Molecule& m, AtomId a);
// Implicit hydrogens plus one per hydrogen neighbour; a neighbour of open
// element makes it undetermined.
NumForm total_hydrogens(const Molecule& m, AtomId a);
// Sum over the multicenter bonds holding the atom of (member count - 1).
NumForm multicenter_degree(const Molecule& m, AtomId a);
// degree + implicit hydrogens + multicenter degree; undetermined unless the
// implicit hydrogens are a literal.
NumForm total_degree(const Molecule& m, AtomId a);
// Sum of the orders of the dative bonds the atom accepts.
NumForm accepted_pairs(const Molecule& m, AtomId a);
// Sum of the orders of the dative bonds whose only donor is the atom.
NumForm donated_pairs(const Molecule& m, AtomId a);
// The atom's entry in the electron counts of its (first) aromatic system; 0
// when it is in none.
NumForm aromatic_valence(const Molecule& m, AtomId a);
// Sum of the atom's entries in the electron counts of its multicenter bonds.
NumForm multicenter_valence(const Molecule& m, AtomId a);
// valence + implicit hydrogens + aromatic valence + multicenter valence.
NumForm total_valence(const Molecule& m, AtomId a);

// Whether some aromatic system lists the atom.
bool is_in_aromatic_system(const Molecule& m, AtomId a);
// Whether some aromatic system holds both atoms of the bond.
bool is_in_aromatic_system(const Molecule& m, BondId b);

}  // namespace vesk::ir
