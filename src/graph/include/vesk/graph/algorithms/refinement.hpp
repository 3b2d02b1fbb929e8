#pragma once
// Weisfeiler–Lehman colour refinement. Every node gets a colour from a seed
// value; each round recolours every node from its own colour and the
// (edge label, neighbour colour) pairs of its neighbour entries. The numbers
// come from a scheme (`RefinementHash`); this file fixes only the order and
// shape of what the scheme is given:
//
//   struct MyScheme {
//     std::uint64_t seed_hash(std::uint64_t seed) const;
//     std::uint64_t refine(std::uint64_t own, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) const;
//     std::uint64_t graph_hash(std::span<const std::uint64_t> colours) const;
//   };

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// One neighbour entry as a refinement scheme sees it: (edge label, neighbour
// colour).
using LabelledColour = std::pair<std::uint64_t, std::uint64_t>;

// What a Weisfeiler–Lehman scheme offers; all three are pure functions of the
// scheme's parameters and their arguments.
// - seed_hash(seed value) -> round-0 colour.
// - refine(own colour, pairs) -> new colour. The pairs come in the node's
//   stored neighbour order, unsorted: the scheme must make the result
//   independent of their order.
// - graph_hash(colour list) -> one colour for the whole graph.
template <class S>
concept RefinementHash = requires(const S& s, std::uint64_t value, std::span<const LabelledColour> pairs,
                                  std::span<const std::uint64_t> colours) {
  { s.seed_hash(value) } -> std::convertible_to<std::uint64_t>;
  { s.refine(value, pairs) } -> std::convertible_to<std::uint64_t>;
  { s.graph_hash(colours) } -> std::convertible_to<std::uint64_t>;
};

// The number of distinct values in a colour list (0 for an empty list).
template <class C>
std::size_t cell_count(std::span<const C> colours) {
  std::vector<C> sorted(colours.begin(), colours.end());
  std::sort(sorted.begin(), sorted.end());
  return static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}
template <class C>
std::size_t cell_count(const std::vector<C>& colours) {
  return cell_count(std::span<const C>(colours));
}

// Every round's colours and a hash of the last round.
template <class C = std::uint64_t>
struct Refinement {
  // Round 0 first; every list has one colour per node, indexed by NodeId.
  std::vector<std::vector<C>> rounds;
  // The scheme's hash of the last round.
  C graph_hash{};

  friend bool operator==(const Refinement&, const Refinement&) = default;
  VESK_RECORD(Refinement, rounds, graph_hash)

  // How often each colour occurs, over every node of every round (round 0
  // included). Iteration order of the map carries no meaning.
  std::unordered_map<C, std::size_t> counts() const {
    std::unordered_map<C, std::size_t> out;
    for (const auto& round : rounds)
      for (const C& colour : round) ++out[colour];
    return out;
  }

  // The distinct colours of all rounds (the keys of `counts`), ascending.
  std::vector<C> features() const {
    std::vector<C> out;
    for (const auto& round : rounds) out.insert(out.end(), round.begin(), round.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
};

// Weisfeiler–Lehman refinement of `g`.
//
// Round 0: colour[v] = seed_hash(node_seed(v)), nodes ascending, each asked
// once. Each refinement round: for every node v ascending, the pairs
// (edge_label(e), previous colour[u]) of its neighbour entries (u, e) in stored
// order (a self-loop gives two entries), and colour[v] = refine(previous
// colour[v], pairs). `edge_label` is asked once per neighbour entry per round.
//
// `rounds` = k runs exactly k refinement rounds (k + 1 lists). No count refines
// until the colouring is stable: a round whose number of distinct colours
// equals that of the round before is kept and ends the refinement; at most n
// rounds run (n the node count), so a graph without nodes keeps round 0 only.
// `graph_hash` is the scheme's hash of the last round.
template <RefinementHash Scheme, class NodeSeed, class EdgeLabel>
  requires std::convertible_to<std::invoke_result_t<NodeSeed&, NodeId>, std::uint64_t> &&
           std::convertible_to<std::invoke_result_t<EdgeLabel&, EdgeId>, std::uint64_t>
Refinement<std::uint64_t> refine(const Graph& g, const Scheme& scheme, std::optional<std::uint32_t> rounds,
                                 NodeSeed&& node_seed, EdgeLabel&& edge_label) {
  const Csr& c = g.record();
  const std::size_t n = c.node_count;
  Refinement<std::uint64_t> out;

  std::vector<std::uint64_t>& first = out.rounds.emplace_back();
  first.reserve(n);
  for (std::size_t v = 0; v < n; ++v) first.push_back(scheme.seed_hash(node_seed(NodeId::from_index(v))));

  const std::size_t bound = rounds ? std::size_t{*rounds} : n;
  std::vector<LabelledColour> pairs;
  // Distinct colours of the last round, for the stability test.
  std::size_t prev_cells = rounds ? 0 : cell_count(out.rounds.back());
  for (std::size_t done = 0; done < bound; ++done) {
    check(!out.rounds.empty(), "seed present");
    std::vector<std::uint64_t> next(n);
    {
      const std::vector<std::uint64_t>& prev = out.rounds.back();
      for (std::size_t v = 0; v < n; ++v) {
        pairs.clear();
        for (const Neighbor& nb : c.run(NodeId::from_index(v)))
          pairs.emplace_back(edge_label(nb.edge), prev[nb.node.index()]);
        next[v] = scheme.refine(prev[v], std::span<const LabelledColour>(pairs));
      }
    }
    bool stable = false;
    if (!rounds) {
      const std::size_t cells = cell_count(next);
      stable = cells == prev_cells;
      prev_cells = cells;
    }
    out.rounds.push_back(std::move(next));
    if (stable) break;
  }
  check(!out.rounds.empty(), "seed present");
  out.graph_hash = scheme.graph_hash(std::span<const std::uint64_t>(out.rounds.back()));
  return out;
}

}  // namespace vesk::graph
