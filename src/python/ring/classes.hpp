#pragma once
// The ring-perception configuration class (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::ring {

extern ClassDef ring_config_class;

}  // namespace vesk::py::ring
