#pragma once
// The delta values as the classes of other areas use them: a family delta or
// field-change object to its native value (TypeError for an object of another
// class) and a new object of the variant class of a native value. Defined for
// the eight native family deltas and their field changes; the edit classes
// reuse the field-change conversions.

#include "vesk/ir/delta/delta.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::delta {

template <class N>
N family_delta_to_native(PyObject* obj);
template <class N>
Ref family_delta_object(const N& d);
template <class N>
N field_change_to_native(PyObject* obj);
template <class N>
Ref field_change_object(const N& c);

// A Delta object's native delta, and a new Delta object of a native one.
ir::Delta delta_to_native(PyObject* obj);
Ref delta_object(const ir::Delta& d);

}  // namespace vesk::py::delta
