#include "vesk/graph/cycles/relevant.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>

#include "algorithms/blocks.hpp"
#include "cycles/normal_form.hpp"
#include "cycles/vismara_dag.hpp"
#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/cycles/basis.hpp"
#include "vesk/graph/derive.hpp"

namespace vesk::graph {

namespace {

constexpr std::uint32_t kNone = detail::kNoSlot;
using Dag = detail::VismaraDag;

// Every shortest path from the root to one slot, in the order of a walk that
// takes the target's predecessors slowest and those next to the root fastest;
// the first path is the representative one.
class PathWalk {
 public:
  void start(const Dag& dag, std::uint32_t target) {
    frames_.assign(1, Frame{target, 0});
    descend(dag);
  }

  bool advance(const Dag& dag) {
    for (std::size_t i = frames_.size(); i-- > 0;) {
      const Frame f = frames_[i];
      if (dag.slot(f.slot).distance == 0) continue;
      if (f.pos + 1 < dag.preds(f.slot).size()) {
        frames_[i].pos = f.pos + 1;
        frames_.resize(i + 1);
        descend(dag);
        return true;
      }
    }
    return false;
  }

  // The current path, root first.
  void write(const Dag& dag, std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) const {
    nodes.clear();
    edges.clear();
    for (std::size_t i = frames_.size(); i-- > 0;) {
      nodes.push_back(dag.slot(frames_[i].slot).node);
      if (i + 1 < frames_.size()) edges.push_back(dag.preds(frames_[i].slot)[frames_[i].pos].edge);
    }
  }

 private:
  struct Frame {
    std::uint32_t slot;
    std::uint32_t pos;
  };

  void descend(const Dag& dag) {
    while (dag.slot(frames_.back().slot).distance != 0) {
      const Frame f = frames_.back();
      frames_.push_back(Frame{dag.preds(f.slot)[f.pos].slot, 0});
    }
  }

  std::vector<Frame> frames_;
};

// Joins two root-first shortest paths into a cycle: by `e` between their last
// nodes (odd, `middle` absent) or through `middle` by e1 and e2. False when
// they do not form a simple cycle. `mark` is a whole-graph scratch table.
bool join_paths(const Csr& g, std::span<const NodeId> p1_nodes, std::span<const EdgeId> p1_edges,
                std::span<const NodeId> p2_nodes, std::span<const EdgeId> p2_edges, std::optional<NodeId> middle,
                EdgeId e1, EdgeId e2, std::vector<std::uint32_t>& mark, std::uint32_t& stamp,
                std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) {
  if (p1_nodes.empty() || p2_nodes.empty() || p1_nodes[0] != p2_nodes[0]) return false;
  std::size_t i = 0;
  while (i < p1_nodes.size() && i < p2_nodes.size() && p1_nodes[i] == p2_nodes[i]) ++i;
  if (++stamp == 0) {
    std::ranges::fill(mark, 0);
    stamp = 1;
  }
  for (std::size_t k = i; k < p1_nodes.size(); ++k) mark[p1_nodes[k].index()] = stamp;
  for (std::size_t k = i; k < p2_nodes.size(); ++k)
    if (mark[p2_nodes[k].index()] == stamp) return false;
  const NodeId last1 = p1_nodes.back();
  const NodeId last2 = p2_nodes.back();
  auto joins = [&](EdgeId e, NodeId a, NodeId b) {
    const auto [x, y] = g.edges[e.index()];
    return (x == a && y == b) || (x == b && y == a);
  };
  if (middle) {
    for (std::size_t k = i; k < p2_nodes.size(); ++k)
      if (p2_nodes[k] == *middle) return false;
    if (mark[middle->index()] == stamp) return false;
    if (!joins(e1, *middle, last1) || !joins(e2, *middle, last2)) return false;
  } else if (!joins(e1, last1, last2)) {
    return false;
  }
  nodes.assign(p1_nodes.begin() + static_cast<std::ptrdiff_t>(i - 1), p1_nodes.end());
  if (middle) nodes.push_back(*middle);
  for (std::size_t k = p2_nodes.size(); k-- > i;) nodes.push_back(p2_nodes[k]);
  if (!middle && nodes.size() <= 2) return false;
  edges.assign(p1_edges.begin() + static_cast<std::ptrdiff_t>(i - 1), p1_edges.end());
  edges.push_back(e1);
  if (middle) edges.push_back(e2);
  for (std::size_t k = p2_edges.size(); k-- > i - 1;) edges.push_back(p2_edges[k]);
  // The nodes are distinct, so in the simple graphs analysed here so are the
  // edges; `Cycle::normalized` checks them again.
  return true;
}

}  // namespace
struct RelevantCycleSearch::State {
  State(const Graph& input, std::uint64_t max_length, Route route, CycleWork& work) : input(input) {
    // The analysis, or none once the work runs out.
    const auto analyse = [&](std::uint64_t limit) {
      if (auto a = RelevantCycleAnalysis::new_within(analysed, limit, work))
        analysis = std::move(*a);
      else
        gave_up = true;
    };
    if (route == Route::Simple) {
      if (max_length < 3) return;
      analysed = input;
      analyse(max_length);
    } else {
      const Csr& g = input.record();
      std::vector<Endpoints> base;
      for (std::size_t e = 0; e < g.edge_count; ++e) {
        if (g.edges[e].first == g.edges[e].second) {
          loops.push_back(EdgeId::from_index(e));
        } else {
          base.push_back(g.edges[e]);
          edge_map.push_back(EdgeId::from_index(e));
        }
      }
      if (max_length == 0) {
        loops.clear();
        return;
      }
      if (max_length == 1) return;
      subdivision = subdivide_edges(Graph::new_(g.node_count, base));
      analysed = subdivision.graph;
      fallback = true;
      const std::uint64_t doubled =
          max_length >= (std::uint64_t{1} << 63) ? std::numeric_limits<std::uint64_t>::max() : 2 * max_length;
      analyse(doubled);
    }
  }

  const Graph& input;
  Graph analysed;
  SubdividedGraph subdivision;
  bool fallback = false;
  std::vector<EdgeId> loops;
  std::vector<EdgeId> edge_map;
  std::size_t next_loop = 0;

  RelevantCycleAnalysis analysis;
  bool gave_up = false;  // the work ran out before the analysis ended
  std::optional<Dag> dag;
  std::uint64_t dag_built = std::numeric_limits<std::uint64_t>::max();  // dag_index of the DAG in `dag`
  std::uint64_t dag_depth = 0;

  std::size_t family = 0;
  bool in_family = false;
  std::uint32_t slot_a = kNone;
  std::uint32_t slot_b = kNone;
  PathWalk walk_a;
  PathWalk walk_b;

  std::vector<std::uint32_t> mark;
  std::uint32_t stamp = 0;
  std::vector<NodeId> a_nodes;
  std::vector<EdgeId> a_edges;
  std::vector<NodeId> b_nodes;
  std::vector<EdgeId> b_edges;
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;

  // Opens the family: its DAG (rebuilt unless it is the one at hand and deep
  // enough) and the first path pair. False when an end is not in the DAG.
  bool open(const RelevantCycleFamily& f) {
    const std::uint64_t depth = f.prototype.length() / 2;
    if (!dag) {  // made for the first family with more than its prototype
      dag.emplace(analysed.record(), analysis.edge_component);
      mark.assign(analysed.node_count(), 0);
    }
    if (dag_built != f.dag_index || dag_depth < depth) {
      dag->build(f.component, f.root, depth);
      dag_built = f.dag_index;
      dag_depth = depth;
    }
    slot_a = dag->slot_of(f.ends.first);
    slot_b = dag->slot_of(f.ends.second);
    if (slot_a == kNone || slot_b == kNone || !dag->slot(slot_a).included || !dag->slot(slot_b).included) return false;
    walk_a.start(*dag, slot_a);
    walk_a.write(*dag, a_nodes, a_edges);
    walk_b.start(*dag, slot_b);
    return true;
  }

  void emit(const RelevantCycleFamily& f, Cycle& out) {
    walk_b.write(*dag, b_nodes, b_edges);
    const Csr& g = analysed.record();
    bool ok = false;
    if (const auto* odd = std::get_if<RelevantCycleFamily::Odd>(&f.kind))
      ok = join_paths(g, a_nodes, a_edges, b_nodes, b_edges, std::nullopt, odd->edge, EdgeId(), mark, stamp, nodes,
                      edges);
    else if (const auto* even = std::get_if<RelevantCycleFamily::Even>(&f.kind))
      ok = join_paths(g, a_nodes, a_edges, b_nodes, b_edges, even->middle, even->first_edge, even->second_edge, mark,
                      stamp, nodes, edges);
    check(ok, "paths in a Vismara family form a simple cycle");
    Cycle cycle = Cycle::normalized(analysed, nodes, edges);
    out = fallback ? Cycle::map_subdivision(cycle, input, subdivision, edge_map) : std::move(cycle);
  }

  bool next(Cycle& out) {
    if (next_loop < loops.size()) {
      const EdgeId e = loops[next_loop++];
      out = Cycle::normalized(input, {input.edge_endpoints(e).first}, {e});
      return true;
    }
    while (family < analysis.families.size()) {
      const RelevantCycleFamily& f = analysis.families[family];
      if (!in_family) {
        if (f.members == 1) {  // the prototype alone: no DAG needed
          ++family;
          out = fallback ? Cycle::map_subdivision(f.prototype, input, subdivision, edge_map) : f.prototype;
          return true;
        }
        if (!open(f)) {
          ++family;
          continue;
        }
        in_family = true;
        emit(f, out);
        return true;
      }
      if (walk_b.advance(*dag)) {
        emit(f, out);
        return true;
      }
      if (walk_a.advance(*dag)) {
        walk_a.write(*dag, a_nodes, a_edges);
        walk_b.start(*dag, slot_b);
        emit(f, out);
        return true;
      }
      in_family = false;
      ++family;
    }
    return false;
  }
};

RelevantCycleSearch::RelevantCycleSearch(const Graph& graph, std::uint64_t max_length, Route route) {
  CycleWork work = CycleWork::unbounded();
  state_ = std::make_unique<State>(graph, max_length, route, work);
}

RelevantCycleSearch::RelevantCycleSearch(const Graph& graph, std::uint64_t max_length, Route route, CycleWork& work)
    : state_(std::make_unique<State>(graph, max_length, route, work)) {}

bool RelevantCycleSearch::gave_up() const { return state_->gave_up; }

RelevantCycleSearch::~RelevantCycleSearch() = default;

RelevantCycleSearch::Route RelevantCycleSearch::route_for(const Graph& graph) {
  return graph.is_simple() ? Route::Simple : Route::Fallback;
}

bool RelevantCycleSearch::next(Cycle& out) { return state_->next(out); }

std::uint64_t RelevantCycleSearch::most_nodes_to_come_in_a_block() const {
  const State& s = *state_;
  // A self-loop is a block of its own.
  std::uint64_t most = s.next_loop < s.loops.size() ? 1 : 0;
  std::vector<std::uint64_t> per_block(s.analysis.components.size(), 0);
  for (std::size_t k = s.family; k < s.analysis.families.size(); ++k) {
    const RelevantCycleFamily& f = s.analysis.families[k];
    const std::uint64_t length = s.fallback ? f.prototype.length() / 2 : f.prototype.length();
    std::uint64_t& sum = per_block[f.component];
    sum = saturating_add(sum, saturating_mul(f.members, length));
    most = std::max(most, sum);
  }
  return most;
}

namespace {

// Blocks with a cycle space of at most this dimension are read from their
// cycle space directly (at most 2^6 - 1 sums to look at).
constexpr std::size_t kSmallBlockDimension = 6;

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// The relevant cycles of a simple graph whose blocks are all small, read
// from each block's cycle space instead of Vismara's searches: every sum of
// fundamental cycles that is one cycle, kept when it is independent of the
// strictly shorter cycles. None when a block is too large, or when two
// relevant cycles of one length L differ in fewer than L edges: only then can
// a Vismara family hold more than its prototype (two shortest paths to an
// end differ in fewer than L edges), and the family order would no longer be
// the plain order of the cycles. Otherwise every family is its prototype and
// the families come in prototype order (length, node list, edge list), which
// is what this returns.
// The working tables of `small_block_relevant_cycles`, kept per thread so
// that perception over a stream of molecules reuses them; dropped after a
// graph past kSmallBlockWorkKeep nodes or edges.
struct SmallBlockWork {
  struct Found {
    std::uint64_t edges;        // local edge mask
    std::uint32_t coordinates;  // which fundamental cycles sum to it
    std::uint32_t length;
  };
  detail::BlockList blocks;
  // Whole-graph tables: a node's index in the block at hand (none outside
  // it, restored after each block), an edge's index in the block that last
  // listed it (checked against the block before it is trusted).
  std::vector<std::uint32_t> local_edge, local_node;
  // Per block: tree parents, fundamental cycles, the cycles found.
  std::vector<std::uint32_t> parent_edge, depth, queue;
  std::vector<std::uint64_t> fundamental, incident;
  std::vector<Found> found;
  std::vector<Found> relevant;
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
};

constexpr std::size_t kSmallBlockWorkKeep = 65536;

// `over_budget` is set (and the list left empty) when the cycles of one block
// hold more than `block_budget` nodes.
std::optional<std::vector<Cycle>> small_block_relevant_cycles(const Graph& graph, std::uint64_t max_length,
                                                              std::uint64_t block_budget, bool& over_budget) {
  const Csr& g = graph.record();
  thread_local std::unique_ptr<SmallBlockWork> spare;
  std::unique_ptr<SmallBlockWork> work = spare ? std::move(spare) : std::make_unique<SmallBlockWork>();
  // Back to the thread on every way out, unless it grew too large.
  struct GiveBack {
    std::unique_ptr<SmallBlockWork>& to;
    std::unique_ptr<SmallBlockWork>& work;
    std::size_t size;
    ~GiveBack() {
      if (size <= kSmallBlockWorkKeep && !to) to = std::move(work);
    }
  } give_back{spare, work, std::max(g.node_count, g.edge_count)};
  SmallBlockWork& w = *work;
  w.blocks.assign(graph);
  std::vector<Cycle> out;
  if (w.blocks.size() == 0) return out;
  out.reserve(w.blocks.size());  // most blocks of a molecule are one ring
  using Found = SmallBlockWork::Found;
  std::vector<std::uint32_t>& local_edge = w.local_edge;
  std::vector<std::uint32_t>& local_node = w.local_node;
  if (local_edge.size() < g.edge_count) local_edge.resize(g.edge_count, kNone);
  if (local_node.size() < g.node_count) local_node.resize(g.node_count, kNone);
  std::vector<std::uint32_t>& parent_edge = w.parent_edge;
  std::vector<std::uint32_t>& depth = w.depth;
  std::vector<std::uint32_t>& queue = w.queue;
  std::vector<std::uint64_t>& fundamental = w.fundamental;
  std::vector<Found>& found = w.found;
  std::vector<Found>& relevant = w.relevant;
  std::vector<NodeId>& nodes = w.nodes;
  std::vector<EdgeId>& edges = w.edges;
  for (std::size_t bi = 0; bi < w.blocks.size(); ++bi) {
    const struct {
      std::span<const NodeId> nodes;
      std::span<const EdgeId> edges;
    } block{w.blocks.nodes(bi), w.blocks.edges(bi)};
    const std::size_t n = block.nodes.size();
    const std::size_t m = block.edges.size();
    if (m > 64 || m + 1 < n || m + 1 - n > kSmallBlockDimension) return std::nullopt;
    for (std::uint32_t j = 0; j < m; ++j) local_edge[block.edges[j].index()] = j;
    for (std::uint32_t i = 0; i < n; ++i) local_node[block.nodes[i].index()] = i;
    // Restores the node table however this block ends.
    struct Restore {
      std::vector<std::uint32_t>& table;
      std::span<const NodeId> nodes;
      ~Restore() {
        for (const NodeId v : nodes) table[v.index()] = kNone;
      }
    } restore{local_node, block.nodes};
    const auto in_block = [&](const Neighbor& nb) {
      const std::uint32_t j = local_edge[nb.edge.index()];
      return j != kNone && j < m && block.edges[j] == nb.edge;
    };
    // A breadth-first spanning tree from the first node; each edge off the
    // tree closes one fundamental cycle.
    parent_edge.assign(n, kNone);
    depth.assign(n, kNone);
    queue.assign(1, 0);
    depth[0] = 0;
    std::uint64_t tree = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t u = queue[head];
      for (const Neighbor& nb : g.run(block.nodes[u])) {
        if (!in_block(nb)) continue;
        const std::uint32_t v = local_node[nb.node.index()];
        if (depth[v] != kNone) continue;
        depth[v] = depth[u] + 1;
        parent_edge[v] = local_edge[nb.edge.index()];
        tree |= std::uint64_t{1} << parent_edge[v];
        queue.push_back(v);
      }
    }
    check(queue.size() == n, "a block is connected");
    const auto other_end = [&](std::uint32_t j, std::uint32_t u) {
      const auto [a, b] = g.edges[block.edges[j].index()];
      return local_node[(a == block.nodes[u] ? b : a).index()];
    };
    const auto up = [&](std::uint32_t u) { return other_end(parent_edge[u], u); };
    fundamental.clear();
    for (std::uint32_t j = 0; j < m; ++j) {
      if (tree >> j & 1) continue;
      const auto [a, b] = g.edges[block.edges[j].index()];
      std::uint32_t u = local_node[a.index()];
      std::uint32_t v = local_node[b.index()];
      std::uint64_t mask = std::uint64_t{1} << j;
      while (depth[u] > depth[v]) mask ^= std::uint64_t{1} << parent_edge[u], u = up(u);
      while (depth[v] > depth[u]) mask ^= std::uint64_t{1} << parent_edge[v], v = up(v);
      while (u != v) {
        mask ^= std::uint64_t{1} << parent_edge[u] | std::uint64_t{1} << parent_edge[v];
        u = up(u);
        v = up(v);
      }
      fundamental.push_back(mask);
    }
    // Each node's block edges as a mask, so that a sum's edges at a node
    // are one AND away.
    std::vector<std::uint64_t>& incident = w.incident;
    incident.assign(n, 0);
    for (std::uint32_t j = 0; j < m; ++j) {
      const auto [a, b] = g.edges[block.edges[j].index()];
      incident[local_node[a.index()]] |= std::uint64_t{1} << j;
      incident[local_node[b.index()]] |= std::uint64_t{1} << j;
    }
    // The edge after `came` at `at` along a cycle of `mask` (two of its
    // edges meet there).
    const auto onward = [&](std::uint64_t mask, std::uint32_t at, std::uint32_t came) {
      return static_cast<std::uint32_t>(std::countr_zero(incident[at] & mask & ~(std::uint64_t{1} << came)));
    };
    // Every sum that is one cycle within the limit: each of its nodes meets
    // two of its edges and a walk along it comes back after all of them. A
    // fundamental cycle alone always is one.
    const std::size_t k = fundamental.size();
    found.clear();
    for (std::uint32_t c = 1; c < (std::uint32_t{1} << k); ++c) {
      std::uint64_t mask = 0;
      for (std::size_t i = 0; i < k; ++i)
        if (c >> i & 1) mask ^= fundamental[i];
      const auto length = static_cast<std::uint32_t>(std::popcount(mask));
      if (length > max_length) continue;
      bool simple = true;
      if (!std::has_single_bit(c)) {
        const std::uint32_t first = static_cast<std::uint32_t>(std::countr_zero(mask));
        const std::uint32_t start = local_node[g.edges[block.edges[first].index()].first.index()];
        std::uint32_t at = start, came = first, steps = 0;
        do {
          at = other_end(came, at);
          ++steps;
          if (std::popcount(incident[at] & mask) != 2) {
            simple = false;
            break;
          }
          came = onward(mask, at, came);
        } while (at != start);
        simple = simple && steps == length;
      }
      if (simple) found.push_back(Found{mask, c, length});
    }
    // By length, stably (a few dozen sums at most: no buffer for it).
    for (std::size_t i = 1; i < found.size(); ++i)
      for (std::size_t j = i; j > 0 && found[j - 1].length > found[j].length; --j) std::swap(found[j - 1], found[j]);
    // Relevance, length by length, over the coordinates (a basis of at most
    // k vectors of k bits, kept by leading bit).
    std::array<std::uint32_t, 32> basis{};
    const auto reduce = [&](std::uint32_t v) {
      for (std::size_t bit = k; bit-- > 0;)
        if ((v >> bit & 1) && basis[bit] != 0) v ^= basis[bit];
      return v;
    };
    relevant.clear();
    for (std::size_t run = 0; run < found.size();) {
      std::size_t end = run;
      while (end < found.size() && found[end].length == found[run].length) ++end;
      const std::size_t from = relevant.size();
      for (std::size_t i = run; i < end; ++i)
        if (reduce(found[i].coordinates) != 0) relevant.push_back(found[i]);
      for (std::size_t i = from; i < relevant.size(); ++i) {
        for (std::size_t h = from; h < i; ++h)
          if (static_cast<std::uint32_t>(std::popcount(relevant[i].edges ^ relevant[h].edges)) < relevant[i].length)
            return std::nullopt;
        if (const std::uint32_t v = reduce(relevant[i].coordinates); v != 0)
          basis[static_cast<std::size_t>(std::bit_width(v) - 1)] = v;
      }
      run = end;
    }
    std::uint64_t block_nodes = 0;
    for (const Found& f : relevant) block_nodes += f.length;
    if (block_nodes > block_budget) {
      over_budget = true;
      out.clear();
      return out;
    }
    for (const Found& f : relevant) {
      nodes.clear();
      edges.clear();
      const std::uint32_t first = static_cast<std::uint32_t>(std::countr_zero(f.edges));
      std::uint32_t at = local_node[g.edges[block.edges[first].index()].first.index()];
      std::uint32_t came = first;
      for (std::uint32_t s = 0; s < f.length; ++s) {
        nodes.push_back(block.nodes[at]);
        edges.push_back(block.edges[came]);
        at = other_end(came, at);
        came = onward(f.edges, at, came);
      }
      Cycle cycle;
      cycle.nodes.resize(f.length);
      cycle.edges.resize(f.length);
      detail::write_normal_form(nodes, edges, cycle.nodes.data(), cycle.edges.data());
      out.push_back(std::move(cycle));
    }
  }
  std::ranges::sort(out, [](const Cycle& a, const Cycle& b) {
    if (a.length() != b.length()) return a.length() < b.length();
    return a < b;
  });
  return out;
}

}  // namespace

namespace {

// Per-length sums for each node and edge, gathered length after length (the
// families come by length) and then laid out in rows.
class CountTally {
 public:
  CountTally(std::size_t nodes, std::size_t edges) : node_acc_(nodes, 0), edge_acc_(edges, 0) {}

  // Opens the sums of cycles of `length`; lengths come ascending.
  void at_length(std::uint32_t length) {
    if (length == length_) return;
    flush();
    length_ = length;
  }
  void add_node(NodeId v, std::uint64_t count) { add(node_acc_, node_touched_, v.value, count); }
  void add_edge(EdgeId e, std::uint64_t count) { add(edge_acc_, edge_touched_, e.value, count); }

  RelevantCycleCounts finish() {
    flush();
    RelevantCycleCounts out;
    rows(node_found_, node_acc_.size(), out.node_entries, out.node_offsets);
    rows(edge_found_, edge_acc_.size(), out.edge_entries, out.edge_offsets);
    return out;
  }

 private:
  struct Found {
    std::uint32_t id;
    RelevantCycleCounts::Entry entry;
  };

  static void add(std::vector<std::uint64_t>& acc, std::vector<std::uint32_t>& touched, std::uint32_t i,
                  std::uint64_t count) {
    if (acc[i] == 0) touched.push_back(i);
    acc[i] = saturating_add(acc[i], count);
  }
  void flush() {
    const auto move_out = [&](std::vector<std::uint64_t>& acc, std::vector<std::uint32_t>& touched,
                              std::vector<Found>& found) {
      for (const std::uint32_t i : touched) {
        found.push_back(Found{i, {length_, acc[i]}});
        acc[i] = 0;
      }
      touched.clear();
    };
    move_out(node_acc_, node_touched_, node_found_);
    move_out(edge_acc_, edge_touched_, edge_found_);
  }
  // A counting sort by id, stable, so each row stays ascending by length.
  static void rows(const std::vector<Found>& found, std::size_t count, std::vector<RelevantCycleCounts::Entry>& entries,
                   std::vector<std::uint32_t>& offsets) {
    if (found.empty()) return;
    offsets.assign(count + 1, 0);
    for (const Found& f : found) ++offsets[f.id + 1];
    for (std::size_t i = 0; i < count; ++i) offsets[i + 1] += offsets[i];
    entries.resize(found.size());
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const Found& f : found) entries[fill[f.id]++] = f.entry;
  }

  std::uint32_t length_ = 0;
  std::vector<std::uint64_t> node_acc_, edge_acc_;
  std::vector<std::uint32_t> node_touched_, edge_touched_;
  std::vector<Found> node_found_, edge_found_;
};

// Counts the families of `analysis` (of the simple graph `g`) into `tally`,
// each cycle's nodes and edges through `on_node` and `on_edge` (node or edge
// of g, count), its length through `length_of` (the prototype's length; 0
// skips the family).
// Each family spends `work`: its prototype's length, and for a family of more
// than one cycle its DAG's build (unless the DAG is at hand) and two units per
// slot up to either end; false once the work runs out.
template <class OnNode, class OnEdge, class LengthOf>
bool count_families(const Csr& g, const RelevantCycleAnalysis& analysis, CountTally& tally, OnNode on_node,
                    OnEdge on_edge, LengthOf length_of, CycleWork& work) {
  std::optional<Dag> dag;
  std::uint64_t dag_built = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t dag_depth = 0;
  std::vector<std::uint64_t> down_a, down_b;
  // The paths from each slot on to `end` along predecessors (slots come in
  // search order, so a predecessor's slot is always lower).
  const auto paths_on = [&](std::uint32_t end, std::vector<std::uint64_t>& down) {
    down.assign(end + 1, 0);
    down[end] = 1;
    for (std::uint32_t s = end; s > 0; --s) {
      if (down[s] == 0) continue;
      for (const Dag::Pred& p : dag->preds(s)) down[p.slot] = saturating_add(down[p.slot], down[s]);
    }
  };
  for (const RelevantCycleFamily& f : analysis.families) {
    const std::uint32_t length = length_of(f);
    if (length == 0) continue;
    tally.at_length(length);
    if (!work.spend(f.prototype.length())) return false;
    if (f.members == 1) {
      for (const NodeId v : f.prototype.nodes) on_node(v, 1);
      for (const EdgeId e : f.prototype.edges) on_edge(e, 1);
      continue;
    }
    const std::uint64_t depth = f.prototype.length() / 2;
    if (!dag) dag.emplace(g, analysis.edge_component);
    if (dag_built != f.dag_index || dag_depth < depth) {
      if (!work.spend(dag->build(f.component, f.root, depth))) return false;
      dag_built = f.dag_index;
      dag_depth = depth;
    }
    const std::uint32_t a = dag->slot_of(f.ends.first);
    const std::uint32_t b = dag->slot_of(f.ends.second);
    // As the listing: a family whose end is not in the DAG lists nothing.
    if (a == kNone || b == kNone || !dag->slot(a).included || !dag->slot(b).included) continue;
    const std::uint64_t paths_a = dag->slot(a).paths;
    const std::uint64_t paths_b = dag->slot(b).paths;
    const std::uint64_t members = saturating_mul(paths_a, paths_b);
    // The walks below read each slot up to an end and its predecessors.
    if (!work.spend(2 * (std::uint64_t{a} + b + 2))) return false;
    paths_on(a, down_a);
    paths_on(b, down_b);
    on_node(dag->slot(0).node, members);
    // Each side: its nodes and the DAG edges into them, times the paths of
    // the other side. A node on both sides would make a cycle of the family
    // meet itself.
    const auto side = [&](std::uint32_t end, const std::vector<std::uint64_t>& down, std::uint64_t other,
                          const std::vector<std::uint64_t>& down_other) {
      for (std::uint32_t s = 1; s <= end; ++s) {
        if (down[s] == 0) continue;
        check(s >= down_other.size() || down_other[s] == 0, "paths in a Vismara family form a simple cycle");
        const std::uint64_t through = saturating_mul(down[s], other);
        on_node(dag->slot(s).node, saturating_mul(dag->slot(s).paths, through));
        for (const Dag::Pred& p : dag->preds(s)) on_edge(p.edge, saturating_mul(dag->slot(p.slot).paths, through));
      }
    };
    side(a, down_a, paths_b, down_b);
    side(b, down_b, paths_a, down_a);
    if (const auto* odd = std::get_if<RelevantCycleFamily::Odd>(&f.kind)) {
      on_edge(odd->edge, members);
    } else if (const auto* even = std::get_if<RelevantCycleFamily::Even>(&f.kind)) {
      on_node(even->middle, members);
      on_edge(even->first_edge, members);
      on_edge(even->second_edge, members);
    }
  }
  return true;
}

}  // namespace

RelevantCycleCounts RelevantCycleSearch::counts() const {
  CycleWork work = CycleWork::unbounded();
  return *counts_within(work);
}

std::optional<RelevantCycleCounts> RelevantCycleSearch::counts_within(CycleWork& work) const {
  const State& s = *state_;
  if (s.gave_up) return std::nullopt;
  CountTally tally(s.input.node_count(), s.input.edge_count());
  if (s.analysis.families.empty()) return tally.finish();
  if (!s.fallback) {
    if (!count_families(
            s.analysed.record(), s.analysis, tally, [&](NodeId v, std::uint64_t n) { tally.add_node(v, n); },
            [&](EdgeId e, std::uint64_t n) { tally.add_edge(e, n); },
            [](const RelevantCycleFamily& f) { return static_cast<std::uint32_t>(f.prototype.length()); }, work))
      return std::nullopt;
    return tally.finish();
  }
  // The subdivided graph's cycles are twice as long; its node n + j is the
  // middle of input edge edge_map[j], and its own edges are not counted.
  // Cycles of one or two input edges (self-loops, parallel edges) are left
  // out.
  const std::size_t n = s.input.node_count();
  if (!count_families(
          s.analysed.record(), s.analysis, tally,
          [&](NodeId v, std::uint64_t count) {
            if (v.index() < n)
              tally.add_node(v, count);
            else
              tally.add_edge(s.edge_map[v.index() - n], count);
          },
          [](EdgeId, std::uint64_t) {},
          [](const RelevantCycleFamily& f) {
            const std::size_t length = f.prototype.length() / 2;
            return length < 3 ? std::uint32_t{0} : static_cast<std::uint32_t>(length);
          },
          work))
    return std::nullopt;
  return tally.finish();
}

RelevantCycleCounts count_relevant_cycles(const Graph& graph, std::uint64_t max_length) {
  CycleWork work = CycleWork::unbounded();
  return *count_relevant_cycles_within(graph, max_length, work);
}

std::optional<RelevantCycleCounts> count_relevant_cycles_within(const Graph& graph, std::uint64_t max_length,
                                                                CycleWork& work) {
  if (max_length < 3) return CountTally(graph.node_count(), graph.edge_count()).finish();
  // Blocks of at most a few rings cost a bounded amount each: their work is
  // their cycles' nodes and edges.
  if (graph.is_simple())
    if (bool over = false; auto cycles = small_block_relevant_cycles(graph, max_length, kUnbounded, over)) {
      CountTally tally(graph.node_count(), graph.edge_count());
      for (const Cycle& c : *cycles) {
        if (!work.spend(2 * c.length())) return std::nullopt;
        tally.at_length(static_cast<std::uint32_t>(c.length()));
        for (const NodeId v : c.nodes) tally.add_node(v, 1);
        for (const EdgeId e : c.edges) tally.add_edge(e, 1);
      }
      return tally.finish();
    }
  const RelevantCycleSearch search(graph, max_length, RelevantCycleSearch::route_for(graph), work);
  return search.counts_within(work);
}

std::optional<std::vector<Cycle>> enumerate_relevant_cycles_within(const Graph& graph, std::uint64_t max_length,
                                                                   std::uint64_t budget) {
  return enumerate_relevant_cycles_within(graph, max_length, budget, {});
}

std::optional<std::vector<Cycle>> enumerate_relevant_cycles_within(
    const Graph& graph, std::uint64_t max_length, std::uint64_t budget,
    const std::function<bool(const RelevantCycleCounts&)>& admit) {
  if (max_length >= 3 && graph.is_simple())
    if (bool over = false; auto cycles = small_block_relevant_cycles(graph, max_length, budget, over)) {
      if (over) return std::nullopt;
      return cycles;
    }
  RelevantCycleSearch search(graph, max_length, RelevantCycleSearch::route_for(graph));
  if (search.most_nodes_to_come_in_a_block() > budget) return std::nullopt;
  if (admit && !admit(search.counts())) return std::nullopt;
  std::vector<Cycle> out;
  Cycle cycle;
  while (search.next(cycle)) out.push_back(std::move(cycle));
  return out;
}

std::vector<Cycle> enumerate_relevant_cycles(const Graph& graph, std::uint64_t max_length) {
  if (max_length >= 3 && graph.is_simple())
    if (bool over = false; auto cycles = small_block_relevant_cycles(graph, max_length, kUnbounded, over))
      return std::move(*cycles);
  std::vector<Cycle> out;
  RelevantCycleSearch search(graph, max_length, RelevantCycleSearch::route_for(graph));
  Cycle cycle;
  while (search.next(cycle)) out.push_back(std::move(cycle));
  return out;
}

}  // namespace vesk::graph
