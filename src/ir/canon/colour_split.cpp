/*
 * Refines an ordered partition by a colour per node. The parts of a split cell take its place in
 * the cell order, and a new partition is built only once mixes_colours has found a cell to split.
 */
#include "colour_split.hpp"

#include <algorithm>
#include <vector>

namespace vesk::ir::detail {

bool mixes_colours(const OrderedPartition& p, std::span<const std::uint32_t> colour) {
  const auto colour_of = [&](NodeId v) { return v.index() < colour.size() ? colour[v.index()] : 0u; };
  for (std::size_t j = 0; j < p.cell_count(); ++j) {
    const auto cell = p.cell(j);
    // Every cell must hold at least one node, as its first is read unconditionally.
    const std::uint32_t first = colour_of(cell[0]);
    for (const NodeId v : cell.subspan(1))
      if (colour_of(v) != first) return true;
  }
  return false;
}

std::optional<OrderedPartition> split_by_colour(const OrderedPartition& p, std::span<const std::uint32_t> colour) {
  const auto colour_of = [&](NodeId v) { return v.index() < colour.size() ? colour[v.index()] : 0u; };
  const auto mixed = [&](std::span<const NodeId> cell) {
    return std::ranges::any_of(cell, [&](NodeId v) { return colour_of(v) != colour_of(cell[0]); });
  };
  if (!mixes_colours(p, colour)) return std::nullopt;
  std::vector<std::vector<NodeId>> cells;
  cells.reserve(p.cell_count());
  std::vector<NodeId> sorted;
  for (std::size_t j = 0; j < p.cell_count(); ++j) {
    const auto cell = p.cell(j);
    if (!mixed(cell)) {
      cells.emplace_back(cell.begin(), cell.end());
      continue;
    }
    sorted.assign(cell.begin(), cell.end());
    // Stability keeps the cell's own order within a colour: nodes 4, 7, 9 with colours 2, 0, 2
    // become the cells {7} and {4, 9}.
    std::ranges::stable_sort(sorted, {}, colour_of);
    for (std::size_t i = 0; i < sorted.size();) {
      std::size_t k = i;
      while (k < sorted.size() && colour_of(sorted[k]) == colour_of(sorted[i])) ++k;
      cells.emplace_back(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                         sorted.begin() + static_cast<std::ptrdiff_t>(k));
      i = k;
    }
  }
  return OrderedPartition(cells);
}

}  // namespace vesk::ir::detail
