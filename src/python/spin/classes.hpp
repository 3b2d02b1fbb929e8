#pragma once
// The spin classes: exact spin pairs and the unpaired-electron form and
// update (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::spin {

extern ClassDef spin_state_class;
extern ClassDef unpaired_electrons_class;
extern ClassDef unpaired_electrons_form_class;
extern ClassDef unpaired_electrons_update_class;

}  // namespace vesk::py::spin
