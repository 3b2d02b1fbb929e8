// New, ConstraintEdit, Edit and EditIter.

#include "edit/classes.hpp"
#include "edit/convert.hpp"

namespace vesk::py::edit {

constinit ClassDef new_class{.name = "New"};
constinit ClassDef constraint_edit_class{.name = "ConstraintEdit"};
constinit ClassDef edit_class{.name = "Edit"};
constinit ClassDef edit_iter_class{.name = "EditIter"};

template <class IdT>
ir::EditHandle<IdT> handle_to_native(PyObject*, const char*) {
  raise(PyExc_NotImplementedError, "edit handles are not built yet");
}
template <class IdT>
Ref handle_object(const ir::EditHandle<IdT>&) {
  raise(PyExc_NotImplementedError, "edit handles are not built yet");
}
Ref new_object(std::uint64_t) { raise(PyExc_NotImplementedError, "New is not built yet"); }
ir::Edit edit_to_native(PyObject*) { raise(PyExc_NotImplementedError, "Edit is not built yet"); }
Ref edit_object(const ir::Edit&) { raise(PyExc_NotImplementedError, "Edit is not built yet"); }
Ref edit_iter_object(std::vector<ir::Edit>) { raise(PyExc_NotImplementedError, "EditIter is not built yet"); }
ir::ConstraintEdit constraint_edit_to_native(PyObject*) {
  raise(PyExc_NotImplementedError, "ConstraintEdit is not built yet");
}
Ref constraint_edit_object(const ir::ConstraintEdit&) {
  raise(PyExc_NotImplementedError, "ConstraintEdit is not built yet");
}

#define VESK_EDIT_HANDLE_INSTANCES(IdT)                                                 \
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

}  // namespace vesk::py::edit
