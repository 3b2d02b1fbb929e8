#include "vesk/graph/subgraph_isomorphism/arc_match.hpp"

#include <set>
#include <tuple>

namespace vesk::graph::arc_match {

void ArcMatchDomains::bind_host(const Csr& hc) {
  check(hc_ == nullptr && hc.node_count == host_count(), "index out of range: arc lists bound to one host");
  hc_ = &hc;
  const std::size_t entries = hc.neighbors.size();
  words_ = (entries + 63) / 64;
  owner_.resize(entries);
  twin_.resize(entries);
  constexpr std::uint32_t unseen = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> first(hc.edge_count, unseen);
  for (std::uint32_t x = 0; x < hc.node_count; ++x)
    for (std::uint32_t k = hc.offsets[x]; k < hc.offsets[x + 1]; ++k) {
      owner_[k] = x;
      const std::size_t e = hc.neighbors[k].edge.index();
      if (first[e] == unseen) {
        first[e] = k;
      } else {
        twin_[k] = first[e];
        twin_[first[e]] = k;
      }
    }
}

std::uint32_t ArcMatchDomains::new_slot(std::uint64_t k) {
  const auto [it, fresh] = keys_.try_emplace(k, static_cast<std::uint32_t>(lists_.size()));
  if (fresh) lists_.emplace_back();
  return it->second;
}

void ArcMatchDomains::store(std::uint32_t u, std::uint32_t w, const std::vector<std::uint64_t>& forward) {
  check(hc_ != nullptr && forward.size() == words_, "index out of range: arc list sized for another host");
  std::uint64_t count = 0;
  for (const std::uint64_t word : forward) count += static_cast<std::uint64_t>(std::popcount(word));
  List f;
  List b;
  f.count = b.count = count;
  f.dense = b.dense = count >= 2 * words_;
  if (f.dense) {
    f.bits = forward;
    b.bits.assign(words_, 0);
  }
  for (std::size_t i = 0; i < words_; ++i)
    for (std::uint64_t word = forward[i]; word != 0; word &= word - 1) {
      const auto k = static_cast<std::uint32_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(word)));
      const std::uint32_t t = twin_[k];
      if (f.dense) {
        b.bits[t / 64] |= std::uint64_t{1} << (t % 64);
      } else {
        f.entries.push_back(k);
        b.entries.push_back(t);
      }
    }
  std::sort(b.entries.begin(), b.entries.end());
  lists_[new_slot(key(u, w))] = std::move(f);
  lists_[new_slot(key(w, u))] = std::move(b);
}

std::vector<Arc> ArcMatchDomains::list(std::uint32_t s) const {
  std::vector<Arc> out;
  if (hc_ == nullptr) return out;
  for (std::uint32_t x = 0; x < hc_->node_count; ++x) {
    const Cursor c = pairs_at(s, x);
    for (std::uint32_t pos = c.pos; pos < c.end; ++pos)
      if (const std::uint32_t k = entry_at(s, pos); k != none) out.push_back({x, entry_node(k)});
  }
  return out;
}

NeighborSplit arcmatch_neighbor_split(const Graph& pattern, std::span<const std::uint8_t> ordered, NodeId v) {
  const Csr& pc = pattern.record();
  check(ordered.size() == pc.node_count, "index out of range: ordered flags sized for another pattern");
  NeighborSplit split;
  for (const Neighbor entry : pc.run(v)) {
    const std::size_t w = entry.node.index();
    if (ordered[w]) {
      ++split.ordered;
      continue;
    }
    bool touched = false;
    for (const Neighbor next : pc.run(entry.node))
      if (ordered[next.node.index()]) {
        touched = true;
        break;
      }
    if (touched)
      ++split.frontier;
    else
      ++split.untouched;
  }
  return split;
}

namespace {

// One selection phase: orders, again and again, the best admitted unordered
// node until none is left. Smaller keys are better: nodes next to an ordered
// node first, then (-ordered, -frontier, -untouched, -degree, size, id). Only
// the keys of nodes within two edges of a newly ordered node change, so each
// choice costs its neighbourhood.
template <class Filter>
void arcmatch_order_phase(const Csr& pc, std::span<const std::size_t> sizes, std::vector<std::uint8_t>& ordered,
                          std::vector<std::uint32_t>& touch, std::vector<NodeId>& order, Filter admit) {
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::size_t, std::uint32_t>;
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  auto key_of = [&](std::uint32_t v) -> Key {
    NeighborSplit split;
    for (const Neighbor entry : pc.run(NodeId(v))) {
      const std::size_t w = entry.node.index();
      if (ordered[w])
        ++split.ordered;
      else if (touch[w] > 0)
        ++split.frontier;
      else
        ++split.untouched;
    }
    return {-std::int64_t{split.ordered},
            -std::int64_t{split.frontier},
            -std::int64_t{split.untouched},
            -std::int64_t{pc.offsets[v + 1] - pc.offsets[v]},
            sizes[v],
            v};
  };
  std::set<Key> queue;
  std::vector<Key> keys(n);
  for (std::uint32_t v = 0; v < n; ++v)
    if (!ordered[v] && admit(v)) {
      keys[v] = key_of(v);
      queue.insert(keys[v]);
    }
  std::vector<std::uint32_t> stale;
  while (!queue.empty()) {
    const std::uint32_t best = std::get<5>(*queue.begin());
    queue.erase(queue.begin());
    ordered[best] = 1;
    order.emplace_back(best);
    stale.clear();
    for (const Neighbor entry : pc.run(NodeId(best))) {
      const std::uint32_t w = entry.node.value;
      ++touch[w];
      stale.push_back(w);
      for (const Neighbor next : pc.run(entry.node)) stale.push_back(next.node.value);
    }
    for (const std::uint32_t v : stale) {
      if (ordered[v] || !admit(v)) continue;
      const Key fresh = key_of(v);
      if (fresh == keys[v]) continue;
      queue.erase(keys[v]);
      keys[v] = fresh;
      queue.insert(fresh);
    }
  }
}

}  // namespace

std::vector<NodeId> arcmatch_variable_ordering(const Graph& pattern, const ArcMatchDomains& d) {
  const Csr& pc = pattern.record();
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  check(d.pattern_count() == n, "index out of range: domains of another pattern");
  std::vector<std::size_t> sizes(n);
  for (std::uint32_t v = 0; v < n; ++v) sizes[v] = d.domain_size(v);
  auto degree = [&](std::uint32_t v) { return pc.offsets[v + 1] - pc.offsets[v]; };
  auto singleton = [&](std::uint32_t v) { return sizes[v] == 1; };
  auto leaf = [&](std::uint32_t v) { return degree(v) == 1 && !singleton(v); };

  std::vector<std::uint8_t> ordered(n, 0);
  // touch[w]: neighbour entries of w pointing at ordered nodes.
  std::vector<std::uint32_t> touch(n, 0);
  std::vector<NodeId> order;
  order.reserve(n);
  arcmatch_order_phase(pc, sizes, ordered, touch, order, singleton);
  arcmatch_order_phase(pc, sizes, ordered, touch, order, [&](std::uint32_t v) { return !singleton(v) && !leaf(v); });
  std::vector<std::uint32_t> tail;
  for (std::uint32_t v = 0; v < n; ++v)
    if (!ordered[v] && leaf(v)) tail.push_back(v);
  std::stable_sort(tail.begin(), tail.end(), [&](std::uint32_t a, std::uint32_t b) { return sizes[a] > sizes[b]; });
  for (const std::uint32_t v : tail) order.emplace_back(v);
  check(order.size() == n, "every pattern node is ordered once");
  return order;
}

SearchPlan arcmatch_plan(const Graph& pattern, const ArcMatchDomains& d, std::span<const NodeId> order) {
  const Csr& pc = pattern.record();
  check(order.size() == pc.node_count, "index out of range: an order lists every pattern node");
  std::vector<std::uint32_t> position(pc.node_count, 0);
  for (std::size_t c = 0; c < order.size(); ++c) position[order[c].index()] = static_cast<std::uint32_t>(c);
  SearchPlan plan;
  for (std::size_t c = 0; c < order.size(); ++c) {
    const std::uint32_t v = order[c].value;
    plan.node.push_back(v);
    plan.parent_start.push_back(static_cast<std::uint32_t>(plan.parent_node.size()));
    std::uint32_t pivot = ArcMatchDomains::none;
    std::uint32_t pivot_slot = ArcMatchDomains::none;
    std::size_t pivot_len = 0;
    for (const Neighbor entry : pc.run(order[c])) {
      const std::uint32_t w = entry.node.value;
      if (w == v || position[w] >= c) continue;
      plan.parent_node.push_back(w);
      plan.parent_slot.push_back(d.slot_of(v, w));
      const std::uint32_t s = d.slot_of(w, v);
      if (pivot == ArcMatchDomains::none || d.arc_count(s) < pivot_len) {
        pivot = w;
        pivot_slot = s;
        pivot_len = d.arc_count(s);
      }
    }
    plan.pivot_node.push_back(pivot);
    plan.pivot_slot.push_back(pivot_slot);
  }
  plan.parent_start.push_back(static_cast<std::uint32_t>(plan.parent_node.size()));
  return plan;
}

// Path reduction -------------------------------------------------------------

std::vector<std::pair<std::uint32_t, std::uint32_t>> arcmatch_query_edges(const Graph& pattern) {
  const Csr& pc = pattern.record();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t u = 0; u < pc.node_count; ++u)
    for (const Neighbor entry : pc.run(NodeId(u)))
      if (u < entry.node.value) out.emplace_back(u, entry.node.value);
  return out;
}

bool arcmatch_drop_pairs_both(ArcMatchDomains& d, std::uint32_t u, std::uint32_t w) {
  return d.drop_pairs(u, w, [&](std::uint32_t x, std::uint32_t y) { return !d.at(u, x) || !d.at(w, y); });
}

namespace {

// One level of a host walk: the list it follows and the neighbour entries of
// the previous image left to try.
struct WalkLevel {
  std::uint32_t slot;
  std::uint32_t pos;
  std::uint32_t end;
};

// Whether the host walk [x] can be completed along `path` (m entries; a closed
// path ends with its first node again). `on_walk` is all clear on entry and on
// return.
// Every arc tried is a step of `steps`; when they run out the answer is true
// (nothing is removed on a walk not finished).
bool arcmatch_verify_path_dfs(const ArcMatchDomains& d, std::span<const std::uint32_t> path, bool closed,
                              std::uint32_t x, std::vector<std::uint32_t>& walk, std::vector<std::uint8_t>& on_walk,
                              std::vector<WalkLevel>& levels, SearchSteps* steps) {
  const std::size_t m = path.size();
  if (m <= 1) return true;
  walk.assign(1, x);
  on_walk[x] = 1;
  levels.clear();
  auto open = [&](std::size_t j) {
    // Level j chooses the image of path[j], next to the image of path[j - 1].
    const std::uint32_t s = d.slot(path[j - 1], path[j]);
    if (s == ArcMatchDomains::none) {
      levels.push_back({s, 0, 0});
    } else {
      // Finding the pairs at the walk's last node is a look-up in the list,
      // paid as the search pays it; out of steps, the next step ends the walk.
      take_steps(steps, d.lookup_steps(s));
      const ArcMatchDomains::Cursor c = d.pairs_at(s, walk[j - 1]);
      levels.push_back({s, c.pos, c.end});
    }
  };
  bool success = false;
  open(1);
  while (!levels.empty() && !success) {
    const std::size_t j = levels.size();
    WalkLevel& level = levels.back();
    bool descended = false;
    // Each visit of a level is a step, the first and every return to it.
    if (!take_steps(steps, 1)) {
      success = true;
      break;
    }
    while (level.pos < level.end) {
      const std::uint32_t k = d.entry_at(level.slot, level.pos++);
      if (k == ArcMatchDomains::none) continue;
      if (!take_steps(steps, 1)) {
        success = true;
        break;
      }
      const std::uint32_t y = d.entry_node(k);
      if (closed && j == m - 1) {
        if (y == walk[0]) {
          success = true;
          break;
        }
        continue;
      }
      if (on_walk[y]) continue;
      walk.push_back(y);
      on_walk[y] = 1;
      if (walk.size() == m) {
        success = true;
        break;
      }
      open(j + 1);
      descended = true;
      break;
    }
    if (success || descended) continue;
    levels.pop_back();
    if (!levels.empty()) {
      on_walk[walk.back()] = 0;
      walk.pop_back();
    }
  }
  for (const std::uint32_t h : walk) on_walk[h] = 0;
  return success;
}

struct Reducer {
  ArcMatchDomains& d;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  // The edges (indices into `edges`) at each pattern node.
  std::vector<std::vector<std::uint32_t>> at_node;
  std::vector<std::uint32_t> walk;
  std::vector<std::uint8_t> on_walk;
  std::vector<WalkLevel> levels;
  // Edges whose lists and ends are to be checked again.
  std::vector<std::uint32_t> queue;
  std::vector<std::uint8_t> queued;
  SearchSteps* steps;
  // Whether a removal has been propagated: the first one checks every edge,
  // since the lists of parallel pattern edges may leave domain entries without
  // a pair before any removal; later ones start from a closed state.
  bool swept = false;

  void push(std::uint32_t k) {
    if (queued[k]) return;
    queued[k] = 1;
    queue.push_back(k);
  }
  void push_node(std::uint32_t v) {
    for (const std::uint32_t k : at_node[v]) push(k);
  }

  // Removes from side u of edge (u, w) every host node without a pair left in
  // the list (u, w); queues the edges at u when it removed any.
  bool drop_unsupported(std::uint32_t u, std::uint32_t w) {
    const std::uint32_t s = d.slot_of(u, w);
    if (!take_steps(steps, 1 + d.domain_size(u) + d.host_count() / 1024)) return false;
    bool removed = false;
    for (std::size_t x = d.next_in_domain(u, 0); x < d.host_count(); x = d.next_in_domain(u, x + 1))
      if (!d.any_starting_at(s, static_cast<std::uint32_t>(x))) {
        d.reset(u, x);
        removed = true;
      }
    if (removed) push_node(u);
    return true;
  }

  // Drops, edge by edge around the nodes whose domains shrank, the pairs that
  // left the domains and the domain entries that lost their last pair, until
  // nothing changes; false when the steps ran out.
  bool propagate() {
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t k = queue[head];
      queued[k] = 0;
      const auto [u, w] = edges[k];
      if (!take_steps(steps, 1 + d.arc_count(d.slot_of(u, w)) + d.list_words() / 16)) return false;
      arcmatch_drop_pairs_both(d, u, w);
      if (!drop_unsupported(u, w) || !drop_unsupported(w, u)) return false;
    }
    queue.clear();
    return true;
  }

  void verify(std::span<const std::uint32_t> path, bool closed) {
    check(!path.empty(), "index out of range: an empty path");
    const std::uint32_t p0 = path[0];
    if (!take_steps(steps, 1 + d.host_count() / 64)) return;
    bool removed = false;
    for (std::size_t x = d.next_in_domain(p0, 0); x < d.host_count(); x = d.next_in_domain(p0, x + 1)) {
      if (arcmatch_verify_path_dfs(d, path, closed, static_cast<std::uint32_t>(x), walk, on_walk, levels, steps))
        continue;
      d.reset(p0, x);
      removed = true;
    }
    if (!removed || steps_exhausted(steps)) return;
    if (!swept)
      for (std::uint32_t k = 0; k < edges.size(); ++k) push(k);
    else
      push_node(p0);
    swept = true;
    if (!propagate()) {
      for (const std::uint32_t k : queue) queued[k] = 0;
      queue.clear();
    }
  }
};

}  // namespace

void arcmatch_path_reduction(const Graph& pattern, ArcMatchDomains& d, std::uint64_t path_length, SearchSteps* steps) {
  const Csr& pc = pattern.record();
  check(d.pattern_count() == pc.node_count, "index out of range: domains of another pattern");
  if (path_length <= 2) return;
  Reducer reducer{d,
                  arcmatch_query_edges(pattern),
                  std::vector<std::vector<std::uint32_t>>(pc.node_count),
                  {},
                  std::vector<std::uint8_t>(d.host_count(), 0),
                  {},
                  {},
                  {},
                  steps};
  reducer.queued.assign(reducer.edges.size(), 0);
  for (std::uint32_t k = 0; k < reducer.edges.size(); ++k) {
    reducer.at_node[reducer.edges[k].first].push_back(k);
    reducer.at_node[reducer.edges[k].second].push_back(k);
  }

  // The walk over simple pattern paths from each start node, on an explicit
  // stack: one frame per path node, holding its next neighbour entry and whether
  // the path has been extended from it.
  struct Frame {
    std::uint32_t next;
    bool extended;
  };
  std::vector<std::uint32_t> path;
  std::vector<std::uint8_t> on_path(pc.node_count, 0);
  std::vector<Frame> frames;
  std::vector<std::uint32_t> closed;
  for (std::uint32_t s = 0; s < pc.node_count; ++s) {
    path.assign(1, s);
    on_path[s] = 1;
    frames.assign(1, Frame{pc.offsets[s], false});
    while (!frames.empty()) {
      // Every pattern path extension is a step; the reduction ends with the
      // steps.
      if (!take_steps(steps, 1)) return;
      Frame& f = frames.back();
      const std::uint32_t last = path.back();
      const std::size_t k = path.size();
      if (f.next == pc.offsets[last + 1]) {
        if (!f.extended && k >= 3) reducer.verify(path, false);
        frames.pop_back();
        on_path[last] = 0;
        path.pop_back();
        if (!frames.empty()) frames.back().extended = true;
        continue;
      }
      const std::uint32_t w = pc.neighbors[f.next++].node.value;
      if (w == path[0]) {
        if (k >= 3) {
          closed.assign(path.begin(), path.end());
          closed.push_back(path[0]);
          reducer.verify(closed, true);
        }
        continue;
      }
      if (on_path[w]) continue;
      path.push_back(w);
      on_path[w] = 1;
      if (path.size() == path_length) {
        reducer.verify(path, false);
        on_path[w] = 0;
        path.pop_back();
        f.extended = true;
        continue;
      }
      frames.push_back(Frame{pc.offsets[w], false});
    }
  }
}

}  // namespace vesk::graph::arc_match
