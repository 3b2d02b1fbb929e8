#pragma once
// The bond and dative-bond classes (no native types here): forms, updates,
// views, the constraint containers, their live views and ring-size proxies;
// and the `bonds` and `dative_bonds` table of Molecule.

#include "vesk/py/class.hpp"

namespace vesk::py::bond {

extern ClassDef bond_form_class;
extern ClassDef bond_update_class;
extern ClassDef bond_view_class;
extern ClassDef bond_views_class;
extern ClassDef bond_constraints_form_class;
extern ClassDef bond_constraints_view_class;
extern ClassDef bond_ring_size_counts_class;

extern ClassDef dative_bond_form_class;
extern ClassDef dative_bond_update_class;
extern ClassDef dative_bond_view_class;
extern ClassDef dative_bond_views_class;
extern ClassDef dative_bond_constraints_form_class;
extern ClassDef dative_bond_constraints_view_class;
extern ClassDef dative_bond_ring_size_counts_class;

// Molecule.bonds and Molecule.dative_bonds, listed in the Molecule class's tables.
extern const MethodTable molecule_bonds_table;
// The getter of Molecule.dative_bonds (a new DativeBondViews).
Ref molecule_dative_bonds(PyObject* molecule);

}  // namespace vesk::py::bond
