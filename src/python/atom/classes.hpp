#pragma once
// The atom family's classes (no native types here): the element and
// isotope-mass forms, the atom form, update and views, the atom constraint
// container, its live view and the ring-size proxy; and the `atoms` table of
// Molecule.

#include "vesk/py/class.hpp"

namespace vesk::py::atom {

extern ClassDef element_form_class;
extern ClassDef isotope_mass_class;
extern ClassDef isotope_mass_form_class;
extern ClassDef atom_form_class;
extern ClassDef atom_update_class;
extern ClassDef atom_view_class;
extern ClassDef atom_views_class;
extern ClassDef atom_constraints_form_class;
extern ClassDef atom_constraints_view_class;
extern ClassDef atom_ring_size_counts_class;

// Molecule.atoms, listed in the Molecule class's tables.
extern const MethodTable molecule_atoms_table;

}  // namespace vesk::py::atom
