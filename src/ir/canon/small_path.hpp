#pragma once
// The first path down the search for small graphs, on the small refiner.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "partition.hpp"
#include "small_refiner.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::ir {

// The first path down the search for graphs of up to `SmallRefiner::max_nodes`
// nodes, on the small refiner's passes, with the nodes of every cell in the
// order `PartitionRefiner` leaves along a path (`run(false)`), which decides
// the nodes the path takes and the leaf it reaches. That refiner counts a
// pass by differences exactly where the neighbour entries of the smaller
// pieces of the cells split in the pass before, times 8, are at most those
// of every cell of more than one node; such a pass moves, in a cell that
// splits with nodes beside no smaller piece (untouched) besides others, the
// touched groups to the cell's ends in the order of a full count, and the
// untouched nodes that stood there into the places the touched ones leave in
// the middle, in their order. The cells, their order and the order of the
// touched groups are those of a full count.
struct SmallPath {
  detail::SmallRefiner r;
  std::vector<NodeId> nodes;
  std::uint64_t open_entries = 0;  // neighbour entries of the nodes in cells of more than one node
  std::uint64_t diff_entries = 0;  // neighbour entries of the smaller pieces of the last pass
  std::uint32_t cursor = 0;
  std::array<std::uint32_t, detail::SmallRefiner::max_nodes> touch;  // per node: the stamp when beside a smaller piece
  std::array<NodeId, detail::SmallRefiner::max_nodes> old;           // per position: the node there before the pass
  // The partitions before each step: the branch cell's first position, the
  // cell count and stamp, the nodes by position, and the refiner's state
  // (`SmallRefiner::save_level`), restored by copying.
  std::vector<std::uint32_t> level_cursor;
  std::vector<std::uint32_t> level_cells;
  std::vector<std::uint32_t> level_stamp;
  std::vector<NodeId> history_nodes;
  std::vector<std::uint32_t> history_state;
  std::uint64_t recorded = 0;  // what the path's refiner would have recorded
  bool history_complete = true;

  std::uint32_t degree(NodeId v) const {
    const std::uint32_t* at = r.csr->offsets.data() + v.index();
    return at[1] - at[0];
  }

  bool load(const OrderedPartition& stable, const graph::Csr& graph) {
    nodes = stable.nodes_;
    if (!r.load(nodes, stable.starts_, graph, &open_entries)) return false;
    r.open_count = 0;
    r.mixed_degrees = false;
    std::fill_n(touch.begin(), r.n, 0u);
    level_cursor.clear();
    level_cells.clear();
    level_stamp.clear();
    history_nodes.clear();
    history_state.clear();
    recorded = 0;
    history_complete = true;
    cursor = 0;
    return true;
  }

  void record_level(std::uint32_t at) {
    const std::uint32_t n = r.n;
    // The path's refiner records nodes, positions and cell ids, and two
    // words per cell, within a few times the graph's size.
    if (!history_complete || recorded + 3 * n + 2 * r.cells > 16 * n + 65536) {
      history_complete = false;
      return;
    }
    recorded += 3 * n + 2 * r.cells;
    level_cursor.push_back(at);
    level_cells.push_back(r.cells);
    level_stamp.push_back(r.stamp);
    history_nodes.insert(history_nodes.end(), nodes.begin(), nodes.end());
    const std::size_t from = history_state.size();
    history_state.resize(from + detail::SmallRefiner::level_words(n));
    // Every place is up to date between steps.
    r.save_level(history_state.data() + from);
  }

  // The cells beside the nodes at [from, to) queued, their neighbours marked
  // touched, their entries counted.
  void queue_beside(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t* const offsets = r.csr->offsets.data();
    const graph::Neighbor* const neighbors = r.csr->neighbors.data();
    for (std::uint32_t q = from; q < to; ++q) {
      const std::uint32_t v = nodes[q].index();
      diff_entries += offsets[v + 1] - offsets[v];
      for (std::uint32_t i = offsets[v], e = offsets[v + 1]; i < e; ++i) {
        const std::uint32_t w = neighbors[i].node.index();
        touch[w] = r.stamp;
        const std::uint32_t c = r.place[w];
        const std::uint32_t m = r.mark[c];
        r.open[r.open_count] = c;
        r.open_count += m < r.stamp ? 1 : 0;
        r.mark[c] = std::max(m, r.stamp);
      }
    }
  }

  // Takes one step; the size of the branch cell, or 0.
  std::uint32_t step(std::size_t entity_count) {
    // A discrete partition has no branch cell: no need to look for one.
    cursor = r.is_discrete() ? r.n : r.branch_cell(cursor, entity_count);
    const std::uint32_t cs = cursor;
    if (cs == r.n) return 0;
    const std::uint32_t ce = r.cell_end[cs];
    record_level(cs);
    r.cell_end[cs] = cs + 1;
    r.mark[cs] = detail::SmallRefiner::never;
    r.cell_end[cs + 1] = ce;
    r.mark[cs + 1] = ce - cs == 2 ? detail::SmallRefiner::never : 0;
    for (std::uint32_t q = cs + 1; q < ce; ++q) r.place[nodes[q].index()] = cs + 1;
    ++r.cells;
    open_entries -= degree(nodes[cs]);
    if (ce - cs == 2) open_entries -= degree(nodes[cs + 1]);
    ++r.stamp;
    r.open_count = 0;
    diff_entries = 0;
    // The smaller piece: the rest of the cell is the larger unless it is one node too.
    if (ce - cs > 2)
      queue_beside(cs, cs + 1);
    else
      queue_beside(cs + 1, cs + 2);
    run();
    return ce - cs;
  }

  // The untouched group of the cell split at [cs, ce), when it holds two or
  // more nodes, in the order the path's refiner leaves it.
  void keep_untouched_order(std::uint32_t cs, std::uint32_t ce) {
    const std::uint32_t stamp = r.stamp;
    std::uint32_t q0 = cs;
    while (q0 < ce && touch[nodes[q0].index()] == stamp) ++q0;
    if (q0 == ce) return;
    const std::uint32_t gs = r.group[q0], ge = r.cell_end[gs];
    if (ge - gs < 2) return;
    std::uint32_t src = cs;
    for (std::uint32_t p = gs; p < ge; ++p) {
      const NodeId x = old[p];
      if (touch[x.index()] != stamp) {
        nodes[p] = x;
        continue;
      }
      // The next untouched node from the cell's ends.
      for (;;) {
        if (src == gs) src = ge;
        const NodeId y = old[src++];
        if (touch[y.index()] != stamp) {
          nodes[p] = y;
          break;
        }
      }
    }
  }

  void run() {
    while (r.open_count > 0) {
      const bool by_differences = 8 * diff_entries <= open_entries;
      r.split_count = 0;
      for (std::uint32_t k = 0; k < r.open_count; ++k) {
        const std::uint32_t cs = r.open[k], ce = r.cell_end[cs];
        if (by_differences) std::copy(nodes.begin() + cs, nodes.begin() + ce, old.begin() + cs);
        r.split_cell(cs, ce);
      }
      if (r.split_count == 0) return;
      for (std::uint32_t k = 0; k < r.split_count; ++k) {
        const std::uint32_t cs = r.split[3 * k], ce = r.split[3 * k + 1];
        if (by_differences) keep_untouched_order(cs, ce);
        for (std::uint32_t q = r.cell_end[cs]; q < ce; ++q) r.place[nodes[q].index()] = r.group[q];
        for (std::uint32_t s = cs; s < ce; s = r.cell_end[s])
          if (r.cell_end[s] - s == 1) open_entries -= degree(nodes[s]);
      }
      r.open_count = 0;
      ++r.stamp;
      diff_entries = 0;
      for (std::uint32_t k = 0; k < r.split_count; ++k) {
        const std::uint32_t cs = r.split[3 * k], ce = r.split[3 * k + 1], largest = r.split[3 * k + 2];
        queue_beside(cs, largest);
        queue_beside(r.cell_end[largest], ce);
      }
    }
  }
};

}  // namespace vesk::ir
