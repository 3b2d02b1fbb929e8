#pragma once
// The product side of a reaction read from text, checked as a molecule
// pattern, as the lhs is: a document whose deltas can never give a product
// is refused where it is read, naming the delta and the byte where it starts.

#include <cstddef>
#include <expected>
#include <span>

#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/notation/error.hpp"

namespace vesk::notation::detail {

// `delta_bytes[i]` is the byte where the entry that gave delta i starts.
// InvalidValue "{what} at byte {n}" for a delta at fault ("bond 1 added
// beside bond 0 between atoms 0 and 1 at byte 57"); "the product side is not
// a molecule: {reason}" where the entries do not build a product at all.
std::expected<void, ParseError> check_product_side(const ir::Molecule& lhs, const ir::Deltas& deltas,
                                                   std::span<const std::size_t> delta_bytes);

}  // namespace vesk::notation::detail
