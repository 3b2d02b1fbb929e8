#pragma once
// Breadth-first search to a bounded depth with buffers kept between calls, for
// callers that search from many centres of one graph.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vesk/graph/algorithms/traversal.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph::detail {

class BoundedBfs {
 public:
  explicit BoundedBfs(const Csr& g) : g_(g), seen_(g.node_count, 0) {}

  // Fills `out` with the nodes within `radius` of `centre` in discovery order
  // (the result doubles as the queue). `centre` must be a node.
  void run(NodeId centre, std::uint32_t radius, std::vector<NeighborhoodEntry>& out) {
    // A fresh stamp per search marks the nodes it has seen; the marks are
    // cleared only when the stamp wraps.
    if (++stamp_ == 0) {
      std::fill(seen_.begin(), seen_.end(), 0);
      stamp_ = 1;
    }
    out.clear();
    seen_[centre.index()] = stamp_;
    out.push_back({centre, 0});
    for (std::size_t head = 0; head < out.size(); ++head) {
      const NeighborhoodEntry x = out[head];
      if (x.distance >= radius) continue;
      for (const Neighbor& nb : g_.run(x.node)) {
        if (seen_[nb.node.index()] == stamp_) continue;
        seen_[nb.node.index()] = stamp_;
        out.push_back({nb.node, x.distance + 1});
      }
    }
  }

 private:
  const Csr& g_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t stamp_ = 0;
};

}  // namespace vesk::graph::detail
