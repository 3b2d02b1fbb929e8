#pragma once
// Translating node and edge ids across a deletion (Compaction) and across a
// complete renumbering (Remapping), and the participant interface through which
// relation sets apply either to what they hold.
//
// A Compaction lists the removed ids, each list strictly ascending. Survivors
// keep their order and are renumbered densely: the new id of a surviving old id
// x is x minus the number of removed ids below x. An empty Compaction is the
// identity.
//
// A Remapping holds two tables, new id per old id. The caller builds them;
// nothing checks that they are permutations.

#include <concepts>
#include <cstddef>
#include <optional>
#include <ranges>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"

namespace vesk::graph {

using ::vesk::EdgeId;
using ::vesk::NodeId;

struct Compaction {
  std::vector<NodeId> removed_nodes;
  std::vector<EdgeId> removed_edges;

  // Sorts both lists ascending and drops repeats.
  static Compaction new_(std::vector<NodeId> nodes, std::vector<EdgeId> edges);

  // The new id of an old id, none when it was removed. Ids beyond the old
  // graph translate by the same rule.
  std::optional<NodeId> compact_node(NodeId old) const;
  std::optional<EdgeId> compact_edge(EdgeId old) const;
  // The old id of a new id: the new-th surviving old id.
  NodeId uncompact_node(NodeId new_id) const;
  EdgeId uncompact_edge(EdgeId new_id) const;

  bool is_empty() const { return removed_nodes.empty() && removed_edges.empty(); }

  friend bool operator==(const Compaction&, const Compaction&) = default;
  VESK_RECORD(Compaction, removed_nodes, removed_edges)
};

struct Remapping {
  std::vector<NodeId> node_map;  // entry i: new id of old node i
  std::vector<EdgeId> edge_map;  // entry i: new id of old edge i

  // Stop with "node id outside remapping source range" / "edge id outside
  // remapping source range" when the id has no table entry.
  NodeId map_node(NodeId old) const;
  EdgeId map_edge(EdgeId old) const;

  friend bool operator==(const Remapping&, const Remapping&) = default;
  void debug_fmt(DebugOut& out) const {
    out.record("Remapping").field("node_map", node_map).field("edge_map", edge_map).finish();
  }
};

namespace detail {
// Copies of the values whose index is not in `removed` (ascending), in order.
template <class Id, std::ranges::input_range R>
auto compact_indexed(const R& values, const std::vector<Id>& removed) {
  std::vector<std::ranges::range_value_t<R>> out;
  if constexpr (std::ranges::sized_range<R>) {
    const auto size = static_cast<std::size_t>(std::ranges::size(values));
    out.reserve(size >= removed.size() ? size - removed.size() : 0);
  }
  auto next = removed.begin();
  std::size_t i = 0;
  for (const auto& v : values) {
    while (next != removed.end() && next->index() < i) ++next;
    if (next == removed.end() || next->index() != i) out.push_back(v);
    ++i;
  }
  return out;
}
}  // namespace detail

// The values of a per-node list whose node survives `c`, in their old order.
template <std::ranges::input_range R>
  requires std::copyable<std::ranges::range_value_t<R>>
auto compact_node_vec(const R& values, const Compaction& c) {
  return detail::compact_indexed(values, c.removed_nodes);
}

// The values of a per-edge list whose edge survives `c`, in their old order.
template <std::ranges::input_range R>
  requires std::copyable<std::ranges::range_value_t<R>>
auto compact_edge_vec(const R& values, const Compaction& c) {
  return detail::compact_indexed(values, c.removed_edges);
}

// Participants: NodeId and EdgeId translate as themselves. Other participant
// types (stereo ligands) provide the same three functions in their own
// namespace.
inline NodeId remap(NodeId p, const Remapping& r) { return r.map_node(p); }
inline EdgeId remap(EdgeId p, const Remapping& r) { return r.map_edge(p); }
inline std::optional<NodeId> compact(NodeId p, const Compaction& c) { return c.compact_node(p); }
inline std::optional<EdgeId> compact(EdgeId p, const Compaction& c) { return c.compact_edge(p); }
inline NodeId uncompact(NodeId p, const Compaction& c) { return c.uncompact_node(p); }
inline EdgeId uncompact(EdgeId p, const Compaction& c) { return c.uncompact_edge(p); }

// What a relation set can hold as a participant: a totally ordered value that
// can be remapped, compacted (none when what it refers to was removed) and
// uncompacted.
template <class P>
concept RelationParticipant =
    std::copyable<P> && std::totally_ordered<P> && requires(const P& p, const Remapping& r, const Compaction& c) {
      { remap(p, r) } -> std::same_as<P>;
      { compact(p, c) } -> std::same_as<std::optional<P>>;
      { uncompact(p, c) } -> std::same_as<P>;
    };

}  // namespace vesk::graph
