/*
 * Checks the centre, then has a breadth-first search bounded by the radius fill the returned list.
 */
#include "vesk/graph/algorithms/traversal.hpp"

#include "algorithms/bounded_bfs.hpp"

namespace vesk::graph {

std::vector<NeighborhoodEntry> neighborhood(const Graph& g, NodeId centre, std::uint32_t radius) {
  const Csr& c = g.record();
  // Valid indices end at node_count - 1, so an empty graph has no valid centre.
  if (centre.index() >= c.node_count) [[unlikely]]
    detail::node_out_of_range(centre, c.node_count);
  std::vector<NeighborhoodEntry> out;
  detail::BoundedBfs(c).run(centre, radius, out);
  return out;
}

}  // namespace vesk::graph
