#pragma once
// The atom constraint classes as the atom classes use them: the whole-set
// argument of `constraints` setters, live views on a form or a molecule atom,
// and the dict form of a set.

#include "atom/classes.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AtomConstraintsForm>);
}  // namespace vesk::ir

namespace vesk::py::atom {

// The entries an AtomConstraintsLike argument (a container or a view) holds
// now; raises the union TypeError for anything else and the view's IndexError.
ir::AtomConstraintsForm atom_constraints_like(PyObject* obj);
// A new live view on the constraints of a form object, or of an atom of a
// molecule object.
Ref atom_constraints_view_of_form(PyObject* form);
Ref atom_constraints_view_of_atom(PyObject* molecule, AtomId id);
// The dict form of a set: one snake_case key per entry, in key order.
Ref atom_constraints_asdict(const ir::AtomConstraintsForm& set);

}  // namespace vesk::py::atom
