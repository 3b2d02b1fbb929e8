#pragma once
// The forms and updates of the aromatic-system, multicenter-bond and
// noncovalent-bond families convert through their classes (an argument is a
// copy of the object's value, read under its shared borrow).

#include <type_traits>

#include "aromatic/classes.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AromaticSystemForm>);
py::ClassDef& py_class(std::type_identity<AromaticSystemUpdate>);
py::ClassDef& py_class(std::type_identity<MulticenterBondForm>);
py::ClassDef& py_class(std::type_identity<MulticenterBondUpdate>);
py::ClassDef& py_class(std::type_identity<NoncovalentBondForm>);
py::ClassDef& py_class(std::type_identity<NoncovalentBondUpdate>);
}  // namespace vesk::ir
