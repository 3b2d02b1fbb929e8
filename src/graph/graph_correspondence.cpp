/*
 * Derives an edge correspondence from a node correspondence between two graphs. Right edges are
 * indexed by their unordered end pair, then each left edge whose ends are both mapped is looked up
 * under its mapped ends. Unmatched edges are left out, while an ambiguous match gives up the whole
 * result.
 */
#include "vesk/graph/graph_correspondence.hpp"

#include <cstdint>
#include <unordered_map>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// Ends are ordered first, so either direction gives one key: (5, 2) and (2, 5) both become 2 << 32
// | 5.
std::uint64_t pair_key(NodeId a, NodeId b) {
  if (b < a) std::swap(a, b);
  return std::uint64_t{a.value} << 32 | b.value;
}

// The first edge joining an endpoint pair, and whether it is the only one.
struct RightEdge {
  EdgeId edge;
  bool unique;
};

}  // namespace

std::optional<std::vector<std::pair<EdgeId, EdgeId>>> edge_matched_pairs(const Correspondence<NodeId>& nodes,
                                                                         const Graph& left, const Graph& right) {
  if (nodes.left_count() != left.node_count() || nodes.right_count() != right.node_count()) return std::nullopt;
  const Csr& l = left.record();
  const Csr& r = right.record();

  // Indexed once, in ascending edge order; only looked up afterwards, so no
  // result depends on the map's order.
  std::unordered_map<std::uint64_t, RightEdge> index;
  index.reserve(r.edge_count);
  for (std::size_t e = 0; e < r.edge_count; ++e) {
    const auto [a, b] = r.edges[e];
    const auto [it, inserted] = index.try_emplace(pair_key(a, b), RightEdge{EdgeId::from_index(e), true});
    // Parallel right edges only mark the entry; they matter once a left edge maps onto that pair.
    if (!inserted) it->second.unique = false;
  }

  std::vector<bool> used(r.edge_count, false);
  std::vector<std::pair<EdgeId, EdgeId>> out;
  for (std::size_t e = 0; e < l.edge_count; ++e) {
    const auto [u, v] = l.edges[e];
    const auto iu = nodes.right_of(u);
    if (!iu) continue;
    const auto iv = nodes.right_of(v);
    if (!iv) continue;
    const auto found = index.find(pair_key(*iu, *iv));
    if (found == index.end()) continue;
    if (!found->second.unique) return std::nullopt;
    const EdgeId f = found->second.edge;
    // A second left edge reaching the same right edge, such as a parallel one, has no single
    // partner.
    if (used[f.index()]) return std::nullopt;
    used[f.index()] = true;
    out.emplace_back(EdgeId::from_index(e), f);
  }
  return out;
}

std::optional<GraphCorrespondence> GraphCorrespondence::induce(const Graph& left, const Graph& right,
                                                               Correspondence<NodeId> nodes) {
  auto pairs = edge_matched_pairs(nodes, left, right);
  if (!pairs) return std::nullopt;
  auto edges = Correspondence<EdgeId>::new_(std::move(*pairs), left.edge_count(), right.edge_count());
  // Ids come from in-range indices and neither side repeats, so an error here is a broken
  // invariant, not bad input.
  if (!edges) stopf("an induced edge correspondence is valid: {}", debug(edges.error()));
  return GraphCorrespondence{std::move(nodes), *std::move(edges)};
}

}  // namespace vesk::graph
