#pragma once
// Binary operators of a class beyond comparison: registered for a class
// description before its type object is created (at static initialisation),
// and installed as the type's number slots when it is.

#include "vesk/py/class.hpp"

namespace vesk::py {

// The `|` operator: called with both operands, either of which may be the
// instance; returns Ref::borrow(Py_NotImplemented) for an operand it does not
// take. Returns true, so that a namespace-scope constant can register it.
bool register_or_operator(const ClassDef& def, Ref (*op)(PyObject* a, PyObject* b));

}  // namespace vesk::py
