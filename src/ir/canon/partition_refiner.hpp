#pragma once
// The refiner of partitions of graphs of any size, which also walks the
// search paths of large graphs.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "cell_counts.hpp"
#include "partition.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::ir {

// The passes of a partition of every node of the graph, held in place.
//
// Every cell has a number (an id) that names it while it lives; a split keeps
// the id for its largest group and gives the others new ids, so relabelling
// costs the nodes of the smaller groups only. A cell's place is the position
// of its first node; places grow with the cell index, and a group of a split
// cell lies inside the cell's old positions, so places taken at the start of
// a pass order the cells as their indices do.
//
// The first pass counts afresh, for every node of every cell of more than one
// node; a later pass counts afresh in the cells it has to look at, or counts
// only differences. Every cell at the start of a later pass is
// a group of the pass before it, so all its nodes had one count vector against
// the partition of that pass. Against the new partition their vectors can
// differ only in the pieces of the cells that the last pass split, and for
// each such cell the counts in its pieces add up to the cell's old count,
// alike for all of them. So a node's vector is the common one plus a
// difference that is zero outside the pieces of split cells, and that
// difference is known from the neighbours in all pieces but the largest: +1
// in a smaller piece, -1 in the largest. Nodes with no neighbour in a smaller
// piece share the zero difference, and a cell none of whose nodes has one
// cannot split: a later pass looks only at the cells beside a smaller piece.
// The vectors of one cell differ exactly as their differences do, so grouping
// and ordering by differences gives the groups, their order and the order
// inside them of the full count (see `run` for which way a pass counts).
//
// When a cell splits into touched groups and a group of untouched nodes, the
// touched nodes move to the cell's ends and the untouched ones that sat there
// take the places they leave: the work is that of the touched nodes, never of
// the whole cell. The untouched group then no longer lists its nodes in their
// old order; the ranges where that happened are kept, and `finish` puts the
// nodes of every cell in them back in their order in the input.
struct PartitionRefiner {
  const graph::Csr* csr = nullptr;
  std::vector<NodeId> nodes;
  std::vector<std::uint32_t> pos;      // per node: its position
  std::vector<std::uint32_t> cell_of;  // per node: its cell's id
  std::vector<std::uint32_t> first;    // per cell id: the position of its first node
  std::vector<std::uint32_t> end;      // per cell id: the position after its last node
  std::vector<std::uint32_t> splits;   // first and end position of every cell split in the last pass
  std::vector<std::pair<std::uint32_t, std::uint32_t>> disordered;
  std::uint64_t open_entries = 0;  // neighbour entries of the nodes in cells of more than one node
  // The steps taken since the refiner was made: neighbour entries read,
  // nodes ranked and nodes placed (a caller counts the difference).
  std::uint64_t work = 0;

  // Scratch, kept between passes.
  struct Entry {
    std::uint32_t cell;  // the id of the counting node's cell
    std::uint32_t pos;   // the counting node's position
    std::uint32_t piece;
    std::int32_t count;
  };
  std::vector<Entry> entries;
  std::vector<std::uint32_t> next_splits;
  std::vector<std::pair<NodeId, std::uint32_t>> relabel;  // new ids, given when a full count ends
  detail::GroupScratch scratch;
  std::vector<detail::CellCount> diffs;  // the differences of one cell's touched nodes, one after another
  std::vector<std::uint32_t> offsets;    // touched node k's difference is diffs[offsets[k], offsets[k + 1])
  std::vector<std::uint32_t> touched;    // positions of the touched nodes of one cell, ascending
  std::vector<std::uint32_t> order;      // indices into touched, sorted by difference
  std::vector<std::uint32_t> bounds;     // group ends of one cell, relative to its start
  std::vector<std::uint32_t> all_bounds;
  std::vector<NodeId> buffer;
  std::vector<std::uint32_t> open_cells;      // ids of the cells a full pass counts afresh
  std::vector<std::uint32_t> largest_pieces;  // per cell split in the last pass: its largest piece's first position
  std::vector<std::uint32_t> seen_cell;       // per cell id: the pass that last put it in open_cells
  std::uint32_t stamp = 0;
  std::vector<NodeId> moved;
  std::vector<std::uint32_t> holes;
  CellRanking ranking;
  std::uint32_t place_bits = 1;     // bits that hold any place and a greater one
  std::vector<bool> is_touched;     // per position
  std::vector<std::uint32_t> rank;  // per node: its position in the partition refined (`finish`)

  // A path's partitions before each of its steps, kept so that the branches
  // beside the path start from them without walking the path again: per
  // step, the branch cell's first position and the work still open, and the
  // nodes, positions, cell ids and cell bounds, one block after another.
  struct Level {
    std::uint32_t cursor;
    std::uint32_t cells;
    std::uint64_t open_entries;
    std::size_t at;
  };
  std::vector<Level> levels;
  std::vector<std::uint32_t> history;
  bool history_complete = true;  // false once a step was not recorded

  // Records the partition before the step at `cursor`, while the record
  // stays within a few times the graph's size (a long path of a large graph
  // is walked again instead).
  void record_level(std::uint32_t cursor) {
    const std::size_t at = history.size();
    if (!history_complete || at + 3 * nodes.size() + 2 * first.size() > 16 * nodes.size() + 65536) {
      history_complete = false;
      return;
    }
    levels.push_back({cursor, static_cast<std::uint32_t>(first.size()), open_entries, at});
    history.resize(at + 3 * nodes.size() + 2 * first.size());
    std::uint32_t* out = history.data() + at;
    for (NodeId v : nodes) *out++ = v.index();
    out = std::copy(pos.begin(), pos.end(), out);
    out = std::copy(cell_of.begin(), cell_of.end(), out);
    out = std::copy(first.begin(), first.end(), out);
    std::copy(end.begin(), end.end(), out);
  }

  // Takes the partition `from` recorded before step `k` (not its scratch).
  void restore_level(const PartitionRefiner& from, std::size_t k) {
    const Level& l = from.levels[k];
    const std::size_t n = from.nodes.size();
    const std::uint32_t* in = from.history.data() + l.at;
    csr = from.csr;
    work += n;
    nodes.resize(n);
    for (std::size_t i = 0; i < n; ++i) nodes[i] = NodeId(in[i]);
    in += n;
    pos.assign(in, in + n);
    in += n;
    cell_of.assign(in, in + n);
    in += n;
    first.assign(in, in + l.cells);
    in += l.cells;
    end.assign(in, in + l.cells);
    splits.clear();
    disordered.clear();
    open_entries = l.open_entries;
    place_bits = from.place_bits;
    size_scratch(n);
    if (seen_cell.size() < n) {
      seen_cell.assign(n, 0);
      stamp = 0;
    }
    if (is_touched.size() < n) is_touched.assign(n, false);
  }

  // Node v's neighbour run, read from the record directly: every node the
  // refiner holds has been checked to be a node of the graph.
  std::span<const graph::Neighbor> adj(NodeId v) const {
    const std::uint32_t* at = csr->offsets.data() + v.index();
    return {csr->neighbors.data() + at[0], at[1] - at[0]};
  }
  std::uint64_t degree(NodeId v) const {
    const std::uint32_t* at = csr->offsets.data() + v.index();
    return at[1] - at[0];
  }
  std::uint32_t size_of(std::uint32_t id) const { return end[id] - first[id]; }
  std::uint32_t id_at(std::uint32_t position) const { return cell_of[nodes[position].index()]; }

  void load(OrderedPartition&& p, const graph::Csr& graph) {
    nodes = std::move(p.nodes_);
    load_cells(p.starts_, graph);
  }
  // Loads a copy of `p`, into the buffers this refiner holds already.
  void load_copy(const OrderedPartition& p, const graph::Csr& graph) {
    nodes.assign(p.nodes_.begin(), p.nodes_.end());
    load_cells(p.starts_, graph);
  }
  // Loads the cells bounded by `starts` over `nodes`, set already.
  void load_cells(std::span<const std::uint32_t> starts, const graph::Csr& graph) {
    csr = &graph;
    splits.clear();
    disordered.clear();
    const std::size_t n = nodes.size();
    place_bits = static_cast<std::uint32_t>(std::bit_width(n));
    work += n;
    size_scratch(n);
    // Stamps go on from call to call (see `next_stamp`); marks of touched
    // positions are all cleared after each use; positions and cell ids are
    // all written below, every node being in one cell.
    if (seen_cell.size() < n) seen_cell.resize(n, 0);
    if (is_touched.size() < n) is_touched.resize(n, false);
    pos.resize(n);
    cell_of.resize(n);
    first.clear();
    end.clear();
    open_entries = 0;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
      const std::uint32_t s = starts[i], e = starts[i + 1];
      const auto id = static_cast<std::uint32_t>(first.size());
      first.push_back(s);
      end.push_back(e);
      for (std::uint32_t k = s; k < e; ++k) {
        cell_of[nodes[k].index()] = id;
        pos[nodes[k].index()] = k;
        if (e - s > 1) open_entries += degree(nodes[k]);
      }
    }
  }

  // Gives the groups of the cell at [cs, ce), laid out there already and
  // ending at `bounds`, their ids: the largest keeps the cell's, the others
  // get new ones (at once, or in `relabel` while a full count runs).
  void name_groups(std::uint32_t cs, std::uint32_t ce, bool defer_names) {
    const std::uint32_t id = id_at(cs);
    std::size_t largest = 0;
    std::uint32_t best = 0, from = 0;
    for (std::size_t g = 0; g < bounds.size(); ++g) {
      if (bounds[g] - from > best) {
        best = bounds[g] - from;
        largest = g;
      }
      from = bounds[g];
    }
    from = 0;
    for (std::size_t g = 0; g < bounds.size(); ++g) {
      const std::uint32_t s = cs + from, e = cs + bounds[g];
      from = bounds[g];
      if (e - s == 1) open_entries -= degree(nodes[s]);
      if (g == largest) {
        first[id] = s;
        end[id] = e;
        continue;
      }
      const auto fresh = static_cast<std::uint32_t>(first.size());
      first.push_back(s);
      end.push_back(e);
      for (std::uint32_t q = s; q < e; ++q) {
        if (defer_names)
          relabel.emplace_back(nodes[q], fresh);
        else
          cell_of[nodes[q].index()] = fresh;
      }
    }
    next_splits.push_back(cs);
    next_splits.push_back(ce);
  }

  // Puts the groups in `buffer` (ending at `bounds`) in place of the cell at [cs, ce).
  void rewrite(std::uint32_t cs, std::uint32_t ce, bool defer_names) {
    for (std::uint32_t q = cs; q < ce; ++q) {
      nodes[q] = buffer[q - cs];
      pos[nodes[q].index()] = q;
    }
    name_groups(cs, ce, defer_names);
  }

  // Whether the cell at [cs, ce) split (see `CellRanking` for the order).
  bool split_full(std::uint32_t cs, std::uint32_t ce) {
    const std::uint32_t size = ce - cs;
    const auto cell = std::span<const NodeId>(nodes).subspan(cs, size);
    const auto place_of = [&](NodeId v) { return first[cell_of[v.index()]]; };
    if (!ranking.rank(
            cell, [&](NodeId v) { return adj(v); }, place_of, place_bits)) {
      work += size + ranking.list_at[size];
      return false;
    }
    work += size + ranking.list_at[size];
    buffer.clear();
    bounds.clear();
    for (std::uint32_t i = 0; i < size; ++i) {
      if (i > 0 && ranking.starts_group(i)) bounds.push_back(i);
      buffer.push_back(nodes[cs + ranking.ranked[i].second]);
    }
    bounds.push_back(size);
    rewrite(cs, ce, true);
    return true;
  }

  // Counts afresh in the cells of `open_cells`. Cells are visited in any
  // order: a split moves nodes only inside its own cell's positions, and the
  // nodes of new groups keep their old id until the pass ends.
  void full_pass() {
    relabel.clear();
    for (const std::uint32_t id : open_cells) split_full(first[id], end[id]);
    for (const auto& [v, id] : relabel) cell_of[v.index()] = id;
  }

  // The largest piece of the cell split at [s, e): its first position.
  std::uint32_t largest_piece(std::uint32_t s, std::uint32_t e) const {
    std::uint32_t largest = s;
    for (std::uint32_t q = s; q < e; q = end[id_at(q)])
      if (size_of(id_at(q)) > size_of(id_at(largest))) largest = q;
    return largest;
  }

  void difference_pass() {
    entries.clear();
    for (std::size_t k = 0; k < splits.size(); k += 2) {
      const std::uint32_t from = splits[k], to = splits[k + 1];
      const std::uint32_t big = largest_pieces[k / 2];
      for (std::uint32_t s = from; s < to; s = end[id_at(s)]) {
        if (s == big) continue;
        const std::uint32_t e = end[id_at(s)];
        for (std::uint32_t q = s; q < e; ++q)
          for (const auto& nb : adj(nodes[q])) {
            const std::uint32_t w = nb.node.index();
            const std::uint32_t c = cell_of[w];
            if (size_of(c) == 1) continue;  // a single node cannot split
            entries.push_back({c, pos[w], s, 1});
            entries.push_back({c, pos[w], big, -1});
          }
      }
    }
    work += entries.size();
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
      return std::tie(a.cell, a.pos, a.piece) < std::tie(b.cell, b.pos, b.piece);
    });
    for (std::size_t i = 0; i < entries.size();) {
      const std::uint32_t id = entries[i].cell;
      const std::uint32_t cs = first[id], ce = end[id];
      touched.clear();
      diffs.clear();
      offsets.assign(1, 0);
      while (i < entries.size() && entries[i].cell == id) {
        const std::uint32_t at = entries[i].pos;
        while (i < entries.size() && entries[i].cell == id && entries[i].pos == at) {
          const std::uint32_t piece = entries[i].piece;
          std::int64_t count = 0;
          for (; i < entries.size() && entries[i].cell == id && entries[i].pos == at && entries[i].piece == piece; ++i)
            count += entries[i].count;
          if (count != 0) diffs.push_back({piece, count});
        }
        if (diffs.size() == offsets.back()) continue;  // no difference after all
        touched.push_back(at);
        offsets.push_back(static_cast<std::uint32_t>(diffs.size()));
      }
      split_by_differences(cs, ce);
    }
  }

  void split_by_differences(std::uint32_t cs, std::uint32_t ce) {
    const auto diff = [&](std::uint32_t k) {
      return std::span<const detail::CellCount>(diffs).subspan(offsets[k], offsets[k + 1] - offsets[k]);
    };
    // Descending differences; equal ones keep their order in the cell.
    order.resize(touched.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
      const auto o = detail::compare_counts(diff(a), diff(b));
      return o > 0 || (o == 0 && a < b);
    });
    const bool untouched = touched.size() < ce - cs;
    bool splits_here = untouched && !touched.empty();
    for (std::size_t k = 1; k < order.size() && !splits_here; ++k)
      splits_here = detail::compare_counts(diff(order[k - 1]), diff(order[k])) != 0;
    if (!splits_here) return;
    // The groups in descending order: touched nodes above the zero
    // difference, the untouched nodes, touched nodes below.
    std::size_t above = 0;
    while (above < order.size() && detail::compare_counts(diff(order[above]), {}) > 0) ++above;
    buffer.clear();
    bounds.clear();
    const auto add_touched = [&](std::size_t from, std::size_t to, std::uint32_t base) {
      for (std::size_t k = from; k < to; ++k) {
        if (k > from && detail::compare_counts(diff(order[k - 1]), diff(order[k])) != 0)
          bounds.push_back(base + static_cast<std::uint32_t>(buffer.size()));
        buffer.push_back(nodes[touched[order[k]]]);
      }
    };
    if (!untouched) {
      add_touched(0, above, 0);
      if (above > 0 && above < order.size()) bounds.push_back(static_cast<std::uint32_t>(buffer.size()));
      add_touched(above, order.size(), 0);
      bounds.push_back(static_cast<std::uint32_t>(buffer.size()));
      rewrite(cs, ce, false);
      return;
    }
    // Touched nodes to the ends, untouched ones from there into the places
    // they leave.
    const auto a = static_cast<std::uint32_t>(above);
    const auto b = static_cast<std::uint32_t>(order.size() - above);
    for (std::uint32_t at : touched) is_touched[at] = true;
    moved.clear();
    holes.clear();
    for (std::uint32_t q = cs; q < cs + a; ++q)
      if (!is_touched[q]) moved.push_back(nodes[q]);
    for (std::uint32_t q = ce - b; q < ce; ++q)
      if (!is_touched[q]) moved.push_back(nodes[q]);
    for (std::uint32_t at : touched)
      if (at >= cs + a && at < ce - b) holes.push_back(at);
    for (std::uint32_t at : touched) is_touched[at] = false;
    // The touched nodes, read before any place is written.
    add_touched(0, above, 0);
    const std::uint32_t above_bounds = static_cast<std::uint32_t>(bounds.size());
    add_touched(above, order.size(), 0);
    for (std::size_t k = 0; k < moved.size(); ++k) {
      nodes[holes[k]] = moved[k];
      pos[moved[k].index()] = holes[k];
    }
    for (std::uint32_t k = 0; k < a; ++k) {
      nodes[cs + k] = buffer[k];
      pos[buffer[k].index()] = cs + k;
    }
    for (std::uint32_t k = 0; k < b; ++k) {
      nodes[ce - b + k] = buffer[a + k];
      pos[buffer[a + k].index()] = ce - b + k;
    }
    if (!moved.empty()) disordered.emplace_back(cs + a, ce - b);
    // Group ends relative to the cell: those of the touched groups above,
    // the untouched group, those below shifted past it.
    std::vector<std::uint32_t>& ends = bounds;
    const std::uint32_t middle = ce - cs - a - b;
    for (std::size_t k = above_bounds; k < ends.size(); ++k) ends[k] += middle;
    std::vector<std::uint32_t>& all = all_bounds;
    all.clear();
    for (std::size_t k = 0; k < above_bounds; ++k) all.push_back(ends[k]);
    if (a > 0) all.push_back(a);
    all.push_back(a + middle);
    for (std::size_t k = above_bounds; k < ends.size(); ++k) all.push_back(ends[k]);
    if (b > 0) all.push_back(ce - cs);
    std::swap(bounds, all);
    name_groups(cs, ce, false);
  }

  // Refines to the stable partition: a first full pass over every cell of
  // more than one node when `full_first`, else from the cells split as
  // recorded in `splits`. After a first pass, only the cells with a node
  // beside a smaller piece of a cell split in the pass before can split (the
  // others count alike in every cell, as they did before); they are counted
  // afresh where their neighbour entries are few against those of the
  // smaller pieces, else by differences.
  //
  // A path down the search (no first pass) does not put the nodes of its
  // cells back in order, so the nodes it individualizes, and the leaf it
  // reaches, follow from which passes count by differences: there a pass
  // counts by differences exactly where the neighbour entries of the smaller
  // pieces are few against those of every cell of more than one node.
  void run(bool full_first) {
    if (full_first) {
      next_splits.clear();
      open_cells.clear();
      for (std::uint32_t id = 0; id < first.size(); ++id)
        if (end[id] - first[id] > 1) open_cells.push_back(id);
      full_pass();
      std::swap(splits, next_splits);
    }
    while (!splits.empty()) {
      next_splits.clear();
      open_cells.clear();
      largest_pieces.clear();
      next_stamp();
      std::uint64_t diff_entries = 0, affected_entries = 0;
      for (std::size_t k = 0; k < splits.size(); k += 2) {
        const std::uint32_t big = largest_piece(splits[k], splits[k + 1]);
        largest_pieces.push_back(big);
        for (std::uint32_t s = splits[k]; s < splits[k + 1]; s = end[id_at(s)]) {
          if (s == big) continue;
          for (std::uint32_t q = s, e = end[id_at(s)]; q < e; ++q)
            for (const auto& nb : adj(nodes[q])) {
              ++diff_entries;
              const std::uint32_t c = cell_of[nb.node.index()];
              if (seen_cell[c] == stamp || size_of(c) == 1) continue;
              seen_cell[c] = stamp;
              open_cells.push_back(c);
              // The nodes of a cell after a first pass share their degree.
              affected_entries += std::uint64_t{size_of(c)} * degree(nb.node);
            }
        }
      }
      work += diff_entries;
      if (open_cells.empty()) break;
      if (full_first ? affected_entries <= 4 * diff_entries : 8 * diff_entries > open_entries)
        full_pass();
      else
        difference_pass();
      std::swap(splits, next_splits);
    }
    splits.clear();
  }

  // A stamp no cell id holds yet; marks are cleared when the count wraps.
  void next_stamp() {
    if (++stamp == 0) {
      std::fill(seen_cell.begin(), seen_cell.end(), 0);
      stamp = 1;
    }
  }

  // Splits node v, at the first position of its cell, off that cell.
  void individualize_first(std::uint32_t cs) {
    const std::uint32_t id = id_at(cs), ce = end[id];
    const NodeId v = nodes[cs];
    const auto fresh = static_cast<std::uint32_t>(first.size());
    first.push_back(cs);
    end.push_back(cs + 1);
    cell_of[v.index()] = fresh;
    first[id] = cs + 1;
    open_entries -= degree(v);
    if (ce - cs == 2) open_entries -= degree(nodes[cs + 1]);
    splits.assign({cs, ce});
  }

  // Scratch indexed by a cell's nodes or their neighbour entries, sized once
  // for the graph.
  void size_scratch(std::size_t n) { ranking.reserve(n, csr->neighbors.size()); }

  // Takes the partition of `other` (not its scratch), reusing this one's buffers.
  void copy_state(const PartitionRefiner& other) {
    csr = other.csr;
    work += other.nodes.size();
    nodes = other.nodes;
    pos = other.pos;
    cell_of = other.cell_of;
    first = other.first;
    end = other.end;
    splits = other.splits;
    open_entries = other.open_entries;
    disordered = other.disordered;
    place_bits = other.place_bits;
    size_scratch(nodes.size());
    if (seen_cell.size() < nodes.size()) {
      seen_cell.assign(nodes.size(), 0);
      stamp = 0;
    }
    if (is_touched.size() < nodes.size()) is_touched.assign(nodes.size(), false);
  }

  // Moves the node at position q of the cell starting at cs to the cell's
  // front, the nodes before it one place on.
  void bring_to_front(std::uint32_t cs, std::uint32_t q) {
    std::rotate(nodes.begin() + cs, nodes.begin() + q, nodes.begin() + q + 1);
    for (std::uint32_t k = cs; k <= q; ++k) pos[nodes[k].index()] = k;
  }

  // The first branch cell at or after `cursor` (cells before it are single
  // nodes or cells of edge nodes): its first position, or the node count.
  std::uint32_t branch_cell(std::uint32_t cursor, std::size_t entity_count) const {
    const auto n = static_cast<std::uint32_t>(nodes.size());
    while (cursor < n) {
      const std::uint32_t id = id_at(cursor);
      if (size_of(id) >= 2 && nodes[cursor].index() < entity_count) break;
      cursor = end[id];
    }
    return cursor;
  }

  // Puts the nodes of every cell in a disordered range back in the order of
  // `input_rank` (a node's position in the input) and hands the partition out.
  OrderedPartition finish(OrderedPartition p, std::span<const std::uint32_t> input_rank) {
    work += nodes.size();
    std::ranges::sort(disordered);
    for (std::size_t k = 0; k < disordered.size();) {
      std::uint32_t s = disordered[k].first, e = disordered[k].second;
      for (++k; k < disordered.size() && disordered[k].first < e; ++k) e = std::max(e, disordered[k].second);
      for (std::uint32_t q = s; q < e;) {
        const std::uint32_t ce = end[id_at(q)];
        if (ce - q > 1) {
          std::sort(nodes.begin() + q, nodes.begin() + ce,
                    [&](NodeId x, NodeId y) { return input_rank[x.index()] < input_rank[y.index()]; });
          for (std::uint32_t i = q; i < ce; ++i) pos[nodes[i].index()] = i;
        }
        q = ce;
      }
    }
    disordered.clear();
    p.starts_.assign(1, 0);
    for (std::uint32_t s = 0; s < nodes.size(); s = end[id_at(s)]) p.starts_.push_back(end[id_at(s)]);
    p.nodes_ = std::move(nodes);
    return p;
  }
};

}  // namespace vesk::ir
