#include "reaction_check.hpp"

#include <fmt/format.h>

#include <string>

#include "vesk/ir/reaction/fault.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/span/reaction_span.hpp"

namespace vesk::notation::detail {

std::expected<void, ParseError> check_product_side(const ir::Molecule& lhs, const ir::Deltas& deltas,
                                                   std::span<const std::size_t> delta_bytes) {
  if (auto fault = ir::product_fault(lhs, deltas)) {
    if (fault->position && *fault->position < delta_bytes.size())
      return std::unexpected(
          ParseError::invalid_value(fmt::format("{} at byte {}", fault->what, delta_bytes[*fault->position])));
    return std::unexpected(ParseError::invalid_value(fault->message()));
  }
  // What the delta-by-delta check does not name: the product's entries as a
  // whole (parallel noncovalent bonds, repeated members and the like).
  if (deltas.entries().empty()) return {};
  auto span = ir::to_reaction_span_explained(ir::Reaction{lhs, deltas});
  if (!span && !span.error().empty())
    return std::unexpected(
        ParseError::invalid_value(fmt::format("the product side is not a molecule: {}", span.error())));
  return {};
}

}  // namespace vesk::notation::detail
