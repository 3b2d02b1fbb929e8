#pragma once
// Edit batches as other areas take them, and the editing errors mapped onto
// the module's exceptions.

#include <type_traits>

#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::editor {

// A copy of the batch of an Edits object (its entries and creation counters),
// read under the object's shared borrow; an object of another class raises
// TypeError, with the note "while processing '{arg}'" when `arg` is not null.
ir::Edits edits_snapshot(PyObject* obj, const char* arg);

// TransactionError with the error's display text.
inline PendingError transaction_error(const ir::TransactionError& error) {
  return display_error(ExceptionKind::Transaction, error);
}
// InvalidStructureError with the integrity error's display text.
inline PendingError molecule_integrity_error(const ir::MoleculeIntegrityError& error) {
  return display_error(ExceptionKind::InvalidStructure, error);
}

}  // namespace vesk::py::editor

namespace vesk::ir {
// An Edits argument converts to a copy of its batch (PyConv).
py::ClassDef& py_class(std::type_identity<Edits>);
}  // namespace vesk::ir
