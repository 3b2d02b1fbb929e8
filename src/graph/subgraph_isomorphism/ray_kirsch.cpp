/*
 * Lists a pattern's edges in the order a depth-first walk meets them, each with the node it was
 * met from. rk_bond_order starts rk_dfs from every node still unvisited, in ascending id, and the
 * shared visited and seen marks keep each edge to one triple. Nodes without edges give no triple,
 * so rk_isolated lists them separately.
 */
#include "vesk/graph/subgraph_isomorphism/ray_kirsch.hpp"

#include <utility>

namespace vesk::graph::ray_kirsch {

void rk_dfs(const Graph& pattern, NodeId start, std::vector<std::uint8_t>& visited, std::vector<std::uint8_t>& seen,
            std::vector<Triple>& order) {
  const Csr& pc = pattern.record();
  check(start.index() < pc.node_count && visited.size() == pc.node_count && seen.size() == pc.edge_count,
        "index out of range: Ray-Kirsch walk state sized for another pattern");
  // (node, index of its next neighbour entry); the walk from a node resumes at
  // its next entry once the walk into a neighbour is done.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;
  visited[start.index()] = 1;
  stack.emplace_back(start.value, pc.offsets[start.index()]);
  while (!stack.empty()) {
    // These refer into the stack, so neither may be read after the emplace_back below, which can
    // reallocate it.
    auto& [v, at] = stack.back();
    if (at == pc.offsets[v + 1]) {
      stack.pop_back();
      continue;
    }
    const Neighbor entry = pc.neighbors[at++];
    // Tested apart from visited: an edge closing a ring leads to a visited node but still needs
    // its triple, while the way back along a walked edge must not add another.
    if (!seen[entry.edge.index()]) {
      seen[entry.edge.index()] = 1;
      order.push_back({v, entry.node.value, entry.edge.value});
    }
    const std::uint32_t w = entry.node.value;
    if (!visited[w]) {
      visited[w] = 1;
      stack.emplace_back(w, pc.offsets[w]);
    }
  }
}

std::vector<Triple> rk_bond_order(const Graph& pattern) {
  const Csr& pc = pattern.record();
  std::vector<std::uint8_t> visited(pc.node_count, 0);
  std::vector<std::uint8_t> seen(pc.edge_count, 0);
  std::vector<Triple> order;
  order.reserve(pc.edge_count);
  for (std::uint32_t i = 0; i < pc.node_count; ++i)
    if (!visited[i]) rk_dfs(pattern, NodeId(i), visited, seen, order);
  return order;
}

std::vector<NodeId> rk_isolated(const Graph& pattern) {
  const Csr& pc = pattern.record();
  std::vector<NodeId> out;
  for (std::uint32_t i = 0; i < pc.node_count; ++i)
    if (pc.offsets[i + 1] == pc.offsets[i]) out.emplace_back(i);
  return out;
}

}  // namespace vesk::graph::ray_kirsch
