/*
 * Selects, extracts, shrinks and rewires graphs, working from the flat edge list and neighbour
 * runs of a graph's record. The two subgraph selectors build no graph; they answer node and edge
 * correspondences to the host, which extract turns into a graph of its own. Removal replaces the
 * graph behind the caller's handle and answers what went, while subdivision and edge adjacency
 * leave their input as it is. Node and edge ids are positions, so the order in which nodes and
 * edges are collected decides the numbering of the result.
 */
#include "vesk/graph/derive.hpp"

#include <algorithm>
#include <unordered_set>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// Ascending, unstable: ids are distinct values, only duplicates tie. Short
// lists (every molecule) by insertion sort.
void sort_ids(std::vector<EdgeId>& ids) {
  if (ids.size() <= 20) {
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const EdgeId x = ids[i];
      std::size_t j = i;
      // The strict comparison stops at an equal id, so duplicates end up side by side. For 3, 7, 5
      // the last id moves 7 one place right, stops at 3 and lands between them.
      while (j > 0 && x < ids[j - 1]) {
        ids[j] = ids[j - 1];
        --j;
      }
      ids[j] = x;
    }
    return;
  }
  std::ranges::sort(ids);
}

}  // namespace

// Kept nodes follow their first appearance in the argument, so 4, 2, 4 gives 4, 2, while kept
// edges follow host id order. Parallel edges and self-loops stay when their endpoints are chosen.
GraphCorrespondence induced_subgraph(const Graph& host, std::span<const NodeId> nodes) {
  const Csr& c = host.record();
  std::unordered_set<NodeId> seen;
  seen.reserve(nodes.size());
  std::vector<NodeId> kept;
  kept.reserve(nodes.size());
  for (const NodeId u : nodes)
    if (seen.insert(u).second) kept.push_back(u);
  // Checked by from_images below; nodes beyond the host never match an edge.
  std::vector<EdgeId> kept_edges;
  for (std::size_t e = 0; e < c.edge_count; ++e) {
    const auto [a, b] = c.edges[e];
    if (seen.contains(a) && seen.contains(b)) kept_edges.push_back(EdgeId::from_index(e));
  }
  return GraphCorrespondence{Correspondence<NodeId>::from_images(kept, c.node_count),
                             Correspondence<EdgeId>::from_images(kept_edges, c.edge_count)};
}

// Nodes are listed as the edges first touch them: edges (3,1) and (1,4) give 3, 1, 4. A node
// without a chosen edge is left out.
GraphCorrespondence edge_induced_subgraph(const Graph& host, std::span<const EdgeId> edges) {
  std::unordered_set<EdgeId> edge_seen;
  std::unordered_set<NodeId> node_seen;
  edge_seen.reserve(edges.size());
  node_seen.reserve(2 * edges.size());
  std::vector<EdgeId> edge_list;
  std::vector<NodeId> node_list;
  edge_list.reserve(edges.size());
  for (const EdgeId e : edges) {
    if (!edge_seen.insert(e).second) continue;
    edge_list.push_back(e);
    const auto [a, b] = host.edge_endpoints(e);  // stops on an edge outside the host
    if (node_seen.insert(a).second) node_list.push_back(a);
    if (node_seen.insert(b).second) node_list.push_back(b);
  }
  return GraphCorrespondence{Correspondence<NodeId>::from_images(node_list, host.node_count()),
                             Correspondence<EdgeId>::from_images(edge_list, host.edge_count())};
}

// Subgraph node ids are used directly as ids in the new graph, so they must lie below the number
// of node pairs. Edges are added in pair order.
Graph extract(const Graph& host, const GraphCorrespondence& sub) {
  const auto& node_pairs = sub.nodes.matched_pairs();
  // A linear scan per endpoint, so the cost grows with edges times nodes.
  const auto subgraph_node = [&](NodeId h) {
    for (const auto& [s, hn] : node_pairs)
      if (hn == h) return s;
    stop("subgraph edge endpoint is a subgraph node");
  };
  std::vector<Endpoints> edges;
  edges.reserve(sub.edges.len());
  for (const auto& [s, h] : sub.edges.matched_pairs()) {
    const auto [a, b] = host.edge_endpoints(h);  // stops on an edge outside the host
    edges.emplace_back(subgraph_node(a), subgraph_node(b));
  }
  return Graph::new_(node_pairs.size(), edges);
}

// Every id is checked before anything is built, so a bad one stops with the graph unchanged.
Compaction remove_cascading(Graph& g, std::span<const NodeId> nodes, std::span<const EdgeId> edges) {
  const Csr& c = g.record();
  for (const NodeId u : nodes)
    if (u.index() >= c.node_count) detail::node_out_of_range(u, c.node_count);
  for (const EdgeId e : edges)
    if (e.index() >= c.edge_count) stopf("edge id {} is out of range for {} edges", debug(e), c.edge_count);

  std::vector<NodeId> removed_nodes(nodes.begin(), nodes.end());
  std::ranges::sort(removed_nodes);
  // Duplicates must go: both the endpoint shift and the new node count rely on each removed node
  // counting once.
  removed_nodes.erase(std::unique(removed_nodes.begin(), removed_nodes.end()), removed_nodes.end());
  std::vector<EdgeId> removed_edges(edges.begin(), edges.end());
  if (!removed_nodes.empty()) {
    const auto is_removed = [&](NodeId u) { return std::ranges::binary_search(removed_nodes, u); };
    for (std::size_t e = 0; e < c.edge_count; ++e) {
      const auto [a, b] = c.edges[e];
      if (is_removed(a) || is_removed(b)) removed_edges.push_back(EdgeId::from_index(e));
    }
  }
  std::ranges::sort(removed_edges);
  removed_edges.erase(std::unique(removed_edges.begin(), removed_edges.end()), removed_edges.end());

  // Survivors in old order, endpoints shifted down by the removed nodes below.
  const auto shift = [&](NodeId x) {
    // With nodes 1 and 3 removed, node 4 has two below it and becomes 2, and node 2 becomes 1.
    const auto below = std::ranges::lower_bound(removed_nodes, x) - removed_nodes.begin();
    return NodeId(x.value - static_cast<std::uint32_t>(below));
  };
  std::vector<Endpoints> survivors;
  survivors.reserve(c.edge_count - removed_edges.size());
  std::size_t next = 0;
  for (std::size_t e = 0; e < c.edge_count; ++e) {
    // One pass suffices because the removed edges are sorted and distinct. A repeated id would
    // hold the cursor back, and later removals would be missed.
    if (next < removed_edges.size() && removed_edges[next].index() == e) {
      ++next;
      continue;
    }
    const auto [a, b] = c.edges[e];
    survivors.emplace_back(shift(a), shift(b));
  }
  // Built before the handle changes; `c` belongs to the old record, which
  // other handles may still hold.
  Graph rebuilt = Graph::new_(c.node_count - removed_nodes.size(), survivors);
  g = std::move(rebuilt);
  // The edge list includes those that fell with their nodes, in old ids.
  return Compaction{std::move(removed_nodes), std::move(removed_edges)};
}

SubdividedGraph subdivide_edges(const Graph& g) {
  const Csr& c = g.record();
  const std::size_t n = c.node_count;
  const std::size_t m = c.edge_count;
  // n + m nodes and 2m edges must fit the record; checked before anything is built.
  detail::check_csr_limits(n + m, 2 * m);
  std::vector<Endpoints> edges;
  edges.reserve(2 * m);
  for (std::size_t e = 0; e < m; ++e) {
    const auto [a, b] = c.edges[e];
    // Edge e becomes node n + e and the edges at positions 2e and 2e + 1. With n = 3, edge 1 gets
    // node 4 and positions 2 and 3.
    const NodeId s = NodeId::from_index(n + e);
    edges.emplace_back(a, s);
    edges.emplace_back(s, b);
  }
  return SubdividedGraph{Graph::new_(n + m, edges), n, m};
}

std::vector<std::vector<EdgeId>> edge_adjacency(const Graph& g) {
  const Csr& c = g.record();
  std::vector<std::vector<EdgeId>> out(c.edge_count);
  for (std::size_t i = 0; i < c.edge_count; ++i) {
    const EdgeId self = EdgeId::from_index(i);
    const auto [a, b] = c.edges[i];
    const auto ra = c.run(a);
    const auto rb = c.run(b);
    std::vector<EdgeId>& list = out[i];
    list.reserve(ra.size() + rb.size());
    for (const Neighbor nb : ra)
      if (nb.edge != self) list.push_back(nb.edge);
    for (const Neighbor nb : rb)
      if (nb.edge != self) list.push_back(nb.edge);
    // A parallel edge shows up in both runs, and a self-loop reads the same run twice. Sorting
    // brings the repeats together, as unique drops only adjacent ones.
    sort_ids(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

}  // namespace vesk::graph
