#pragma once
// `visit_subgraph_isomorphisms`: the one entry through which occurrences of a
// pattern graph are looked for in a host graph (contract in frame.hpp).

#include <span>
#include <type_traits>
#include <variant>

#include "vesk/base/control_flow.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/arc_match.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/graph/subgraph_isomorphism/links.hpp"
#include "vesk/graph/subgraph_isomorphism/ray_kirsch.hpp"
#include "vesk/graph/subgraph_isomorphism/ri.hpp"
#include "vesk/graph/subgraph_isomorphism/ullmann.hpp"
#include "vesk/graph/subgraph_isomorphism/vf2.hpp"
#include "vesk/graph/subgraph_isomorphism/vf2_rdkit.hpp"

namespace vesk::graph {

// `visit_subgraph_isomorphisms` (below) where both graphs also carry links (links.hpp): the
// matches are those of the search without them that keep every pattern link.
// VF2-RDKit reads the links to choose its sequence, to prune and to draw
// candidates (its order then follows the pattern's shape, vf2_rdkit.hpp);
// the other matchers do not read them, so their caller rejects the matches
// that break a link, in their usual order. Null links (either side): the
// plain search.
template <class NodePred, class EdgePred, class Visitor>
  requires SubgraphVisitor<Visitor>
auto visit_linked_subgraph_isomorphisms(const Graph& host, const Graph& pattern, const Links* host_links,
                                        const Links* pattern_links, NodePred&& node_pred, EdgePred&& edge_pred,
                                        const SubgraphIsomorphismAlgorithm& algorithm, Visitor&& visitor,
                                        SearchSteps* steps = nullptr) -> ControlFlow<SubgraphVisitorValue<Visitor>> {
  using Algorithm = SubgraphIsomorphismAlgorithm;
  MatchAdapter<std::remove_reference_t<Visitor>> adapter(visitor, pattern.node_count(), steps);
  if (pattern.node_count() > host.node_count()) return ControlFlow<SubgraphVisitorValue<Visitor>>::continue_();
  if (pattern.node_count() == 0) return adapter(std::span<const std::uint64_t>());
  switch (algorithm.kind()) {
    case Algorithm::Kind::Vf2: return vf2::run(host, pattern, node_pred, edge_pred, adapter);
    case Algorithm::Kind::Ullmann: return ullmann::run(host, pattern, node_pred, edge_pred, adapter);
    case Algorithm::Kind::Ri: return ri::run(host, pattern, node_pred, edge_pred, adapter);
    case Algorithm::Kind::ArcMatch:
      return arc_match::run(host, pattern, std::get<Algorithm::ArcMatch>(algorithm.variant).path_length, node_pred,
                            edge_pred, adapter);
    case Algorithm::Kind::Vf2Rdkit:
      return vf2_rdkit::run(host, pattern, node_pred, edge_pred, adapter, host_links, pattern_links);
    case Algorithm::Kind::RayKirsch: return ray_kirsch::run(host, pattern, node_pred, edge_pred, adapter);
  }
  detail::matcher_not_built("unknown");
}

// Hands every occurrence of `pattern` in `host` to `visitor`, in the order the
// chosen matcher fixes; returns the visitor's first stop, or continue when the
// search ran out. A pattern with more nodes than the host has no occurrence and
// no callback is called; a pattern without nodes has exactly one, the empty
// match, and no predicate is called.
//
// With `steps`, the search ends early, returning continue, once the budget
// cannot pay the matcher's next step; `steps->exhausted()` then tells.
template <class NodePred, class EdgePred, class Visitor>
  requires SubgraphVisitor<Visitor>
auto visit_subgraph_isomorphisms(const Graph& host, const Graph& pattern, NodePred&& node_pred, EdgePred&& edge_pred,
                                 const SubgraphIsomorphismAlgorithm& algorithm, Visitor&& visitor,
                                 SearchSteps* steps = nullptr) -> ControlFlow<SubgraphVisitorValue<Visitor>> {
  return visit_linked_subgraph_isomorphisms(host, pattern, nullptr, nullptr, node_pred, edge_pred, algorithm, visitor,
                                            steps);
}

}  // namespace vesk::graph
