#pragma once
// The electron-count form class (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::electrons {

extern ClassDef electron_counts_form_class;

}  // namespace vesk::py::electrons
