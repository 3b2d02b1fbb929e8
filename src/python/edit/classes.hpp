#pragma once
// The edit classes (no native types here): the creation handle New,
// ConstraintEdit, the Edit union with its 33 variants and EditIter.

#include "vesk/py/class.hpp"

namespace vesk::py::edit {

extern ClassDef new_class;
extern ClassDef constraint_edit_class;
extern ClassDef edit_class;
extern ClassDef edit_iter_class;

}  // namespace vesk::py::edit
