#pragma once
// The bond and dative-bond constraint classes as the entity classes use them:
// the whole-set argument of `constraints` setters, live views on a form or a
// molecule's bond, and the dict form of a set.

#include "bond/classes.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<BondConstraintsForm>);
py::ClassDef& py_class(std::type_identity<DativeBondConstraintsForm>);
}  // namespace vesk::ir

namespace vesk::py::bond {

// The entries a constraints argument (a container or a view of the family)
// holds now; the union TypeError for anything else, the view's IndexError.
ir::BondConstraintsForm bond_constraints_like(PyObject* obj);
ir::DativeBondConstraintsForm dative_bond_constraints_like(PyObject* obj);
// A new live view on the constraints of a form object, or of a bond of a
// molecule object.
Ref bond_constraints_view_of_form(PyObject* form);
Ref bond_constraints_view_of_bond(PyObject* molecule, BondId id);
Ref dative_bond_constraints_view_of_form(PyObject* form);
Ref dative_bond_constraints_view_of_bond(PyObject* molecule, DativeBondId id);
// The dict form of a set: one snake_case key per entry, in key order.
Ref bond_constraints_asdict(const ir::BondConstraintsForm& set);
Ref dative_bond_constraints_asdict(const ir::DativeBondConstraintsForm& set);

}  // namespace vesk::py::bond
