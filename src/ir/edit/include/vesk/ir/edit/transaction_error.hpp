#pragma once
// TransactionError: the one error of applying edits, transactions and
// rollback. Messages:
//   HandleOutOfRange        "bond handle 7 is out of range for 5 entries"
//   RemovedHandle           "atom handle 2 refers to a removed entity"
//   DuplicateRemoval        "duplicate stereo atom in removal batch"
//   PreconditionFailed      "precondition failed: old state does not match current", then
//                           " (atom 0, field charge)" where the entity is known
//   MissingConstraintEntry  "missing constraint entry on remove"
//   MalformedEdit           "malformed edit: {text}"
//   RollbackFailed          "rollback failed after apply error: apply={}; rollback={}"
//   JournalMismatch         "rollback journal does not match editor state"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vesk/base/box.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/entity.hpp"

namespace vesk::ir {

struct TransactionError {
  struct HandleOutOfRange {
    EntityKind kind;
    std::uint64_t handle;
    std::uint64_t len;
    VESK_RECORD(HandleOutOfRange, kind, handle, len)
    friend bool operator==(const HandleOutOfRange&, const HandleOutOfRange&) = default;
  };
  struct RemovedHandle {
    EntityKind kind;
    std::uint64_t handle;
    VESK_RECORD(RemovedHandle, kind, handle)
    friend bool operator==(const RemovedHandle&, const RemovedHandle&) = default;
  };
  struct DuplicateRemoval {
    EntityKind kind;
    VESK_RECORD(DuplicateRemoval, kind)
    friend bool operator==(const DuplicateRemoval&, const DuplicateRemoval&) = default;
  };
  // Where known, the entity whose stored value differs from the edit's old
  // value and the field (or "constraint") that differs.
  struct PreconditionFailed {
    std::optional<EntityKind> kind = std::nullopt;
    std::uint32_t id = 0;
    std::string_view field = {};  // a fixed text, in snake case
    VESK_TUPLE_RECORD(PreconditionFailed)
    friend bool operator==(const PreconditionFailed&, const PreconditionFailed&) = default;
  };
  struct MissingConstraintEntry {
    VESK_TUPLE_RECORD(MissingConstraintEntry)
    friend bool operator==(const MissingConstraintEntry&, const MissingConstraintEntry&) = default;
  };
  struct MalformedEdit {
    std::string_view text;  // a fixed text
    VESK_TUPLE_RECORD(MalformedEdit, text)
    friend bool operator==(const MalformedEdit&, const MalformedEdit&) = default;
  };
  struct RollbackFailed {
    Box<TransactionError> apply;
    Box<TransactionError> rollback;
    VESK_RECORD(RollbackFailed, apply, rollback)
    friend bool operator==(const RollbackFailed&, const RollbackFailed&) = default;
  };
  struct JournalMismatch {
    VESK_TUPLE_RECORD(JournalMismatch)
    friend bool operator==(const JournalMismatch&, const JournalMismatch&) = default;
  };
  using Variant = std::variant<HandleOutOfRange, RemovedHandle, DuplicateRemoval, PreconditionFailed,
                               MissingConstraintEntry, MalformedEdit, RollbackFailed, JournalMismatch>;
  enum class Kind : std::uint8_t {
    HandleOutOfRange,
    RemovedHandle,
    DuplicateRemoval,
    PreconditionFailed,
    MissingConstraintEntry,
    MalformedEdit,
    RollbackFailed,
    JournalMismatch,
  };
  static_assert(std::variant_size_v<Variant> == 8, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const TransactionError&, const TransactionError&) = default;
  void debug_fmt(DebugOut& out) const;
};

}  // namespace vesk::ir
