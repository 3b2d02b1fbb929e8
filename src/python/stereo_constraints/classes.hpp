#pragma once
// The stereo constraint values: the stereogenicity and topicity-relation
// subset forms and the keyed topicity, fluxionality and ligand-symmetry forms
// (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::stereo_constraints {

extern ClassDef stereogenicity_form_class;
extern ClassDef topicity_relation_form_class;
extern ClassDef topicity_form_class;
extern ClassDef fluxionality_form_class;
extern ClassDef ligand_symmetry_form_class;

}  // namespace vesk::py::stereo_constraints
