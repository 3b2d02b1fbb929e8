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
// candidates taken from the end of the extension list.
//
// The work per visit does not grow with the degrees around the subgraph. The
// edge adjacency is never listed (on a node of degree d it would hold d^2
// entries): an edge's neighbours are read off the incident edges of its two
// nodes. An edge is in S or adjacent to it exactly when one of its nodes is a
// node of S, so a count per node of the edges of S at it makes that test one
// lookup, and the new candidates of w all lie at its node outside S (none
// when both its nodes are in S). X' is not copied: a level keeps its own new
// candidates back to back with those of the levels above in one buffer and
// reads what remained of its parent's list through a cursor into the
// parent's (itself continuing into the grandparent's, and so on).
//
// The visitor is called with the current edge list, lent for the call, and
// answers `vesk::ControlFlow<B>`; the first stop ends the enumeration and is
// returned unchanged, and continue is returned when it runs out. The number of
// visits grows exponentially with the limit on dense graphs: callers bound it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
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

namespace detail {

// The edges at each node, ascending, each once (a loop once): node u's run from
// offsets[u] to offsets[u + 1].
struct IncidentEdges {
  std::vector<std::uint32_t> offsets;
  std::vector<EdgeId> edges;

  explicit IncidentEdges(const Csr& c);
  std::span<const EdgeId> at(NodeId u) const {
    return {edges.data() + offsets[u.index()], edges.data() + offsets[u.index() + 1]};
  }
};

}  // namespace detail

// Visits every connected subgraph of `g` with 1 .. `limit` edges once, as its
// edge list (see above). A limit of 0 visits nothing.
template <class Visitor>
  requires std::invocable<Visitor&, std::span<const EdgeId>>
auto visit_connected_subgraphs(const Graph& g, std::uint32_t limit, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, std::span<const EdgeId>> {
  using Flow = std::invoke_result_t<Visitor&, std::span<const EdgeId>>;
  const Csr& c = g.record();
  const std::size_t m = c.edge_count;
  if (limit == 0 || m == 0) return Flow::continue_();
  const detail::IncidentEdges incident(c);

  // uses[u]: the edges of the current subgraph at node u (a loop twice).
  std::vector<std::uint32_t> uses(c.node_count, 0);
  const auto mark = [&](EdgeId e, std::uint32_t delta) {
    const auto [a, b] = c.edges[e.index()];
    uses[a.index()] += delta;
    uses[b.index()] += delta;
  };
  std::vector<EdgeId> sub;
  sub.reserve(std::min<std::size_t>(limit, m));

  // Level i is opened by sub[i]. Its list is what remained of its parent's
  // list when it was opened, then its own candidates ext[begin, end). Popping
  // takes its own candidates from the end first, then reads on through the
  // cursor (at, pos): the next element is ext[pos - 1] while pos is above
  // level `at`'s begin; below it the cursor moves on to level `at`'s own
  // cursor, which stays put while its descendants run.
  static constexpr std::size_t kNone = SIZE_MAX;
  struct Level {
    std::size_t begin, end;
    std::size_t at, pos;
  };
  std::vector<EdgeId> ext;
  std::vector<Level> levels;
  const auto pop = [&](Level& l) -> std::optional<EdgeId> {
    if (l.end > l.begin) return ext[--l.end];
    while (l.at != kNone) {
      const Level& from = levels[l.at];
      if (l.pos > from.begin) return ext[--l.pos];
      l.pos = from.pos;
      l.at = from.at;
    }
    return std::nullopt;
  };
  // What remains of level `i`'s list, as a cursor for a child.
  const auto remainder = [&](std::size_t i) -> std::pair<std::size_t, std::size_t> {
    const Level& l = levels[i];
    if (l.end > l.begin) return {i, l.end};
    return {l.at, l.pos};
  };

  for (std::size_t root = 0; root < m; ++root) {
    const EdgeId r = EdgeId::from_index(root);
    sub.push_back(r);
    mark(r, 1);
    if (Flow flow = visitor(std::span<const EdgeId>(sub)); flow.is_stop()) return flow;
    // The edges at either node of r, above r, ascending and once.
    const auto [ra, rb] = c.edges[root];
    const std::span<const EdgeId> xa = incident.at(ra), xb = ra == rb ? std::span<const EdgeId>() : incident.at(rb);
    auto i = std::upper_bound(xa.begin(), xa.end(), r), j = std::upper_bound(xb.begin(), xb.end(), r);
    while (i != xa.end() || j != xb.end()) {
      EdgeId next;
      if (j == xb.end() || (i != xa.end() && *i < *j)) {
        next = *i++;
      } else if (i == xa.end() || *j < *i) {
        next = *j++;
      } else {
        next = *i++;
        ++j;
      }
      ext.push_back(next);
    }
    levels.push_back({0, ext.size(), kNone, 0});

    while (!levels.empty()) {
      std::optional<EdgeId> taken;
      if (sub.size() < limit) taken = pop(levels.back());
      if (!taken) {
        // The level is done: its candidates go, and so does the edge that opened it.
        ext.resize(levels.back().begin);
        levels.pop_back();
        mark(sub.back(), static_cast<std::uint32_t>(-1));
        sub.pop_back();
        continue;
      }
      const EdgeId w = *taken;
      const auto [at, pos] = remainder(levels.size() - 1);
      const std::size_t begin = ext.size();
      // The candidates of w: at its node outside S, edges above r whose other
      // node is outside S too.
      const auto [wa, wb] = c.edges[w.index()];
      const NodeId fresh = uses[wa.index()] == 0 ? wa : wb;
      if (uses[fresh.index()] == 0)
        for (const EdgeId u : incident.at(fresh)) {
          if (u <= r || u == w) continue;
          const auto [ua, ub] = c.edges[u.index()];
          if (uses[(ua == fresh ? ub : ua).index()] == 0) ext.push_back(u);
        }
      sub.push_back(w);
      mark(w, 1);
      if (Flow flow = visitor(std::span<const EdgeId>(sub)); flow.is_stop()) return flow;
      levels.push_back({begin, ext.size(), at, pos});
    }
  }
  return Flow::continue_();
}

}  // namespace vesk::graph
