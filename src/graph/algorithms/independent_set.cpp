#include "vesk/graph/algorithms/independent_set.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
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

// The most states the frontier programme keeps, whatever the budget: past
// it the branch and bound takes over.
constexpr std::uint64_t kMaxFrontierStates = std::uint64_t{1} << 22;

// The same set by a dynamic programme along the id order. Before node k the
// frontier is the nodes below k with a neighbour from k on; a state is the
// chosen part of the frontier (a bit per slot, slots reused as nodes leave),
// the only thing about the nodes below k that bars any node from k on. A
// forward pass lists the states each step can reach, a backward pass gives
// each state the most nodes that can still be added, and a last forward pass
// includes each node whenever that still reaches the largest size: the
// lexicographically smallest largest set, as the branch and bound finds it.
// None when the frontier grows past 64 nodes or the states past
// `max_states`. Narrow orders (strips, flakes walked from a corner) keep few
// states where the bound of the branch and bound is weak.
std::optional<std::vector<NodeId>> frontier_programme(const Csr& g, std::uint64_t max_states, std::uint64_t& kept) {
  const std::size_t n = g.node_count;
  std::vector<std::uint32_t> last(n);
  for (std::uint32_t u = 0; u < n; ++u) {
    last[u] = u;
    for (const Neighbor& nb : g.run(NodeId(u))) last[u] = std::max(last[u], nb.node.value);
  }
  std::vector<std::vector<std::uint32_t>> leaving(n);
  for (std::uint32_t u = 0; u < n; ++u)
    if (last[u] > u) leaving[last[u]].push_back(u);
  // Per step: the slots of earlier neighbours, the slots freed after it and
  // the slot the node itself takes when chosen.
  std::vector<std::uint64_t> barred(n, 0), cleared(n, 0), entered(n, 0);
  std::vector<std::uint8_t> slot(n, 0);
  std::uint64_t used = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    for (const Neighbor& nb : g.run(NodeId(k)))
      if (nb.node.value < k) barred[k] |= std::uint64_t{1} << slot[nb.node.value];
    for (std::uint32_t u : leaving[k]) cleared[k] |= std::uint64_t{1} << slot[u];
    used &= ~cleared[k];
    if (last[k] > k) {
      if (used == UINT64_MAX) return std::nullopt;
      slot[k] = static_cast<std::uint8_t>(std::countr_one(used));
      entered[k] = std::uint64_t{1} << slot[k];
      used |= entered[k];
    }
  }
  // The states of each step, sorted, one after another.
  std::vector<std::uint64_t> states{0};
  std::vector<std::size_t> begin{0, 1};
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::size_t from = begin[k], to = begin[k + 1];
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t s = states[i];
      states.push_back(s & ~cleared[k]);
      if ((s & barred[k]) == 0) states.push_back((s & ~cleared[k]) | entered[k]);
    }
    std::sort(states.begin() + static_cast<std::ptrdiff_t>(to), states.end());
    states.erase(std::unique(states.begin() + static_cast<std::ptrdiff_t>(to), states.end()), states.end());
    if (states.size() > max_states) {
      kept += states.size();
      return std::nullopt;
    }
    begin.push_back(states.size());
  }
  kept += states.size();
  const auto at = [&](std::uint32_t k, std::uint64_t s) {
    const auto first = states.begin() + static_cast<std::ptrdiff_t>(begin[k]);
    const auto last_state = states.begin() + static_cast<std::ptrdiff_t>(begin[k + 1]);
    return static_cast<std::size_t>(std::lower_bound(first, last_state, s) - states.begin());
  };
  std::vector<std::uint32_t> gain(states.size(), 0);
  for (std::uint32_t k = static_cast<std::uint32_t>(n); k-- > 0;)
    for (std::size_t i = begin[k]; i < begin[k + 1]; ++i) {
      const std::uint64_t s = states[i];
      gain[i] = gain[at(k + 1, s & ~cleared[k])];
      if ((s & barred[k]) == 0) gain[i] = std::max(gain[i], 1 + gain[at(k + 1, (s & ~cleared[k]) | entered[k])]);
    }
  std::vector<NodeId> best;
  std::uint64_t s = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::size_t here = at(k, s);
    if ((s & barred[k]) == 0) {
      const std::uint64_t with = (s & ~cleared[k]) | entered[k];
      if (1 + gain[at(k + 1, with)] == gain[here]) {
        best.push_back(NodeId(k));
        s = with;
        continue;
      }
    }
    s &= ~cleared[k];
  }
  return best;
}

}  // namespace

std::vector<NodeId> maximum_independent_set(const Graph& graph) {
  return *maximum_independent_set_within(graph, UINT64_MAX);
}

std::optional<std::vector<NodeId>> maximum_independent_set_within(const Graph& graph, std::uint64_t max_branches,
                                                                  std::uint64_t* spent) {
  const Csr& g = graph.record();
  const std::size_t n = g.node_count;
  std::vector<NodeId> best;
  if (n == 0) return best;
  std::uint64_t kept = 0;
  auto found = frontier_programme(g, std::min(max_branches, kMaxFrontierStates), kept);
  if (spent != nullptr) *spent += kept;
  if (found) return found;
  std::uint64_t branches = 0;
  // The branching nodes opened, counted on every way out.
  struct Count {
    std::uint64_t* spent;
    const std::uint64_t& branches;
    ~Count() {
      if (spent != nullptr) *spent += branches;
    }
  } count{spent, branches};

  // A partition of the nodes into cliques, made once, greedily in id order:
  // a node joins the first clique of an earlier neighbour that it is joined
  // to whole, else starts its own. An independent set holds at most one
  // available node of each clique, so the cliques that still hold an
  // available node bound what a branch can add; the count is kept up to
  // date as nodes are marked, so the bound costs nothing per step. It is at
  // most the number of available nodes, and much less on dense conflict
  // graphs (a path: half; a triangulated strip or flake: about a third).
  std::vector<std::uint32_t> clique_of(n), clique_size, clique_available, touched;
  {
    std::vector<std::uint32_t> hits;  // per clique, joined members of the node placed
    std::vector<std::uint32_t> seen(n, UINT32_MAX);
    for (std::uint32_t u = 0; u < n; ++u) {
      std::uint32_t home = UINT32_MAX;
      for (const Neighbor& nb : g.run(NodeId(u))) {
        const std::uint32_t w = nb.node.value;
        if (w >= u || seen[w] == u) continue;  // later nodes, self-loops and parallel edges
        seen[w] = u;
        const std::uint32_t c = clique_of[w];
        if (hits[c]++ == 0) touched.push_back(c);
      }
      for (const Neighbor& nb : g.run(NodeId(u))) {
        const std::uint32_t w = nb.node.value;
        if (w >= u) continue;
        const std::uint32_t c = clique_of[w];
        if (hits[c] == clique_size[c] && (home == UINT32_MAX || c < home)) home = c;
      }
      for (std::uint32_t c : touched) hits[c] = 0;
      touched.clear();
      if (home == UINT32_MAX) {
        home = static_cast<std::uint32_t>(clique_size.size());
        clique_size.push_back(0);
        hits.push_back(0);
      }
      clique_of[u] = home;
      ++clique_size[home];
    }
  }
  clique_available = clique_size;
  std::size_t live_cliques = clique_size.size();

  std::vector<std::uint8_t> available(n, 1);
  std::size_t available_count = n;
  std::vector<NodeId> current;
  std::vector<std::uint32_t> marks;  // nodes made unavailable by include branches
  std::vector<Frame> frames;

  // One step on the nodes from `from` on (every node before it is unavailable):
  // bound, then either a complete branch or a new frame.
  auto step = [&](std::size_t from) {
    if (current.size() + std::min(available_count, live_cliques) <= best.size()) return;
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
    if (--clique_available[clique_of[x]] == 0) --live_cliques;
  };
  auto unmark = [&](std::uint32_t x) {
    available[x] = 1;
    ++available_count;
    if (clique_available[clique_of[x]]++ == 0) ++live_cliques;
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
