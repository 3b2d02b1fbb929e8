#include "vesk/graph/algorithms/independent_set.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::graph {

namespace {

// One branching node of the search: `node` is included (phase 0 → 1), then
// excluded (phase 1 → 2), then the frame is done.
struct Frame {
  std::uint32_t node;
  std::uint8_t phase;
  std::size_t marks_begin;  // marks of the include branch start here
};

}  // namespace

std::vector<NodeId> maximum_independent_set(const Graph& graph) {
  return *maximum_independent_set_within(graph, UINT64_MAX);
}

std::optional<std::vector<NodeId>> maximum_independent_set_within(const Graph& graph, std::uint64_t max_branches) {
  const Csr& g = graph.record();
  const std::size_t n = g.node_count;
  std::vector<NodeId> best;
  if (n == 0) return best;
  std::uint64_t branches = 0;

  std::vector<std::uint8_t> available(n, 1);
  std::size_t available_count = n;
  std::vector<NodeId> current;
  std::vector<std::uint32_t> marks;  // nodes made unavailable by include branches
  std::vector<Frame> frames;

  // One step on the nodes from `from` on (every node before it is unavailable):
  // bound, then either a complete branch or a new frame.
  auto step = [&](std::size_t from) {
    if (current.size() + available_count <= best.size()) return;
    std::size_t v = from;
    while (v < n && !available[v]) ++v;
    if (v == n) {
      best = current;
      std::ranges::sort(best);
      return;
    }
    frames.push_back(Frame{static_cast<std::uint32_t>(v), 0, 0});
    ++branches;
  };
  auto mark = [&](std::uint32_t x) {
    available[x] = 0;
    --available_count;
  };
  auto unmark = [&](std::uint32_t x) {
    available[x] = 1;
    ++available_count;
  };

  step(0);
  while (!frames.empty()) {
    if (branches > max_branches) return std::nullopt;
    Frame& f = frames.back();
    const std::uint32_t v = f.node;
    switch (f.phase) {
      case 0:
        f.phase = 1;
        f.marks_begin = marks.size();
        mark(v);
        marks.push_back(v);
        for (const Neighbor& nb : g.run(NodeId(v))) {
          const std::uint32_t w = nb.node.value;
          if (!available[w]) continue;
          mark(w);
          marks.push_back(w);
        }
        current.push_back(NodeId(v));
        step(v + 1);  // may invalidate f
        break;
      case 1:
        f.phase = 2;
        current.pop_back();
        while (marks.size() > f.marks_begin) {
          unmark(marks.back());
          marks.pop_back();
        }
        mark(v);
        step(v + 1);
        break;
      default:
        unmark(v);
        frames.pop_back();
        break;
    }
  }
  return best;
}

}  // namespace vesk::graph
