#pragma once
// What the entity classes of this area share: the field conversions of the
// numeric and unpaired-electron fields, and the unpaired-electron arguments.

#include <optional>

#include "num/convert.hpp"
#include "spin/classes.hpp"
#include "spin/convert.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::aromatic {

inline ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
inline Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }

// An UnpairedElectronsForm argument, read under its shared borrow.
struct UnpairedArg {
  ir::UnpairedElectronsForm value;
};
// An UnpairedElectronsUpdate argument: its two parts.
struct UnpairedUpdateArg {
  ir::UnpairedElectronsUpdate value;
};

inline ir::UnpairedElectronsForm unpaired_from_py(PyObject* o) { return spin::unpaired_electrons_form_to_native(o); }

// A new UnpairedElectronsUpdate object with these parts (None where absent),
// made through its constructor.
Ref unpaired_update_object(const ir::UnpairedElectronsUpdate& parts);

// The view lists of a Molecule object (Molecule.aromatic_systems and its
// siblings).
Ref molecule_aromatic_systems(PyObject* self);
Ref molecule_multicenter_bonds(PyObject* self);
Ref molecule_noncovalent_bonds(PyObject* self);

// The literal of an optional field, or None.
template <class T>
Ref optional_object(const std::optional<T>& v, Ref (*make)(const T&)) {
  return v ? make(*v) : none();
}

}  // namespace vesk::py::aromatic

template <>
struct vesk::py::PyConv<vesk::py::aromatic::UnpairedArg> {
  static aromatic::UnpairedArg from_py(PyObject* o) { return {spin::unpaired_electrons_form_to_native(o)}; }
};
template <>
struct vesk::py::PyConv<vesk::py::aromatic::UnpairedUpdateArg> {
  // The parts are read through the object's own properties: None or a NumForm.
  static aromatic::UnpairedUpdateArg from_py(PyObject* o) {
    instance_of(o, spin::unpaired_electrons_update_class);
    auto part = [&](const char* name) -> std::optional<ir::NumForm> {
      Ref p = Ref::check(PyObject_GetAttrString(o, name));
      if (p.get() == Py_None) return std::nullopt;
      return num::to_native(num::NumFormRef{p});
    };
    auto count = part("count");
    return {ir::UnpairedElectronsUpdate{std::move(count), part("multiplicity")}};
  }
};
