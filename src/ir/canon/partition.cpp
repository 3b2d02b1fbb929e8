#include "vesk/ir/canon/partition.hpp"

#include <algorithm>
#include <compare>
#include <numeric>
#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/canon/initial_classes.hpp"

namespace vesk::ir {

OrderedPartition::OrderedPartition(const std::vector<std::vector<NodeId>>& cells) {
  for (const auto& c : cells) {
    check(!c.empty(), "a partition cell holds at least one node");
    push_cell(c);
  }
}

void OrderedPartition::push_cell(std::span<const NodeId> cell) {
  nodes_.insert(nodes_.end(), cell.begin(), cell.end());
  starts_.push_back(static_cast<std::uint32_t>(nodes_.size()));
}

namespace {

// Groups the nodes by descriptor: a stable sort of the node numbers by
// descriptor gives the cells of an ordered map from descriptor to nodes.
template <class D>
OrderedPartition partition_by(std::span<const D> descriptors) {
  std::vector<std::uint32_t> order(descriptors.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return descriptors[a] < descriptors[b]; });
  std::vector<std::vector<NodeId>> cells;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || descriptors[order[i - 1]] != descriptors[order[i]]) cells.emplace_back();
    cells.back().push_back(NodeId(order[i]));
  }
  return OrderedPartition(cells);
}

}  // namespace

OrderedPartition OrderedPartition::from_descriptors(std::span<const std::uint32_t> descriptors) {
  return partition_by(descriptors);
}

OrderedPartition OrderedPartition::from_descriptors(std::span<const InitialClassKey> descriptors) {
  return partition_by(descriptors);
}

std::vector<std::vector<NodeId>> OrderedPartition::cells() const {
  std::vector<std::vector<NodeId>> out;
  out.reserve(cell_count());
  for (std::size_t i = 0; i < cell_count(); ++i) {
    const auto c = cell(i);
    out.emplace_back(c.begin(), c.end());
  }
  return out;
}

std::vector<std::uint32_t> OrderedPartition::cell_indices(std::size_t node_count) const {
  std::vector<std::uint32_t> out(node_count, 0);
  for (std::size_t i = 0; i < cell_count(); ++i)
    for (NodeId v : cell(i)) {
      if (v.index() >= node_count) [[unlikely]]
        stopf("partition node {} out of range for {} nodes", v.index(), node_count);
      out[v.index()] = static_cast<std::uint32_t>(i);
    }
  return out;
}

OrderedPartition OrderedPartition::individualize(std::size_t j, NodeId v) const {
  check(j < cell_count(), "individualized cell index is in range");
  const auto c = cell(j);
  check(std::ranges::find(c, v) != c.end(), "individualized node belongs to its cell");
  OrderedPartition out;
  out.nodes_.reserve(nodes_.size());
  out.starts_.reserve(starts_.size() + 1);
  for (std::size_t i = 0; i < j; ++i) out.push_cell(cell(i));
  out.push_cell(std::span<const NodeId>(&v, 1));
  std::vector<NodeId> rest;
  rest.reserve(c.size());
  for (NodeId u : c)
    if (u != v) rest.push_back(u);
  if (!rest.empty()) out.push_cell(rest);
  for (std::size_t i = j + 1; i < cell_count(); ++i) out.push_cell(cell(i));
  return out;
}

namespace {

struct CellCount {
  std::uint32_t cell;
  std::uint32_t count;
};

// The dense lexicographic order of two count vectors held as ascending
// (cell, count) lists without zero counts: walk both by cell index, an absent
// cell counting 0. Comparing the pairs themselves would not do: densely
// (1, 0) > (0, 3), but as pairs [(0, 1)] < [(1, 3)].
std::strong_ordering compare_counts(std::span<const CellCount> a, std::span<const CellCount> b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i == a.size()) return j == b.size() ? std::strong_ordering::equal : std::strong_ordering::less;
    if (j == b.size()) return std::strong_ordering::greater;
    if (a[i].cell != b[j].cell)  // the one with the smaller cell has a positive count where the other has 0
      return a[i].cell < b[j].cell ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a[i].count != b[j].count) return a[i].count <=> b[j].count;
    ++i;
    ++j;
  }
}

}  // namespace

OrderedPartition OrderedPartition::refine(const graph::Graph& g) && {
  OrderedPartition current = std::move(*this);
  const std::size_t n = g.node_count();
  const graph::Csr& csr = g.record();  // neighbour runs without touching the graph's shared count
  // Scratch reused by every cell of every pass.
  std::vector<CellCount> counts;       // the count lists of one cell's nodes, one after another
  std::vector<std::uint32_t> offsets;  // node k's list is counts[offsets[k], offsets[k + 1])
  std::vector<std::uint32_t> order;    // positions in the cell, sorted by count list
  std::vector<std::uint32_t> seen;     // one node's neighbour cells
  for (;;) {
    const std::vector<std::uint32_t> cell_of = current.cell_indices(n);
    OrderedPartition next;
    next.nodes_.reserve(current.nodes_.size());
    next.starts_.reserve(current.starts_.size());
    bool changed = false;
    for (std::size_t ci = 0; ci < current.cell_count(); ++ci) {
      const auto cell = current.cell(ci);
      if (cell.size() == 1) {
        next.push_cell(cell);
        continue;
      }
      counts.clear();
      offsets.assign(1, 0);
      for (NodeId v : cell) {
        seen.clear();
        for (const auto& nb : csr.run(v)) seen.push_back(cell_of[nb.node.index()]);
        std::ranges::sort(seen);
        for (std::size_t i = 0; i < seen.size();) {
          std::size_t k = i;
          while (k < seen.size() && seen[k] == seen[i]) ++k;
          counts.push_back({seen[i], static_cast<std::uint32_t>(k - i)});
          i = k;
        }
        offsets.push_back(static_cast<std::uint32_t>(counts.size()));
      }
      const auto list = [&](std::uint32_t k) {
        return std::span<const CellCount>(counts).subspan(offsets[k], offsets[k + 1] - offsets[k]);
      };
      order.resize(cell.size());
      std::iota(order.begin(), order.end(), 0u);
      // Descending count vectors; equal vectors keep their order in the cell.
      const auto before = [&](std::uint32_t a, std::uint32_t b) { return compare_counts(list(a), list(b)) > 0; };
      if (order.size() <= 16) {
        // Insertion sort: stable, and no buffer for the many small cells.
        for (std::size_t i = 1; i < order.size(); ++i)
          for (std::size_t k = i; k > 0 && before(order[k], order[k - 1]); --k) std::swap(order[k], order[k - 1]);
      } else {
        std::ranges::stable_sort(order, before);
      }
      for (std::size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && compare_counts(list(order[i - 1]), list(order[i])) != 0) {
          next.starts_.push_back(static_cast<std::uint32_t>(next.nodes_.size()));
          changed = true;
        }
        next.nodes_.push_back(cell[order[i]]);
      }
      next.starts_.push_back(static_cast<std::uint32_t>(next.nodes_.size()));
    }
    current = std::move(next);
    if (!changed) return current;
  }
}

std::vector<NodeId> OrderedPartition::entity_order(std::size_t entity_count) const {
  std::vector<NodeId> out;
  for (NodeId v : nodes_)
    if (v.index() < entity_count) out.push_back(v);
  return out;
}

}  // namespace vesk::ir
