#pragma once
// Connected and biconnected components of a graph.
//
// Both return node lists sorted ascending. Only node adjacency is read: parallel
// edges count as repeated neighbours and self-loops add nothing.

#include <vector>

#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The single procedure for connected components (a graph search).
enum class ConnectedComponentsAlgorithm { Bfs };

// The connected components, in increasing order of their smallest node. Every
// node, isolated or not, is in exactly one component.
std::vector<std::vector<NodeId>> enumerate_connected_components(const Graph& graph);

// The biconnected components of at least three nodes, in the order a
// depth-first search from each unvisited node in increasing id closes them
// (neighbours in stored order). Within one search tree a block is emitted when
// the search returns over its topmost tree edge, except that the block holding
// the root and its first child is emitted last, when the root is finished.
// Bridges, two-node blocks (also of parallel edges) and isolated nodes are not
// listed; an articulation point is listed in every block holding it.
//
// The search keeps its own stack, so a chain of a million nodes is fine.
std::vector<std::vector<NodeId>> enumerate_biconnected_components(const Graph& graph);

}  // namespace vesk::graph
