// Whether an aromatic system is a molecule: its atoms of an odd count pair
// up along its bonds (see aromatic_selection.hpp).
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "aromatic_selection.hpp"

namespace vesk::chemistry::aromatic_selection {

bool Pairing::pairs_up(const graph::Csr& graph, std::span<const AtomId> members, std::span<const std::int64_t> counts) {
  return pairs_up_of(graph, members, counts);
}

bool Pairing::pairs_up(const graph::Csr& graph, std::span<const NodeId> members, std::span<const std::int64_t> counts) {
  return pairs_up_of(graph, members, counts);
}

template <class Member>
bool Pairing::pairs_up_of(const graph::Csr& graph, std::span<const Member> members,
                          std::span<const std::int64_t> counts) {
  // The members of an odd count, numbered locally in member order.
  constexpr std::uint32_t kFree = UINT32_MAX;
  odd_.clear();
  for (std::size_t i = 0; i < members.size(); ++i)
    if (counts[i] % 2 != 0) odd_.push_back(AtomId(members[i].value));
  if (odd_.empty()) return true;
  if (odd_.size() % 2 != 0) return false;
  const std::size_t n = odd_.size();
  if (local_.size() < graph.node_count) local_.resize(graph.node_count, kFree);
  for (std::size_t i = 0; i < n; ++i) local_[odd_[i].index()] = static_cast<std::uint32_t>(i);
  if (n <= kSmall) {
    // Most systems are small: their adjacency as bit sets, paired greedily;
    // only where that sticks does the exact search below decide.
    std::array<std::uint64_t, kSmall> near;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint64_t bits = 0;
      for (const graph::Neighbor& nb : graph.run(NodeId(odd_[i].value))) {
        const std::uint32_t j = local_[nb.node.index()];
        if (j != kFree && j != i) bits |= std::uint64_t{1} << j;
      }
      if (bits == 0) {
        for (AtomId a : odd_) local_[a.index()] = kFree;
        return false;  // nothing to pair it with
      }
      near[i] = bits;
    }
    if (pairs_greedily(std::span(near).first(n))) {
      for (AtomId a : odd_) local_[a.index()] = kFree;
      return true;
    }
  }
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

  // The exact answer: an augmenting path (Edmonds' search, blossoms shrunk)
  // from each atom the greedy pass left free. One that has none stays free
  // in every maximum matching: no pairing then. Ring systems of six-rings
  // alone are bipartite, and the search shrinks no blossom there.
  for (std::uint32_t root = 0; root < n; ++root)
    if (mate_[root] == kFree && !augment(root)) return false;
  return true;
}

bool Pairing::pairs_greedily(std::span<const std::uint64_t> near) {
  // The free atom with the fewest free neighbours takes its neighbour with
  // the fewest; a free atom left with none ends the pass. The counts of
  // free neighbours are kept as atoms are taken (no population count: the
  // baseline instruction set has none).
  std::array<int, kSmall> free_degree;
  for (std::size_t i = 0; i < near.size(); ++i) {
    int d = 0;
    for (std::uint64_t bits = near[i]; bits != 0; bits &= bits - 1) ++d;
    free_degree[i] = d;
  }
  std::uint64_t free = near.size() == kSmall ? ~std::uint64_t{0} : (std::uint64_t{1} << near.size()) - 1;
  while (free != 0) {
    int pick = -1, fewest = INT_MAX;
    for (std::uint64_t bits = free; bits != 0; bits &= bits - 1) {
      const int i = std::countr_zero(bits);
      const int d = free_degree[i];
      if (d == 0) return false;
      if (d < fewest) {
        fewest = d;
        pick = i;
        if (d == 1) break;
      }
    }
    int other = -1;
    fewest = INT_MAX;
    for (std::uint64_t bits = near[pick] & free; bits != 0; bits &= bits - 1) {
      const int j = std::countr_zero(bits);
      if (free_degree[j] < fewest) {
        fewest = free_degree[j];
        other = j;
      }
    }
    free &= ~((std::uint64_t{1} << pick) | (std::uint64_t{1} << other));
    for (const int taken : {pick, other})
      for (std::uint64_t bits = near[taken] & free; bits != 0; bits &= bits - 1) --free_degree[std::countr_zero(bits)];
  }
  return true;
}

// One search from `root` over the alternating forest; true when it found an
// augmenting path and flipped it.
bool Pairing::augment(std::uint32_t root) {
  constexpr std::uint32_t kFree = UINT32_MAX;
  const std::size_t n = mate_.size();
  parent_.assign(n, kFree);
  base_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) base_[i] = i;
  used_.assign(n, 0);
  queue_.clear();
  used_[root] = 1;
  queue_.push_back(root);
  const auto lowest_common = [&](std::uint32_t a, std::uint32_t b) {
    path_.assign(n, 0);
    while (true) {
      a = base_[a];
      path_[a] = 1;
      if (mate_[a] == kFree) break;
      a = parent_[mate_[a]];
    }
    while (true) {
      b = base_[b];
      if (path_[b]) return b;
      b = parent_[mate_[b]];
    }
  };
  const auto mark = [&](std::uint32_t v, std::uint32_t b, std::uint32_t child) {
    while (base_[v] != b) {
      blossom_[base_[v]] = blossom_[base_[mate_[v]]] = 1;
      parent_[v] = child;
      child = mate_[v];
      v = parent_[mate_[v]];
    }
  };
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    const std::uint32_t v = queue_[head];
    for (std::uint32_t k = start_[v]; k < start_[v + 1]; ++k) {
      const std::uint32_t u = adj_[k];
      if (base_[v] == base_[u] || mate_[v] == u) continue;
      if (u == root || (mate_[u] != kFree && parent_[mate_[u]] != kFree)) {
        const std::uint32_t b = lowest_common(v, u);
        blossom_.assign(n, 0);
        mark(v, b, u);
        mark(u, b, v);
        for (std::uint32_t i = 0; i < n; ++i)
          if (blossom_[base_[i]]) {
            base_[i] = b;
            if (!used_[i]) {
              used_[i] = 1;
              queue_.push_back(i);
            }
          }
      } else if (parent_[u] == kFree) {
        parent_[u] = v;
        if (mate_[u] == kFree) {
          // Flip the path from u back to the root.
          for (std::uint32_t x = u; x != kFree;) {
            const std::uint32_t pv = parent_[x];
            const std::uint32_t next = mate_[pv];
            mate_[x] = pv;
            mate_[pv] = x;
            x = next;
          }
          return true;
        }
        used_[mate_[u]] = 1;
        queue_.push_back(mate_[u]);
      }
    }
  }
  return false;
}

}  // namespace vesk::chemistry::aromatic_selection

namespace vesk::chemistry {

namespace {

aromatic_selection::Pairing& thread_pairing() {
  thread_local aromatic_selection::Pairing pairing;
  return pairing;
}

}  // namespace

bool aromatic_system_pairs_up(const ir::Molecule& m, std::span<const AtomId> members,
                              std::span<const std::int64_t> counts) {
  return thread_pairing().pairs_up(m.graph().record(), members, counts);
}

bool aromatic_system_pairs_up(const ir::Molecule& m, AromaticSystemId s) {
  const ir::AromaticSystemView v = m.aromatic_system(s);
  const std::vector<std::int64_t>* counts = v.form->electrons.counts();
  return counts == nullptr || thread_pairing().pairs_up(m.graph().record(), v.members, *counts);
}

}  // namespace vesk::chemistry
