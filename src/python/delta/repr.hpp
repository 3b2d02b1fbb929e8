#pragma once
// The reprs of the delta classes. A family delta or a constraint delta prints
// as "{class}.{variant}({field}={repr}, ...)", a field change as
// "{class}.{variant}(old={repr}, new={repr})"; each field is read as the
// object's attribute and printed with its own repr, and an error of either
// propagates with no partial text. The class and variant names are the
// caller's, not read from the object's type.

#include <span>
#include <string_view>

#include "vesk/py/class.hpp"

namespace vesk::py::delta {

Ref entity_delta_repr(PyObject* obj, std::string_view class_name, std::string_view variant_name,
                      std::span<const char* const> fields);
Ref field_change_repr(PyObject* obj, std::string_view class_name, std::string_view variant_name);

// Every variant class of a union prints through `repr` (set while the module
// is loaded, before its classes are registered).
template <class Classes>
bool print_variants_with(Ref (*repr)(PyObject*)) {
  for (ClassDef& v : Classes::variants) v.repr = repr;
  return true;
}

}  // namespace vesk::py::delta
