#include "vesk/graph/algorithms/subgraphs.hpp"

namespace vesk::graph::detail {

// Counted per node, then filled in edge order, so each run comes out
// ascending.
IncidentEdges::IncidentEdges(const Csr& c) : offsets(c.node_count + 1, 0) {
  for (const auto& [a, b] : c.edges) {
    ++offsets[a.index() + 1];
    if (b != a) ++offsets[b.index() + 1];
  }
  for (std::size_t u = 0; u < c.node_count; ++u) offsets[u + 1] += offsets[u];
  edges.resize(offsets.back());
  std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::size_t e = 0; e < c.edge_count; ++e) {
    const auto [a, b] = c.edges[e];
    edges[fill[a.index()]++] = EdgeId::from_index(e);
    if (b != a) edges[fill[b.index()]++] = EdgeId::from_index(e);
  }
}

}  // namespace vesk::graph::detail
