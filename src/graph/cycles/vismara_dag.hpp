#pragma once
// The shortest-path DAG of Vismara's relevant-cycle analysis, shared by the
// analysis, the listing of families and their counts. Private to the graph
// layer.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph::detail {

inline constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// The shortest-path DAG of one root inside one component, up to a depth.
//
// Only the nodes the breadth-first search reaches get a slot; the whole-graph
// table `slot_of_` maps a node to its slot and is cleared again, node by node,
// before the next build. Slots are in search order, so distances never fall.
class VismaraDag {
 public:
  struct Slot {
    NodeId node;
    std::uint32_t distance;
    std::uint32_t degree;  // neighbour entries inside the component
    bool included;
    std::uint32_t pred_begin;  // predecessors: preds_[pred_begin, pred_end)
    std::uint32_t pred_end;
    std::uint32_t branch;  // the slot at distance 1 on the representative path; kNoSlot for the root
    std::uint64_t paths;   // number of shortest paths from the root, saturating
  };
  struct Pred {
    std::uint32_t slot;
    EdgeId edge;
  };

  VismaraDag(const Csr& g, const std::vector<std::uint32_t>& edge_component)
      : g_(g),
        edge_component_(edge_component),
        slot_of_(g.node_count, kNoSlot),
        degree_of_(g.node_count, kNoSlot),
        degree_(g.node_count, 0) {}

  // Builds the DAG of `root` in `component`, searching no further than
  // `depth` steps from the root. Answers the work it took: four units per slot
  // and per neighbour entry read, its reads being scattered over the graph.
  std::uint64_t build(std::uint32_t component, NodeId root, std::uint64_t depth) {
    for (const Slot& s : slots_) slot_of_[s.node.index()] = kNoSlot;
    slots_.clear();
    preds_.clear();
    component_ = component;

    // Breadth-first search over the component's edges, layer by layer, deciding
    // the restricted node set as each layer completes: the root, and every node
    // before the root in the node order with an included neighbour one step
    // closer. A layer without included nodes ends the search: nothing beyond it
    // can be included, and only included nodes make or carry cycles.
    std::uint64_t work = 0;
    add_slot(root, 0);
    slots_[0].included = true;
    std::size_t layer_begin = 0;
    std::size_t layer_end = 1;
    for (std::uint64_t d = 0; d < depth; ++d) {
      bool any_included = false;
      for (std::size_t s = layer_begin; s < layer_end && !any_included; ++s) any_included = slots_[s].included;
      if (!any_included) break;
      for (std::size_t s = layer_begin; s < layer_end; ++s) {
        work += g_.run(slots_[s].node).size();
        for (const Neighbor& nb : g_.run(slots_[s].node))
          if (edge_component_[nb.edge.index()] == component && slot_of_[nb.node.index()] == kNoSlot)
            add_slot(nb.node, static_cast<std::uint32_t>(d + 1));
      }
      layer_begin = layer_end;
      layer_end = slots_.size();
      for (std::size_t s = layer_begin; s < layer_end; ++s) {
        if (!before(static_cast<std::uint32_t>(s), 0)) continue;
        work += g_.run(slots_[s].node).size();
        for (const Neighbor& nb : g_.run(slots_[s].node)) {
          const std::uint32_t z = slot_of_[nb.node.index()];
          if (z != kNoSlot && slots_[z].included && slots_[z].distance + 1 == slots_[s].distance) {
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
      work += g_.run(w.node).size();
      for (const Neighbor& nb : g_.run(w.node)) {
        const std::uint32_t z = slot_of_[nb.node.index()];
        if (z != kNoSlot && slots_[z].included && slots_[z].distance + 1 == w.distance)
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
    return 4 * (work + slots_.size());
  }

  std::uint32_t slot_of(NodeId v) const { return slot_of_[v.index()]; }
  const Slot& slot(std::uint32_t s) const { return slots_[s]; }
  std::size_t size() const { return slots_.size(); }
  // The distance of the farthest slot: less than the depth asked for when the
  // search ended early, so that no deeper search reaches further.
  std::uint32_t reach() const { return slots_.empty() ? 0 : slots_.back().distance; }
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
    slots_.push_back(Slot{v, distance, degree, false, 0, 0, kNoSlot, distance == 0 ? 1u : 0u});
  }

  const Csr& g_;
  const std::vector<std::uint32_t>& edge_component_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<std::uint32_t> degree_of_;  // the component whose degree `degree_` holds
  std::vector<std::uint32_t> degree_;
  std::vector<Slot> slots_;
  std::vector<Pred> preds_;
  std::uint32_t component_ = kNoSlot;
};

}  // namespace vesk::graph::detail
