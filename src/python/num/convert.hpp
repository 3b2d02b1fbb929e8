#pragma once
// NumForm as the classes of other areas use it: NumForm objects to and from
// native forms, and the NumLike argument (a NumForm object kept as it is, or
// an integer made into a new NumForm.Lit object).

#include <cstdint>
#include <type_traits>

#include "num/classes.hpp"
#include "vesk/ir/forms/num.hpp"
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

}  // namespace vesk::py::num
