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

}  // namespace

void BlockList::assign(const Graph& graph) {
  const Csr& g = graph.record();
  nodes_.clear();
  edges_.clear();
  node_offsets_.assign(1, 0);
  edge_offsets_.assign(1, 0);
  discovery_.assign(g.node_count, kNone);
  low_.assign(g.node_count, 0);
  // Stamps only grow while a list is reused (one per block popped, at most
  // one per node); the table starts again from zero before they could wrap.
  if (stamp_.size() < g.node_count || current_stamp_ > std::numeric_limits<std::uint32_t>::max() / 2) {
    stamp_.assign(std::max<std::size_t>(stamp_.size(), g.node_count), 0);
    current_stamp_ = 0;
  }
  time_ = 0;
  frames_.clear();
  stack_.clear();
  for (std::size_t i = 0; i < g.node_count; ++i)
    if (discovery_[i] == kNone) search_tree(g, static_cast<std::uint32_t>(i));
}

void BlockList::discover(std::uint32_t u, std::uint32_t parent) {
  discovery_[u] = time_;
  low_[u] = time_;
  ++time_;
  frames_.push_back(Frame{u, parent, 0, 0});
}

void BlockList::search_tree(const Csr& g, std::uint32_t root) {
  discover(root, kNone);
  while (!frames_.empty()) {
    Frame& f = frames_.back();
    const std::uint32_t u = f.node;
    const std::span<const Neighbor> run = g.run(NodeId(u));
    if (f.next < run.size()) {
      const Neighbor nb = run[f.next++];
      const std::uint32_t v = nb.node.value;
      if (discovery_[v] == kNone) {
        stack_.push_back(StackedEdge{u, v, nb.edge});
        discover(v, u);  // invalidates f
        continue;
      }
      if (f.parent != kNone && v == f.parent) continue;
      check(discovery_[u] != kNone, "u discovered");
      if (discovery_[v] >= discovery_[u]) continue;
      stack_.push_back(StackedEdge{u, v, nb.edge});
      low_[u] = std::min(low_[u], discovery_[v]);
      continue;
    }
    // u is finished: return over the tree edge (parent, u).
    frames_.pop_back();
    if (frames_.empty()) {
      if (!stack_.empty()) pop_block_until(nullptr);
      continue;
    }
    Frame& p = frames_.back();
    low_[p.node] = std::min(low_[p.node], low_[u]);
    ++p.children;
    const bool closes = p.parent != kNone ? low_[u] >= discovery_[p.node] : p.children >= 2;
    if (closes) {
      // A bridge (most edges of a molecule): the tree edge itself is on top,
      // and a block of two nodes is not kept.
      if (stack_.back().from == p.node && stack_.back().to == u) {
        stack_.pop_back();
        continue;
      }
      const StackedEdge tree{p.node, u, EdgeId()};
      pop_block_until(&tree);
    }
  }
}

// Pops edges into one block until the edge joining `last`'s two nodes (in
// either direction) is popped, or the whole stack when `last` is null. The
// block is kept when it has at least three nodes; otherwise (a bridge, most
// edges of a molecule) its entries are taken back off the lists.
void BlockList::pop_block_until(const StackedEdge* last) {
  ++current_stamp_;
  const std::size_t node_start = nodes_.size();
  const std::size_t edge_start = edges_.size();
  while (!stack_.empty()) {
    const StackedEdge se = stack_.back();
    stack_.pop_back();
    for (const std::uint32_t x : {se.from, se.to}) {
      if (stamp_[x] == current_stamp_) continue;
      stamp_[x] = current_stamp_;
      nodes_.push_back(NodeId(x));
    }
    edges_.push_back(se.edge);
    if (last != nullptr &&
        ((se.from == last->from && se.to == last->to) || (se.from == last->to && se.to == last->from)))
      break;
  }
  if (nodes_.size() - node_start < 3) {
    nodes_.resize(node_start);
    edges_.resize(edge_start);
    return;
  }
  std::sort(nodes_.begin() + static_cast<std::ptrdiff_t>(node_start), nodes_.end());
  node_offsets_.push_back(static_cast<std::uint32_t>(nodes_.size()));
  edge_offsets_.push_back(static_cast<std::uint32_t>(edges_.size()));
}

std::vector<Block> biconnected_blocks(const Graph& graph) {
  BlockList list;
  list.assign(graph);
  std::vector<Block> blocks;
  blocks.reserve(list.size());
  for (std::size_t b = 0; b < list.size(); ++b) {
    const auto nodes = list.nodes(b);
    const auto edges = list.edges(b);
    blocks.push_back(Block{{nodes.begin(), nodes.end()}, {edges.begin(), edges.end()}});
  }
  return blocks;
}

}  // namespace detail

std::vector<std::vector<NodeId>> enumerate_biconnected_components(const Graph& graph) {
  std::vector<detail::Block> blocks = detail::biconnected_blocks(graph);
  std::vector<std::vector<NodeId>> result;
  result.reserve(blocks.size());
  for (detail::Block& b : blocks) result.push_back(std::move(b.nodes));
  return result;
}

}  // namespace vesk::graph
