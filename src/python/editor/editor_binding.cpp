// MoleculeEditor and Transaction: one-shot holders of a native editor and of
// the rollback journal of one applied batch, and Molecule.edit.

#include <expected>
#include <optional>
#include <utility>

#include "editor/classes.hpp"
#include "editor/convert.hpp"
#include "molecule/classes.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/transaction.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::editor {
namespace {

constexpr const char* kEditorConsumed = "molecule editor has been consumed";
constexpr const char* kTransactionConsumed = "transaction has been consumed";

// The editor, present until build takes it.
struct EditorSlot {
  std::optional<ir::MoleculeEditor> editor;
};
// The journal, present until rollback takes it.
struct TransactionSlot {
  std::optional<ir::Transaction> transaction;
};

constexpr ValueHooks slot_hooks(ValueHooks h) {
  h.copy = nullptr;
  h.eq = nullptr;
  return h;
}

// ---------------------------------------------------------------- MoleculeEditor

const ir::MoleculeEditor& open_editor(const EditorSlot& slot) {
  if (!slot.editor) raise(PyExc_RuntimeError, kEditorConsumed);
  return *slot.editor;
}

ir::Molecule snapshot(const EditorSlot& self) {
  auto m = open_editor(self).snapshot();
  if (!m) molecule_integrity_error(m.error()).raise();
  return std::move(*m);
}

ir::Molecule build(EditorSlot& self) {
  // Consumed from here on, whatever the build gives.
  std::optional<ir::MoleculeEditor> taken = std::exchange(self.editor, std::nullopt);
  if (!taken) raise(PyExc_RuntimeError, kEditorConsumed);
  auto m = std::move(*taken).try_build();
  if (!m) molecule_integrity_error(m.error()).raise();
  return std::move(*m);
}

// The batch is a copy (taken while converting `edits`): the Edits object
// stays as it is and may be applied again.
Ref transact(EditorSlot& self, ir::Edits edits) {
  if (!self.editor) raise(PyExc_RuntimeError, kEditorConsumed);
  auto t = self.editor->transact(std::move(edits));
  if (!t) transaction_error(t.error()).raise();
  return make_instance(transaction_class, TransactionSlot{std::move(*t)});
}

constexpr MethodEntry kEditorMethods[] = {
    def<"snapshot($self)", "Materialize the editor's current state without consuming it.", &snapshot>(),
    def<"build($self)", "Finalize the editor and consume its mutable state.", &build>(),
    def<"transact($self, edits)", "Apply a checked edit batch atomically and return its rollback journal.",
        &transact>(),
};
constexpr MethodTable kEditorTable{kEditorMethods};
constexpr const MethodTable* kEditorTables[] = {&kEditorTable};

// ---------------------------------------------------------------- Transaction

// The transaction's borrow first, then the editor's. The journal checks that
// the editor holds the state its batch produced and otherwise refuses,
// changing nothing: a refused rollback, like a failure before it, leaves the
// transaction pending. Once the replay has run the transaction is used up,
// whatever it gave.
void rollback(PyObject* self, PyObject* editor) {
  Borrow own = Borrow::exclusive(self);
  with_note("editor", [&] { instance_of(editor, molecule_editor_class); });
  TransactionSlot& slot = value<TransactionSlot>(self);
  if (!slot.transaction) raise(PyExc_RuntimeError, kTransactionConsumed);
  native_class(editor);
  Borrow target = Borrow::exclusive(editor);
  EditorSlot& editor_slot = value<EditorSlot>(editor);
  if (!editor_slot.editor) raise(PyExc_RuntimeError, kEditorConsumed);
  std::expected<void, ir::TransactionError> r;
  try {
    r = slot.transaction->rollback(*editor_slot.editor);
  } catch (...) {
    if (slot.transaction->consumed) slot.transaction.reset();
    throw;
  }
  if (slot.transaction->consumed) slot.transaction.reset();
  if (!r) transaction_error(r.error()).raise();
}

constexpr MethodEntry kTransactionMethods[] = {
    def<"rollback($self, editor)", "Roll back against the editor state produced by this transaction.", &rollback>(),
};
constexpr MethodTable kTransactionTable{kTransactionMethods};
constexpr const MethodTable* kTransactionTables[] = {&kTransactionTable};

// ---------------------------------------------------------------- Molecule.edit

Ref edit(const ir::Molecule& m) {
  molecule::check_constraint_ids(m);
  return make_instance(molecule_editor_class, EditorSlot{ir::MoleculeEditor(m)});
}

constexpr MethodEntry kMoleculeMethods[] = {
    def<"edit($self)", "Create a mutable editor initialized from this molecule.", &edit>(),
};

}  // namespace

constexpr MethodTable molecule_edit_table{kMoleculeMethods};

constinit ClassDef molecule_editor_class =
    class_def<"MoleculeEditor", "A mutable molecule editor that can be inspected before it is finalized.">(
        {.value = slot_hooks(value_hooks<EditorSlot>()), .flags = kBorrowFlag, .tables = kEditorTables});

constinit ClassDef transaction_class =
    class_def<"Transaction", "A detached, one-shot rollback journal for a successful transaction.">(
        {.value = slot_hooks(value_hooks<TransactionSlot>()), .flags = kBorrowFlag, .tables = kTransactionTables});

}  // namespace vesk::py::editor
