#pragma once
// The VF2-RDKit matcher: a depth-first search that maps the pattern nodes one at
// a time in a fixed sequence and draws the candidates for a pattern node from
// the host neighbourhood of the image of its first mapped neighbour.
//
// Sequence: pattern node 0 first; then, again and again, the lowest-id unmapped
// node with a mapped neighbour, or the lowest-id unmapped node when none has one.
// Since the mapped nodes are always an initial stretch of this sequence, it is
// computed once per search (`Plan`), together with what each step tests.
//
// Candidates for pattern node q: the neighbour entries, in stored order, of the
// host image m of q's first mapped neighbour (a host node joined to m by k
// parallel edges is a candidate k times, and every match below it is reported k
// times); every host node in ascending id when q has no mapped neighbour. A
// candidate c is tested, in this order, until the first failure:
//   1. c is free;
//   2. c's degree in the host is at least q's degree in the pattern;
//   3. the node predicate accepts (q, c);
//   4. for every neighbour entry (n, e) of q, in stored order, whose node n is
//      mapped, to m': `Graph::find_edge(c, m')` reports an edge h and the edge
//      predicate accepts (e, h);
//   5. for every self-loop e of q, in ascending edge id: `find_edge(c, c)`
//      reports a loop h and the edge predicate accepts (e, h).
// On hosts without parallel edges the matches come in ascending lexicographic
// order of the images taken in the sequence above, each once.
//
// Links (links.hpp), when the pattern and the host carry them, keep the set of
// matches (each once, on hosts without parallel edges) and change the work:
//   - the sequence comes from the pattern's shape along edges and links, not
//     its numbering (first the node with the most neighbours, then again and
//     again the node with the most mapped neighbours; ties in `plan`), so no
//     numbering of the pattern leads the search into a slow sequence; the
//     matches come in the lexicographic order of the images in that sequence;
//   6. for every link (n, l) of q whose node n is mapped, to m': the host has
//      the link (m', l) at c;
// and a pattern node q without a mapped neighbour that links and edges join
// to a mapped node p (the fewest hops, found in the plan) draws its
// candidates from a walk along those hops from p's image: each hop goes to
// the host neighbours (an edge hop) or the host links of the hop's label (a
// link hop) of the nodes reached so far, keeping the free ones and, before
// the last hop, those whose degree and node predicate admit the pattern node
// the hop reaches. The nodes the last hop reaches are the candidates, in
// ascending id, each once: every image q can take is among them, so no match
// is lost. A walk that would look at more entries than
// the host has nodes is given up for the scan of every host node.
//
// Steps of the adapter's budget: each candidate tried costs one, and one more
// for each edge test 4 and link test 6 may make (the steps stay about alike in
// time); a walk costs one for each entry it looks at.
//
// The search keeps an explicit stack (one level per pattern node), so its depth
// never touches the thread's stack; it allocates its lists once per search and
// nothing per candidate or per match.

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
#include "vesk/graph/subgraph_isomorphism/isomorphism_cells.hpp"
#include "vesk/graph/subgraph_isomorphism/links.hpp"

namespace vesk::graph::vf2_rdkit {

// The entry of an unmapped pattern node in a partial assignment.
inline constexpr std::uint64_t unset = std::numeric_limits<std::uint64_t>::max();

// The next pattern node to map, given a partial assignment (one entry per
// pattern node, `unset` for unmapped), or none when every node is mapped.
std::optional<NodeId> vf2rdkit_next(const Graph& pattern, std::span<const std::uint64_t> assignment);

// The sequence of pattern nodes and, for each step, what a candidate is tested
// against. Entry d of each per-step list belongs to the d-th pattern node of the
// sequence.
struct Plan {
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  // The label of a hop along an edge.
  static constexpr std::uint32_t edge_hop = std::numeric_limits<std::uint32_t>::max();

  // One hop of a walk: the pattern node it reaches, the link label it follows
  // (edge_hop: an edge), and that node's number of neighbour entries.
  struct Hop {
    std::uint32_t node;
    std::uint32_t label;
    std::uint32_t degree;
  };

  std::vector<std::uint32_t> order;   // pattern node mapped at step d
  std::vector<std::uint32_t> degree;  // its number of neighbour entries
  std::vector<std::uint32_t> anchor;  // its first mapped neighbour, or none
  // Its neighbour entries whose node is mapped before step d, in stored order:
  // checks[check_start[d] .. check_start[d + 1]].
  std::vector<std::uint32_t> check_start;
  std::vector<Neighbor> checks;
  // Its self-loops, ascending: loops[loop_start[d] .. loop_start[d + 1]].
  std::vector<std::uint32_t> loop_start;
  std::vector<EdgeId> loops;
  // Its links whose node is mapped before step d:
  // link_checks[link_start[d] .. link_start[d + 1]].
  std::vector<std::uint32_t> link_start;
  std::vector<Link> link_checks;
  // For a step without anchor that links and edges join to an earlier one:
  // the walk from the image of route_from[d] (none: no walk) along
  // route[route_start[d] .. route_start[d + 1]], whose last hop reaches the
  // step's node.
  std::vector<std::uint32_t> route_from;
  std::vector<std::uint32_t> route_start;
  std::vector<Hop> route;

  bool uses_links() const { return !link_checks.empty() || !route.empty(); }
};

// The most pattern nodes the plan looks at to find the walk of one step; past
// it the step scans every host node.
inline constexpr std::size_t route_search_nodes = 256;

// The plan of a search for `pattern`; the sequence is the one `vf2rdkit_next`
// gives. With `links` (one run per pattern node, some of them not empty), the
// sequence of the pattern's shape instead, the link tests and the walks.
Plan plan(const Graph& pattern, const Links* links = nullptr);

// Runs the search from the current partial assignment (its mapped nodes must be
// an initial stretch of the plan's sequence, `used` true exactly for their
// images). Each complete match is copied into `output` (one entry per pattern
// node) and handed to `adapter`; a stop is returned at once. The assignment and
// the flags are restored on return. With `cells` (isomorphism_cells.hpp, their
// fixed pairs those of the assignment), a candidate must share its node's cell
// (tested before the node predicate), and one that passes every test is
// refused when fixing the pair leaves the cells unbalanced. `host_links` (one
// run per host node) is needed when the plan was made with links.
template <class NodePred, class EdgePred, class Adapter>
auto vf2rdkit_search(const Graph& host, const Plan& plan, std::span<std::uint64_t> assignment,
                     std::span<std::uint8_t> used, NodePred& node_pred, EdgePred& edge_pred,
                     std::span<std::uint64_t> output, Adapter& adapter, IsomorphismCells* cells = nullptr,
                     const Links* host_links = nullptr) -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& hc = host.record();
  const std::size_t steps = plan.order.size();

  check(assignment.size() == steps && output.size() == steps && used.size() == hc.node_count,
        "the search lists fit the pattern and the host");
  check(!plan.uses_links() || (host_links != nullptr && host_links->node_count() == hc.node_count),
        "a plan with links searches a host with links");
  std::size_t base = 0;
  while (base < steps && assignment[plan.order[base]] != unset) ++base;
  for (std::size_t d = base; d < steps; ++d)
    check(assignment[plan.order[d]] == unset, "the mapped pattern nodes are an initial stretch of the sequence");

  auto report = [&]() -> Flow {
    for (std::size_t i = 0; i < output.size(); ++i) {
      check(assignment[i] != unset, "complete");
      output[i] = assignment[i];
    }
    return adapter(std::span<const std::uint64_t>(output.data(), output.size()));
  };
  if (base == steps) return report();

  // One level per remaining step: where its candidates come from and how far
  // they have been tried.
  struct Level {
    const Neighbor* run;        // neighbour run of the anchor's image
    const std::uint32_t* list;  // or the candidates of a walk; both null: every host node
    std::uint32_t pos;
    std::uint32_t end;
    std::size_t cells;  // the cells' state before this level's pair
  };
  std::vector<Level> levels(steps - base);
  // The candidates of the levels that walk, and the walk's marks (a node is
  // marked when its mark equals `mark_now`).
  std::vector<std::vector<std::uint32_t>> lists;
  std::vector<std::uint32_t> marks;
  std::uint32_t mark_now = 0;
  std::vector<std::uint32_t> layer;
  std::vector<std::uint32_t> next;
  if (plan.uses_links()) {
    lists.resize(steps - base);
    marks.assign(hc.node_count, 0);
  }
  // The candidates of step d's walk into `out`: 1 when walked, 0 when given
  // up for the scan of every host node, -1 when the budget cannot pay it.
  auto walk = [&](std::size_t d, std::vector<std::uint32_t>& out) -> int {
    const std::uint64_t limit = hc.node_count;
    std::uint64_t work = 0;
    layer.assign(1, static_cast<std::uint32_t>(assignment[plan.route_from[d]]));
    const std::uint32_t last = plan.route_start[d + 1] - 1;
    for (std::uint32_t k = plan.route_start[d]; k <= last && !layer.empty(); ++k) {
      const Plan::Hop hop = plan.route[k];
      if (++mark_now == 0) {
        std::ranges::fill(marks, 0);
        mark_now = 1;
      }
      next.clear();
      const auto reach = [&](std::uint32_t w) {
        if (marks[w] == mark_now || used[w]) return;
        marks[w] = mark_now;
        if (k != last && (hc.offsets[w + 1] - hc.offsets[w] < hop.degree || !node_pred(NodeId(hop.node), NodeId(w))))
          return;
        next.push_back(w);
      };
      for (const std::uint32_t u : layer) {
        if (hop.label == Plan::edge_hop) {
          work += hc.offsets[u + 1] - hc.offsets[u];
          for (std::uint32_t e = hc.offsets[u]; e < hc.offsets[u + 1]; ++e) reach(hc.neighbors[e].node.value);
        } else {
          const std::span<const Link> run = host_links->run(u);
          work += run.size();
          for (const Link l : run)
            if (l.label == hop.label) reach(l.node);
        }
        if (work > limit) break;
      }
      if (work > limit) {
        if (!adapter.step(work)) return -1;
        return 0;
      }
      std::swap(layer, next);
    }
    if (!adapter.step(work + 1)) return -1;
    std::ranges::sort(layer);
    out.assign(layer.begin(), layer.end());
    return 1;
  };
  // Opens the level of step d; false when the budget cannot pay its walk.
  auto open = [&](std::size_t d, Level& level) -> bool {
    const std::uint32_t a = plan.anchor[d];
    const std::size_t mark = cells != nullptr ? cells->mark() : 0;
    if (a != Plan::none) {
      const auto m = static_cast<std::size_t>(assignment[a]);
      level = {hc.neighbors.data() + hc.offsets[m], nullptr, 0, hc.offsets[m + 1] - hc.offsets[m], mark};
      return true;
    }
    level = {nullptr, nullptr, 0, static_cast<std::uint32_t>(hc.node_count), mark};
    if (plan.route_from.empty() || plan.route_from[d] == Plan::none) return true;
    std::vector<std::uint32_t>& out = lists[d - base];
    const int walked = walk(d, out);
    if (walked < 0) return false;
    if (walked > 0) level = {nullptr, out.data(), 0, static_cast<std::uint32_t>(out.size()), mark};
    return true;
  };
  // `Graph::find_edge(u, v)` without the optional (a sentinel keeps the
  // answer in a register): the last entry for v in the run of u.
  auto find_edge = [&hc](std::uint32_t u, std::uint32_t v) -> std::uint32_t {
    const Neighbor* run = hc.neighbors.data() + hc.offsets[u];
    std::size_t size = hc.offsets[u + 1] - hc.offsets[u];
    if (size == 0) return Plan::none;
    std::size_t base = 0;
    while (size > 1) {
      const std::size_t half = size / 2;
      if (run[base + half].node.value <= v) base += half;
      size -= half;
    }
    return run[base].node.value == v ? run[base].edge.value : Plan::none;
  };
  auto accepts = [&](std::size_t d, std::uint32_t q, std::uint32_t c) -> bool {
    if (used[c]) return false;
    if (hc.offsets[c + 1] - hc.offsets[c] < plan.degree[d]) return false;
    if (cells != nullptr && !cells->admits(q, c)) return false;
    if (!node_pred(NodeId(q), NodeId(c))) return false;
    for (std::uint32_t k = plan.check_start[d]; k < plan.check_start[d + 1]; ++k) {
      const Neighbor entry = plan.checks[k];
      const auto image = static_cast<std::uint32_t>(assignment[entry.node.index()]);
      const std::uint32_t h = find_edge(c, image);
      if (h == Plan::none || !edge_pred(entry.edge, EdgeId(h))) return false;
    }
    for (std::uint32_t k = plan.loop_start[d]; k < plan.loop_start[d + 1]; ++k) {
      const std::uint32_t h = find_edge(c, c);
      if (h == Plan::none || !edge_pred(plan.loops[k], EdgeId(h))) return false;
    }
    for (std::uint32_t k = plan.link_start[d]; k < plan.link_start[d + 1]; ++k) {
      const Link link = plan.link_checks[k];
      const auto image = static_cast<std::uint32_t>(assignment[link.node]);
      if (!host_links->has(c, Link{image, link.label})) return false;
    }
    return true;
  };
  auto unmap = [&](std::size_t d) {
    const std::uint32_t q = plan.order[d];
    used[static_cast<std::size_t>(assignment[q])] = 0;
    assignment[q] = unset;
    if (cells != nullptr) cells->undo(levels[d - base].cells);
  };

  std::size_t top = 0;
  if (!open(base, levels[0])) return Flow::continue_();
  for (;;) {
    Level& level = levels[top];
    const std::size_t d = base + top;
    const std::uint32_t q = plan.order[d];
    bool placed = false;
    std::uint32_t c = 0;
    const std::uint64_t cost =
        1 + plan.check_start[d + 1] - plan.check_start[d] + plan.link_start[d + 1] - plan.link_start[d];
    while (level.pos < level.end) {
      if (!adapter.step(cost)) {
        for (std::size_t k = top; k-- > 0;) unmap(base + k);
        return Flow::continue_();
      }
      c = level.run != nullptr    ? level.run[level.pos].node.value
          : level.list != nullptr ? level.list[level.pos]
                                  : level.pos;
      ++level.pos;
      if (accepts(d, q, c) && (cells == nullptr || cells->fix(q, c, adapter.steps()))) {
        placed = true;
        break;
      }
    }
    if (!placed) {
      if (top == 0) return Flow::continue_();
      --top;
      unmap(base + top);
      continue;
    }
    assignment[q] = c;
    used[c] = 1;
    if (d + 1 == steps) {
      Flow flow = report();
      unmap(d);
      if (flow.is_stop()) {
        for (std::size_t k = top; k-- > 0;) unmap(base + k);
        return flow;
      }
      continue;
    }
    ++top;
    if (!open(d + 1, levels[top])) {
      for (std::size_t k = top; k-- > 0;) unmap(base + k);
      return Flow::continue_();
    }
  }
}

// The whole search for the frame: plan, fresh state, search. With links on
// both sides (`pattern_links` one run per pattern node, `host_links` one per
// host node), they test and draw the candidates as above.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter,
         const Links* host_links = nullptr, const Links* pattern_links = nullptr)
    -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const StructureColours colours(pattern, host);
  IsomorphismCells cells(pattern, host, colours);
  if (!adapter.step(colours.work() + cells.work()) || !cells.feasible()) return Flow::continue_();
  const bool linked = host_links != nullptr && pattern_links != nullptr && !pattern_links->empty();
  const Plan p = plan(pattern, linked ? pattern_links : nullptr);
  if (linked && !adapter.step(pattern_links->size() + p.route.size())) return Flow::continue_();
  std::vector<std::uint64_t> assignment(pattern.node_count(), unset);
  std::vector<std::uint8_t> used(host.node_count(), 0);
  std::vector<std::uint64_t> output(pattern.node_count(), 0);
  return vf2rdkit_search(host, p, std::span<std::uint64_t>(assignment), std::span<std::uint8_t>(used), node_pred,
                         edge_pred, std::span<std::uint64_t>(output), adapter, cells.active() ? &cells : nullptr,
                         linked ? host_links : nullptr);
}

}  // namespace vesk::graph::vf2_rdkit
