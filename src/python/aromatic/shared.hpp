#pragma once
// What the entity classes of this area share: the conversions of the numeric
// fields, the view lists of a Molecule object, and optional fields as objects.

#include <optional>

#include "num/convert.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::aromatic {

inline ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
inline Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }

// A NoncovalentBondKindForm object's native form (TypeError for another
// object), and a new object of the variant class of a native form.
ir::NoncovalentBondKindForm kind_form_to_native(PyObject* obj);
Ref kind_form_object(const ir::NoncovalentBondKindForm& f);

// The view lists of a Molecule object (Molecule.aromatic_systems and its
// siblings).
Ref molecule_aromatic_systems(PyObject* self);
Ref molecule_multicenter_bonds(PyObject* self);
Ref molecule_noncovalent_bonds(PyObject* self);

// The object of an optional field, or None.
template <class T>
Ref optional_object(const std::optional<T>& v, Ref (*make)(const T&)) {
  return v ? make(*v) : none();
}

}  // namespace vesk::py::aromatic
