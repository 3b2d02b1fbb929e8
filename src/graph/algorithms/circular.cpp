#include "vesk/graph/algorithms/circular.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "algorithms/bounded_bfs.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// 64-bit hash of an edge list: a multiply-xorshift fold of the ids, finished
// with the splitmix64 mixer. Deterministic; collisions are resolved by
// comparing the lists.
std::uint64_t hash_edges(std::span<const std::uint32_t> edges) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ edges.size();
  for (const std::uint32_t e : edges) {
    h ^= e;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

// The environments met so far, each with the (round, identifier) kept for it.
// Keys live back to back in one pool; the map goes from a key's hash to the
// first environment with that hash, and `next` chains environments whose
// hashes collide.
class EnvironmentTable {
 public:
  void offer(std::span<const std::uint32_t> key, std::uint32_t round, std::uint64_t id) {
    const std::uint64_t h = hash_edges(key);
    const auto [it, inserted] = first_.try_emplace(h, static_cast<std::uint32_t>(entries_.size()));
    if (!inserted) {
      for (std::uint32_t i = it->second;; i = entries_[i].next) {
        Entry& entry = entries_[i];
        const auto stored = pool_.begin() + static_cast<std::ptrdiff_t>(entry.offset);
        if (std::equal(key.begin(), key.end(), stored, stored + static_cast<std::ptrdiff_t>(entry.len))) {
          if (std::pair(round, id) < std::pair(entry.round, entry.id)) {
            entry.round = round;
            entry.id = id;
          }
          return;
        }
        if (entry.next == kNone) {
          entry.next = static_cast<std::uint32_t>(entries_.size());
          break;
        }
      }
    }
    entries_.push_back(Entry{pool_.size(), key.size(), round, kNone, id});
    pool_.insert(pool_.end(), key.begin(), key.end());
  }

  // The kept identifiers, ascending.
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.id);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Entry {
    std::size_t offset;
    std::size_t len;
    std::uint32_t round;
    std::uint32_t next;
    std::uint64_t id;
  };
  std::unordered_map<std::uint64_t, std::uint32_t> first_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> pool_;
};

}  // namespace

std::vector<std::uint64_t> remove_duplicate_environments(const Graph& g,
                                                         std::span<const std::vector<std::uint64_t>> layers,
                                                         std::uint32_t iterations) {
  if (layers.empty()) stop("index out of range: the identifier layers lack layer 0");
  std::vector<std::uint64_t> result = layers[0];
  const Csr& c = g.record();
  const std::size_t n = c.node_count;
  if (iterations == 0 || n == 0) return result;

  if (layers.size() <= iterations)
    stopf("index out of range: {} identifier layers for {} iterations", layers.size(), iterations);
  for (std::size_t k = 1; k <= iterations; ++k)
    if (layers[k].size() < n)
      stopf("index out of range: identifier layer {} has {} entries for {} nodes", k, layers[k].size(), n);

  EnvironmentTable table;
  detail::BoundedBfs bfs(c);
  std::vector<NeighborhoodEntry> near;
  // The growing environment of the current node, kept ascending; `added`
  // stamps its edges with the node's index + 1.
  std::vector<std::uint32_t> env;
  std::vector<std::uint32_t> added(c.edge_count, 0);
  for (std::size_t v = 0; v < n; ++v) {
    const auto stamp = static_cast<std::uint32_t>(v + 1);
    bfs.run(NodeId::from_index(v), iterations - 1, near);
    env.clear();
    std::size_t at = 0;  // the first entry of `near` not yet expanded
    for (std::uint32_t k = 1; k <= iterations; ++k) {
      // Add the edges of the nodes at distance k - 1 (the entries come in
      // non-decreasing distance), then restore the ascending order.
      const std::size_t old_size = env.size();
      for (; at < near.size() && near[at].distance == k - 1; ++at) {
        for (const Neighbor& nb : c.run(near[at].node)) {
          const auto e = static_cast<std::uint32_t>(nb.edge.index());
          if (added[e] == stamp) continue;
          added[e] = stamp;
          env.push_back(e);
        }
      }
      if (env.size() != old_size) {
        std::sort(env.begin() + static_cast<std::ptrdiff_t>(old_size), env.end());
        std::inplace_merge(env.begin(), env.begin() + static_cast<std::ptrdiff_t>(old_size), env.end());
      }
      table.offer(env, k, layers[k][v]);
    }
  }
  const std::vector<std::uint64_t> kept = table.ids();
  result.insert(result.end(), kept.begin(), kept.end());
  return result;
}

}  // namespace vesk::graph
