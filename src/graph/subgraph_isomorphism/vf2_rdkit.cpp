#include "vesk/graph/subgraph_isomorphism/vf2_rdkit.hpp"

#include <algorithm>
#include <functional>
#include <queue>

namespace vesk::graph::vf2_rdkit {

std::optional<NodeId> vf2rdkit_next(const Graph& pattern, std::span<const std::uint64_t> assignment) {
  const Csr& pc = pattern.record();
  check(assignment.size() == pc.node_count, "a partial assignment has one entry per pattern node");
  std::optional<NodeId> first_unmapped;
  for (std::uint32_t u = 0; u < pc.node_count; ++u) {
    if (assignment[u] != unset) continue;
    for (const Neighbor entry : pc.run(NodeId(u)))
      if (assignment[entry.node.index()] != unset) return NodeId(u);
    if (!first_unmapped) first_unmapped = NodeId(u);
  }
  return first_unmapped;
}

Plan plan(const Graph& pattern) {
  const Csr& pc = pattern.record();
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  Plan p;
  p.order.reserve(n);
  p.degree.reserve(n);
  p.anchor.reserve(n);
  p.check_start.reserve(n + 1);
  p.loop_start.reserve(n + 1);

  // The sequence. `frontier` holds, lowest first, the unmapped nodes seen next
  // to a mapped node (a node may stand in it more than once; mapped ones are
  // skipped when they surface); `lowest` only moves up, as nodes are mapped.
  std::vector<std::uint8_t> mapped(n, 0);
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> frontier;
  std::uint32_t lowest = 0;
  for (std::uint32_t step = 0; step < n; ++step) {
    while (!frontier.empty() && mapped[frontier.top()]) frontier.pop();
    std::uint32_t pick;
    if (!frontier.empty()) {
      pick = frontier.top();
      frontier.pop();
    } else {
      while (mapped[lowest]) ++lowest;
      pick = lowest;
    }
    mapped[pick] = 1;
    for (const Neighbor entry : pc.run(NodeId(pick)))
      if (!mapped[entry.node.index()]) frontier.push(entry.node.value);
    p.order.push_back(pick);
  }

  // What each step tests: its neighbour entries towards earlier steps, its loops.
  std::vector<std::uint32_t> step_of(n, 0);
  for (std::uint32_t d = 0; d < n; ++d) step_of[p.order[d]] = d;
  for (std::uint32_t d = 0; d < n; ++d) {
    const std::uint32_t q = p.order[d];
    const std::span<const Neighbor> run = pc.run(NodeId(q));
    p.degree.push_back(static_cast<std::uint32_t>(run.size()));
    p.check_start.push_back(static_cast<std::uint32_t>(p.checks.size()));
    p.loop_start.push_back(static_cast<std::uint32_t>(p.loops.size()));
    std::uint32_t anchor = Plan::none;
    for (const Neighbor entry : run) {
      const std::uint32_t v = entry.node.value;
      if (v == q) {
        p.loops.push_back(entry.edge);
      } else if (step_of[v] < d) {
        if (anchor == Plan::none) anchor = v;
        p.checks.push_back(entry);
      }
    }
    p.anchor.push_back(anchor);
    // A loop stands twice in its node's run: keep each loop edge once, ascending.
    const auto first = p.loops.begin() + p.loop_start.back();
    std::sort(first, p.loops.end());
    p.loops.erase(std::unique(first, p.loops.end()), p.loops.end());
  }
  p.check_start.push_back(static_cast<std::uint32_t>(p.checks.size()));
  p.loop_start.push_back(static_cast<std::uint32_t>(p.loops.size()));
  return p;
}

}  // namespace vesk::graph::vf2_rdkit
