#include "vesk/ir/constraints/error.hpp"

#include <fmt/format.h>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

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
  }
  stop("unknown apply precondition error");
}

std::string ApplyError::message() const {
  switch (kind()) {
    case Kind::DanglingEdge:
      return fmt::format("dangling edge at deleted host atom {}", std::get<DanglingEdge>(error).atom.value);
    case Kind::InconsistentDeltas: return "inconsistent reaction deltas";
    case Kind::StructuralConflict: return "applied product has a structural conflict";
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
