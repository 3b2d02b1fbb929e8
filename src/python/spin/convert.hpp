#pragma once
// UnpairedElectronsForm as the classes of other areas use it: the native form
// an object holds (read under a shared borrow) and a new object for a native
// form.

#include "spin/classes.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::spin {

ir::UnpairedElectronsForm unpaired_electrons_form_to_native(PyObject* obj);
Ref unpaired_electrons_form_object(const ir::UnpairedElectronsForm& f);

}  // namespace vesk::py::spin
