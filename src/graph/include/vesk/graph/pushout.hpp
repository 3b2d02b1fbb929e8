#pragma once
// The graph pushout: a second graph glued onto a first along a correspondence
// first -> second. Matched nodes and edges become one; the second graph's
// unmatched nodes are appended in ascending id order (numbered from the first
// graph's node count), and its unmatched edges in ascending id order unless
// an edge already joins their glued endpoints, with which they are identified
// (the highest-numbered such edge of the first graph, or an edge appended a
// moment earlier). The first graph keeps every id.
//
// The relation-set pushouts are the `pushout` members of the sets.

#include "vesk/base/debug.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/graph_correspondence.hpp"

namespace vesk::graph {

struct Pushout {
  GraphCorrespondence left;   // first graph -> glued graph, the identity on its ids, total
  GraphCorrespondence right;  // second graph -> glued graph, total
  Graph graph;                // the glued graph, a new record

  friend bool operator==(const Pushout&, const Pushout&) = default;
  void debug_fmt(DebugOut& out) const {
    out.record("Pushout").field("left", left).field("right", right).field("graph", graph.record().edges).finish();
  }
};

// `c` relates `first` (left) to `second` (right), as
// `GraphCorrespondence::induce` builds it. Stops with "graph correspondence
// fits the glued graphs" when its ids or counts do not fit the two graphs, and
// with "a matched edge joins the images of its partner's endpoints" when a
// matched edge's endpoints are not matched to its partner's; neither graph
// changes.
Pushout pushout(const Graph& first, const Graph& second, const GraphCorrespondence& c);

}  // namespace vesk::graph
