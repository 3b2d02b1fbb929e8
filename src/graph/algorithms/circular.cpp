#include "vesk/graph/algorithms/circular.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// The splitmix64 finaliser.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// An edge set is summarised by its size and two 64-bit sums of per-edge
// hashes: a sum grows with the set at the cost of the new edges alone, so an
// environment is never written out. Sets with equal summaries are compared
// edge by edge before they count as one.
struct SetHash {
  std::uint64_t a = 0, b = 0;
  std::uint32_t size = 0;
  void add(std::uint32_t e) {
    a += mix(std::uint64_t{e} * 2 + 0x9e3779b97f4a7c15ULL);
    b += mix(std::uint64_t{e} ^ 0xd6e8feb86659fd93ULL) | 1;
    ++size;
  }
  friend bool operator==(const SetHash&, const SetHash&) = default;
};

// One (node, round) whose environment grew in that round.
struct Entry {
  SetHash env;
  std::uint32_t round;
  std::uint32_t node;
};

// The environments of every node, grown by one breadth-first search per node
// and compared through their summaries.
//
// The environment of round k holds the edges at the nodes within k - 1 of
// its centre. Those at distance k - 1 (the frontier) are never read out: each
// node carries the count and summary of its own edges, and the frontier's
// edges already in the environment are those to the level before it, met
// while that level was read, and those between two frontier nodes, found from
// the endpoint of lower degree. So a node's runs are read only where the
// walk goes on past it, and a hub at the edge of many environments (the
// centre of a star) costs each of them the edges it has towards nodes of
// higher degree, not its degree.
class EnvironmentWalk {
 public:
  EnvironmentWalk(const Csr& c, std::uint64_t& steps)
      : c_(c),
        steps_(steps),
        node_mark_(c.node_count, 0),
        ball_mark_(c.node_count, 0),
        dist_(c.node_count, 0),
        own_(c.node_count) {
    // Connected components, with their node and edge counts and the
    // summary of all their edges.
    const std::size_t n = c.node_count;
    component_.assign(n, UINT32_MAX);
    for (std::size_t s = 0; s < n; ++s) {
      if (component_[s] != UINT32_MAX) continue;
      const auto id = static_cast<std::uint32_t>(whole_.size());
      whole_.emplace_back();
      nodes_in_.push_back(0);
      queue_.assign(1, NodeId::from_index(s));
      component_[s] = id;
      for (std::size_t head = 0; head < queue_.size(); ++head) {
        ++nodes_in_[id];
        for (const Neighbor& nb : c.run(queue_[head])) {
          if (component_[nb.node.index()] == UINT32_MAX) {
            component_[nb.node.index()] = id;
            queue_.push_back(nb.node);
          }
        }
      }
    }
    // Each node's own edges (a loop once) and the edges towards a node of
    // higher degree (ties: higher id), as a run per node.
    up_start_.assign(n + 1, 0);
    for (std::size_t e = 0; e < c.edge_count; ++e) {
      const auto [u, v] = c.edges[e];
      const auto edge = static_cast<std::uint32_t>(e);
      whole_[component_[u.index()]].add(edge);
      own_[u.index()].add(edge);
      if (v != u) own_[v.index()].add(edge);
    }
    const auto below = [&](NodeId u, NodeId v) {
      return std::pair(own_[u.index()].size, u.value) < std::pair(own_[v.index()].size, v.value);
    };
    for (std::size_t e = 0; e < c.edge_count; ++e) {
      const auto [u, v] = c.edges[e];
      if (u != v) ++up_start_[(below(u, v) ? u : v).index() + 1];
    }
    for (std::size_t i = 0; i < n; ++i) up_start_[i + 1] += up_start_[i];
    up_.resize(up_start_[n]);
    std::vector<std::uint32_t> fill(up_start_.begin(), up_start_.end() - 1);
    for (std::size_t e = 0; e < c.edge_count; ++e) {
      const auto [u, v] = c.edges[e];
      if (u == v) continue;
      const auto edge = static_cast<std::uint32_t>(e);
      if (below(u, v))
        up_[fill[u.index()]++] = Neighbor{v, EdgeId::from_index(edge)};
      else
        up_[fill[v.index()]++] = Neighbor{u, EdgeId::from_index(edge)};
    }
  }

  // Records an entry for every (node, round) whose environment grew; false
  // when the steps run out first.
  bool walk(std::uint32_t iterations, std::vector<Entry>& out) {
    for (std::size_t v = 0; v < c_.node_count; ++v) {
      const std::uint32_t comp = component_[v];
      const SetHash& whole = whole_[comp];
      SetHash env;
      // The edges between the frontier and the level before it.
      SetHash inward;
      const std::uint32_t mark = next_mark();
      queue_.assign(1, NodeId::from_index(v));
      node_mark_[v] = mark;
      dist_[v] = 0;
      std::size_t level = 0;  // the frontier is queue_[level, queue_.size())
      for (std::uint32_t k = 1; k <= iterations; ++k) {
        const std::uint32_t before = env.size;
        const std::size_t end = queue_.size();
        if (end == nodes_in_[comp]) {
          // The ball holds the whole component: so does the environment.
          env = whole;
        } else {
          if (!spend(end - level)) return false;
          SetHash inside;  // the edges between two frontier nodes
          for (std::size_t i = level; i < end; ++i) {
            const NodeId u = queue_[i];
            add(env, own_[u.index()]);
            const std::span<const Neighbor> up = up_run(u);
            if (!spend(up.size())) return false;
            for (const Neighbor& nb : up)
              if (node_mark_[nb.node.index()] == mark && dist_[nb.node.index()] == k - 1)
                inside.add(static_cast<std::uint32_t>(nb.edge.index()));
          }
          remove(env, inward);
          remove(env, inside);
        }
        // An environment that did not grow never grows again, and its
        // earlier round wins over every later one.
        if (k > 1 && env.size == before) break;
        // An entry is a step too: it is sorted and compared later.
        if (!spend(1)) return false;
        out.push_back(Entry{env, k, static_cast<std::uint32_t>(v)});
        if (env.size == whole.size || k == iterations) break;
        // The next level, and the edges that lead to it.
        inward = SetHash{};
        for (std::size_t i = level; i < end; ++i) {
          const std::span<const Neighbor> run = c_.run(queue_[i]);
          if (!spend(run.size())) return false;
          for (const Neighbor& nb : run) {
            if (node_mark_[nb.node.index()] != mark) {
              node_mark_[nb.node.index()] = mark;
              dist_[nb.node.index()] = k;
              queue_.push_back(nb.node);
            }
            if (dist_[nb.node.index()] == k) inward.add(static_cast<std::uint32_t>(nb.edge.index()));
          }
        }
        level = end;
      }
    }
    return true;
  }

  // Whether the environments of two entries hold the same edges; false
  // also when the steps run out (the caller checks `exhausted`). The
  // summaries count edges exactly, so with sizes equal it is enough that
  // every edge of y's environment has an end in x's ball. x's ball stays
  // marked for the next comparison with the same `x`, so a run of equal
  // environments costs each of them once.
  bool same_edges(const Entry& x, const Entry& y) {
    if (x.env.size != y.env.size) return false;
    if (x.env.size == 0) return true;
    const std::uint32_t cx = component_[x.node], cy = component_[y.node];
    if (cx != cy) return false;  // edges of two components never meet
    if (x.env.size == whole_[cx].size) return true;
    // The mark of y's walk first: should the marks wrap around, x's ball is
    // marked again below.
    const std::uint32_t check = next_mark();
    if (&x != marked_) {
      marked_ = nullptr;
      x_mark_ = next_mark();
      if (!mark_ball(x)) return false;
      marked_ = &x;
    }
    const auto in_x = [&](NodeId u) { return ball_mark_[u.index()] == x_mark_; };
    // y's ball, level by level; a node's run is read where the walk goes on
    // past it, or where it lies outside x's ball (then each of its edges
    // needs its other end there).
    queue_.assign(1, NodeId::from_index(y.node));
    node_mark_[y.node] = check;
    dist_[y.node] = 0;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const NodeId u = queue_[head];
      const bool interior = dist_[u.index()] + 1 < y.round;
      if (!interior && in_x(u)) continue;
      const std::span<const Neighbor> run = c_.run(u);
      if (!spend(run.size() + 1)) return false;
      for (const Neighbor& nb : run) {
        if (!in_x(u) && !in_x(nb.node)) return false;
        if (interior && node_mark_[nb.node.index()] != check) {
          node_mark_[nb.node.index()] = check;
          dist_[nb.node.index()] = dist_[u.index()] + 1;
          queue_.push_back(nb.node);
        }
      }
    }
    return true;
  }

  bool exhausted() const { return exhausted_; }

 private:
  bool spend(std::size_t n) {
    if (steps_ < n) {
      exhausted_ = true;
      return false;
    }
    steps_ -= n;
    return true;
  }

  // Marks the nodes within round - 1 of the entry's node in ball_mark_
  // with x_mark_, reading the runs of the nodes inside that distance only.
  bool mark_ball(const Entry& x) {
    queue_.assign(1, NodeId::from_index(x.node));
    node_mark_[x.node] = x_mark_;
    ball_mark_[x.node] = x_mark_;
    dist_[x.node] = 0;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const NodeId u = queue_[head];
      if (dist_[u.index()] + 1 >= x.round) continue;
      const std::span<const Neighbor> run = c_.run(u);
      if (!spend(run.size())) return false;
      for (const Neighbor& nb : run) {
        if (node_mark_[nb.node.index()] != x_mark_) {
          node_mark_[nb.node.index()] = x_mark_;
          ball_mark_[nb.node.index()] = x_mark_;
          dist_[nb.node.index()] = dist_[u.index()] + 1;
          queue_.push_back(nb.node);
        }
      }
    }
    return true;
  }

  std::span<const Neighbor> up_run(NodeId u) const {
    return {up_.data() + up_start_[u.index()], up_.data() + up_start_[u.index() + 1]};
  }

  static void add(SetHash& to, const SetHash& part) {
    to.a += part.a;
    to.b += part.b;
    to.size += part.size;
  }
  static void remove(SetHash& from, const SetHash& part) {
    from.a -= part.a;
    from.b -= part.b;
    from.size -= part.size;
  }

  std::uint32_t next_mark() {
    if (++mark_ == 0) {
      std::ranges::fill(node_mark_, 0);
      std::ranges::fill(ball_mark_, 0);
      marked_ = nullptr;
      mark_ = 1;
    }
    return mark_;
  }

  const Csr& c_;
  std::uint64_t& steps_;
  bool exhausted_ = false;
  std::uint32_t mark_ = 0;
  // The entry whose ball carries `x_mark_` in ball_mark_, if any.
  const Entry* marked_ = nullptr;
  std::uint32_t x_mark_ = 0;
  std::vector<std::uint32_t> node_mark_, ball_mark_, dist_, component_, nodes_in_;
  // Per node: the summary of its own edges.
  std::vector<SetHash> own_;
  // Per node: its edges towards nodes of higher degree.
  std::vector<std::uint32_t> up_start_;
  std::vector<Neighbor> up_;
  std::vector<SetHash> whole_;
  std::vector<NodeId> queue_;
};

}  // namespace

std::optional<EnvironmentClasses> environment_classes(const Graph& g, std::uint32_t iterations, std::uint64_t& steps) {
  EnvironmentClasses out;
  out.offsets.assign(1, 0);
  const Csr& c = g.record();
  if (iterations == 0 || c.node_count == 0) return out;
  EnvironmentWalk walk(c, steps);
  std::vector<Entry> entries;
  if (!walk.walk(iterations, entries)) return std::nullopt;
  // Equal summaries together; each run splits into the classes of its edge
  // sets (one, unless two different sets share a summary).
  std::ranges::sort(entries, [](const Entry& x, const Entry& y) {
    return std::tie(x.env.a, x.env.b, x.env.size, x.round, x.node) <
           std::tie(y.env.a, y.env.b, y.env.size, y.round, y.node);
  });
  out.members.reserve(entries.size());
  std::vector<std::size_t> firsts;      // the first entry of each class of the run
  std::vector<std::uint32_t> class_of;  // per entry of the run: its class among `firsts`
  for (std::size_t from = 0; from < entries.size();) {
    std::size_t to = from + 1;
    while (to < entries.size() && entries[to].env == entries[from].env) ++to;
    firsts.assign(1, from);
    class_of.assign(1, 0);
    for (std::size_t i = from + 1; i < to; ++i) {
      std::size_t k = 0;
      while (k < firsts.size() && !walk.same_edges(entries[firsts[k]], entries[i])) {
        if (walk.exhausted()) return std::nullopt;
        ++k;
      }
      if (k == firsts.size()) firsts.push_back(i);
      class_of.push_back(static_cast<std::uint32_t>(k));
    }
    for (std::uint32_t k = 0; k < firsts.size(); ++k) {
      for (std::size_t i = from; i < to; ++i)
        if (class_of[i - from] == k) out.members.push_back({entries[i].round, entries[i].node});
      out.offsets.push_back(static_cast<std::uint32_t>(out.members.size()));
    }
    from = to;
  }
  return out;
}

std::vector<std::uint64_t> environment_features(const EnvironmentClasses& classes,
                                                std::span<const std::vector<std::uint64_t>> layers) {
  if (layers.empty()) stop("index out of range: the identifier layers lack layer 0");
  std::vector<std::uint64_t> result = layers[0];
  const std::size_t first = result.size();
  for (std::size_t k = 0; k + 1 < classes.offsets.size(); ++k) {
    std::pair<std::uint32_t, std::uint64_t> best{UINT32_MAX, UINT64_MAX};
    for (std::uint32_t i = classes.offsets[k]; i < classes.offsets[k + 1]; ++i) {
      const RoundNode& m = classes.members[i];
      best = std::min(best, std::pair(m.round, layers[m.round][m.node]));
    }
    result.push_back(best.second);
  }
  std::sort(result.begin() + static_cast<std::ptrdiff_t>(first), result.end());
  return result;
}

std::optional<std::vector<std::uint64_t>> remove_duplicate_environments_within(
    const Graph& g, std::span<const std::vector<std::uint64_t>> layers, std::uint32_t iterations,
    std::uint64_t& steps) {
  if (layers.empty()) stop("index out of range: the identifier layers lack layer 0");
  const std::size_t n = g.record().node_count;
  if (iterations == 0 || n == 0) return layers[0];
  if (layers.size() <= iterations)
    stopf("index out of range: {} identifier layers for {} iterations", layers.size(), iterations);
  for (std::size_t k = 1; k <= iterations; ++k)
    if (layers[k].size() < n)
      stopf("index out of range: identifier layer {} has {} entries for {} nodes", k, layers[k].size(), n);
  auto classes = environment_classes(g, iterations, steps);
  if (!classes) return std::nullopt;
  return environment_features(*classes, layers);
}

std::vector<std::uint64_t> remove_duplicate_environments(const Graph& g,
                                                         std::span<const std::vector<std::uint64_t>> layers,
                                                         std::uint32_t iterations) {
  std::uint64_t steps = UINT64_MAX;
  return *remove_duplicate_environments_within(g, layers, iterations, steps);
}

}  // namespace vesk::graph
