#include "vesk/graph/derive.hpp"

#include <algorithm>

namespace vesk::graph {

namespace {

// Ascending, unstable: ids are distinct values, only duplicates tie. Short
// lists (every molecule) by insertion sort.
void sort_ids(std::vector<EdgeId>& ids) {
  if (ids.size() <= 20) {
    for (std::size_t i = 1; i < ids.size(); ++i) {
      const EdgeId x = ids[i];
      std::size_t j = i;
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
    sort_ids(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

}  // namespace vesk::graph
