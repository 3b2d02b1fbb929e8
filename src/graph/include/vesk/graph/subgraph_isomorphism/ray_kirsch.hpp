#pragma once
// The Ray-Kirsch matcher: walks the pattern edge by edge.
//
// Edge order: a depth-first walk from every unvisited pattern node in ascending
// id; at node v each neighbour entry (w, e) in stored order appends the triple
// (v, w, e) when e is new (a self-loop as (v, v, e)), and then, if w is
// unvisited, walks from w before going on with v's next entry. Pattern nodes
// without neighbour entries (the isolated list) come after all triples.
//
// Search over the triples (a, b, e) in order:
//   - a unassigned, b assigned: extend a through the image of b;
//   - both unassigned (a component's first triple): a goes to every free host
//     node x in ascending id that the node predicate accepts for (a, x), and the
//     same triple is taken again;
//   - a assigned, b unassigned: extend b through the image of a;
//   - both assigned (a ring closure or a self-loop): `find_edge` between the
//     images must report h and the edge predicate accept (e, h), else the branch
//     fails.
// Extending u through host node x for edge e: each neighbour entry (y, f) of x
// in stored order with y free, the node predicate accepting (u, y) and the edge
// predicate accepting (e, f). Finally each isolated node, in ascending id, goes
// to every free host node in ascending id that the node predicate accepts.
// The search runs on an explicit stack and allocates nothing per candidate or
// per match. Steps of the adapter's budget: a candidate tried from the whole
// host costs one, one drawn from a neighbour run two (both predicates), and
// each ring closure tested one.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"

namespace vesk::graph::ray_kirsch {

inline constexpr std::uint32_t unassigned = std::numeric_limits<std::uint32_t>::max();

// One step of the edge order.
struct Triple {
  std::uint64_t from;
  std::uint64_t to;
  std::uint64_t edge;
  friend constexpr bool operator==(Triple, Triple) = default;
};

// The edge order of the pattern.
std::vector<Triple> rk_bond_order(const Graph& pattern);

// The walk from `start`, appending to `order` (visited and seen flags shared
// across walks).
void rk_dfs(const Graph& pattern, NodeId start, std::vector<std::uint8_t>& visited, std::vector<std::uint8_t>& seen,
            std::vector<Triple>& order);

// The pattern nodes without neighbour entries, ascending.
std::vector<NodeId> rk_isolated(const Graph& pattern);

// Runs the search from triple `k` with the current assignment (one host node per
// pattern node, `unassigned` for none) and used flags; each match is written
// into `output` and handed to `adapter`. Assignment and flags are restored.
template <class NodePred, class EdgePred, class Adapter>
auto rk_search(const Graph& host, std::span<const Triple> order, std::span<const NodeId> isolated, std::size_t k,
               std::span<std::uint32_t> assignment, std::span<std::uint8_t> used, NodePred& node_pred,
               EdgePred& edge_pred, std::span<std::uint64_t> output, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& hc = host.record();
  const auto hn = static_cast<std::uint32_t>(hc.node_count);
  check(used.size() == hc.node_count && output.size() == assignment.size(),
        "index out of range: Ray-Kirsch state sized for other graphs");

  enum class Kind : std::uint8_t { root, extend, finish };
  struct Frame {
    Kind kind;
    std::uint32_t node;  // the pattern node this frame places
    std::uint32_t pos;   // next candidate: host id, or index into `run`
    std::uint32_t end;
    const Neighbor* run;  // extension: the run of the host node walked from
    EdgeId edge;          // extension: the pattern edge matched
    std::size_t next;     // where the search goes on once the node is placed
  };
  // At most one frame per pattern node.
  std::vector<Frame> frames;
  frames.reserve(assignment.size());

  auto report = [&]() -> Flow {
    for (std::size_t i = 0; i < assignment.size(); ++i) {
      check(assignment[i] != unassigned, "complete");
      output[i] = assignment[i];
    }
    return adapter(std::span<const std::uint64_t>(output.data(), output.size()));
  };
  // Finish from isolated index i: pushes a frame, or reports.
  enum class Step : std::uint8_t { pushed, failed, reported };
  Flow reported = Flow::continue_();
  auto finish = [&](std::size_t i) -> Step {
    while (i < isolated.size()) {
      const NodeId v = isolated[i++];
      if (assignment[v.index()] != unassigned) continue;
      frames.push_back({Kind::finish, v.value, 0, hn, nullptr, EdgeId(0), i});
      return Step::pushed;
    }
    reported = report();
    return Step::reported;
  };
  // Search from triple k: pushes a frame, fails on a ring closure, or reports.
  auto advance = [&](std::size_t t) -> Step {
    for (; t < order.size(); ++t) {
      const Triple& tr = order[t];
      const auto a = static_cast<std::uint32_t>(tr.from);
      const auto b = static_cast<std::uint32_t>(tr.to);
      const EdgeId e(static_cast<std::uint32_t>(tr.edge));
      const bool ha = assignment[a] != unassigned;
      const bool hb = assignment[b] != unassigned;
      if (ha && hb) {
        if (!adapter.step()) return Step::failed;  // the next candidate's step then fails too
        const std::optional<EdgeId> h = host.find_edge(NodeId(assignment[a]), NodeId(assignment[b]));
        if (!h || !edge_pred(e, *h)) return Step::failed;
        continue;
      }
      if (!ha && !hb) {
        frames.push_back({Kind::root, a, 0, hn, nullptr, EdgeId(0), t});
        return Step::pushed;
      }
      const std::uint32_t u = ha ? b : a;
      const std::uint32_t x = ha ? assignment[a] : assignment[b];
      frames.push_back(
          {Kind::extend, u, 0, hc.offsets[x + 1] - hc.offsets[x], hc.neighbors.data() + hc.offsets[x], e, t + 1});
      return Step::pushed;
    }
    return finish(0);
  };
  auto release = [&](const Frame& f) {
    used[assignment[f.node]] = 0;
    assignment[f.node] = unassigned;
  };

  const Step first = advance(k);
  if (first != Step::pushed) return first == Step::reported ? reported : Flow::continue_();
  for (;;) {
    Frame& f = frames.back();
    bool placed = false;
    while (f.pos < f.end) {
      if (!adapter.step(f.kind == Kind::extend ? 2 : 1)) {
        frames.pop_back();
        while (!frames.empty()) {
          release(frames.back());
          frames.pop_back();
        }
        return Flow::continue_();
      }
      if (f.kind == Kind::extend) {
        const Neighbor entry = f.run[f.pos++];
        const std::uint32_t y = entry.node.value;
        if (used[y] || !node_pred(NodeId(f.node), NodeId(y)) || !edge_pred(f.edge, entry.edge)) continue;
        assignment[f.node] = y;
        used[y] = 1;
      } else {
        const std::uint32_t y = f.pos++;
        if (used[y] || !node_pred(NodeId(f.node), NodeId(y))) continue;
        assignment[f.node] = y;
        used[y] = 1;
      }
      placed = true;
      break;
    }
    if (!placed) {
      frames.pop_back();
      if (frames.empty()) return Flow::continue_();
      release(frames.back());
      continue;
    }
    const std::size_t next = f.next;
    const Step step = f.kind == Kind::finish ? finish(next) : advance(next);
    if (step == Step::pushed) continue;
    // This candidate is done with: a failed ring closure or a reported match.
    release(frames.back());
    if (step == Step::reported && reported.is_stop()) {
      frames.pop_back();
      while (!frames.empty()) {
        release(frames.back());
        frames.pop_back();
      }
      return reported;
    }
  }
}

// The whole search for the frame.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  const std::vector<Triple> order = rk_bond_order(pattern);
  const std::vector<NodeId> isolated = rk_isolated(pattern);
  std::vector<std::uint32_t> assignment(pattern.node_count(), unassigned);
  std::vector<std::uint8_t> used(host.node_count(), 0);
  std::vector<std::uint64_t> output(pattern.node_count(), 0);
  return rk_search(host, std::span<const Triple>(order), std::span<const NodeId>(isolated), 0,
                   std::span<std::uint32_t>(assignment), std::span<std::uint8_t>(used), node_pred, edge_pred,
                   std::span<std::uint64_t>(output), adapter);
}

}  // namespace vesk::graph::ray_kirsch
