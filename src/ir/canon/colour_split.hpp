#pragma once
// The cells of an ordered partition split by one more colour of its nodes:
// how a search starts where something its refinement does not read (the
// constraints of a Full search) tells nodes apart.

#include <cstdint>
#include <optional>
#include <span>

#include "partition.hpp"

namespace vesk::ir::detail {

// Whether a cell of `p` holds two colours (nodes beyond `colour` taking
// colour 0).
bool mixes_colours(const OrderedPartition& p, std::span<const std::uint32_t> colour);

// `p` with every cell holding two colours split by colour, ascending, the
// nodes of each part in their order in the cell; none where no cell holds
// two colours.
std::optional<OrderedPartition> split_by_colour(const OrderedPartition& p, std::span<const std::uint32_t> colour);

}  // namespace vesk::ir::detail
