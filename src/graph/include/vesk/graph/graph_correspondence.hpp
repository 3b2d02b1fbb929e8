#pragma once
// GraphCorrespondence: a node correspondence and an edge correspondence between
// a left and a right graph. A plain value: it holds no reference to the graphs,
// so the caller keeps track of which two graphs it relates.

#include <optional>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

struct GraphCorrespondence {
  Correspondence<NodeId> nodes;
  Correspondence<EdgeId> edges;

  // The correspondence whose node part is `nodes` and whose edge part pairs
  // every left edge with the right edge joining the images of its endpoints
  // (see `edge_matched_pairs`); none when no unique edge pairing exists.
  static std::optional<GraphCorrespondence> induce(const Graph& left, const Graph& right, Correspondence<NodeId> nodes);

  friend bool operator==(const GraphCorrespondence&, const GraphCorrespondence&) = default;
  VESK_RECORD(GraphCorrespondence, nodes, edges)
};

// The edge pairs (left edge, right edge) that the node correspondence `nodes`
// induces between `left` and `right`, ascending by left edge. A left edge whose
// endpoints both have images is paired with the right edge joining those images;
// a left edge with an unmatched endpoint, or whose images are not joined, stays
// unpaired. None when the node correspondence's counts are not the graphs' node
// counts, when the right graph joins the images of a left edge by several
// (parallel) edges, or when two left edges would share one right edge.
std::optional<std::vector<std::pair<EdgeId, EdgeId>>> edge_matched_pairs(const Correspondence<NodeId>& nodes,
                                                                         const Graph& left, const Graph& right);

}  // namespace vesk::graph
