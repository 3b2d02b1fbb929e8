#pragma once
// NumForm as the classes of other areas use it: NumForm objects to and from
// native forms, and the NumLike argument (a NumForm object kept as it is, or
// an integer made into a new NumForm.Lit object).

#include <cstdint>
#include <type_traits>
#include <vector>

#include "element/convert.hpp"
#include "num/classes.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/operators.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::num {

struct NumTag;
ClassDef& py_class(std::type_identity<NumTag>);
// A NumForm object held by reference.
using NumFormRef = Held<NumTag>;

ir::NumForm to_native(const NumFormRef& f);
// A new NumForm object of the form's variant.
NumFormRef num_form_object(const ir::NumForm& f);
NumFormRef num_lit_object(std::int64_t v);

using NumLike = Like<NumFormRef, "NumLike", Arm<"Form", NumFormRef>, Arm<"Lit", std::int64_t, &num_lit_object>>;

// The membership restriction of an element variable: a 2-tuple of a MemOp
// member and a set of Element objects; the elements are kept in element order.
struct MembershipPair {
  ir::MemOp op = ir::MemOp::In;
  std::vector<chem::Element> elements;
};

}  // namespace vesk::py::num

template <>
struct vesk::py::PyConv<vesk::py::num::MembershipPair> {
  static num::MembershipPair from_py(PyObject* o);
  static Ref to_py(const num::MembershipPair& p);
};
