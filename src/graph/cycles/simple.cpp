#include "vesk/graph/cycles/simple.hpp"

#include <algorithm>
#include <span>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// One possible next step from the path's last node: close the cycle through
// `edge` back to the start, or extend the path by `edge` to `node`.
struct PathExtension {
  bool close;
  NodeId node;
  EdgeId edge;
};

// The extensions of one path, walked in order, and the path length to undo to
// after each of them.
struct Frame {
  std::vector<PathExtension> extensions;
  std::size_t next = 0;
  std::size_t base = 0;
};

}  // namespace

struct SimpleCycleSearch::State {
  State(const Graph& graph, std::uint64_t max_length)
      : graph(graph),
        g(graph.record()),
        max_length(max_length),
        on_node(g.node_count, 0),
        on_edge(g.edge_count, 0),
        seen(g.node_count, 0),
        loops_begin(g.node_count + 1, 0) {
    // Self-loops per node, in increasing edge id (counting sort by node).
    for (std::size_t e = 0; e < g.edge_count; ++e)
      if (g.edges[e].first == g.edges[e].second) ++loops_begin[g.edges[e].first.index() + 1];
    for (std::size_t u = 0; u < g.node_count; ++u) loops_begin[u + 1] += loops_begin[u];
    loops.resize(loops_begin[g.node_count]);
    std::vector<std::uint32_t> fill(loops_begin.begin(), loops_begin.end() - 1);
    for (std::size_t e = 0; e < g.edge_count; ++e)
      if (g.edges[e].first == g.edges[e].second) loops[fill[g.edges[e].first.index()]++] = EdgeId::from_index(e);
  }

  const Graph& graph;
  const Csr& g;
  std::uint64_t max_length;

  // The current path and its on-path flags.
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  std::vector<std::uint8_t> on_node;
  std::vector<std::uint8_t> on_edge;

  // Reachability test scratch: a node is seen when its stamp is the current one.
  std::vector<std::uint32_t> seen;
  std::uint32_t stamp = 0;
  std::vector<std::pair<NodeId, std::uint64_t>> queue;
  std::vector<Neighbor> sorted_run;

  std::vector<std::uint32_t> loops_begin;
  std::vector<EdgeId> loops;

  // Frames [0, depth) are live; deeper ones keep their buffers for reuse.
  std::vector<Frame> frames;
  std::size_t depth = 0;

  std::size_t start = 0;
  std::size_t next_loop = 0;  // position in loops of the start's next loop
  bool started = false;       // whether the loops of `start` have been looked up
  bool searched = false;      // whether the path search from `start` has begun
  bool done = false;

  NodeId start_node() const { return NodeId::from_index(start); }

  // Whether the start can be reached from v by a walk of at most `budget` edges
  // that avoids `e`, every path edge, every path node but the start, and every
  // node below the start. The search never enters nodes below the start, so
  // leaving them out prunes only branches that cannot close a cycle and changes
  // nothing in the result or its order; it keeps the test from running around a
  // long ring through the nodes already done.
  bool reaches_start(NodeId v, EdgeId e, std::uint64_t budget) {
    const NodeId s = start_node();
    if (++stamp == 0) {
      std::ranges::fill(seen, 0);
      stamp = 1;
    }
    queue.clear();
    seen[v.index()] = stamp;
    queue.emplace_back(v, 0);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const auto [x, d] = queue[head];
      if (d == budget) continue;
      for (const Neighbor& nb : g.run(x)) {
        if (nb.edge == e || on_edge[nb.edge.index()]) continue;
        if (nb.node == s) return true;
        if (nb.node < s || on_node[nb.node.index()] || seen[nb.node.index()] == stamp) continue;
        seen[nb.node.index()] = stamp;
        queue.emplace_back(nb.node, d + 1);
      }
    }
    return false;
  }

  // The run of u in (node, edge) order. Stored runs are in that order already;
  // a copy is sorted only when one is not.
  std::span<const Neighbor> ordered_run(NodeId u) {
    const std::span<const Neighbor> run = g.run(u);
    if (std::ranges::is_sorted(run)) return run;
    sorted_run.assign(run.begin(), run.end());
    std::ranges::sort(sorted_run);
    return sorted_run;
  }

  // The extensions of the current path, in order, into `out`.
  void extensions(std::vector<PathExtension>& out) {
    out.clear();
    check(!nodes.empty(), "a path has a current node");
    const NodeId s = start_node();
    const std::size_t c = nodes.size();
    const bool may_close = c != 1 && !edges.empty();
    const bool may_extend = c < max_length;
    const std::uint64_t budget = may_extend ? max_length - c : 0;
    for (const Neighbor& nb : ordered_run(nodes.back())) {
      if (on_edge[nb.edge.index()]) continue;
      if (nb.node == s) {
        if (may_close && edges.front() < nb.edge) out.push_back(PathExtension{true, nb.node, nb.edge});
        continue;
      }
      if (!may_extend || nb.node < s || on_node[nb.node.index()]) continue;
      if (reaches_start(nb.node, nb.edge, budget)) out.push_back(PathExtension{false, nb.node, nb.edge});
    }
  }

  void push(NodeId v, EdgeId e) {
    nodes.push_back(v);
    edges.push_back(e);
    on_node[v.index()] = 1;
    on_edge[e.index()] = 1;
  }

  void undo_to(std::size_t len) {
    while (nodes.size() > len) {
      check(!edges.empty(), "extended path contains an edge");
      on_node[nodes.back().index()] = 0;
      on_edge[edges.back().index()] = 0;
      nodes.pop_back();
      edges.pop_back();
    }
  }

  void report(EdgeId closing, Cycle& out) {
    std::vector<EdgeId> cycle_edges;
    cycle_edges.reserve(edges.size() + 1);
    cycle_edges.assign(edges.begin(), edges.end());
    cycle_edges.push_back(closing);
    out = Cycle::normalized(graph, nodes, std::move(cycle_edges));
  }

  Frame& frame_at(std::size_t level) {
    if (frames.size() <= level) frames.resize(level + 1);
    return frames[level];
  }

  bool next(Cycle& out) {
    while (!done) {
      if (depth > 0) {
        Frame& f = frames[depth - 1];
        if (f.next == f.extensions.size()) {
          --depth;
          if (depth > 0) undo_to(frames[depth - 1].base);
          continue;
        }
        const PathExtension x = f.extensions[f.next++];
        if (x.close) {
          report(x.edge, out);
          return true;
        }
        const std::size_t base = f.base;
        push(x.node, x.edge);
        // Follow forced steps in a loop; open a frame where the path branches.
        for (;;) {
          Frame& g2 = frame_at(depth);  // may reallocate: `f` is not used below
          extensions(g2.extensions);
          if (g2.extensions.size() == 1 && !g2.extensions[0].close) {
            push(g2.extensions[0].node, g2.extensions[0].edge);
            continue;
          }
          if (g2.extensions.size() == 1) {
            report(g2.extensions[0].edge, out);
            undo_to(base);
            return true;
          }
          if (g2.extensions.empty()) {
            undo_to(base);
            break;
          }
          g2.next = 0;
          g2.base = nodes.size();
          ++depth;
          break;
        }
        continue;
      }
      // Between start nodes: the loops of the start, then its path search.
      if (start >= g.node_count || max_length == 0) {
        done = true;
        break;
      }
      if (!started) {
        started = true;
        next_loop = loops_begin[start];
      }
      if (next_loop < loops_begin[start + 1]) {
        out = Cycle::normalized(graph, {start_node()}, {loops[next_loop++]});
        return true;
      }
      if (!searched && max_length != 1) {
        searched = true;
        nodes.assign(1, start_node());
        edges.clear();
        on_node[start] = 1;
        Frame& root = frame_at(0);
        extensions(root.extensions);
        root.next = 0;
        root.base = 1;
        depth = 1;
        continue;
      }
      on_node[start] = 0;
      ++start;
      started = false;
      searched = false;
    }
    return false;
  }
};

SimpleCycleSearch::SimpleCycleSearch(const Graph& graph, std::uint64_t max_length)
    : state_(std::make_unique<State>(graph, max_length)) {}

SimpleCycleSearch::~SimpleCycleSearch() = default;

bool SimpleCycleSearch::next(Cycle& out) { return state_->next(out); }

std::vector<Cycle> enumerate_simple_cycles(const Graph& graph, std::uint64_t max_length) {
  std::vector<Cycle> out;
  SimpleCycleSearch search(graph, max_length);
  Cycle cycle;
  while (search.next(cycle)) out.push_back(std::move(cycle));
  return out;
}

}  // namespace vesk::graph
