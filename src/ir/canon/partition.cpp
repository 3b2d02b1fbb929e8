#include "partition.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "cell_counts.hpp"
#include "initial_classes.hpp"
#include "partition_refiner.hpp"
#include "small_refiner.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/canon/search_work.hpp"

namespace vesk::ir {

OrderedPartition::OrderedPartition(const std::vector<std::vector<NodeId>>& cells) {
  for (const auto& c : cells) {
    check(!c.empty(), "a partition cell holds at least one node");
    push_cell(c);
  }
}

void OrderedPartition::push_cell(std::span<const NodeId> cell) {
  nodes_.insert(nodes_.end(), cell.begin(), cell.end());
  starts_.push_back(static_cast<std::uint32_t>(nodes_.size()));
}

OrderedPartition OrderedPartition::from_descriptors(std::span<const std::uint32_t> descriptors) {
  // Groups the nodes by descriptor: a stable sort of the node numbers by
  // descriptor gives the cells of an ordered map from descriptor to nodes.
  const std::size_t n = descriptors.size();
  if (n == 0) return OrderedPartition{};
  // Four running maxima, held in named locals (an array of them went
  // through memory at every step), and two counts per descriptor: runs of
  // equal descriptors do not wait on the count they just wrote.
  const std::uint32_t* const d_at = descriptors.data();
  std::uint32_t top0 = 0, top1 = 0, top2 = 0, top3 = 0;
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    top0 = std::max(top0, d_at[k]);
    top1 = std::max(top1, d_at[k + 1]);
    top2 = std::max(top2, d_at[k + 2]);
    top3 = std::max(top3, d_at[k + 3]);
  }
  for (; k < n; ++k) top0 = std::max(top0, d_at[k]);
  const std::uint32_t top = std::max(std::max(top0, top1), std::max(top2, top3));
  std::vector<NodeId> nodes(n);
  std::vector<std::uint32_t> starts;
  if (top <= 4 * n + 16) {
    // Dense descriptors: a counting sort, stable by construction, straight
    // into the cells.
    thread_local std::vector<std::uint32_t> at, other;
    at.assign(std::size_t{top} + 2, 0);
    other.assign(std::size_t{top} + 2, 0);
    std::size_t v = 0;
    for (; v + 2 <= n; v += 2) {
      ++at[std::size_t{descriptors[v]} + 1];
      ++other[std::size_t{descriptors[v + 1]} + 1];
    }
    if (v < n) ++at[std::size_t{descriptors[v]} + 1];
    std::size_t cells = 0;
    for (std::size_t d = 1; d < at.size(); ++d) {
      at[d] += other[d];
      cells += at[d] != 0 ? 1 : 0;
      at[d] += at[d - 1];
    }
    std::uint32_t* const at_of = at.data();
    NodeId* const out_nodes = nodes.data();
    for (std::size_t u = 0; u < n; ++u) out_nodes[at_of[d_at[u]]++] = NodeId(static_cast<std::uint32_t>(u));
    // at[d] is now the end of descriptor d's cell, and at[d - 1] its start.
    starts.resize(cells + 1);
    std::uint32_t* out = starts.data();
    *out++ = 0;
    for (std::uint32_t d = 0, from = 0; d <= top; ++d) {
      if (at[d] > from) *out++ = at[d];
      from = at[d];
    }
    return OrderedPartition(std::move(nodes), std::move(starts));
  }
  thread_local std::vector<std::uint32_t> order;
  order.resize(n);
  std::iota(order.begin(), order.end(), 0u);
  // Ties broken by node number: the stable order, without a merge buffer.
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
    return descriptors[a] < descriptors[b] || (descriptors[a] == descriptors[b] && a < b);
  });
  std::size_t cells = 1;
  for (std::size_t i = 1; i < n; ++i) cells += descriptors[order[i - 1]] != descriptors[order[i]] ? 1 : 0;
  starts.resize(cells + 1);
  std::uint32_t* out = starts.data();
  *out++ = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && descriptors[order[i - 1]] != descriptors[order[i]]) *out++ = static_cast<std::uint32_t>(i);
    nodes[i] = NodeId(order[i]);
  }
  *out = static_cast<std::uint32_t>(n);
  return OrderedPartition(std::move(nodes), std::move(starts));
}

OrderedPartition OrderedPartition::from_descriptors(std::span<const InitialClassKey> descriptors) {
  // The dense ranks of the keys order the nodes as the keys do, and are
  // found comparing each distinct key only.
  const InitialClasses ranks = rank_initial_classes(descriptors, {});
  return from_descriptors(std::span<const std::uint32_t>(ranks.node_classes));
}

std::vector<std::vector<NodeId>> OrderedPartition::cells() const {
  std::vector<std::vector<NodeId>> out;
  out.reserve(cell_count());
  for (std::size_t i = 0; i < cell_count(); ++i) {
    const auto c = cell(i);
    out.emplace_back(c.begin(), c.end());
  }
  return out;
}

std::vector<std::uint32_t> OrderedPartition::cell_indices(std::size_t node_count) const {
  std::vector<std::uint32_t> out(node_count, 0);
  for (std::size_t i = 0; i < cell_count(); ++i)
    for (NodeId v : cell(i)) {
      if (v.index() >= node_count) [[unlikely]]
        stopf("partition node {} out of range for {} nodes", v.index(), node_count);
      out[v.index()] = static_cast<std::uint32_t>(i);
    }
  return out;
}

OrderedPartition OrderedPartition::individualize(std::size_t j, NodeId v) const {
  check(j < cell_count(), "individualized cell index is in range");
  const auto c = cell(j);
  check(std::ranges::find(c, v) != c.end(), "individualized node belongs to its cell");
  OrderedPartition out;
  out.nodes_.reserve(nodes_.size());
  out.starts_.reserve(starts_.size() + 1);
  for (std::size_t i = 0; i < j; ++i) out.push_cell(cell(i));
  out.push_cell(std::span<const NodeId>(&v, 1));
  std::vector<NodeId> rest;
  rest.reserve(c.size());
  for (NodeId u : c)
    if (u != v) rest.push_back(u);
  if (!rest.empty()) out.push_cell(rest);
  for (std::size_t i = j + 1; i < cell_count(); ++i) out.push_cell(cell(i));
  return out;
}

[[gnu::noinline]] detail::SmallRefiner& detail::small_refiner() {
  thread_local SmallRefiner small;
  return small;
}

OrderedPartition OrderedPartition::refine(const graph::Graph& g, SearchWork* work) && {
  const std::size_t n = g.node_count();
  const graph::Csr& csr = g.record();  // neighbour runs without touching the graph's shared count
  // Small graphs are counted whole: their passes are too quick to count.
  const std::uint64_t whole = n + csr.neighbors.size();
  if (n <= detail::SmallRefiner::max_nodes) {
    detail::SmallRefiner& small = detail::small_refiner();
    if (small.load(nodes_, starts_, csr)) {
      small.run();
      small.bounds(starts_);
      if (work != nullptr) work->add_units(whole);
      return std::move(*this);
    }
  } else if (detail::covers_each_node_once(nodes_, n)) {
    // One refiner per thread keeps its buffers from call to call: the
    // search refines once per node it enters.
    thread_local PartitionRefiner r;
    const std::uint64_t before = r.work;
    r.rank.resize(n);
    for (std::size_t k = 0; k < nodes_.size(); ++k) r.rank[nodes_[k].index()] = static_cast<std::uint32_t>(k);
    r.load(std::move(*this), csr);
    r.run(true);
    OrderedPartition out = r.finish(OrderedPartition{}, r.rank);
    if (work != nullptr) work->add_units(r.work - before);
    return out;
  }
  // A partition that leaves nodes out (they count as in cell 0) or names a
  // node twice (its last cell counts): the passes as described.
  OrderedPartition current = std::move(*this);
  detail::GroupScratch scratch;
  std::vector<NodeId> groups;
  std::vector<std::uint32_t> ends;
  for (;;) {
    const std::vector<std::uint32_t> cell_of = current.cell_indices(n);
    OrderedPartition next;
    next.nodes_.reserve(current.nodes_.size());
    next.starts_.reserve(current.starts_.size());
    bool changed = false;
    for (std::size_t ci = 0; ci < current.cell_count(); ++ci) {
      const auto cell = current.cell(ci);
      if (cell.size() == 1) {
        next.push_cell(cell);
        continue;
      }
      changed |= detail::group_by_counts(
          cell, csr, [&](NodeId w) { return cell_of[w.index()]; }, scratch, groups, ends);
      std::uint32_t from = 0;
      for (std::uint32_t e : ends) {
        next.push_cell(std::span<const NodeId>(groups).subspan(from, e - from));
        from = e;
      }
    }
    current = std::move(next);
    if (work != nullptr) work->add_units(whole);
    if (!changed) return current;
  }
}

OrderedPartition OrderedPartition::individualize_refined(std::size_t j, NodeId v, const graph::Graph& g,
                                                         SearchWork* work) const {
  const std::size_t n = g.node_count();
  if (work != nullptr) work->add_units(nodes_.size());
  if (n > detail::SmallRefiner::max_nodes || j >= cell_count()) return individualize(j, v).refine(g, work);
  const auto c = cell(j);
  const auto at = std::ranges::find(c, v);
  check(at != c.end(), "individualized node belongs to its cell");
  // [v] and the rest of cell j, in place of cell j.
  OrderedPartition out;
  out.nodes_ = nodes_;
  const std::uint32_t cs = starts_[j];
  const auto k = static_cast<std::uint32_t>(at - c.begin());
  std::copy_backward(out.nodes_.begin() + cs, out.nodes_.begin() + cs + k, out.nodes_.begin() + cs + k + 1);
  out.nodes_[cs] = v;
  out.starts_.reserve(starts_.size() + 1);
  out.starts_.assign(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(j) + 1);
  if (c.size() > 1) out.starts_.push_back(cs + 1);
  out.starts_.insert(out.starts_.end(), starts_.begin() + static_cast<std::ptrdiff_t>(j) + 1, starts_.end());
  detail::SmallRefiner& small = detail::small_refiner();
  if (!small.load_individualized(out.nodes_, out.starts_, g.record(), cs)) return std::move(out).refine(g, work);
  small.run();
  small.bounds(out.starts_);
  if (work != nullptr) work->add_units(n + g.record().neighbors.size());
  return out;
}

std::vector<NodeId> OrderedPartition::entity_order(std::size_t entity_count) const {
  std::vector<NodeId> out;
  for (NodeId v : nodes_)
    if (v.index() < entity_count) out.push_back(v);
  return out;
}

}  // namespace vesk::ir
