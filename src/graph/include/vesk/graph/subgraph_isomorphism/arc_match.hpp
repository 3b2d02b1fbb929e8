#pragma once
// The ArcMatch matcher: every compatibility question is settled before the
// search, into a domain of candidate host nodes per pattern node (made
// arc-consistent) and, per pattern edge, the list of compatible host node pairs
// (arcs). The search then asks no callback at all.
//
// Domains: entry (i, j) may be 1 only when j passes the structural tests for
// i (structure_filter.hpp), the node predicate accepts (i, j) (not asked
// otherwise) and, for every self-loop entry (i, e) of i in stored order,
// `find_edge(j, j)` reports a loop h that the edge predicate accepts for (e, h).
// The domains are built and made arc-consistent as candidate_rows.hpp says
// (self-loops left out): an entry (u, x) stays only when, for every pattern
// edge e between u and some w, some neighbour entry (y, f) of x has (w, y) in
// the domains and the edge predicate accepts (e, f).
// Arcs: for every pattern edge {u, w}, u < w, the pairs (x, y) with x in u's
// domain ascending and (y, f) running over x's neighbour entries in stored
// order, y in w's domain and (e, f) accepted; the list of (w, u) holds the same
// pairs swapped. Two nodes joined by parallel pattern edges keep the pairs of the
// edge that comes last in stored order that every earlier one allowed as well,
// so each of those edges constrains the match. A list is kept as one bit per
// host neighbour entry: entry (y, f) in the run of x stands for the pair
// (x, y), and the list of (w, u) sets the entry of the same edge in the run of
// y. So the pairs starting at x come in the order of x's run (by neighbour,
// parallel edges by edge id), as in a list sorted by first node. A list takes
// 2·E_H bits however many pairs it holds, or, when it holds fewer than one
// pair per 32 entries, 4 bytes per pair (its entries, ascending); the pairs
// starting at x cost x's run (or a binary search) to find, and whether (x, y)
// is in a list a search of x's run.
//
// Order: singleton domains first, then the core (neither singleton nor a leaf),
// each phase choosing again and again, among the candidates next to an ordered
// node if any, the one with the most neighbour entries pointing at ordered
// nodes, then at frontier nodes, then at untouched nodes, then the highest
// degree, the smallest domain, the smallest id; then the leaves (degree 1, not a
// singleton), largest domain first, ascending id among equal sizes.
//
// Search at position d for node v: without an assigned neighbour, the host nodes
// of v's domain ascending; otherwise the pivot is the assigned neighbour p with
// the shortest list (p, v) (the first in stored order among equals), the
// candidates are the y of its pairs (image of p, y), in list order, and each
// must be free and have the pair (y, image of r) in the list (v, r) of every
// assigned neighbour r. The search runs on an explicit stack.
//
// Steps of a budget: those of building and reducing the domains
// (candidate_rows.hpp); one per pattern node and domain entry to bound the arc
// lists' size, then one per domain entry plus one per neighbour entry of
// its host node when the arcs are listed; in the search one per visit of a
// position (the first and each return to it), one per candidate tried and,
// for a position drawn from its pivot's list, the look-ups in arc lists (a
// list kept as bits one, a list of entries one plus the bits of its length,
// for its binary search): that of the pivot's pairs when the position opens,
// and, for each candidate, that in the list of every assigned neighbour; for
// a position whose candidates are its domain row, one plus 1/64 per host node
// each time it starts; the path reduction's steps are
// stated with it. Domains left unfinished when the steps run out are not
// searched. The domains and the arc lists count against matcher_table_bytes.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/candidate_rows.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/graph/subgraph_isomorphism/isomorphism_cells.hpp"
#include "vesk/graph/subgraph_isomorphism/structure_filter.hpp"

namespace vesk::graph::arc_match {

// A host node pair (x, y): u at x and w at y are compatible across the pattern
// edge between u and w.
struct Arc {
  std::uint32_t x;
  std::uint32_t y;
  friend constexpr bool operator==(Arc, Arc) = default;
};

class ArcMatchDomains {
 public:
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

  ArcMatchDomains(std::size_t pattern_nodes, std::size_t host_nodes) : rows_(pattern_nodes, host_nodes) {}

  // The bytes the domains of a P × H search take.
  static std::uint64_t domain_bytes(std::uint64_t pattern_nodes, std::uint64_t host_nodes) {
    return candidates::CandidateRows::bytes(pattern_nodes, host_nodes);
  }
  // The most bytes one arc list over a host of `host_edges` edges takes when
  // it holds at most `pairs` pairs, and what the host's entry tables take.
  static std::uint64_t list_bytes(std::uint64_t host_edges, std::uint64_t pairs) {
    return std::min((2 * host_edges + 63) / 64 * 8, 4 * pairs) + sizeof(List);
  }
  static std::uint64_t host_table_bytes(std::uint64_t host_edges) { return 16 * host_edges; }

  std::size_t host_count() const { return rows_.cols(); }
  std::size_t pattern_count() const { return rows_.rows(); }
  bool at(std::size_t i, std::size_t j) const { return rows_.at(i, j); }
  void set(std::size_t i, std::size_t j) { rows_.set(i, j); }
  void reset(std::size_t i, std::size_t j) { rows_.clear(i, j); }
  std::size_t domain_size(std::size_t i) const { return rows_.ones(i); }
  // The first domain entry of row i at or after host node j, or the width.
  std::size_t next_in_domain(std::size_t i, std::size_t j) const { return rows_.next_one(i, j); }
  candidates::CandidateRows& rows() { return rows_; }

  // The host the arc lists are kept over; once, before the first `store`.
  void bind_host(const Csr& hc);

  // The slot of the list under (u, w), or `none` when there is no such key.
  std::uint32_t slot(std::uint32_t u, std::uint32_t w) const {
    const auto it = keys_.find(key(u, w));
    return it == keys_.end() ? none : it->second;
  }
  // The slot of the list under (u, w); stops when there is no such key.
  std::uint32_t slot_of(std::uint32_t u, std::uint32_t w) const {
    const std::uint32_t s = slot(u, w);
    check(s != none, "no entry found for key");
    return s;
  }
  // The number of pairs in list s.
  std::uint64_t arc_count(std::uint32_t s) const { return lists_[s].count; }
  // List s in its order: by first node ascending, then by the first node's
  // neighbour entries in stored order.
  std::vector<Arc> list(std::uint32_t s) const;

  // The pairs of list s that start at host node x are the entries
  // entry_at(s, pos), pos in [cursor.pos, cursor.end), that are not `none`.
  struct Cursor {
    std::uint32_t pos;
    std::uint32_t end;
  };
  Cursor pairs_at(std::uint32_t s, std::uint32_t x) const {
    const List& l = lists_[s];
    if (l.dense) return {hc_->offsets[x], hc_->offsets[x + 1]};
    const auto lo = std::lower_bound(l.entries.begin(), l.entries.end(), hc_->offsets[x]);
    auto hi = lo;
    while (hi != l.entries.end() && *hi < hc_->offsets[x + 1]) ++hi;
    return {static_cast<std::uint32_t>(lo - l.entries.begin()), static_cast<std::uint32_t>(hi - l.entries.begin())};
  }
  std::uint32_t entry_at(std::uint32_t s, std::uint32_t pos) const {
    const List& l = lists_[s];
    if (!l.dense) return l.entries[pos];
    return ((l.bits[pos / 64] >> (pos % 64)) & 1U) ? pos : none;
  }
  // The host node that host neighbour entry k points at, and the node whose
  // run holds it.
  std::uint32_t entry_node(std::uint32_t k) const { return hc_->neighbors[k].node.value; }
  std::uint32_t entry_owner(std::uint32_t k) const { return owner_[k]; }
  // The steps a look-up in list s costs: a scan of a host run when it is kept
  // as bits, a binary search of its entries otherwise.
  std::uint64_t lookup_steps(std::uint32_t s) const {
    const List& l = lists_[s];
    return l.dense ? 1 : 1 + static_cast<std::uint64_t>(std::bit_width(l.entries.size()));
  }
  bool any_starting_at(std::uint32_t s, std::uint32_t x) const {
    const Cursor c = pairs_at(s, x);
    for (std::uint32_t pos = c.pos; pos < c.end; ++pos)
      if (entry_at(s, pos) != none) return true;
    return false;
  }
  bool contains(std::uint32_t s, Arc arc) const {
    const List& l = lists_[s];
    if (!l.dense) {
      const Cursor c = pairs_at(s, arc.x);
      for (std::uint32_t pos = c.pos; pos < c.end; ++pos)
        if (entry_node(l.entries[pos]) == arc.y) return true;
      return false;
    }
    const Neighbor* base = hc_->neighbors.data();
    const Neighbor* b = base + hc_->offsets[arc.x];
    const Neighbor* e = base + hc_->offsets[arc.x + 1];
    // Runs are sorted by neighbour.
    if (e - b > 16)
      b = std::lower_bound(b, e, arc.y, [](const Neighbor& n, std::uint32_t y) { return n.node.value < y; });
    for (; b != e && b->node.value <= arc.y; ++b) {
      const auto k = static_cast<std::uint32_t>(b - base);
      if (b->node.value == arc.y && ((l.bits[k / 64] >> (k % 64)) & 1U)) return true;
    }
    return false;
  }
  // Stores the pairs of the entries set in `forward` (one bit per host
  // neighbour entry, list_words() words) under (u, w), u < w, and the same
  // pairs swapped under (w, u), replacing both lists. A list holding fewer
  // pairs than one per 32 entries is kept as its sorted entries instead.
  void store(std::uint32_t u, std::uint32_t w, const std::vector<std::uint64_t>& forward);
  // Drops the pairs (x, y) of list (u, w), u < w, for which `gone(x, y)`
  // holds, and their mirrors in (w, u); answers whether it dropped any.
  template <class Gone>
  bool drop_pairs(std::uint32_t u, std::uint32_t w, Gone gone) {
    const std::uint32_t f = slot_of(u, w);
    const std::uint32_t b = slot_of(w, u);
    const bool dropped = drop_from(lists_[f], [&](std::uint32_t k) { return gone(owner_[k], entry_node(k)); });
    if (dropped) drop_from(lists_[b], [&](std::uint32_t k) { return gone(entry_node(k), owner_[k]); });
    return dropped;
  }
  // Words of a list kept as bits.
  std::size_t list_words() const { return words_; }

 private:
  struct List {
    bool dense = false;
    std::vector<std::uint64_t> bits;     // dense: one bit per host neighbour entry
    std::vector<std::uint32_t> entries;  // otherwise: the entries, ascending
    std::uint64_t count = 0;
  };
  static std::uint64_t key(std::uint32_t u, std::uint32_t w) { return (std::uint64_t{u} << 32) | w; }
  std::uint32_t new_slot(std::uint64_t k);
  template <class Gone>
  static bool drop_from(List& l, Gone gone) {
    const std::uint64_t before = l.count;
    if (!l.dense) {
      std::erase_if(l.entries, gone);
      l.count = l.entries.size();
      return l.count != before;
    }
    for (std::size_t i = 0; i < l.bits.size(); ++i)
      for (std::uint64_t word = l.bits[i]; word != 0; word &= word - 1) {
        const auto k = static_cast<std::uint32_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(word)));
        if (!gone(k)) continue;
        l.bits[i] &= ~(std::uint64_t{1} << (k % 64));
        --l.count;
      }
    return l.count != before;
  }

  candidates::CandidateRows rows_;
  const Csr* hc_ = nullptr;
  // Per host neighbour entry: the node whose run holds it, and the entry of
  // the same edge in the other end's run.
  std::vector<std::uint32_t> owner_;
  std::vector<std::uint32_t> twin_;
  std::size_t words_ = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> keys_;
  std::vector<List> lists_;
};

// Removes from u's domain every host node without support in w's domain across
// pattern edge e; answers whether it removed anything.
template <class EdgePred>
bool arcmatch_reduce_side(const Graph& host, ArcMatchDomains& d, std::uint32_t u, std::uint32_t w, EdgeId e,
                          EdgePred& edge_pred, SearchSteps* steps = nullptr) {
  const Csr& hc = host.record();
  bool removed = false;
  if (!take_steps(steps, 1 + d.host_count() / 64)) return false;
  for (std::size_t j = d.next_in_domain(u, 0); j < d.host_count(); j = d.next_in_domain(u, j + 1)) {
    if (!take_steps(steps, 1 + (hc.offsets[j + 1] - hc.offsets[j]))) return false;
    bool supported = false;
    for (std::uint32_t k = hc.offsets[j]; k < hc.offsets[j + 1]; ++k) {
      const Neighbor entry = hc.neighbors[k];
      if (d.at(w, entry.node.index()) && edge_pred(e, entry.edge)) {
        supported = true;
        break;
      }
    }
    if (!supported) {
      d.reset(u, j);
      removed = true;
    }
  }
  return removed;
}

// The domains and arc table of one search; unfinished when `steps` run out.
// `given`: the structural tests, when the caller built them (for this pattern
// and host).
template <class NodePred, class EdgePred>
ArcMatchDomains arcmatch_vertex_domains(const Graph& pattern, const Graph& host, NodePred& node_pred,
                                        EdgePred& edge_pred, SearchSteps* steps = nullptr,
                                        const candidates::StructureFilter* given = nullptr) {
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  const auto pn = static_cast<std::uint32_t>(pc.node_count);
  const auto hn = static_cast<std::uint32_t>(hc.node_count);
  if (!candidates::reserve_table_bytes(steps, ArcMatchDomains::domain_bytes(pn, hn))) return ArcMatchDomains(0, 0);
  ArcMatchDomains d(pn, hn);
  std::optional<candidates::StructureFilter> own;
  if (given == nullptr) own.emplace(pattern, host, steps);
  const candidates::StructureFilter& filter = given != nullptr ? *given : *own;
  auto admit = [&](std::uint32_t i, std::uint32_t j) {
    if (!filter.admits(i, j)) return false;
    if (!node_pred(NodeId(i), NodeId(j))) return false;
    for (const Neighbor entry : pc.run(NodeId(i))) {
      if (entry.node.value != i) continue;
      const std::optional<EdgeId> h = host.find_edge(NodeId(j), NodeId(j));
      if (!h || !edge_pred(entry.edge, *h)) return false;
    }
    return true;
  };
  if (!candidates::build_rows(pattern, host, d.rows(), admit, edge_pred, steps)) return d;
  {
    candidates::Propagator<EdgePred> propagator(pattern, host, d.rows(), edge_pred, true, steps);
    propagator.push_all();
    if (!propagator.run(false)) return d;
  }
  // A list of edge (u, w) holds at most one pair per neighbour entry of a
  // domain entry of u, and its mirror as many.
  std::uint64_t list_bytes = ArcMatchDomains::host_table_bytes(hc.edge_count);
  for (std::uint32_t u = 0; u < pn; ++u) {
    if (!take_steps(steps, 1 + d.domain_size(u))) return d;
    std::uint64_t pairs = 0;
    for (std::size_t x = d.next_in_domain(u, 0); x < hn; x = d.next_in_domain(u, x + 1))
      pairs += hc.offsets[x + 1] - hc.offsets[x];
    for (const Neighbor entry : pc.run(NodeId(u)))
      if (u < entry.node.value) list_bytes += 2 * ArcMatchDomains::list_bytes(hc.edge_count, pairs);
  }
  if (!candidates::reserve_table_bytes(steps, ArcMatchDomains::domain_bytes(pn, hn) + list_bytes)) return d;
  d.bind_host(hc);
  std::vector<std::uint64_t> forward;
  for (std::uint32_t u = 0; u < pn; ++u)
    for (const Neighbor entry : pc.run(NodeId(u))) {
      const std::uint32_t w = entry.node.value;
      if (u >= w) continue;
      forward.assign(d.list_words(), 0);
      // A further edge between u and w (parallel pattern edges) keeps only the
      // pairs that the edges before it allowed too, so that every one of them
      // constrains the match.
      const std::uint32_t before = d.slot(u, w);
      for (std::size_t x = d.next_in_domain(u, 0); x < hn; x = d.next_in_domain(u, x + 1)) {
        if (!take_steps(steps, 1 + (hc.offsets[x + 1] - hc.offsets[x]))) return d;
        for (std::uint32_t k = hc.offsets[x]; k < hc.offsets[x + 1]; ++k) {
          const Neighbor h = hc.neighbors[k];
          if (!d.at(w, h.node.index()) || !edge_pred(entry.edge, h.edge)) continue;
          if (before != ArcMatchDomains::none && !d.contains(before, {static_cast<std::uint32_t>(x), h.node.value}))
            continue;
          forward[k / 64] |= std::uint64_t{1} << (k % 64);
        }
      }
      d.store(u, w, forward);
    }
  return d;
}

// Path reduction, run only for path_length > 2: for every pattern node s and
// every simple pattern path from s (every open path of exactly path_length
// nodes, every shorter one of at least 3 nodes that cannot grow, every cycle of
// 3 to path_length - 1 nodes through s), removes from s's domain each host node
// from which the path cannot be walked injectively along the arc lists, then
// drops the arcs and domain entries that lose their support, until nothing
// changes. It removes only host nodes no match can use. With `steps`, each
// pattern path extension, each arc a host walk tries and each visit of a level
// of the walk is a step, finding the pairs at the walk's last node costs a
// look-up in the list (as in the search), each path
// verified one plus 1/64 per host node, and the propagation, edge by edge
// around the nodes whose domains shrank, one per arc of the edge and one per
// domain entry of its ends it checks; when they run out
// the reduction stops, the domains unfinished.
void arcmatch_path_reduction(const Graph& pattern, ArcMatchDomains& d, std::uint64_t path_length,
                             SearchSteps* steps = nullptr);

// The pattern edges as pairs (u, w), u < w, one per neighbour entry, u ascending.
std::vector<std::pair<std::uint32_t, std::uint32_t>> arcmatch_query_edges(const Graph& pattern);

// Drops the pairs of the list (u, w), u < w, whose ends are not both still in
// the domains, and their mirrors in (w, u); answers whether any pair was
// dropped.
bool arcmatch_drop_pairs_both(ArcMatchDomains& d, std::uint32_t u, std::uint32_t w);

// The three counts of arcmatch_neighbor_split.
struct NeighborSplit {
  std::uint32_t ordered = 0;
  std::uint32_t frontier = 0;
  std::uint32_t untouched = 0;
  friend constexpr bool operator==(NeighborSplit, NeighborSplit) = default;
};

// Counts the neighbour entries (w, e) of v: ordered if w is ordered, frontier if
// w is unordered and has a neighbour entry pointing at an ordered node,
// untouched otherwise.
NeighborSplit arcmatch_neighbor_split(const Graph& pattern, std::span<const std::uint8_t> ordered, NodeId v);

// The order of the pattern nodes for the search.
std::vector<NodeId> arcmatch_variable_ordering(const Graph& pattern, const ArcMatchDomains& d);

// What the search needs per position, fixed once the order is known.
struct SearchPlan {
  std::vector<std::uint32_t> node;  // pattern node at each position
  // Parents of position c (neighbour entries of its node pointing at earlier
  // positions, in stored order): parent_node and the slot of the list (v, r),
  // at [parent_start[c], parent_start[c + 1]).
  std::vector<std::uint32_t> parent_start;
  std::vector<std::uint32_t> parent_node;
  std::vector<std::uint32_t> parent_slot;
  // The pivot's node and the slot of the list (pivot, v); `none` without parents.
  std::vector<std::uint32_t> pivot_node;
  std::vector<std::uint32_t> pivot_slot;
};

SearchPlan arcmatch_plan(const Graph& pattern, const ArcMatchDomains& d, std::span<const NodeId> order);

inline constexpr std::uint32_t unassigned = std::numeric_limits<std::uint32_t>::max();

// Runs the search from position `depth` (the nodes of earlier positions
// assigned); each match is written into `output` and handed to `adapter`.
// With `cells` (isomorphism_cells.hpp, their fixed pairs those of the
// assignment), a candidate must also share its node's cell, and fixing the
// pair must leave the cells balanced.
template <class Adapter>
auto arcmatch_search(const SearchPlan& plan, const ArcMatchDomains& d, std::size_t depth,
                     std::span<std::uint32_t> assignment, std::span<std::uint8_t> used, std::span<std::uint64_t> output,
                     Adapter& adapter, IsomorphismCells* cells = nullptr) -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const std::size_t p = plan.node.size();
  const std::size_t hn = d.host_count();
  check(assignment.size() == p && output.size() == p && used.size() == hn && depth <= p,
        "index out of range: ArcMatch state sized for other graphs");

  auto report = [&]() -> Flow {
    for (std::size_t i = 0; i < p; ++i) {
      check(assignment[i] != unassigned, "complete match");
      output[i] = assignment[i];
    }
    return adapter(std::span<const std::uint64_t>(output.data(), output.size()));
  };
  if (depth == p) return report();

  struct Level {
    std::uint32_t slot;  // the pivot's list; `none`: the domain row
    std::size_t pos;     // next host node of the row, or next neighbour entry of the pivot's image
    std::size_t end;
    std::size_t cells = 0;  // the cells' state before this level's pair
  };
  std::vector<Level> levels(p - depth);
  // The steps of each position past `depth`: of opening it on its pivot's list
  // (finding the pairs at the pivot's image), and of a candidate drawn from
  // that list (the candidate, and its look-up in the list of every parent).
  std::vector<std::uint64_t> open_steps(p - depth, 0);
  std::vector<std::uint64_t> candidate_steps(p - depth, 1);
  for (std::size_t c = depth; c < p; ++c) {
    if (plan.pivot_slot[c] == ArcMatchDomains::none) continue;
    open_steps[c - depth] = d.lookup_steps(plan.pivot_slot[c]);
    for (std::uint32_t k = plan.parent_start[c]; k < plan.parent_start[c + 1]; ++k)
      candidate_steps[c - depth] += d.lookup_steps(plan.parent_slot[k]);
  }
  auto open = [&](std::size_t c) -> Level {
    if (plan.pivot_slot[c] == ArcMatchDomains::none) {
      // Its scan of the domain row is paid before it starts; a level that
      // cannot pay starts empty, and the search gives up at its next step.
      if (!adapter.step(1 + hn / 64)) return {ArcMatchDomains::none, hn, hn};
      return {ArcMatchDomains::none, d.next_in_domain(plan.node[c], 0), hn};
    }
    const std::uint32_t g = assignment[plan.pivot_node[c]];
    check(g != unassigned, "parent assigned");
    // A level that cannot pay starts empty, as above.
    if (!adapter.step(open_steps[c - depth])) return {plan.pivot_slot[c], 0, 0};
    const ArcMatchDomains::Cursor cursor = d.pairs_at(plan.pivot_slot[c], g);
    return {plan.pivot_slot[c], cursor.pos, cursor.end};
  };
  auto supported = [&](std::size_t c, std::uint32_t y) -> bool {
    for (std::uint32_t k = plan.parent_start[c]; k < plan.parent_start[c + 1]; ++k)
      if (!d.contains(plan.parent_slot[k], {y, assignment[plan.parent_node[k]]})) return false;
    return true;
  };

  // Whether the pair fixes in the cells (and the level's state to return to).
  const auto fixed = [&](Level& level, std::uint32_t v, std::uint32_t y) {
    if (cells == nullptr) return true;
    level.cells = cells->mark();
    return cells->admits(v, y) && cells->fix(v, y, adapter.steps());
  };
  const auto unfix = [&](const Level& level) {
    if (cells != nullptr) cells->undo(level.cells);
  };
  const std::size_t cells_at_start = cells != nullptr ? cells->mark() : 0;
  std::size_t top = 0;
  // Out of steps: the assigned positions released, as after a stop.
  const auto give_up = [&] {
    for (std::size_t k = top; k-- > 0;) {
      const std::uint32_t pv = plan.node[depth + k];
      used[assignment[pv]] = 0;
      assignment[pv] = unassigned;
    }
    if (cells != nullptr) cells->undo(cells_at_start);
    return Flow::continue_();
  };
  levels[0] = open(depth);
  for (;;) {
    Level& level = levels[top];
    const std::size_t c = depth + top;
    const std::uint32_t v = plan.node[c];
    bool placed = false;
    std::uint32_t y = 0;
    // Each visit of a level is a step, the first and every return to it.
    if (!adapter.step()) return give_up();
    if (level.slot == ArcMatchDomains::none) {
      while (level.pos < level.end) {
        if (!adapter.step()) return give_up();
        y = static_cast<std::uint32_t>(level.pos);
        level.pos = d.next_in_domain(v, level.pos + 1);
        if (!used[y] && fixed(level, v, y)) {
          placed = true;
          break;
        }
      }
    } else {
      while (level.pos < level.end) {
        const std::uint32_t k = d.entry_at(level.slot, static_cast<std::uint32_t>(level.pos++));
        if (k == ArcMatchDomains::none) continue;
        // The candidate, and each parent whose list it may be looked up in.
        if (!adapter.step(candidate_steps[top])) return give_up();
        y = d.entry_node(k);
        if (!used[y] && (cells == nullptr || cells->admits(v, y)) && supported(c, y) && fixed(level, v, y)) {
          placed = true;
          break;
        }
      }
    }
    if (!placed) {
      if (top == 0) return Flow::continue_();
      --top;
      const std::uint32_t pv = plan.node[depth + top];
      used[assignment[pv]] = 0;
      assignment[pv] = unassigned;
      unfix(levels[top]);
      continue;
    }
    assignment[v] = y;
    used[y] = 1;
    if (c + 1 == p) {
      Flow flow = report();
      used[y] = 0;
      assignment[v] = unassigned;
      unfix(level);
      if (flow.is_stop()) {
        give_up();
        return flow;
      }
      continue;
    }
    ++top;
    levels[top] = open(c + 1);
  }
}

// The whole search for the frame.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, std::uint64_t path_length, NodePred& node_pred, EdgePred& edge_pred,
         Adapter& adapter) -> ControlFlow<typename Adapter::Value> {
  const candidates::StructureFilter filter(pattern, host, adapter.steps());
  ArcMatchDomains d = arcmatch_vertex_domains(pattern, host, node_pred, edge_pred, adapter.steps(), &filter);
  IsomorphismCells cells(pattern, host, filter.colours());
  if (steps_exhausted(adapter.steps()) || !take_steps(adapter.steps(), cells.work()))
    return ControlFlow<typename Adapter::Value>::continue_();
  if (path_length > 2) {
    arcmatch_path_reduction(pattern, d, path_length, adapter.steps());
    if (steps_exhausted(adapter.steps())) return ControlFlow<typename Adapter::Value>::continue_();
  }
  const std::vector<NodeId> order = arcmatch_variable_ordering(pattern, d);
  const SearchPlan plan = arcmatch_plan(pattern, d, order);
  std::vector<std::uint32_t> assignment(pattern.node_count(), unassigned);
  std::vector<std::uint8_t> used(host.node_count(), 0);
  std::vector<std::uint64_t> output(pattern.node_count(), 0);
  return arcmatch_search(plan, d, 0, std::span<std::uint32_t>(assignment), std::span<std::uint8_t>(used),
                         std::span<std::uint64_t>(output), adapter, cells.active() ? &cells : nullptr);
}

}  // namespace vesk::graph::arc_match
