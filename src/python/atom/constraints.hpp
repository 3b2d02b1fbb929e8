#pragma once
// The atom constraint container as a constructor argument: an instance of the
// container class, its entries copied under its shared borrow. The atom
// classes reach the constraint classes through molecule::ConstraintLinks.

#include "atom/classes.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AtomConstraintsForm>);
}  // namespace vesk::ir
