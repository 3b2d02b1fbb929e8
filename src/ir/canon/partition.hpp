#pragma once
// An ordered partition of the nodes of one graph: which nodes are still
// indistinguishable (they share a cell) and in what order the distinguished
// groups stand. Both the order of the cells and the order of the nodes inside
// each cell are significant: a discrete partition read from left to right is a
// candidate order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"

namespace vesk::graph {
class Graph;
}

namespace vesk::ir {

struct InitialClassKey;
struct PartitionRefiner;
struct SmallPath;
class SearchWork;

class OrderedPartition {
 public:
  OrderedPartition() = default;
  // The partition with the given cells, in order (each non-empty).
  explicit OrderedPartition(const std::vector<std::vector<NodeId>>& cells);

  // Node i's cell is that of descriptor i; cells in ascending descriptor
  // order, nodes inside a cell in ascending node number.
  static OrderedPartition from_descriptors(std::span<const std::uint32_t> descriptors);
  static OrderedPartition from_descriptors(std::span<const InitialClassKey> descriptors);

  std::size_t cell_count() const { return starts_.size() - 1; }
  std::span<const NodeId> cell(std::size_t i) const {
    return std::span<const NodeId>(nodes_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
  }
  // Every node of every cell, cell after cell.
  std::span<const NodeId> nodes() const { return nodes_; }
  bool is_discrete() const { return nodes_.size() == cell_count(); }
  std::vector<std::vector<NodeId>> cells() const;

  // One cell index per node of `node_count`; nodes in no cell get 0. A node
  // at or beyond the count stops the call.
  std::vector<std::uint32_t> cell_indices(std::size_t node_count) const;

  // Cell j replaced by [v] followed by the rest of cell j (left out when
  // empty). v must belong to cell j.
  OrderedPartition individualize(std::size_t j, NodeId v) const;

  // The stable refinement under `g`: in simultaneous passes, every cell is
  // split by the count vectors of its nodes (entry i: neighbour entries in
  // cell i at the start of the pass), the groups placed in descending
  // lexicographic order of their vectors, nodes keeping their order. Count
  // vectors are read from the sorted cells of each node's neighbours, and
  // singleton cells are passed over, so a pass costs memory in proportion to
  // the nodes and neighbour entries, never to nodes times cells. After the
  // first pass, a pass over a partition of every node looks only at the
  // cells beside the smaller pieces of the cells split in the pass before (no
  // other cell can split), counting afresh or, where those cells' entries are
  // many against those of the smaller pieces, by differences; the cells and
  // their order are those of the full passes either way. The steps it takes
  // are added to `work` when given (on graphs of up to 256 nodes, the nodes
  // and neighbour entries of the graph; above, the neighbour entries read and
  // the nodes ranked and placed).
  OrderedPartition refine(const graph::Graph& g, SearchWork* work = nullptr) &&;

  // `individualize(j, v).refine(g)` of a partition stable under `g`: the
  // nodes of a cell that holds no neighbour of v keep one count vector, so
  // the first pass looks only at the cells beside v. Its steps, and the
  // nodes of the partition copied, are added to `work` when given.
  OrderedPartition individualize_refined(std::size_t j, NodeId v, const graph::Graph& g,
                                         SearchWork* work = nullptr) const;

  // The nodes below `entity_count`, cell after cell in partition order.
  std::vector<NodeId> entity_order(std::size_t entity_count) const;

  friend bool operator==(const OrderedPartition&, const OrderedPartition&) = default;

 private:
  friend struct PartitionRefiner;
  friend struct SmallPath;
  // The cells bounded by `starts` (0 first, then the end of every cell) over `nodes`.
  OrderedPartition(std::vector<NodeId> nodes, std::vector<std::uint32_t> starts)
      : nodes_(std::move(nodes)), starts_(std::move(starts)) {}
  void push_cell(std::span<const NodeId> cell);

  std::vector<NodeId> nodes_;
  std::vector<std::uint32_t> starts_{0};  // cell i is nodes_[starts_[i], starts_[i + 1])
};

// One path down the search from a stable partition, refined in place: each
// step splits the first node of the branch cell (the first cell of at least
// two nodes whose nodes are below the entity count) off that cell and
// refines, at the cost of the cells that split rather than of the whole
// partition. The cells and their order are those that `individualize` and
// `refine` give; the order of the nodes inside a cell is not kept.
class PartitionPath {
 public:
  // `general`: walked on the refiner of graphs of any size, which small
  // graphs are not otherwise (the same cells and nodes in the same order).
  // The steps of the walks (`step`, `every_branch_alike`) are added to `work`
  // when given, as `refine` counts them.
  PartitionPath(const OrderedPartition& stable, const graph::Graph& g, bool general = false,
                SearchWork* work = nullptr);
  PartitionPath(const PartitionPath&) = delete;
  PartitionPath& operator=(const PartitionPath&) = delete;
  ~PartitionPath();

  // Takes one step; the size of the branch cell it split, or 0 when there
  // was none (the entity nodes are all in cells of their own).
  std::size_t step(std::size_t entity_count);
  // Where the branch cell of the last step starts in `nodes()`: the step
  // left the cell's nodes in its place, the node it took first.
  std::size_t branch_position() const;
  // Whether every node is in a cell of its own.
  bool is_discrete() const;
  // The nodes below `entity_count` in partition order.
  std::vector<NodeId> entity_order(std::size_t entity_count) const;
  // Every node in partition order.
  std::span<const NodeId> nodes() const;

  // Walks this path again from `stable` (the partition it started from) and,
  // at each step, puts every other node of the branch cell in the place of
  // the one the path took and follows the path's rule from there down to a
  // leaf, asking `alike(leaf)` of each such leaf (every node in partition
  // order), to be told whether the node-by-node map from this path's leaf
  // onto it is an automorphism. Where every answer is yes, the cells split
  // along the path are orbits of the automorphisms fixing the nodes taken
  // before them, so the group's order is the product of their sizes. False
  // as soon as an answer is no, a leaf is not discrete, or the work passes
  // `budget` (a unit per step, and per sixteen nodes of each partition
  // copied). This path must have been walked to its end, discrete.
  template <class Alike>
  bool every_branch_alike(const OrderedPartition& stable, std::size_t entity_count, std::uint64_t budget,
                          Alike&& alike) const {
    using Callable = std::remove_reference_t<Alike>;
    return every_branch_alike_by(
        stable, entity_count, budget, const_cast<void*>(static_cast<const void*>(&alike)),
        [](void* f, std::span<const NodeId> leaf) -> bool { return (*static_cast<Callable*>(f))(leaf); });
  }

 private:
  // `every_branch_alike` with the check called through a plain function
  // pointer on the caller's callable.
  bool every_branch_alike_by(const OrderedPartition& stable, std::size_t entity_count, std::uint64_t budget,
                             void* alike, bool (*call)(void*, std::span<const NodeId>)) const;

  // One of the two: small graphs are walked on `small_`.
  std::unique_ptr<PartitionRefiner> refiner_;
  std::unique_ptr<SmallPath> small_;
  std::uint32_t cursor_ = 0;
  SearchWork* work_ = nullptr;
};

}  // namespace vesk::ir
