#pragma once
// The atom family's values as the classes of other areas use them: element
// and isotope-mass forms to and from native forms, their argument converters
// ElementLike and IsotopeMassLike, atom forms and constraint sets.

#include <cstdint>

#include "atom/classes.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/forms/element.hpp"
#include "vesk/ir/forms/isotope_mass.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
// AtomForm and AtomUpdate convert through their classes (an AtomForm argument
// is a copy of the object's value, read under its shared borrow).
py::ClassDef& py_class(std::type_identity<AtomForm>);
py::ClassDef& py_class(std::type_identity<AtomUpdate>);
}  // namespace vesk::ir

namespace vesk::py::atom {

// An ElementForm object's native form (TypeError for another object), and a
// new object of the variant class of a native form.
ir::ElementForm element_form_to_native(PyObject* obj);
Ref element_form_object(const ir::ElementForm& f);
ir::IsotopeMassForm isotope_mass_form_to_native(PyObject* obj);
Ref isotope_mass_form_object(const ir::IsotopeMassForm& f);

struct ElementFormArg {
  ir::ElementForm value;
};
inline ir::ElementForm element_form_of(ElementFormArg a) { return std::move(a.value); }
inline ir::ElementForm element_lit(chem::Element e) { return ir::ElementForm::lit(e); }
using ElementLike = Like<ir::ElementForm, "ElementLike", Arm<"Form", ElementFormArg, &element_form_of>,
                         Arm<"Lit", chem::Element, &element_lit>>;

struct IsotopeMassFormArg {
  ir::IsotopeMassForm value;
};
inline ir::IsotopeMassForm isotope_mass_form_of(IsotopeMassFormArg a) { return std::move(a.value); }
inline ir::IsotopeMassForm isotope_mass_lit(std::uint32_t m) { return ir::IsotopeMassForm::lit(m); }
using IsotopeMassLike =
    Like<ir::IsotopeMassForm, "IsotopeMassLike", Arm<"Form", IsotopeMassFormArg, &isotope_mass_form_of>,
         Arm<"Lit", std::uint32_t, &isotope_mass_lit>>;

}  // namespace vesk::py::atom

template <>
struct vesk::py::PyConv<vesk::py::atom::ElementFormArg> {
  static atom::ElementFormArg from_py(PyObject* o) { return {atom::element_form_to_native(o)}; }
  static bool rejects(PyObject* o) { return not_instance(o, atom::element_form_class); }
};
template <>
struct vesk::py::PyConv<vesk::py::atom::IsotopeMassFormArg> {
  static atom::IsotopeMassFormArg from_py(PyObject* o) { return {atom::isotope_mass_form_to_native(o)}; }
  static bool rejects(PyObject* o) { return not_instance(o, atom::isotope_mass_form_class); }
};
template <>
struct vesk::py::PyConv<vesk::ir::ElementForm> {
  static ir::ElementForm from_py(PyObject* o) { return atom::element_form_to_native(o); }
  static Ref to_py(const ir::ElementForm& f) { return atom::element_form_object(f); }
};
template <>
struct vesk::py::PyConv<vesk::ir::IsotopeMassForm> {
  static ir::IsotopeMassForm from_py(PyObject* o) { return atom::isotope_mass_form_to_native(o); }
  static Ref to_py(const ir::IsotopeMassForm& f) { return atom::isotope_mass_form_object(f); }
};
