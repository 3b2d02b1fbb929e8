#include "vesk/graph/pushout.hpp"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t pair_key(NodeId a, NodeId b) {
  if (b < a) std::swap(a, b);
  return std::uint64_t{a.value} << 32 | b.value;
}

// The correspondence must pair ids of the two graphs: left ids inside the first
// graph, right ids (and the right count) those of the second.
template <class T>
bool fits(const Correspondence<T>& c, std::size_t first_count, std::size_t second_count) {
  if (c.right_count() != second_count) return false;
  for (const auto& [l, r] : c.matched_pairs())
    if (l.index() >= first_count || r.index() >= second_count) return false;
  return true;
}

}  // namespace

Pushout pushout(const Graph& first, const Graph& second, const GraphCorrespondence& c) {
  const Csr& g1 = first.record();
  const Csr& g2 = second.record();
  const std::size_t n1 = g1.node_count;
  const std::size_t m1 = g1.edge_count;
  const std::size_t n2 = g2.node_count;
  const std::size_t m2 = g2.edge_count;
  if (!fits(c.nodes, n1, n2) || !fits(c.edges, m1, m2)) stop("graph correspondence fits the glued graphs");

  // Node translation of the second graph: matched nodes to their partners,
  // unmatched ones to new nodes in ascending order.
  std::vector<std::uint32_t> node_image(n2, kNone);
  for (const auto& [a, b] : c.nodes.matched_pairs()) node_image[b.index()] = a.value;
  std::size_t next_node = n1;
  for (std::size_t b = 0; b < n2; ++b)
    if (node_image[b] == kNone) node_image[b] = static_cast<std::uint32_t>(next_node++);
  detail::check_csr_limits(next_node, 0);
  const auto translate = [&](NodeId x) { return NodeId(node_image[x.index()]); };

  // A matched edge must join the images of its partner's endpoints; otherwise
  // the glued graph would silently disagree with `right`.
  for (const auto& [a, b] : c.edges.matched_pairs()) {
    const auto [u, v] = g1.edges[a.index()];
    const auto [x, y] = g2.edges[b.index()];
    if (pair_key(u, v) != pair_key(translate(x), translate(y)))
      stop("a matched edge joins the images of its partner's endpoints");
  }

  std::vector<Endpoints> edges(g1.edges.begin(), g1.edges.end());
  edges.reserve(m1 + m2);
  // Endpoint pair to edge id; the last of parallel edges wins.
  std::unordered_map<std::uint64_t, std::uint32_t> by_ends;
  by_ends.reserve(m1 + m2);
  for (std::size_t e = 0; e < m1; ++e)
    by_ends[pair_key(g1.edges[e].first, g1.edges[e].second)] = static_cast<std::uint32_t>(e);

  std::vector<std::uint32_t> edge_image(m2, kNone);
  for (const auto& [a, b] : c.edges.matched_pairs()) edge_image[b.index()] = a.value;
  for (std::size_t e = 0; e < m2; ++e) {
    if (edge_image[e] != kNone) continue;
    const NodeId x = translate(g2.edges[e].first);
    const NodeId y = translate(g2.edges[e].second);
    const auto [it, added] = by_ends.try_emplace(pair_key(x, y), static_cast<std::uint32_t>(edges.size()));
    if (added) edges.emplace_back(x, y);
    edge_image[e] = it->second;
  }

  Graph glued = Graph::new_(next_node, edges);
  const std::size_t glued_edges = edges.size();

  std::vector<NodeId> left_nodes;
  left_nodes.reserve(n1);
  for (std::size_t i = 0; i < n1; ++i) left_nodes.push_back(NodeId::from_index(i));
  std::vector<EdgeId> left_edges;
  left_edges.reserve(m1);
  for (std::size_t i = 0; i < m1; ++i) left_edges.push_back(EdgeId::from_index(i));
  std::vector<NodeId> right_nodes;
  right_nodes.reserve(n2);
  for (const std::uint32_t v : node_image) right_nodes.push_back(NodeId(v));
  std::vector<EdgeId> right_edges;
  right_edges.reserve(m2);
  for (const std::uint32_t v : edge_image) right_edges.push_back(EdgeId(v));

  return Pushout{GraphCorrespondence{Correspondence<NodeId>::from_images(left_nodes, next_node),
                                     Correspondence<EdgeId>::from_images(left_edges, glued_edges)},
                 GraphCorrespondence{Correspondence<NodeId>::from_images(right_nodes, next_node),
                                     Correspondence<EdgeId>::from_images(right_edges, glued_edges)},
                 std::move(glued)};
}

}  // namespace vesk::graph
