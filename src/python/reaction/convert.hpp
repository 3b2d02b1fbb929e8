#pragma once
// A Reaction object as the other reaction areas use it: its native rule, read
// afresh from the live components, and a new object of a native rule.

#include <type_traits>

#include "vesk/ir/constraints/error.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/reaction/rewrite.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/errors.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py::reaction {

// The native rule of a Reaction object: a copy of its lhs molecule (under a
// shared borrow of that molecule), then of its deltas (likewise). The reaction
// object itself is not borrowed; callers hold their own borrow of it.
// TypeError for an object of another class.
ir::Reaction reaction_to_native(PyObject* obj);

// A new Reaction object whose components are new Molecule and Deltas objects
// holding `r.lhs` and `r.deltas`.
Ref reaction_object(ir::Reaction r);

// A reaction-wide failure of application (a match search past its budget of
// steps among them) -> InvalidStructureError, but more matches than the match
// list holds -> MemoryError; each with the error's display text.
PendingError precondition_error(const ir::ApplyPreconditionError& error);

}  // namespace vesk::py::reaction

namespace vesk::ir {
// A derivation argument or result: a ReactionDerivation object.
py::ClassDef& py_class(std::type_identity<ReactionDerivation>);
}  // namespace vesk::ir
