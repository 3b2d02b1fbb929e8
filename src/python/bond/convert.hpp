#pragma once
// The bond and dative-bond values as the classes of other areas use them:
// forms and updates convert through their classes (a form argument is a copy
// of the object's value, read under its shared borrow).

#include <type_traits>

#include "bond/classes.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<BondForm>);
py::ClassDef& py_class(std::type_identity<BondUpdate>);
py::ClassDef& py_class(std::type_identity<DativeBondForm>);
py::ClassDef& py_class(std::type_identity<DativeBondUpdate>);
}  // namespace vesk::ir
