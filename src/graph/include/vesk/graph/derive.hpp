#pragma once
// Graphs derived from a graph.
//
// - `subdivide_edges` replaces every edge by a path of two edges through a new
//   middle node. In the result, node s is input node s when s < n and the middle
//   node of input edge s - n when n <= s < n + m; input edge e becomes edges 2e
//   (smaller endpoint to middle node) and 2e + 1 (middle node to larger
//   endpoint). A self-loop becomes two parallel edges; parallel input edges get
//   distinct middle nodes, so a loop-free multigraph subdivides to a simple graph.
// - `edge_adjacency` lists, for every edge, the other edges sharing an endpoint
//   with it, ascending and each once.

#include <cstddef>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The subdivided graph and the node and edge counts of the graph it was made
// from (which tell middle nodes from input nodes).
struct SubdividedGraph {
  Graph graph;
  std::size_t node_count = 0;
  std::size_t edge_count = 0;

  friend bool operator==(const SubdividedGraph&, const SubdividedGraph&) = default;
};

// The subdivision of `g`; `g` is unchanged.
SubdividedGraph subdivide_edges(const Graph& g);

// Entry i: the edges other than i that share an endpoint with edge i,
// ascending, each once (an edge parallel to i, or a self-loop at an endpoint of
// i, is listed once). A self-loop's own list holds every other edge at its node.
std::vector<std::vector<EdgeId>> edge_adjacency(const Graph& g);

}  // namespace vesk::graph
