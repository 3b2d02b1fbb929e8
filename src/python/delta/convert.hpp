#pragma once
// The delta values as the classes of other areas use them: a family delta or
// field-change object to its native value (TypeError for an object of another
// class) and a new object of the variant class of a native value. Defined for
// the eight native family deltas and their field changes; the edit classes
// reuse the field-change conversions.

#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::delta {

// The native delta of family K: the deltas of ir::Delta are in family order.
template <ir::EntityKind K>
using FamilyDeltaOf = std::variant_alternative_t<static_cast<std::size_t>(K), ir::Delta::Node>;

// The classes of a family's delta and field-change objects, by native type.
template <class N>
ClassDef& family_delta_class();
template <class N>
ClassDef& field_change_class();

template <class N>
N family_delta_to_native(PyObject* obj);
template <class N>
Ref family_delta_object(const N& d);
template <class N>
N field_change_to_native(PyObject* obj);
template <class N>
Ref field_change_object(const N& c);

// A Delta object's native delta, and a new Delta object of a native one.
ir::Delta delta_to_native(PyObject* obj);
Ref delta_object(const ir::Delta& d);

// The native field changes of the eight families.
template <class N>
inline constexpr bool kFieldChange = []<std::size_t... I>(std::index_sequence<I...>) {
  return (std::is_same_v<N, typename FamilyDeltaOf<static_cast<ir::EntityKind>(I)>::FieldChange> || ...);
}(std::make_index_sequence<ir::entity_kind_count>{});

}  // namespace vesk::py::delta

// A native field change: an object of its family's field-change class (the
// values it holds converted afresh), and a new object of its variant class.
template <class N>
  requires vesk::py::delta::kFieldChange<N>
struct vesk::py::PyConv<N> {
  static N from_py(PyObject* o) { return vesk::py::delta::field_change_to_native<N>(o); }
  static vesk::py::Ref to_py(const N& c) { return vesk::py::delta::field_change_object(c); }
};
