#include "vesk/ir/editor/transaction.hpp"

#include <span>
#include <utility>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

std::int64_t editor_digest(const MoleculeEditor& e) { return e.digest(); }

namespace transact {

std::expected<void, TransactionError> rollback_journal(MoleculeEditor& editor, std::vector<Undo> journal) {
  // Consecutive topology removals, with the field changes of atoms and bonds
  // between them, are undone together, renumbering the editor once; every
  // other entry on its own.
  const auto in_run = [](const Undo& u) {
    return u.kind() == Undo::Kind::RemoveTopology || u.kind() == Undo::Kind::ModifyAtomField ||
           u.kind() == Undo::Kind::ModifyBondField;
  };
  for (std::size_t end = journal.size(); end > 0;) {
    std::size_t start = end, removals = 0;
    for (; start > 0 && in_run(journal[start - 1]); --start)
      removals += journal[start - 1].kind() == Undo::Kind::RemoveTopology ? 1 : 0;
    if (removals >= 2) {
      auto r = editor.undo_removal_run(std::span(journal).subspan(start, end - start));
      if (!r) return r;
      end = start;
      continue;
    }
    // One by one, the entries of a short run included.
    for (const std::size_t stop = start == end ? end - 1 : start; end > stop; --end) {
      auto r = editor.apply_undo(std::move(journal[end - 1]));
      if (!r) return r;
    }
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
  // Undoes what was applied and gives the edit's error back.
  const auto fail = [&](TransactionError error) -> std::expected<Transaction, TransactionError> {
    auto rolled = transact::rollback_journal(*this, std::move(journal));
    if (!rolled)
      return std::unexpected(TransactionError{TransactionError::RollbackFailed{
          Box<TransactionError>(std::move(error)), Box<TransactionError>(std::move(rolled.error()))}});
    return std::unexpected(std::move(error));
  };
  for (std::size_t i = 0; i < entries.size();) {
    const std::span<Edit> rest = std::span(entries).subspan(i);
    // Consecutive removals (with the field changes between them) renumber
    // the editor once, each edit journaled as if applied alone.
    if (const std::size_t run = removal_run_length(rest); run >= 2) {
      auto r = apply_removal_run(rest.first(run), state, &journal);
      if (!r) return fail(std::move(r.error()));
      i += run;
      continue;
    }
    auto entry = apply_edit_with_undo(std::move(entries[i]), state);
    if (!entry) return fail(std::move(entry.error()));
    journal.push_back(std::move(*entry));
    ++i;
  }
  return Transaction{std::move(journal), content_digest(), false};
}

}  // namespace vesk::ir
