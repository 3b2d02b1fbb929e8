#include "vesk/graph/subgraph_isomorphism/ri.hpp"

#include <queue>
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
  // The triple of every unordered node, kept as nodes are ordered: a change
  // touches the neighbours of the new node and, where a counter leaves zero,
  // the neighbours of that neighbour, so the order costs O(E log E) rather
  // than a scan of every node per position.
  std::vector<std::uint32_t> a(n, 0), b(n, 0), c(n, 0);
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;  // (a, b, c, ~id)
  std::priority_queue<Key> heap;
  auto key = [&](std::uint32_t v) { return Key{a[v], b[v], c[v], ~v}; };

  auto degree = [&](std::uint32_t v) { return pc.offsets[v + 1] - pc.offsets[v]; };
  auto append = [&](std::uint32_t v) {
    order.push_back(NodeId(v));
    // The entries pointing at v leave the class v had (b with a counter above
    // zero, else c) for a.
    const bool pointed = counter[v] > 0;
    ordered[v] = 1;
    for (const Neighbor entry : pc.run(NodeId(v))) {
      const std::uint32_t w = entry.node.value;
      if (ordered[w]) continue;
      ++a[w];
      --(pointed ? b[w] : c[w]);
      heap.push(key(w));
    }
    for (const Neighbor entry : pc.run(NodeId(v))) {
      const std::uint32_t w = entry.node.value;
      if (counter[w]++ != 0 || ordered[w]) continue;
      // w is now pointed at: the entries pointing at it move from c to b.
      for (const Neighbor back : pc.run(NodeId(w))) {
        const std::uint32_t x = back.node.value;
        if (ordered[x]) continue;
        --c[x];
        ++b[x];
        heap.push(key(x));
      }
    }
  };

  for (std::uint32_t v = 0; v < n; ++v) c[v] = degree(v);
  std::uint32_t start = 0;
  if (first) {
    check(first->index() < n, "index out of range: RI first node is not a pattern node");
    start = first->value;
  } else {
    for (std::uint32_t v = 1; v < n; ++v)
      if (degree(v) >= degree(start)) start = v;
  }
  for (std::uint32_t v = 0; v < n; ++v)
    if (v != start) heap.push(key(v));
  append(start);

  while (order.size() < n) {
    bool found = false;
    while (!heap.empty()) {
      const Key top = heap.top();
      heap.pop();
      const std::uint32_t v = ~std::get<3>(top);
      if (ordered[v] || top != key(v)) continue;  // ordered since, or an older triple
      append(v);
      found = true;
      break;
    }
    check(found, "an unordered vertex remains");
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
