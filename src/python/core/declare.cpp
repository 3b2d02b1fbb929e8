/*
 * Builds the repr of record objects by reading each declared field as a Python attribute and
 * joining the reprs, as in `Name(x=1, y=2)`, with the union's name and a dot in front for a
 * variant.
 */
#include "vesk/py/declare.hpp"

#include <fmt/format.h>

#include <string>

namespace vesk::py {

Ref named_fields_repr(PyObject* self, std::string_view name, std::span<const char* const> fields) {
  std::string text = fmt::format("{}(", name);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ", ";
    Ref field = Ref::check(PyObject_GetAttrString(self, fields[i]));
    text += fmt::format("{}={}", fields[i], repr_of(field.get()));
  }
  text += ')';
  return to_py_str(text);
}

Ref named_variant_repr(PyObject* self) {
  const ClassDef& c = native_class(self);
  // The next line reads the base's name, so a class without a union base must stop here.
  check(c.union_base != nullptr, "variant repr of a class that is no variant");
  return named_fields_repr(self, fmt::format("{}.{}", c.union_base->name, c.name), c.fields);
}

Ref record_repr(PyObject* self) {
  const ClassDef& c = native_class(self);
  return named_fields_repr(self, c.name, c.fields);
}

}  // namespace vesk::py
