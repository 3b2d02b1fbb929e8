#pragma once
// Transactions: a batch applied all or nothing. `MoleculeEditor::transact`
// applies every edit with an undo entry; on the first failure it replays the
// entries collected so far, last first, and returns the edit's error (or
// RollbackFailed with both errors when the replay fails too). On success the
// caller gets the journal as a Transaction, which undoes the whole batch once.
//
// A Transaction may be rolled back on any editor, but only one in the state
// the batch produced: it keeps a digest of that state's whole content, and
// `rollback` refuses with JournalMismatch, changing nothing, when the editor
// it is given holds something else. A refused rollback keeps the transaction
// as it was, to be rolled back on the right editor; a rollback that ran uses
// it up, whatever the replay gave. Transactions stacked on one editor are
// rolled back newest first; each rollback gives back exactly the state the
// previous batch produced. The digest costs what the batch changed: the
// parts of the molecule the editor was made from are kept by reference, and
// read only to compare with an editor that no longer reads them.

#include <cstdint>
#include <expected>
#include <vector>

#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/journal.hpp"

namespace vesk::ir {

struct Transaction {
  std::vector<Undo> journal;  // one entry per edit, in application order
  ContentDigest digest;       // the content of the state the batch produced
  bool consumed = false;      // set once a rollback has run

  // Replays the journal on `editor` when it is in the state the batch
  // produced (and its newest entry fits), and marks the transaction
  // consumed whatever the replay gives. When the editor holds another state
  // the rollback is refused with JournalMismatch before anything changes,
  // and the transaction stays as it was. Stops with "transaction has been
  // consumed" when called again after a rollback that ran.
  std::expected<void, TransactionError> rollback(MoleculeEditor& editor);
  friend bool operator==(const Transaction&, const Transaction&) = default;
};

namespace transact {

// Replays the entries last first; stops at the first error, keeping what was
// undone. An empty journal changes nothing.
std::expected<void, TransactionError> rollback_journal(MoleculeEditor& editor, std::vector<Undo> journal);

}  // namespace transact

// A structural hash of everything the editor holds: every entity with its
// participants in stored order and its form, and the molecule constraints.
// Equal contents give equal digests, whatever is shared or pending.
std::int64_t editor_digest(const MoleculeEditor& editor);

}  // namespace vesk::ir
