#include "vesk/ir/canon/partition.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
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

OrderedPartition OrderedPartition::from_descriptors(std::span<const std::uint32_t> descriptors) {
  // Groups the nodes by descriptor: a stable sort of the node numbers by
  // descriptor gives the cells of an ordered map from descriptor to nodes.
  const std::size_t n = descriptors.size();
  if (n == 0) return OrderedPartition{};
  // Four running maxima and two counts per descriptor: runs of equal
  // descriptors do not wait on the count they just wrote.
  std::array<std::uint32_t, 4> tops{};
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4)
    for (std::size_t i = 0; i < 4; ++i) tops[i] = std::max(tops[i], descriptors[k + i]);
  for (; k < n; ++k) tops[0] = std::max(tops[0], descriptors[k]);
  const std::uint32_t top = std::max(std::max(tops[0], tops[1]), std::max(tops[2], tops[3]));
  std::vector<NodeId> nodes(n);
  std::vector<std::uint32_t> starts;
  if (top <= 4 * n + 16) {
    // Dense descriptors: a counting sort, stable by construction, straight
    // into the cells.
    thread_local std::vector<std::uint32_t> at, other;
    at.assign(std::size_t{top} + 2, 0);
    other.assign(std::size_t{top} + 2, 0);
    std::size_t v = 0;
    for (; v + 2 <= n; v += 2) {
      ++at[std::size_t{descriptors[v]} + 1];
      ++other[std::size_t{descriptors[v + 1]} + 1];
    }
    if (v < n) ++at[std::size_t{descriptors[v]} + 1];
    std::size_t cells = 0;
    for (std::size_t d = 1; d < at.size(); ++d) {
      at[d] += other[d];
      cells += at[d] != 0 ? 1 : 0;
      at[d] += at[d - 1];
    }
    for (std::uint32_t u = 0; u < n; ++u) nodes[at[descriptors[u]]++] = NodeId(u);
    // at[d] is now the end of descriptor d's cell, and at[d - 1] its start.
    starts.resize(cells + 1);
    std::uint32_t* out = starts.data();
    *out++ = 0;
    for (std::uint32_t d = 0, from = 0; d <= top; ++d) {
      if (at[d] > from) *out++ = at[d];
      from = at[d];
    }
    return OrderedPartition(std::move(nodes), std::move(starts));
  }
  thread_local std::vector<std::uint32_t> order;
  order.resize(n);
  std::iota(order.begin(), order.end(), 0u);
  // Ties broken by node number: the stable order, without a merge buffer.
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
    return descriptors[a] < descriptors[b] || (descriptors[a] == descriptors[b] && a < b);
  });
  std::size_t cells = 1;
  for (std::size_t i = 1; i < n; ++i) cells += descriptors[order[i - 1]] != descriptors[order[i]] ? 1 : 0;
  starts.resize(cells + 1);
  std::uint32_t* out = starts.data();
  *out++ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && descriptors[order[i - 1]] != descriptors[order[i]]) *out++ = static_cast<std::uint32_t>(i);
    nodes[i] = NodeId(order[i]);
  }
  *out = static_cast<std::uint32_t>(n);
  return OrderedPartition(std::move(nodes), std::move(starts));
}

OrderedPartition OrderedPartition::from_descriptors(std::span<const InitialClassKey> descriptors) {
  // The dense ranks of the keys order the nodes as the keys do, and are
  // found comparing each distinct key only.
  const InitialClasses ranks = rank_initial_classes(descriptors, {});
  return from_descriptors(std::span<const std::uint32_t>(ranks.node_classes));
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
  // A node is seen in this call when its mark is this call's stamp: no
  // clearing between calls.
  thread_local std::vector<std::uint32_t> seen;
  thread_local std::uint32_t stamp = 0;
  if (seen.size() < node_count) seen.resize(node_count, 0);
  if (++stamp == 0) {
    std::ranges::fill(seen, 0u);
    stamp = 1;
  }
  std::uint32_t* const mark = seen.data();
  for (NodeId v : nodes) {
    if (v.index() >= node_count || mark[v.index()] == stamp) return false;
    mark[v.index()] = stamp;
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
    // Ties broken by position in the cell: the stable order, without a merge buffer.
    std::ranges::sort(s.order, [&](std::uint32_t a, std::uint32_t b) {
      const auto o = compare_counts(list(a), list(b));
      return o > 0 || (o == 0 && a < b);
    });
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

// One cell's nodes ranked by their count vectors, for both refiners below.
//
// A node's count vector is read from the places of its neighbours' cells,
// sorted ascending: one vector is above another exactly where, at the first
// entry in which the sorted lists differ, its place is the smaller, a list
// that ends counting as greater than any place (a list that is a prefix of
// another has the lesser vector). Padded with a place beyond every cell to
// the longest list of the cell, the lists are packed into one integer each
// where they fit, most significant first, so ascending integers are
// descending vectors; else compared as lists.
struct CellRanking {
  std::vector<std::uint32_t> places;   // the sorted neighbour places of one cell's nodes, one list after another
  std::vector<std::uint32_t> list_at;  // node k's list is places[list_at[k], list_at[k + 1])
  std::vector<std::pair<std::uint64_t, std::uint32_t>> ranked;   // (packed list, position in the cell)
  std::vector<std::pair<std::uint64_t, std::uint32_t>> counted;  // the same, ranked by counting
  std::vector<std::uint8_t> below;  // per position: the number of distinct keys below its key
  bool packed = false;

  // Cells of up to this many distinct packed keys are ranked by counting.
  static constexpr std::uint32_t few_keys = 8;

  // Room for a cell of up to `nodes` nodes with `entries` neighbour entries.
  void reserve(std::size_t nodes, std::size_t entries) {
    if (places.size() < entries) places.resize(entries);
    if (list_at.size() < nodes + 1) list_at.resize(nodes + 1);
    if (ranked.size() < nodes) ranked.resize(nodes);
    if (counted.size() < nodes) counted.resize(nodes);
    if (below.size() < nodes) below.resize(nodes);
  }

  // Ranks ranked[0, size) by counting when its keys take few distinct
  // values: a key's group is the number of distinct keys below it, and
  // positions stay ascending inside a group. Whether it did.
  bool rank_few(std::uint32_t size) {
    std::array<std::uint64_t, few_keys + 1> keys;
    std::uint32_t distinct = 0;
    for (std::uint32_t k = 0; k < size && distinct <= few_keys; ++k) {
      const std::uint64_t key = ranked[k].first;
      bool seen = false;
      for (std::uint32_t t = 0; t < distinct; ++t) seen |= keys[t] == key;
      keys[distinct] = key;
      distinct += seen ? 0 : 1;
    }
    if (distinct > few_keys) return false;
    std::array<std::uint32_t, few_keys> next{};
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint64_t key = ranked[k].first;
      std::uint32_t b = 0;
      for (std::uint32_t t = 0; t < distinct; ++t) b += keys[t] < key ? 1 : 0;
      below[k] = static_cast<std::uint8_t>(b);
      ++next[b];
    }
    for (std::uint32_t t = 0, at = 0; t < distinct; ++t) {
      const std::uint32_t c = next[t];
      next[t] = at;
      at += c;
    }
    for (std::uint32_t k = 0; k < size; ++k) counted[next[below[k]]++] = ranked[k];
    std::swap(ranked, counted);
    return true;
  }

  // Ranks the nodes of `cell` (neighbour runs from `adj`, a neighbour's place
  // from `place_of`, every place below 2^place_bits - 1): `ranked[0, size)`
  // holds their positions in the cell by descending vector, equal vectors in
  // cell order. False, leaving the ranking unread, when every vector is alike.
  template <class Adj, class PlaceOf>
  bool rank(std::span<const NodeId> cell, Adj&& adj, PlaceOf&& place_of, std::uint32_t place_bits) {
    const auto size = static_cast<std::uint32_t>(cell.size());
    std::uint32_t* const out = places.data();
    std::uint32_t at = 0, longest = 0;
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint32_t from = at;
      list_at[k] = from;
      for (const auto& nb : adj(cell[k])) {
        const std::uint32_t p = place_of(nb.node);
        // Insertion into the sorted run: neighbour lists are short.
        std::uint32_t q = at++;
        for (; q > from && out[q - 1] > p; --q) out[q] = out[q - 1];
        out[q] = p;
      }
      longest = std::max(longest, at - from);
    }
    list_at[size] = at;
    packed = std::uint64_t{longest} * place_bits <= 64;
    if (packed) {
      const std::uint64_t pad = (std::uint64_t{1} << place_bits) - 1;
      bool alike = true;
      for (std::uint32_t k = 0; k < size; ++k) {
        std::uint64_t key = 0;
        std::uint32_t q = list_at[k];
        for (std::uint32_t i = 0; i < longest; ++i, ++q)
          key = (key << place_bits) | (q < list_at[k + 1] ? out[q] : pad);
        ranked[k] = {key, k};
        alike = alike && key == ranked[0].first;
      }
      if (alike) return false;
      // Equal keys keep their order in the cell.
      if (rank_few(size)) return true;
      if (size <= 16) {
        for (std::size_t i = 1; i < size; ++i)
          for (std::size_t k = i; k > 0 && ranked[k] < ranked[k - 1]; --k) std::swap(ranked[k], ranked[k - 1]);
      } else {
        std::sort(ranked.begin(), ranked.begin() + size);
      }
      return true;
    }
    bool alike = true;
    for (std::uint32_t k = 1; k < size && alike; ++k) alike = compare(0, k) == 0;
    if (alike) return false;
    for (std::uint32_t k = 0; k < size; ++k) ranked[k] = {0, k};
    std::sort(ranked.begin(), ranked.begin() + size, [&](const auto& a, const auto& b) {
      const int o = compare(a.second, b.second);
      return o < 0 || (o == 0 && a.second < b.second);
    });
    return true;
  }

  // Whether a group starts at ranked entry i > 0 (its vector differs from
  // entry i - 1's).
  bool starts_group(std::uint32_t i) const {
    return packed ? ranked[i - 1].first != ranked[i].first : compare(ranked[i - 1].second, ranked[i].second) != 0;
  }

 private:
  // -1, 0 or 1 as node a's vector is above, equal to or below node b's.
  int compare(std::uint32_t a, std::uint32_t b) const {
    const std::span<const std::uint32_t> x(places.data() + list_at[a], list_at[a + 1] - list_at[a]);
    const std::span<const std::uint32_t> y(places.data() + list_at[b], list_at[b + 1] - list_at[b]);
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return x.size() == y.size() ? 0 : x.size() > y.size() ? -1 : 1;
  }
};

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
  GroupScratch scratch;
  std::vector<CellCount> diffs;        // the differences of one cell's touched nodes, one after another
  std::vector<std::uint32_t> offsets;  // touched node k's difference is diffs[offsets[k], offsets[k + 1])
  std::vector<std::uint32_t> touched;  // positions of the touched nodes of one cell, ascending
  std::vector<std::uint32_t> order;    // indices into touched, sorted by difference
  std::vector<std::uint32_t> bounds;   // group ends of one cell, relative to its start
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
            cell, [&](NodeId v) { return adj(v); }, place_of, place_bits))
      return false;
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
      return std::span<const CellCount>(diffs).subspan(offsets[k], offsets[k + 1] - offsets[k]);
    };
    // Descending differences; equal ones keep their order in the cell.
    order.resize(touched.size());
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
      const auto o = compare_counts(diff(a), diff(b));
      return o > 0 || (o == 0 && a < b);
    });
    const bool untouched = touched.size() < ce - cs;
    bool splits_here = untouched && !touched.empty();
    for (std::size_t k = 1; k < order.size() && !splits_here; ++k)
      splits_here = compare_counts(diff(order[k - 1]), diff(order[k])) != 0;
    if (!splits_here) return;
    // The groups in descending order: touched nodes above the zero
    // difference, the untouched nodes, touched nodes below.
    std::size_t above = 0;
    while (above < order.size() && compare_counts(diff(order[above]), {}) > 0) ++above;
    buffer.clear();
    bounds.clear();
    const auto add_touched = [&](std::size_t from, std::size_t to, std::uint32_t base) {
      for (std::size_t k = from; k < to; ++k) {
        if (k > from && compare_counts(diff(order[k - 1]), diff(order[k])) != 0)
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

namespace {

// `yes` when `c`, else `no`, by masks: compilers turn conditional
// expressions into branches where they see fit, which mispredict on data.
inline std::uint32_t choose(bool c, std::uint32_t yes, std::uint32_t no) {
  return no ^ ((yes ^ no) & (std::uint32_t{0} - static_cast<std::uint32_t>(c)));
}

// Sorts a[0, S) ascending by a fixed network of compare-exchanges, without
// branches.
// Inlined by force: it runs once per node ranked, and a call costs about as
// much as the network.
template <std::size_t S>
[[gnu::always_inline]] inline void sort_network(std::array<std::uint32_t, S>& a) {
  const auto cx = [&a](std::size_t i, std::size_t j) __attribute__((always_inline)) {
    const std::uint32_t x = a[i], y = a[j];
    const std::uint32_t swap = (x ^ y) & (std::uint32_t{0} - static_cast<std::uint32_t>(y < x));
    a[i] = x ^ swap;
    a[j] = y ^ swap;
  };
  if constexpr (S == 2) {
    cx(0, 1);
  } else if constexpr (S == 3) {
    cx(1, 2), cx(0, 2), cx(0, 1);
  } else if constexpr (S == 4) {
    cx(0, 1), cx(2, 3), cx(0, 2), cx(1, 3), cx(1, 2);
  } else if constexpr (S == 8) {
    cx(0, 2), cx(1, 3), cx(4, 6), cx(5, 7);
    cx(0, 4), cx(1, 5), cx(2, 6), cx(3, 7);
    cx(0, 1), cx(2, 3), cx(4, 5), cx(6, 7);
    cx(2, 4), cx(3, 5);
    cx(1, 4), cx(3, 6);
    cx(1, 2), cx(3, 4), cx(5, 6);
  } else {
    static_assert(S == 1);
  }
}

// The passes themselves, for graphs small enough that touching every node of
// a split cell costs less than keeping cell ids: a node's place (the first
// position of its cell) is read in one step, a pass examines only the cells
// beside a piece other than the largest of a cell split in the pass before
// (no other cell can split, see `PartitionRefiner`), and the nodes of every
// cell stay in their order, so no reordering is left for the end. The
// partition's own nodes are refined where they lie.
//
// A cell is ranked as `CellRanking` does, by packed lists of sorted
// neighbour places, with few data-dependent branches where its nodes have at
// most eight neighbours: each list is sorted by a sorting network for the
// cell's longest list (shorter lists padded with a place beyond every cell);
// a cell of two nodes takes one comparison; a cell of few distinct keys is
// split by counting, for each node, the distinct keys below its own, which
// gives the groups, their sizes and every node's place in one sweep; other
// cells are ranked by counting (a node's rank is the number of lesser keys
// plus that of equal keys before it) or sorted, and their groups read off
// the ranked keys.
struct SmallRefiner {
  static constexpr std::size_t max_nodes = 256;
  // Cells up to this size are ranked by counting, larger ones sorted.
  static constexpr std::uint32_t counted_cell = 32;
  // Cells of more nodes than this, whose keys fit in `key_bits`, are ranked
  // by `rank_by_lanes`; the positions of their nodes take `tag_bits` more.
  static constexpr std::uint32_t vector_from = 4;
  static constexpr std::uint32_t tag_bits = 5;
  static constexpr std::uint32_t key_bits = 31 - tag_bits;
  // Cells of up to this many distinct keys are split by counting the keys
  // below each node's.
  static constexpr std::uint32_t few_groups = 8;
  static constexpr std::uint32_t never = ~std::uint32_t{0};

  const graph::Csr* csr = nullptr;
  NodeId* nodes = nullptr;  // the partition's nodes, refined in place
  std::uint32_t n = 0;
  std::uint32_t place_bits = 1;
  std::uint32_t stamp = 0;
  std::uint32_t open_count = 0;
  std::uint32_t split_count = 0;
  std::uint32_t cells = 0;  // the partition's cells
  // Whether a cell may hold nodes of different degrees: until the first pass
  // of a partition loaded unrefined ends (nodes of one count vector share
  // their degree).
  bool mixed_degrees = true;
  std::array<std::uint32_t, max_nodes> place;         // per node: the first position of its cell when the pass began
  std::array<std::uint32_t, max_nodes + 1> cell_end;  // per first position of a cell: the position after its last node
  std::array<std::uint32_t, max_nodes + 1> mark;  // per first position: the pass that last queued it (never: one node)
  std::array<std::uint32_t, max_nodes> group;  // per position of a cell split in this pass: its group's first position
  std::array<std::uint32_t, max_nodes> open;   // first positions of the cells a pass examines
  std::array<std::uint32_t, 3 * max_nodes> split;  // first, end and largest group's first position of every cell split
  std::array<std::uint64_t, max_nodes> keys;       // one cell's keys, by position in the cell
  std::array<std::uint64_t, max_nodes> ranked_keys;  // the same keys, ascending
  std::array<std::pair<std::uint64_t, std::uint32_t>, max_nodes> sorted;
  std::array<std::uint64_t, few_groups + 1> distinct_keys;
  std::array<std::uint8_t, max_nodes> group_of;  // per position in the cell: its group's index
  std::array<NodeId, max_nodes> cell_copy;
  std::array<std::uint8_t, max_nodes> starts;  // fallback: whether ranked entry i starts a group
  CellRanking ranking;                         // lists too long to pack

  std::span<const graph::Neighbor> adj(NodeId v) const {
    const std::uint32_t* at = csr->offsets.data() + v.index();
    return {csr->neighbors.data() + at[0], at[1] - at[0]};
  }

  // Loads the partition of `p_nodes` whose cells `bounds` delimit, when it
  // holds every node of the graph exactly once; refinement then rewrites
  // `p_nodes` in place.
  bool load(std::vector<NodeId>& p_nodes, std::span<const std::uint32_t> bounds, const graph::Csr& graph) {
    const std::size_t count = graph.node_count;
    if (p_nodes.size() != count || count > max_nodes) return false;
    n = static_cast<std::uint32_t>(count);
    // Every place starts as n, a value no cell has: a node met twice is seen.
    std::fill_n(place.begin(), n, n);
    std::fill_n(mark.begin(), n + 1, 0u);
    open_count = 0;
    cells = static_cast<std::uint32_t>(bounds.size() - 1);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      const std::uint32_t s = bounds[i], e = bounds[i + 1];
      for (std::uint32_t k = s; k < e; ++k) {
        const std::uint32_t v = p_nodes[k].index();
        if (v >= n || place[v] != n) return false;
        place[v] = s;
      }
      cell_end[s] = e;
      if (e - s > 1)
        open[open_count++] = s;
      else
        mark[s] = never;
    }
    csr = &graph;
    nodes = p_nodes.data();
    stamp = 1;
    place_bits = static_cast<std::uint32_t>(std::bit_width(n));
    mixed_degrees = true;
    return true;
  }

  // Loads the partition of `p_nodes` (see `load`) as one that was stable
  // until the node at `v_at` was split off the front of its cell: only the
  // cells beside that node are opened.
  bool load_individualized(std::vector<NodeId>& p_nodes, std::span<const std::uint32_t> bounds, const graph::Csr& graph,
                           std::uint32_t v_at) {
    if (!load(p_nodes, bounds, graph)) return false;
    open_count = 0;
    // A stable partition's cells hold nodes of one degree, which the keys
    // are packed for; a partition given otherwise is read node by node.
    mixed_degrees = !cells_share_degree(p_nodes, bounds);
    queue_beside(v_at, v_at + 1);
    return true;
  }

  bool cells_share_degree(std::span<const NodeId> p_nodes, std::span<const std::uint32_t> bounds) const {
    const auto degree = [&](NodeId v) { return csr->offsets[v.index() + 1] - csr->offsets[v.index()]; };
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
      for (std::uint32_t q = bounds[i] + 1; q < bounds[i + 1]; ++q)
        if (degree(p_nodes[q]) != degree(p_nodes[bounds[i]])) return false;
    return true;
  }

  // Loads a stable partition of every node of `graph`, its nodes `from`
  // and the first position of each one's cell in `firsts`, into `p_nodes`,
  // which refinement then rewrites in place. Positions are read in order,
  // so a cell's end and mark are last written at its last node.
  void load_level(std::vector<NodeId>& p_nodes, const NodeId* from, const std::uint32_t* firsts,
                  const graph::Csr& graph) {
    n = static_cast<std::uint32_t>(graph.node_count);
    p_nodes.assign(from, from + n);
    cells = 0;
    for (std::uint32_t q = 0; q < n; ++q) {
      const std::uint32_t s = firsts[q];
      place[from[q].index()] = s;
      cell_end[s] = q + 1;
      mark[s] = choose(q == s, never, 0);
      cells += q == s ? 1 : 0;
    }
    csr = &graph;
    nodes = p_nodes.data();
    stamp = 1;
    open_count = 0;
    place_bits = static_cast<std::uint32_t>(std::bit_width(n));
    mixed_degrees = false;
  }

  // Splits the node at `cs`, the first of a cell of two or more nodes of a
  // stable partition, off that cell and refines.
  void individualize_front(std::uint32_t cs) {
    const std::uint32_t ce = cell_end[cs];
    cell_end[cs] = cs + 1;
    mark[cs] = never;
    cell_end[cs + 1] = ce;
    mark[cs + 1] = ce - cs == 2 ? never : 0;
    for (std::uint32_t q = cs + 1; q < ce; ++q) place[nodes[q].index()] = cs + 1;
    ++cells;
    ++stamp;
    open_count = 0;
    queue_beside(cs, cs + 1);
    run();
  }

  // The first position at or after `at` of a cell of two or more nodes
  // below `entity_count`, or n.
  std::uint32_t branch_cell(std::uint32_t at, std::size_t entity_count) const {
    while (at < n && (cell_end[at] - at < 2 || nodes[at].index() >= entity_count)) at = cell_end[at];
    return at;
  }

  bool is_discrete() const { return cells == n; }

  // keys[0, size) of the cell at cs: the sorted places of each node's
  // neighbours, padded to S, packed most significant first.
  // With `full`, every node has S neighbours: no padding.
  template <std::size_t S, bool full = false>
  void pack_keys(std::uint32_t cs, std::uint32_t size) {
    const std::uint32_t pad = (std::uint32_t{1} << place_bits) - 1;
    const std::uint32_t* const offsets = csr->offsets.data();
    const graph::Neighbor* const neighbors = csr->neighbors.data();
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint32_t v = nodes[cs + k].index();
      const graph::Neighbor* nb = neighbors + offsets[v];
      std::array<std::uint32_t, S> a;
      if constexpr (full) {
        for (std::size_t i = 0; i < S; ++i) a[i] = place[nb[i].node.index()];
      } else {
        const std::uint32_t degree = offsets[v + 1] - offsets[v];
        a.fill(pad);
        for (std::uint32_t i = 0; i < degree; ++i) a[i] = place[nb[i].node.index()];
      }
      sort_network<S>(a);
      std::uint64_t key = 0;
      for (std::size_t i = 0; i < S; ++i) key = (key << place_bits) | a[i];
      keys[k] = key;
    }
  }

  // Splits the cell at [cs, ce) by its nodes' count vectors (see
  // `CellRanking`) and records it when it split.
  [[gnu::always_inline]] void split_cell(std::uint32_t cs, std::uint32_t ce) {
    const std::uint32_t size = ce - cs;
    if (size == 2) {
      // Most cells ranked hold two nodes, of one degree after the first
      // pass: their sorted places compared directly.
      const std::uint32_t* const offsets = csr->offsets.data();
      const std::uint32_t a = nodes[cs].index(), b = nodes[cs + 1].index();
      const std::uint32_t degree = offsets[a + 1] - offsets[a];
      if (degree == offsets[b + 1] - offsets[b]) {
        std::strong_ordering o = std::strong_ordering::equal;
        switch (degree) {
          case 0: return;
          case 1: o = compare_places<1>(offsets[a], offsets[b]); break;
          case 2: o = compare_places<2>(offsets[a], offsets[b]); break;
          case 3: o = compare_places<3>(offsets[a], offsets[b]); break;
          case 4: o = compare_places<4>(offsets[a], offsets[b]); break;
          default: break;
        }
        if (degree <= 4) {
          if (o == 0) return;
          return split_pair(cs, ce, o > 0);
        }
      }
    }
    split_packed(cs, ce);
  }

  // `split_cell` for the cells other than pairs of one degree up to four,
  // kept out of line: the many pairs then take no frame.
  [[gnu::noinline]] void split_packed(std::uint32_t cs, std::uint32_t ce) {
    const std::uint32_t size = ce - cs;
    std::uint32_t longest = 0;
    if (mixed_degrees) {
      for (std::uint32_t k = cs; k < ce; ++k) {
        const std::uint32_t* at = csr->offsets.data() + nodes[k].index();
        longest = std::max(longest, at[1] - at[0]);
      }
    } else {
      const std::uint32_t* at = csr->offsets.data() + nodes[cs].index();
      longest = at[1] - at[0];
    }
    if (longest == 0) return;
    const std::uint32_t slots = longest <= 4 ? longest : 8;
    if (longest > 8 || slots * place_bits > 64) return split_listed(cs, ce);
    if (mixed_degrees) {
      switch (slots) {
        case 1: pack_keys<1>(cs, size); break;
        case 2: pack_keys<2>(cs, size); break;
        case 3: pack_keys<3>(cs, size); break;
        case 4: pack_keys<4>(cs, size); break;
        default: pack_keys<8>(cs, size); break;
      }
    } else {
      switch (slots) {
        case 1: pack_keys<1, true>(cs, size); break;
        case 2: pack_keys<2, true>(cs, size); break;
        case 3: pack_keys<3, true>(cs, size); break;
        case 4: pack_keys<4, true>(cs, size); break;
        default: pack_keys<8>(cs, size); break;
      }
    }
    if (size == 2) {
      // A cell of two nodes splits into two single nodes or not at all.
      if (keys[0] == keys[1]) return;
      return split_pair(cs, ce, keys[1] < keys[0]);
    }
    if (size > vector_from && size <= counted_cell && slots * place_bits <= key_bits) {
      bool alike = true;
      for (std::uint32_t k = 1; k < size; ++k) alike &= keys[k] == keys[0];
      if (alike) return;
      return rank_by_lanes(cs, ce);
    }
    // The distinct keys, while they are few.
    std::uint32_t distinct = 0;
    if (size <= 4) {
      bool alike = true;
      for (std::uint32_t k = 1; k < size; ++k) alike &= keys[k] == keys[0];
      if (alike) return;
      distinct = few_groups + 1;
    }
    // group_of[k]: the index of node k's key among them, in order of first sight.
    for (std::uint32_t k = 0; k < size && distinct <= few_groups; ++k) {
      const std::uint64_t key = keys[k];
      std::uint32_t at = distinct;
      for (std::uint32_t t = 0; t < distinct; ++t) at = choose(distinct_keys[t] == key, t, at);
      distinct_keys[distinct] = key;
      group_of[k] = static_cast<std::uint8_t>(at);
      distinct += at == distinct ? 1 : 0;
    }
    if (distinct == 1) return;
    if (distinct <= few_groups) return split_few(cs, ce, distinct);
    std::copy_n(nodes + cs, size, cell_copy.begin());
    if (size <= counted_cell) {
      for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint64_t key = keys[i];
        std::uint32_t rank = 0;
        for (std::uint32_t j = 0; j < i; ++j) rank += keys[j] <= key;
        for (std::uint32_t j = i + 1; j < size; ++j) rank += keys[j] < key;
        nodes[cs + rank] = cell_copy[i];
        ranked_keys[rank] = key;
      }
    } else {
      for (std::uint32_t k = 0; k < size; ++k) sorted[k] = {keys[k], k};
      std::sort(sorted.begin(), sorted.begin() + size);
      for (std::uint32_t r = 0; r < size; ++r) {
        nodes[cs + r] = cell_copy[sorted[r].second];
        ranked_keys[r] = sorted[r].first;
      }
    }
    mark_groups(cs, ce, [&](std::uint32_t r) { return ranked_keys[r] != ranked_keys[r - 1]; });
  }

  // Ranks the cell at [cs, ce) (more than two nodes, at most `counted_cell`,
  // keys below 2^key_bits) by counting, four keys to a vector: with its
  // position below each key, keys are distinct and a node's rank is the
  // number of keys below its own.
  void rank_by_lanes(std::uint32_t cs, std::uint32_t ce) {
    using Lanes = std::int32_t __attribute__((vector_size(16)));
    const std::uint32_t size = ce - cs;
    const std::uint32_t blocks = (size + 3) / 4;
    alignas(16) std::array<std::int32_t, counted_cell> tagged;
    for (std::uint32_t k = 0; k < size; ++k) tagged[k] = static_cast<std::int32_t>((keys[k] << tag_bits) | k);
    for (std::uint32_t k = size; k < 4 * blocks; ++k) tagged[k] = std::numeric_limits<std::int32_t>::max();
    std::copy_n(nodes + cs, size, cell_copy.begin());
    for (std::uint32_t i = 0; i < size; ++i) {
      const std::int32_t t = tagged[i];
      const Lanes mine = {t, t, t, t};
      Lanes below = {0, 0, 0, 0};
      for (std::uint32_t b = 0; b < blocks; ++b) {
        Lanes v;
        std::memcpy(&v, tagged.data() + 4 * b, sizeof v);
        below -= v < mine;  // true lanes are -1
      }
      const auto rank = static_cast<std::uint32_t>(below[0] + below[1] + below[2] + below[3]);
      nodes[cs + rank] = cell_copy[i];
      ranked_keys[rank] = keys[i];
    }
    mark_groups(cs, ce, [&](std::uint32_t r) { return ranked_keys[r] != ranked_keys[r - 1]; });
  }

  // The order of the sorted places of the S neighbours at `x` and at `y`
  // in the neighbour runs: less where the first differing place is lower.
  template <std::size_t S>
  [[gnu::always_inline]] std::strong_ordering compare_places(std::uint32_t x, std::uint32_t y) const {
    const graph::Neighbor* const neighbors = csr->neighbors.data();
    std::array<std::uint32_t, S> p, q;
    for (std::size_t i = 0; i < S; ++i) {
      p[i] = place[neighbors[x + i].node.index()];
      q[i] = place[neighbors[y + i].node.index()];
    }
    if constexpr (S > 1) {
      sort_network<S>(p);
      sort_network<S>(q);
    }
    for (std::size_t i = 0; i + 1 < S; ++i)
      if (p[i] != q[i]) return p[i] <=> q[i];
    return p[S - 1] <=> q[S - 1];
  }

  // Splits the cell of two nodes at [cs, ce) into single nodes, the second
  // first when `swap`.
  [[gnu::always_inline]] void split_pair(std::uint32_t cs, std::uint32_t ce, bool swap) {
    const NodeId a = nodes[cs], b = nodes[cs + 1];
    nodes[cs] = NodeId(choose(swap, b.index(), a.index()));
    nodes[cs + 1] = NodeId(choose(swap, a.index(), b.index()));
    cell_end[cs] = cs + 1;
    cell_end[cs + 1] = ce;
    mark[cs] = mark[cs + 1] = never;
    group[cs] = cs;
    group[cs + 1] = cs + 1;
    ++cells;
    record_split(cs, ce, cs);
  }

  // Splits the cell at [cs, ce) into the groups of its `distinct` keys,
  // counted: a node's group is the number of distinct keys below its own.
  void split_few(std::uint32_t cs, std::uint32_t ce, std::uint32_t distinct) {
    const std::uint32_t size = ce - cs;
    std::array<std::uint32_t, few_groups> count{}, first{}, next{};
    // Each distinct key's rank among them; a node's group is its key's rank.
    std::array<std::uint8_t, few_groups> rank_of;
    for (std::uint32_t t = 0; t < distinct; ++t) {
      std::uint32_t below = 0;
      for (std::uint32_t u = 0; u < distinct; ++u) below += distinct_keys[u] < distinct_keys[t] ? 1 : 0;
      rank_of[t] = static_cast<std::uint8_t>(below);
    }
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint32_t below = rank_of[group_of[k]];
      group_of[k] = static_cast<std::uint8_t>(below);
      ++count[below];
    }
    std::uint32_t at = cs, largest = cs, largest_size = 0;
    for (std::uint32_t t = 0; t < distinct; ++t) {
      const std::uint32_t c = count[t];
      first[t] = next[t] = at;
      cell_end[at] = at + c;
      mark[at] = choose(c == 1, never, 0);
      const bool larger = c > largest_size;
      largest_size = choose(larger, c, largest_size);
      largest = choose(larger, at, largest);
      at += c;
    }
    std::copy_n(nodes + cs, size, cell_copy.begin());
    for (std::uint32_t k = 0; k < size; ++k) {
      const std::uint32_t t = group_of[k];
      const std::uint32_t q = next[t]++;
      nodes[q] = cell_copy[k];
      group[q] = first[t];
    }
    cells += distinct - 1;
    record_split(cs, ce, largest);
  }

  void record_split(std::uint32_t cs, std::uint32_t ce, std::uint32_t largest) {
    split[3 * split_count] = cs;
    split[3 * split_count + 1] = ce;
    split[3 * split_count + 2] = largest;
    ++split_count;
  }

  // A cell with a list too long to pack: ranked by `CellRanking`.
  void split_listed(std::uint32_t cs, std::uint32_t ce) {
    const std::uint32_t size = ce - cs;
    const auto cell = std::span<const NodeId>(nodes + cs, size);
    ranking.reserve(n, csr->neighbors.size());
    if (!ranking.rank(
            cell, [&](NodeId v) { return adj(v); }, [&](NodeId v) { return place[v.index()]; }, place_bits))
      return;
    std::copy_n(nodes + cs, size, cell_copy.begin());
    for (std::uint32_t r = 0; r < size; ++r) {
      nodes[cs + r] = cell_copy[ranking.ranked[r].second];
      starts[r] = r > 0 && ranking.starts_group(r);
    }
    mark_groups(cs, ce, [&](std::uint32_t r) { return starts[r] != 0; });
  }

  // Reads the groups of the cell at [cs, ce), ranked in place, off
  // `starts_group(r)` (whether ranked entry r > 0 starts one): their bounds,
  // each position's group, single nodes marked, the largest group; and
  // records the split.
  template <class StartsGroup>
  void mark_groups(std::uint32_t cs, std::uint32_t ce, StartsGroup&& starts_group) {
    std::uint32_t g = cs, largest = cs, largest_size = 1;
    group[cs] = cs;
    cell_end[cs] = cs + 1;
    mark[cs] = never;
    for (std::uint32_t q = cs + 1; q < ce; ++q) {
      g = choose(starts_group(q - cs), q, g);
      cells += g == q ? 1 : 0;
      group[q] = g;
      cell_end[g] = q + 1;
      // A group's mark is last written at its last node: one node or none.
      mark[g] = choose(g == q, never, 0);
      const std::uint32_t size = q + 1 - g;
      const bool larger = size > largest_size;
      largest_size = choose(larger, size, largest_size);
      largest = choose(larger, g, largest);
    }
    record_split(cs, ce, largest);
  }

  // Queues the cells (other than single nodes) beside the nodes at [from, to).
  void queue_beside(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t* const offsets = csr->offsets.data();
    const graph::Neighbor* const neighbors = csr->neighbors.data();
    for (std::uint32_t q = from; q < to; ++q) {
      const std::uint32_t v = nodes[q].index();
      for (std::uint32_t i = offsets[v], e = offsets[v + 1]; i < e; ++i) {
        const std::uint32_t c = place[neighbors[i].node.index()];
        const std::uint32_t m = mark[c];
        open[open_count] = c;
        open_count += m < stamp ? 1 : 0;
        mark[c] = std::max(m, stamp);  // a single node's mark stays above every stamp
      }
    }
  }

  void run() {
    while (open_count > 0) {
      split_count = 0;
      for (std::uint32_t k = 0; k < open_count; ++k) split_cell(open[k], cell_end[open[k]]);
      mixed_degrees = false;
      if (split_count == 0) return;
      // The pieces' places, now that every count of the pass is taken; the
      // first piece keeps the cell's.
      for (std::uint32_t k = 0; k < split_count; ++k) {
        const std::uint32_t cs = split[3 * k], ce = split[3 * k + 1];
        for (std::uint32_t q = cell_end[cs]; q < ce; ++q) place[nodes[q].index()] = group[q];
      }
      open_count = 0;
      ++stamp;
      for (std::uint32_t k = 0; k < split_count; ++k) {
        const std::uint32_t cs = split[3 * k], ce = split[3 * k + 1], largest = split[3 * k + 2];
        queue_beside(cs, largest);
        queue_beside(cell_end[largest], ce);
      }
    }
  }

  // The cells' bounds, in order, after the leading 0 of `bounds`.
  void bounds(std::vector<std::uint32_t>& out) const {
    out.resize(std::size_t{n} + 1);
    // A cell ends where the next begins: at the positions whose node has
    // its place there (every place is up to date once refinement ends).
    std::uint32_t* const out_at = out.data();
    std::size_t at = 1;
    out_at[0] = 0;
    for (std::uint32_t q = 1; q < n; ++q) {
      out_at[at] = q;
      at += place[nodes[q].index()] == q ? 1 : 0;
    }
    if (n > 0) out_at[at++] = n;
    out.resize(at);
  }
};

// One refiner per thread keeps its buffers from call to call; refinements
// never nest. Not inlined: the passes then work through the reference, where
// compilers would otherwise fold the thread's address into them and compute
// it afresh at every access.
[[gnu::noinline]] SmallRefiner& small_refiner() {
  thread_local SmallRefiner small;
  return small;
}

}  // namespace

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
  SmallRefiner r;
  std::vector<NodeId> nodes;
  std::uint64_t open_entries = 0;  // neighbour entries of the nodes in cells of more than one node
  std::uint64_t diff_entries = 0;  // neighbour entries of the smaller pieces of the last pass
  std::uint32_t cursor = 0;
  std::array<std::uint32_t, SmallRefiner::max_nodes> touch;  // per node: the stamp when beside a smaller piece
  std::array<NodeId, SmallRefiner::max_nodes> old;           // per position: the node there before the pass
  // The partitions before each step: the branch cell's first position, and
  // the nodes, and the first position of every node's cell, by position.
  std::vector<std::uint32_t> level_cursor;
  std::vector<NodeId> history_nodes;
  std::vector<std::uint32_t> history_firsts;
  std::uint64_t recorded = 0;  // what the path's refiner would have recorded
  bool history_complete = true;

  std::uint32_t degree(NodeId v) const {
    const std::uint32_t* at = r.csr->offsets.data() + v.index();
    return at[1] - at[0];
  }

  bool load(const OrderedPartition& stable, const graph::Csr& graph) {
    nodes = stable.nodes_;
    if (!r.load(nodes, stable.starts_, graph)) return false;
    r.open_count = 0;
    r.mixed_degrees = false;
    open_entries = 0;
    const std::span<const std::uint32_t> bounds = stable.starts_;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
      if (bounds[i + 1] - bounds[i] > 1)
        for (std::uint32_t q = bounds[i]; q < bounds[i + 1]; ++q) open_entries += degree(nodes[q]);
    std::fill_n(touch.begin(), r.n, 0u);
    level_cursor.clear();
    history_nodes.clear();
    history_firsts.clear();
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
    history_nodes.insert(history_nodes.end(), nodes.begin(), nodes.end());
    const std::size_t from = history_firsts.size();
    history_firsts.resize(from + n);
    std::uint32_t* out = history_firsts.data() + from;
    // Every place is up to date between steps.
    for (std::uint32_t q = 0; q < n; ++q) out[q] = r.place[nodes[q].index()];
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
    r.mark[cs] = SmallRefiner::never;
    r.cell_end[cs + 1] = ce;
    r.mark[cs + 1] = ce - cs == 2 ? SmallRefiner::never : 0;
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

OrderedPartition OrderedPartition::refine(const graph::Graph& g) && {
  const std::size_t n = g.node_count();
  const graph::Csr& csr = g.record();  // neighbour runs without touching the graph's shared count
  if (n <= SmallRefiner::max_nodes) {
    SmallRefiner& small = small_refiner();
    if (small.load(nodes_, starts_, csr)) {
      small.run();
      small.bounds(starts_);
      return std::move(*this);
    }
  } else if (covers_each_node_once(nodes_, n)) {
    // One refiner per thread keeps its buffers from call to call: the
    // search refines once per node it enters.
    thread_local PartitionRefiner r;
    r.rank.resize(n);
    for (std::size_t k = 0; k < nodes_.size(); ++k) r.rank[nodes_[k].index()] = static_cast<std::uint32_t>(k);
    r.load(std::move(*this), csr);
    r.run(true);
    return r.finish(OrderedPartition{}, r.rank);
  }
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

OrderedPartition OrderedPartition::individualize_refined(std::size_t j, NodeId v, const graph::Graph& g) const {
  const std::size_t n = g.node_count();
  if (n > SmallRefiner::max_nodes || j >= cell_count()) return individualize(j, v).refine(g);
  const auto c = cell(j);
  const auto at = std::ranges::find(c, v);
  check(at != c.end(), "individualized node belongs to its cell");
  // [v] and the rest of cell j, in place of cell j.
  OrderedPartition out;
  out.nodes_ = nodes_;
  const std::uint32_t cs = starts_[j];
  const auto k = static_cast<std::uint32_t>(at - c.begin());
  std::copy_backward(out.nodes_.begin() + cs, out.nodes_.begin() + cs + k, out.nodes_.begin() + cs + k + 1);
  out.nodes_[cs] = v;
  out.starts_.reserve(starts_.size() + 1);
  out.starts_.assign(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(j) + 1);
  if (c.size() > 1) out.starts_.push_back(cs + 1);
  out.starts_.insert(out.starts_.end(), starts_.begin() + static_cast<std::ptrdiff_t>(j) + 1, starts_.end());
  SmallRefiner& small = small_refiner();
  if (!small.load_individualized(out.nodes_, out.starts_, g.record(), cs)) return std::move(out).refine(g);
  small.run();
  small.bounds(out.starts_);
  return out;
}

namespace {

// A spare kept by this thread, or a new one where none is left.
template <class T>
std::unique_ptr<T> spare_or_new(std::vector<std::unique_ptr<T>>& spare) {
  if (spare.empty()) return std::make_unique<T>();
  auto p = std::move(spare.back());
  spare.pop_back();
  return p;
}

// Refiners of paths that have ended, kept per thread with their buffers for
// the next path (paths may nest, so each takes one of its own).
std::vector<std::unique_ptr<PartitionRefiner>>& spare_refiners() {
  thread_local std::vector<std::unique_ptr<PartitionRefiner>> spare;
  return spare;
}

// The same for the paths of small graphs.
std::vector<std::unique_ptr<SmallPath>>& spare_small_paths() {
  thread_local std::vector<std::unique_ptr<SmallPath>> spare;
  return spare;
}

// What `every_branch_alike_by` keeps per thread from call to call.
struct BranchScratch {
  PartitionRefiner branch;  // the partitions of the branches
  PartitionRefiner path;    // the path walked again where it kept no record
  std::vector<std::uint32_t> root_of;
  std::vector<std::uint32_t> joined;
  std::vector<NodeId> branch_nodes;
};

// Not inlined, for the reason given at `small_refiner`.
[[gnu::noinline]] BranchScratch& branch_scratch() {
  thread_local BranchScratch scratch;
  return scratch;
}

}  // namespace

PartitionPath::PartitionPath(const OrderedPartition& stable, const graph::Graph& g, bool general) {
  if (!general && g.node_count() <= SmallRefiner::max_nodes) {
    // The small refiner's load checks the partition itself.
    small_ = spare_or_new(spare_small_paths());
    check(small_->load(stable, g.record()), "a search path partitions every node once");
    return;
  }
  check(covers_each_node_once(stable.nodes(), g.node_count()), "a search path partitions every node once");
  refiner_ = spare_or_new(spare_refiners());
  refiner_->load_copy(stable, g.record());
  refiner_->levels.clear();
  refiner_->history.clear();
  refiner_->history_complete = true;
}

PartitionPath::~PartitionPath() {
  if (small_) {
    auto& spare = spare_small_paths();
    if (spare.size() < 4) spare.push_back(std::move(small_));
    return;
  }
  auto& spare = spare_refiners();
  if (refiner_ && spare.size() < 4) spare.push_back(std::move(refiner_));
}

std::size_t PartitionPath::step(std::size_t entity_count) {
  if (small_) return small_->step(entity_count);
  PartitionRefiner& r = *refiner_;
  // A discrete partition has no branch cell: no need to look for one.
  cursor_ = r.first.size() == r.nodes.size() ? static_cast<std::uint32_t>(r.nodes.size())
                                             : r.branch_cell(cursor_, entity_count);
  if (cursor_ == r.nodes.size()) return 0;
  const std::size_t size = r.size_of(r.id_at(cursor_));
  r.record_level(cursor_);
  r.individualize_first(cursor_);
  r.run(false);
  return size;
}

std::span<const NodeId> PartitionPath::nodes() const { return small_ ? small_->nodes : refiner_->nodes; }

bool PartitionPath::every_branch_alike_by(const OrderedPartition& stable, std::size_t entity_count,
                                          std::uint64_t budget, void* check,
                                          bool (*call)(void*, std::span<const NodeId>)) const {
  const auto alike = [&](std::span<const NodeId> leaf) { return call(check, leaf); };
  if (!is_discrete()) return false;
  const std::span<const NodeId> walked_nodes = nodes();
  const graph::Csr& csr = small_ ? *small_->r.csr : *refiner_->csr;
  const auto n = static_cast<std::uint32_t>(walked_nodes.size());
  // Buffers kept per thread from call to call: a refiner for the branches,
  // and the orbits of the maps found so far, joined node by node (a forest
  // of roots, reset on the nodes it touched).
  BranchScratch& scratch = branch_scratch();
  PartitionRefiner& branch = scratch.branch;
  std::vector<std::uint32_t>& root_of = scratch.root_of;
  std::vector<std::uint32_t>& joined = scratch.joined;
  if (root_of.size() < n) {
    root_of.resize(n);
    std::iota(root_of.begin(), root_of.end(), 0u);
  }
  const auto find = [&](std::uint32_t v) {
    while (root_of[v] != v) v = root_of[v] = root_of[root_of[v]];
    return v;
  };
  const auto forget = [&] {
    for (const std::uint32_t v : joined) root_of[v] = v;
    joined.clear();
  };
  // A map that was found alike is an automorphism fixing every node taken
  // before its step: its cycles join orbits of the group at that step and at
  // every step above it.
  const auto join = [&](std::span<const NodeId> leaf) {
    for (std::uint32_t q = 0; q < n; ++q) {
      const std::uint32_t u = walked_nodes[q].index(), x = leaf[q].index();
      if (u == x) continue;
      const std::uint32_t ru = find(u), rx = find(x);
      if (ru == rx) continue;
      const std::uint32_t lo = std::min(ru, rx), hi = std::max(ru, rx);
      root_of[hi] = lo;
      joined.push_back(hi);
    }
  };
  const std::uint64_t copy_cost = 1 + n / 16;
  std::uint64_t spent = 0;
  // Each other node of a branch cell (at `node_at` in the partition before
  // the step) is walked down to a leaf unless a map found already puts it in
  // the orbit of the node the path took; either way it is shown to be in
  // that orbit. `descend(q)` walks from the node at position q, counting its
  // steps, and gives the leaf, or nothing where the work passes the budget.
  const auto branch_off = [&](std::uint32_t cursor, std::uint32_t ce, const auto& node_at, const auto& descend) {
    const std::uint32_t taken = find(node_at(cursor));
    // Each orbit found so far other than that one (they lie inside the
    // cell, each named by its least node) may cost a copy and a step.
    std::uint64_t open = 0;
    for (std::uint32_t q = cursor + 1; q < ce; ++q) {
      const std::uint32_t x = node_at(q);
      open += find(x) == x && x != taken ? 1 : 0;
    }
    if (spent + open * (copy_cost + 1) > budget) return false;
    for (std::uint32_t q = cursor + 1; q < ce; ++q) {
      if (find(node_at(q)) == taken) continue;
      spent += copy_cost;
      if (spent > budget) return false;
      const std::optional<std::span<const NodeId>> leaf = descend(q);
      if (!leaf || leaf->empty() || !alike(*leaf)) return false;
      join(*leaf);
    }
    return ++spent <= budget;
  };
  // The walk of `branch_off` on a copy of the partition `start()` brings
  // back; an empty leaf where it is not discrete.
  const auto descend_by = [&](std::uint32_t cursor, std::uint32_t q,
                              const auto& start) -> std::optional<std::span<const NodeId>> {
    start();
    branch.bring_to_front(cursor, q);
    // A discrete partition has no branch cell: no need to look for one.
    for (std::uint32_t a = cursor; a < n; a = branch.first.size() == n ? n : branch.branch_cell(a, entity_count)) {
      if (++spent > budget) return std::nullopt;
      branch.individualize_first(a);
      branch.run(false);
    }
    if (branch.first.size() != n) return std::span<const NodeId>();
    return std::span<const NodeId>(branch.nodes);
  };
  bool alike_all = true;
  if (small_ && small_->history_complete) {
    // Any discrete leaf below a branch serves: the branches are walked on
    // the small refiner as it comes, from the partitions the path recorded
    // on its way down, deepest first, so that the maps found below a step
    // serve the steps above it.
    const SmallPath& walked = *small_;
    std::vector<NodeId>& branch_nodes = scratch.branch_nodes;
    for (std::size_t k = walked.level_cursor.size(); k-- > 0 && alike_all;) {
      const std::uint32_t cursor = walked.level_cursor[k];
      const NodeId* at = walked.history_nodes.data() + std::size_t{n} * k;
      const std::uint32_t* firsts = walked.history_firsts.data() + std::size_t{n} * k;
      std::uint32_t ce = cursor + 1;
      while (ce < n && firsts[ce] == cursor) ++ce;
      alike_all = branch_off(
          cursor, ce, [&](std::uint32_t q) { return static_cast<std::uint32_t>(at[q].index()); },
          [&](std::uint32_t q) -> std::optional<std::span<const NodeId>> {
            SmallRefiner& r = small_refiner();
            r.load_level(branch_nodes, at, firsts, csr);
            std::rotate(branch_nodes.begin() + cursor, branch_nodes.begin() + q, branch_nodes.begin() + q + 1);
            for (std::uint32_t a = cursor; a < n; a = r.is_discrete() ? n : r.branch_cell(a, entity_count)) {
              if (++spent > budget) return std::nullopt;
              r.individualize_front(a);
            }
            if (!r.is_discrete()) return std::span<const NodeId>();
            return std::span<const NodeId>(branch_nodes);
          });
    }
    forget();
    return alike_all;
  }
  if (!small_ && refiner_->history_complete) {
    const PartitionRefiner& walked = *refiner_;
    // The partitions before each step, recorded on the way down, deepest
    // first, so that the maps found below a step serve the steps above it.
    for (std::size_t k = walked.levels.size(); k-- > 0 && alike_all;) {
      const std::uint32_t cursor = walked.levels[k].cursor;
      const std::uint32_t* at = walked.history.data() + walked.levels[k].at;
      // Nodes, positions, cell ids, firsts and ends, one block after another.
      const std::uint32_t id = at[2 * std::size_t{n} + at[cursor]];
      const std::uint32_t ce = at[3 * std::size_t{n} + walked.levels[k].cells + id];
      alike_all = branch_off(
          cursor, ce, [&](std::uint32_t q) { return at[q]; },
          [&](std::uint32_t q) { return descend_by(cursor, q, [&] { branch.restore_level(walked, k); }); });
    }
    forget();
    return alike_all;
  }
  // The path walked again from `stable`; the maps found at one step fix
  // nodes the steps above it have not taken, so they serve that step only.
  PartitionRefiner& path = scratch.path;
  path.load_copy(stable, csr);
  for (std::uint32_t cursor = path.branch_cell(0, entity_count); cursor < n;
       cursor = path.branch_cell(cursor, entity_count)) {
    const std::uint32_t ce = path.end[path.id_at(cursor)];
    alike_all = branch_off(
        cursor, ce, [&](std::uint32_t q) { return static_cast<std::uint32_t>(path.nodes[q].index()); },
        [&](std::uint32_t q) { return descend_by(cursor, q, [&] { branch.copy_state(path); }); });
    forget();
    if (!alike_all) return false;
    path.individualize_first(cursor);
    path.run(false);
  }
  return true;
}

bool PartitionPath::is_discrete() const {
  return small_ ? small_->r.is_discrete() : refiner_->first.size() == refiner_->nodes.size();
}

std::vector<NodeId> PartitionPath::entity_order(std::size_t entity_count) const {
  std::vector<NodeId> out;
  out.reserve(entity_count);
  for (NodeId v : nodes())
    if (v.index() < entity_count) out.push_back(v);
  return out;
}

std::vector<NodeId> OrderedPartition::entity_order(std::size_t entity_count) const {
  std::vector<NodeId> out;
  for (NodeId v : nodes_)
    if (v.index() < entity_count) out.push_back(v);
  return out;
}

}  // namespace vesk::ir
