#pragma once
// The stereo constraint values as the constraint classes use them: each
// object's native value and a new object for a native value.

#include "stereo_constraints/classes.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::stereo_constraints {

ir::StereogenicityForm stereogenicity_form_to_native(PyObject* obj);
Ref stereogenicity_form_object(const ir::StereogenicityForm& f);
ir::TopicityRelationForm topicity_relation_form_to_native(PyObject* obj);
Ref topicity_relation_form_object(const ir::TopicityRelationForm& f);

// Read under a shared borrow of the object.
ir::TopicityForm topicity_form_to_native(PyObject* obj);
Ref topicity_form_object(const ir::TopicityForm& f);
ir::FluxionalityForm fluxionality_form_to_native(PyObject* obj);
Ref fluxionality_form_object(const ir::FluxionalityForm& f);
ir::LigandSymmetryForm ligand_symmetry_form_to_native(PyObject* obj);
Ref ligand_symmetry_form_object(const ir::LigandSymmetryForm& f);

}  // namespace vesk::py::stereo_constraints
