/*
 * Builds the printed text of delta objects by reading their Python attributes by name, with the
 * variant name joined to the class name by a dot.
 */
#include "delta/repr.hpp"

#include <string>

#include <fmt/format.h>

#include "vesk/py/declare.hpp"

namespace vesk::py::delta {

Ref entity_delta_repr(PyObject* obj, std::string_view class_name, std::string_view variant_name,
                      std::span<const char* const> fields) {
  return named_fields_repr(obj, fmt::format("{}.{}", class_name, variant_name), fields);
}

Ref field_change_repr(PyObject* obj, std::string_view class_name, std::string_view variant_name) {
  // `old` is read and printed before `new` is read, so an error on `old` leaves `new` untouched.
  Ref old = Ref::check(PyObject_GetAttrString(obj, "old"));
  std::string old_text = repr_of(old.get());
  Ref new_ = Ref::check(PyObject_GetAttrString(obj, "new"));
  std::string new_text = repr_of(new_.get());
  return to_py_str(fmt::format("{}.{}(old={}, new={})", class_name, variant_name, old_text, new_text));
}

}  // namespace vesk::py::delta
