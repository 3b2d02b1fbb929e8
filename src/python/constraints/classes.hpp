#pragma once
// The constraint value classes of the entity families (no native types here):
// the aromatic and multicenter valence values, ring scopes and ring
// memberships, and the constraint forms and keys of atoms, bonds, dative
// bonds and the one-key families.

#include "vesk/py/class.hpp"

namespace vesk::py::constraints {

extern ClassDef aromatic_valence_class;
extern ClassDef aromatic_valence_form_class;
extern ClassDef multicenter_valence_class;
extern ClassDef multicenter_valence_form_class;

extern ClassDef ring_scope_class;
extern ClassDef ring_membership_form_class;

extern ClassDef atom_constraint_form_class;
extern ClassDef atom_constraint_key_class;
extern ClassDef stereo_atom_constraint_form_class;
extern ClassDef stereo_atom_constraint_key_class;
extern ClassDef stereo_bond_constraint_form_class;
extern ClassDef stereo_bond_constraint_key_class;
extern ClassDef bond_constraint_form_class;
extern ClassDef bond_constraint_key_class;
extern ClassDef dative_bond_constraint_form_class;
extern ClassDef dative_bond_constraint_key_class;
extern ClassDef aromatic_system_constraint_form_class;
extern ClassDef aromatic_system_constraint_key_class;
extern ClassDef multicenter_bond_constraint_form_class;
extern ClassDef multicenter_bond_constraint_key_class;
extern ClassDef noncovalent_bond_constraint_form_class;
extern ClassDef noncovalent_bond_constraint_key_class;

extern ClassDef molecule_constraint_class;
extern ClassDef relational_constraint_class;
extern ClassDef constraint_class;

}  // namespace vesk::py::constraints
