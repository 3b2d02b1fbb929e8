#pragma once
// Structural tests of the matchers that fill candidate tables (Ullmann,
// ArcMatch), asked before the node predicate: host node j can take pattern
// node i only when both hold.
//
// Degrees: deg(i) <= deg(j) <= deg(i) + slack. The lower bound holds for every
// match. The upper bound is used when the pattern has neither self-loops nor
// parallel edges: its E_P edges then have E_P distinct host edges as images, so
// E_H - E_P host edges are left outside the image, and each adds at most one
// entry to the run of j (two for a host self-loop). Hence slack = E_H - E_P, or
// twice that when the host has a self-loop; with equal edge counts, degrees
// must be equal. A pattern with self-loops or parallel edges gets no upper
// bound (two of its edges may share one host edge).
//
// Distances, when every match is an isomorphism of the two graphs (a pattern
// without self-loops or parallel edges, as many nodes and as many edges as the
// host): a match is then a bijection on nodes and on edges, so it maps the
// nodes of degree k onto the host nodes of degree k and keeps every distance;
// hence the distance from i to the nearest node of degree k equals that from j,
// for every k. Each node gets a hash of its distances to the degrees of the
// first `max_degree_classes` distinct pattern degrees (ascending); unequal
// hashes mean unequal distances. It is what makes self-matches of long chains
// cheap: an atom's rows hold the two host atoms at its distance from an end.
//
// Colours, in the same case and more widely whenever pattern and host have as
// many nodes and as many adjacent pairs (StructureColours, frame.hpp): j must
// have i's colour under colour refinement of the two graphs together, and
// when the class sizes differ nothing is admitted. The refinement's steps are
// taken from `steps` when given.
//
// Cost: O(E) for the degree test, O(max_degree_classes · (V + E)) per graph
// for the distances.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"

namespace vesk::graph::candidates {

inline constexpr std::size_t max_degree_classes = 8;

class StructureFilter {
 public:
  StructureFilter(const Graph& pattern, const Graph& host, SearchSteps* steps = nullptr);

  [[gnu::always_inline]] bool admits(std::uint32_t i, std::uint32_t j) const {
    const std::uint64_t pd = pc_.offsets[i + 1] - pc_.offsets[i];
    const std::uint64_t hd = hc_.offsets[j + 1] - hc_.offsets[j];
    if (hd < pd || hd - pd > slack_ || !colours_feasible_ || !colours_.admits(i, j)) return false;
    return pattern_keys_.empty() || pattern_keys_[i] == host_keys_[j];
  }
  std::uint64_t slack() const { return slack_; }
  // Whether the distance test is in use.
  bool isomorphic() const { return !pattern_keys_.empty(); }
  // The colours it holds (active when pattern and host have as many nodes and
  // adjacent pairs).
  const StructureColours& colours() const { return colours_; }

 private:
  const Csr& pc_;
  const Csr& hc_;
  std::uint64_t slack_ = std::numeric_limits<std::uint64_t>::max();
  std::vector<std::uint64_t> pattern_keys_;
  std::vector<std::uint64_t> host_keys_;
  StructureColours colours_;
  bool colours_feasible_ = true;
};

namespace detail {

// Whether some run of `c` holds its own node, or one neighbour twice.
inline bool has_loop_or_parallel(const Csr& c) {
  for (std::uint32_t u = 0; u < c.node_count; ++u)
    for (std::uint32_t k = c.offsets[u]; k < c.offsets[u + 1]; ++k) {
      const std::uint32_t w = c.neighbors[k].node.value;
      if (w == u || (k > c.offsets[u] && c.neighbors[k - 1].node.value == w)) return true;
    }
  return false;
}

inline bool has_loop(const Csr& c) {
  for (std::uint32_t u = 0; u < c.node_count; ++u)
    for (std::uint32_t k = c.offsets[u]; k < c.offsets[u + 1]; ++k)
      if (c.neighbors[k].node.value == u) return true;
  return false;
}

// Folds, for each degree in `degrees`, the distance of every node to the
// nearest node of that degree (unreachable: its own value) into `keys`.
inline void distance_keys(const Csr& c, const std::vector<std::uint32_t>& degrees, std::vector<std::uint64_t>& keys) {
  constexpr std::uint32_t far = std::numeric_limits<std::uint32_t>::max();
  keys.assign(c.node_count, 0);
  std::vector<std::uint32_t> dist(c.node_count);
  std::vector<std::uint32_t> queue;
  queue.reserve(c.node_count);
  for (const std::uint32_t k : degrees) {
    std::fill(dist.begin(), dist.end(), far);
    queue.clear();
    for (std::uint32_t u = 0; u < c.node_count; ++u)
      if (c.offsets[u + 1] - c.offsets[u] == k) {
        dist[u] = 0;
        queue.push_back(u);
      }
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t u = queue[head];
      for (std::uint32_t e = c.offsets[u]; e < c.offsets[u + 1]; ++e) {
        const std::uint32_t w = c.neighbors[e].node.value;
        if (dist[w] != far) continue;
        dist[w] = dist[u] + 1;
        queue.push_back(w);
      }
    }
    for (std::uint32_t u = 0; u < c.node_count; ++u) {
      std::uint64_t x = keys[u] ^ (std::uint64_t{dist[u]} + 0x9E3779B97F4A7C15ULL + (keys[u] << 6) + (keys[u] >> 2));
      x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
      x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
      keys[u] = x ^ (x >> 31);
    }
  }
}

}  // namespace detail

inline StructureFilter::StructureFilter(const Graph& pattern, const Graph& host, SearchSteps* steps)
    : pc_(pattern.record()), hc_(host.record()) {
  if (pc_.node_count == hc_.node_count) {
    colours_ = StructureColours(pattern, host);
    colours_feasible_ = colours_.feasible();
    // Out of steps: the caller's next step fails and ends the search.
    take_steps(steps, colours_.work());
  }
  if (hc_.edge_count < pc_.edge_count || detail::has_loop_or_parallel(pc_)) return;
  const std::uint64_t spare = hc_.edge_count - pc_.edge_count;
  const bool host_loops = detail::has_loop(hc_);
  slack_ = host_loops ? 2 * spare : spare;
  if (spare != 0 || host_loops || pc_.node_count != hc_.node_count || pc_.node_count == 0) return;
  std::vector<std::uint32_t> degrees;
  for (std::uint32_t u = 0; u < pc_.node_count; ++u) degrees.push_back(pc_.offsets[u + 1] - pc_.offsets[u]);
  std::sort(degrees.begin(), degrees.end());
  degrees.erase(std::unique(degrees.begin(), degrees.end()), degrees.end());
  if (degrees.size() > max_degree_classes) degrees.resize(max_degree_classes);
  detail::distance_keys(pc_, degrees, pattern_keys_);
  detail::distance_keys(hc_, degrees, host_keys_);
}

}  // namespace vesk::graph::candidates
