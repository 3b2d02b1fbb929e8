#pragma once
// The biconnected search with the edges of each block, for the relevant-cycle
// analysis. Private to the graph layer.

#include <cstdint>
#include <span>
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

// The same blocks in flat lists: block b's nodes are
// nodes[node_offsets[b], node_offsets[b + 1]), its edges likewise. Holds the
// search's working tables too, so that one list reused over many graphs
// allocates only as it grows.
class BlockList {
 public:
  std::size_t size() const { return node_offsets_.size() - 1; }
  std::span<const NodeId> nodes(std::size_t b) const {
    return std::span(nodes_).subspan(node_offsets_[b], node_offsets_[b + 1] - node_offsets_[b]);
  }
  std::span<const EdgeId> edges(std::size_t b) const {
    return std::span(edges_).subspan(edge_offsets_[b], edge_offsets_[b + 1] - edge_offsets_[b]);
  }

  // Replaces the list with the blocks of `graph`.
  void assign(const Graph& graph);

 private:
  struct StackedEdge {
    std::uint32_t from;
    std::uint32_t to;
    EdgeId edge;
  };
  // One node of the depth-first search in progress.
  struct Frame {
    std::uint32_t node;
    std::uint32_t parent;  // none (UINT32_MAX) for the root of a search tree
    std::uint32_t next;    // position of the next neighbour entry to look at
    std::uint32_t children;
  };
  void search_tree(const Csr& g, std::uint32_t root);
  void discover(std::uint32_t u, std::uint32_t parent);
  void pop_block_until(const StackedEdge* last);

  std::vector<NodeId> nodes_;
  std::vector<EdgeId> edges_;
  std::vector<std::uint32_t> node_offsets_{0};
  std::vector<std::uint32_t> edge_offsets_{0};
  std::vector<std::uint32_t> discovery_;
  std::vector<std::uint32_t> low_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t current_stamp_ = 0;
  std::uint32_t time_ = 0;
  std::vector<Frame> frames_;
  std::vector<StackedEdge> stack_;
};

}  // namespace vesk::graph::detail
