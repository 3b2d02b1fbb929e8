#include "vesk/graph/compaction.hpp"

#include <algorithm>
#include <cstdint>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

template <class Id>
void sort_unique(std::vector<Id>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

template <class Id>
std::optional<Id> compact_id(const std::vector<Id>& removed, Id x) {
  if (removed.empty()) return x;
  const auto below = std::lower_bound(removed.begin(), removed.end(), x);
  if (below != removed.end() && *below == x) return std::nullopt;
  // The removed ids below x are distinct and smaller than x, so this never wraps.
  return Id(x.value - static_cast<std::uint32_t>(below - removed.begin()));
}

// The fixed point of x = y + #(removed <= x): the y-th surviving id. Each round
// can only grow x, and by at most the number of removed ids in total.
// An old id past the 32-bit range has no id to name it: that stops the call
// rather than wrapping into a small (possibly removed) id.
template <class Id>
Id uncompact_id(const std::vector<Id>& removed, Id y, const char* what) {
  std::uint64_t x = y.value;
  for (;;) {
    const auto upto =
        std::upper_bound(removed.begin(), removed.end(), x, [](std::uint64_t v, Id id) { return v < id.value; });
    const std::uint64_t next = y.value + static_cast<std::uint64_t>(upto - removed.begin());
    if (next == x) {
      if (x > UINT32_MAX) stopf("uncompacted {} id {} does not fit in 32 bits", what, x);
      return Id::from_index(x);
    }
    x = next;
  }
}

}  // namespace

Compaction Compaction::new_(std::vector<NodeId> nodes, std::vector<EdgeId> edges) {
  sort_unique(nodes);
  sort_unique(edges);
  return Compaction{std::move(nodes), std::move(edges)};
}

std::optional<NodeId> Compaction::compact_node(NodeId old) const { return compact_id(removed_nodes, old); }
std::optional<EdgeId> Compaction::compact_edge(EdgeId old) const { return compact_id(removed_edges, old); }
NodeId Compaction::uncompact_node(NodeId new_id) const { return uncompact_id(removed_nodes, new_id, "node"); }
EdgeId Compaction::uncompact_edge(EdgeId new_id) const { return uncompact_id(removed_edges, new_id, "edge"); }

NodeId Remapping::map_node(NodeId old) const {
  if (old.index() >= node_map.size()) [[unlikely]]
    stop("node id outside remapping source range");
  return node_map[old.index()];
}

EdgeId Remapping::map_edge(EdgeId old) const {
  if (old.index() >= edge_map.size()) [[unlikely]]
    stop("edge id outside remapping source range");
  return edge_map[old.index()];
}

}  // namespace vesk::graph
