#pragma once
// The stereo atom and stereo bond classes (no native types here): forms,
// updates, the constraint containers and live constraint views, and the
// views of a molecule's stereo entities; and the `stereo_atoms` and
// `stereo_bonds` table of Molecule.

#include "vesk/py/class.hpp"

namespace vesk::py::stereo_entity {

extern ClassDef stereo_atom_constraints_form_class;
extern ClassDef stereo_bond_constraints_form_class;
extern ClassDef stereo_atom_form_class;
extern ClassDef stereo_atom_update_class;
extern ClassDef stereo_bond_form_class;
extern ClassDef stereo_bond_update_class;
extern ClassDef stereo_atom_constraints_view_class;
extern ClassDef stereo_bond_constraints_view_class;
extern ClassDef stereo_atom_view_class;
extern ClassDef stereo_bond_view_class;
extern ClassDef stereo_atom_views_class;
extern ClassDef stereo_bond_views_class;

// Molecule.stereo_atoms and Molecule.stereo_bonds, listed in the Molecule
// class's tables.
extern const MethodTable molecule_stereo_table;

}  // namespace vesk::py::stereo_entity
