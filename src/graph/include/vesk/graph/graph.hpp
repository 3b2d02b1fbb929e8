#pragma once
// The graph of the system: an undirected multigraph in compressed-row form
// behind a shared, reference-counted handle.
//
// A `Csr` record is built complete by `Graph::build_csr` and never changed
// afterwards. Copying a `Graph` shares its record (one atomic increment);
// `add_node` and `add_edge` build a fresh record and repoint only the handle
// they are called on, so every other handle keeps seeing the old graph.
//
// Graphs carry no labels: what a node or an edge means lives in tables indexed
// by NodeId and EdgeId outside the graph.
//
// Lifetime of neighbour runs:
// - `Graph::neighbors` returns a `Neighbors` view that holds a shared reference
//   to the record it was taken from. It stays valid and unchanged when the
//   handle is later repointed by `add_node`/`add_edge`, and even after every
//   handle is gone; it always shows the run of the graph as it was when taken.
// - `Csr::run` returns a plain span borrowed from the record, for inner loops
//   that must not touch the reference count. It is valid while the record is
//   alive: keep the `Graph` (or a copy of it) unchanged, or hold `share()`.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"

namespace vesk::graph {

using ::vesk::EdgeId;
using ::vesk::NodeId;

// The two endpoints of an edge.
using Endpoints = std::pair<NodeId, NodeId>;

// One adjacency entry: the node at the other end and the edge that leads there.
struct Neighbor {
  NodeId node;
  EdgeId edge;

  friend constexpr bool operator==(Neighbor, Neighbor) = default;
  friend constexpr auto operator<=>(Neighbor, Neighbor) = default;
  VESK_RECORD(Neighbor, node, edge)
};

// The compressed-row record.
//
// offsets: node_count + 1 entries, offsets[0] = 0, non-decreasing, the last
//   entry twice the edge count; the run of node u is
//   neighbors[offsets[u] .. offsets[u + 1]].
// neighbors: each run sorted by `node`; an edge {a, b} puts one entry in the run
//   of a and one in the run of b, a self-loop two entries in the run of its
//   node. Equal neighbours (parallel edges, the two entries of a self-loop)
//   stand in ascending edge id; callers should rely on that only for runs of at
//   most 20 entries.
// edges: the endpoints of each edge, indexed by EdgeId, smaller id first.
struct Csr {
  std::vector<std::uint32_t> offsets;
  std::vector<Neighbor> neighbors;
  std::vector<Endpoints> edges;
  std::size_t node_count = 0;
  std::size_t edge_count = 0;

  // Field by field in declaration order, stopping at the first difference.
  friend bool operator==(const Csr&, const Csr&) = default;

  // The run of `u`, borrowed from this record; stops when `u` is not a node.
  std::span<const Neighbor> run(NodeId u) const;
};

// A node's neighbour run that keeps the record it reads alive (see above).
class Neighbors {
 public:
  using value_type = Neighbor;
  using iterator = const Neighbor*;
  using const_iterator = const Neighbor*;

  Neighbors() = default;
  Neighbors(std::shared_ptr<const Csr> record, std::span<const Neighbor> run) : record_(std::move(record)), run_(run) {}

  const Neighbor* begin() const { return run_.data(); }
  const Neighbor* end() const { return run_.data() + run_.size(); }
  std::size_t size() const { return run_.size(); }
  bool empty() const { return run_.empty(); }
  const Neighbor& operator[](std::size_t i) const { return run_[i]; }
  std::span<const Neighbor> span() const { return run_; }

 private:
  std::shared_ptr<const Csr> record_;
  std::span<const Neighbor> run_;
};

class Graph {
 public:
  // The empty graph: 0 nodes, no edges, offsets [0].
  Graph();

  // Copying shares the record. Moving does too: a moved-from handle still reads
  // as the graph it held, so it never points at nothing.
  Graph(const Graph&) = default;
  Graph& operator=(const Graph&) = default;
  Graph(Graph&& other) noexcept : csr_(other.csr_) {}
  Graph& operator=(Graph&& other) noexcept {
    csr_ = other.csr_;
    return *this;
  }

  // A graph of `node_count` nodes whose edge i joins the pair at position i
  // (endpoints in any order). An endpoint at or beyond the node count stops.
  static Graph new_(std::size_t node_count, std::span<const Endpoints> edges);
  static Graph new_(std::size_t node_count, std::initializer_list<Endpoints> edges) {
    return new_(node_count, std::span<const Endpoints>(edges.begin(), edges.size()));
  }

  // The subdivision of `g`: every edge of `g` replaced by a node joined to
  // its two ends. Nodes 0 … n − 1 are the nodes of `g` and node n + e stands
  // for edge e; edge 2e joins node n + e to the smaller end of e and edge
  // 2e + 1 to its larger one. The same graph as `new_` over those pairs,
  // built in one pass from the record of `g` (its nodes' runs are already
  // counted, and every run is written in order). Stops where the result
  // does not fit a record.
  static Graph subdivision(const Graph& g);

  // Builds a record. Stops on an endpoint at or beyond `node_count`, on
  // `node_count` of 2^32 or more, and on 2^31 edges or more (twice the edge
  // count must fit the 32-bit offsets).
  static Csr build_csr(std::size_t node_count, std::span<const Endpoints> edges);

  std::size_t node_count() const { return csr_->node_count; }
  std::size_t edge_count() const { return csr_->edge_count; }

  // The stored endpoints of `e`, smaller first; stops when `e` is not an edge.
  Endpoints edge_endpoints(EdgeId e) const;

  // The run of `u`, sorted by neighbour id; stops when `u` is not a node.
  Neighbors neighbors(NodeId u) const;

  // An edge joining u and v: the last entry for v in the run of u, which is
  // the parallel edge with the highest id; none when u and v are not joined.
  // O(log degree). Stops when `u` is not a node.
  std::optional<EdgeId> find_edge(NodeId u, NodeId v) const;

  // No self-loop and no two edges between the same two nodes.
  bool is_simple() const;

  // Appends a node without edges; returns its id (the old node count).
  NodeId add_node();
  // Appends the edge {a, b}; returns its id (the old edge count). An endpoint
  // at or beyond the node count stops the call and leaves the handle as it was.
  EdgeId add_edge(NodeId a, NodeId b);

  // The record, for whole-graph algorithms that read offsets, neighbors and
  // edges directly. Valid while this handle is not repointed (or share() held).
  const Csr& record() const { return *csr_; }
  std::shared_ptr<const Csr> share() const { return csr_; }
  bool shares_record_with(const Graph& other) const { return csr_ == other.csr_; }

  // Structural: equal when the handles share one record, otherwise when the
  // records agree field by field.
  friend bool operator==(const Graph& a, const Graph& b) { return a.csr_ == b.csr_ || *a.csr_ == *b.csr_; }

 private:
  explicit Graph(std::shared_ptr<const Csr> csr) : csr_(std::move(csr)) {}

  std::shared_ptr<const Csr> csr_;
};

namespace detail {
// Stops unless a graph of this many nodes and edges fits the 32-bit ids and
// offsets of a record.
void check_csr_limits(std::size_t node_count, std::size_t edge_count);
[[noreturn]] void node_out_of_range(NodeId u, std::size_t node_count);
}  // namespace detail

inline std::span<const Neighbor> Csr::run(NodeId u) const {
  if (u.index() >= node_count) [[unlikely]]
    detail::node_out_of_range(u, node_count);
  return {neighbors.data() + offsets[u.index()], neighbors.data() + offsets[u.index() + 1]};
}

inline std::optional<EdgeId> Graph::find_edge(NodeId u, NodeId v) const {
  const std::span<const Neighbor> run = csr_->run(u);
  if (run.empty()) return std::nullopt;
  // Converges on the last entry whose node is <= v.
  std::size_t base = 0;
  std::size_t size = run.size();
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (run[mid].node <= v) base = mid;
    size -= half;
  }
  if (run[base].node == v) return run[base].edge;
  return std::nullopt;
}

}  // namespace vesk::graph
