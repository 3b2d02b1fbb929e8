#pragma once
// Graphs derived from a graph.
//
// - `induced_subgraph` and `edge_induced_subgraph` describe a subgraph of a
//   host as a GraphCorrespondence from subgraph ids (left, dense from 0) to host
//   ids (right); `extract` builds the graph such a correspondence describes.
// - `remove_cascading` deletes nodes and edges, with every edge that loses an
//   endpoint, renumbering the survivors in their old order; it repoints only the
//   handle it is given (other handles keep the old graph) and returns the
//   Compaction that translates ids between before and after.
// - `subdivide_edges` replaces every edge by a path of two edges through a new
//   middle node. In the result, node s is input node s when s < n and the middle
//   node of input edge s - n when n <= s < n + m; input edge e becomes edges 2e
//   (smaller endpoint to middle node) and 2e + 1 (middle node to larger
//   endpoint). A self-loop becomes two parallel edges; parallel input edges get
//   distinct middle nodes, so a loop-free multigraph subdivides to a simple graph.
// - `edge_adjacency` lists, for every edge, the other edges sharing an endpoint
//   with it, ascending and each once.

#include <cstddef>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/graph_correspondence.hpp"

namespace vesk::graph {

// The subgraph on the distinct given nodes (subgraph node i is the i-th
// distinct id given) and every host edge joining two of them (in host edge
// order). A node id outside the host stops the call.
GraphCorrespondence induced_subgraph(const Graph& host, std::span<const NodeId> nodes);

// The subgraph of the distinct given edges (in the order given) and their
// endpoints (numbered in order of first appearance, smaller endpoint first).
// An edge id outside the host stops the call.
GraphCorrespondence edge_induced_subgraph(const Graph& host, std::span<const EdgeId> edges);

// The graph that `sub` (subgraph ids to host ids, left ids dense from 0, as the
// two operations above give) describes: subgraph edge i joins the subgraph
// nodes of the endpoints of the host edge paired with it. Stops when a host
// edge is outside the host or has an endpoint outside the subgraph. Locates
// endpoints by linear scans: meant for small subgraphs.
Graph extract(const Graph& host, const GraphCorrespondence& sub);

// Removes the given nodes and edges and every edge at a removed node, and
// repoints `g` at the rebuilt graph (also when nothing is removed). Returns
// the removed ids. Ids outside the graph stop the call before anything changes.
Compaction remove_cascading(Graph& g, std::span<const NodeId> nodes, std::span<const EdgeId> edges);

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
