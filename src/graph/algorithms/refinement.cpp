#include "vesk/graph/algorithms/refinement.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// A node's view of the last round: its (edge label, neighbour class) pairs,
// sorted, kept back to back in one pool.
struct Signature {
  std::uint32_t node;
  std::uint32_t cls;  // the node's class before the round
  std::uint64_t hash;
  std::size_t offset;
  std::size_t len;
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 31);
}

}  // namespace

std::size_t fixpoint_rounds(const Graph& g, std::span<const std::uint64_t> node_seeds,
                            std::span<const std::uint64_t> edge_labels, std::size_t max_rounds) {
  const Csr& c = g.record();
  const std::size_t n = c.node_count;
  check(node_seeds.size() >= n, "a seed per node");
  check(edge_labels.size() >= c.edge_count, "a label per edge");
  if (n == 0) return 0;

  // Round 0: one class per distinct seed.
  std::vector<std::uint64_t> seeds(node_seeds.begin(), node_seeds.begin() + static_cast<std::ptrdiff_t>(n));
  std::sort(seeds.begin(), seeds.end());
  seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
  std::vector<std::uint32_t> cls(n), size(seeds.size(), 0);
  for (std::size_t v = 0; v < n; ++v) {
    cls[v] = static_cast<std::uint32_t>(std::lower_bound(seeds.begin(), seeds.end(), node_seeds[v]) - seeds.begin());
    ++size[cls[v]];
  }

  std::vector<std::uint32_t> touched, changed, seen(n, 0);
  std::vector<Signature> sigs;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pool;
  const auto same = [&](const Signature& a, const Signature& b) {
    return a.cls == b.cls && a.hash == b.hash && a.len == b.len &&
           std::equal(pool.begin() + static_cast<std::ptrdiff_t>(a.offset),
                      pool.begin() + static_cast<std::ptrdiff_t>(a.offset + a.len),
                      pool.begin() + static_cast<std::ptrdiff_t>(b.offset));
  };
  const auto less = [&](const Signature& a, const Signature& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.hash != b.hash) return a.hash < b.hash;
    return std::lexicographical_compare(pool.begin() + static_cast<std::ptrdiff_t>(a.offset),
                                        pool.begin() + static_cast<std::ptrdiff_t>(a.offset + a.len),
                                        pool.begin() + static_cast<std::ptrdiff_t>(b.offset),
                                        pool.begin() + static_cast<std::ptrdiff_t>(b.offset + b.len));
  };

  for (std::size_t round = 1;; ++round) {
    if (round > max_rounds) return round;
    // The nodes whose view may have changed: every node in round 1, then
    // the neighbours of the nodes that changed class.
    touched.clear();
    if (round == 1) {
      for (std::size_t v = 0; v < n; ++v) touched.push_back(static_cast<std::uint32_t>(v));
    } else {
      const auto mark = static_cast<std::uint32_t>(round);
      for (const std::uint32_t x : changed)
        for (const Neighbor& nb : c.run(NodeId::from_index(x)))
          if (seen[nb.node.index()] != mark) {
            seen[nb.node.index()] = mark;
            touched.push_back(static_cast<std::uint32_t>(nb.node.index()));
          }
    }
    sigs.clear();
    pool.clear();
    for (const std::uint32_t v : touched) {
      const std::size_t offset = pool.size();
      for (const Neighbor& nb : c.run(NodeId::from_index(v)))
        pool.emplace_back(edge_labels[nb.edge.index()], cls[nb.node.index()]);
      std::sort(pool.begin() + static_cast<std::ptrdiff_t>(offset), pool.end());
      std::uint64_t h = pool.size() - offset;
      for (std::size_t i = offset; i < pool.size(); ++i) h = mix(mix(h, pool[i].first), pool[i].second);
      sigs.push_back({v, cls[v], h, offset, pool.size() - offset});
    }
    std::sort(sigs.begin(), sigs.end(), less);

    // Split each class met: the untouched members (their view unchanged,
    // and different from any touched member's, which sees a new number)
    // form one part, the touched ones one part per view.
    changed.clear();
    bool split = false;
    for (std::size_t at = 0; at < sigs.size();) {
      const std::uint32_t k = sigs[at].cls;
      std::size_t end = at;
      while (end < sigs.size() && sigs[end].cls == k) ++end;
      const std::size_t untouched = size[k] - (end - at);
      // The parts of the touched members. The part that keeps the class's
      // number is the untouched one when there is one (its members are not
      // listed), else the largest.
      std::size_t parts = untouched > 0 ? 1 : 0, largest = 0, keep = end;  // keep == end: the untouched part
      for (std::size_t p = at; p < end;) {
        std::size_t q = p + 1;
        while (q < end && same(sigs[p], sigs[q])) ++q;
        ++parts;
        if (untouched == 0 && q - p > largest) largest = q - p, keep = p;
        p = q;
      }
      if (parts > 1) {
        split = true;
        for (std::size_t p = at; p < end;) {
          std::size_t q = p + 1;
          while (q < end && same(sigs[p], sigs[q])) ++q;
          if (p != keep) {
            const auto fresh = static_cast<std::uint32_t>(size.size());
            size.push_back(static_cast<std::uint32_t>(q - p));
            size[k] -= static_cast<std::uint32_t>(q - p);
            for (std::size_t i = p; i < q; ++i) {
              cls[sigs[i].node] = fresh;
              changed.push_back(sigs[i].node);
            }
          }
          p = q;
        }
      }
      at = end;
    }
    if (!split || round == n) return round;
  }
}

}  // namespace vesk::graph
