#pragma once
// The delta values as the classes of other areas use them: a family delta or
// field-change object to its native value (TypeError for an object of another
// class) and a new object of the variant class of a native value. Defined for
// the eight native family deltas and their field changes; the edit classes
// reuse the field-change conversions.

#include <type_traits>

#include "vesk/ir/delta/delta.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::delta {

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
inline constexpr bool kFieldChange =
    std::is_same_v<N, ir::AtomFieldChange> || std::is_same_v<N, ir::BondFieldChange> ||
    std::is_same_v<N, ir::DativeBondFieldChange> || std::is_same_v<N, ir::AromaticSystemFieldChange> ||
    std::is_same_v<N, ir::MulticenterBondFieldChange> || std::is_same_v<N, ir::NoncovalentBondFieldChange> ||
    std::is_same_v<N, ir::StereoAtomFieldChange> || std::is_same_v<N, ir::StereoBondFieldChange>;

}  // namespace vesk::py::delta

// A native field change: an object of its family's field-change class (the
// values it holds converted afresh), and a new object of its variant class.
template <class N>
  requires vesk::py::delta::kFieldChange<N>
struct vesk::py::PyConv<N> {
  static N from_py(PyObject* o) { return vesk::py::delta::field_change_to_native<N>(o); }
  static vesk::py::Ref to_py(const N& c) { return vesk::py::delta::field_change_object(c); }
};
