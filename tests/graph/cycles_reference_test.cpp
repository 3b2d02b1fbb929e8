// Exact orders and family data of the cycle and component searches, checked
// against plain recursive reference versions of the stated procedures (whole
// searches, whole-graph tables, every family kept, no pruning) on random
// graphs and multigraphs. The production code bounds its searches by the
// length limit and prunes; these tests show that nothing of the result, its
// order or the family records changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

#include "vesk/graph/algorithms/components.hpp"
#include "vesk/graph/cycles/basis.hpp"
#include "vesk/graph/cycles/cycle.hpp"
#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/cycles/simple.hpp"
#include "vesk/graph/derive.hpp"

namespace {

using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Cycle;
using vesk::graph::CycleVectorBasis;
using vesk::graph::EdgeVector;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::graph::Neighbor;
using vesk::graph::RelevantCycleAnalysis;
using vesk::graph::RelevantCycleFamily;

// Largest 64-bit value, passed as a length limit that no cycle reaches. It can't be doubled
// without wrapping, which ref_relevant has to allow for.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Returns a copy, so a caller may sort it without touching the graph. The order is that of
// g.neighbors, and several reference steps depend on it.
std::vector<Neighbor> run_of(const Graph& g, NodeId u) {
  const auto nb = g.neighbors(u);
  return {nb.begin(), nb.end()};
}

// --- simple cycles ----------------------------------------------------------

struct RefSimple {
  // Held by reference, so the graph must outlive the searcher.
  const Graph& g;
  std::uint64_t max_length;
  // Start node of the current search. Paths never step to a node below it, so each cycle is found
  // from its lowest node and from no other.
  NodeId s;
  // The current path, beginning with s. edges[i] joins nodes[i] and nodes[i + 1], so a path of c
  // nodes holds c - 1 edges.
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  // Flags that mirror nodes and edges for constant-time lookups. They must be set and cleared
  // together with the two lists.
  std::vector<bool> on_node;
  std::vector<bool> on_edge;
  std::vector<Cycle> out;

  // Reachability of s from v within the budget, avoiding e, path edges and path
  // nodes other than s (nodes below s are not excluded).
  bool reaches(NodeId v, EdgeId e, std::uint64_t budget) const {
    // Breadth-first search from v, with each queue entry holding a node and its distance from v. A
    // node is marked seen when queued, so it is entered once, at its shortest distance.
    std::vector<bool> seen(g.node_count(), false);
    std::vector<std::pair<NodeId, std::uint64_t>> queue{{v, 0}};
    seen[v.index()] = true;
    for (std::size_t h = 0; h < queue.size(); ++h) {
      const auto [x, d] = queue[h];
      // A node at distance d can reach s by d + 1 edges at best, so nodes already at the budget
      // are not expanded. With budget 1, v itself must have a usable edge to s.
      if (d == budget) continue;
      for (const Neighbor& nb : run_of(g, x)) {
        // Leaving out e matters most for the first step from s: otherwise the search would go
        // straight back along e and report success at once.
        if (nb.edge == e || on_edge[nb.edge.index()]) continue;
        // This test has to come before the on_node test, because s is itself flagged as a path
        // node and would be skipped there.
        if (nb.node == s) return true;
        if (on_node[nb.node.index()] || seen[nb.node.index()]) continue;
        seen[nb.node.index()] = true;
        queue.emplace_back(nb.node, d + 1);
      }
    }
    return false;
  }

  // (close, node, edge) steps in order.
  std::vector<std::tuple<bool, NodeId, EdgeId>> extensions() const {
    std::vector<std::tuple<bool, NodeId, EdgeId>> out_steps;
    std::vector<Neighbor> run = run_of(g, nodes.back());
    // Sorting fixes the order in which steps are tried, and with it the order of the listed
    // cycles.
    std::ranges::sort(run);
    const std::size_t c = nodes.size();
    // A path of the start node alone can't close; loops at s are added by run instead.
    const bool may_close = c != 1 && !edges.empty();
    for (const Neighbor& nb : run) {
      if (on_edge[nb.edge.index()]) continue;
      if (nb.node == s) {
        // A cycle can be walked in two directions, and this keeps the one whose first edge is less
        // than its closing edge. In a triangle with edges 0 (0-1), 1 (1-2) and 2 (0-2), the walk
        // 0, 1, 2 closes with edge 2 and is kept, while 0, 2, 1 starts with edge 2, closes with
        // edge 0 and is dropped.
        if (may_close && edges.front() < nb.edge) out_steps.emplace_back(true, nb.node, nb.edge);
        continue;
      }
      // Closing a path of c nodes gives a cycle of c edges, which is still within the limit, so
      // this bound applies to longer paths and comes after the closing step.
      if (c >= max_length) continue;
      if (nb.node < s || on_node[nb.node.index()]) continue;
      // Taking nb.edge brings the path to c edges, leaving max_length - c for the way back. The
      // check may let through a path that can return only through nodes below s; such a path ends
      // without output, so neither the set nor the order of cycles depends on it.
      if (reaches(nb.node, nb.edge, max_length - c)) out_steps.emplace_back(false, nb.node, nb.edge);
    }
    return out_steps;
  }

  // Depth-first search over the shared path. The steps are computed once per call, and they stay
  // valid through the recursion because each branch restores the path and its flags before the
  // next is tried.
  void visit_from() {
    for (const auto& [close, v, e] : extensions()) {
      if (close) {
        // The closing edge goes into a copy, since the path itself is still needed for the
        // remaining steps.
        std::vector<EdgeId> es = edges;
        es.push_back(e);
        out.push_back(Cycle::normalized(g, nodes, es));
        continue;
      }
      nodes.push_back(v);
      edges.push_back(e);
      on_node[v.index()] = true;
      on_edge[e.index()] = true;
      visit_from();
      on_node[v.index()] = false;
      on_edge[e.index()] = false;
      nodes.pop_back();
      edges.pop_back();
    }
  }

  // Lists cycles by ascending start node: first the loops at that node in edge order, then the
  // longer cycles in search order.
  std::vector<Cycle> run() {
    if (max_length == 0) return out;
    for (std::size_t v = 0; v < g.node_count(); ++v) {
      s = NodeId::from_index(v);
      for (std::size_t e = 0; e < g.edge_count(); ++e) {
        const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
        if (a == s && b == s) out.push_back(Cycle::normalized(g, {s}, {EdgeId::from_index(e)}));
      }
      // With limit 1 the loops are the whole result, but the outer loop goes on to collect those
      // of the later nodes.
      if (max_length == 1) continue;
      // The path state is built afresh for each start node. The start must be flagged as on the
      // path before the search begins.
      nodes.assign(1, s);
      edges.clear();
      on_node.assign(g.node_count(), false);
      on_edge.assign(g.edge_count(), false);
      on_node[v] = true;
      visit_from();
    }
    return out;
  }
};

// --- biconnected components -------------------------------------------------

struct RefBlocks {
  const Graph& g;
  // Discovery time of each node; an empty value means the node has not been visited.
  std::vector<std::optional<std::uint32_t>> disc;
  // Smallest discovery time known to be reachable from the node's subtree through recorded back
  // edges. It tells dfs whether a child's subtree can get above its parent.
  std::vector<std::uint32_t> low;
  std::uint32_t time = 0;
  // Edges, as node pairs, that have been walked but not yet assigned to a block. It is empty again
  // when a root's search ends, so components don't mix.
  std::vector<std::pair<NodeId, NodeId>> stack;
  std::vector<std::vector<NodeId>> out;

  // Takes edges off the stack down to and including `last`, or all of them when `last` is empty,
  // and records their nodes as one block.
  void pop_until(std::optional<std::pair<NodeId, NodeId>> last) {
    // The set drops nodes shared by several edges and puts the rest in ascending order, so each
    // block comes out sorted.
    std::set<NodeId> set;
    while (!stack.empty()) {
      const auto [a, b] = stack.back();
      stack.pop_back();
      set.insert(a);
      set.insert(b);
      if (last && ((a == last->first && b == last->second) || (a == last->second && b == last->first))) break;
    }
    // A bridge, or a bundle of parallel edges, gives just two nodes and is not recorded as a
    // block.
    if (set.size() >= 3) out.emplace_back(set.begin(), set.end());
  }

  // Recursive search that closes a block as soon as a child's subtree is found to have no way
  // above u. The parent p is empty for a root, which is treated differently when blocks are
  // popped.
  void dfs(NodeId u, std::optional<NodeId> p) {
    disc[u.index()] = time;
    low[u.index()] = time;
    ++time;
    std::uint32_t children = 0;
    for (const Neighbor& nb : run_of(g, u)) {
      const NodeId v = nb.node;
      if (!disc[v.index()]) {
        stack.emplace_back(u, v);
        dfs(v, u);
        low[u.index()] = std::min(low[u.index()], low[v.index()]);
        ++children;
        // For a non-root u, low[v] >= disc[u] means that u cuts v's subtree off from the rest. A
        // root pops from its second child on; the block of its first child stays on the stack
        // until the root finishes and is therefore output last.
        if (p ? low[v.index()] >= *disc[u.index()] : children >= 2) pop_until(std::pair(u, v));
      } else if (p && v == *p) {
        continue;
      } else if (*disc[v.index()] < *disc[u.index()]) {
        stack.emplace_back(u, v);
        low[u.index()] = std::min(low[u.index()], *disc[v.index()]);
      }
    }
    // What remains belongs to the block of the root's first child. A root without neighbours
    // leaves nothing to pop.
    if (!p && !stack.empty()) pop_until(std::nullopt);
  }

  // Starts from the nodes in index order, so the blocks of a component with a lower first node
  // come earlier.
  std::vector<std::vector<NodeId>> run() {
    disc.assign(g.node_count(), std::nullopt);
    low.assign(g.node_count(), 0);
    for (std::size_t i = 0; i < g.node_count(); ++i)
      if (!disc[i]) dfs(NodeId::from_index(i), std::nullopt);
    return out;
  }
};

// --- relevant cycles --------------------------------------------------------

struct RefDag {
  // Edge counts from the root within its block; empty for nodes outside the block. The tables span
  // the whole graph, so they are indexed by node directly.
  std::vector<std::optional<std::uint64_t>> distances;
  // Steps one edge closer to the root, sorted, and filled for included nodes only. Parents that
  // are not included are left out.
  std::vector<std::vector<Neighbor>> predecessors;
  // Nodes with a shortest path to the root on which all nodes but the root come before it in the
  // block's degree order.
  std::vector<bool> included;
  NodeId root;
};

struct RefFamily {
  // The member built from the first path to each end; it stands for the family in sorting and in
  // the independence test.
  Cycle prototype;
  std::variant<RelevantCycleFamily::Odd, RelevantCycleFamily::Even> kind;
  // Position of the family's shortest-path graph in RefAnalysis::dags.
  std::uint64_t dag_index;
  // The nodes where the two paths from the root end: the ends of the closing edge for an odd
  // family, the two neighbours of the middle node for an even one. Their order matters when
  // results are compared.
  std::pair<NodeId, NodeId> ends;
};

// A path with the root first, and one edge fewer than nodes: edges[i] joins nodes[i] and nodes[i +
// 1].
struct Path {
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
};

// Walks from v to the root along the first predecessor of each node, then reverses the result. The
// choice depends on the node alone, so two such paths that meet at a node agree from there to the
// root.
std::optional<Path> path_to(const RefDag& dag, NodeId v) {
  if (!dag.included[v.index()]) return std::nullopt;
  Path p{{v}, {}};
  while (p.nodes.back() != dag.root) {
    const auto& preds = dag.predecessors[p.nodes.back().index()];
    if (preds.empty()) return std::nullopt;
    p.edges.push_back(preds[0].edge);
    p.nodes.push_back(preds[0].node);
  }
  std::ranges::reverse(p.nodes);
  std::ranges::reverse(p.edges);
  return p;
}

// Counts the leading nodes the two paths share. For two paths from one root, 1 means that they
// part right at the root.
std::size_t common_prefix(const Path& p1, const Path& p2) {
  std::size_t i = 0;
  while (i < p1.nodes.size() && i < p2.nodes.size() && p1.nodes[i] == p2.nodes[i]) ++i;
  return i;
}

// True if e has these two ends, in either direction.
bool joins(const Graph& g, EdgeId e, NodeId a, NodeId b) {
  const auto [x, y] = g.edge_endpoints(e);
  return (x == a && y == b) || (x == b && y == a);
}

// The odd cycle (middle absent) or the even one through `middle`.
std::optional<Cycle> join(const Path& p1, const Graph& g, const Path& p2, std::optional<NodeId> middle, EdgeId e1,
                          EdgeId e2) {
  // Both paths must start at the same node. This also ensures that the shared prefix i is at least
  // 1, which the i - 1 offsets below depend on.
  if (p1.nodes.empty() || p2.nodes.empty() || p1.nodes[0] != p2.nodes[0]) return std::nullopt;
  std::size_t i = 0;
  while (i < p1.nodes.size() && i < p2.nodes.size() && p1.nodes[i] == p2.nodes[i]) ++i;
  // Past the shared prefix the paths must have no node in common, or the result would touch
  // itself.
  for (std::size_t k = i; k < p2.nodes.size(); ++k)
    for (std::size_t j = i; j < p1.nodes.size(); ++j)
      if (p2.nodes[k] == p1.nodes[j]) return std::nullopt;
  // A shared stem is cut off and the cycle starts at the last common node. For paths 0, 1, 2 and
  // 0, 1, 3, i is 2: the first path gives nodes 1, 2 and the edge between them, and the second
  // later adds node 3 and its edge back to 1.
  std::vector<NodeId> nodes(p1.nodes.begin() + static_cast<std::ptrdiff_t>(i - 1), p1.nodes.end());
  std::vector<EdgeId> edges(p1.edges.begin() + static_cast<std::ptrdiff_t>(i - 1), p1.edges.end());
  if (middle) {
    for (std::size_t k = i; k < p1.nodes.size(); ++k)
      if (p1.nodes[k] == *middle) return std::nullopt;
    for (std::size_t k = i; k < p2.nodes.size(); ++k)
      if (p2.nodes[k] == *middle) return std::nullopt;
    // e1 belongs to the first path's end and e2 to the second's; swapping them fails here unless
    // the ends happen to match.
    if (!joins(g, e1, *middle, p1.nodes.back()) || !joins(g, e2, *middle, p2.nodes.back())) return std::nullopt;
    nodes.push_back(*middle);
    edges.push_back(e1);
    edges.push_back(e2);
  } else {
    if (!joins(g, e1, p1.nodes.back(), p2.nodes.back())) return std::nullopt;
    edges.push_back(e1);
  }
  // The second path is walked backwards, from its end to just after the common node, so that the
  // nodes follow the cycle round. Its edges follow in the same direction, one more than its nodes,
  // because the last one leads back to the common node.
  for (std::size_t k = p2.nodes.size(); k-- > i;) nodes.push_back(p2.nodes[k]);
  // Without a middle node, two nodes or fewer can't form an odd cycle.
  if (!middle && nodes.size() <= 2) return std::nullopt;
  for (std::size_t k = p2.edges.size(); k-- > i - 1;) edges.push_back(p2.edges[k]);
  // Rejects a result that uses an edge twice, such as e1 equal to e2 with both paths ending at the
  // same node. The check sorts a copy because `edges` must keep its cyclic order.
  std::vector<EdgeId> sorted = edges;
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end()) return std::nullopt;
  return Cycle::normalized(g, nodes, edges);
}

struct RefAnalysis {
  std::vector<RefDag> dags;
  std::vector<RefFamily> families;
};

// Builds one shortest-path graph for each node of each block, records the odd and even families
// found in it, and keeps those whose prototype is not a sum of shorter cycles. No length limit is
// applied, so callers filter the families themselves.
RefAnalysis ref_analysis(const Graph& g) {
  const std::size_t n = g.node_count();
  auto comps = vesk::graph::enumerate_biconnected_components(g);
  // Sorting the blocks makes the DAG indices follow from the node lists rather than from the order
  // in which the blocks were found.
  std::ranges::stable_sort(comps);
  RefAnalysis a;
  std::vector<RefFamily> recorded;
  for (const auto& comp : comps) {
    std::vector<bool> member(n, false);
    // Counts neighbours inside the block only. The binary search relies on each block listing its
    // nodes in ascending order.
    std::vector<std::size_t> deg(n, 0);
    for (const NodeId v : comp) member[v.index()] = true;
    for (const NodeId v : comp)
      for (const Neighbor& nb : run_of(g, v)) deg[v.index()] += std::ranges::binary_search(comp, nb.node);
    // Total order by degree within the block, with ties broken by node. A root admits only nodes
    // that come before it, so a cycle is recorded from its greatest node and not again from the
    // others.
    const auto before = [&](NodeId w, NodeId v) { return std::pair(deg[w.index()], w) < std::pair(deg[v.index()], v); };
    for (const NodeId r : comp) {
      RefDag dag{std::vector<std::optional<std::uint64_t>>(n), std::vector<std::vector<Neighbor>>(n),
                 std::vector<bool>(n, false), r};
      // Breadth-first order from r, with distances that never decrease. The inclusion pass below
      // reuses it.
      std::vector<NodeId> queue{r};
      dag.distances[r.index()] = 0;
      for (std::size_t h = 0; h < queue.size(); ++h)
        for (const Neighbor& nb : run_of(g, queue[h]))
          if (member[nb.node.index()] && !dag.distances[nb.node.index()]) {
            dag.distances[nb.node.index()] = *dag.distances[queue[h].index()] + 1;
            queue.push_back(nb.node);
          }
      dag.included[r.index()] = true;
      // Going by distance, all nodes closer to the root have been decided before w is looked at.
      // In another order, a node could be left out because its parent had not been marked yet.
      for (const NodeId w : queue) {
        if (w == r || !before(w, r)) continue;
        for (const Neighbor& nb : run_of(g, w)) {
          const auto& dz = dag.distances[nb.node.index()];
          if (dag.included[nb.node.index()] && dz && *dz + 1 == *dag.distances[w.index()])
            dag.included[w.index()] = true;
        }
      }
      // Inclusion is complete at this point, so the order of the nodes no longer matters.
      for (const NodeId w : comp) {
        if (w == r || !dag.included[w.index()]) continue;
        for (const Neighbor& nb : run_of(g, w)) {
          const auto& dz = dag.distances[nb.node.index()];
          if (dag.included[nb.node.index()] && dz && *dz + 1 == *dag.distances[w.index()])
            dag.predecessors[w.index()].push_back(nb);
        }
        // path_to takes the first entry, so this sort decides the prototypes, and it also fixes
        // the order in which family members are expanded.
        std::ranges::sort(dag.predecessors[w.index()]);
      }
      // The index this graph will have once it is appended after the loop over y; the families
      // need it before then.
      const std::uint64_t index = a.dags.size();
      for (const NodeId y : comp) {
        if (y == r || !dag.included[y.index()]) continue;
        const Path py = *path_to(dag, y);
        // Neighbours of y one step closer to the root. Each pair of them can form an even cycle
        // with y as its middle, of length twice y's distance: at distance 2, a four-cycle.
        std::vector<Neighbor> s;
        for (const Neighbor& nb : run_of(g, y)) {
          const NodeId z = nb.node;
          if (!dag.included[z.index()]) continue;
          const std::uint64_t dy = *dag.distances[y.index()];
          const std::uint64_t dz = *dag.distances[z.index()];
          if (dz + 1 == dy) {
            // Only `before(z, y)` lets an equal-distance edge through below, so it is used from
            // one of its ends. The odd cycle it closes has twice the distance plus one edges: a
            // triangle at distance 1.
            s.push_back(nb);
          } else if (dz == dy && before(z, y)) {
            const Path pz = *path_to(dag, z);
            // Paths that share more than the root would give a shorter cycle that doesn't pass
            // through r. As both follow first predecessors, a prefix of 1 also means that they
            // don't meet again further on.
            if (common_prefix(py, pz) != 1) continue;
            const auto c = join(py, g, pz, std::nullopt, nb.edge, EdgeId());
            EXPECT_TRUE(c.has_value());
            recorded.push_back(RefFamily{*c, RelevantCycleFamily::Odd{nb.edge}, index, {y, z}});
          }
        }
        for (std::size_t i = 0; i < s.size(); ++i)
          for (std::size_t k = i + 1; k < s.size(); ++k) {
            // The pairs keep the neighbour order of y, which decides which end and which edge is
            // stored first.
            const Path pp = *path_to(dag, s[i].node);
            const Path pq = *path_to(dag, s[k].node);
            if (common_prefix(pp, pq) != 1) continue;
            const auto c = join(pp, g, pq, y, s[i].edge, s[k].edge);
            EXPECT_TRUE(c.has_value());
            recorded.push_back(
                RefFamily{*c, RelevantCycleFamily::Even{y, s[i].edge, s[k].edge}, index, {s[i].node, s[k].node}});
          }
      }
      a.dags.push_back(std::move(dag));
    }
  }
  // Length has to be the first key, as the selection below works through runs of equal length. The
  // other keys make the order definite, down to the DAG index and the ends.
  std::ranges::stable_sort(recorded, [](const RefFamily& x, const RefFamily& y) {
    return std::tuple(x.prototype.length(), x.prototype.nodes, x.prototype.edges, x.dag_index, x.ends) <
           std::tuple(y.prototype.length(), y.prototype.nodes, y.prototype.edges, y.dag_index, y.ends);
  });
  // Collects the cycles of the lengths already handled, as edge vectors. A prototype independent
  // of it is not a sum of shorter cycles.
  CycleVectorBasis basis = CycleVectorBasis::new_(g.edge_count());
  for (std::size_t run = 0; run < recorded.size();) {
    std::size_t end = run;
    while (end < recorded.size() && recorded[end].prototype.length() == recorded[run].prototype.length()) ++end;
    // The whole run is tested before any of it is inserted, so cycles of equal length don't rule
    // each other out. The cube has six square faces but only five independent cycles: all six are
    // kept here, while inserting at once would lose the last.
    std::vector<std::size_t> selected;
    for (std::size_t k = run; k < end; ++k)
      if (basis.is_independent(EdgeVector::from_cycle(g.edge_count(), recorded[k].prototype))) selected.push_back(k);
    for (const std::size_t k : selected) basis.insert(EdgeVector::from_cycle(g.edge_count(), recorded[k].prototype));
    for (const std::size_t k : selected) a.families.push_back(recorded[k]);
    run = end;
  }
  return a;
}

// Collects the paths from v to the root by following each predecessor in turn. ns and es hold the
// walk so far, starting at v, so a finished path is copied in reverse to put the root first.
void reconstructed(const RefDag& dag, NodeId v, std::vector<NodeId>& ns, std::vector<EdgeId>& es,
                   std::vector<Path>& out) {
  if (v == dag.root) {
    out.push_back(Path{{ns.rbegin(), ns.rend()}, {es.rbegin(), es.rend()}});
    return;
  }
  for (const Neighbor& nb : dag.predecessors[v.index()]) {
    ns.push_back(nb.node);
    es.push_back(nb.edge);
    reconstructed(dag, nb.node, ns, es, out);
    ns.pop_back();
    es.pop_back();
  }
}

std::vector<Path> all_paths(const RefDag& dag, NodeId v) {
  std::vector<Path> out;
  if (!dag.included[v.index()]) return out;
  // The walk must already hold v, since reconstructed adds only the predecessors. If v is the
  // root, the result is a single path with no edges.
  std::vector<NodeId> ns{v};
  std::vector<EdgeId> es;
  reconstructed(dag, v, ns, es, out);
  return out;
}

// Lists a family's members: each path to the first end joined with each path to the second, the
// latter varying fastest. Two paths to one end and one to the other give two cycles.
std::vector<Cycle> expand(const Graph& g, const RefDag& dag, const RefFamily& f) {
  std::vector<Cycle> out;
  for (const Path& p1 : all_paths(dag, f.ends.first))
    for (const Path& p2 : all_paths(dag, f.ends.second)) {
      std::optional<Cycle> c;
      if (const auto* odd = std::get_if<RelevantCycleFamily::Odd>(&f.kind))
        c = join(p1, g, p2, std::nullopt, odd->edge, EdgeId());
      else {
        const auto& even = std::get<RelevantCycleFamily::Even>(f.kind);
        c = join(p1, g, p2, even.middle, even.first_edge, even.second_edge);
      }
      EXPECT_TRUE(c.has_value()) << "paths in a family form a simple cycle";
      if (c) out.push_back(*c);
    }
  return out;
}

// The reference list of relevant cycles up to the limit. A simple graph is analysed directly; a
// graph with loops or parallel edges goes through a subdivided copy, and its cycles are mapped
// back.
std::vector<Cycle> ref_relevant(const Graph& g, std::uint64_t max_length) {
  std::vector<Cycle> out;
  if (g.is_simple()) {
    if (max_length < 3) return out;
    const RefAnalysis a = ref_analysis(g);
    // Members of a family all have the prototype's length, because their paths are shortest paths
    // to the same ends. Checking the prototype is therefore enough.
    for (const RefFamily& f : a.families)
      if (f.prototype.length() <= max_length)
        for (Cycle& c : expand(g, a.dags[f.dag_index], f)) out.push_back(std::move(c));
    return out;
  }
  // Loops are set aside as cycles of length 1 and the other edges go into `base`. edge_map gives
  // the original id for each position in `base`, as leaving out loops shifts the numbering.
  std::vector<Cycle> loops;
  std::vector<Endpoints> base;
  std::vector<EdgeId> edge_map;
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
    if (a == b) {
      loops.push_back(Cycle::normalized(g, {a}, {EdgeId::from_index(e)}));
    } else {
      base.emplace_back(a, b);
      edge_map.push_back(EdgeId::from_index(e));
    }
  }
  if (max_length == 0) return out;
  // Loops come first, in edge order, ahead of the cycles from the subdivided graph.
  out = loops;
  if (max_length == 1) return out;
  // Splitting the edges separates parallel ones, so the analysis sees a simple graph. Cycle
  // lengths double: two parallel edges become a four-cycle.
  const auto sub = vesk::graph::subdivide_edges(Graph::new_(g.node_count(), base));
  const RefAnalysis a = ref_analysis(sub.graph);
  // The limit doubles along with the lengths. From 2^63 on, the product would wrap (2 * 2^63 gives
  // 0), so the largest value is used instead.
  const std::uint64_t limit = max_length >= (std::uint64_t{1} << 63) ? kAll : 2 * max_length;
  for (const RefFamily& f : a.families)
    if (f.prototype.length() <= limit)
      for (const Cycle& c : expand(sub.graph, a.dags[f.dag_index], f))
        out.push_back(Cycle::map_subdivision(c, g, sub, edge_map));
  return out;
}

// --- random graphs -----------------------------------------------------------

Graph random_simple(std::mt19937& rng, std::size_t n_lo, std::size_t n_hi, double density) {
  // Both bounds are inclusive: 4 and 12 give 4 to 12 nodes.
  const std::size_t n = n_lo + rng() % (n_hi - n_lo + 1);
  std::vector<Endpoints> edges;
  std::bernoulli_distribution take(density);
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b)
      if (take(rng)) edges.emplace_back(NodeId(a), NodeId(b));
  // Without the shuffle, edge ids would follow the node order, and mistakes in comparing edges
  // could go unnoticed.
  std::ranges::shuffle(edges, rng);
  return Graph::new_(n, edges);
}

Graph random_multi(std::mt19937& rng) {
  // 2 to 7 nodes and 0 to 10 edges. The ends of an edge are drawn independently, so loops and
  // parallel edges occur.
  const std::size_t n = 2 + rng() % 6;
  const std::size_t m = rng() % 11;
  std::vector<Endpoints> edges;
  for (std::size_t i = 0; i < m; ++i)
    edges.emplace_back(NodeId(static_cast<std::uint32_t>(rng() % n)), NodeId(static_cast<std::uint32_t>(rng() % n)));
  return Graph::new_(n, edges);
}

// Ring systems: a random fused patch of squares, pentagons and hexagons with
// chains and bridges, the shapes of molecule graphs.
Graph random_rings(std::mt19937& rng) {
  std::vector<Endpoints> edges;
  // The next unused node number. Node 0 exists from the start, so `rng() % n` has a node to pick
  // for the first ring.
  std::uint32_t n = 1;
  const int rings = 1 + static_cast<int>(rng() % 5);
  for (int r = 0; r < rings; ++r) {
    const std::uint32_t size = 4 + static_cast<std::uint32_t>(rng() % 3);
    // The first ring has no edge to fuse onto, so the empty case must take this branch.
    if (edges.empty() || rng() % 4 == 0) {
      // A new ring at a random node (spiro or bridged by a chain).
      std::uint32_t at = static_cast<std::uint32_t>(rng() % n);
      if (rng() % 2 == 0) {
        edges.emplace_back(NodeId(at), NodeId(n));
        at = n++;
      }
      std::uint32_t prev = at;
      // The ring adds size - 1 nodes, as `at` is already one of its corners. A ring of 4 gets
      // three new nodes and four edges.
      for (std::uint32_t k = 1; k < size; ++k) {
        edges.emplace_back(NodeId(prev), NodeId(n));
        prev = n++;
      }
      edges.emplace_back(NodeId(prev), NodeId(at));
    } else {
      // Fused onto an existing edge.
      const auto [a, b] = edges[rng() % edges.size()];
      std::uint32_t prev = a.value;
      // Two corners and one edge already exist, so a pentagon adds three nodes and four edges.
      for (std::uint32_t k = 2; k < size; ++k) {
        edges.emplace_back(NodeId(prev), NodeId(n));
        prev = n++;
      }
      edges.emplace_back(NodeId(prev), b);
    }
  }
  // A few random chords make bridged systems.
  for (std::uint32_t k = rng() % 3; k > 0; --k) {
    const std::uint32_t a = static_cast<std::uint32_t>(rng() % n);
    const std::uint32_t b = static_cast<std::uint32_t>(rng() % n);
    // The graph is rebuilt for each chord so that chords added just before are seen. Skipping
    // equal ends and existing edges keeps the graph simple, which the family comparison in
    // check_relevant requires.
    if (a != b && !Graph::new_(n, edges).find_edge(NodeId(a), NodeId(b))) edges.emplace_back(NodeId(a), NodeId(b));
  }
  return Graph::new_(n, edges);
}

// Compares the cycle lists at each limit and, for simple graphs from limit 3 on, the family
// records too. A failed ASSERT leaves only this helper, so the calling test goes on with its next
// graph.
void check_relevant(const Graph& g) {
  // One unlimited analysis serves all limits below; families that are too long are skipped while
  // comparing.
  const RefAnalysis ref = g.is_simple() ? ref_analysis(g) : RefAnalysis{};
  for (const std::uint64_t limit :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{4}, std::uint64_t{5},
        std::uint64_t{6}, std::uint64_t{7}, std::uint64_t{9}, kAll}) {
    ASSERT_EQ(vesk::graph::enumerate_relevant_cycles(g, limit), ref_relevant(g, limit)) << "limit " << limit;
    if (!g.is_simple() || limit < 3) continue;
    // The families the bounded analysis keeps: the reference's up to the limit,
    // with the same prototype, kind, DAG index and ends, in the same order, and
    // the member count of the expansion.
    const RelevantCycleAnalysis got = RelevantCycleAnalysis::new_(g, limit);
    // Position in the bounded analysis. It advances only for reference families within the limit,
    // and the final comparison with the size rules out extra families at the end.
    std::size_t k = 0;
    for (const RefFamily& f : ref.families) {
      if (f.prototype.length() > limit) continue;
      ASSERT_LT(k, got.families.size());
      const RelevantCycleFamily& h = got.families[k++];
      ASSERT_EQ(h.prototype, f.prototype) << "family " << k - 1 << ", limit " << limit;
      ASSERT_EQ(h.kind, f.kind);
      ASSERT_EQ(h.dag_index, f.dag_index);
      ASSERT_EQ(h.ends, f.ends);
      ASSERT_EQ(h.root, ref.dags[f.dag_index].root);
      ASSERT_EQ(h.members, expand(g, ref.dags[f.dag_index], f).size());
    }
    ASSERT_EQ(k, got.families.size()) << "limit " << limit;
    // Strictly increasing order also means that no two neighbouring families compare equal.
    for (std::size_t i = 1; i < got.families.size(); ++i)
      ASSERT_TRUE(vesk::graph::compare_families(got.families[i - 1], got.families[i]) < 0);
  }
}

TEST(CycleReference, SimpleCyclesInTheStatedOrder) {
  // The generator is shared by all trials, so an extra draw in one of the graph builders changes
  // the graphs of every later trial.
  std::mt19937 rng(101);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const Graph g = trial % 3 == 0 ? random_multi(rng) : random_simple(rng, 3, 8, 0.45);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
                                      std::uint64_t{4}, std::uint64_t{6}, kAll})
      ASSERT_EQ(vesk::graph::enumerate_simple_cycles(g, limit),
                (RefSimple{g, limit, NodeId(), {}, {}, {}, {}, {}}.run()))
          << "limit " << limit;
  }
}

TEST(CycleReference, BiconnectedComponentsInTheStatedOrder) {
  std::mt19937 rng(103);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    // Even trials use multigraphs; odd ones alternate between ring systems and sparse simple
    // graphs, which may have a single node and often fall apart into several components.
    const Graph g = trial % 2 == 0   ? random_multi(rng)
                    : trial % 4 == 1 ? random_rings(rng)
                                     : random_simple(rng, 1, 12, 0.2);
    ASSERT_EQ(vesk::graph::enumerate_biconnected_components(g), (RefBlocks{g, {}, {}, 0, {}, {}}.run()));
  }
}

TEST(CycleReference, RelevantCyclesAndFamiliesOfRandomGraphs) {
  std::mt19937 rng(107);
  for (int trial = 0; trial < 250; ++trial) {
    SCOPED_TRACE(trial);
    check_relevant(random_simple(rng, 4, 12, 0.3));
  }
}

TEST(CycleReference, RelevantCyclesAndFamiliesOfRingSystems) {
  std::mt19937 rng(109);
  for (int trial = 0; trial < 250; ++trial) {
    SCOPED_TRACE(trial);
    check_relevant(random_rings(rng));
  }
}

// Graphs whose blocks are single rings (sizes 3 to 9, odd and even), joined at
// a shared atom or by chains, with the nodes numbered at random: each ring's
// root and ends then fall anywhere along it.
Graph random_ring_chain(std::mt19937& rng) {
  std::vector<Endpoints> edges;
  std::uint32_t n = 1;
  const int rings = 1 + static_cast<int>(rng() % 4);
  for (int r = 0; r < rings; ++r) {
    // 3 to 9 nodes. The ring meets the earlier graph at one node only, so it remains a block of
    // its own.
    const std::uint32_t size = 3 + static_cast<std::uint32_t>(rng() % 7);
    std::uint32_t at = static_cast<std::uint32_t>(rng() % n);
    // Zero to two chain edges lead to the ring. With none, it shares node `at` with what is
    // already there.
    for (std::uint32_t k = rng() % 3; k > 0; --k) {
      edges.emplace_back(NodeId(at), NodeId(n));
      at = n++;
    }
    std::uint32_t prev = at;
    for (std::uint32_t k = 1; k < size; ++k) {
      edges.emplace_back(NodeId(prev), NodeId(n));
      prev = n++;
    }
    edges.emplace_back(NodeId(prev), NodeId(at));
  }
  std::vector<std::uint32_t> label(n);
  for (std::uint32_t i = 0; i < n; ++i) label[i] = i;
  std::ranges::shuffle(label, rng);
  // Bound by reference, so the edges are renumbered in place.
  for (auto& [a, b] : edges) {
    a = NodeId(label[a.index()]);
    b = NodeId(label[b.index()]);
  }
  std::ranges::shuffle(edges, rng);
  return Graph::new_(n, edges);
}

TEST(CycleReference, RelevantCyclesAndFamiliesOfRingChains) {
  std::mt19937 rng(127);
  for (int trial = 0; trial < 250; ++trial) {
    SCOPED_TRACE(trial);
    check_relevant(random_ring_chain(rng));
  }
}

TEST(CycleReference, RelevantCyclesOfMultigraphs) {
  std::mt19937 rng(113);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    check_relevant(random_multi(rng));
  }
}

TEST(CycleReference, RelevantCyclesOfSymmetricGraphs) {
  // Many equal-length families and several members each: the cube, the
  // complete bipartite graph K3,3, the Petersen graph and a 4x4 torus grid.
  std::vector<Graph> graphs;
  {
    // Node numbers are the cube's corners as three bits, and an edge flips one bit. Adding it from
    // the end where the bit is clear gives each of the 12 edges once.
    std::vector<Endpoints> e;
    for (std::uint32_t u = 0; u < 8; ++u)
      for (std::uint32_t bit = 1; bit < 8; bit <<= 1)
        if ((u & bit) == 0) e.emplace_back(NodeId(u), NodeId(u | bit));
    graphs.push_back(Graph::new_(8, e));
  }
  {
    std::vector<Endpoints> e;
    for (std::uint32_t a = 0; a < 3; ++a)
      for (std::uint32_t b = 3; b < 6; ++b) e.emplace_back(NodeId(a), NodeId(b));
    graphs.push_back(Graph::new_(6, e));
  }
  {
    std::vector<Endpoints> e;
    // Outer ring 0 to 4, a spoke from i to i + 5, and an inner star that joins every second node,
    // for 15 edges.
    for (std::uint32_t i = 0; i < 5; ++i) {
      e.emplace_back(NodeId(i), NodeId((i + 1) % 5));
      e.emplace_back(NodeId(i), NodeId(i + 5));
      e.emplace_back(NodeId(i + 5), NodeId((i + 2) % 5 + 5));
    }
    graphs.push_back(Graph::new_(10, e));
  }
  {
    std::vector<Endpoints> e;
    // Each node adds its right and lower neighbour with wrap-around, for 32 edges. Rows and
    // columns close into four-cycles of the same length as the grid's squares.
    for (std::uint32_t r = 0; r < 4; ++r)
      for (std::uint32_t c = 0; c < 4; ++c) {
        e.emplace_back(NodeId(r * 4 + c), NodeId(r * 4 + (c + 1) % 4));
        e.emplace_back(NodeId(r * 4 + c), NodeId(((r + 1) % 4) * 4 + c));
      }
    graphs.push_back(Graph::new_(16, e));
  }
  for (std::size_t i = 0; i < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    check_relevant(graphs[i]);
  }
}

// The list `enumerate_relevant_cycles` returns is the search's visit order,
// also where it reads small blocks from their cycle space: fused, spiro and
// bridged ring systems under random numbering, and blocks where a family has
// several members (two shortest paths to an end), where the list must follow
// the families rather than the plain order of the cycles.
std::vector<Cycle> searched_relevant(const Graph& g, std::uint64_t limit) {
  std::vector<Cycle> out;
  (void)vesk::graph::visit_relevant_cycles_vismara(g, limit, [&](Cycle&& c) {
    // The visitor takes over each cycle and always continues, so the search runs to its end.
    out.push_back(std::move(c));
    return ControlFlow<int>::continue_();
  });
  return out;
}

// Builds the same graph with shuffled node numbers and edge ids. Roots, ends and the order of the
// output change, while the cycles correspond one to one.
Graph renumbered(const Graph& g, std::mt19937& rng) {
  std::vector<std::uint32_t> label(g.node_count());
  for (std::uint32_t i = 0; i < label.size(); ++i) label[i] = i;
  std::ranges::shuffle(label, rng);
  std::vector<Endpoints> edges;
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
    edges.emplace_back(NodeId(label[a.index()]), NodeId(label[b.index()]));
  }
  std::ranges::shuffle(edges, rng);
  return Graph::new_(g.node_count(), edges);
}

TEST(CycleReference, RelevantCycleListEqualsTheSearchOrder) {
  std::mt19937 rng(131);
  std::vector<Graph> graphs;
  // Two nodes joined by paths of 2, 2 and 3 edges: one family of two
  // five-cycles. Two nodes joined by three paths of 2 edges: three
  // four-cycles, each its own family.
  graphs.push_back(Graph::new_(6, std::vector<Endpoints>{{NodeId(0), NodeId(1)},
                                                         {NodeId(1), NodeId(5)},
                                                         {NodeId(0), NodeId(2)},
                                                         {NodeId(2), NodeId(5)},
                                                         {NodeId(0), NodeId(3)},
                                                         {NodeId(3), NodeId(4)},
                                                         {NodeId(4), NodeId(5)}}));
  graphs.push_back(Graph::new_(5, std::vector<Endpoints>{{NodeId(0), NodeId(1)},
                                                         {NodeId(1), NodeId(2)},
                                                         {NodeId(0), NodeId(3)},
                                                         {NodeId(3), NodeId(2)},
                                                         {NodeId(0), NodeId(4)},
                                                         {NodeId(4), NodeId(2)}}));
  for (int trial = 0; trial < 300; ++trial)
    graphs.push_back(trial % 3 == 0 ? random_ring_chain(rng) : random_rings(rng));
  for (std::size_t i = 0; i < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    // The first pass keeps the numbering as built; the other two use fresh random ones.
    for (int copy = 0; copy < 3; ++copy) {
      const Graph g = copy == 0 ? graphs[i] : renumbered(graphs[i], rng);
      for (const std::uint64_t limit : {std::uint64_t{3}, std::uint64_t{5}, std::uint64_t{6}, std::uint64_t{8}, kAll})
        ASSERT_EQ(vesk::graph::enumerate_relevant_cycles(g, limit), searched_relevant(g, limit)) << "limit " << limit;
    }
  }
}

// --- counts per node and edge ----------------------------------------------

// An (n, n) armchair tube of `layers` layers: 2n zigzag chains along the axis
// (node r * 2n + c is row r of chain c), neighbouring chains joined on
// alternate rows. Its hexagons are the only short cycles; the belts around
// it, 4n long, come in families of many equal shortest paths.
Graph armchair_tube(std::uint32_t n, std::uint32_t layers) {
  const std::uint32_t width = 2 * n;
  const std::uint32_t rows = 2 * layers;
  std::vector<Endpoints> e;
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < width; ++c) {
      // A node with c + r even is joined to the next chain, and one with an odd sum to the
      // previous, so each node has one such edge. The width is even, so the pattern also fits
      // where the last chain meets chain 0.
      if ((c + r) % 2 == 0) e.emplace_back(NodeId(r * width + c), NodeId(r * width + (c + 1) % width));
      if (r + 1 < rows) e.emplace_back(NodeId(r * width + c), NodeId((r + 1) * width + c));
    }
  return Graph::new_(rows * width, e);
}

using Counts = std::vector<std::vector<vesk::graph::RelevantCycleCounts::Entry>>;

// The counts read off the listed cycles (those of three or more edges).
std::pair<Counts, Counts> listed_counts(const Graph& g, std::uint64_t limit) {
  Counts nodes(g.node_count()), edges(g.edge_count());
  // Merges with the last entry only, so lengths must arrive in ascending order: 5, 5, 6 becomes
  // two of length 5 and one of length 6.
  const auto add = [](std::vector<vesk::graph::RelevantCycleCounts::Entry>& row, std::uint32_t length) {
    if (!row.empty() && row.back().length == length)
      ++row.back().count;
    else
      row.push_back({length, 1});
  };
  std::vector<Cycle> cycles = vesk::graph::enumerate_relevant_cycles(g, limit);
  // The listing need not be ordered by length, and `add` depends on that order.
  std::ranges::stable_sort(cycles, {}, &Cycle::length);
  for (const Cycle& c : cycles) {
    if (c.length() < 3) continue;
    const auto length = static_cast<std::uint32_t>(c.length());
    for (const NodeId v : c.nodes) add(nodes[v.index()], length);
    for (const EdgeId e : c.edges) add(edges[e.index()], length);
  }
  return {nodes, edges};
}

// Compares the rows of all nodes and edges, so one that lies on no cycle must have an empty row.
// At limit 2 this holds for the whole graph.
void check_counts(const Graph& g) {
  for (const std::uint64_t limit : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{5}, std::uint64_t{6},
                                    std::uint64_t{8}, std::uint64_t{16}, kAll}) {
    SCOPED_TRACE(limit);
    const auto [nodes, edges] = listed_counts(g, limit);
    const auto counts = vesk::graph::count_relevant_cycles(g, limit);
    for (std::size_t v = 0; v < nodes.size(); ++v) {
      const auto row = counts.node(NodeId::from_index(v));
      ASSERT_EQ(std::vector(row.begin(), row.end()), nodes[v]) << "node " << v;
    }
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const auto row = counts.edge(EdgeId::from_index(e));
      ASSERT_EQ(std::vector(row.begin(), row.end()), edges[e]) << "edge " << e;
    }
  }
}

TEST(RelevantCycleCounts, EqualTheListedCyclesOfRandomGraphs) {
  std::mt19937 rng(137);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const int kind = trial % 4;
    check_counts(kind == 0   ? random_simple(rng, 4, 12, 0.3)
                 : kind == 1 ? random_rings(rng)
                 : kind == 2 ? random_ring_chain(rng)
                             : random_multi(rng));
  }
}

TEST(RelevantCycleCounts, EqualTheListedCyclesOfTubesAndRenumberings) {
  // Narrow tubes (families of many belts each), and the same under random
  // numbering, where roots and ends fall elsewhere.
  std::mt19937 rng(139);
  // The belts are 8, 12, 16 and 20 long. Those of 16 sit exactly at the largest finite limit, and
  // those of 20 are counted only without a limit.
  for (const auto& [n, layers] : {std::pair{2u, 4u}, std::pair{3u, 3u}, std::pair{4u, 3u}, std::pair{5u, 2u}}) {
    SCOPED_TRACE(n);
    const Graph tube = armchair_tube(n, layers);
    check_counts(tube);
    check_counts(renumbered(tube, rng));
  }
}

TEST(RelevantCycleCounts, ListingWithinABudgetOfNodes) {
  // The (4, 4) tube of three layers: 16 hexagons and 117 belts of 16.
  const Graph tube = armchair_tube(4, 3);
  const std::vector<Cycle> all = vesk::graph::enumerate_relevant_cycles(tube, 16);
  // The budget counts the nodes of all listed cycles together: 16 * 6 + 117 * 16 = 1968.
  std::uint64_t nodes = 0;
  for (const Cycle& c : all) nodes += c.length();
  EXPECT_EQ(all.size(), 16u + 117u);
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(tube, 16, nodes), all);
  // One node short gives no list at all rather than a shortened one.
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(tube, 16, nodes - 1), std::nullopt);
  // Below the belts' length only the hexagons are listed.
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(tube, 15, 16 * 6)->size(), 16u);
  // Small blocks (read from their cycle space) and multigraphs alike.
  const Graph triangle =
      Graph::new_(3, std::vector<Endpoints>{{NodeId(0), NodeId(1)}, {NodeId(1), NodeId(2)}, {NodeId(0), NodeId(2)}});
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(triangle, kAll, 3)->size(), 1u);
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(triangle, kAll, 2), std::nullopt);
  const Graph parallel = Graph::new_(2, std::vector<Endpoints>{{NodeId(0), NodeId(1)}, {NodeId(0), NodeId(1)}});
  // Two parallel edges form one cycle of two nodes, so a budget of 2 is just enough.
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(parallel, kAll, 2)->size(), 1u);
  EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(parallel, kAll, 1), std::nullopt);
}

// `copies` disjoint copies of `g`, copy k numbered after copy k - 1.
Graph copies_of(const Graph& g, std::uint32_t copies) {
  std::vector<Endpoints> edges;
  const auto n = static_cast<std::uint32_t>(g.node_count());
  for (std::uint32_t k = 0; k < copies; ++k)
    for (std::size_t e = 0; e < g.edge_count(); ++e) {
      const Endpoints ends = g.edge_endpoints(EdgeId::from_index(e));
      // Copy k is shifted by k * n, so the copies share no node, and its edges come after those of
      // copy k - 1.
      edges.push_back({NodeId(ends.first.value + k * n), NodeId(ends.second.value + k * n)});
    }
  return Graph::new_(std::size_t{copies} * n, edges);
}

TEST(RelevantCycleCounts, ListingBudgetIsPerBlock) {
  // Each block fits the budget one copy fits, through the families (a tube)
  // and through small blocks (triangles, two of them sharing a node) alike.
  const Graph tube = armchair_tube(4, 3);
  std::uint64_t nodes = 0;
  for (const Cycle& c : vesk::graph::enumerate_relevant_cycles(tube, 16)) nodes += c.length();
  const Graph triangle =
      Graph::new_(3, std::vector<Endpoints>{{NodeId(0), NodeId(1)}, {NodeId(1), NodeId(2)}, {NodeId(0), NodeId(2)}});
  // Two triangles that share node 2 are two blocks. They list six nodes in total, yet a budget of
  // 3 is enough for each.
  const Graph bowtie = Graph::new_(5, std::vector<Endpoints>{{NodeId(0), NodeId(1)},
                                                             {NodeId(1), NodeId(2)},
                                                             {NodeId(0), NodeId(2)},
                                                             {NodeId(2), NodeId(3)},
                                                             {NodeId(3), NodeId(4)},
                                                             {NodeId(2), NodeId(4)}});
  const struct {
    const Graph& graph;
    std::uint64_t max_length;
    std::uint64_t budget;  // the least one block fits
  } cases[] = {{tube, 16, nodes}, {triangle, kAll, 3}, {bowtie, kAll, 3}};
  for (const auto& c : cases)
    for (const std::uint32_t k : {1u, 2u, 5u}) {
      const Graph g = copies_of(c.graph, k);
      // The budget stays at one block's need while the copies grow: five triangles list 15 nodes
      // within a budget of 3.
      EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(g, c.max_length, c.budget),
                vesk::graph::enumerate_relevant_cycles(g, c.max_length));
      EXPECT_EQ(vesk::graph::enumerate_relevant_cycles_within(g, c.max_length, c.budget - 1), std::nullopt);
    }
}

}  // namespace
