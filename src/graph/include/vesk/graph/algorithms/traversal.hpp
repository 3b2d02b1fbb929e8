#pragma once
// Bounded breadth-first traversal.

#include <cstdint>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// A node reached by a traversal and its distance (in edges) from the centre.
struct NeighborhoodEntry {
  NodeId node;
  std::uint32_t distance = 0;

  friend constexpr bool operator==(NeighborhoodEntry, NeighborhoodEntry) = default;
  friend constexpr auto operator<=>(NeighborhoodEntry, NeighborhoodEntry) = default;
  void debug_fmt(DebugOut& out) const { out.tuple("").item(node).item(distance).finish(); }
};

// The nodes within `radius` edges of `centre`, in breadth-first discovery
// order: the centre first at distance 0, then each node the first time it is
// reached, neighbours taken in their stored order, so distances never
// decrease. Stops when `centre` is not a node.
std::vector<NeighborhoodEntry> neighborhood(const Graph& g, NodeId centre, std::uint32_t radius);

}  // namespace vesk::graph
