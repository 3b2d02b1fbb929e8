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

namespace detail {

// Each distinct value of `values` with its number of occurrences, ascending.
template <class C>
std::vector<std::pair<C, std::size_t>> sorted_runs(std::span<const C> values) {
  std::vector<C> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::pair<C, std::size_t>> out;
  for (const C& v : sorted) {
    if (!out.empty() && out.back().first == v) {
      ++out.back().second;
      continue;
    }
    out.emplace_back(v, 1);
  }
  return out;
}

// The distinct values of 64-bit colour lists, one list after another, in
// one open-addressing table kept between lists: a slot is taken in the
// current list when its stamp is the list's.
class DistinctColours {
 public:
  std::size_t count(std::span<const std::uint64_t> colours) {
    const std::size_t mask = start(colours.size()) - 1;
    std::size_t distinct = 0;
    for (const std::uint64_t c : colours) {
      for (std::size_t i = slot_of(c, mask);; i = (i + 1) & mask) {
        if (stamps_[i] != stamp_) {
          stamps_[i] = stamp_;
          values_[i] = c;
          ++distinct;
          break;
        }
        if (values_[i] == c) break;
      }
    }
    return distinct;
  }

  // Each distinct colour with its number of occurrences, ascending. A list
  // of mostly distinct colours is sorted whole; otherwise (a long chain's
  // rounds hold few) the colours are counted in the table and only the
  // distinct ones sorted.
  std::vector<std::pair<std::uint64_t, std::size_t>> sorted_counts(std::span<const std::uint64_t> colours) {
    if (4 * count(colours) > 3 * colours.size()) return sorted_runs(colours);
    const std::size_t slots = start(colours.size());
    const std::size_t mask = slots - 1;
    counts_.resize(values_.size());
    std::vector<std::pair<std::uint64_t, std::size_t>> out;
    for (const std::uint64_t c : colours) {
      for (std::size_t i = slot_of(c, mask);; i = (i + 1) & mask) {
        if (stamps_[i] != stamp_) {
          stamps_[i] = stamp_;
          values_[i] = c;
          counts_[i] = static_cast<std::uint32_t>(out.size());
          out.emplace_back(c, 1);
          break;
        }
        if (values_[i] == c) {
          ++out[counts_[i]].second;
          break;
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static std::size_t slot_of(std::uint64_t c, std::size_t mask) {
    // The colours of the schemes are hashes already; the multiply spreads
    // any others over the table.
    return static_cast<std::size_t>((c * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }

  // A fresh list of `n` colours: the table's slot count (a power of two at
  // least 2n), every slot free.
  std::size_t start(std::size_t n) {
    std::size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    if (slots > values_.size() || ++stamp_ == 0) {
      values_.assign(std::max(slots, values_.size()), 0);
      stamps_.assign(values_.size(), 0);
      stamp_ = 1;
    }
    return slots;
  }

  std::vector<std::uint64_t> values_;
  std::vector<std::uint32_t> stamps_, counts_;
  std::uint32_t stamp_ = 0;
};

// Ascending (value, count) runs laid end to end in `runs` (run i from
// bounds[i] to bounds[i + 1]) merged into one, the counts of a value met in
// several runs added: runs are merged two by two, pass after pass, between
// two buffers.
template <class C>
std::vector<std::pair<C, std::size_t>> merge_runs(std::vector<std::pair<C, std::size_t>> runs,
                                                  std::vector<std::size_t> bounds) {
  std::vector<std::pair<C, std::size_t>> out;
  out.reserve(runs.size());
  std::vector<std::size_t> next_bounds;
  while (bounds.size() > 2) {
    out.clear();
    next_bounds.assign(1, 0);
    for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
      auto i = runs.begin() + static_cast<std::ptrdiff_t>(bounds[r]);
      const auto i_end = runs.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]);
      auto j = i_end;
      const auto j_end = r + 2 < bounds.size() ? runs.begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]) : i_end;
      while (i != i_end && j != j_end) {
        if (i->first < j->first) {
          out.push_back(*i++);
        } else if (j->first < i->first) {
          out.push_back(*j++);
        } else {
          out.emplace_back(i->first, i->second + j->second);
          ++i, ++j;
        }
      }
      out.insert(out.end(), i, i_end);
      out.insert(out.end(), j, j_end);
      next_bounds.push_back(out.size());
    }
    std::swap(runs, out);
    std::swap(bounds, next_bounds);
  }
  return runs;
}

}  // namespace detail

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

  // The entries of `counts`, ascending by colour: each round's colours
  // sorted and counted, then the rounds merged pairwise, so that rounds with
  // few distinct colours cost little beyond their sort.
  std::vector<std::pair<C, std::size_t>> sorted_counts() const {
    std::vector<std::pair<C, std::size_t>> runs;
    std::vector<std::size_t> bounds{0};
    [[maybe_unused]] detail::DistinctColours table;
    for (const auto& round : rounds) {
      std::vector<std::pair<C, std::size_t>> run;
      if constexpr (std::is_same_v<C, std::uint64_t>) {
        run = table.sorted_counts(round);
      } else {
        run = detail::sorted_runs(std::span<const C>(round));
      }
      runs.insert(runs.end(), run.begin(), run.end());
      bounds.push_back(runs.size());
    }
    return detail::merge_runs(std::move(runs), std::move(bounds));
  }

  // The distinct colours of all rounds (the keys of `counts`), ascending.
  std::vector<C> features() const {
    std::vector<C> out;
    for (const auto& [colour, count] : sorted_counts()) out.push_back(colour);
    return out;
  }
};

namespace detail {

// The refinement rounds after round 0 (see `refine`): at most `bound`, and
// with `until_stable` ending at the first round with as many distinct
// colours as the round before; `stable` tells whether such a round came.
template <RefinementHash Scheme, class NodeSeed, class EdgeLabel>
Refinement<std::uint64_t> refine_rounds(const Graph& g, const Scheme& scheme, std::size_t bound, bool until_stable,
                                        NodeSeed&& node_seed, EdgeLabel&& edge_label, bool& stable) {
  const Csr& c = g.record();
  const std::size_t n = c.node_count;
  Refinement<std::uint64_t> out;

  std::vector<std::uint64_t>& first = out.rounds.emplace_back();
  first.reserve(n);
  for (std::size_t v = 0; v < n; ++v) first.push_back(scheme.seed_hash(node_seed(NodeId::from_index(v))));

  std::vector<LabelledColour> pairs;
  DistinctColours distinct;
  // Distinct colours of the last round, for the stability test.
  std::size_t prev_cells = until_stable ? distinct.count(out.rounds.back()) : 0;
  stable = false;
  for (std::size_t done = 0; done < bound && !stable; ++done) {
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
    if (until_stable) {
      const std::size_t cells = distinct.count(next);
      stable = cells == prev_cells;
      prev_cells = cells;
    }
    out.rounds.push_back(std::move(next));
  }
  check(!out.rounds.empty(), "seed present");
  out.graph_hash = scheme.graph_hash(std::span<const std::uint64_t>(out.rounds.back()));
  return out;
}

}  // namespace detail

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
  bool stable = false;
  return detail::refine_rounds(g, scheme, rounds ? std::size_t{*rounds} : g.record().node_count, !rounds, node_seed,
                               edge_label, stable);
}

// `refine` without a count, but running at most `max_rounds` refinement
// rounds: none when round `max_rounds` still refines and is below the node
// count (where `refine` would go on).
template <RefinementHash Scheme, class NodeSeed, class EdgeLabel>
  requires std::convertible_to<std::invoke_result_t<NodeSeed&, NodeId>, std::uint64_t> &&
           std::convertible_to<std::invoke_result_t<EdgeLabel&, EdgeId>, std::uint64_t>
std::optional<Refinement<std::uint64_t>> refine_to_fixpoint(const Graph& g, const Scheme& scheme,
                                                            std::size_t max_rounds, NodeSeed&& node_seed,
                                                            EdgeLabel&& edge_label) {
  const std::size_t n = g.record().node_count;
  bool stable = false;
  Refinement<std::uint64_t> r =
      detail::refine_rounds(g, scheme, std::min(max_rounds, n), true, node_seed, edge_label, stable);
  if (!stable && max_rounds < n) return std::nullopt;
  return r;
}

// The number of refinement rounds `refine` without a count runs when no two
// different neighbourhoods hash to one colour: the first round whose
// partition of the nodes into colour classes is that of the round before,
// at most the node count (0 without nodes); past `max_rounds` the count
// stops at max_rounds + 1, so that the work stays within max_rounds rounds. Nodes start in one class per
// distinct seed; edge labels compare as values. The partition is refined
// exactly, without hashing, and a round looks only at the neighbours of the
// nodes whose number changed in the round before (the others see what they
// saw, and so stay together): a class splitting keeps its number for its
// largest part (the nodes not looked at count as one part) and gives every
// other part a new one. A long chain, which refines for
// about half its length, then costs about as much as one round over it.
std::size_t fixpoint_rounds(const Graph& g, std::span<const std::uint64_t> node_seeds,
                            std::span<const std::uint64_t> edge_labels, std::size_t max_rounds = SIZE_MAX);

// The stable colouring of colour refinement of a simple graph given as
// adjacency lists (node v's neighbours are neighbors[offsets[v]] up to
// neighbors[offsets[v + 1]], each listed once, no node its own): all nodes
// start alike, and two nodes stay in one class while, for every class, they
// have as many neighbours in it. Refined exactly as `fixpoint_rounds` does;
// the class numbers depend on the node order, so graphs whose classes are to
// be compared are refined together, as one graph. `work` grows by the nodes
// and entries looked at, about (V + E) log V.
std::vector<std::uint32_t> stable_classes(std::span<const std::uint32_t> offsets,
                                          std::span<const std::uint32_t> neighbors, std::uint64_t& work);

}  // namespace vesk::graph
