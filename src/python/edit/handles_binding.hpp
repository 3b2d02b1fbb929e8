#pragma once
// Creation handles inside the edit area: the native value of New, and the
// handle of one family as a field or argument type (HandleLike in, an int or
// a new New out).

#include <cstdint>
#include <type_traits>

#include "edit/classes.hpp"
#include "edit/convert.hpp"
#include "vesk/ir/edit/handles.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::edit {

// The value of a New object.
struct NewValue {
  std::uint64_t index = 0;
  friend bool operator==(const NewValue&, const NewValue&) = default;
};
inline ClassDef& py_class(std::type_identity<NewValue>) { return new_class; }

// The handle of the family IdT.
template <class IdT>
struct Handle {
  ir::EditHandle<IdT> value;
  friend bool operator==(const Handle&, const Handle&) = default;
};

template <class IdT>
ir::EditHandle<IdT> handle_of_new(NewValue n) {
  return ir::EditHandle<IdT>::new_(n.index);
}
// An id beyond the unsigned 32-bit range is refused naming `id` and the range.
using IdArg = UIntNamed<std::uint32_t, "id">;
template <class IdT>
ir::EditHandle<IdT> handle_of_id(IdArg id) {
  return ir::EditHandle<IdT>::id(IdT(id.value));
}
// New first, then an unsigned 32-bit id.
template <class IdT>
using HandleLike = Like<ir::EditHandle<IdT>, "HandleLike", Arm<"New", NewValue, &handle_of_new<IdT>>,
                        Arm<"Id", IdArg, &handle_of_id<IdT>>>;

}  // namespace vesk::py::edit

template <class IdT>
struct vesk::py::PyConv<vesk::py::edit::Handle<IdT>> {
  static edit::Handle<IdT> from_py(PyObject* o) { return {PyConv<edit::HandleLike<IdT>>::from_py(o).value}; }
  static Ref to_py(const edit::Handle<IdT>& h) { return edit::handle_object(h.value); }
};
