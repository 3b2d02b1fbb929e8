#pragma once
// Count vectors of the nodes of one cell, held sparse or ranked: what the
// refiners of `OrderedPartition::refine` split a cell by.

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::ir {

namespace detail {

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
inline std::strong_ordering compare_counts(std::span<const CellCount> a, std::span<const CellCount> b) {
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
inline bool covers_each_node_once(std::span<const NodeId> nodes, std::size_t node_count) {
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

}  // namespace detail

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

}  // namespace vesk::ir
