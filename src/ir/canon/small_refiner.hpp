#pragma once
// The refiner of partitions of small graphs, its partition held in fixed
// arrays and its cells ranked with few data-dependent branches.

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cell_counts.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::ir::detail {

// `yes` when `c`, else `no`, by masks: compilers turn conditional
// expressions into branches where they see fit, which mispredict on data.
inline std::uint32_t choose(bool c, std::uint32_t yes, std::uint32_t no) {
  return no ^ ((yes ^ no) & (std::uint32_t{0} - static_cast<std::uint32_t>(c)));
}

// Sorts a[0, S) ascending by a fixed network of compare-exchanges, without
// branches: each exchange two selects on one comparison, which compilers
// make conditional moves (fewer instructions than masks, where min and max
// each got a branch of their own).
// Inlined by force: it runs once per node ranked, and a call costs about as
// much as the network.
template <std::size_t S>
[[gnu::always_inline]] inline void sort_network(std::array<std::uint32_t, S>& a) {
  const auto cx = [&a](std::size_t i, std::size_t j) __attribute__((always_inline)) {
    const std::uint32_t x = a[i], y = a[j];
    const bool lt = y < x;
    a[i] = lt ? y : x;
    a[j] = lt ? x : y;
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
// gives the groups, their sizes and every node's place in one sweep (its
// keys, when narrow, each compared with all the distinct keys at once: most
// cells of more than four nodes hold two to five); other cells are ranked by
// counting (a node's rank is the number of lesser keys plus that of equal
// keys before it) or sorted, and their groups read off the ranked keys.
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
  // Cells of more nodes than this, whose keys are narrow, are scanned for
  // few distinct keys before any ranking: in smaller ones most keys are new
  // to the scan, and its branch on whether a key is new mispredicts.
  static constexpr std::uint32_t scanned_from = 8;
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
  // With `open_entries`, also gives there the neighbour entries of the
  // nodes in cells of more than one node.
  bool load(std::vector<NodeId>& p_nodes, std::span<const std::uint32_t> bounds, const graph::Csr& graph,
            std::uint64_t* open_entries = nullptr) {
    const std::size_t count = graph.node_count;
    if (p_nodes.size() != count || count > max_nodes) return false;
    n = static_cast<std::uint32_t>(count);
    // Every place starts as `never`, a value no cell has (and a fill of
    // bytes): a node met twice is seen.
    std::fill_n(place.begin(), n, never);
    std::fill_n(mark.begin(), n + 1, 0u);
    open_count = 0;
    cells = static_cast<std::uint32_t>(bounds.size() - 1);
    // Every node is met once: the open cells' entries are all of them less
    // those of the single nodes, read where they are met.
    const std::uint32_t* const offsets = graph.offsets.data();
    const NodeId* const at = p_nodes.data();
    std::uint32_t single_entries = 0;
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
      const std::uint32_t s = bounds[i], e = bounds[i + 1];
      if (e - s == 1) {
        // Most cells of a stable partition hold one node: taken without
        // the loop over a cell's nodes.
        const std::uint32_t v = at[s].index();
        if (v >= n || place[v] != never) return false;
        place[v] = s;
        cell_end[s] = e;
        mark[s] = never;
        if (open_entries != nullptr) single_entries += offsets[v + 1] - offsets[v];
        continue;
      }
      for (std::uint32_t k = s; k < e; ++k) {
        const std::uint32_t v = at[k].index();
        if (v >= n || place[v] != never) return false;
        place[v] = s;
      }
      cell_end[s] = e;
      if (e - s > 1) {
        open[open_count++] = s;
      } else {
        mark[s] = never;  // an empty cell, in a partition given otherwise
      }
    }
    if (open_entries != nullptr) *open_entries = graph.neighbors.size() - single_entries;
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

  // The words `save_level` writes for a partition of n nodes.
  static std::size_t level_words(std::uint32_t count) { return 3 * std::size_t{count} + 2; }

  // Writes the state of a stable partition (between refinements) to `out`,
  // `level_words(n)` of them: every place, and every cell's end and mark by
  // its first position.
  void save_level(std::uint32_t* out) const {
    std::copy_n(place.begin(), n, out);
    std::copy_n(cell_end.begin(), n + 1, out + n);
    std::copy_n(mark.begin(), n + 1, out + 2 * std::size_t{n} + 1);
  }

  // Loads a stable partition of every node of `graph`, its nodes `from`
  // in order, saved by `save_level` to `saved` on a refiner of `count`
  // cells at stamp `at_stamp`, into `p_nodes`, which refinement then
  // rewrites in place.
  void load_level(std::vector<NodeId>& p_nodes, const NodeId* from, const std::uint32_t* saved, std::uint32_t count,
                  std::uint32_t at_stamp, const graph::Csr& graph) {
    n = static_cast<std::uint32_t>(graph.node_count);
    p_nodes.assign(from, from + n);
    std::copy_n(saved, n, place.begin());
    std::copy_n(saved + n, n + 1, cell_end.begin());
    std::copy_n(saved + 2 * std::size_t{n} + 1, n + 1, mark.begin());
    cells = count;
    // Every mark saved is below the next stamp, or `never`.
    stamp = at_stamp;
    csr = &graph;
    nodes = p_nodes.data();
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
    // The distinct keys, while they are few.
    std::uint32_t distinct = 0;
    if (size > vector_from && slots * place_bits < 32) {
      // Keys below 2^31: most larger cells hold few distinct keys, found by
      // comparing each key with all of them at once.
      if (size > scanned_from && split_by_few_keys(cs, ce)) return;
      if (size <= counted_cell && slots * place_bits <= key_bits) return rank_by_lanes(cs, ce);
      distinct = few_groups + 1;
    } else if (size <= 4) {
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

  // Up to `few_groups` distinct keys below 2^31, held where a key is
  // compared with all of them at once (in registers, where the loop that
  // fills them keeps them).
  struct SeenKeys {
#if defined(__SSE2__)
    // Slots not yet filled hold a value above every key.
    __m128i lo = _mm_set1_epi32(-1), hi = _mm_set1_epi32(-1);
    // Bit t set where slot t holds `key`.
    std::uint32_t hits(std::uint32_t key) const {
      const __m128i b = _mm_set1_epi32(static_cast<int>(key));
      const __m128i eq = _mm_packs_epi32(_mm_cmpeq_epi32(lo, b), _mm_cmpeq_epi32(hi, b));
      return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(eq, _mm_setzero_si128())));
    }
    // `key` into slot t, in the registers: a store and a wide load would
    // wait on each other.
    void add(std::uint32_t t, std::uint32_t key) {
      const __m128i b = _mm_set1_epi32(static_cast<int>(key));
      const __m128i at = _mm_set1_epi32(static_cast<int>(t));
      const __m128i in_lo = _mm_cmpeq_epi32(_mm_setr_epi32(0, 1, 2, 3), at);
      const __m128i in_hi = _mm_cmpeq_epi32(_mm_setr_epi32(4, 5, 6, 7), at);
      lo = _mm_or_si128(_mm_andnot_si128(in_lo, lo), _mm_and_si128(in_lo, b));
      hi = _mm_or_si128(_mm_andnot_si128(in_hi, hi), _mm_and_si128(in_hi, b));
    }
#else
    std::array<std::uint32_t, few_groups> slot = [] {
      std::array<std::uint32_t, few_groups> a;
      a.fill(~std::uint32_t{0});
      return a;
    }();
    std::uint32_t hits(std::uint32_t key) const {
      std::uint32_t h = 0;
      for (std::uint32_t t = 0; t < few_groups; ++t) h |= static_cast<std::uint32_t>(slot[t] == key) << t;
      return h;
    }
    void add(std::uint32_t t, std::uint32_t key) { slot[t] = key; }
#endif
  };

  // Splits the cell at [cs, ce), whose keys are below 2^31, by `split_few`
  // where it holds at most `few_groups` distinct keys (true), each key
  // compared with every distinct key seen before it at once; false where it
  // holds more.
  bool split_by_few_keys(std::uint32_t cs, std::uint32_t ce) {
    const std::uint32_t size = ce - cs;
    SeenKeys seen;
    // The first key is always new: only the others ask.
    const auto first_key = static_cast<std::uint32_t>(keys[0]);
    seen.add(0, first_key);
    distinct_keys[0] = first_key;
    group_of[0] = 0;
    std::uint32_t distinct = 1;
    for (std::uint32_t k = 1; k < size; ++k) {
      const auto key = static_cast<std::uint32_t>(keys[k]);
      std::uint32_t hits = seen.hits(key);
      if (hits == 0) {
        if (distinct == few_groups) return false;
        seen.add(distinct, key);
        distinct_keys[distinct] = key;
        hits = std::uint32_t{1} << distinct++;
      }
      group_of[k] = static_cast<std::uint8_t>(std::countr_zero(hits));
    }
    if (distinct > 1) split_few(cs, ce, distinct);
    return true;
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
  // Nodes are counted and placed by their keys' order of first sight, in
  // `group_of`; only the distinct keys are ranked.
  void split_few(std::uint32_t cs, std::uint32_t ce, std::uint32_t distinct) {
    const std::uint32_t size = ce - cs;
    std::array<std::uint32_t, few_groups> count{}, first, next;
    for (std::uint32_t k = 0; k < size; ++k) ++count[group_of[k]];
    // The distinct keys in ascending order (each one's rank among them).
    std::array<std::uint8_t, few_groups> by_rank;
    for (std::uint32_t t = 0; t < distinct; ++t) {
      std::uint32_t below = 0;
      for (std::uint32_t u = 0; u < distinct; ++u) below += distinct_keys[u] < distinct_keys[t] ? 1 : 0;
      by_rank[below] = static_cast<std::uint8_t>(t);
    }
    std::uint32_t at = cs, largest = cs, largest_size = 0;
    for (std::uint32_t r = 0; r < distinct; ++r) {
      const std::uint32_t t = by_rank[r];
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
    std::uint32_t g = cs;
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
    }
    // The first of the largest groups, found group by group: cheaper than
    // keeping it node by node, the groups being fewer than the nodes.
    std::uint32_t largest = cs, largest_size = cell_end[cs] - cs;
    for (std::uint32_t s = cell_end[cs]; s < ce; s = cell_end[s]) {
      const std::uint32_t size = cell_end[s] - s;
      const bool larger = size > largest_size;
      largest_size = choose(larger, size, largest_size);
      largest = choose(larger, s, largest);
    }
    record_split(cs, ce, largest);
  }

  // Queues the cells (other than single nodes) beside the nodes at [from, to).
  void queue_beside(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t* const offsets = csr->offsets.data();
    const graph::Neighbor* const neighbors = csr->neighbors.data();
    // The count and the stamp held in registers: the arrays written in the
    // loop could otherwise hold them for all the compiler knows.
    const std::uint32_t now = stamp;
    std::uint32_t queued = open_count;
    for (std::uint32_t q = from; q < to; ++q) {
      const std::uint32_t v = nodes[q].index();
      for (std::uint32_t i = offsets[v], e = offsets[v + 1]; i < e; ++i) {
        const std::uint32_t c = place[neighbors[i].node.index()];
        const std::uint32_t m = mark[c];
        open[queued] = c;
        queued += m < now ? 1 : 0;
        mark[c] = std::max(m, now);  // a single node's mark stays above every stamp
      }
    }
    open_count = queued;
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
[[gnu::noinline]] SmallRefiner& small_refiner();

}  // namespace vesk::ir::detail
