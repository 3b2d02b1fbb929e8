#pragma once
// Random multigraphs for property tests: self-loops and parallel edges included.

#include <cstdint>
#include <random>
#include <vector>

#include "vesk/graph/graph.hpp"

namespace graph_test {

// `n` nodes and `m` edges with uniformly drawn endpoints; no edges when n = 0.
inline vesk::graph::Graph random_graph(std::mt19937& rng, std::uint32_t n, std::uint32_t m) {
  std::vector<vesk::graph::Endpoints> edges;
  if (n > 0) {
    std::uniform_int_distribution<std::uint32_t> node(0, n - 1);
    for (std::uint32_t i = 0; i < m; ++i) {
      const vesk::NodeId a(node(rng));
      edges.push_back({a, vesk::NodeId(node(rng))});
    }
  }
  return vesk::graph::Graph::new_(n, edges);
}

}  // namespace graph_test
