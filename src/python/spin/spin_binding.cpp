// SpinState and UnpairedElectrons (exact spin pairs, checked and unchecked),
// and UnpairedElectronsForm / UnpairedElectronsUpdate, whose components are
// NumForm objects. The form and the update are immutable but carry a borrow
// flag; they only ever take shared borrows.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "num/convert.hpp"
#include "spin/classes.hpp"
#include "spin/convert.hpp"
#include "vesk/chem/spin.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::chem {
// Binds exact spin pairs, and the form and update built from NumForm components, to Python. The
// exact pairs are held as native chem values, while the form and the update hold NumForm objects
// and are translated to and from native ir values by a trait. Class hooks start from the native
// ones and gain collector support for the held objects. The functions at the end serve other
// bindings: those that take an object check its class before reading it, and those that take a
// native value build a new object.
py::ClassDef& py_class(std::type_identity<SpinState>) { return py::spin::spin_state_class; }
py::ClassDef& py_class(std::type_identity<UnpairedElectrons>) { return py::spin::unpaired_electrons_class; }
}  // namespace vesk::chem

namespace vesk::py::spin {
namespace {

using num::NumFormRef;
using num::NumLike;

// ---------------------------------------------------------------- SpinState

chem::SpinState spin_state_new(std::int64_t unpaired_electrons, std::int64_t multiplicity) {
  // The arguments come in as 64-bit integers and try_from decides whether the pair is acceptable.
  // A refusal becomes a ValueError with the error's own message; raise must not return, because
  // the dereference below is valid only when s holds a value.
  auto s = chem::SpinState::try_from(unpaired_electrons, multiplicity);
  if (!s) raise(PyExc_ValueError, s.error().message());
  return *s;
}
std::uint8_t spin_unpaired(const chem::SpinState& s) { return s.unpaired_electrons(); }
std::uint8_t spin_multiplicity(const chem::SpinState& s) { return s.multiplicity().value; }
Ref spin_state_repr(PyObject* self) {
  const auto& s = value<chem::SpinState>(self);
  // std::to_string prints digits even for byte-sized integers, so 2 unpaired electrons with
  // multiplicity 3 gives SpinState(unpaired_electrons=2, multiplicity=3).
  return to_py_str("SpinState(unpaired_electrons=" + std::to_string(s.unpaired_electrons()) +
                   ", multiplicity=" + std::to_string(s.multiplicity().value) + ")");
}
constexpr PropertyDef kSpinStateProperties[] = {
    prop<"unpaired_electrons", "", &spin_unpaired>(),
    prop<"multiplicity", "", &spin_multiplicity>(),
};
constexpr MethodTable kSpinStateTable{{}, kSpinStateProperties};
constexpr const MethodTable* kSpinStateTables[] = {&kSpinStateTable};

// ---------------------------------------------------------------- UnpairedElectronsForm

struct FormValue {
  // Both components are references to Python objects, so the collector has to be told about them;
  // traverse_parts and clear_parts do that.
  NumFormRef count;
  NumFormRef multiplicity;
  friend bool operator==(const FormValue&, const FormValue&) = default;
};
ClassDef& py_class(std::type_identity<FormValue>) { return unpaired_electrons_form_class; }

// Translates between the Python-side value and the native form. form_methods and native_hooks are
// both instantiated with it.
struct FormTrait {
  using Value = FormValue;
  using Native = ir::UnpairedElectronsForm;
  static Native to_native(const Value& v) {
    // Count is converted before multiplicity, so when both conversions would fail the count's
    // error is the one that surfaces.
    ir::NumForm count = num::to_native(v.count);
    return {std::move(count), num::to_native(v.multiplicity)};
  }
  static Value from_native(const Native& n) {
    NumFormRef count = num::num_form_object(n.count);
    return {std::move(count), num::num_form_object(n.multiplicity)};
  }
  static std::optional<chem::UnpairedElectrons> as_lit(const Native& n) {
    auto c = n.count.as_lit();
    auto m = n.multiplicity.as_lit();
    // Both components must be literal: a literal count of 2 with an undetermined multiplicity has
    // no exact pair. The result is the unchecked UnpairedElectrons and not a SpinState, so
    // literals 1 and 1 come back as that pair with no physical check.
    if (!c || !m) return std::nullopt;
    return chem::UnpairedElectrons{*c, *m};
  }
};

// Keeps the objects the arguments were converted to, unlike update_new, which builds new ones.
FormValue form_new(NumLike count, NumLike multiplicity) {
  return {std::move(count.value), std::move(multiplicity.value)};
}
// Returns a new reference to the held object itself, so reading the property twice gives the same
// NumForm.
Ref form_count(const FormValue& f) { return Ref::borrow(f.count.get()); }
Ref form_multiplicity(const FormValue& f) { return Ref::borrow(f.multiplicity.get()); }
Ref form_repr(PyObject* self) {
  // Only the two references are taken under the shared borrow. The component reprs run after it
  // has ended, and the references taken here keep both objects alive until then.
  auto [count, multiplicity] = detail::read_shared(self, [&] {
    const auto& f = value<FormValue>(self);
    return std::pair{Ref::borrow(f.count.get()), Ref::borrow(f.multiplicity.get())};
  });
  return to_py_str("UnpairedElectronsForm(" + repr_of(count.get()) + ", " + repr_of(multiplicity.get()) + ")");
}

constexpr auto kFormMethods =
    form::form_methods<FormTrait, "Return the exact pair when both component expressions are literal.">();
constexpr PropertyDef kFormProperties[] = {
    prop<"count", "", &form_count>(),
    prop<"multiplicity", "", &form_multiplicity>(),
};
constexpr MethodTable kFormTable{kFormMethods, kFormProperties};
constexpr const MethodTable* kFormTables[] = {&kFormTable};

// ---------------------------------------------------------------- UnpairedElectronsUpdate

struct UpdateValue {
  // An empty optional means "leave this component unchanged". A present NumForm that is itself
  // undetermined is a different value: it sets the component to undetermined.
  std::optional<NumFormRef> count;
  std::optional<NumFormRef> multiplicity;
  friend bool operator==(const UpdateValue&, const UpdateValue&) = default;
};

// Keeps absence as absence, so an unchanged component can't turn into an undetermined one on the
// way to the native update; object_part does the same in the other direction.
std::optional<ir::NumForm> native_part(const std::optional<NumFormRef>& r) {
  if (!r) return std::nullopt;
  return num::to_native(*r);
}
std::optional<NumFormRef> object_part(const std::optional<ir::NumForm>& f) {
  if (!f) return std::nullopt;
  return num::num_form_object(*f);
}
struct UpdateTrait {
  using Value = UpdateValue;
  using Native = ir::UnpairedElectronsUpdate;
  static Native to_native(const Value& v) {
    auto count = native_part(v.count);
    return {std::move(count), native_part(v.multiplicity)};
  }
  static Value from_native(const Native& n) {
    auto count = object_part(n.count);
    return {std::move(count), object_part(n.multiplicity)};
  }
};

// The caller's NumForm objects are not kept: each present component becomes a
// new object built from its native value.
UpdateValue update_new(std::optional<NumLike> count, std::optional<NumLike> multiplicity) {
  // Each present argument is wrapped in an optional so that both branches of the conditional have
  // one type. With count=2 and no multiplicity, the native update has a count and an empty
  // multiplicity, and from_native then creates a single NumForm object.
  ir::UnpairedElectronsUpdate native{count ? std::optional(num::to_native(count->value)) : std::nullopt,
                                     multiplicity ? std::optional(num::to_native(multiplicity->value)) : std::nullopt};
  return UpdateTrait::from_native(native);
}
Ref optional_object(const std::optional<NumFormRef>& r) { return r ? Ref::borrow(r->get()) : none(); }
Ref update_count(const UpdateValue& u) { return optional_object(u.count); }
Ref update_multiplicity(const UpdateValue& u) { return optional_object(u.multiplicity); }
Ref update_repr(PyObject* self) {
  // As in form_repr, the references are taken under the borrow and formatted after it. An absent
  // component is read as None, so an update made without arguments prints count=None,
  // multiplicity=None.
  auto [count, multiplicity] = detail::read_shared(self, [&] {
    const auto& u = value<UpdateValue>(self);
    return std::pair{optional_object(u.count), optional_object(u.multiplicity)};
  });
  return to_py_str("UnpairedElectronsUpdate(count=" + repr_of(count.get()) +
                   ", multiplicity=" + repr_of(multiplicity.get()) + ")");
}
constexpr PropertyDef kUpdateProperties[] = {
    prop<"count", "", &update_count>(),
    prop<"multiplicity", "", &update_multiplicity>(),
};
constexpr MethodTable kUpdateTable{{}, kUpdateProperties};
constexpr const MethodTable* kUpdateTables[] = {&kUpdateTable};

// Hooks over the components' native values, with collector support for the
// held NumForm objects.
template <class Trait>
int traverse_parts(const void* p, visitproc visit, void* arg) {
  const auto& v = *static_cast<const typename Trait::Value*>(p);
  auto one = [&](const auto& part) -> int {
    // Tells the update's optional components from the form's plain ones at compile time, so one
    // template serves both value types. An absent component has nothing to visit and reports 0,
    // which lets the traversal go on.
    if constexpr (requires { part.has_value(); }) {
      return part ? part->traverse(visit, arg) : 0;
    } else {
      return part.traverse(visit, arg);
    }
  };
  // The collector's protocol requires a nonzero visit result to be returned at once, without
  // visiting the remaining parts.
  if (int r = one(v.count)) return r;
  return one(v.multiplicity);
}
template <class Trait>
void clear_parts(void* p) {
  auto& v = *static_cast<typename Trait::Value*>(p);
  auto one = [](auto& part) {
    if constexpr (requires { part.has_value(); }) {
      // Clears the reference inside the optional; the optional itself stays engaged, so the
      // component doesn't become "unchanged" in the C++ value.
      if (part) part->clear();
    } else {
      part.clear();
    }
  };
  one(v.count);
  one(v.multiplicity);
}
template <class Trait>
constexpr ValueHooks part_hooks() {
  // Starts from the native hooks and replaces just these two pointers, so the other hooks stay as
  // native_hooks set them.
  ValueHooks h = form::native_hooks<Trait>();
  h.traverse = &traverse_parts<Trait>;
  h.clear = &clear_parts<Trait>;
  return h;
}

}  // namespace

// The names after the star are keyword-only and stand in the order of spin_state_new's parameters;
// keep the two in step.
constinit ClassDef spin_state_class =
    class_def<"SpinState(*, unpaired_electrons, multiplicity)",
              "A physically valid unpaired-electron count and spin multiplicity.", &spin_state_new>(
        {.value = hashable_value_hooks<chem::SpinState>(),
         .flags = kHashable,
         .compare = Compare::EqDirect,
         .tables = kSpinStateTables,
         .repr = &spin_state_repr});

constinit ClassDef unpaired_electrons_class =
    record_class<chem::UnpairedElectrons,
                 "Exact unpaired-electron count and spin multiplicity without physical validation.">(
        {.flags = kHashable, .compare = Compare::EqDirect});

// kBorrowFlag belongs with the read_shared calls in form_repr and
// unpaired_electrons_form_to_native, which take a shared borrow on the instance.
constinit ClassDef unpaired_electrons_form_class =
    class_def<"UnpairedElectronsForm(count, multiplicity)",
              "Unpaired-electron count and multiplicity as independent value fields.", &form_new>(
        {.value = part_hooks<FormTrait>(),
         .flags = kHashable | kBorrowFlag,
         .compare = Compare::EqNegateProtocol,
         .tables = kFormTables,
         .repr = &form_repr});

constinit ClassDef unpaired_electrons_update_class =
    class_def<"UnpairedElectronsUpdate(*, count=None, multiplicity=None)",
              "Independent updates to the unpaired-electron count and multiplicity.\n\n"
              "`None` leaves a component unchanged. A `NumForm`, including\n"
              "`NumForm.Undetermined()`, sets that component exactly.",
              &update_new>({.value = part_hooks<UpdateTrait>(),
                            .flags = kHashable | kBorrowFlag,
                            .compare = Compare::EqNegateProtocol,
                            .tables = kUpdateTables,
                            .repr = &update_repr});

// The class check comes first because value<FormValue> relies on the object's layout. The
// conversion finishes inside the borrow, and what leaves it is a native value.
ir::UnpairedElectronsForm unpaired_electrons_form_to_native(PyObject* obj) {
  instance_of(obj, unpaired_electrons_form_class);
  return detail::read_shared(obj, [&] { return FormTrait::to_native(value<FormValue>(obj)); });
}
Ref unpaired_electrons_form_object(const ir::UnpairedElectronsForm& f) {
  return PyConv<FormValue>::to_py(FormTrait::from_native(f));
}

// The parts are read through the object's own properties: None or a NumForm.
ir::UnpairedElectronsUpdate unpaired_electrons_update_to_native(PyObject* obj) {
  instance_of(obj, unpaired_electrons_update_class);
  auto part = [&](const char* name) -> std::optional<ir::NumForm> {
    // Ref::check turns a failed attribute lookup into the pending Python error. None then maps to
    // an empty optional, the same meaning it has in the constructor.
    Ref p = Ref::check(PyObject_GetAttrString(obj, name));
    if (p.get() == Py_None) return std::nullopt;
    return num::to_native(num::NumFormRef{p});
  };
  auto count = part("count");
  return ir::UnpairedElectronsUpdate{std::move(count), part("multiplicity")};
}
// A new object, made through the class's constructor.
Ref unpaired_electrons_update_object(const ir::UnpairedElectronsUpdate& u) {
  // Absent parts become None, which the constructor reads as "unchanged", so both keywords can be
  // passed in every case.
  auto part = [](const std::optional<ir::NumForm>& p) { return p ? num::num_form_object(*p).object : none(); };
  Ref kwargs = Ref::check(PyDict_New());
  // PyDict_SetItemString takes its own reference, so the temporary from part can be released at
  // the end of the statement.
  check_status(PyDict_SetItemString(kwargs.get(), "count", part(u.count).get()));
  check_status(PyDict_SetItemString(kwargs.get(), "multiplicity", part(u.multiplicity).get()));
  // PyObject_Call needs a tuple for the positional arguments even when there are none; both
  // components are keyword-only.
  Ref args = Ref::check(PyTuple_New(0));
  return Ref::check(PyObject_Call(reinterpret_cast<PyObject*>(type_object(unpaired_electrons_update_class)), args.get(),
                                  kwargs.get()));
}

}  // namespace vesk::py::spin
