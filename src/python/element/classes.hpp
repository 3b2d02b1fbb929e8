#pragma once
// The Element class (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::element {

extern ClassDef element_class;

}  // namespace vesk::py::element
