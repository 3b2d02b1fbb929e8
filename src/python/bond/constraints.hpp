#pragma once
// The bond and dative-bond constraint containers as constructor arguments:
// an instance of the container class, its entries copied under its shared
// borrow. The bond classes reach the constraint classes through
// molecule::ConstraintLinks.

#include "bond/classes.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<BondConstraintsForm>);
py::ClassDef& py_class(std::type_identity<DativeBondConstraintsForm>);
}  // namespace vesk::ir
