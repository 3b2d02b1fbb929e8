#include "vesk/ir/editor/transaction.hpp"

#include <ranges>
#include <utility>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

std::int64_t editor_digest(const MoleculeEditor& e) { return e.digest(); }

namespace transact {

std::expected<void, TransactionError> rollback_journal(MoleculeEditor& editor, std::vector<Undo> journal) {
  for (Undo& entry : std::views::reverse(journal)) {
    auto r = editor.apply_undo(std::move(entry));
    if (!r) return r;
  }
  return {};
}

}  // namespace transact

std::expected<void, TransactionError> Transaction::rollback(MoleculeEditor& editor) {
  check(!consumed, "transaction has been consumed");
  // Refusals come first and change nothing: the journal stays, so the
  // transaction can still be rolled back on the editor it belongs to.
  if (!editor.holds(digest) || (!journal.empty() && !editor.validate_undo(journal.back())))
    return std::unexpected(TransactionError{TransactionError::JournalMismatch{}});
  consumed = true;
  return transact::rollback_journal(editor, std::exchange(journal, {}));
}

std::expected<Transaction, TransactionError> MoleculeEditor::transact(Edits edits) {
  std::vector<Edit> entries = std::move(edits).into_entries();
  std::vector<Undo> journal;
  journal.reserve(entries.size());
  ApplicationState state = ApplicationState::new_(*this);
  for (Edit& edit : entries) {
    auto entry = apply_edit_with_undo(std::move(edit), state);
    if (entry) {
      journal.push_back(std::move(*entry));
      continue;
    }
    auto rolled = transact::rollback_journal(*this, std::move(journal));
    if (!rolled)
      return std::unexpected(TransactionError{TransactionError::RollbackFailed{
          Box<TransactionError>(std::move(entry.error())), Box<TransactionError>(std::move(rolled.error()))}});
    return std::unexpected(std::move(entry.error()));
  }
  return Transaction{std::move(journal), content_digest(), false};
}

}  // namespace vesk::ir
