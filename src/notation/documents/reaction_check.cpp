#include "reaction_check.hpp"

#include <fmt/format.h>

#include <algorithm>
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
  // What the delta-by-delta check does not name: the entries of the relation
  // families as a whole (repeated members, parallel dative bonds and the
  // like). Templates of atoms and bonds alone, the common ones, are named in
  // full above and skip the span.
  const bool relations = std::ranges::any_of(deltas.entries(), [](const ir::Delta& d) {
    return !d.get_if<ir::AtomDelta>() && !d.get_if<ir::BondDelta>() && !d.get_if<ir::ConstraintDelta>();
  });
  if (!relations) return {};
  auto span = ir::to_reaction_span_explained(ir::Reaction{lhs, deltas});
  if (!span && !span.error().empty())
    return std::unexpected(
        ParseError::invalid_value(fmt::format("the product side is not a molecule: {}", span.error())));
  return {};
}

}  // namespace vesk::notation::detail
