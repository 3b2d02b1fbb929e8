#pragma once
// Element as the classes of other areas use it: a chem::Element argument or
// result converts through the Element class.

#include <type_traits>

#include "element/classes.hpp"
#include "vesk/chem/element.hpp"

namespace vesk::chem {
py::ClassDef& py_class(std::type_identity<Element>);
}  // namespace vesk::chem
