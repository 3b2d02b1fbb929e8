#pragma once
// The rotation and direction of a cycle's normal form, without the checks of
// `Cycle::normalized`. Private to the graph layer.

#include <algorithm>
#include <cstddef>
#include <span>

#include "vesk/base/ids.hpp"

namespace vesk::graph::detail {

// Writes the normal form of the cycle (nodes[i], edges[i] joining node i and
// node i + 1 mod L) to out_nodes and out_edges (L entries each): starting at the
// smallest node, in the direction whose (node list, edge list) is smaller, the
// forward one on a tie. L must be at least 1 and the nodes distinct.
inline void write_normal_form(std::span<const NodeId> nodes, std::span<const EdgeId> edges, NodeId* out_nodes,
                              EdgeId* out_edges) {
  const std::size_t len = nodes.size();
  const std::size_t p = static_cast<std::size_t>(std::ranges::min_element(nodes) - nodes.begin());
  // Forward: node p + i, edge p + i. Backward: node p - i, edge p - i - 1 (mod L).
  auto fwd_node = [&](std::size_t i) { return nodes[(p + i) % len]; };
  auto bwd_node = [&](std::size_t i) { return nodes[(p + len - i) % len]; };
  auto fwd_edge = [&](std::size_t i) { return edges[(p + i) % len]; };
  auto bwd_edge = [&](std::size_t i) { return edges[(p + 2 * len - i - 1) % len]; };
  bool backward = false;
  bool decided = false;
  for (std::size_t i = 0; i < len && !decided; ++i) {
    if (fwd_node(i) != bwd_node(i)) {
      backward = bwd_node(i) < fwd_node(i);
      decided = true;
    }
  }
  for (std::size_t i = 0; i < len && !decided; ++i) {
    if (fwd_edge(i) != bwd_edge(i)) {
      backward = bwd_edge(i) < fwd_edge(i);
      decided = true;
    }
  }
  for (std::size_t i = 0; i < len; ++i) {
    out_nodes[i] = backward ? bwd_node(i) : fwd_node(i);
    out_edges[i] = backward ? bwd_edge(i) : fwd_edge(i);
  }
}

}  // namespace vesk::graph::detail
