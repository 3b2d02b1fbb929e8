#pragma once
// The VF2 matcher: a depth-first search that maps the query (pattern) nodes one
// at a time and keeps, on both sides, the terminal set (unmapped nodes adjacent
// to mapped ones, marked by the depth at which they became adjacent).
//
// Next query node: the lowest-id unmapped query node with a terminal label, or
// the lowest-id unmapped node when none has one. This is one fixed sequence that
// depends on the query alone (node 0 first; then the lowest-id unmapped node
// next to a mapped one, or the lowest-id unmapped node), so it is computed once.
//
// Candidates for query node q: every target node t in ascending id, tested in
// this order until the first failure:
//   1. t is free, and its degree fits q's (DegreeWindow, frame.hpp);
//   2. if q is labelled, t is labelled;
//   3. the node predicate accepts (q, t);
//   4. for every neighbour entry (n, e) of q in stored order whose node is
//      mapped, to m: `find_edge(t, m)` reports h and the edge predicate accepts
//      (e, h);
//   5. for every self-loop e of q, ascending: `find_edge(t, t)` reports a loop h
//      and the edge predicate accepts (e, h);
//   6. look-ahead: with (qt, qo) the terminal and other counts of unmapped
//      neighbour entries of q and (tt, to) those of free neighbour entries of t,
//      qt <= tt and qt + qo <= tt + to.
// Matches come in ascending lexicographic order of the images taken in the query
// sequence, each once. The search runs on an explicit stack and allocates
// nothing per candidate or per match.
//
// Test 4 passes only for neighbours of the image of q's first mapped neighbour,
// so when q has one the scan walks that image's neighbours (ascending, each
// once) instead of every target node: the same candidates pass, in the same
// order, and a chain's search costs its length rather than its square. A
// target without a monomorphism by degrees (DegreeWindow) is not searched.
//
// Steps of a budget: one per candidate tried and one per edge test 4 may make
// for it, and for the look-ahead one, plus one per eight neighbour entries of
// q and t (the steps stay about alike in time).

#include <cstddef>
#include <cstdint>
#include <limits>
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
#include "vesk/graph/subgraph_isomorphism/vf2_rdkit.hpp"

namespace vesk::graph::vf2 {

class Vf2State {
 public:
  static constexpr std::uint32_t unmapped = std::numeric_limits<std::uint32_t>::max();

  // A fresh state: nothing mapped, no labels, depth 0.
  Vf2State(const Graph& query, const Graph& target);
  static Vf2State new_(const Graph& query, const Graph& target) { return Vf2State(query, target); }

  // The query node to map next, by the scan described above; stops when every
  // query node is mapped.
  NodeId next_query_node() const;

  // (terminal count, other count) of the unmapped neighbour entries of a query
  // node, and of the free neighbour entries of a target node.
  std::pair<std::uint32_t, std::uint32_t> unmapped_neighbor_counts_query(NodeId q) const;
  std::pair<std::uint32_t, std::uint32_t> unmapped_neighbor_counts_target(NodeId t) const;

  // Runs the search from the current state (which must be fresh or left by a
  // search); restores the state when it returns continue.
  template <class NodePred, class EdgePred, class Adapter>
  auto search(NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter) -> ControlFlow<typename Adapter::Value>;

  std::uint32_t depth() const { return depth_; }
  std::span<const std::uint32_t> query_core() const { return query_core_; }
  std::span<const std::uint32_t> query_terminal() const { return query_terminal_; }
  std::span<const std::uint32_t> target_terminal() const { return target_terminal_; }

 private:
  const Csr* query_;
  const Csr* target_;
  const Graph* target_graph_;
  vf2_rdkit::Plan plan_;  // the query sequence and what each step tests
  DegreeWindow window_;
  IsomorphismCells cells_;  // in use when every match is an isomorphism
  std::vector<std::uint32_t> query_core_;
  std::vector<std::uint8_t> target_used_;
  std::vector<std::uint32_t> query_terminal_;
  std::vector<std::uint32_t> target_terminal_;
  std::uint32_t depth_ = 0;
  std::vector<std::uint64_t> match_buffer_;
  // Nodes labelled by each extension, for the undo: per level, the query ones
  // then the target ones.
  std::vector<std::uint32_t> noted_query_;
  std::vector<std::uint32_t> noted_target_;
};

// Both count entries, not distinct nodes; a node outside its graph stops.
inline std::pair<std::uint32_t, std::uint32_t> Vf2State::unmapped_neighbor_counts_query(NodeId q) const {
  std::uint32_t terminal = 0;
  std::uint32_t other = 0;
  for (const Neighbor entry : query_->run(q)) {
    const std::uint32_t n = entry.node.value;
    if (query_core_[n] != unmapped) continue;
    if (query_terminal_[n] != 0)
      ++terminal;
    else
      ++other;
  }
  return {terminal, other};
}

inline std::pair<std::uint32_t, std::uint32_t> Vf2State::unmapped_neighbor_counts_target(NodeId t) const {
  std::uint32_t terminal = 0;
  std::uint32_t other = 0;
  for (const Neighbor entry : target_->run(t)) {
    const std::uint32_t n = entry.node.value;
    if (target_used_[n]) continue;
    if (target_terminal_[n] != 0)
      ++terminal;
    else
      ++other;
  }
  return {terminal, other};
}

template <class NodePred, class EdgePred, class Adapter>
auto Vf2State::search(NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& qc = *query_;
  const Csr& tc = *target_;
  const auto qn = static_cast<std::uint32_t>(qc.node_count);
  const auto tn = static_cast<std::uint32_t>(tc.node_count);
  const vf2_rdkit::Plan& plan = plan_;

  auto report = [&]() -> Flow {
    match_buffer_.clear();
    for (std::uint32_t q = 0; q < qn; ++q) {
      check(query_core_[q] != unmapped, "a complete VF2 mapping maps every query node");
      match_buffer_.push_back(query_core_[q]);
    }
    return adapter(std::span<const std::uint64_t>(match_buffer_));
  };
  if (depth_ == qn) return report();
  if (!window_.feasible() || !adapter.step(window_.work() + cells_.work())) return Flow::continue_();

  struct Level {
    std::uint32_t q;
    const Neighbor* run;  // the neighbours of q's anchor image; null: every target node
    std::uint32_t next_t;
    std::uint32_t end;
    std::uint32_t last;  // the last node taken from `run` (parallel entries repeat it)
    std::uint32_t t;     // the candidate currently extended with
    std::uint32_t noted_query_start;
    std::uint32_t noted_target_start;
    std::size_t cells;  // the cells' state before this level's pair
    bool labelled;
  };
  // The levels still to fill; the sequence position of a level is its depth.
  const std::uint32_t base = depth_;
  std::vector<Level> levels(qn - base);

  auto accepts = [&](const Level& level, std::uint32_t t) -> bool {
    const std::uint32_t q = level.q;
    const std::uint32_t d = depth_;
    if (target_used_[t] || !window_.admits(q, t) || !cells_.admits(q, t)) return false;
    if (level.labelled && target_terminal_[t] == 0) return false;
    if (!node_pred(NodeId(q), NodeId(t))) return false;
    for (std::uint32_t k = plan.check_start[d]; k < plan.check_start[d + 1]; ++k) {
      const Neighbor entry = plan.checks[k];
      const std::optional<EdgeId> h = target_graph_->find_edge(NodeId(t), NodeId(query_core_[entry.node.index()]));
      if (!h || !edge_pred(entry.edge, *h)) return false;
    }
    for (std::uint32_t k = plan.loop_start[d]; k < plan.loop_start[d + 1]; ++k) {
      const std::optional<EdgeId> h = target_graph_->find_edge(NodeId(t), NodeId(t));
      if (!h || !edge_pred(plan.loops[k], *h)) return false;
    }
    // The look-ahead walks both neighbour runs: a step per eight entries.
    if (!adapter.step(1 + (qc.run(NodeId(q)).size() + tc.run(NodeId(t)).size()) / 8)) return false;
    const auto [qt, qo] = unmapped_neighbor_counts_query(NodeId(q));
    const auto [tt, to] = unmapped_neighbor_counts_target(NodeId(t));
    return qt <= tt && qt + qo <= tt + to;
  };
  auto extend = [&](Level& level, std::uint32_t t) {
    const std::uint32_t q = level.q;
    ++depth_;
    query_core_[q] = t;
    target_used_[t] = 1;
    level.t = t;
    level.noted_query_start = static_cast<std::uint32_t>(noted_query_.size());
    level.noted_target_start = static_cast<std::uint32_t>(noted_target_.size());
    for (const Neighbor entry : qc.run(NodeId(q))) {
      const std::uint32_t n = entry.node.value;
      if (query_core_[n] == unmapped && query_terminal_[n] == 0) {
        query_terminal_[n] = depth_;
        noted_query_.push_back(n);
      }
    }
    for (const Neighbor entry : tc.run(NodeId(t))) {
      const std::uint32_t n = entry.node.value;
      if (!target_used_[n] && target_terminal_[n] == 0) {
        target_terminal_[n] = depth_;
        noted_target_.push_back(n);
      }
    }
  };
  auto undo = [&](const Level& level) {
    cells_.undo(level.cells);
    --depth_;
    query_core_[level.q] = unmapped;
    target_used_[level.t] = 0;
    for (std::size_t k = level.noted_query_start; k < noted_query_.size(); ++k) query_terminal_[noted_query_[k]] = 0;
    noted_query_.resize(level.noted_query_start);
    for (std::size_t k = level.noted_target_start; k < noted_target_.size(); ++k)
      target_terminal_[noted_target_[k]] = 0;
    noted_target_.resize(level.noted_target_start);
  };
  auto open = [&](Level& level) {
    const std::uint32_t q = plan.order[depth_];
    level.q = q;
    level.next_t = 0;
    level.last = unmapped;
    level.labelled = query_terminal_[q] != 0;
    level.cells = cells_.mark();
    const std::uint32_t a = plan.anchor[depth_];
    if (a == vf2_rdkit::Plan::none) {
      level.run = nullptr;
      level.end = tn;
    } else {
      const std::uint32_t m = query_core_[a];
      level.run = tc.neighbors.data() + tc.offsets[m];
      level.end = tc.offsets[m + 1] - tc.offsets[m];
    }
  };

  std::uint32_t top = 0;
  open(levels[0]);
  for (;;) {
    Level& level = levels[top];
    bool placed = false;
    while (level.next_t < level.end) {
      std::uint32_t t = level.next_t++;
      if (level.run != nullptr) {
        t = level.run[t].node.value;
        if (t == level.last) continue;
        level.last = t;
      }
      if (!adapter.step(1 + plan.check_start[depth_ + 1] - plan.check_start[depth_])) {
        for (std::uint32_t k = top; k-- > 0;) undo(levels[k]);
        return Flow::continue_();
      }
      if (accepts(level, t) && cells_.fix(level.q, t, adapter.steps())) {
        extend(level, t);
        placed = true;
        break;
      }
    }
    if (!placed) {
      if (top == 0) return Flow::continue_();
      --top;
      undo(levels[top]);
      continue;
    }
    if (depth_ == qn) {
      Flow flow = report();
      undo(level);
      if (flow.is_stop()) {
        for (std::uint32_t k = top; k-- > 0;) undo(levels[k]);
        return flow;
      }
      continue;
    }
    ++top;
    open(levels[top]);
  }
}

// The whole search for the frame.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  Vf2State state(pattern, host);
  return state.search(node_pred, edge_pred, adapter);
}

}  // namespace vesk::graph::vf2
