#include "vesk/graph/subgraph_isomorphism/ri.hpp"

#include <tuple>

namespace vesk::graph::ri {

std::vector<NodeId> ri_order(const Graph& pattern, std::optional<NodeId> first) {
  const Csr& pc = pattern.record();
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  std::vector<NodeId> order;
  if (n == 0) return order;
  order.reserve(n);
  std::vector<std::uint8_t> ordered(n, 0);
  std::vector<std::uint32_t> counter(n, 0);  // neighbour entries of ordered nodes pointing here

  auto degree = [&](std::uint32_t v) { return pc.offsets[v + 1] - pc.offsets[v]; };
  auto append = [&](std::uint32_t v) {
    order.push_back(NodeId(v));
    ordered[v] = 1;
    for (const Neighbor entry : pc.run(NodeId(v))) ++counter[entry.node.index()];
  };

  std::uint32_t start = 0;
  if (first) {
    check(first->index() < n, "index out of range: RI first node is not a pattern node");
    start = first->value;
  } else {
    for (std::uint32_t v = 1; v < n; ++v)
      if (degree(v) >= degree(start)) start = v;
  }
  append(start);

  while (order.size() < n) {
    bool found = false;
    std::uint32_t best = 0;
    std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> best_key{};
    for (std::uint32_t v = 0; v < n; ++v) {
      if (ordered[v]) continue;
      std::uint32_t a = 0, b = 0, c = 0;
      for (const Neighbor entry : pc.run(NodeId(v))) {
        const std::size_t w = entry.node.index();
        if (ordered[w])
          ++a;
        else if (counter[w] > 0)
          ++b;
        else
          ++c;
      }
      const std::tuple key{a, b, c};
      if (!found || key > best_key) {
        found = true;
        best = v;
        best_key = key;
      }
    }
    check(found, "an unordered vertex remains");
    append(best);
  }
  return order;
}

NodeId ri_first(const Graph& pattern, const DegreeWindow& window) {
  const Csr& pc = pattern.record();
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  check(n > 0, "index out of range: RI first node of an empty pattern");
  auto degree = [&](std::uint32_t v) { return pc.offsets[v + 1] - pc.offsets[v]; };
  std::uint32_t best = 0;
  std::uint64_t best_count = window.host_count(0);
  for (std::uint32_t v = 1; v < n; ++v) {
    const std::uint64_t count = window.host_count(v);
    if (count < best_count || (count == best_count && degree(v) >= degree(best))) {
      best = v;
      best_count = count;
    }
  }
  return NodeId(best);
}

ParentLists ri_parents(const Graph& pattern, std::span<const NodeId> order) {
  const Csr& pc = pattern.record();
  check(order.size() == pc.node_count, "index out of range: an RI order lists every pattern node");
  std::vector<std::uint32_t> position(pc.node_count, 0);
  for (std::size_t c = 0; c < order.size(); ++c) position[order[c].index()] = static_cast<std::uint32_t>(c);
  ParentLists out;
  out.start.reserve(order.size() + 1);
  out.loop_start.reserve(order.size() + 1);
  for (std::size_t c = 0; c < order.size(); ++c) {
    out.start.push_back(static_cast<std::uint32_t>(out.parents.size()));
    out.loop_start.push_back(static_cast<std::uint32_t>(out.loops.size()));
    for (const Neighbor entry : pc.run(order[c])) {
      if (entry.node == order[c]) {
        out.loops.push_back(entry.edge);
      } else if (position[entry.node.index()] < c) {
        out.parents.push_back({position[entry.node.index()], entry.edge});
      }
    }
  }
  out.start.push_back(static_cast<std::uint32_t>(out.parents.size()));
  out.loop_start.push_back(static_cast<std::uint32_t>(out.loops.size()));
  return out;
}

}  // namespace vesk::graph::ri
