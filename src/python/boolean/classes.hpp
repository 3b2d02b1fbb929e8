#pragma once
// The boolean form class (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::boolean {

extern ClassDef boolean_form_class;

}  // namespace vesk::py::boolean
