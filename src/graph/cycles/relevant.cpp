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
#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/cycles/basis.hpp"
#include "vesk/graph/derive.hpp"

namespace vesk::graph {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The shortest-path DAG of one root inside one component, up to a depth.
//
// Only the nodes the breadth-first search reaches get a slot; the whole-graph
// table `slot_of_` maps a node to its slot and is cleared again, node by node,
// before the next build. Slots are in search order, so distances never fall.
class Dag {
 public:
  struct Slot {
    NodeId node;
    std::uint32_t distance;
    std::uint32_t degree;  // neighbour entries inside the component
    bool included;
    std::uint32_t pred_begin;  // predecessors: preds_[pred_begin, pred_end)
    std::uint32_t pred_end;
    std::uint32_t branch;  // the slot at distance 1 on the representative path; kNone for the root
    std::uint64_t paths;   // number of shortest paths from the root, saturating
  };
  struct Pred {
    std::uint32_t slot;
    EdgeId edge;
  };

  Dag(const Csr& g, const std::vector<std::uint32_t>& edge_component)
      : g_(g),
        edge_component_(edge_component),
        slot_of_(g.node_count, kNone),
        degree_of_(g.node_count, kNone),
        degree_(g.node_count, 0) {}

  // Builds the DAG of `root` in `component`, searching no further than
  // `depth` steps from the root.
  void build(std::uint32_t component, NodeId root, std::uint64_t depth) {
    for (const Slot& s : slots_) slot_of_[s.node.index()] = kNone;
    slots_.clear();
    preds_.clear();
    component_ = component;

    // Breadth-first search over the component's edges, layer by layer, deciding
    // the restricted node set as each layer completes: the root, and every node
    // before the root in the node order with an included neighbour one step
    // closer. A layer without included nodes ends the search: nothing beyond it
    // can be included, and only included nodes make or carry cycles.
    add_slot(root, 0);
    slots_[0].included = true;
    std::size_t layer_begin = 0;
    std::size_t layer_end = 1;
    for (std::uint64_t d = 0; d < depth; ++d) {
      bool any_included = false;
      for (std::size_t s = layer_begin; s < layer_end && !any_included; ++s) any_included = slots_[s].included;
      if (!any_included) break;
      for (std::size_t s = layer_begin; s < layer_end; ++s)
        for (const Neighbor& nb : g_.run(slots_[s].node))
          if (edge_component_[nb.edge.index()] == component && slot_of_[nb.node.index()] == kNone)
            add_slot(nb.node, static_cast<std::uint32_t>(d + 1));
      layer_begin = layer_end;
      layer_end = slots_.size();
      for (std::size_t s = layer_begin; s < layer_end; ++s) {
        if (!before(static_cast<std::uint32_t>(s), 0)) continue;
        for (const Neighbor& nb : g_.run(slots_[s].node)) {
          const std::uint32_t z = slot_of_[nb.node.index()];
          if (z != kNone && slots_[z].included && slots_[z].distance + 1 == slots_[s].distance) {
            slots_[s].included = true;
            break;
          }
        }
      }
    }

    // Predecessors in (node, edge) order, and the branch of each representative
    // path (which follows first predecessors).
    for (std::uint32_t s = 1; s < slots_.size(); ++s) {
      Slot& w = slots_[s];
      if (!w.included) continue;
      w.pred_begin = static_cast<std::uint32_t>(preds_.size());
      for (const Neighbor& nb : g_.run(w.node)) {
        const std::uint32_t z = slot_of_[nb.node.index()];
        if (z != kNone && slots_[z].included && slots_[z].distance + 1 == w.distance)
          preds_.push_back(Pred{z, nb.edge});
      }
      w.pred_end = static_cast<std::uint32_t>(preds_.size());
      const auto key = [this](const Pred& p) { return std::pair(slots_[p.slot].node, p.edge); };
      const auto first = preds_.begin() + w.pred_begin;
      if (!std::ranges::is_sorted(first, preds_.end(), {}, key)) std::ranges::sort(first, preds_.end(), {}, key);
      check(w.pred_begin != w.pred_end, "included Vismara node has a representative path");
      w.branch = w.distance == 1 ? s : slots_[preds_[w.pred_begin].slot].branch;
      w.paths = 0;
      for (std::uint32_t k = w.pred_begin; k < w.pred_end; ++k)
        w.paths = saturating_add(w.paths, slots_[preds_[k].slot].paths);
    }
  }

  std::uint32_t slot_of(NodeId v) const { return slot_of_[v.index()]; }
  const Slot& slot(std::uint32_t s) const { return slots_[s]; }
  std::size_t size() const { return slots_.size(); }
  std::span<const Pred> preds(std::uint32_t s) const {
    return {preds_.data() + slots_[s].pred_begin, preds_.data() + slots_[s].pred_end};
  }
  // Whether slot a comes before slot b in the order (component degree, id).
  bool before(std::uint32_t a, std::uint32_t b) const {
    return std::pair(slots_[a].degree, slots_[a].node) < std::pair(slots_[b].degree, slots_[b].node);
  }

  // The representative path from the root to slot s, root first.
  void path_to(std::uint32_t s, std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) const {
    nodes.clear();
    edges.clear();
    nodes.push_back(slots_[s].node);
    while (slots_[s].distance != 0) {
      const Pred& p = preds_[slots_[s].pred_begin];
      edges.push_back(p.edge);
      s = p.slot;
      nodes.push_back(slots_[s].node);
    }
    std::ranges::reverse(nodes);
    std::ranges::reverse(edges);
  }

 private:
  void add_slot(NodeId v, std::uint32_t distance) {
    // The component degree, counted once per node and component: a node lies
    // in one component unless it is an articulation point.
    if (degree_of_[v.index()] != component_) {
      std::uint32_t degree = 0;
      for (const Neighbor& nb : g_.run(v)) degree += edge_component_[nb.edge.index()] == component_;
      degree_of_[v.index()] = component_;
      degree_[v.index()] = degree;
    }
    const std::uint32_t degree = degree_[v.index()];
    slot_of_[v.index()] = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(Slot{v, distance, degree, false, 0, 0, kNone, distance == 0 ? 1u : 0u});
  }

  const Csr& g_;
  const std::vector<std::uint32_t>& edge_component_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<std::uint32_t> degree_of_;  // the component whose degree `degree_` holds
  std::vector<std::uint32_t> degree_;
  std::vector<Slot> slots_;
  std::vector<Pred> preds_;
  std::uint32_t component_ = kNone;
};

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

// A prototype found by the analysis, its cycle stored in the shared pools.
struct Candidate {
  std::uint32_t offset;
  std::uint32_t length;
  std::uint64_t dag_index;
  NodeId end_a;
  NodeId end_b;
  bool odd;
  NodeId middle;
  EdgeId first_edge;  // the odd edge, or the edge from the first end to the middle
  EdgeId second_edge;
  std::uint32_t component;
  NodeId root;
  std::uint64_t members;
};

// Half a length limit, the depth a search needs for cycles up to it.
std::uint64_t half(std::uint64_t max_length) { return max_length / 2; }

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

// The prototype of a block that is one ring (as many edges as nodes, every
// node of component degree 2), written to `nodes` and `edges`, with the data
// the search from its root would record. The root is the last node in the
// order (component degree, id), the block's greatest id, since every other
// root's DAG leaves it out; from it the ring has one shortest path to each
// node. An odd ring of 2d + 1 closes by the edge between the two nodes at
// distance d (the later of them first); an even ring of 2d meets at the node
// at distance d, whose two predecessors come in (node, edge) order.
Candidate ring_block_candidate(const Csr& g, const std::vector<std::uint32_t>& edge_component,
                               const detail::Block& block, std::uint32_t component, std::uint64_t dag_index,
                               std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) {
  const std::size_t len = block.nodes.size();
  const NodeId root = block.nodes.back();
  nodes.assign(1, root);
  edges.clear();
  // Around the ring from the root: nodes[i] and nodes[i + 1] are joined by
  // edges[i], and the last edge returns to the root.
  EdgeId came_by = EdgeId();
  bool first = true;
  while (edges.size() < len) {
    const NodeId at = nodes.back();
    bool moved = false;
    for (const Neighbor& nb : g.run(at)) {
      if (edge_component[nb.edge.index()] != component || (!first && nb.edge == came_by)) continue;
      edges.push_back(nb.edge);
      if (edges.size() < len) nodes.push_back(nb.node);
      came_by = nb.edge;
      moved = true;
      break;
    }
    check(moved, "a ring block continues at every node");
    first = false;
  }
  Candidate c{};
  c.dag_index = dag_index;
  c.component = component;
  c.root = root;
  c.members = 1;
  const std::size_t d = len / 2;
  if (len % 2 == 1) {
    c.odd = true;
    c.end_a = std::max(nodes[d], nodes[d + 1]);
    c.end_b = std::min(nodes[d], nodes[d + 1]);
    c.first_edge = edges[d];
  } else {
    const NodeId before_middle = nodes[d - 1];
    const NodeId after_middle = nodes[(d + 1) % len];
    const bool in_order = std::pair(before_middle, edges[d - 1]) < std::pair(after_middle, edges[d]);
    c.odd = false;
    c.middle = nodes[d];
    c.end_a = in_order ? before_middle : after_middle;
    c.end_b = in_order ? after_middle : before_middle;
    c.first_edge = in_order ? edges[d - 1] : edges[d];
    c.second_edge = in_order ? edges[d] : edges[d - 1];
  }
  return c;
}

}  // namespace

std::strong_ordering compare_families(const RelevantCycleFamily& a, const RelevantCycleFamily& b) {
  if (const auto o = a.prototype.length() <=> b.prototype.length(); o != 0) return o;
  if (const auto o = a.prototype.nodes <=> b.prototype.nodes; o != 0) return o;
  if (const auto o = a.prototype.edges <=> b.prototype.edges; o != 0) return o;
  return std::tuple(a.dag_index, a.ends.first, a.ends.second) <=> std::tuple(b.dag_index, b.ends.first, b.ends.second);
}

RelevantCycleAnalysis RelevantCycleAnalysis::new_(const Graph& graph, std::uint64_t max_length) {
  check(graph.is_simple(), "relevant-cycle analysis needs a simple graph");
  const Csr& g = graph.record();
  RelevantCycleAnalysis analysis;
  analysis.max_length = max_length;
  analysis.edge_component.assign(g.edge_count, kNone);

  // Components sorted by node list (stable), each edge marked with its own.
  std::vector<detail::Block> blocks = detail::biconnected_blocks(graph);
  std::ranges::stable_sort(blocks, {}, &detail::Block::nodes);
  for (std::uint32_t c = 0; c < blocks.size(); ++c)
    for (const EdgeId e : blocks[c].edges) analysis.edge_component[e.index()] = c;
  if (max_length < 3) {
    for (detail::Block& b : blocks) analysis.components.push_back(std::move(b.nodes));
    return analysis;
  }

  // Prototypes up to the limit, in pools.
  std::vector<Candidate> candidates;
  std::vector<NodeId> pool_nodes;
  std::vector<EdgeId> pool_edges;
  std::vector<NodeId> cyc_nodes;
  std::vector<EdgeId> cyc_edges;
  std::vector<NodeId> p1_nodes;
  std::vector<EdgeId> p1_edges;
  std::vector<NodeId> p2_nodes;
  std::vector<EdgeId> p2_edges;
  auto record = [&](Candidate c) {
    const std::size_t len = cyc_nodes.size();
    check(pool_nodes.size() + len <= std::numeric_limits<std::uint32_t>::max(),
          "relevant-cycle prototypes fit 32-bit offsets");
    c.offset = static_cast<std::uint32_t>(pool_nodes.size());
    c.length = static_cast<std::uint32_t>(len);
    pool_nodes.resize(pool_nodes.size() + len);
    pool_edges.resize(pool_edges.size() + len);
    detail::write_normal_form(cyc_nodes, cyc_edges, pool_nodes.data() + c.offset, pool_edges.data() + c.offset);
    candidates.push_back(c);
  };

  // The DAG tables span the whole graph: made only when a block needs them.
  std::optional<Dag> dag_store;
  const std::uint64_t depth = half(max_length);
  std::uint64_t dag_index = 0;
  for (std::uint32_t c = 0; c < blocks.size(); ++c) {
    if (blocks[c].edges.size() == blocks[c].nodes.size()) {
      // A block that is one ring: its only cycle, recorded as the searches
      // of its roots would record it, without building their DAGs.
      dag_index += blocks[c].nodes.size();
      if (blocks[c].nodes.size() <= max_length)
        record(ring_block_candidate(g, analysis.edge_component, blocks[c], c, dag_index - 1, cyc_nodes, cyc_edges));
      continue;
    }
    if (!dag_store) dag_store.emplace(g, analysis.edge_component);
    Dag& dag = *dag_store;
    for (const NodeId r : blocks[c].nodes) {
      dag.build(c, r, depth);
      for (std::uint32_t s = 1; s < dag.size(); ++s) {
        const Dag::Slot& y = dag.slot(s);
        if (!y.included) continue;
        const std::uint64_t d = y.distance;
        // Odd: an edge to an included node at the same distance, before y.
        if (2 * d + 1 <= max_length) {
          for (const Neighbor& nb : g.run(y.node)) {
            const std::uint32_t z = dag.slot_of(nb.node);
            if (z == kNone || !dag.slot(z).included || dag.slot(z).distance != d || !dag.before(z, s)) continue;
            if (dag.slot(z).branch == y.branch) continue;
            dag.path_to(s, p1_nodes, p1_edges);
            dag.path_to(z, p2_nodes, p2_edges);
            cyc_nodes.assign(p1_nodes.begin(), p1_nodes.end());
            cyc_nodes.insert(cyc_nodes.end(), p2_nodes.rbegin(), p2_nodes.rend() - 1);
            cyc_edges.assign(p1_edges.begin(), p1_edges.end());
            cyc_edges.push_back(nb.edge);
            cyc_edges.insert(cyc_edges.end(), p2_edges.rbegin(), p2_edges.rend());
            record(Candidate{0, 0, dag_index, y.node, nb.node, true, NodeId(), nb.edge, EdgeId(), c, r,
                             saturating_mul(y.paths, dag.slot(z).paths)});
          }
        }
        // Even: two predecessors with disjoint representative paths.
        if (2 * d <= max_length) {
          const std::span<const Dag::Pred> preds = dag.preds(s);
          for (std::size_t i = 0; i < preds.size(); ++i) {
            for (std::size_t k = i + 1; k < preds.size(); ++k) {
              const std::uint32_t p = preds[i].slot;
              const std::uint32_t q = preds[k].slot;
              if (dag.slot(p).branch == dag.slot(q).branch) continue;
              dag.path_to(p, p1_nodes, p1_edges);
              dag.path_to(q, p2_nodes, p2_edges);
              cyc_nodes.assign(p1_nodes.begin(), p1_nodes.end());
              cyc_nodes.push_back(y.node);
              cyc_nodes.insert(cyc_nodes.end(), p2_nodes.rbegin(), p2_nodes.rend() - 1);
              cyc_edges.assign(p1_edges.begin(), p1_edges.end());
              cyc_edges.push_back(preds[i].edge);
              cyc_edges.push_back(preds[k].edge);
              cyc_edges.insert(cyc_edges.end(), p2_edges.rbegin(), p2_edges.rend());
              record(Candidate{0, 0, dag_index, dag.slot(p).node, dag.slot(q).node, false, y.node, preds[i].edge,
                               preds[k].edge, c, r, saturating_mul(dag.slot(p).paths, dag.slot(q).paths)});
            }
          }
        }
      }
      ++dag_index;
    }
  }

  // Prototype order: length, node list, edge list, DAG, ends.
  std::vector<std::uint32_t> order(candidates.size());
  std::iota(order.begin(), order.end(), 0u);
  auto nodes_of = [&](const Candidate& c) { return std::span<const NodeId>(pool_nodes.data() + c.offset, c.length); };
  auto edges_of = [&](const Candidate& c) { return std::span<const EdgeId>(pool_edges.data() + c.offset, c.length); };
  std::ranges::stable_sort(order, [&](std::uint32_t ia, std::uint32_t ib) {
    const Candidate& a = candidates[ia];
    const Candidate& b = candidates[ib];
    if (a.length != b.length) return a.length < b.length;
    const auto na = nodes_of(a);
    const auto nb = nodes_of(b);
    if (const auto o = std::lexicographical_compare_three_way(na.begin(), na.end(), nb.begin(), nb.end()); o != 0)
      return o < 0;
    const auto ea = edges_of(a);
    const auto eb = edges_of(b);
    if (const auto o = std::lexicographical_compare_three_way(ea.begin(), ea.end(), eb.begin(), eb.end()); o != 0)
      return o < 0;
    return std::tuple(a.dag_index, a.end_a, a.end_b) < std::tuple(b.dag_index, b.end_a, b.end_b);
  });

  // Relevance, run by run of equal length: a prototype is relevant when it is
  // independent of the relevant prototypes of strictly shorter length. Once the
  // basis spans the whole cycle space every later prototype is dependent.
  //
  // The cycle space is the direct sum of the blocks' spaces (edges − nodes +
  // 1 each). A block that is one ring has its cycle alone: the cycle is
  // relevant, and independent of every prototype of another block, so it
  // takes no part in the basis, which spans the other blocks' space.
  std::vector<char> ring_block(blocks.size(), 0);
  std::uint64_t cycle_space = 0;
  for (std::size_t c = 0; c < blocks.size(); ++c) {
    if (blocks[c].edges.size() == blocks[c].nodes.size())
      ring_block[c] = 1;
    else
      cycle_space += blocks[c].edges.size() + 1 - blocks[c].nodes.size();
  }
  std::size_t rings_left = 0;  // prototypes of ring blocks not yet taken
  for (const Candidate& c : candidates) rings_left += ring_block[c.component];

  // The vectors selected in a run wait for their insertion trimmed to their
  // words from the lowest non-zero one to the leading one: a run may select
  // every ring of a large fused system, and full vectors of one bit per edge
  // would make that quadratic in the size of the system.
  // Only blocks with more than one ring use the basis: without them (most
  // molecules) it and the scratch vector stay empty.
  const std::size_t basis_dimension = cycle_space == 0 ? 0 : g.edge_count;
  CycleVectorBasis basis = CycleVectorBasis::new_(basis_dimension);
  std::vector<std::uint32_t> selected;
  struct Trimmed {
    std::size_t offset;  // into `trimmed_words`
    std::size_t low;     // the first word
    std::size_t count;
  };
  std::vector<Trimmed> trimmed;
  std::vector<std::uint64_t> trimmed_words;
  EdgeVector scratch(basis_dimension);
  const std::span<std::uint64_t> words = scratch.words();
  for (std::size_t run = 0; run < order.size() && (basis.rank() < cycle_space || rings_left != 0);) {
    const std::uint32_t len = candidates[order[run]].length;
    std::size_t end = run;
    while (end < order.size() && candidates[order[end]].length == len) ++end;
    selected.clear();
    trimmed.clear();
    trimmed_words.clear();
    for (std::size_t k = run; k < end; ++k) {
      if (ring_block[candidates[order[k]].component]) {
        selected.push_back(order[k]);
        --rings_left;
        continue;
      }
      if (basis.rank() == cycle_space) continue;  // dependent
      std::ranges::fill(words, 0);
      for (const EdgeId e : edges_of(candidates[order[k]])) scratch.flip(e.index());
      const std::optional<std::size_t> lead = basis.reduce(scratch);
      if (!lead) continue;
      selected.push_back(order[k]);
      const std::size_t high = *lead / 64;
      std::size_t low = 0;
      while (words[low] == 0) ++low;
      trimmed.push_back(Trimmed{trimmed_words.size(), low, high - low + 1});
      trimmed_words.insert(trimmed_words.end(), words.begin() + static_cast<std::ptrdiff_t>(low),
                           words.begin() + static_cast<std::ptrdiff_t>(high + 1));
    }
    for (const Trimmed& t : trimmed) {
      std::ranges::fill(words, 0);
      std::copy_n(trimmed_words.begin() + static_cast<std::ptrdiff_t>(t.offset), t.count,
                  words.begin() + static_cast<std::ptrdiff_t>(t.low));
      basis.insert_in_place(scratch);
    }
    for (const std::uint32_t k : selected) {
      const Candidate& c = candidates[k];
      RelevantCycleFamily f;
      const auto nodes = nodes_of(c);
      const auto edges = edges_of(c);
      f.prototype.nodes.assign(nodes.begin(), nodes.end());
      f.prototype.edges.assign(edges.begin(), edges.end());
      if (c.odd)
        f.kind = RelevantCycleFamily::Odd{c.first_edge};
      else
        f.kind = RelevantCycleFamily::Even{c.middle, c.first_edge, c.second_edge};
      f.dag_index = c.dag_index;
      f.ends = {c.end_a, c.end_b};
      f.component = c.component;
      f.root = c.root;
      f.members = c.members;
      analysis.families.push_back(std::move(f));
    }
    run = end;
  }
  for (detail::Block& b : blocks) analysis.components.push_back(std::move(b.nodes));
  return analysis;
}

struct RelevantCycleSearch::State {
  State(const Graph& input, std::uint64_t max_length, Route route) : input(input) {
    if (route == Route::Simple) {
      if (max_length < 3) return;
      analysed = input;
      analysis = RelevantCycleAnalysis::new_(analysed, max_length);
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
      analysis = RelevantCycleAnalysis::new_(analysed, doubled);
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

RelevantCycleSearch::RelevantCycleSearch(const Graph& graph, std::uint64_t max_length, Route route)
    : state_(std::make_unique<State>(graph, max_length, route)) {}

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
template <class OnNode, class OnEdge, class LengthOf>
void count_families(const Csr& g, const RelevantCycleAnalysis& analysis, CountTally& tally, OnNode on_node,
                    OnEdge on_edge, LengthOf length_of) {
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
    if (f.members == 1) {
      for (const NodeId v : f.prototype.nodes) on_node(v, 1);
      for (const EdgeId e : f.prototype.edges) on_edge(e, 1);
      continue;
    }
    const std::uint64_t depth = f.prototype.length() / 2;
    if (!dag) dag.emplace(g, analysis.edge_component);
    if (dag_built != f.dag_index || dag_depth < depth) {
      dag->build(f.component, f.root, depth);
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
}

}  // namespace

RelevantCycleCounts RelevantCycleSearch::counts() const {
  const State& s = *state_;
  CountTally tally(s.input.node_count(), s.input.edge_count());
  if (s.analysis.families.empty()) return tally.finish();
  if (!s.fallback) {
    count_families(
        s.analysed.record(), s.analysis, tally, [&](NodeId v, std::uint64_t n) { tally.add_node(v, n); },
        [&](EdgeId e, std::uint64_t n) { tally.add_edge(e, n); },
        [](const RelevantCycleFamily& f) { return static_cast<std::uint32_t>(f.prototype.length()); });
    return tally.finish();
  }
  // The subdivided graph's cycles are twice as long; its node n + j is the
  // middle of input edge edge_map[j], and its own edges are not counted.
  // Cycles of one or two input edges (self-loops, parallel edges) are left
  // out.
  const std::size_t n = s.input.node_count();
  count_families(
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
      });
  return tally.finish();
}

RelevantCycleCounts count_relevant_cycles(const Graph& graph, std::uint64_t max_length) {
  if (max_length < 3) return CountTally(graph.node_count(), graph.edge_count()).finish();
  if (graph.is_simple())
    if (bool over = false; auto cycles = small_block_relevant_cycles(graph, max_length, kUnbounded, over)) {
      CountTally tally(graph.node_count(), graph.edge_count());
      for (const Cycle& c : *cycles) {
        tally.at_length(static_cast<std::uint32_t>(c.length()));
        for (const NodeId v : c.nodes) tally.add_node(v, 1);
        for (const EdgeId e : c.edges) tally.add_edge(e, 1);
      }
      return tally.finish();
    }
  return RelevantCycleSearch(graph, max_length, RelevantCycleSearch::route_for(graph)).counts();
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
