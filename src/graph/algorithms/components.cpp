#include "vesk/graph/algorithms/components.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "algorithms/blocks.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::graph {

std::vector<std::vector<NodeId>> enumerate_connected_components(const Graph& graph) {
  const Csr& g = graph.record();
  const std::size_t n = g.node_count;
  std::vector<std::vector<NodeId>> result;
  if (n == 0) return result;
  std::vector<std::uint8_t> seen(n, 0);
  std::vector<NodeId> work;
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    seen[i] = 1;
    work.assign(1, NodeId::from_index(i));
    std::vector<NodeId> component;
    while (!work.empty()) {
      const NodeId x = work.back();
      work.pop_back();
      component.push_back(x);
      for (const Neighbor& nb : g.run(x)) {
        if (seen[nb.node.index()]) continue;
        seen[nb.node.index()] = 1;
        work.push_back(nb.node);
      }
    }
    std::ranges::sort(component);
    result.push_back(std::move(component));
  }
  return result;
}

namespace detail {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

struct StackedEdge {
  std::uint32_t from;
  std::uint32_t to;
  EdgeId edge;
};

// One node of the depth-first search in progress.
struct Frame {
  std::uint32_t node;
  std::uint32_t parent;  // kNone for the root of a search tree
  std::uint32_t next;    // position of the next neighbour entry to look at
  std::uint32_t children;
};

class BlockSearch {
 public:
  explicit BlockSearch(const Graph& graph)
      : g_(graph.record()), discovery_(g_.node_count, kNone), low_(g_.node_count, 0), stamp_(g_.node_count, 0) {}

  std::vector<Block> run() {
    for (std::size_t i = 0; i < g_.node_count; ++i)
      if (discovery_[i] == kNone) search_tree(static_cast<std::uint32_t>(i));
    return std::move(blocks_);
  }

 private:
  void discover(std::uint32_t u, std::uint32_t parent) {
    discovery_[u] = time_;
    low_[u] = time_;
    ++time_;
    frames_.push_back(Frame{u, parent, 0, 0});
  }

  void search_tree(std::uint32_t root) {
    discover(root, kNone);
    while (!frames_.empty()) {
      Frame& f = frames_.back();
      const std::uint32_t u = f.node;
      const std::span<const Neighbor> run = g_.run(NodeId(u));
      if (f.next < run.size()) {
        const Neighbor nb = run[f.next++];
        const std::uint32_t v = nb.node.value;
        if (discovery_[v] == kNone) {
          edges_.push_back(StackedEdge{u, v, nb.edge});
          discover(v, u);  // invalidates f
          continue;
        }
        if (f.parent != kNone && v == f.parent) continue;
        check(discovery_[u] != kNone, "u discovered");
        if (discovery_[v] >= discovery_[u]) continue;
        edges_.push_back(StackedEdge{u, v, nb.edge});
        low_[u] = std::min(low_[u], discovery_[v]);
        continue;
      }
      // u is finished: return over the tree edge (parent, u).
      frames_.pop_back();
      if (frames_.empty()) {
        if (!edges_.empty()) pop_block_until(nullptr);
        continue;
      }
      Frame& p = frames_.back();
      low_[p.node] = std::min(low_[p.node], low_[u]);
      ++p.children;
      const bool closes = p.parent != kNone ? low_[u] >= discovery_[p.node] : p.children >= 2;
      if (closes) {
        const StackedEdge tree{p.node, u, EdgeId()};
        pop_block_until(&tree);
      }
    }
  }

  // Pops edges into one block until the edge joining `last`'s two nodes (in
  // either direction) is popped, or the whole stack when `last` is null. The
  // block is kept when it has at least three nodes.
  // The popped nodes and edges gather in scratch lists first, so that a
  // bridge (most edges of a molecule) costs no allocation.
  void pop_block_until(const StackedEdge* last) {
    ++current_stamp_;
    scratch_nodes_.clear();
    scratch_edges_.clear();
    while (!edges_.empty()) {
      const StackedEdge se = edges_.back();
      edges_.pop_back();
      for (const std::uint32_t x : {se.from, se.to}) {
        if (stamp_[x] == current_stamp_) continue;
        stamp_[x] = current_stamp_;
        scratch_nodes_.push_back(NodeId(x));
      }
      scratch_edges_.push_back(se.edge);
      if (last != nullptr &&
          ((se.from == last->from && se.to == last->to) || (se.from == last->to && se.to == last->from)))
        break;
    }
    if (scratch_nodes_.size() < 3) return;
    Block block{scratch_nodes_, scratch_edges_};
    std::ranges::sort(block.nodes);
    blocks_.push_back(std::move(block));
  }

  const Csr& g_;
  std::vector<std::uint32_t> discovery_;
  std::vector<std::uint32_t> low_;
  std::vector<std::uint32_t> stamp_;
  std::uint32_t current_stamp_ = 0;
  std::uint32_t time_ = 0;
  std::vector<Frame> frames_;
  std::vector<StackedEdge> edges_;
  std::vector<NodeId> scratch_nodes_;
  std::vector<EdgeId> scratch_edges_;
  std::vector<Block> blocks_;
};

}  // namespace

std::vector<Block> biconnected_blocks(const Graph& graph) { return BlockSearch(graph).run(); }

}  // namespace detail

std::vector<std::vector<NodeId>> enumerate_biconnected_components(const Graph& graph) {
  std::vector<detail::Block> blocks = detail::biconnected_blocks(graph);
  std::vector<std::vector<NodeId>> result;
  result.reserve(blocks.size());
  for (detail::Block& b : blocks) result.push_back(std::move(b.nodes));
  return result;
}

}  // namespace vesk::graph
