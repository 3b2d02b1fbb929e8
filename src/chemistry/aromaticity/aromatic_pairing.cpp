// Whether an aromatic system is a molecule: its atoms of an odd count pair
// up along its bonds (see aromatic_selection.hpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/max_cardinality_matching.hpp>

#include "aromatic_selection.hpp"

namespace vesk::chemistry::aromatic_selection {

bool Pairing::pairs_up(const graph::Csr& graph, std::span<const AtomId> members, std::span<const std::int64_t> counts) {
  // The members of an odd count, numbered locally in member order.
  constexpr std::uint32_t kFree = UINT32_MAX;
  odd_.clear();
  for (std::size_t i = 0; i < members.size(); ++i)
    if (counts[i] % 2 != 0) odd_.push_back(members[i]);
  if (odd_.empty()) return true;
  if (odd_.size() % 2 != 0) return false;
  const std::size_t n = odd_.size();
  if (local_.size() < graph.node_count) local_.resize(graph.node_count, kFree);
  for (std::size_t i = 0; i < n; ++i) local_[odd_[i].index()] = static_cast<std::uint32_t>(i);
  // Adjacency between them, as runs per atom (the graph's nodes are the
  // atoms).
  start_.resize(n + 1);
  start_[0] = 0;
  adj_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    for (const graph::Neighbor& nb : graph.run(NodeId(odd_[i].value))) {
      const std::uint32_t j = local_[nb.node.index()];
      if (j != kFree && j != i) adj_.push_back(j);
    }
    start_[i + 1] = static_cast<std::uint32_t>(adj_.size());
  }
  for (AtomId a : odd_) local_[a.index()] = kFree;

  // Greedy: an atom with one free neighbour takes it (a work list), else the
  // next free atom takes its neighbour with the fewest free neighbours. An
  // atom left without free neighbours ends the pass; the exact matching
  // decides then.
  mate_.assign(n, kFree);
  free_degree_.resize(n);
  forced_.clear();
  bool stuck = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    free_degree_[i] = start_[i + 1] - start_[i];
    if (free_degree_[i] == 0) return false;  // nothing to pair it with
    if (free_degree_[i] == 1) forced_.push_back(i);
  }
  std::size_t unmatched = n;
  const auto take = [&](std::uint32_t a, std::uint32_t b) {
    mate_[a] = b;
    mate_[b] = a;
    unmatched -= 2;
    for (const std::uint32_t x : {a, b})
      for (std::uint32_t k = start_[x]; k < start_[x + 1]; ++k) {
        const std::uint32_t y = adj_[k];
        if (mate_[y] != kFree) continue;
        if (--free_degree_[y] == 1) forced_.push_back(y);
        if (free_degree_[y] == 0) stuck = true;
      }
  };
  std::uint32_t cursor = 0;
  while (unmatched > 0 && !stuck) {
    std::uint32_t pick = kFree;
    while (!forced_.empty() && pick == kFree) {
      const std::uint32_t a = forced_.back();
      forced_.pop_back();
      if (mate_[a] == kFree) pick = a;
    }
    while (pick == kFree && cursor < n) {
      if (mate_[cursor] == kFree) pick = cursor;
      ++cursor;
    }
    if (pick == kFree) break;
    std::uint32_t other = kFree;
    for (std::uint32_t k = start_[pick]; k < start_[pick + 1]; ++k) {
      const std::uint32_t x = adj_[k];
      if (mate_[x] == kFree && (other == kFree || free_degree_[x] < free_degree_[other])) other = x;
    }
    if (other == kFree) break;
    take(pick, other);
  }
  if (unmatched == 0) return true;

  // The exact answer: a maximum-cardinality matching.
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
  Graph g(n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = start_[i]; k < start_[i + 1]; ++k)
      if (i < adj_[k]) boost::add_edge(i, adj_[k], g);
  std::vector<boost::graph_traits<Graph>::vertex_descriptor> mates(n);
  boost::edmonds_maximum_cardinality_matching(g, mates.data());
  return 2 * boost::matching_size(g, mates.data()) == n;
}

}  // namespace vesk::chemistry::aromatic_selection
