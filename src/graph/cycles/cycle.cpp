/*
 * Builds cycles in a single normal form after checking them against their graph, so that equal
 * cycles compare equal whatever their starting node or direction. It also carries cycles of a
 * subdivided graph back to the graph it was made from, through the same checks.
 */
#include "vesk/graph/cycles/cycle.hpp"

#include <algorithm>
#include <cstdint>

#include "cycles/normal_form.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/derive.hpp"

namespace vesk::graph {

namespace {

// Whether the ids of a short list are pairwise distinct, without allocating;
// longer lists are checked on a sorted copy.
template <class Id>
bool all_distinct(const std::vector<Id>& ids) {
  const std::size_t n = ids.size();
  if (n <= 32) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (ids[i] == ids[j]) return false;
    return true;
  }
  std::vector<Id> sorted = ids;
  std::ranges::sort(sorted);
  return std::ranges::adjacent_find(sorted) == sorted.end();
}

}  // namespace

Cycle Cycle::normalized(const Graph& graph, std::vector<NodeId> nodes, std::vector<EdgeId> edges) {
  const std::size_t len = nodes.size();
  check(len != 0, "a cycle must contain a node");
  check(edges.size() == len, "a cycle must have one edge per node");
  check(all_distinct(nodes), "cycle nodes must be distinct");
  check(all_distinct(edges), "cycle edges must be distinct");
  const Csr& g = graph.record();
  for (std::size_t k = 0; k < len; ++k) {
    const NodeId a = nodes[k];
    // The last edge wraps round to the first node. With one node both ends are the same, so the
    // edge must be a self-loop; two nodes need two distinct parallel edges.
    const NodeId b = nodes[(k + 1) % len];
    check(a.index() < g.node_count && b.index() < g.node_count, "cycle node is not in the graph");
    check(edges[k].index() < g.edge_count, "cycle edge is not in the graph");
    const auto [x, y] = g.edges[edges[k].index()];
    check((x == a && y == b) || (x == b && y == a), "cycle edge does not connect consecutive nodes");
  }

  Cycle out;
  out.nodes.resize(len);
  out.edges.resize(len);
  detail::write_normal_form(nodes, edges, out.nodes.data(), out.edges.data());
  return out;
}

// Ids below the base count are original nodes, and base + j stands for edge edge_map[j]. With base
// 3, the cycle 0, 3, 1, 4, 2, 5 gives nodes 0, 1, 2 and edges edge_map[0] to edge_map[2]. The
// cycle must start at an original node, or the edges would be shifted against the nodes and fail
// the check in normalized.
Cycle Cycle::map_subdivision(const Cycle& cycle, const Graph& graph, const SubdividedGraph& subdivision,
                             std::span<const EdgeId> edge_map) {
  const std::size_t base_node_count = subdivision.node_count;
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  nodes.reserve(cycle.nodes.size() / 2);
  edges.reserve(cycle.nodes.size() / 2);
  const std::size_t total = subdivision.graph.node_count();
  for (const NodeId f : cycle.nodes) {
    if (f.index() >= total) stopf("subdivision node {} out of range", f.value);
    if (f.index() < base_node_count) {
      nodes.push_back(f);
    } else {
      const std::size_t j = f.index() - base_node_count;
      if (j >= edge_map.size())
        stopf("subdivision middle node {} has no edge in the edge map of {} edges", f.value, edge_map.size());
      edges.push_back(edge_map[j]);
    }
  }
  // The direction can change here, since the subdivided cycle was compared with its middle nodes
  // included.
  return normalized(graph, std::move(nodes), std::move(edges));
}

}  // namespace vesk::graph
