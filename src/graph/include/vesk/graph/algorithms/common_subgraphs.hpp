#pragma once
// Common-subgraph enumeration: every compatible pairing of a left and a right
// graph, handed to a visitor.
//
// A pairing is a partial one-to-one map from left nodes to right nodes, given
// as (left, right) pairs sorted by left node, no right node twice. It is
// compatible when every pair satisfies the node predicate and, for every two
// pairs (i1, j1), (i2, j2), when the left graph has an edge between i1 and i2
// and the right graph one between j1 and j2 (each as `Graph::find_edge` finds
// it), the edge predicate accepts the two edges. An edge on one side only does
// not prevent a pairing; the empty pairing is compatible.
//
// Two procedures report the same pairings in different orders:
// - `direct_backtracking` pairs the left nodes in ascending order, each left
//   unpaired or paired with a compatible free right node, and reports each
//   pairing after all its extensions (post-order).
// - `modular_product_backtracking` builds the compatibility graph of the
//   node-compatible pairs and reports all its cliques, each before its
//   extensions (pre-order), in lexicographic order of the ascending vertex
//   lists.
//
// Visitors get the pairing lent for the call and answer `vesk::ControlFlow<B>`;
// the first stop ends the enumeration and is returned unchanged, and continue
// is returned when it runs out. Both searches keep their levels on explicit
// stacks. The number of pairings can grow exponentially with the graph sizes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/dynamic_bitset.hpp>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// (left node, right node).
using NodePair = std::pair<NodeId, NodeId>;

// The choice of procedure, the clique search first (the order of the
// variants, as the Python enumeration numbers them).
enum class CommonSubgraphEnumerationAlgorithm : std::uint8_t { ModularProductBacktracking, DirectBacktracking };

constexpr auto enum_names(CommonSubgraphEnumerationAlgorithm) {
  return std::to_array<std::string_view>({"ModularProductBacktracking", "DirectBacktracking"});
}
static_assert(enum_names(CommonSubgraphEnumerationAlgorithm{}).size() ==
              std::to_underlying(CommonSubgraphEnumerationAlgorithm::DirectBacktracking) + 1);

template <class P>
concept PairingNodePredicate = std::is_invocable_r_v<bool, P&, NodeId, NodeId>;
template <class P>
concept PairingEdgePredicate = std::is_invocable_r_v<bool, P&, EdgeId, EdgeId>;
template <class V>
concept PairingVisitor = std::invocable<V&, std::span<const NodePair>>;

using CliqueBits = boost::dynamic_bitset<std::uint64_t>;

// The state of `direct_backtracking`. `EdgeCompatibleT` may be a reference
// type: `direct_backtracking` lends the caller's predicate rather than copying it.
template <class EdgeCompatibleT>
struct DirectEnumerationState {
  // Per left node, the node-compatible right nodes, ascending.
  std::vector<std::vector<NodeId>> candidates;
  // The current pairing, a stack.
  std::vector<NodePair> pairs;
  const Graph* left;
  const Graph* right;
  EdgeCompatibleT edge_compatible;
  // The right nodes taken by `pairs`.
  CliqueBits used;

  // Reports the current pairing extended by pairs of left nodes a, a + 1, …
  // (each extension after its own extensions, the current pairing last).
  // `pairs` and `used` are as before when it returns continue.
  template <PairingVisitor Visitor>
  auto search(std::size_t a, Visitor& visitor) -> std::invoke_result_t<Visitor&, std::span<const NodePair>> {
    using Flow = std::invoke_result_t<Visitor&, std::span<const NodePair>>;
    const std::size_t n_left = candidates.size();
    // One frame per open level: the next left node and candidate to try.
    struct Frame {
      std::size_t left;
      std::size_t next;
    };
    std::vector<Frame> frames{{a, 0}};
    while (!frames.empty()) {
      bool descended = false;
      Frame& f = frames.back();
      while (f.left < n_left) {
        const NodeId i = NodeId::from_index(f.left);
        const std::vector<NodeId>& cand = candidates[f.left];
        while (f.next < cand.size()) {
          const NodeId j = cand[f.next++];
          if (used.test(j.index()) || !fits(i, j)) continue;
          used.set(j.index());
          pairs.emplace_back(i, j);
          descended = true;
          break;
        }
        if (descended) break;
        ++f.left;
        f.next = 0;
      }
      if (descended) {
        const std::size_t next_left = frames.back().left + 1;
        frames.push_back({next_left, 0});
        continue;
      }
      if (Flow flow = visitor(std::span<const NodePair>(pairs)); flow.is_stop()) return flow;
      frames.pop_back();
      if (!frames.empty()) {
        used.reset(pairs.back().second.index());
        pairs.pop_back();
      }
    }
    return Flow::continue_();
  }

 private:
  // Whether (i, j) agrees with every pair of the current pairing on edges.
  bool fits(NodeId i, NodeId j) {
    for (const auto& [u, v] : pairs) {
      const std::optional<EdgeId> e1 = left->find_edge(i, u);
      if (!e1) continue;
      const std::optional<EdgeId> e2 = right->find_edge(j, v);
      if (e2 && !edge_compatible(*e1, *e2)) return false;
    }
    return true;
  }
};

// Backtracking over the left nodes. The node predicate is asked once for every
// (left, right) pair, left-major, before the search; the edge predicate for a
// candidate pair against each pair of the current pairing, in pairing order.
template <PairingNodePredicate NodePred, PairingEdgePredicate EdgePred, PairingVisitor Visitor>
auto direct_backtracking(const Graph& left, const Graph& right, NodePred&& node_compatible, EdgePred&& edge_compatible,
                         Visitor&& visitor) -> std::invoke_result_t<Visitor&, std::span<const NodePair>> {
  using State = DirectEnumerationState<std::remove_reference_t<EdgePred>&>;
  State state{{}, {}, &left, &right, edge_compatible, CliqueBits(right.node_count())};
  state.candidates.resize(left.node_count());
  for (std::size_t i = 0; i < left.node_count(); ++i)
    for (std::size_t j = 0; j < right.node_count(); ++j)
      if (node_compatible(NodeId::from_index(i), NodeId::from_index(j)))
        state.candidates[i].push_back(NodeId::from_index(j));
  return state.search(0, visitor);
}

// Reports `clique` and every clique extending it by vertices of `candidates`
// above its last vertex, pre-order, each in lexicographic order; a clique is
// reported as the pairs of its product vertices, filled into `buffer`.
// `adjacency[v]` is the set of vertices adjacent to product vertex v. `clique`
// is as before when it returns continue.
template <PairingVisitor Visitor>
auto all_cliques(std::span<const CliqueBits> adjacency, std::span<const NodePair> products,
                 std::vector<std::size_t>& clique, CliqueBits candidates, std::vector<NodePair>& buffer,
                 Visitor& visitor) -> std::invoke_result_t<Visitor&, std::span<const NodePair>> {
  using Flow = std::invoke_result_t<Visitor&, std::span<const NodePair>>;
  const auto report = [&]() -> Flow {
    buffer.clear();
    for (const std::size_t v : clique) buffer.push_back(products[v]);
    return visitor(std::span<const NodePair>(buffer));
  };
  if (Flow flow = report(); flow.is_stop()) return flow;
  // Level d scans sets[d] from position next[d]; it has pushed d vertices
  // onto the clique.
  std::vector<CliqueBits> sets;
  sets.push_back(std::move(candidates));
  std::vector<std::size_t> next{clique.empty() ? 0 : clique.back() + 1};
  std::size_t depth = 0;
  while (true) {
    const std::size_t from = next[depth];
    const std::size_t v = from == 0 ? sets[depth].find_first() : sets[depth].find_next(from - 1);
    if (v == CliqueBits::npos) {
      if (depth == 0) break;
      clique.pop_back();
      --depth;
      continue;
    }
    next[depth] = v + 1;
    clique.push_back(v);
    if (sets.size() <= depth + 1) {
      sets.emplace_back();
      next.push_back(0);
    }
    sets[depth + 1] = sets[depth];
    sets[depth + 1] &= adjacency[v];
    next[depth + 1] = v + 1;
    ++depth;
    if (Flow flow = report(); flow.is_stop()) return flow;
  }
  return Flow::continue_();
}

// Clique enumeration on the compatibility graph. The node predicate is asked
// once for every (left, right) pair, left-major; then the edge predicate for
// product vertices p < q (p ascending, then q) with distinct left and distinct
// right nodes whose left and right nodes are both joined, before the search.
template <PairingNodePredicate NodePred, PairingEdgePredicate EdgePred, PairingVisitor Visitor>
auto modular_product_backtracking(const Graph& left, const Graph& right, NodePred&& node_compatible,
                                  EdgePred&& edge_compatible, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, std::span<const NodePair>> {
  std::vector<NodePair> products;
  for (std::size_t i = 0; i < left.node_count(); ++i)
    for (std::size_t j = 0; j < right.node_count(); ++j)
      if (node_compatible(NodeId::from_index(i), NodeId::from_index(j)))
        products.emplace_back(NodeId::from_index(i), NodeId::from_index(j));
  const std::size_t p_count = products.size();
  std::vector<CliqueBits> adjacency(p_count, CliqueBits(p_count));
  for (std::size_t p = 0; p < p_count; ++p) {
    const auto [i1, j1] = products[p];
    for (std::size_t q = p + 1; q < p_count; ++q) {
      const auto [i2, j2] = products[q];
      if (i1 == i2 || j1 == j2) continue;
      const std::optional<EdgeId> e1 = left.find_edge(i1, i2);
      const std::optional<EdgeId> e2 = e1 ? right.find_edge(j1, j2) : std::nullopt;
      if (e1 && e2 && !edge_compatible(*e1, *e2)) continue;
      adjacency[p].set(q);
      adjacency[q].set(p);
    }
  }
  std::vector<std::size_t> clique;
  std::vector<NodePair> buffer;
  CliqueBits all(p_count);
  all.set();
  return all_cliques(std::span<const CliqueBits>(adjacency), std::span<const NodePair>(products), clique,
                     std::move(all), buffer, visitor);
}

// Runs the procedure `algorithm` selects.
template <PairingNodePredicate NodePred, PairingEdgePredicate EdgePred, PairingVisitor Visitor>
auto enumerate_common_subgraphs(CommonSubgraphEnumerationAlgorithm algorithm, const Graph& left, const Graph& right,
                                NodePred&& node_compatible, EdgePred&& edge_compatible, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, std::span<const NodePair>> {
  switch (algorithm) {
    case CommonSubgraphEnumerationAlgorithm::DirectBacktracking:
      return direct_backtracking(left, right, node_compatible, edge_compatible, visitor);
    case CommonSubgraphEnumerationAlgorithm::ModularProductBacktracking: break;
  }
  return modular_product_backtracking(left, right, node_compatible, edge_compatible, visitor);
}

}  // namespace vesk::graph
