#pragma once
// The delta classes (no native types here): per entity family a delta union
// and a field-change union, the Delta and ConstraintDelta unions, and the
// Deltas list with its iterator.

#include "vesk/py/class.hpp"

namespace vesk::py::delta {

extern ClassDef atom_delta_class;
extern ClassDef atom_field_change_class;
extern ClassDef bond_delta_class;
extern ClassDef bond_field_change_class;
extern ClassDef dative_bond_delta_class;
extern ClassDef dative_bond_field_change_class;
extern ClassDef aromatic_system_delta_class;
extern ClassDef aromatic_system_field_change_class;
extern ClassDef multicenter_bond_delta_class;
extern ClassDef multicenter_bond_field_change_class;
extern ClassDef noncovalent_bond_delta_class;
extern ClassDef noncovalent_bond_field_change_class;
extern ClassDef stereo_atom_delta_class;
extern ClassDef stereo_atom_field_change_class;
extern ClassDef stereo_bond_delta_class;
extern ClassDef stereo_bond_field_change_class;

extern ClassDef constraint_delta_class;
extern ClassDef delta_class;
extern ClassDef deltas_class;
extern ClassDef delta_iter_class;

}  // namespace vesk::py::delta
