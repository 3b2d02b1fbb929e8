#pragma once
// The classes of the three electron-system and interaction families (no
// native types here): aromatic systems and multicenter bonds (the twins), and
// noncovalent bonds with their interaction kinds; each family's form, update,
// views and one-key constraint container and view; and the Molecule table of
// their view lists.

#include "vesk/py/class.hpp"

namespace vesk::py::aromatic {

extern ClassDef aromatic_system_form_class;
extern ClassDef aromatic_system_update_class;
extern ClassDef aromatic_system_constraints_form_class;
extern ClassDef aromatic_system_constraints_view_class;
extern ClassDef aromatic_system_view_class;
extern ClassDef aromatic_system_views_class;

extern ClassDef multicenter_bond_form_class;
extern ClassDef multicenter_bond_update_class;
extern ClassDef multicenter_bond_constraints_form_class;
extern ClassDef multicenter_bond_constraints_view_class;
extern ClassDef multicenter_bond_view_class;
extern ClassDef multicenter_bond_views_class;

extern ClassDef noncovalent_bond_kind_class;
extern ClassDef noncovalent_bond_kind_form_class;
extern ClassDef noncovalent_bond_form_class;
extern ClassDef noncovalent_bond_update_class;
extern ClassDef noncovalent_bond_constraints_form_class;
extern ClassDef noncovalent_bond_constraints_view_class;
extern ClassDef noncovalent_bond_view_class;
extern ClassDef noncovalent_bond_views_class;

// Molecule.aromatic_systems, multicenter_bonds and noncovalent_bonds, listed
// in the Molecule class's tables.
extern const MethodTable molecule_relations_table;

}  // namespace vesk::py::aromatic
