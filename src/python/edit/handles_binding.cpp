// New (the creation handle), the HandleLike conversions of the eight
// families, and ConstraintEdit.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "constraints/convert.hpp"
#include "edit/classes.hpp"
#include "edit/convert.hpp"
#include "edit/handles_binding.hpp"
#include "molecule/classes.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::edit {

// ---------------------------------------------------------------- New

namespace new_handle {

// The ordinal is 64 bits wide, unlike an id, which is limited to 32.
NewValue make(std::uint64_t index) { return {index}; }
std::uint64_t index(const NewValue& v) { return v.index; }
Ref repr(PyObject* self) { return to_py_str(fmt::format("New({})", value<NewValue>(self).index)); }

constexpr PropertyDef kProperties[] = {
    prop<"index", "Zero-based creation ordinal within the surrounding entity kind.", &index>()};
constexpr MethodTable kTable{{}, kProperties};
constexpr const MethodTable* kTables[] = {&kTable};

}  // namespace new_handle

// A New carries no family, only its ordinal. New(0) passed as an atom handle means the first
// created atom, and the same object passed as a bond handle means the first created bond.
constinit ClassDef new_class =
    class_def<"New(index)", "A same-kind creation ordinal in an edit sequence.", &new_handle::make>(
        {.value = value_hooks<NewValue>(),
         .compare = Compare::EqDirect,
         .tables = new_handle::kTables,
         .repr = &new_handle::repr});

Ref new_object(std::uint64_t index) { return make_instance(new_class, NewValue{index}); }

template <class IdT>
ir::EditHandle<IdT> handle_to_native(PyObject* obj, const char* arg) {
  // Both paths run the same union conversion. With a name, it runs inside a callable so that
  // with_note can add the note to an error raised there.
  if (arg == nullptr) return PyConv<HandleLike<IdT>>::from_py(obj).value;
  return with_note(arg, [&] { return PyConv<HandleLike<IdT>>::from_py(obj).value; });
}

// A creation ordinal gives a fresh New on each call, so a handle that goes to native and back is
// equal to the first object but not identical to it.
template <class IdT>
Ref handle_object(const ir::EditHandle<IdT>& h) {
  switch (h.kind()) {
    case ir::EditHandle<IdT>::Kind::Id:
      return to_py_uint(std::get<typename ir::EditHandle<IdT>::Id>(h.handle).id.value);
    case ir::EditHandle<IdT>::Kind::New: return new_object(std::get<typename ir::EditHandle<IdT>::New>(h.handle).index);
  }
  // Both cases above return, so control gets here only for a kind that is neither Id nor New.
  stop("edit handle of no kind");
}

// The two templates are only declared in the header and defined here, so other files link against
// these instances. A family left out of the list below would fail at link time.
#define VESK_EDIT_HANDLE_INSTANCES(IdT)                                                \
  template ir::EditHandle<IdT> handle_to_native<IdT>(PyObject * obj, const char* arg); \
  template Ref handle_object<IdT>(const ir::EditHandle<IdT>& h);
VESK_EDIT_HANDLE_INSTANCES(AtomId)
VESK_EDIT_HANDLE_INSTANCES(BondId)
VESK_EDIT_HANDLE_INSTANCES(DativeBondId)
VESK_EDIT_HANDLE_INSTANCES(AromaticSystemId)
VESK_EDIT_HANDLE_INSTANCES(MulticenterBondId)
VESK_EDIT_HANDLE_INSTANCES(NoncovalentBondId)
VESK_EDIT_HANDLE_INSTANCES(StereoAtomId)
VESK_EDIT_HANDLE_INSTANCES(StereoBondId)
#undef VESK_EDIT_HANDLE_INSTANCES

// ---------------------------------------------------------------- ConstraintEdit

namespace constraint_edit {

// The `constraint` argument: a Constraint object's native tree.
struct ConstraintArg {
  ir::Constraint value;
};

// A HandleLike value before its family is known.
struct AnyHandle {
  bool created = false;  // New(index) rather than an existing id
  // Holds either a creation ordinal or an id. When `created` is false it came from a 32-bit value,
  // so narrowing it back later loses nothing.
  std::uint64_t number = 0;
};
AnyHandle any_of_new(NewValue n) { return {true, n.index}; }
AnyHandle any_of_id(std::uint32_t id) { return {false, id}; }
using AnyHandleLike =
    Like<AnyHandle, "HandleLike", Arm<"New", NewValue, &any_of_new>, Arm<"Id", std::uint32_t, &any_of_id>>;

// The `handles` argument: a dict from Entity to HandleLike, looked up by
// family first, then by id.
struct HandleMap {
  // Keys and handles are native values, so a lookup runs no Python code.
  std::map<ir::Entity, AnyHandle> entries;
};

}  // namespace constraint_edit
}  // namespace vesk::py::edit

// The edit namespace is closed first because a template of vesk::py cannot be specialized from
// inside vesk::py::edit. The specializations come before the class definition that converts these
// arguments.
template <>
struct vesk::py::PyConv<vesk::py::edit::constraint_edit::ConstraintArg> {
  static edit::constraint_edit::ConstraintArg from_py(PyObject* o) { return {constraints::constraint_to_native(o)}; }
};

template <>
struct vesk::py::PyConv<vesk::py::edit::constraint_edit::HandleMap> {
  static edit::constraint_edit::HandleMap from_py(PyObject* o) {
    // Dict subclasses pass this check, while other mappings are refused.
    if (!PyDict_Check(o)) raise_wrong_class(o, "dict");
    // The items are taken first: converting a value may run Python code
    // (__index__) that changes the dict.
    Ref items = Ref::check(PyDict_Items(o));
    const Py_ssize_t n = PyList_Size(items.get());
    edit::constraint_edit::HandleMap out;
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref item = Ref::borrow(PyList_GetItem(items.get(), i));
      if (!item) throw_error_already_set();
      // PyTuple_GetItem returns a borrowed reference, which stays valid here because `item` holds
      // the tuple through both conversions.
      ir::Entity key = PyConv<ir::Entity>::from_py(PyTuple_GetItem(item.get(), 0));
      // The handle is parsed without a family although the key already names one. The family is
      // applied later, in the lookup of `make`.
      edit::constraint_edit::AnyHandle h =
          PyConv<edit::constraint_edit::AnyHandleLike>::from_py(PyTuple_GetItem(item.get(), 1)).value;
      // If two distinct Python keys convert to the same Entity, the later one in dict order wins.
      out.entries.insert_or_assign(key, h);
    }
    return out;
  }
};

namespace vesk::py::edit {
namespace constraint_edit {

// Gives the number its family: {true, 5} becomes the creation handle 5 of IdT, and {false, 7}
// becomes the existing id 7.
template <class IdT>
ir::EditHandle<IdT> family_handle(const AnyHandle& h) {
  return h.created ? ir::EditHandle<IdT>::new_(h.number)
                   : ir::EditHandle<IdT>::id(IdT(static_cast<std::uint32_t>(h.number)));
}

// None and an empty dict take different paths: None uses `from`, while an empty dict uses `new_`
// with a lookup that finds nothing.
ir::ConstraintEdit make(ConstraintArg constraint, std::optional<HandleMap> handles) {
  if (!handles) return ir::ConstraintEdit::from(std::move(constraint.value));
  // The lookup captures `handles` by reference, so it must not be kept beyond this call.
  auto lookup = [&](const ir::Entity& e) -> std::optional<ir::EntityHandle> {
    auto it = handles->entries.find(e);
    if (it == handles->entries.end()) return std::nullopt;
    std::optional<ir::EntityHandle> out;
    // Turns the run-time kind of `e` into a compile-time id type: the callback runs for the
    // families in turn, and the one whose kind matches fills `out`.
    ir::for_each_family([&](auto fam) {
      using Fam = decltype(fam);
      if (e.kind() == Fam::kind) out.emplace(family_handle<typename Fam::Id>(it->second));
    });
    return out;
  };
  auto made = ir::ConstraintEdit::new_(std::move(constraint.value), lookup);
  // A native failure comes back as a value, not an exception, and is turned into a Python
  // ValueError here.
  if (!made) raise(PyExc_ValueError, made.error().message());
  return std::move(*made);
}

// The text is fixed, so it shows neither the constraint nor its handles.
Ref repr(PyObject*) { return to_py_str("ConstraintEdit(...)"); }

}  // namespace constraint_edit

constinit ClassDef constraint_edit_class =
    class_def<"ConstraintEdit(constraint, *, handles=None)",
              "A handle-aware molecule constraint used by standalone edit entries.", &constraint_edit::make>(
        {.value = value_hooks<ir::ConstraintEdit>(), .compare = Compare::EqDirect, .repr = &constraint_edit::repr});

ir::ConstraintEdit constraint_edit_to_native(PyObject* obj) {
  return value_copy<ir::ConstraintEdit>(obj, constraint_edit_class);
}
Ref constraint_edit_object(const ir::ConstraintEdit& c) { return make_instance(constraint_edit_class, c); }

}  // namespace vesk::py::edit
