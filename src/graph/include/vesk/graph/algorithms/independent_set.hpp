#pragma once
// A maximum independent set by exact branch and bound.
//
// Meant for small conflict graphs (the Clar sextet model): the search is
// exponential in the worst case; `maximum_independent_set_within` bounds it.

#include <cstdint>
#include <optional>
#include <vector>

#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The single procedure for maximum independent sets.
enum class MaximumIndependentSetAlgorithm { BranchAndBound };

// A largest set of nodes no two of which are joined by an edge, sorted
// ascending. Among several, the lexicographically smallest ascending list.
// Parallel edges act as one edge; a self-loop does not bar its node.
//
// First a dynamic programme along the id order: its state is which nodes of
// the frontier (nodes before a point with a neighbour after it) are chosen;
// it runs while the frontier stays within 64 nodes and the states within
// 2^22 (and the budget below), so narrow orders (chains, strips, flakes
// walked from a corner) cost their states, not a search. Else a branch and
// bound with the same answer: nodes are branched on in increasing id,
// including before excluding, and a branch is cut when the chosen nodes
// plus the still available ones cannot beat the best set found, nor the
// chosen nodes plus the cliques of a fixed clique partition (made greedily
// in id order) that still hold an available node. Either bound only cuts
// branches that cannot beat the best set, so the answer is the same; the
// cliques make paths and strips cheap. The search keeps its own stack.
std::vector<NodeId> maximum_independent_set(const Graph& graph);

// The same search with the programme kept to `max_branches` states and the
// branch and bound stopped once it has opened more than `max_branches`
// branching nodes: none then. Callers on user input state their budget here.
// With `spent`, the work done is added to it: the states the programme kept
// and the branching nodes opened, whether or not a set came back.
std::optional<std::vector<NodeId>> maximum_independent_set_within(const Graph& graph, std::uint64_t max_branches,
                                                                  std::uint64_t* spent = nullptr);

}  // namespace vesk::graph
