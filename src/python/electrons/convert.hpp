#pragma once
// ElectronCountsForm as the classes of other areas use it: the native form an
// object holds, a new object for a native form, and the ElectronCountsLike
// argument (an ElectronCountsForm object, then a sequence of counts).

#include <cstdint>
#include <vector>

#include "electrons/classes.hpp"
#include "vesk/ir/entity/electrons.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::electrons {

// The form held by an ElectronCountsForm object (TypeError for anything else).
ir::ElectronCountsForm electron_counts_to_native(PyObject* obj);
Ref electron_counts_object(const ir::ElectronCountsForm& f);

struct ElectronCountsFormArg {
  ir::ElectronCountsForm value;
};
inline ir::ElectronCountsForm electron_counts_of(ElectronCountsFormArg a) { return std::move(a.value); }
inline ir::ElectronCountsForm electron_counts_lit(std::vector<std::int64_t> v) {
  return ir::ElectronCountsForm::lit(std::move(v));
}
using ElectronCountsLike =
    Like<ir::ElectronCountsForm, "ElectronCountsLike", Arm<"Form", ElectronCountsFormArg, &electron_counts_of>,
         Arm<"Lit", std::vector<std::int64_t>, &electron_counts_lit>>;

}  // namespace vesk::py::electrons

template <>
struct vesk::py::PyConv<vesk::py::electrons::ElectronCountsFormArg> {
  static electrons::ElectronCountsFormArg from_py(PyObject* o) { return {electrons::electron_counts_to_native(o)}; }
  static bool rejects(PyObject* o) { return not_instance(o, electrons::electron_counts_form_class); }
};
