// RingScope (every ring, or the rings of one size) and RingMembershipForm (a
// scope object and a NumForm count object, held as they were given), the
// ring-membership value of the atom, bond and dative-bond constraints.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "num/convert.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::constraints {

// ---------------------------------------------------------------- RingScope

namespace scope {
// Has no fields, so two All values are equal; a comparison with a Size is settled by the variant,
// which compares the held alternative first.
struct All {
  VESK_TUPLE_RECORD(All)
  friend bool operator==(const All&, const All&) = default;
};
// The size is one byte, 0 to 255. Size(0) is a separate value from All, not another spelling of
// it.
struct Size {
  std::uint8_t _0 = 0;
  VESK_TUPLE_RECORD(Size, _0)
  friend bool operator==(const Size&, const Size&) = default;
};
using Value = std::variant<All, Size>;
ClassDef& py_class(std::type_identity<Value>) { return ring_scope_class; }

// A value that is not a Size must be All, the one other alternative. A third alternative would
// fall through to all() here without a compile error.
ir::RingScope to_native(const Value& v) {
  if (const auto* s = std::get_if<Size>(&v)) return ir::RingScope::size(s->_0);
  return ir::RingScope::all();
}
// The presence of a size decides, not its value. Size 6 gives Size{6}, and a scope with no size
// gives All.
Value from_native(const ir::RingScope& s) {
  if (auto n = s.size_value()) return Size{*n};
  return All{};
}
struct Trait {
  using Value = scope::Value;
  using Native = ir::RingScope;
  static Native to_native(const Value& v) { return scope::to_native(v); }
};
constexpr ClassDef kSpec{.name = "RingScope",
                         .doc =
                             "The rings a ring-membership count ranges over: every ring, or the rings of\n"
                             "one size.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &ring_scope_class>;
}  // namespace scope

constinit ClassDef ring_scope_class = scope::Classes::base_def();

// The class check has to come before value(), which reads the object's storage as a scope::Value.
ir::RingScope ring_scope_to_native(PyObject* obj) {
  instance_of(obj, ring_scope_class);
  return scope::to_native(value<scope::Value>(obj));
}
Ref ring_scope_object(const ir::RingScope& s) { return PyConv<scope::Value>::to_py(scope::from_native(s)); }

// ---------------------------------------------------------------- RingMembershipForm

ClassDef& py_class(std::type_identity<RingScopeTag>) { return ring_scope_class; }

namespace membership {
// Holds two Python objects instead of native values, so that the properties can hand back the very
// objects given. That is why it needs traverse and clear for the cyclic garbage collector.
struct Value {
  RingScopeRef scope;
  num::NumFormRef count;
  friend bool operator==(const Value&, const Value&) = default;
  // A nonzero result from the visitor must stop the walk and be passed on, so count is visited
  // after scope has returned 0.
  int traverse(visitproc visit, void* arg) const {
    if (int r = scope.traverse(visit, arg)) return r;
    return count.traverse(visit, arg);
  }
  // Drops both references, which lets the collector break a cycle running through either one.
  void clear() {
    scope.clear();
    count.clear();
  }
};
ClassDef& py_class(std::type_identity<Value>) { return ring_membership_form_class; }

struct Trait {
  using Value = membership::Value;
  using Native = ir::RingMembershipForm;
  // The native form is derived anew from the held objects on each call; nothing is cached. The
  // braces fill scope first, then count.
  static Native to_native(const Value& v) { return {ring_scope_to_native(v.scope.get()), num::to_native(v.count)}; }
  // Builds new Python objects for both fields, so a form that went through its native value has
  // equal parts but not the original ones.
  static Value from_native(const Native& n) {
    return {RingScopeRef{ring_scope_object(n.scope)}, num::num_form_object(n.count)};
  }
};

// NumLike has already turned the count argument into a NumFormRef; moving both references stores
// them without taking further ones.
Value make(RingScopeRef scope, num::NumLike count) { return {std::move(scope), std::move(count.value)}; }
Ref scope_of(const Value& v) { return Ref::borrow(v.scope.get()); }
Ref count_of(const Value& v) { return Ref::borrow(v.count.get()); }
// The shared read lasts just long enough to take references to both objects. Their own repr runs
// after it ends, so Python code called from there does not run inside the read, and the references
// keep the objects alive meanwhile.
Ref repr(PyObject* self) {
  auto [s, c] = detail::read_shared(self, [&] {
    const auto& v = value<Value>(self);
    return std::pair{Ref::borrow(v.scope.get()), Ref::borrow(v.count.get())};
  });
  return to_py_str(fmt::format("RingMembershipForm({}, {})", repr_of(s.get()), repr_of(c.get())));
}

constexpr auto kMethods = form::form_methods<Trait, "">();
constexpr PropertyDef kProperties[] = {
    prop<"scope", "The rings counted.", &scope_of>(),
    prop<"count", "The number of rings of the scope.", &count_of>(),
};
constexpr MethodTable kTable{kMethods, kProperties};
constexpr const MethodTable* kTables[] = {&kTable};
}  // namespace membership

// gc_value_hooks adds the traversal that the two held objects call for to the native hooks. The
// class carries kBorrowFlag, which RingScope does without, and the readers in this section, repr
// and ring_membership_to_native, go through read_shared accordingly.
constinit ClassDef ring_membership_form_class = class_def<"RingMembershipForm(scope, count)", "", &membership::make>(
    {.value = gc_value_hooks<membership::Value>(form::native_hooks<membership::Trait>()),
     .flags = kHashable | kBorrowFlag,
     .compare = Compare::EqNegateProtocol,
     .tables = membership::kTables,
     .repr = &membership::repr});

// The whole conversion stays inside the shared read, because Trait::to_native follows both held
// references. The class check comes first, since value() relies on the object's layout.
ir::RingMembershipForm ring_membership_to_native(PyObject* obj) {
  instance_of(obj, ring_membership_form_class);
  return detail::read_shared(obj, [&] { return membership::Trait::to_native(value<membership::Value>(obj)); });
}
Ref ring_membership_object(const ir::RingMembershipForm& f) {
  return PyConv<membership::Value>::to_py(membership::Trait::from_native(f));
}

}  // namespace vesk::py::constraints
