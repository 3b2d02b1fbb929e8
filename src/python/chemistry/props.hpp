#pragma once
// Properties of the chemistry classes that carry no docstring: their
// `__doc__` is None, as for the fields of the record classes, rather than "".

#include "vesk/py/class.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::chemistry {

template <Text Name, auto Get>
constexpr PropertyDef bare_prop() {
  PropertyDef d = prop<Name, "", Get>();
  d.doc = nullptr;
  return d;
}

}  // namespace vesk::py::chemistry
