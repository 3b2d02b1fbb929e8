#pragma once
// UnpairedElectronsForm as the classes of other areas use it: the native form
// an object holds (read under a shared borrow) and a new object for a native
// form; and the arguments of entity fields: an UnpairedElectronsForm object
// (UnpairedArg) and an UnpairedElectronsUpdate object (UnpairedUpdateArg).

#include "spin/classes.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::spin {

ir::UnpairedElectronsForm unpaired_electrons_form_to_native(PyObject* obj);
Ref unpaired_electrons_form_object(const ir::UnpairedElectronsForm& f);

// The native update an UnpairedElectronsUpdate object holds (its parts read
// through its properties: None or a NumForm), and a new object of an update.
ir::UnpairedElectronsUpdate unpaired_electrons_update_to_native(PyObject* obj);
Ref unpaired_electrons_update_object(const ir::UnpairedElectronsUpdate& u);

struct UnpairedArg {
  ir::UnpairedElectronsForm value;
};
struct UnpairedUpdateArg {
  ir::UnpairedElectronsUpdate value;
};

}  // namespace vesk::py::spin

template <>
struct vesk::py::PyConv<vesk::py::spin::UnpairedArg> {
  static spin::UnpairedArg from_py(PyObject* o) { return {spin::unpaired_electrons_form_to_native(o)}; }
};
template <>
struct vesk::py::PyConv<vesk::py::spin::UnpairedUpdateArg> {
  static spin::UnpairedUpdateArg from_py(PyObject* o) { return {spin::unpaired_electrons_update_to_native(o)}; }
};
