#pragma once
// Circular (extended-connectivity) identifiers: every node gets a round-0
// identifier from its invariants; each later round combines a node's previous
// identifier with the sorted (bond label, neighbour identifier) pairs of its
// neighbour entries. The features are every round-0 identifier plus one
// identifier per distinct bond environment of the later rounds.
//
// The numbers come from a scheme (`CircularRefinementHash`); this file fixes
// only the order and shape of what the scheme is given:
//
//   struct MyScheme {
//     std::uint64_t seed_hash(std::span<const std::uint32_t> invariant) const;
//     std::uint64_t combine(std::uint32_t round, std::uint64_t own,
//                           std::span<const std::pair<std::uint32_t, std::uint64_t>> sorted_pairs) const;
//   };

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// One neighbour entry as a circular scheme sees it: (bond label, neighbour's
// previous identifier).
using BondPair = std::pair<std::uint32_t, std::uint64_t>;

// What a circular identifier scheme offers. Both operations are pure
// functions of the scheme's parameters and their arguments.
// - seed_hash(invariant components) -> round-0 identifier; may depend on the
//   order of the components.
// - combine(round, own previous identifier, pairs) -> new identifier; `round`
//   is 1 for the first refinement round and the pairs come sorted ascending
//   (label first, then identifier), duplicates kept.
template <class S>
concept CircularRefinementHash = requires(const S& s, std::span<const std::uint32_t> invariant, std::uint32_t round,
                                          std::uint64_t own, std::span<const BondPair> pairs) {
  { s.seed_hash(invariant) } -> std::convertible_to<std::uint64_t>;
  { s.combine(round, own, pairs) } -> std::convertible_to<std::uint64_t>;
};

// Turns per-round node identifiers into a feature list. `layers[k]` holds one
// identifier per node after round k (layer 0 the initial ones); rounds
// 1 .. iterations are read. The result is layer 0 unchanged, then one
// identifier per distinct environment of rounds 1 .. iterations, where the
// environment of node v in round k is the set of edges incident to a node
// within distance k - 1 of v. An environment met again, at another node or in
// a later round, adds nothing: of all (round, identifier) pairs that produced
// it the smallest survives (earliest round, then smallest identifier). The
// appended identifiers are in ascending order, so equal inputs give equal
// lists.
//
// With `iterations` = 0 or no nodes the result is layer 0. Stops when layer 0
// is missing, when fewer than iterations + 1 layers are given, or when a layer
// of rounds 1 .. iterations has fewer entries than the graph has nodes.
//
// Environments are never written out: each node's grows by one breadth-first
// search, summarised as its size and two sums of per-edge hashes, and only
// environments with equal summaries are compared edge by edge. A node stops
// once its environment stops growing or holds its whole component (later
// rounds could only repeat it), so the work is about the bonds within reach
// of each node, not their sum over every round: a radius of 100 on a chain
// of 10^4 atoms reads about 4 x 10^6 bonds and keeps 10^6 entries of 40
// bytes. The nodes at the edge of an environment are not read out: each
// carries the summary of its own edges, and the edges between two of them
// are found from the endpoint of lower degree. So at radius 2 every node
// reads its own bonds and, per neighbour, that neighbour's bonds towards
// nodes of higher degree: a star of 10^4 leaves costs a few steps per bond,
// and any graph at most about 2 x (its arboricity) steps per bond more.
std::vector<std::uint64_t> remove_duplicate_environments(const Graph& g,
                                                         std::span<const std::vector<std::uint64_t>> layers,
                                                         std::uint32_t iterations);

// The same, reading at most `steps` neighbour entries (the walk of the
// environments and the edge-by-edge comparisons together, and one step per
// (node, round) kept); `steps` is decreased by what was spent. None when they
// run out first.
std::optional<std::vector<std::uint64_t>> remove_duplicate_environments_within(
    const Graph& g, std::span<const std::vector<std::uint64_t>> layers, std::uint32_t iterations, std::uint64_t& steps);

// A round and a node.
struct RoundNode {
  std::uint32_t round;
  std::uint32_t node;
};

// The distinct environments of rounds 1 .. iterations, each with the
// (round, node) pairs that produce it, where only pairs whose environment grew
// in that round are listed (a later round of the same environment never
// wins). Class i holds members[offsets[i], offsets[i + 1]). The classes need
// no identifiers, so a caller learns whether the walk fits its steps before it
// computes any round.
struct EnvironmentClasses {
  std::vector<std::uint32_t> offsets;
  std::vector<RoundNode> members;
};

// The classes of `g`'s environments, reading at most `steps` neighbour
// entries (decreased by what was read); none when they run out first.
std::optional<EnvironmentClasses> environment_classes(const Graph& g, std::uint32_t iterations, std::uint64_t& steps);

// Layer 0, then for each class the identifier of its smallest (round,
// identifier) pair, those ascending (as remove_duplicate_environments).
// `layers` must hold every round the classes name, each with every node.
std::vector<std::uint64_t> environment_features(const EnvironmentClasses& classes,
                                                std::span<const std::vector<std::uint64_t>> layers);

// The identifiers of every node for rounds 0 .. `radius`, round 0 first (one
// list per round, one entry per node).
//
// Round 0: id[v] = seed_hash(atom_invariant(v)), nodes ascending, each node's
// invariant asked once. Round r = 1 .. radius: for each node v ascending, the
// pairs (bond_label(e), previous id[u]) of its neighbour entries (u, e) in
// stored order (a self-loop gives two entries), sorted ascending, and
// id[v] = combine(r, previous id[v], pairs). `bond_label` is asked once per
// neighbour entry per round. `atom_invariant` returns anything that converts to
// a span of 32-bit components.
template <CircularRefinementHash Scheme, class AtomInvariant, class BondLabel>
  requires std::convertible_to<std::invoke_result_t<AtomInvariant&, NodeId>, std::span<const std::uint32_t>> &&
           std::convertible_to<std::invoke_result_t<BondLabel&, EdgeId>, std::uint32_t>
std::vector<std::vector<std::uint64_t>> circular_rounds(const Graph& g, const Scheme& scheme,
                                                        AtomInvariant&& atom_invariant, BondLabel&& bond_label,
                                                        std::uint32_t radius) {
  const Csr& c = g.record();
  const std::size_t n = c.node_count;
  std::vector<std::vector<std::uint64_t>> rounds;
  rounds.reserve(std::min<std::size_t>(radius, 64) + 1);

  std::vector<std::uint64_t>& first = rounds.emplace_back();
  first.reserve(n);
  for (std::size_t v = 0; v < n; ++v) {
    const auto& invariant = atom_invariant(NodeId::from_index(v));
    first.push_back(scheme.seed_hash(std::span<const std::uint32_t>(invariant)));
  }

  std::vector<BondPair> pairs;
  for (std::uint32_t r = 1; r <= radius; ++r) {
    std::vector<std::uint64_t> next(n);
    check(!rounds.empty(), "round 0 present");
    const std::vector<std::uint64_t>& prev = rounds.back();
    for (std::size_t v = 0; v < n; ++v) {
      pairs.clear();
      for (const Neighbor& nb : c.run(NodeId::from_index(v)))
        pairs.emplace_back(bond_label(nb.edge), prev[nb.node.index()]);
      std::sort(pairs.begin(), pairs.end());
      next[v] = scheme.combine(r, prev[v], std::span<const BondPair>(pairs));
    }
    rounds.push_back(std::move(next));
  }
  return rounds;
}

// Circular identifiers of every node for radius 0 .. `radius` (circular_rounds),
// reduced to features by `remove_duplicate_environments`. With radius 0 the
// result is the n round-0 identifiers in node order.
template <CircularRefinementHash Scheme, class AtomInvariant, class BondLabel>
std::vector<std::uint64_t> circular_refine(const Graph& g, const Scheme& scheme, AtomInvariant&& atom_invariant,
                                           BondLabel&& bond_label, std::uint32_t radius) {
  const auto rounds = circular_rounds(g, scheme, atom_invariant, bond_label, radius);
  return remove_duplicate_environments(g, rounds, radius);
}

// The same, reading at most `steps` neighbour entries to find the distinct
// environments (environment_classes), before any round is computed; none
// when they run out. The rounds themselves read every neighbour entry once
// per round.
template <CircularRefinementHash Scheme, class AtomInvariant, class BondLabel>
std::optional<std::vector<std::uint64_t>> circular_refine_within(const Graph& g, const Scheme& scheme,
                                                                 AtomInvariant&& atom_invariant, BondLabel&& bond_label,
                                                                 std::uint32_t radius, std::uint64_t& steps) {
  const auto classes = environment_classes(g, radius, steps);
  if (!classes) return std::nullopt;
  const auto rounds = circular_rounds(g, scheme, atom_invariant, bond_label, radius);
  return environment_features(*classes, rounds);
}

}  // namespace vesk::graph
