/*
 * Turns reaction application errors into one-line messages. Each message() switches on the kind
 * and then reads the matching alternative of the error variant, so the two must agree, or std::get
 * throws. The search limit texts are free functions that the precondition errors reuse, which
 * keeps the wording the same for direct callers.
 */
#include "vesk/ir/constraints/error.hpp"

#include <fmt/format.h>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

// "(pattern of P atoms, host of H atoms)", "atom" for one.
std::string sizes(std::uint64_t pattern_atoms, std::uint64_t host_atoms) {
  // Only exactly 1 is singular, so zero reads "0 atoms".
  const auto atoms = [](std::uint64_t n) { return n == 1 ? "atom" : "atoms"; };
  return fmt::format("(pattern of {} {}, host of {} {})", pattern_atoms, atoms(pattern_atoms), host_atoms,
                     atoms(host_atoms));
}

}  // namespace

// For a limit of 1000, a pattern of 1 and a host of 24, the text ends in "limit of 1000 matches
// (pattern of 1 atom, host of 24 atoms)".
std::string match_limit_message(std::uint64_t limit, std::uint64_t pattern_atoms, std::uint64_t host_atoms) {
  return fmt::format("substructure search exceeded its limit of {} matches {}", limit,
                     sizes(pattern_atoms, host_atoms));
}

// Counts search steps rather than matches found, so a search can report this without having
// matched anything.
std::string search_budget_message(std::uint64_t budget, std::uint64_t pattern_atoms, std::uint64_t host_atoms) {
  return fmt::format("substructure search exceeded its budget of {} steps {}", budget,
                     sizes(pattern_atoms, host_atoms));
}

// The switch has no default, which lets compilers warn when a new kind is left without a message.
std::string ApplyPreconditionError::message() const {
  switch (kind()) {
    case Kind::InconsistentDeltas: return "inconsistent reaction deltas";
    case Kind::InvalidReaction:
      return fmt::format("invalid reaction: {}", std::get<InvalidReaction>(error).contradiction);
    case Kind::UnavailableEntity:
      return fmt::format("reaction references unavailable entity {}", debug(std::get<UnavailableEntity>(error).entity));
    case Kind::IncidenceMismatch:
      return fmt::format("reaction incidence does not match lhs entity {}",
                         debug(std::get<IncidenceMismatch>(error).entity));
    case Kind::PatternConstraints:
      return fmt::format("pattern carries {} molecule-scope constraint(s), which matching does not evaluate",
                         std::get<PatternConstraints>(error).count);
    // The braces give the reference its own scope; without them the jump to a later case label
    // would cross its initialisation and not compile.
    case Kind::MatchLimit: {
      const auto& e = std::get<MatchLimit>(error);
      return match_limit_message(e.limit, e.pattern_atoms, e.host_atoms);
    }
    case Kind::SearchBudget: {
      const auto& e = std::get<SearchBudget>(error);
      return search_budget_message(e.budget, e.pattern_atoms, e.host_atoms);
    }
  }
  // Every case returns, so this is reached only by a kind value that no case names.
  stop("unknown apply precondition error");
}

std::string ApplyError::message() const {
  switch (kind()) {
    case Kind::DanglingEdge:
      // Prints the bare atom number, unlike the entity cases below, which use the debug text with
      // the entity's kind.
      return fmt::format("dangling edge at deleted host atom {}", std::get<DanglingEdge>(error).atom.value);
    case Kind::InconsistentDeltas: return "inconsistent reaction deltas";
    case Kind::StructuralConflict: return "applied product has a structural conflict";
    // The transaction's own error is appended, so the underlying cause stays visible in the
    // message.
    case Kind::Transaction: return fmt::format("apply transaction failed: {}", std::get<Transaction>(error).error);
    case Kind::InconsistentCorrespondence:
      return fmt::format("application correspondence does not map {} consistently into the host",
                         debug(std::get<InconsistentCorrespondence>(error).entity));
    case Kind::StereoFrameMismatch:
      return fmt::format("matched stereo frame differs for {}", debug(std::get<StereoFrameMismatch>(error).entity));
    case Kind::InternalInvariant: return "application reached an internal invariant failure";
  }
  stop("unknown apply error");
}

}  // namespace vesk::ir
