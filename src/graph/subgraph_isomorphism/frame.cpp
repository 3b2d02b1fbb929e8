#include "vesk/graph/subgraph_isomorphism/frame.hpp"

#include <algorithm>

#include "vesk/base/stop.hpp"
#include "vesk/graph/algorithms/refinement.hpp"

namespace vesk::graph {

void SubgraphIsomorphismAlgorithm::debug_fmt(DebugOut& out) const { out.value(variant); }

namespace {

// Distinct neighbours other than the node itself: a run is sorted by node.
std::vector<std::uint32_t> simple_degrees(const Csr& c) {
  std::vector<std::uint32_t> out(c.node_count, 0);
  for (std::uint32_t v = 0; v < c.node_count; ++v) {
    std::uint32_t count = 0;
    std::uint32_t last = v;
    for (std::uint32_t k = c.offsets[v]; k < c.offsets[v + 1]; ++k) {
      const std::uint32_t w = c.neighbors[k].node.value;
      if (w == v || w == last) continue;
      last = w;
      ++count;
    }
    out[v] = count;
  }
  return out;
}

// How many nodes have each degree (degrees up to `top`).
std::vector<std::uint64_t> histogram(const std::vector<std::uint32_t>& degrees, std::uint32_t top) {
  std::vector<std::uint64_t> out(std::size_t{top} + 1, 0);
  for (const std::uint32_t d : degrees) ++out[d];
  return out;
}

}  // namespace

// Appends the simple adjacency lists of `c` (neighbours once each, the node
// itself left out), node numbers shifted by `shift`.
void append_simple_adjacency(const Csr& c, std::uint32_t shift, std::vector<std::uint32_t>& offsets,
                             std::vector<std::uint32_t>& neighbors) {
  for (std::uint32_t v = 0; v < c.node_count; ++v) {
    std::uint32_t last = v;
    for (std::uint32_t k = c.offsets[v]; k < c.offsets[v + 1]; ++k) {
      const std::uint32_t w = c.neighbors[k].node.value;
      if (w == v || w == last) continue;
      last = w;
      neighbors.push_back(w + shift);
    }
    offsets.push_back(static_cast<std::uint32_t>(neighbors.size()));
  }
}

StructureColours::StructureColours(const Graph& pattern, const Graph& host) {
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  const std::uint32_t n = pc.node_count;
  if (n == 0 || hc.node_count != n) return;
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> neighbors;
  offsets.reserve(std::size_t{2} * n + 1);
  neighbors.reserve(std::size_t{pc.offsets[n]} + hc.offsets[n]);
  append_simple_adjacency(pc, 0, offsets, neighbors);
  const std::uint32_t pattern_entries = offsets.back();
  append_simple_adjacency(hc, n, offsets, neighbors);
  work_ = std::uint64_t{pc.offsets[n]} + hc.offsets[n];
  if (2 * std::uint64_t{pattern_entries} != neighbors.size()) return;  // unequal pair counts
  const std::vector<std::uint32_t> cls = stable_classes(offsets, neighbors, work_);
  pattern_colour_.assign(cls.begin(), cls.begin() + n);
  host_colour_.assign(cls.begin() + n, cls.end());
  // Classes are numbered below the union's node count.
  class_size_.assign(std::size_t{2} * n, 0);
  std::vector<std::uint64_t> pattern_size(std::size_t{2} * n, 0);
  for (std::uint32_t v = 0; v < n; ++v) {
    ++pattern_size[pattern_colour_[v]];
    ++class_size_[host_colour_[v]];
  }
  feasible_ = pattern_size == class_size_;
}

DegreeWindow::DegreeWindow(const Graph& pattern, const Graph& host)
    : pattern_degree_(simple_degrees(pattern.record())), host_degree_(simple_degrees(host.record())) {
  std::uint64_t pattern_pairs = 0;
  std::uint64_t host_pairs = 0;
  std::uint32_t pattern_top = 0;
  std::uint32_t host_top = 0;
  for (const std::uint32_t d : pattern_degree_) {
    pattern_pairs += d;
    pattern_top = std::max(pattern_top, d);
  }
  for (const std::uint32_t d : host_degree_) {
    host_pairs += d;
    host_top = std::max(host_top, d);
  }
  pattern_pairs /= 2;
  host_pairs /= 2;
  const std::vector<std::uint64_t> hosts = histogram(host_degree_, host_top);
  at_least_.assign(std::size_t{host_top} + 2, 0);
  for (std::size_t d = host_top + 1; d-- > 0;) at_least_[d] = at_least_[d + 1] + hosts[d];
  if (pattern_pairs > host_pairs || pattern_degree_.size() > host_degree_.size() || pattern_top > host_top) {
    feasible_ = false;
    return;
  }
  slack_ = host_pairs - pattern_pairs;
  // Pattern degrees ascending, each given the smallest free host degree in
  // its window: a host node skipped as too small is too small for every
  // later pattern node, and taking the smallest fitting one leaves the larger
  // ones to the later, larger windows.
  const std::vector<std::uint64_t> patterns = histogram(pattern_degree_, pattern_top);
  std::vector<std::uint64_t> left = hosts;
  std::uint64_t h = 0;  // the smallest host degree that may still be free
  for (std::uint64_t d = 0; d <= pattern_top; ++d) {
    std::uint64_t need = patterns[d];
    if (need == 0) continue;
    h = std::max(h, d);
    while (need > 0) {
      while (h <= host_top && left[h] == 0) ++h;
      if (h > host_top || h - d > slack_) {
        feasible_ = false;
        return;
      }
      const std::uint64_t take = std::min(need, left[h]);
      left[h] -= take;
      need -= take;
    }
  }
  if (slack_ == 0 && pattern_degree_.size() == host_degree_.size()) {
    colours_ = StructureColours(pattern, host);
    feasible_ = colours_.feasible();
  }
}

std::uint64_t DegreeWindow::host_count(std::uint32_t p) const {
  if (colours_.active()) return colours_.host_count(p);
  const std::uint64_t low = pattern_degree_[p];
  const std::uint64_t top = at_least_.size() - 1;  // one past the largest host degree
  if (low >= top) return 0;
  const std::uint64_t high = slack_ >= top - low ? top : low + slack_ + 1;
  return at_least_[low] - at_least_[high];
}

void detail::matcher_not_built(const char* name) { stopf("the {} matcher is not built yet", name); }

}  // namespace vesk::graph
