#pragma once
// The one-key constraint classes as the entity classes of this area use them:
// the whole-set argument of `constraints` setters, live views on a form or a
// molecule entity, and the dict form of a set.

#include "aromatic/classes.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
// Constructor arguments: an instance of the container class, its entries
// copied under its shared borrow.
py::ClassDef& py_class(std::type_identity<AromaticSystemConstraintsForm>);
py::ClassDef& py_class(std::type_identity<MulticenterBondConstraintsForm>);
py::ClassDef& py_class(std::type_identity<NoncovalentBondConstraintsForm>);
}  // namespace vesk::ir

namespace vesk::py::aromatic {

// The entries a like argument (a container or a view of the family) holds
// now; the union TypeError for anything else, the view's IndexError for a
// molecule entity that is not there.
ir::AromaticSystemConstraintsForm aromatic_system_constraints_like(PyObject* obj);
ir::MulticenterBondConstraintsForm multicenter_bond_constraints_like(PyObject* obj);
ir::NoncovalentBondConstraintsForm noncovalent_bond_constraints_like(PyObject* obj);

// A new live view on the constraints of a form object (`molecule` null) or of
// an entity of a molecule object.
Ref aromatic_system_constraints_view(PyObject* form);
Ref aromatic_system_constraints_view(PyObject* molecule, AromaticSystemId id);
Ref multicenter_bond_constraints_view(PyObject* form);
Ref multicenter_bond_constraints_view(PyObject* molecule, MulticenterBondId id);
Ref noncovalent_bond_constraints_view(PyObject* form);
Ref noncovalent_bond_constraints_view(PyObject* molecule, NoncovalentBondId id);

// {"electron_count": NumForm} or {"intramolecular": BooleanForm} when the set
// has its entry, else an empty dict.
Ref aromatic_system_constraints_asdict(const ir::AromaticSystemConstraintsForm& set);
Ref multicenter_bond_constraints_asdict(const ir::MulticenterBondConstraintsForm& set);
Ref noncovalent_bond_constraints_asdict(const ir::NoncovalentBondConstraintsForm& set);

}  // namespace vesk::py::aromatic
