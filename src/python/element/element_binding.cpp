// Element: one of the 118 chemical elements, an immutable hashable value named
// by symbol or by atomic number.

#include <cstdint>
#include <string>
#include <string_view>

#include "element/convert.hpp"
#include "vesk/chem/element.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chem {
// Makes the native element type a Python value class. Argument-dependent lookup finds this
// overload from the native type, which is how generic conversion code reaches the class
// definition. Objects are made from a symbol or an atomic number, and both routes turn a failed
// native lookup into ValueError before any value exists.
py::ClassDef& py_class(std::type_identity<Element>) { return py::element::element_class; }
}  // namespace vesk::chem

namespace vesk::py::element {
namespace {

using chem::Element;

Element element_new(std::string_view symbol) {
  // The lookup reports failure in its result; the dereference below relies on raise not returning.
  auto e = Element::try_from(symbol);
  if (!e) raise(PyExc_ValueError, e.error().message());
  return *e;
}
// The parameter type holds 0 to 255, so a number such as 200 fits the type and is refused by the
// native lookup.
Element from_atomic_number(std::uint8_t number) {
  auto e = Element::try_from_atomic_number(number);
  if (!e) raise(PyExc_ValueError, e.error().message());
  return *e;
}
std::string_view symbol(const Element& e) { return e.symbol(); }
std::uint8_t atomic_number(const Element& e) { return e.atomic_number(); }
// The symbol is copied into a std::string so that it can be joined to the literals; carbon gives
// Element('C').
Ref element_repr(PyObject* self) { return to_py_str("Element('" + std::string(value<Element>(self).symbol()) + "')"); }

constexpr MethodEntry kElementMethods[] = {
    def<"from_atomic_number(number)", "Construct from atomic number (1–118).", &from_atomic_number>(),
};
constexpr PropertyDef kElementProperties[] = {
    prop<"symbol", "IUPAC element symbol.", &symbol>(),
    prop<"atomic_number", "Atomic number (proton count).", &atomic_number>(),
};
constexpr MethodTable kElementTable{kElementMethods, kElementProperties};
constexpr const MethodTable* kElementTables[] = {&kElementTable};

}  // namespace

constinit ClassDef element_class =
    class_def<"Element(symbol)", "A chemical element (periodic-table entry).", &element_new>(
        {.value = hashable_value_hooks<Element>(),
         .flags = kHashable,
         .compare = Compare::EqDirect,
         .tables = kElementTables,
         .repr = &element_repr});

}  // namespace vesk::py::element
