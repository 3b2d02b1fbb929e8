#pragma once
// The RI matcher: a static order of the pattern nodes, computed from the pattern
// alone, in which each node is as tightly tied to the nodes before it as
// possible; the search draws the candidates of a node from the host
// neighbourhood of the image of its first earlier neighbour.
//
// Order: first the node `ri_first` names (the node of largest degree, the
// highest id among ties, unless the degrees the host offers make another
// node's candidates fewer); then,
// again and again, the unordered node with the largest triple (a, b, c) of its
// neighbour entries pointing at ordered nodes, at unordered nodes already
// pointed at by an ordered node, and at the rest (the lowest id among ties).
// Parents of position c: the pairs (earlier position, pattern edge) of the
// neighbour entries of its node, in stored order.
//
// Candidates at position d for node v with parent list L: every host node in
// ascending id when L is empty (or the given root at depth 0); otherwise the
// neighbour entries of the image of L's first pair, in stored order (a node
// joined by k parallel edges is tried k times). A candidate x is tested, in this
// order, until the first failure:
//   1. x is free, and its degree fits v's (DegreeWindow, frame.hpp);
//   2. the node predicate accepts (v, x);
//   3. for every pair (q, e) of L: `find_edge(x, image of q)` reports h and the
//      edge predicate accepts (e, h);
//   4. for every self-loop entry (v, e) in stored order: `find_edge(x, x)`
//      reports a loop h and the edge predicate accepts (e, h).
// Matches come depth first over the positions. The search runs on an explicit
// stack and allocates nothing per candidate or per match. Every candidate
// tried is a step of the adapter's budget, and so is each parent pair it may
// be tested against (the steps stay about alike in time on large hosts).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/graph/subgraph_isomorphism/isomorphism_cells.hpp"

namespace vesk::graph::ri {

// The order of the pattern nodes, starting at `first` when given.
std::vector<NodeId> ri_order(const Graph& pattern, std::optional<NodeId> first = std::nullopt);

// The first node the search orders from: among the pattern nodes whose
// degree the fewest host nodes fit (`window`), the one `ri_order` would start
// from (largest degree, then highest id). Where the host is much larger than
// the pattern the windows only bound degrees from below and this is
// `ri_order`'s own first node; where they are tight (a molecule matched
// against itself: every node keeps its degree) the search starts at the ends
// of a chain, which only the ends of the host can take, instead of trying
// every host atom for a middle atom and following each wrong start far.
NodeId ri_first(const Graph& pattern, const DegreeWindow& window);

// One parent pair: an earlier position and the pattern edge leading to it.
struct Parent {
  std::uint32_t position;
  EdgeId edge;
  friend constexpr bool operator==(Parent, Parent) = default;
};

// Parent lists in flat form: the list of position c is
// parents[start[c] .. start[c + 1]]; self-loops are kept apart, in loops[
// loop_start[c] .. loop_start[c + 1]] (one entry per neighbour entry).
struct ParentLists {
  std::vector<std::uint32_t> start;
  std::vector<Parent> parents;
  std::vector<std::uint32_t> loop_start;
  std::vector<EdgeId> loops;

  std::span<const Parent> of(std::size_t c) const { return {parents.data() + start[c], parents.data() + start[c + 1]}; }
};

ParentLists ri_parents(const Graph& pattern, std::span<const NodeId> order);

// Runs the search from position `depth` (positions below it assigned in
// `assignment`, their images flagged in `used`); `root`, when given, is the
// only candidate at depth 0. Each match is written into `output` (indexed by
// pattern node) and handed to `adapter`.
// With `window` (built for this pattern and host), a candidate whose degree
// does not fit is skipped before the node predicate is asked; with `cells`
// (isomorphism_cells.hpp, their fixed pairs those of the assigned positions),
// so is one outside its node's cell, and one that passes every test is
// refused when fixing the pair leaves the cells unbalanced.
template <class NodePred, class EdgePred, class Adapter>
auto ri_search(const Graph& host, std::span<const NodeId> order, const ParentLists& parents, std::size_t depth,
               std::span<std::uint64_t> assignment, std::span<std::uint8_t> used, std::optional<NodeId> root,
               NodePred& node_pred, EdgePred& edge_pred, std::span<std::uint64_t> output, Adapter& adapter,
               const DegreeWindow* window = nullptr, IsomorphismCells* cells = nullptr)
    -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& hc = host.record();
  const std::size_t p = order.size();
  check(assignment.size() == p && output.size() == p && used.size() == hc.node_count && depth <= p,
        "index out of range: RI state sized for other graphs");
  if (root) check(root->index() < hc.node_count, "index out of range: RI root is not a host node");

  auto report = [&]() -> Flow {
    for (std::size_t i = 0; i < p; ++i) output[order[i].index()] = assignment[i];
    return adapter(std::span<const std::uint64_t>(output.data(), output.size()));
  };
  if (depth == p) return report();

  struct Level {
    const Neighbor* run;  // candidate run; null: host nodes first..end
    std::uint32_t pos;
    std::uint32_t end;
    std::size_t cells;  // the cells' state before this level's pair
  };
  std::vector<Level> levels(p - depth);
  const std::size_t cells_at_start = cells != nullptr ? cells->mark() : 0;
  auto open = [&](std::size_t d) -> Level {
    const std::size_t mark = cells != nullptr ? cells->mark() : 0;
    if (d == 0 && root) return {nullptr, root->value, root->value + 1, mark};
    const std::span<const Parent> l = parents.of(d);
    if (l.empty()) return {nullptr, 0, static_cast<std::uint32_t>(hc.node_count), mark};
    const auto g = static_cast<std::size_t>(assignment[l[0].position]);
    return {hc.neighbors.data() + hc.offsets[g], 0, hc.offsets[g + 1] - hc.offsets[g], mark};
  };
  // Every assigned position released, as after a stop.
  auto release_all = [&](std::size_t top) {
    for (std::size_t k = top; k-- > 0;) used[static_cast<std::size_t>(assignment[depth + k])] = 0;
    if (cells != nullptr) cells->undo(cells_at_start);
  };
  auto accepts = [&](std::size_t d, std::uint32_t x) -> bool {
    if (used[x]) return false;
    if (window != nullptr && !window->admits(order[d].value, x)) return false;
    if (cells != nullptr && !cells->admits(order[d].value, x)) return false;
    if (!node_pred(order[d], NodeId(x))) return false;
    for (const Parent pair : parents.of(d)) {
      const std::optional<EdgeId> h =
          host.find_edge(NodeId(x), NodeId(static_cast<std::uint32_t>(assignment[pair.position])));
      if (!h || !edge_pred(pair.edge, *h)) return false;
    }
    for (std::uint32_t k = parents.loop_start[d]; k < parents.loop_start[d + 1]; ++k) {
      const std::optional<EdgeId> h = host.find_edge(NodeId(x), NodeId(x));
      if (!h || !edge_pred(parents.loops[k], *h)) return false;
    }
    return true;
  };

  std::size_t top = 0;
  levels[0] = open(depth);
  for (;;) {
    Level& level = levels[top];
    const std::size_t d = depth + top;
    bool placed = false;
    std::uint32_t x = 0;
    const std::uint64_t cost = 1 + parents.of(d).size();
    while (level.pos < level.end) {
      if (!adapter.step(cost)) {
        release_all(top);
        return Flow::continue_();
      }
      x = level.run ? level.run[level.pos].node.value : level.pos;
      ++level.pos;
      if (accepts(d, x) && (cells == nullptr || cells->fix(order[d].value, x, adapter.steps()))) {
        placed = true;
        break;
      }
    }
    if (!placed) {
      if (top == 0) return Flow::continue_();
      --top;
      used[static_cast<std::size_t>(assignment[depth + top])] = 0;
      if (cells != nullptr) cells->undo(levels[top].cells);
      continue;
    }
    assignment[d] = x;
    used[x] = 1;
    if (d + 1 == p) {
      Flow flow = report();
      used[x] = 0;
      if (cells != nullptr) cells->undo(level.cells);
      if (flow.is_stop()) {
        release_all(top);
        return flow;
      }
      continue;
    }
    ++top;
    levels[top] = open(d + 1);
  }
}

// The whole search for the frame.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  const DegreeWindow window(pattern, host);
  IsomorphismCells cells(pattern, host, window.colours());
  if (!window.feasible() || !adapter.step(window.work() + cells.work()))
    return ControlFlow<typename Adapter::Value>::continue_();
  const std::vector<NodeId> order = ri_order(pattern, ri_first(pattern, window));
  const ParentLists parents = ri_parents(pattern, order);
  std::vector<std::uint64_t> assignment(pattern.node_count(), 0);
  std::vector<std::uint8_t> used(host.node_count(), 0);
  std::vector<std::uint64_t> output(pattern.node_count(), 0);
  return ri_search(host, std::span<const NodeId>(order), parents, 0, std::span<std::uint64_t>(assignment),
                   std::span<std::uint8_t>(used), std::nullopt, node_pred, edge_pred, std::span<std::uint64_t>(output),
                   adapter, &window, cells.active() ? &cells : nullptr);
}

}  // namespace vesk::graph::ri
