#pragma once
// The one-key constraint containers as constructor arguments: an instance of
// the container class, its entries copied under its shared borrow. The entity
// classes of this area reach the constraint classes through
// molecule::ConstraintLinks.

#include "aromatic/classes.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AromaticSystemConstraintsForm>);
py::ClassDef& py_class(std::type_identity<MulticenterBondConstraintsForm>);
py::ClassDef& py_class(std::type_identity<NoncovalentBondConstraintsForm>);
}  // namespace vesk::ir
