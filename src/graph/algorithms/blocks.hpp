#pragma once
// The biconnected search with the edges of each block, for the relevant-cycle
// analysis. Private to the graph layer.

#include <vector>

#include "vesk/graph/graph.hpp"

namespace vesk::graph::detail {

struct Block {
  std::vector<NodeId> nodes;  // sorted ascending, at least three
  std::vector<EdgeId> edges;  // in the order the search popped them
};

// The blocks of `enumerate_biconnected_components`, in its order, each with the
// edges the search assigned to it. On a simple graph every edge of a block
// joins two of its nodes and every edge joining two of its nodes is listed.
std::vector<Block> biconnected_blocks(const Graph& graph);

}  // namespace vesk::graph::detail
