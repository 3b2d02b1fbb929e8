// BooleanForm: the partially known boolean, undetermined or a literal.

#include <variant>

#include "boolean/convert.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::boolean {
namespace form_value {

// Has no fields, so any two instances compare equal under the defaulted operator.
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
// The single positional field holds the literal; the record macro must list it for the binding to
// see it.
struct Lit {
  bool _0 = false;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
using Value = std::variant<Undetermined, Lit>;

struct Trait {
  using Value = form_value::Value;
  using Native = ir::BooleanForm;
  // Checks for the literal and falls back to undetermined, which makes it the inverse of
  // `from_native` for both alternatives.
  static Native to_native(const Value& v) {
    if (const auto* l = std::get_if<Lit>(&v)) return ir::BooleanForm::lit(l->_0);
    return ir::BooleanForm::undetermined();
  }
  static Value from_native(const Native& n) {
    // `b` is tested for presence and then dereferenced, so a literal `False` is kept apart from
    // undetermined.
    if (auto b = n.lit_value()) return Lit{*b};
    return Undetermined{};
  }
};

ClassDef& py_class(std::type_identity<Value>) { return boolean_form_class; }

constexpr auto kMethods = form::form_methods<Trait, "">();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
// Has to be a constant expression because `union_classes` takes it as a template argument.
constexpr ClassDef kSpec{.name = "BooleanForm",
                         .doc = "A boolean expression: undetermined, or a literal `True` / `False`.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &boolean_form_class>;

}  // namespace form_value

constinit ClassDef boolean_form_class = form_value::Classes::base_def();

// Goes through the variant: the object is read as a `Value`, then mapped to the native form.
// `BooleanFormArg` relies on this for the second arm of `BooleanLike`, after a plain bool has been
// tried.
ir::BooleanForm boolean_form_to_native(PyObject* obj) {
  return form_value::Trait::to_native(PyConv<form_value::Value>::from_py(obj));
}
// The reverse path: `lit(true)` becomes `Lit{true}` and then a Python object. The constraint
// getters use it, so an undetermined flag reaches Python as a form object, not as `None`.
Ref boolean_form_object(ir::BooleanForm f) {
  return PyConv<form_value::Value>::to_py(form_value::Trait::from_native(f));
}

}  // namespace vesk::py::boolean
