#pragma once
// Connected-subgraph enumeration (ESU: enumerate subgraphs by extension with
// exclusive neighbourhoods) over the edges of a graph.
//
// The search treats the graph's edges as its vertices, two edges adjacent when
// they share an endpoint (`edge_adjacency`), and visits every connected edge set
// of 1 .. limit edges exactly once:
//
//   for each root edge r ascending:
//     visit [r]; extension X = the adjacent edges of r greater than r, in order
//     extend(S = [r], X), where extend(S, X) returns at once when S has `limit`
//     edges and otherwise, while X is not empty:
//       take w off the end of X;
//       X' = what remains of X, then each u adjacent to w (in order) with u > r,
//            u not in S and u not adjacent to any edge of S (S before w joins);
//       append w to S; visit S; extend(S, X'); remove w from S.
//
// So a visited list starts with its root (its smallest edge), lists the edges
// in the order they were added, and the subgraphs of one root come depth first,
// candidates taken from the end of the extension list. The levels are kept on
// an explicit stack, the extension lists back to back in one buffer; the
// exclusive-neighbourhood test is a count per edge of the current edges whose
// closed neighbourhood holds it.
//
// The visitor is called with the current edge list, lent for the call, and
// answers `vesk::ControlFlow<B>`; the first stop ends the enumeration and is
// returned unchanged, and continue is returned when it runs out. The number of
// visits grows exponentially with the limit on dense graphs: callers bound it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/graph/derive.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// Whether any edge adjacent to `edge` (by `adjacency`, see `edge_adjacency`) is
// in `edges`.
inline bool edge_adjacent_to_set(EdgeId edge, std::span<const EdgeId> edges,
                                 const std::vector<std::vector<EdgeId>>& adjacency) {
  for (const EdgeId u : adjacency[edge.index()])
    if (std::find(edges.begin(), edges.end(), u) != edges.end()) return true;
  return false;
}

// Visits every connected subgraph of `g` with 1 .. `limit` edges once, as its
// edge list (see above). A limit of 0 visits nothing.
template <class Visitor>
  requires std::invocable<Visitor&, std::span<const EdgeId>>
auto visit_connected_subgraphs(const Graph& g, std::uint32_t limit, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, std::span<const EdgeId>> {
  using Flow = std::invoke_result_t<Visitor&, std::span<const EdgeId>>;
  const std::size_t m = g.edge_count();
  if (limit == 0 || m == 0) return Flow::continue_();
  const std::vector<std::vector<EdgeId>> adjacency = edge_adjacency(g);

  // blocked[e]: how many edges of the current subgraph are e or adjacent to e.
  std::vector<std::uint32_t> blocked(m, 0);
  const auto block = [&](EdgeId e, std::uint32_t delta) {
    blocked[e.index()] += delta;
    for (const EdgeId u : adjacency[e.index()]) blocked[u.index()] += delta;
  };
  std::vector<EdgeId> sub;
  sub.reserve(std::min<std::size_t>(limit, m));
  // The extension lists of the open levels, back to back; level i is opened by
  // sub[i] and its list runs from level_begin[i] to the next level's start (the
  // top level's to the end).
  std::vector<EdgeId> ext;
  std::vector<std::size_t> level_begin;

  for (std::size_t root = 0; root < m; ++root) {
    const EdgeId r = EdgeId::from_index(root);
    sub.push_back(r);
    block(r, 1);
    if (Flow flow = visitor(std::span<const EdgeId>(sub)); flow.is_stop()) return flow;
    for (const EdgeId u : adjacency[root])
      if (u > r) ext.push_back(u);
    level_begin.push_back(0);

    while (!level_begin.empty()) {
      const std::size_t begin = level_begin.back();
      if (sub.size() >= limit || ext.size() == begin) {
        // The level is done: its list goes, and so does the edge that opened it.
        ext.resize(begin);
        level_begin.pop_back();
        block(sub.back(), static_cast<std::uint32_t>(-1));
        sub.pop_back();
        continue;
      }
      const EdgeId w = ext.back();
      ext.pop_back();
      const std::size_t next_begin = ext.size();
      for (std::size_t i = begin; i < next_begin; ++i) {
        const EdgeId kept = ext[i];
        ext.push_back(kept);
      }
      for (const EdgeId u : adjacency[w.index()])
        if (u > r && blocked[u.index()] == 0) ext.push_back(u);
      sub.push_back(w);
      block(w, 1);
      if (Flow flow = visitor(std::span<const EdgeId>(sub)); flow.is_stop()) return flow;
      level_begin.push_back(next_begin);
    }
  }
  return Flow::continue_();
}

}  // namespace vesk::graph
