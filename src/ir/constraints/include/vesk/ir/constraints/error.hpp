#pragma once
// Errors of the molecule model shared by many parts.
//
// `Contradiction` (vesk/base/error.hpp) is the failure of normalisation and
// of the form algebra. The two reaction errors are the failures of applying a
// reaction to a host: `ApplyPreconditionError` before any match is sought,
// `ApplyError` at one match. Application skips a match whose error is
// DanglingEdge or StructuralConflict and reports any other once.
//
// A search that finds more matches than an eager match list may hold ends
// with MatchLimit, one that would take more steps than its budget with
// SearchBudget; `match_limit_message` and `search_budget_message` are their
// texts, shared with the substructure search's own error.
//
// The variants that wrap the errors of the rewriting and transaction parts
// (InvalidReaction, Transaction) hold those errors' display texts until those
// parts exist; their own texts are fixed here.

#include <cstdint>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/entity.hpp"

namespace vesk::ir {

using vesk::Contradiction;

// "substructure search exceeded its limit of {limit} matches (pattern of
// {pattern_atoms} atoms, host of {host_atoms} atoms)", "atom" for one.
std::string match_limit_message(std::uint64_t limit, std::uint64_t pattern_atoms, std::uint64_t host_atoms);
// "substructure search exceeded its budget of {budget} steps (pattern of
// {pattern_atoms} atoms, host of {host_atoms} atoms)", "atom" for one.
std::string search_budget_message(std::uint64_t budget, std::uint64_t pattern_atoms, std::uint64_t host_atoms);

struct ApplyPreconditionError {
  struct InconsistentDeltas {
    friend bool operator==(const InconsistentDeltas&, const InconsistentDeltas&) = default;
    VESK_TUPLE_RECORD(InconsistentDeltas)
  };
  // The reaction fails the double-pushout dangling condition; holds the
  // contradiction's display text.
  struct InvalidReaction {
    std::string contradiction;
    friend bool operator==(const InvalidReaction&, const InvalidReaction&) = default;
    VESK_TUPLE_RECORD(InvalidReaction, contradiction)
  };
  struct UnavailableEntity {
    Entity entity;
    friend bool operator==(const UnavailableEntity&, const UnavailableEntity&) = default;
    VESK_TUPLE_RECORD(UnavailableEntity, entity)
  };
  struct IncidenceMismatch {
    Entity entity;
    friend bool operator==(const IncidenceMismatch&, const IncidenceMismatch&) = default;
    VESK_TUPLE_RECORD(IncidenceMismatch, entity)
  };
  // The number of molecule-scope constraints the pattern carries.
  struct PatternConstraints {
    std::uint64_t count;
    friend bool operator==(const PatternConstraints&, const PatternConstraints&) = default;
    VESK_TUPLE_RECORD(PatternConstraints, count)
  };
  // The lhs has more matches in the host than the match list holds (`limit`);
  // the search ended at the first match beyond it.
  struct MatchLimit {
    std::uint64_t limit;
    std::uint64_t pattern_atoms;
    std::uint64_t host_atoms;
    friend bool operator==(const MatchLimit&, const MatchLimit&) = default;
    VESK_RECORD(MatchLimit, limit, pattern_atoms, host_atoms)
  };
  // Finding the lhs's matches would take more steps than the search's
  // `budget`; the search ended there.
  struct SearchBudget {
    std::uint64_t budget;
    std::uint64_t pattern_atoms;
    std::uint64_t host_atoms;
    friend bool operator==(const SearchBudget&, const SearchBudget&) = default;
    VESK_RECORD(SearchBudget, budget, pattern_atoms, host_atoms)
  };
  using Variant = std::variant<InconsistentDeltas, InvalidReaction, UnavailableEntity, IncidenceMismatch,
                               PatternConstraints, MatchLimit, SearchBudget>;
  enum class Kind : std::uint8_t {
    InconsistentDeltas,
    InvalidReaction,
    UnavailableEntity,
    IncidenceMismatch,
    PatternConstraints,
    MatchLimit,
    SearchBudget
  };
  static_assert(std::variant_size_v<Variant> == 7, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  // "inconsistent reaction deltas", "invalid reaction: {}",
  // "reaction references unavailable entity {}" (entity by Debug), …
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const ApplyPreconditionError&, const ApplyPreconditionError&) = default;
};

struct ApplyError {
  // The host atom by number.
  struct DanglingEdge {
    AtomId atom;
    friend bool operator==(const DanglingEdge&, const DanglingEdge&) = default;
    VESK_TUPLE_RECORD(DanglingEdge, atom)
  };
  struct InconsistentDeltas {
    friend bool operator==(const InconsistentDeltas&, const InconsistentDeltas&) = default;
    VESK_TUPLE_RECORD(InconsistentDeltas)
  };
  struct StructuralConflict {
    friend bool operator==(const StructuralConflict&, const StructuralConflict&) = default;
    VESK_TUPLE_RECORD(StructuralConflict)
  };
  // The host transaction failed; holds the transaction error's display text.
  struct Transaction {
    std::string error;
    friend bool operator==(const Transaction&, const Transaction&) = default;
    VESK_TUPLE_RECORD(Transaction, error)
  };
  struct InconsistentCorrespondence {
    Entity entity;
    friend bool operator==(const InconsistentCorrespondence&, const InconsistentCorrespondence&) = default;
    VESK_TUPLE_RECORD(InconsistentCorrespondence, entity)
  };
  struct StereoFrameMismatch {
    Entity entity;
    friend bool operator==(const StereoFrameMismatch&, const StereoFrameMismatch&) = default;
    VESK_TUPLE_RECORD(StereoFrameMismatch, entity)
  };
  struct InternalInvariant {
    friend bool operator==(const InternalInvariant&, const InternalInvariant&) = default;
    VESK_TUPLE_RECORD(InternalInvariant)
  };
  using Variant = std::variant<DanglingEdge, InconsistentDeltas, StructuralConflict, Transaction,
                               InconsistentCorrespondence, StereoFrameMismatch, InternalInvariant>;
  enum class Kind : std::uint8_t {
    DanglingEdge,
    InconsistentDeltas,
    StructuralConflict,
    Transaction,
    InconsistentCorrespondence,
    StereoFrameMismatch,
    InternalInvariant
  };
  static_assert(std::variant_size_v<Variant> == 7, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  // Whether application skips the match and goes on (DanglingEdge,
  // StructuralConflict) rather than reporting the error and ending.
  bool skips_match() const { return kind() == Kind::DanglingEdge || kind() == Kind::StructuralConflict; }
  // "dangling edge at deleted host atom {}" (bare number), …
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const ApplyError&, const ApplyError&) = default;
};

}  // namespace vesk::ir
