// Every question each matcher asks and every match it reports, in order,
// against plain recursive restatements of the five matchers (candidate lists
// scanned linearly, a fresh Ullmann matrix per level, ArcMatch arc lists looked
// through from the start) on small random graphs with parallel edges. Ullmann
// and ArcMatch build and revise their candidate tables by a work list, whose
// questions come in an order of their own: for them the matches and their
// order are compared. Self-matches of symmetric graphs under a renumbering,
// where the matchers narrow their candidates as the map grows, report the
// matches the restatements report, in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"

namespace {

using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using A = vesk::graph::SubgraphIsomorphismAlgorithm;
using U = std::uint32_t;

// Answers the predicates from a seeded hash of the pair (no to `reject` pairs
// in 8) and writes down every question and every match.
struct Recorder {
  // The answers depend on the seed, the kind and the pair and on nothing else, so a matcher that
  // repeats a question or asks in another order gets the same reply. That is what makes two traces
  // with equal `seed` and `reject` comparable.
  std::uint64_t seed;
  std::uint64_t reject;
  // One string per event, the pattern id before the host id: "n 2 5" asks about nodes, "e 0 3"
  // about edges, and "m 4 1" reports pattern node 0 on host node 4 and node 1 on host node 1.
  std::vector<std::string> events;

  bool answer(char kind, U a, U b) const {
    // The first id fills the high 32 bits and the second the low ones, so (1, 2) and (2, 1) hash
    // apart. The extra constant for edges keeps the answer for edge pair (3, 5) from simply
    // echoing that for node pair (3, 5).
    std::uint64_t z = seed ^ (std::uint64_t{a} << 32 | b) ^ (kind == 'e' ? 0x9e3779b97f4a7c15ULL : 0);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    // The remainder lies in 0 to 7: with `reject` 0 everything is accepted, with 2 the remainders
    // 0 and 1 are refused, about a quarter of the pairs.
    return (z ^ (z >> 31)) % 8 >= reject;
  }
  bool node(U p, U h) {
    // Written down before the answer is known, so refused questions are part of the trace too.
    events.push_back("n " + std::to_string(p) + " " + std::to_string(h));
    return answer('n', p, h);
  }
  bool edge(U p, U h) {
    events.push_back("e " + std::to_string(p) + " " + std::to_string(h));
    return answer('e', p, h);
  }
  void match(const std::vector<U>& m) {
    std::string s = "m";
    for (const U x : m) s += " " + std::to_string(x);
    events.push_back(s);
  }
};

// Takes the host before the pattern, while the ref_ functions take the pattern first; a swapped
// pair of arguments would still compile, as both are Graphs.
std::vector<std::string> run_build(const A& algorithm, const Graph& host, const Graph& pattern, std::uint64_t seed,
                                   std::uint64_t reject) {
  Recorder r{seed, reject, {}};
  vesk::graph::visit_subgraph_isomorphisms(
      host, pattern, [&](NodeId p, NodeId h) { return r.node(p.value, h.value); },
      [&](EdgeId p, EdgeId h) { return r.edge(p.value, h.value); }, algorithm,
      [&](std::span<const NodeId> m) {
        // The row is indexed by pattern node, the form in which the restatements hand their maps
        // to `match`. Returning continue keeps the enumeration going after a match, so the trace
        // holds the whole search.
        std::vector<U> row;
        for (const NodeId v : m) row.push_back(v.value);
        r.match(row);
        return ControlFlow<>::continue_();
      });
  return r.events;
}

// Counts neighbour entries without folding repeats, unlike Window::simple_degrees. Ullmann,
// ArcMatch and the tie-break of RI use this count, so the two must not be swapped for each other.
U degree(const Graph& g, U v) { return static_cast<U>(g.neighbors(NodeId(v)).size()); }
// Yields a single edge id even when parallel edges join the pair, so callers ask about that one
// edge and not about its siblings.
std::optional<U> find(const Graph& g, U a, U b) {
  const auto e = g.find_edge(NodeId(a), NodeId(b));
  return e ? std::optional<U>(e->value) : std::nullopt;
}

// The degree window of VF2 and RI: degrees count distinct neighbours other
// than the node; a host node takes a pattern node when its degree is at least
// the pattern node's and at most the surplus of host adjacent pairs over
// pattern ones above it. Nothing is searched when the pattern has more pairs
// or no one-to-one choice of host nodes inside the windows exists (found here
// by augmenting paths).
struct Window {
  std::vector<U> pd, hd;
  // The number of host adjacent pairs left over once each pattern pair has taken one. The pairs at
  // a host node beyond its pattern node's degree must all come out of this surplus, which gives
  // the upper bound in `admits`.
  U slack = 0;
  bool feasible = true;

  Window(const Graph& p, const Graph& h) : pd(simple_degrees(p)), hd(simple_degrees(h)) {
    U pp = 0, hp = 0;
    for (const U d : pd) pp += d;
    for (const U d : hd) hp += d;
    // Leaving here also keeps the unsigned subtraction below from wrapping.
    if (pp > hp) {
      feasible = false;
      return;
    }
    // Each adjacent pair is counted at both of its ends, hence the half. A triangle (sum 6) in a
    // complete graph on four nodes (sum 12) leaves a slack of 3.
    slack = (hp - pp) / 2;
    // owner[b] is the pattern node currently holding host node b in the one-to-one choice being
    // built.
    std::vector<std::optional<U>> owner(hd.size());
    // Tries to give pattern node `a` a host node, moving present owners elsewhere when needed.
    // `seen` marks host nodes already tried in this attempt; without it two owners could push each
    // other back and forth without end.
    std::function<bool(U, std::vector<bool>&)> place = [&](U a, std::vector<bool>& seen) {
      for (U b = 0; b < hd.size(); ++b) {
        if (!admits(a, b) || seen[b]) continue;
        seen[b] = true;
        // The recursive call rehouses the present owner first, and `a` takes over b after that has
        // succeeded, so a failed attempt leaves `owner` as it was.
        if (!owner[b] || place(*owner[b], seen)) return owner[b] = a, true;
      }
      return false;
    };
    // Each pattern node starts with a fresh `seen`, since moves that failed before may work for
    // another node. One failure settles the matter: a pattern with more nodes than the host always
    // ends here as infeasible.
    for (U a = 0; a < pd.size() && feasible; ++a) {
      std::vector<bool> seen(hd.size());
      feasible = place(a, seen);
    }
  }
  // Sorting brings repeats together so that `unique` can drop them: the neighbours 3, 1, 3 count
  // as degree 2. Entries leading back to the node itself are left out.
  static std::vector<U> simple_degrees(const Graph& g) {
    std::vector<U> out;
    for (U v = 0; v < g.node_count(); ++v) {
      std::vector<U> others;
      for (const auto e : g.neighbors(NodeId(v)))
        if (e.node.value != v) others.push_back(e.node.value);
      std::sort(others.begin(), others.end());
      out.push_back(static_cast<U>(std::unique(others.begin(), others.end()) - others.begin()));
    }
    return out;
  }
  // The first comparison guards the second, whose unsigned difference would wrap if the host
  // degree were the smaller.
  bool admits(U a, U b) const { return hd[b] >= pd[a] && hd[b] - pd[a] <= slack; }
  // How many host nodes fit pattern node `a`; RI picks its first node by the smallest such count.
  U count(U a) const {
    U n = 0;
    for (U b = 0; b < hd.size(); ++b) n += admits(a, b);
    return n;
  }
};

// VF2 with terminal labels, the next query node scanned at every level; a
// candidate not next to the image of the first mapped neighbour is not asked
// about.
void ref_vf2(const Graph& q, const Graph& t, Recorder& r) {
  // Here q is the pattern and t the host. `core` maps pattern nodes to host nodes and `used` marks
  // the host nodes taken.
  const U qn = static_cast<U>(q.node_count()), tn = static_cast<U>(t.node_count());
  const Window window(q, t);
  if (!window.feasible) return;
  std::vector<std::optional<U>> core(qn);
  std::vector<bool> used(tn);
  // The depth at which a node became adjacent to the mapped part, 0 meaning not yet. As `depth` is
  // raised before labels are written, a real label is at least 1 and cannot be mistaken for none.
  std::vector<U> ql(qn), tl(tn);
  U depth = 0;
  std::function<void()> search = [&] {
    if (depth == qn) {
      std::vector<U> m;
      for (const auto& c : core) m.push_back(*c);
      r.match(m);
      return;
    }
    // qn stands for "none found". An unmapped node bordering the mapped part goes first, lowest id
    // first; failing that, the lowest unmapped id, which happens at the start and when a new
    // component begins. Below full depth one always exists.
    U v = qn;
    for (U i = 0; i < qn && v == qn; ++i)
      if (!core[i] && ql[i]) v = i;
    for (U i = 0; i < qn && v == qn; ++i)
      if (!core[i]) v = i;
    // Stays empty when v has no mapped neighbour; then the whole host is scanned. Otherwise it is
    // the image of the first mapped neighbour in list order.
    std::optional<U> anchor;
    for (const auto entry : q.neighbors(NodeId(v)))
      if (!anchor && core[entry.node.index()]) anchor = *core[entry.node.index()];
    for (U x = 0; x < tn; ++x) {
      // This test must come before the node question, or the trace would gain questions about host
      // nodes that are not adjacent to the anchor.
      if (anchor && !find(t, x, *anchor)) continue;
      // The node question stands last, so it is asked just for candidates that pass the free,
      // window and label tests. Moving it forward would change the trace even though the matches
      // stayed the same.
      if (used[x] || !window.admits(v, x) || (ql[v] && !tl[x]) || !r.node(v, x)) continue;
      bool ok = true;
      for (const auto entry : q.neighbors(NodeId(v))) {
        if (!core[entry.node.index()]) continue;
        const auto h = find(t, x, *core[entry.node.index()]);
        // Each neighbour entry asks with its own pattern edge, and the first missing or refused
        // edge ends the questions for this candidate.
        if (!h || !r.edge(entry.edge.value, *h)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      // Unmapped neighbours on both sides, split into labelled (qt, tt) and unlabelled (qo, to).
      U qt = 0, qo = 0, tt = 0, to = 0;
      for (const auto entry : q.neighbors(NodeId(v)))
        if (!core[entry.node.index()]) ++(ql[entry.node.index()] ? qt : qo);
      for (const auto entry : t.neighbors(NodeId(x)))
        if (!used[entry.node.index()]) ++(tl[entry.node.index()] ? tt : to);
      // The unlabelled ones are compared through the totals, because an unlabelled pattern
      // neighbour may land on a labelled host node. With qt = 1, qo = 1, tt = 2, to = 0 the
      // candidate passes: 1 <= 2 and 2 <= 2.
      if (!(qt <= tt && qt + qo <= tt + to)) continue;
      ++depth;
      core[v] = x;
      used[x] = true;
      // Records just the nodes labelled at this level. Clearing every neighbour on the way back
      // would wipe labels that shallower levels still rely on.
      std::vector<U> nq, nt;
      for (const auto entry : q.neighbors(NodeId(v))) {
        const U n = entry.node.value;
        if (!core[n] && !ql[n]) ql[n] = depth, nq.push_back(n);
      }
      for (const auto entry : t.neighbors(NodeId(x))) {
        const U n = entry.node.value;
        if (!used[n] && !tl[n]) tl[n] = depth, nt.push_back(n);
      }
      search();
      // Undoes the step in full, so the next x meets the same state as the one before it.
      --depth;
      core[v].reset();
      used[x] = false;
      for (const U n : nq) ql[n] = 0;
      for (const U n : nt) tl[n] = 0;
    }
  };
  search();
}

// Ullmann with a fresh copy of the matrix per assignment.
void ref_ullmann(const Graph& p, const Graph& h, Recorder& r) {
  const U pn = static_cast<U>(p.node_count()), hn = static_cast<U>(h.node_count());
  using Matrix = std::vector<std::vector<std::uint8_t>>;
  // Clears cell (i, j) when some pattern neighbour of i has no candidate left among the host
  // neighbours of j across an accepted edge. One cleared cell can take the support from another,
  // so sweeps repeat until one changes nothing; cells are only ever cleared, so this ends.
  auto refine = [&](Matrix& m) {
    for (bool changed = true; changed;) {
      changed = false;
      for (U i = 0; i < pn; ++i)
        for (U j = 0; j < hn; ++j) {
          // A pattern node without neighbours needs no support, so its cells stay as they are.
          if (!m[i][j] || p.neighbors(NodeId(i)).empty()) continue;
          bool keep = !h.neighbors(NodeId(j)).empty();
          for (const auto pe : p.neighbors(NodeId(i))) {
            if (!keep) break;
            bool found = false;
            for (const auto he : h.neighbors(NodeId(j)))
              if (m[pe.node.index()][he.node.index()] && r.edge(pe.edge.value, he.edge.value)) {
                found = true;
                break;
              }
            keep = found;
          }
          if (!keep) m[i][j] = 0, changed = true;
        }
    }
  };
  Matrix first(pn, std::vector<std::uint8_t>(hn));
  // The degree test comes first and spares the node question for host nodes with too few neighbour
  // entries.
  for (U i = 0; i < pn; ++i)
    for (U j = 0; j < hn; ++j) first[i][j] = degree(h, j) >= degree(p, i) && r.node(i, j);
  refine(first);
  std::vector<U> map(pn);
  std::vector<bool> used(hn);
  // Pattern nodes are assigned in id order, so level d fills map[d] and map[0] to map[d - 1] are
  // already set.
  std::function<void(U, const Matrix&)> search = [&](U d, const Matrix& m) {
    if (d == pn) return r.match(map);
    for (U j = 0; j < hn; ++j) {
      if (!m[d][j] || used[j]) continue;
      bool ok = true;
      for (const auto pe : p.neighbors(NodeId(d))) {
        // Later neighbours have no image yet; this edge is checked when their own turn comes.
        if (pe.node.value >= d) continue;
        const auto e = find(h, j, map[pe.node.index()]);
        if (!e || !r.edge(pe.edge.value, *e)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      // The copy leaves `m` intact for the next j, so nothing but `used` has to be undone
      // afterwards. Row d shrinks to column j and column j is closed to the other rows, then
      // refinement spreads the effect.
      Matrix copy = m;
      for (U c = 0; c < hn; ++c)
        if (c != j) copy[d][c] = 0;
      for (U k = 0; k < pn; ++k)
        if (k != d) copy[k][j] = 0;
      refine(copy);
      // An unassigned pattern node with an empty row can no longer be placed, so the branch is
      // given up before descending.
      bool rows = true;
      for (U k = d + 1; k < pn; ++k) {
        bool any = false;
        for (U c = 0; c < hn; ++c) any = any || copy[k][c];
        rows = rows && any;
      }
      if (!rows) continue;
      map[d] = j;
      used[j] = true;
      search(d + 1, copy);
      used[j] = false;
    }
  };
  search(0, first);
}

// RI: static order, parent lists, candidates from the first parent's image.
void ref_ri(const Graph& p, const Graph& h, Recorder& r) {
  const U pn = static_cast<U>(p.node_count()), hn = static_cast<U>(h.node_count());
  std::vector<U> order;
  std::vector<bool> ordered(pn);
  std::vector<U> counter(pn);
  // `counter` holds, for each node, how many of its neighbour entries lead to ordered nodes. The
  // choice below reads it to tell neighbours bordering the ordered part from those further off.
  auto append = [&](U v) {
    order.push_back(v);
    ordered[v] = true;
    for (const auto e : p.neighbors(NodeId(v))) ++counter[e.node.index()];
  };
  const Window window(p, h);
  if (!window.feasible) return;
  // The first node: the fewest host nodes fitting its degree, then the
  // largest degree, then the highest id.
  U start = 0;
  // The degree is negated so that a larger one compares as smaller, and `<=` lets a later node win
  // a tie.
  for (U v = 0; v < pn; ++v)
    if (std::pair(window.count(v), -static_cast<int>(degree(p, v))) <=
        std::pair(window.count(start), -static_cast<int>(degree(p, start))))
      start = v;
  // Appended without a check, so the pattern must have at least one node; the tests draw no empty
  // ones.
  append(start);
  while (order.size() < pn) {
    std::optional<std::tuple<U, U, U>> best_key;
    U best = 0;
    for (U v = 0; v < pn; ++v) {
      if (ordered[v]) continue;
      // Neighbours already ordered (a), unordered but next to an ordered node (b), and the rest
      // (c). The tuple compares from the left, so {2, 0, 0} beats {1, 3, 3}. The strict `>` keeps
      // the lowest id on a tie, the reverse of the rule for the first node.
      U a = 0, b = 0, c = 0;
      for (const auto e : p.neighbors(NodeId(v))) ++(ordered[e.node.index()] ? a : counter[e.node.index()] > 0 ? b : c);
      if (!best_key || std::tuple{a, b, c} > *best_key) best_key = std::tuple{a, b, c}, best = v;
    }
    append(best);
  }
  // The inverse of `order`: the place at which each node is matched.
  std::vector<U> position(pn);
  for (U c = 0; c < pn; ++c) position[order[c]] = c;
  // For each place, the earlier neighbours as (place, pattern edge id) in neighbour list order.
  // The first entry supplies the candidates, so this order shows in the trace.
  std::vector<std::vector<std::pair<U, U>>> parents(pn);
  for (U c = 0; c < pn; ++c)
    for (const auto e : p.neighbors(NodeId(order[c])))
      if (position[e.node.index()] < c) parents[c].emplace_back(position[e.node.index()], e.edge.value);
  // Indexed by place in the order, not by node id; a finished map is turned back into node ids
  // before it is reported.
  std::vector<U> assignment(pn);
  std::vector<bool> used(hn);
  std::function<void(U)> search = [&](U d) {
    if (d == pn) {
      std::vector<U> out(pn);
      for (U i = 0; i < pn; ++i) out[order[i]] = assignment[i];
      return r.match(out);
    }
    const U v = order[d];
    // Host nodes are tried in the neighbour order of the first parent's image, not in id order. A
    // host node listed twice there is tried twice and can report its matches twice.
    std::vector<U> candidates;
    if (parents[d].empty())
      for (U x = 0; x < hn; ++x) candidates.push_back(x);
    else
      for (const auto e : h.neighbors(NodeId(assignment[parents[d][0].first]))) candidates.push_back(e.node.value);
    for (const U x : candidates) {
      if (used[x] || !window.admits(v, x) || !r.node(v, x)) continue;
      bool ok = true;
      // The first parent is checked again here although its image supplied x: being a neighbour
      // says nothing yet about whether the edge is accepted.
      for (const auto& [q, e] : parents[d]) {
        const auto f = find(h, x, assignment[q]);
        if (!f || !r.edge(e, *f)) {
          ok = false;
          break;
        }
      }
      if (!ok) continue;
      assignment[d] = x;
      used[x] = true;
      search(d + 1);
      // assignment[d] needs no reset, since it is overwritten before any deeper level reads it
      // again.
      used[x] = false;
    }
  };
  search(0);
}

// Ray-Kirsch: the pattern edges in depth-first order, isolated nodes last.
void ref_ray_kirsch(const Graph& p, const Graph& h, Recorder& r) {
  const U pn = static_cast<U>(p.node_count()), hn = static_cast<U>(h.node_count());
  // Each entry is (from, to, pattern edge id), directed the way the walk met the edge.
  std::vector<std::tuple<U, U, U>> triples;
  std::vector<bool> visited(pn), seen(p.edge_count());
  std::function<void(U)> dfs = [&](U v) {
    visited[v] = true;
    for (const auto e : p.neighbors(NodeId(v))) {
      // An edge shows up at both of its ends, so `seen` lets it in once. It is recorded before the
      // walk descends, which puts the edge leading to a node ahead of the edges found from that
      // node.
      if (!seen[e.edge.index()]) seen[e.edge.index()] = true, triples.emplace_back(v, e.node.value, e.edge.value);
      if (!visited[e.node.index()]) dfs(e.node.value);
    }
  };
  for (U i = 0; i < pn; ++i)
    if (!visited[i]) dfs(i);
  // Nodes without edges occur in no triple, so the search over triples would leave them without an
  // image.
  std::vector<U> isolated;
  for (U i = 0; i < pn; ++i)
    if (degree(p, i) == 0) isolated.push_back(i);
  std::vector<std::optional<U>> image(pn);
  std::vector<bool> used(hn);
  // Places one isolated node per call and recurses for the rest; `i` has already moved past it.
  // The report below is reached once none is left, when each image is set and can be read.
  std::function<void(std::size_t)> finish = [&](std::size_t i) {
    while (i < isolated.size()) {
      const U v = isolated[i++];
      if (image[v]) continue;
      for (U y = 0; y < hn; ++y)
        if (!used[y] && r.node(v, y)) image[v] = y, used[y] = true, finish(i), image[v].reset(), used[y] = false;
      return;
    }
    std::vector<U> m;
    for (const auto& x : image) m.push_back(*x);
    r.match(m);
  };
  std::function<void(std::size_t)> search;
  // Gives u a free neighbour of x. The edge asked about is the entry being walked, so parallel
  // host edges are tried one by one, whereas `find` would settle on one.
  auto extend = [&](std::size_t k, U u, U x, U e) {
    for (const auto entry : h.neighbors(NodeId(x))) {
      const U y = entry.node.value;
      if (used[y]) continue;
      if (r.node(u, y) && r.edge(e, entry.edge.value))
        image[u] = y, used[y] = true, search(k + 1), image[u].reset(), used[y] = false;
    }
  };
  search = [&](std::size_t k) {
    for (; k < triples.size(); ++k) {
      const auto [a, b, e] = triples[k];
      if (!image[a] && image[b]) return extend(k, a, *image[b], e);
      // Places just `a` and calls the search with the same k, so this triple is met again with one
      // end mapped and goes through `extend`.
      if (!image[a] && !image[b]) {
        for (U x = 0; x < hn; ++x)
          if (!used[x] && r.node(a, x)) image[a] = x, used[x] = true, search(k), image[a].reset(), used[x] = false;
        return;
      }
      if (!image[b]) return extend(k, b, *image[a], e);
      // Both ends are mapped, so the edge closes a cycle and offers no choice: it either holds and
      // the loop moves to the next triple, or the branch ends.
      const auto f = find(h, *image[a], *image[b]);
      if (!f || !r.edge(e, *f)) return;
    }
    finish(0);
  };
  search(0);
}

// ArcMatch: domains, arc table as a plain map of lists (a later list under the
// same key keeps only the pairs the earlier one holds), path reduction, order
// and search, every list walked from its start.
void ref_arc_match(const Graph& p, const Graph& h, std::uint64_t path_length, Recorder& r) {
  const U pn = static_cast<U>(p.node_count()), hn = static_cast<U>(h.node_count());
  std::vector<std::vector<std::uint8_t>> dom(pn, std::vector<std::uint8_t>(hn));
  for (U i = 0; i < pn; ++i)
    for (U j = 0; j < hn; ++j) dom[i][j] = degree(h, j) >= degree(p, i) && r.node(i, j);
  // Clears from the domain of u the host nodes with no neighbour in the domain of w across an
  // accepted edge, and tells whether any went.
  auto reduce = [&](U u, U w, U e) {
    bool removed = false;
    for (U j = 0; j < hn; ++j) {
      if (!dom[u][j]) continue;
      bool found = false;
      for (const auto he : h.neighbors(NodeId(j)))
        if (dom[w][he.node.index()] && r.edge(e, he.edge.value)) {
          found = true;
          break;
        }
      if (!found) dom[u][j] = 0, removed = true;
    }
    return removed;
  };
  // The `u < pe.node.value` test visits each pattern edge from its lower end, and both directions
  // are reduced there. The sweeps repeat because a smaller domain can take support from others.
  for (bool changed = true; changed;) {
    changed = false;
    for (U u = 0; u < pn; ++u)
      for (const auto pe : p.neighbors(NodeId(u)))
        if (u < pe.node.value) {
          if (reduce(u, pe.node.value, pe.edge.value)) changed = true;
          if (reduce(pe.node.value, u, pe.edge.value)) changed = true;
        }
  }
  using Pairs = std::vector<std::pair<U, U>>;
  // arcs[{u, w}] lists the host pairs (x, y) that may serve as the images of u and w.
  std::map<std::pair<U, U>, Pairs> arcs;
  // Writes both directions together, so (x, y) is under {u, w} exactly when (y, x) is under {w,
  // u}. The swapped list keeps the order of the original; since the search walks these lists, that
  // order decides the order of the matches.
  auto store = [&](U u, U w, Pairs list) {
    Pairs swapped;
    for (const auto& [x, y] : list) swapped.emplace_back(y, x);
    arcs[{u, w}] = std::move(list);
    arcs[{w, u}] = std::move(swapped);
  };
  for (U u = 0; u < pn; ++u)
    for (const auto pe : p.neighbors(NodeId(u))) {
      const U w = pe.node.value;
      if (u >= w) continue;
      Pairs list;
      for (U x = 0; x < hn; ++x)
        if (dom[u][x])
          for (const auto he : h.neighbors(NodeId(x)))
            if (dom[w][he.node.index()] && r.edge(pe.edge.value, he.edge.value)) list.emplace_back(x, he.node.value);
      // A parallel pattern edge meets the same key again and both edges must hold. If the first
      // left (0, 1), (0, 2) and the second finds (0, 2), (3, 4), just (0, 2) remains.
      if (const auto it = arcs.find({u, w}); it != arcs.end())
        std::erase_if(list, [&](std::pair<U, U> a) {
          return std::find(it->second.begin(), it->second.end(), a) == it->second.end();
        });
      store(u, w, std::move(list));
    }

  // Lengths up to 2 skip the path reduction, so ArcMatch{0} goes straight from the arc lists to
  // the ordering.
  if (path_length > 2) {
    std::vector<std::pair<U, U>> edges;
    for (U u = 0; u < pn; ++u)
      for (const auto pe : p.neighbors(NodeId(u)))
        if (u < pe.node.value) edges.emplace_back(u, pe.node.value);
    // Brings an arc list in line with the present domains. It returns false when nothing was lost,
    // which is what lets the loop in `verify` come to rest.
    auto drop = [&](U u, U w) {
      Pairs kept;
      for (const auto& [x, y] : arcs.at({u, w}))
        if (dom[u][x] && dom[w][y]) kept.emplace_back(x, y);
      if (kept.size() == arcs.at({u, w}).size()) return false;
      store(u, w, std::move(kept));
      return true;
    };
    // Removes from the domain of the path's first node each host node from which the path cannot
    // be walked through the arc lists over distinct host nodes. A closed path names its first node
    // again at the end and must return to where it began.
    auto verify = [&](const std::vector<U>& path, bool closed) {
      const std::size_t m = path.size();
      std::vector<U> walk;
      // Extends `walk` by one step and backtracks on failure. On success the walk is left filled
      // in; the caller resets it for the next start.
      std::function<bool()> complete = [&]() -> bool {
        const std::size_t j = walk.size();
        if (j == m) return true;
        const auto it = arcs.find({path[j - 1], path[j]});
        if (it == arcs.end()) return false;
        for (const auto& [x, y] : it->second) {
          if (x != walk[j - 1]) continue;
          // The last step of a closed path has to land on walk[0], which the distinctness test
          // below would refuse, so it is handled first.
          if (closed && j == m - 1) {
            if (y == walk[0]) return true;
            continue;
          }
          if (std::find(walk.begin(), walk.end(), y) != walk.end()) continue;
          walk.push_back(y);
          if (complete()) return true;
          walk.pop_back();
        }
        return false;
      };
      std::vector<U> xs;
      for (U x = 0; x < hn; ++x)
        if (dom[path[0]][x]) xs.push_back(x);
      bool removed = false;
      for (const U x : xs) {
        walk.assign(1, x);
        if (!complete()) dom[path[0]][x] = 0, removed = true;
      }
      if (!removed) return;
      for (const auto& [u, w] : edges)
        if (u == path[0] || w == path[0]) drop(u, w);
      if (edges.empty()) return;
      // Domains and arc lists now shrink each other in turn: a lost host node removes its pairs,
      // and a host node left without a pair on some edge leaves its domain. The loop stops once a
      // full pass changes neither.
      for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [u, w] : edges)
          if (drop(u, w)) changed = true;
        for (const auto& [u, w] : edges) {
          auto starts = [&](U a, U b, U x) {
            for (const auto& pr : arcs.at({a, b}))
              if (pr.first == x) return true;
            return false;
          };
          for (U x = 0; x < hn; ++x)
            if (dom[u][x] && !starts(u, w, x)) dom[u][x] = 0, changed = true;
          for (U y = 0; y < hn; ++y)
            if (dom[w][y] && !starts(w, u, y)) dom[w][y] = 0, changed = true;
        }
      }
    };
    std::vector<U> path;
    // Walks the simple pattern paths from a start node. A path is verified when it reaches
    // `path_length` nodes, or when it has three or more and cannot grow; a cycle when an edge
    // leads back to the start. For a triangle and length 4, the path 0, 1, 2 is verified both
    // closed and open.
    std::function<void()> walk = [&] {
      const std::size_t k = path.size();
      bool extended = false;
      std::vector<U> next;
      for (const auto pe : p.neighbors(NodeId(path.back()))) next.push_back(pe.node.value);
      for (const U w : next) {
        if (w == path[0]) {
          // Two nodes and back would be a single edge, not a cycle. As a path of full length is
          // not walked further, length 3 closes no cycles at all.
          if (k >= 3) {
            auto closed = path;
            closed.push_back(path[0]);
            verify(closed, true);
          }
          continue;
        }
        if (std::find(path.begin(), path.end(), w) != path.end()) continue;
        path.push_back(w);
        if (path.size() == path_length)
          verify(path, false);
        else
          walk();
        path.pop_back();
        extended = true;
      }
      if (!extended && k >= 3) verify(path, false);
    };
    for (U s = 0; s < pn; ++s) path.assign(1, s), walk();
  }

  // Domain sizes after all reductions; the order is built from these and the domains do not change
  // again.
  std::vector<std::size_t> size(pn);
  for (U v = 0; v < pn; ++v) size[v] = static_cast<std::size_t>(std::count(dom[v].begin(), dom[v].end(), 1));
  auto singleton = [&](U v) { return size[v] == 1; };
  // Singletons are excluded, so a node with one neighbour and one candidate is ordered in the
  // first phase and not again in the tail.
  auto leaf = [&](U v) { return degree(p, v) == 1 && !singleton(v); };
  std::vector<bool> ordered(pn);
  std::vector<U> order;
  auto touches = [&](U v) {
    for (const auto pe : p.neighbors(NodeId(v)))
      if (ordered[pe.node.index()]) return true;
    return false;
  };
  // Orders the nodes `admit` accepts, one per round, until none is left. Nodes next to an ordered
  // one are preferred, and the frontier is worked out anew each round because every choice can
  // extend it.
  auto phase = [&](auto admit) {
    for (;;) {
      std::vector<U> candidates, frontier;
      for (U v = 0; v < pn; ++v)
        if (!ordered[v] && admit(v)) candidates.push_back(v);
      if (candidates.empty()) return;
      for (const U v : candidates)
        if (touches(v)) frontier.push_back(v);
      const auto& pool = frontier.empty() ? candidates : frontier;
      std::optional<std::tuple<int, int, int, int, std::size_t, U>> best;
      for (const U v : pool) {
        int o = 0, f = 0, t = 0;
        for (const auto pe : p.neighbors(NodeId(v))) ++(ordered[pe.node.index()] ? o : touches(pe.node.value) ? f : t);
        // The smallest key wins, so the negated counts favour more ordered neighbours, then more
        // frontier ones, then more others, then the higher degree. Next comes the smaller domain,
        // and the id makes the choice unique.
        const auto key = std::tuple{-o, -f, -t, -static_cast<int>(degree(p, v)), size[v], v};
        if (!best || key < *best) best = key;
      }
      ordered[std::get<5>(*best)] = true;
      order.push_back(std::get<5>(*best));
    }
  };
  phase(singleton);
  phase([&](U v) { return !singleton(v) && !leaf(v); });
  std::vector<U> tail;
  for (U v = 0; v < pn; ++v)
    if (!ordered[v] && leaf(v)) tail.push_back(v);
  // Larger domains go first, and the stable sort leaves equal ones in id order.
  std::stable_sort(tail.begin(), tail.end(), [&](U a, U b) { return size[a] > size[b]; });
  order.insert(order.end(), tail.begin(), tail.end());

  std::vector<std::optional<U>> image(pn);
  std::vector<bool> used(hn);
  std::function<void(std::size_t)> search = [&](std::size_t d) {
    if (d == pn) {
      std::vector<U> m;
      for (const auto& x : image) m.push_back(*x);
      return r.match(m);
    }
    const U v = order[d];
    // The neighbours of v that already have images. The search asks no predicate any more: the
    // accepted pairs are all in `dom` and `arcs`.
    std::vector<U> parents;
    for (const auto pe : p.neighbors(NodeId(v)))
      if (image[pe.node.index()]) parents.push_back(pe.node.value);
    auto place = [&](U y) { image[v] = y, used[y] = true, search(d + 1), image[v].reset(), used[y] = false; };
    if (parents.empty()) {
      for (U x = 0; x < hn; ++x)
        if (dom[v][x] && !used[x]) place(x);
      return;
    }
    // The parent with the shortest arc list supplies the candidates, the first one on a tie.
    // Another pivot would give the same matches, possibly in another order.
    U pivot = parents[0];
    for (const U q : parents)
      if (arcs.at({q, v}).size() < arcs.at({pivot, v}).size()) pivot = q;
    for (const auto& [x, y] : arcs.at({pivot, v})) {
      if (x != *image[pivot] || used[y]) continue;
      bool ok = true;
      // The pair must be listed for each mapped neighbour, not just for the pivot.
      for (const U q : parents) {
        const auto& list = arcs.at({v, q});
        ok = ok && std::find(list.begin(), list.end(), std::pair<U, U>{y, *image[q]}) != list.end();
      }
      if (ok) place(y);
    }
  };
  search(0);
}

// Draws m edges with repeats allowed, which is where parallel edges come from. Below two nodes
// there are none to draw, and `n - 1` would be a zero divisor.
Graph random_multigraph(std::mt19937& rng, U n, U m) {
  std::vector<Endpoints> edges;
  if (n >= 2)
    for (U i = 0; i < m; ++i) {
      const U a = rng() % n;
      U b = rng() % (n - 1);
      // Skips over `a` so that no edge joins a node to itself: with n = 4 and a = 1 the draws 0,
      // 1, 2 become 0, 2, 3.
      if (b >= a) ++b;
      edges.emplace_back(NodeId(a), NodeId(b));
    }
  return Graph::new_(n, edges);
}

// The reported matches of a trace, in order.
std::vector<std::string> reported(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e[0] == 'm') out.push_back(e);
  return out;
}

TEST(SubgraphMatcherTraces, EveryMatcherAsksAndReportsInTheDescribedOrder) {
  std::mt19937 rng(2828);
  std::size_t matches = 0;
  for (int round = 0; round < 1000; ++round) {
    // The host has 1 to 7 nodes and the pattern 1 to 5, never more than the host.
    const U hn = 1 + rng() % 7, pn = 1 + rng() % std::min<U>(hn, 5);
    // Mostly simple graphs; every fourth round has parallel edges on both sides.
    const bool multi = round % 4 == 0;
    // In the other rounds the edge count is 0 and this graph is a mere placeholder, replaced by
    // the simple one below.
    const Graph host = random_multigraph(rng, hn, multi ? rng() % (2 * hn + 1) : 0);
    const Graph pattern = random_multigraph(rng, pn, multi ? rng() % (pn + 2) : 0);
    const Graph simple_host = [&] {
      if (multi) return host;
      std::vector<Endpoints> e;
      for (U a = 0; a < hn; ++a)
        for (U b = a + 1; b < hn; ++b)
          if (rng() % 2) e.emplace_back(NodeId(b), NodeId(a));
      return Graph::new_(hn, e);
    }();
    const Graph simple_pattern = [&] {
      if (multi) return pattern;
      std::vector<Endpoints> e;
      for (U a = 0; a < pn; ++a)
        for (U b = a + 1; b < pn; ++b)
          if (rng() % 3) e.emplace_back(NodeId(a), NodeId(b));
      return Graph::new_(pn, e);
    }();
    const std::uint64_t seed = rng();
    const std::uint64_t reject = round % 5;  // from accepting everything to rejecting half
    // A fresh recorder with the round's seed for each restatement, so it hears the same answers as
    // the matcher it is compared with.
    auto reference = [&](auto fn) {
      Recorder r{seed, reject, {}};
      fn(r);
      return r.events;
    };
    const Graph& h = simple_host;
    const Graph& p = simple_pattern;
    const auto vf2 = reference([&](Recorder& r) { ref_vf2(p, h, r); });
    for (const auto& e : vf2) matches += e[0] == 'm';
    // Here the whole trace must agree, questions included; Ullmann and ArcMatch below are cut down
    // to their matches first.
    EXPECT_EQ(run_build(A{A::Vf2{}}, h, p, seed, reject), vf2) << "Vf2 round " << round;
    EXPECT_EQ(reported(run_build(A{A::Ullmann{}}, h, p, seed, reject)),
              reported(reference([&](Recorder& r) { ref_ullmann(p, h, r); })))
        << "Ullmann round " << round;
    EXPECT_EQ(run_build(A{A::Ri{}}, h, p, seed, reject), reference([&](Recorder& r) { ref_ri(p, h, r); }))
        << "Ri round " << round;
    EXPECT_EQ(run_build(A{A::RayKirsch{}}, h, p, seed, reject),
              reference([&](Recorder& r) { ref_ray_kirsch(p, h, r); }))
        << "RayKirsch round " << round;
    for (const std::uint64_t length : {0u, 3u, 4u, 6u})
      EXPECT_EQ(reported(run_build(A{A::ArcMatch{length}}, h, p, seed, reject)),
                reported(reference([&](Recorder& r) { ref_arc_match(p, h, length, r); })))
          << "ArcMatch(" << length << ") round " << round;
  }
  // Guards against rounds that agree merely because both sides find nothing.
  EXPECT_GT(matches, 500u) << "the rounds find matches";
}

// Graphs with many automorphisms, on `n` nodes (at least 4).
Graph symmetric_graph(std::mt19937& rng, U n) {
  // `n` is a copy that some shapes replace, so the result can have a different node count than was
  // asked for; callers should read it from the graph.
  std::vector<Endpoints> e;
  auto add = [&](U a, U b) { e.emplace_back(NodeId(a), NodeId(b)); };
  switch (rng() % 6) {
    case 0:  // a ring
      for (U i = 0; i < n; ++i) add(i, (i + 1) % n);
      break;
    case 1: {  // a prism: two rings joined rung by rung
      // A ring needs at least three nodes, so n = 4 or 5 gives k = 3 and a prism of six nodes.
      const U k = std::max<U>(n / 2, 3);
      n = 2 * k;
      for (U i = 0; i < k; ++i) add(i, (i + 1) % k), add(k + i, k + (i + 1) % k), add(i, k + i);
      break;
    }
    case 2:  // the Petersen graph
      n = 10;
      // An outer ring on 0 to 4, a spoke from each i to 5 + i, and an inner star that joins every
      // second node.
      for (U i = 0; i < 5; ++i) add(i, (i + 1) % 5), add(i, 5 + i), add(5 + i, 5 + (i + 2) % 5);
      break;
    case 3: {  // a complete bipartite graph
      // Between 1 and n - 1, so neither side is empty.
      const U a = 1 + rng() % (n - 1);
      for (U i = 0; i < a; ++i)
        for (U j = a; j < n; ++j) add(i, j);
      break;
    }
    case 4:  // the cube
      n = 8;
      // Node ids are read as three bits and an edge flips one of them. Adding it just from the end
      // where the bit is 0 gives each edge once: node 3 adds 3 to 7 and nothing else.
      for (U i = 0; i < 8; ++i)
        for (U b = 1; b < 8; b <<= 1)
          if ((i & b) == 0) add(i, i | b);
      break;
    default:  // a random graph
      for (U a = 0; a < n; ++a)
        for (U b = a + 1; b < n; ++b)
          if (rng() % 2) add(a, b);
  }
  return Graph::new_(n, e);
}

// `g` with each edge doubled at odds of one in `odds` (none when 0).
Graph with_doubled_edges(std::mt19937& rng, const Graph& g, U odds) {
  std::vector<Endpoints> e;
  for (U k = 0; k < g.edge_count(); ++k) {
    e.push_back(g.edge_endpoints(EdgeId(k)));
    // The zero test comes first: it avoids a division by zero and draws nothing from `rng`. The
    // copy follows its original, so later edges get higher ids than in `g`.
    if (odds != 0 && rng() % odds == 0) e.push_back(g.edge_endpoints(EdgeId(k)));
  }
  return Graph::new_(g.node_count(), e);
}

// `g` with its nodes renumbered, its edges shuffled and their ends swapped at random.
Graph renumbered(std::mt19937& rng, const Graph& g) {
  // perm[old id] is the new id.
  std::vector<U> perm(g.node_count());
  std::iota(perm.begin(), perm.end(), 0u);
  std::shuffle(perm.begin(), perm.end(), rng);
  std::vector<Endpoints> e;
  for (U k = 0; k < g.edge_count(); ++k) {
    const auto [a, b] = g.edge_endpoints(EdgeId(k));
    if (rng() % 2)
      e.emplace_back(NodeId(perm[a.index()]), NodeId(perm[b.index()]));
    else
      e.emplace_back(NodeId(perm[b.index()]), NodeId(perm[a.index()]));
  }
  // Shuffling gives the edges new ids as well, so a matcher cannot succeed by pairing equal edge
  // ids.
  std::shuffle(e.begin(), e.end(), rng);
  return Graph::new_(g.node_count(), e);
}

// The events of `search(adapter, node predicate, edge predicate)`: a
// matcher's own search run with the recorder and without the cells.
template <class Search>
std::vector<std::string> own_search(const Graph& pattern, std::uint64_t seed, std::uint64_t reject, Search search) {
  Recorder r{seed, reject, {}};
  auto visitor = [&](std::span<const NodeId> m) {
    std::vector<U> row;
    for (const NodeId v : m) row.push_back(v.value);
    r.match(row);
    return ControlFlow<>::continue_();
  };
  // The adapter, `np` and `ep` are named variables because the callers' lambdas take them by
  // non-const reference.
  vesk::graph::MatchAdapter<decltype(visitor)> adapter(visitor, pattern.node_count());
  auto np = [&](NodeId p, NodeId h) { return r.node(p.value, h.value); };
  auto ep = [&](EdgeId p, EdgeId h) { return r.edge(p.value, h.value); };
  search(adapter, np, ep);
  return r.events;
}

std::vector<std::string> vf2rdkit_without_cells(const Graph& host, const Graph& pattern, std::uint64_t seed,
                                                std::uint64_t reject) {
  namespace vf2_rdkit = vesk::graph::vf2_rdkit;
  return own_search(pattern, seed, reject, [&](auto& adapter, auto& np, auto& ep) {
    const vf2_rdkit::Plan plan = vf2_rdkit::plan(pattern);
    // One slot per pattern node, all starting as unset, while `used` has one per host node; mixing
    // up the two sizes would go unnoticed when pattern and host are equally large, as in the test
    // below.
    std::vector<std::uint64_t> assignment(pattern.node_count(), vf2_rdkit::unset);
    std::vector<std::uint8_t> used(host.node_count(), 0);
    std::vector<std::uint64_t> output(pattern.node_count(), 0);
    vf2_rdkit::vf2rdkit_search(host, plan, std::span(assignment), std::span(used), np, ep, std::span(output), adapter);
  });
}

std::vector<std::string> ri_without_cells(const Graph& host, const Graph& pattern, std::uint64_t seed,
                                          std::uint64_t reject) {
  namespace ri = vesk::graph::ri;
  return own_search(pattern, seed, reject, [&](auto& adapter, auto& np, auto& ep) {
    const vesk::graph::DegreeWindow window(pattern, host);
    // Ends with an empty trace when no placement fits the degrees, as ref_ri does.
    if (!window.feasible()) return;
    // The parent lists are built from the finished order, so the order has to come first.
    const std::vector<NodeId> order = ri::ri_order(pattern, ri::ri_first(pattern, window));
    const ri::ParentLists parents = ri::ri_parents(pattern, order);
    std::vector<std::uint64_t> assignment(pattern.node_count(), 0);
    std::vector<std::uint8_t> used(host.node_count(), 0);
    std::vector<std::uint64_t> output(pattern.node_count(), 0);
    ri::ri_search(host, std::span<const NodeId>(order), parents, 0, std::span(assignment), std::span(used),
                  std::nullopt, np, ep, std::span(output), adapter, &window);
  });
}

TEST(SubgraphMatcherTraces, SelfMatchesOfSymmetricGraphsReportWhatTheRestatementsReport) {
  std::mt19937 rng(6161);
  std::size_t matches = 0;
  for (int round = 0; round < 300; ++round) {
    // Every third round has some edges doubled.
    const bool multi = round % 3 == 2;
    // Sizes of 4 to 8 are requested. In the rounds with doubling, each edge is doubled with odds
    // of one in three.
    const Graph p = with_doubled_edges(rng, symmetric_graph(rng, 4 + rng() % 5), multi ? 3 : 0);
    // The host is the pattern under new ids, so when everything is accepted at least one match
    // exists.
    const Graph h = renumbered(rng, p);
    const std::uint64_t seed = rng();
    // Every other round accepts everything; the others reject one pair in 8 or in 4.
    const std::uint64_t reject = round % 2 == 0 ? 0 : 1 + rng() % 2;
    auto reference = [&](auto fn) {
      Recorder r{seed, reject, {}};
      fn(r);
      return reported(r.events);
    };
    // Vf2Rdkit has no plain restatement here; its own search without the cells serves as the
    // reference, and its matches are the ones counted for the final check.
    const auto vf2rdkit = reported(vf2rdkit_without_cells(h, p, seed, reject));
    matches += vf2rdkit.size();
    EXPECT_EQ(reported(run_build(A{A::Vf2Rdkit{}}, h, p, seed, reject)), vf2rdkit) << "Vf2Rdkit round " << round;
    // RI starts from the node the fewest host nodes fit, counted with the
    // colours: its own search without the cells keeps that start.
    EXPECT_EQ(reported(run_build(A{A::Ri{}}, h, p, seed, reject)), reported(ri_without_cells(h, p, seed, reject)))
        << "Ri round " << round;
    EXPECT_EQ(reported(run_build(A{A::RayKirsch{}}, h, p, seed, reject)),
              reference([&](Recorder& r) { ref_ray_kirsch(p, h, r); }))
        << "RayKirsch round " << round;
    // The restatements of the others are compared on simple graphs.
    if (multi) continue;
    EXPECT_EQ(reported(run_build(A{A::Vf2{}}, h, p, seed, reject)), reference([&](Recorder& r) { ref_vf2(p, h, r); }))
        << "Vf2 round " << round;
    EXPECT_EQ(reported(run_build(A{A::Ullmann{}}, h, p, seed, reject)),
              reference([&](Recorder& r) { ref_ullmann(p, h, r); }))
        << "Ullmann round " << round;
    for (const std::uint64_t length : {0u, 3u, 4u})
      EXPECT_EQ(reported(run_build(A{A::ArcMatch{length}}, h, p, seed, reject)),
                reference([&](Recorder& r) { ref_arc_match(p, h, length, r); }))
          << "ArcMatch(" << length << ") round " << round;
  }
  EXPECT_GT(matches, 3000u) << "the rounds find matches";
}

}  // namespace
