// BooleanForm: the partially known boolean, undetermined or a literal.

#include <variant>

#include "boolean/classes.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::boolean {
namespace form_value {

// Listed first in the variant, so a default-constructed `Value` is undetermined.
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Lit {
  bool _0 = false;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
using Value = std::variant<Undetermined, Lit>;

struct Trait {
  using Value = form_value::Value;
  using Native = ir::BooleanForm;
  // Anything that is not a `Lit` becomes undetermined, so a third alternative added to `Value`
  // would be lost here without a compile error.
  static Native to_native(const Value& v) {
    if (const auto* l = std::get_if<Lit>(&v)) return ir::BooleanForm::lit(l->_0);
    return ir::BooleanForm::undetermined();
  }
  static Value from_native(const Native& n) {
    // The condition tests whether a literal is present, not its truth: `lit(false)` enters the
    // branch and gives `Lit{false}`.
    if (auto b = n.lit_value()) return Lit{*b};
    return Undetermined{};
  }
};

// `Value` is an alias of a `std::variant`, yet lookup still reaches this namespace through the
// variant's own type arguments, `Undetermined` and `Lit`.
ClassDef& py_class(std::type_identity<Value>) { return boolean_form_class; }

constexpr auto kMethods = form::form_methods<Trait, "">();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "BooleanForm",
                         .doc = "A boolean expression: undetermined, or a literal `True` / `False`.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &boolean_form_class>;

}  // namespace form_value

// Built entirely at compile time from `kSpec` and the variant.
constinit ClassDef boolean_form_class = form_value::Classes::base_def();

}  // namespace vesk::py::boolean
