// ElectronCountsForm: per-member electron counts, undetermined or a list.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "electrons/convert.hpp"
#include "vesk/ir/entity/electrons.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::electrons {
namespace form_value {

// Gives Python the native electron-count form as a union class with an undetermined variant and a
// list variant. Trait holds the mapping between the variant Value and the native form in both
// directions, and the generated methods, the value hooks and the two exported conversions all go
// through it. The class definition and its spec are compile-time constants tied together by
// address.
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Lit {
  std::vector<std::int64_t> _0;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
using Value = std::variant<Undetermined, Lit>;

struct Trait {
  using Value = form_value::Value;
  using Native = ir::ElectronCountsForm;
  static Native to_native(const Value& v) {
    // Lit is the one alternative tested, so a further alternative added to Value would come out as
    // undetermined until it is handled here.
    if (const auto* l = std::get_if<Lit>(&v)) return ir::ElectronCountsForm::lit(l->_0);
    return ir::ElectronCountsForm::undetermined();
  }
  static Value from_native(const Native& n) {
    // The test is for a null pointer, not for length: a pointer to an empty vector gives an empty
    // Lit, not Undetermined.
    if (const auto* counts = n.counts()) return Lit{*counts};
    return Undetermined{};
  }
  // The counts are copied out, so the result does not depend on the lifetime of n.
  static std::optional<std::vector<std::int64_t>> as_lit(const Native& n) {
    if (const auto* counts = n.counts()) return *counts;
    return std::nullopt;
  }
};

ClassDef& py_class(std::type_identity<Value>) { return electron_counts_form_class; }

constexpr auto kMethods = form::form_methods<Trait, "The concrete count vector, or `None` when undetermined.">();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "ElectronCountsForm",
                         .doc =
                             "A per-member-atom electron-count vector: undetermined, or a concrete list of\n"
                             "counts positionally aligned to the owning entity's atoms.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &electron_counts_form_class>;

}  // namespace form_value

constinit ClassDef electron_counts_form_class = form_value::Classes::base_def();

// The Python object is first turned into a Value, then Trait maps that to the native form.
ir::ElectronCountsForm electron_counts_to_native(PyObject* obj) {
  return form_value::Trait::to_native(PyConv<form_value::Value>::from_py(obj));
}
Ref electron_counts_object(const ir::ElectronCountsForm& f) {
  return PyConv<form_value::Value>::to_py(form_value::Trait::from_native(f));
}

}  // namespace vesk::py::electrons
