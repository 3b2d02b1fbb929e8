#include "vesk/ir/canon/partition.hpp"

#include <algorithm>
#include <compare>
#include <numeric>
#include <span>
#include <tuple>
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

// One entry of a count vector held sparse: the count at one cell. Within a
// refinement pass the cells are named by any number that grows with the cell
// index; counts are signed so that the same lists can hold differences
// between count vectors.
struct CellCount {
  std::uint32_t cell;
  std::int64_t count;
};

// The dense lexicographic order of two count vectors held as ascending
// (cell, count) lists without zero counts: walk both by cell, an absent cell
// counting 0. Comparing the pairs themselves would not do: densely
// (1, 0) > (0, 3), but as pairs [(0, 1)] < [(1, 3)].
std::strong_ordering compare_counts(std::span<const CellCount> a, std::span<const CellCount> b) {
  constexpr std::int64_t zero = 0;
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i == a.size()) return j == b.size() ? std::strong_ordering::equal : zero <=> b[j].count;
    if (j == b.size()) return a[i].count <=> zero;
    if (a[i].cell < b[j].cell) return a[i].count <=> zero;  // b counts 0 at a's cell
    if (a[i].cell > b[j].cell) return zero <=> b[j].count;
    if (a[i].count != b[j].count) return a[i].count <=> b[j].count;
    ++i;
    ++j;
  }
}

// Whether the partition holds every node of the graph exactly once.
bool covers_each_node_once(std::span<const NodeId> nodes, std::size_t node_count) {
  if (nodes.size() != node_count) return false;
  std::vector<bool> seen(node_count, false);
  for (NodeId v : nodes) {
    if (v.index() >= node_count || seen[v.index()]) return false;
    seen[v.index()] = true;
  }
  return true;
}

// Scratch of the grouping below, reused by every cell of every pass.
struct GroupScratch {
  std::vector<CellCount> counts;       // the count lists of one cell's nodes, one after another
  std::vector<std::uint32_t> offsets;  // node k's list is counts[offsets[k], offsets[k + 1])
  std::vector<std::uint32_t> order;    // positions in the cell, sorted by count list
  std::vector<std::uint32_t> seen;     // one node's neighbour cells
};

// Groups one cell's nodes by their count vectors, the cell of a node given by
// `cell_of`: `out` receives the nodes group after group in descending order of
// the vectors, nodes keeping their order in the cell, and `ends` the end of
// every group (relative to the cell). Whether there is more than one group.
template <class CellOf>
bool group_by_counts(std::span<const NodeId> cell, const graph::Csr& csr, CellOf&& cell_of, GroupScratch& s,
                     std::vector<NodeId>& out, std::vector<std::uint32_t>& ends) {
  s.counts.clear();
  s.offsets.assign(1, 0);
  for (NodeId v : cell) {
    s.seen.clear();
    for (const auto& nb : csr.run(v)) s.seen.push_back(cell_of(nb.node));
    std::ranges::sort(s.seen);
    for (std::size_t i = 0; i < s.seen.size();) {
      std::size_t k = i;
      while (k < s.seen.size() && s.seen[k] == s.seen[i]) ++k;
      s.counts.push_back({s.seen[i], static_cast<std::int64_t>(k - i)});
      i = k;
    }
    s.offsets.push_back(static_cast<std::uint32_t>(s.counts.size()));
  }
  const auto list = [&](std::uint32_t k) {
    return std::span<const CellCount>(s.counts).subspan(s.offsets[k], s.offsets[k + 1] - s.offsets[k]);
  };
  s.order.resize(cell.size());
  std::iota(s.order.begin(), s.order.end(), 0u);
  // Descending count vectors; equal vectors keep their order in the cell.
  const auto before = [&](std::uint32_t a, std::uint32_t b) { return compare_counts(list(a), list(b)) > 0; };
  if (s.order.size() <= 16) {
    // Insertion sort: stable, and no buffer for the many small cells.
    for (std::size_t i = 1; i < s.order.size(); ++i)
      for (std::size_t k = i; k > 0 && before(s.order[k], s.order[k - 1]); --k) std::swap(s.order[k], s.order[k - 1]);
  } else {
    std::ranges::stable_sort(s.order, before);
  }
  out.clear();
  ends.clear();
  for (std::size_t i = 0; i < s.order.size(); ++i) {
    if (i > 0 && compare_counts(list(s.order[i - 1]), list(s.order[i])) != 0)
      ends.push_back(static_cast<std::uint32_t>(out.size()));
    out.push_back(cell[s.order[i]]);
  }
  ends.push_back(static_cast<std::uint32_t>(out.size()));
  return ends.size() > 1;
}

}  // namespace

// The passes of a partition of every node of the graph, held in place.
//
// Cells are named by their first position, which grows with the cell index
// and stays put when a cell is split in place, so names taken at the start of
// a pass order the cells as their indices do.
//
// A pass either counts afresh, for every node of every cell of more than one
// node, or counts only differences. Every cell at the start of a later pass is
// a group of the pass before it, so all its nodes had one count vector against
// the partition of that pass. Against the new partition their vectors can
// differ only in the pieces of the cells that the last pass split, and for
// each such cell the counts in its pieces add up to the cell's old count,
// alike for all of them. So a node's vector is the common one plus a
// difference that is zero outside the pieces of split cells, and that
// difference is known from the neighbours in all pieces but the largest: +1
// in a smaller piece, -1 in the largest. Nodes with no neighbour in a smaller
// piece share the zero difference, and a cell none of whose nodes has one
// cannot split. The vectors of one cell differ exactly as their differences
// do, so grouping and ordering by differences gives the groups, their order
// and the order inside them of the full count. A pass counts differences when
// the neighbour entries of the smaller pieces are few against those of the
// cells of more than one node.
struct PartitionRefiner {
  static OrderedPartition run(OrderedPartition p, const graph::Csr& csr);
};

OrderedPartition PartitionRefiner::run(OrderedPartition p, const graph::Csr& csr) {
  std::vector<NodeId>& nodes = p.nodes_;
  const std::size_t n = nodes.size();
  std::vector<std::uint32_t> end_of(n);  // at a cell's first position: the position after its last node
  std::vector<std::uint32_t> label(n);   // per node: its cell's first position
  std::vector<std::uint32_t> pos(n);     // per node: its position
  std::vector<std::uint32_t> splits;     // first and end position of every cell split in the last pass
  std::uint64_t open_entries = 0;        // neighbour entries of the nodes in cells of more than one node
  const auto degree = [&](NodeId v) { return static_cast<std::uint64_t>(csr.run(v).size()); };
  for (std::size_t i = 0; i < p.cell_count(); ++i) {
    const std::uint32_t s = p.starts_[i], e = p.starts_[i + 1];
    end_of[s] = e;
    for (std::uint32_t k = s; k < e; ++k) {
      label[nodes[k].index()] = s;
      pos[nodes[k].index()] = k;
      if (e - s > 1) open_entries += degree(nodes[k]);
    }
  }
  struct Entry {
    std::uint32_t cell;  // the cell of the counting node
    std::uint32_t pos;   // the counting node's position
    std::uint32_t piece;
    std::int32_t count;
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> next_splits;
  std::vector<std::pair<NodeId, std::uint32_t>> relabel;  // new names, given when a full count ends
  GroupScratch scratch;
  std::vector<CellCount> diffs;        // the differences of one cell's touched nodes, one after another
  std::vector<std::uint32_t> offsets;  // touched node k's difference is diffs[offsets[k], offsets[k + 1])
  std::vector<std::uint32_t> touched;  // positions of the touched nodes of one cell, ascending
  std::vector<std::uint32_t> order;    // indices into touched, sorted by difference
  std::vector<std::uint32_t> bounds;   // group ends of one cell, relative to its start
  std::vector<NodeId> buffer;
  std::vector<bool> is_touched(n, false);

  // Puts the groups in `buffer` (ending at `bounds`) in place of the cell at
  // [cs, ce); new names wait in `relabel` while a full count runs.
  const auto rewrite = [&](std::uint32_t cs, std::uint32_t ce, bool defer_names) {
    std::uint32_t s = cs;
    for (std::uint32_t b : bounds) {
      const std::uint32_t e = cs + b;
      end_of[s] = e;
      for (std::uint32_t q = s; q < e; ++q) {
        const NodeId v = buffer[q - cs];
        nodes[q] = v;
        pos[v.index()] = q;
        if (defer_names)
          relabel.emplace_back(v, s);
        else
          label[v.index()] = s;
        if (e - s == 1) open_entries -= degree(v);
      }
      s = e;
    }
    next_splits.push_back(cs);
    next_splits.push_back(ce);
  };

  bool first_pass = true;
  while (first_pass || !splits.empty()) {
    next_splits.clear();
    // The neighbour entries of the smaller pieces of the split cells.
    std::uint64_t diff_entries = 0;
    for (std::size_t k = 0; k < splits.size(); k += 2) {
      std::uint32_t largest = splits[k];
      for (std::uint32_t s = splits[k]; s < splits[k + 1]; s = end_of[s])
        if (end_of[s] - s > end_of[largest] - largest) largest = s;
      for (std::uint32_t s = splits[k]; s < splits[k + 1]; s = end_of[s])
        if (s != largest)
          for (std::uint32_t q = s; q < end_of[s]; ++q) diff_entries += degree(nodes[q]);
    }
    if (first_pass || 8 * diff_entries > open_entries) {
      // Count afresh.
      first_pass = false;
      relabel.clear();
      for (std::uint32_t cs = 0; cs < n;) {
        const std::uint32_t ce = end_of[cs];
        if (ce - cs > 1 && group_by_counts(
                               std::span<const NodeId>(nodes).subspan(cs, ce - cs), csr,
                               [&](NodeId w) { return label[w.index()]; }, scratch, buffer, bounds))
          rewrite(cs, ce, true);
        cs = ce;
      }
      for (const auto& [v, s] : relabel) label[v.index()] = s;
      std::swap(splits, next_splits);
      continue;
    }
    entries.clear();
    for (std::size_t k = 0; k < splits.size(); k += 2) {
      const std::uint32_t first = splits[k], last = splits[k + 1];
      std::uint32_t largest = first;
      for (std::uint32_t s = first; s < last; s = end_of[s])
        if (end_of[s] - s > end_of[largest] - largest) largest = s;
      for (std::uint32_t s = first; s < last; s = end_of[s]) {
        if (s == largest) continue;
        for (std::uint32_t q = s; q < end_of[s]; ++q)
          for (const auto& nb : csr.run(nodes[q])) {
            const std::uint32_t w = nb.node.index();
            const std::uint32_t c = label[w];
            if (end_of[c] - c == 1) continue;  // a single node cannot split
            entries.push_back({c, pos[w], s, 1});
            entries.push_back({c, pos[w], largest, -1});
          }
      }
    }
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
      return std::tie(a.cell, a.pos, a.piece) < std::tie(b.cell, b.pos, b.piece);
    });
    for (std::size_t i = 0; i < entries.size();) {
      const std::uint32_t cs = entries[i].cell, ce = end_of[cs];
      touched.clear();
      diffs.clear();
      offsets.assign(1, 0);
      while (i < entries.size() && entries[i].cell == cs) {
        const std::uint32_t at = entries[i].pos;
        while (i < entries.size() && entries[i].cell == cs && entries[i].pos == at) {
          const std::uint32_t piece = entries[i].piece;
          std::int64_t count = 0;
          for (; i < entries.size() && entries[i].cell == cs && entries[i].pos == at && entries[i].piece == piece; ++i)
            count += entries[i].count;
          if (count != 0) diffs.push_back({piece, count});
        }
        if (diffs.size() == offsets.back()) continue;  // no difference after all
        touched.push_back(at);
        offsets.push_back(static_cast<std::uint32_t>(diffs.size()));
      }
      const auto diff = [&](std::uint32_t k) {
        return std::span<const CellCount>(diffs).subspan(offsets[k], offsets[k + 1] - offsets[k]);
      };
      // Descending differences; equal ones keep their order in the cell.
      order.resize(touched.size());
      std::iota(order.begin(), order.end(), 0u);
      std::ranges::stable_sort(order,
                               [&](std::uint32_t a, std::uint32_t b) { return compare_counts(diff(a), diff(b)) > 0; });
      const bool untouched = touched.size() < ce - cs;
      bool splits_here = untouched && !touched.empty();
      for (std::size_t k = 1; k < order.size() && !splits_here; ++k)
        splits_here = compare_counts(diff(order[k - 1]), diff(order[k])) != 0;
      if (!splits_here) continue;
      // The groups in descending order: touched nodes above the zero
      // difference, the untouched nodes in cell order, touched nodes below.
      buffer.clear();
      bounds.clear();
      const auto new_group = [&] {
        if (!buffer.empty()) bounds.push_back(static_cast<std::uint32_t>(buffer.size()));
      };
      const auto add_touched = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
          if (k == from || compare_counts(diff(order[k - 1]), diff(order[k])) != 0) new_group();
          buffer.push_back(nodes[touched[order[k]]]);
        }
      };
      std::size_t above = 0;
      while (above < order.size() && compare_counts(diff(order[above]), {}) > 0) ++above;
      add_touched(0, above);
      if (untouched) {
        new_group();
        for (std::uint32_t at : touched) is_touched[at] = true;
        for (std::uint32_t q = cs; q < ce; ++q)
          if (!is_touched[q]) buffer.push_back(nodes[q]);
        for (std::uint32_t at : touched) is_touched[at] = false;
      }
      add_touched(above, order.size());
      bounds.push_back(static_cast<std::uint32_t>(buffer.size()));
      rewrite(cs, ce, false);
    }
    std::swap(splits, next_splits);
  }
  p.starts_.assign(1, 0);
  for (std::uint32_t s = 0; s < n; s = end_of[s]) p.starts_.push_back(end_of[s]);
  return p;
}

OrderedPartition OrderedPartition::refine(const graph::Graph& g) && {
  const std::size_t n = g.node_count();
  const graph::Csr& csr = g.record();  // neighbour runs without touching the graph's shared count
  if (covers_each_node_once(nodes_, n)) return PartitionRefiner::run(std::move(*this), csr);
  // A partition that leaves nodes out (they count as in cell 0) or names a
  // node twice (its last cell counts): the passes as described.
  OrderedPartition current = std::move(*this);
  GroupScratch scratch;
  std::vector<NodeId> groups;
  std::vector<std::uint32_t> ends;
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
      changed |= group_by_counts(
          cell, csr, [&](NodeId w) { return cell_of[w.index()]; }, scratch, groups, ends);
      std::uint32_t from = 0;
      for (std::uint32_t e : ends) {
        next.push_cell(std::span<const NodeId>(groups).subspan(from, e - from));
        from = e;
      }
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
