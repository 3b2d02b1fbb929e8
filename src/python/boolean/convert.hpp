#pragma once
// BooleanForm as the classes of other areas use it: the native form an object
// holds, a new object for a native form, and the BooleanLike argument (a bool,
// then a BooleanForm object).

#include "boolean/classes.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::boolean {

// The form held by a BooleanForm object (TypeError for anything else).
ir::BooleanForm boolean_form_to_native(PyObject* obj);
Ref boolean_form_object(ir::BooleanForm f);

struct BooleanFormArg {
  ir::BooleanForm value;
};
inline ir::BooleanForm boolean_lit(bool b) { return ir::BooleanForm::lit(b); }
inline ir::BooleanForm boolean_form_of(BooleanFormArg a) { return a.value; }
using BooleanLike =
    Like<ir::BooleanForm, "BooleanLike", Arm<"Lit", bool, &boolean_lit>, Arm<"Form", BooleanFormArg, &boolean_form_of>>;

}  // namespace vesk::py::boolean

template <>
struct vesk::py::PyConv<vesk::py::boolean::BooleanFormArg> {
  static boolean::BooleanFormArg from_py(PyObject* o) { return {boolean::boolean_form_to_native(o)}; }
  static bool rejects(PyObject* o) { return not_instance(o, boolean::boolean_form_class); }
};
