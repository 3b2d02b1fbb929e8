#pragma once
// A cycle of a graph in normal form.
//
// Every cycle the graph library hands out (simple and relevant cycles) passes
// through `Cycle::normalized`, so one cycle always gives one value: the first
// node is the cycle's smallest node id, and of the two directions of travel
// from it the one whose (node list, edge list) is lexicographically smaller is
// kept (on a tie, the forward one). A self-loop is a cycle of length 1, two
// parallel edges one of length 2.

#include <compare>
#include <cstddef>
#include <span>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

struct SubdividedGraph;

struct Cycle {
  // The nodes in cycle order; pairwise distinct.
  std::vector<NodeId> nodes;
  // Edge i joins node i and node (i + 1) mod L; pairwise distinct.
  std::vector<EdgeId> edges;

  // Checks the two lists against `graph` and returns the normal form. Stops on
  // an empty node list ("a cycle must contain a node"), lists of different
  // lengths ("a cycle must have one edge per node"), repeated nodes or edges
  // ("cycle nodes must be distinct", "cycle edges must be distinct"), ids
  // outside the graph ("cycle node is not in the graph", "cycle edge is not in
  // the graph") and an edge that does not join its two nodes ("cycle edge does
  // not connect consecutive nodes").
  static Cycle normalized(const Graph& graph, std::vector<NodeId> nodes, std::vector<EdgeId> edges);

  // Maps a normalized cycle of a subdivided graph back onto `graph`. The
  // subdivision (`subdivide_edges`) was made from a base graph with the nodes of
  // `graph`: its node n + j is the middle node of base edge j, n the base node
  // count; `edge_map[j]` is the edge of `graph` that base edge j stands for.
  // The cycle alternates base and middle nodes, starting with a base node.
  // Stops with "subdivision node {} out of range" on a node outside the
  // subdivided graph and on a middle node outside the edge map.
  static Cycle map_subdivision(const Cycle& cycle, const Graph& graph, const SubdividedGraph& subdivision,
                               std::span<const EdgeId> edge_map);

  std::size_t length() const { return nodes.size(); }

  friend bool operator==(const Cycle&, const Cycle&) = default;
  friend auto operator<=>(const Cycle&, const Cycle&) = default;
  VESK_RECORD(Cycle, nodes, edges)
};

}  // namespace vesk::graph
