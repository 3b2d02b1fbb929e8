#include "vesk/graph/subgraph_isomorphism/vf2_rdkit.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <set>

namespace vesk::graph::vf2_rdkit {

std::optional<NodeId> vf2rdkit_next(const Graph& pattern, std::span<const std::uint64_t> assignment) {
  const Csr& pc = pattern.record();
  check(assignment.size() == pc.node_count, "a partial assignment has one entry per pattern node");
  std::optional<NodeId> first_unmapped;
  for (std::uint32_t u = 0; u < pc.node_count; ++u) {
    if (assignment[u] != unset) continue;
    for (const Neighbor entry : pc.run(NodeId(u)))
      if (assignment[entry.node.index()] != unset) return NodeId(u);
    if (!first_unmapped) first_unmapped = NodeId(u);
  }
  return first_unmapped;
}

namespace {

// The walk of step d (pattern node q, no anchor): the fewest hops along edges
// and links from a node of an earlier step to q, found by a search from q
// that looks at most at route_search_nodes nodes; none found, the step has no
// walk. A link hop from y to x needs a link of y to x (the first in y's run
// is taken). `seen` marks the nodes looked at with `stamp`.
void add_route(const Csr& pc, const Links& links, std::span<const std::uint32_t> step_of, std::uint32_t d,
               std::vector<std::uint32_t>& seen, std::uint32_t stamp, Plan& p) {
  struct Visit {
    std::uint32_t node;
    std::uint32_t toward;  // queue position of the node one hop nearer q (none for q)
  };
  const std::uint32_t q = p.order[d];
  const auto link_label = [&](std::uint32_t from, std::uint32_t to) -> std::uint32_t {
    for (const Link l : links.run(from))
      if (l.node == to) return l.label;
    return Plan::none;
  };
  const auto joined_by_edge = [&](std::uint32_t from, std::uint32_t to) {
    return std::ranges::any_of(pc.run(NodeId(from)), [&](Neighbor e) { return e.node.value == to; });
  };
  std::vector<Visit> queue{{q, Plan::none}};
  seen[q] = stamp;
  // Writes the route y, queue[at], its nearer node, ..., q.
  const auto write = [&](std::uint32_t y, std::size_t at) {
    p.route_from[d] = y;
    std::uint32_t from = y;
    for (std::size_t k = at;; k = queue[k].toward) {
      const std::uint32_t node = queue[k].node;
      const auto degree = static_cast<std::uint32_t>(pc.offsets[node + 1] - pc.offsets[node]);
      p.route.push_back({node, joined_by_edge(from, node) ? Plan::edge_hop : link_label(from, node), degree});
      if (queue[k].toward == Plan::none) return;
      from = node;
    }
  };
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t x = queue[head].node;
    // Returns true when the route is written.
    const auto visit = [&](std::uint32_t y) {
      if (y == x || seen[y] == stamp) return false;
      if (step_of[y] < d) {
        write(y, head);
        return true;
      }
      if (queue.size() < route_search_nodes) {
        seen[y] = stamp;
        queue.push_back({y, static_cast<std::uint32_t>(head)});
      }
      return false;
    };
    for (const Neighbor e : pc.run(NodeId(x)))
      if (visit(e.node.value)) return;
    for (const Link l : links.run(x))
      if (link_label(l.node, x) != Plan::none && visit(l.node)) return;
  }
}

// The sequence of a pattern with links, chosen from the pattern's shape
// alone so that no numbering of it makes the search slow: the first node is
// the one with the most neighbours (along edges and links); each next one,
// the unmapped node with the most mapped neighbours, then the most
// neighbours next to mapped ones, then the most neighbours, then the higher
// colour of a refinement of the pattern's shape (edges and links, with their
// labels), then the lower id. Only the last key reads the numbering, between
// nodes that the shape does not tell apart.
std::vector<std::uint32_t> linked_order(const Csr& pc, const Links& links) {
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  // Distinct neighbours along edges and links, self excluded.
  // A link counts at both ends, whether or not its other end holds one back.
  std::vector<std::vector<std::uint32_t>> adj(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    for (const Neighbor e : pc.run(NodeId(v)))
      if (e.node.value != v) adj[v].push_back(e.node.value);
    for (const Link l : links.run(v))
      if (l.node != v) {
        adj[v].push_back(l.node);
        adj[l.node].push_back(v);
      }
  }
  for (auto& a : adj) {
    std::ranges::sort(a);
    a.erase(std::unique(a.begin(), a.end()), a.end());
  }
  // Colours: a few rounds of refinement; each round hashes a node's colour
  // with the sorted colours of its edge neighbours and its links (label
  // mixed in).
  const auto mix = [](std::uint64_t h, std::uint64_t x) {
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
  };
  std::vector<std::uint64_t> colour(n), next(n), seen;
  for (std::uint32_t v = 0; v < n; ++v) colour[v] = mix(mix(1, pc.run(NodeId(v)).size()), links.run(v).size());
  for (int round = 0; round < 4; ++round) {
    for (std::uint32_t v = 0; v < n; ++v) {
      seen.clear();
      for (const Neighbor e : pc.run(NodeId(v))) seen.push_back(mix(colour[e.node.index()], 0xed9e));
      for (const Link l : links.run(v)) seen.push_back(mix(colour[l.node], 0x11c0 + std::uint64_t{l.label}));
      std::ranges::sort(seen);
      std::uint64_t h = colour[v];
      for (const std::uint64_t x : seen) h = mix(h, x);
      next[v] = h;
    }
    std::swap(colour, next);
  }
  struct Key {
    std::uint32_t mapped;    // mapped neighbours
    std::uint32_t frontier;  // unmapped neighbours with a mapped neighbour
    std::uint32_t degree;    // neighbours
    std::uint64_t colour;
    std::uint32_t low;  // n - 1 - id: the lower id ranks higher
    auto operator<=>(const Key&) const = default;
  };
  std::vector<std::uint32_t> mapped_count(n, 0), frontier_count(n, 0);
  std::vector<std::uint8_t> done(n, 0);
  const auto key = [&](std::uint32_t v) {
    return Key{mapped_count[v], frontier_count[v], static_cast<std::uint32_t>(adj[v].size()), colour[v], n - 1 - v};
  };
  std::set<Key> open;
  for (std::uint32_t v = 0; v < n; ++v) open.insert(key(v));
  const auto rekey = [&](std::uint32_t v, std::uint32_t& field, int by) {
    open.erase(key(v));
    field = static_cast<std::uint32_t>(static_cast<int>(field) + by);
    open.insert(key(v));
  };
  std::vector<std::uint32_t> order;
  order.reserve(n);
  while (!open.empty()) {
    const std::uint32_t v = n - 1 - open.rbegin()->low;
    open.erase(std::prev(open.end()));
    done[v] = 1;
    order.push_back(v);
    if (mapped_count[v] > 0)
      for (const std::uint32_t w : adj[v])
        if (!done[w]) rekey(w, frontier_count[w], -1);
    for (const std::uint32_t u : adj[v]) {
      if (done[u]) continue;
      rekey(u, mapped_count[u], 1);
      if (mapped_count[u] == 1)
        for (const std::uint32_t w : adj[u])
          if (!done[w]) rekey(w, frontier_count[w], 1);
    }
  }
  return order;
}

}  // namespace

Plan plan(const Graph& pattern, const Links* links) {
  const Csr& pc = pattern.record();
  const auto n = static_cast<std::uint32_t>(pc.node_count);
  Plan p;
  p.order.reserve(n);
  p.degree.reserve(n);
  p.anchor.reserve(n);
  p.check_start.reserve(n + 1);
  p.loop_start.reserve(n + 1);

  // The sequence. `frontier` holds, lowest first, the unmapped nodes seen next
  // to a mapped node (a node may stand in it more than once; mapped ones are
  // skipped when they surface); `lowest` only moves up, as nodes are mapped.
  std::vector<std::uint8_t> mapped(n, 0);
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> frontier;
  std::uint32_t lowest = 0;
  const bool linked = links != nullptr && !links->empty();
  if (linked) {
    check(links->node_count() == n, "the pattern's links have one run per pattern node");
    p.order = linked_order(pc, *links);
  }
  for (std::uint32_t step = 0; step < n && !linked; ++step) {
    while (!frontier.empty() && mapped[frontier.top()]) frontier.pop();
    std::uint32_t pick;
    if (!frontier.empty()) {
      pick = frontier.top();
      frontier.pop();
    } else {
      while (mapped[lowest]) ++lowest;
      pick = lowest;
    }
    mapped[pick] = 1;
    for (const Neighbor entry : pc.run(NodeId(pick)))
      if (!mapped[entry.node.index()]) frontier.push(entry.node.value);
    p.order.push_back(pick);
  }

  // What each step tests: its neighbour entries towards earlier steps, its loops.
  std::vector<std::uint32_t> step_of(n, 0);
  for (std::uint32_t d = 0; d < n; ++d) step_of[p.order[d]] = d;
  for (std::uint32_t d = 0; d < n; ++d) {
    const std::uint32_t q = p.order[d];
    const std::span<const Neighbor> run = pc.run(NodeId(q));
    p.degree.push_back(static_cast<std::uint32_t>(run.size()));
    p.check_start.push_back(static_cast<std::uint32_t>(p.checks.size()));
    p.loop_start.push_back(static_cast<std::uint32_t>(p.loops.size()));
    std::uint32_t anchor = Plan::none;
    for (const Neighbor entry : run) {
      const std::uint32_t v = entry.node.value;
      if (v == q) {
        p.loops.push_back(entry.edge);
      } else if (step_of[v] < d) {
        if (anchor == Plan::none) anchor = v;
        p.checks.push_back(entry);
      }
    }
    p.anchor.push_back(anchor);
    // A loop stands twice in its node's run: keep each loop edge once, ascending.
    const auto first = p.loops.begin() + p.loop_start.back();
    std::sort(first, p.loops.end());
    p.loops.erase(std::unique(first, p.loops.end()), p.loops.end());
  }
  p.check_start.push_back(static_cast<std::uint32_t>(p.checks.size()));
  p.loop_start.push_back(static_cast<std::uint32_t>(p.loops.size()));

  // Links: the tests towards earlier steps, and the walks of the steps that
  // no edge anchors.
  p.link_start.assign(std::size_t{n} + 1, 0);
  if (links == nullptr || links->empty()) return p;
  check(links->node_count() == n, "the pattern's links have one run per pattern node");
  p.route_from.assign(n, Plan::none);
  p.route_start.assign(std::size_t{n} + 1, 0);
  std::vector<std::uint32_t> seen(n, 0);
  for (std::uint32_t d = 0; d < n; ++d) {
    const std::uint32_t q = p.order[d];
    p.link_start[d] = static_cast<std::uint32_t>(p.link_checks.size());
    p.route_start[d] = static_cast<std::uint32_t>(p.route.size());
    for (const Link l : links->run(q))
      if (step_of[l.node] < d) p.link_checks.push_back(l);
    if (d > 0 && p.anchor[d] == Plan::none) add_route(pc, *links, step_of, d, seen, d, p);
  }
  p.link_start[n] = static_cast<std::uint32_t>(p.link_checks.size());
  p.route_start[n] = static_cast<std::uint32_t>(p.route.size());
  return p;
}

}  // namespace vesk::graph::vf2_rdkit
