#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "algorithms/blocks.hpp"
#include "cycles/normal_form.hpp"
#include "cycles/vismara_dag.hpp"
#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/cycles/basis.hpp"
#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/union_find.hpp"

// Vismara's analysis (see relevant.hpp), one depth at a time: the searches of
// depth d give the prototypes of lengths 2d and 2d + 1, which are sorted and
// tested before the searches go one step deeper. Every prototype and every
// relevance decision is the one a single search to the full depth would make;
// only the work differs.

namespace vesk::graph {

namespace {

constexpr std::uint32_t kNone = detail::kNoSlot;
using Dag = detail::VismaraDag;

// A prototype found by the analysis, its cycle stored in the shared pools.
struct Candidate {
  std::uint32_t offset;
  std::uint32_t length;
  std::uint64_t dag_index;
  NodeId end_a;
  NodeId end_b;
  bool odd;
  NodeId middle;
  EdgeId first_edge;  // the odd edge, or the edge from the first end to the middle
  EdgeId second_edge;
  std::uint32_t component;
  NodeId root;
  std::uint64_t members;
};

// The prototype of a block that is one ring (as many edges as nodes, every
// node of component degree 2), written to `nodes` and `edges`, with the data
// the search from its root would record. The root is the last node in the
// order (component degree, id), the block's greatest id, since every other
// root's DAG leaves it out; from it the ring has one shortest path to each
// node. An odd ring of 2d + 1 closes by the edge between the two nodes at
// distance d (the later of them first); an even ring of 2d meets at the node
// at distance d, whose two predecessors come in (node, edge) order.
Candidate ring_block_candidate(const Csr& g, const std::vector<std::uint32_t>& edge_component,
                               const detail::Block& block, std::uint32_t component, std::uint64_t dag_index,
                               std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) {
  const std::size_t len = block.nodes.size();
  const NodeId root = block.nodes.back();
  nodes.assign(1, root);
  edges.clear();
  // Around the ring from the root: nodes[i] and nodes[i + 1] are joined by
  // edges[i], and the last edge returns to the root.
  EdgeId came_by = EdgeId();
  bool first = true;
  while (edges.size() < len) {
    const NodeId at = nodes.back();
    bool moved = false;
    for (const Neighbor& nb : g.run(at)) {
      if (edge_component[nb.edge.index()] != component || (!first && nb.edge == came_by)) continue;
      edges.push_back(nb.edge);
      if (edges.size() < len) nodes.push_back(nb.node);
      came_by = nb.edge;
      moved = true;
      break;
    }
    check(moved, "a ring block continues at every node");
    first = false;
  }
  Candidate c{};
  c.dag_index = dag_index;
  c.component = component;
  c.root = root;
  c.members = 1;
  const std::size_t d = len / 2;
  if (len % 2 == 1) {
    c.odd = true;
    c.end_a = std::max(nodes[d], nodes[d + 1]);
    c.end_b = std::min(nodes[d], nodes[d + 1]);
    c.first_edge = edges[d];
  } else {
    const NodeId before_middle = nodes[d - 1];
    const NodeId after_middle = nodes[(d + 1) % len];
    const bool in_order = std::pair(before_middle, edges[d - 1]) < std::pair(after_middle, edges[d]);
    c.odd = false;
    c.middle = nodes[d];
    c.end_a = in_order ? before_middle : after_middle;
    c.end_b = in_order ? after_middle : before_middle;
    c.first_edge = in_order ? edges[d - 1] : edges[d];
    c.second_edge = in_order ? edges[d] : edges[d - 1];
  }
  return c;
}

// A mixing of 64 bits (splitmix64's finaliser): an order of edges that keeps
// nothing of their numbering.
std::uint64_t scramble(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

class Analyser {
 public:
  Analyser(const Graph& graph, std::uint64_t max_length, CycleWork& work)
      : g_(graph.record()), max_length_(max_length), work_(work) {}

  std::optional<RelevantCycleAnalysis> run(const Graph& graph) {
    RelevantCycleAnalysis& analysis = analysis_;
    analysis.max_length = max_length_;
    analysis.edge_component.assign(g_.edge_count, kNone);

    // Components sorted by node list (stable), each edge marked with its own.
    blocks_ = detail::biconnected_blocks(graph);
    std::ranges::stable_sort(blocks_, {}, &detail::Block::nodes);
    for (std::uint32_t c = 0; c < blocks_.size(); ++c)
      for (const EdgeId e : blocks_[c].edges) analysis.edge_component[e.index()] = c;
    if (max_length_ >= 3 && !analyse()) return std::nullopt;
    for (detail::Block& b : blocks_) analysis.components.push_back(std::move(b.nodes));
    return std::move(analysis);
  }

 private:
  bool is_ring(std::size_t c) const { return blocks_[c].edges.size() == blocks_[c].nodes.size(); }
  bool complete(std::size_t c) const { return rank_[c] == dimension_[c]; }

  bool analyse() {
    // Per block: the index of its first root's DAG (a DAG per root, as if
    // every block were searched), its cycle space and the rank its relevant
    // prototypes reached. A block that is one ring has its cycle alone: that
    // cycle is relevant and independent of every other block's, so it takes
    // no part in the independence test.
    const std::size_t blocks = blocks_.size();
    first_dag_.resize(blocks);
    dimension_.assign(blocks, 0);
    rank_.assign(blocks, 0);
    reach_offset_.assign(blocks, 0);
    std::uint64_t dags = 0;
    std::size_t roots = 0;
    std::uint64_t largest = 0;
    for (std::size_t c = 0; c < blocks; ++c) {
      first_dag_[c] = dags;
      dags += blocks_[c].nodes.size();
      largest = std::max<std::uint64_t>(largest, blocks_[c].nodes.size());
      if (is_ring(c)) continue;
      dimension_[c] = blocks_[c].edges.size() + 1 - blocks_[c].nodes.size();
      reach_offset_[c] = roots;
      roots += blocks_[c].nodes.size();
    }
    reach_.assign(roots, kNone);
    set_coordinates();

    // A node is at most (block size - 1) from a root, so no search goes deeper.
    // Each stage searches one depth further while the searches grow fast (a
    // depth more may cost many times the last); once a stage costs little
    // more than the one before (a strip or a sheet of rings, whose balls grow
    // slowly), the next goes to the deepest at once.
    const std::uint64_t deepest = std::min(max_length_ / 2, largest);
    std::uint64_t last_work = 0;
    for (std::uint64_t from = 0, to = 1; from < deepest;) {
      candidates_.clear();
      pool_nodes_.clear();
      pool_edges_.clear();
      const std::uint64_t before = work_.left();
      if (!search(from, to) || !select()) return false;
      bool more = false;
      for (std::size_t c = 0; c < blocks && !more; ++c) {
        const std::uint64_t len = blocks_[c].nodes.size();
        more = is_ring(c) ? len <= max_length_ && len / 2 > to : !complete(c);
      }
      if (!more) break;
      const std::uint64_t stage_work = before - work_.left();
      const bool slow_growth = to >= 3 && 2 * stage_work <= 3 * last_work;
      last_work = stage_work;
      from = to;
      to = slow_growth ? deepest : to + 1;
    }
    return true;
  }

  // The coordinates of the independence test: a cycle is known by the edges
  // off a spanning forest it holds (the forest's edges follow from them), in a
  // scrambled order. The vectors of a long strip of rings then come out short
  // and reduce in few steps whatever the numbering of the edges.
  void set_coordinates() {
    coordinate_.assign(g_.edge_count, kNone);
    std::uint64_t space = 0;
    for (std::size_t c = 0; c < blocks_.size(); ++c) space += dimension_[c];
    if (space == 0) return;
    UnionFind forest = UnionFind::new_(g_.node_count);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> off_forest;
    off_forest.reserve(space);
    for (std::size_t c = 0; c < blocks_.size(); ++c) {
      if (is_ring(c)) continue;
      for (const EdgeId e : blocks_[c].edges) {
        const auto [a, b] = g_.edges[e.index()];
        if (forest.find(a.index()) == forest.find(b.index()))
          off_forest.emplace_back(scramble(e.index()), e.value);
        else
          forest.union_(a.index(), b.index());
      }
    }
    check(off_forest.size() == space, "the edges off a spanning forest number the cycle space");
    std::ranges::sort(off_forest);
    for (std::uint32_t k = 0; k < off_forest.size(); ++k) coordinate_[off_forest[k].second] = k;
    basis_ = CycleVectorBasis::new_(space);
    scratch_ = EdgeVector(space);
  }

  void record(Candidate c) {
    const std::size_t len = cyc_nodes_.size();
    check(pool_nodes_.size() + len <= std::numeric_limits<std::uint32_t>::max(),
          "relevant-cycle prototypes fit 32-bit offsets");
    c.offset = static_cast<std::uint32_t>(pool_nodes_.size());
    c.length = static_cast<std::uint32_t>(len);
    pool_nodes_.resize(pool_nodes_.size() + len);
    pool_edges_.resize(pool_edges_.size() + len);
    detail::write_normal_form(cyc_nodes_, cyc_edges_, pool_nodes_.data() + c.offset, pool_edges_.data() + c.offset);
    candidates_.push_back(c);
  }

  // The prototypes of lengths 2 from + 2 to 2 to + 1: those of the rings
  // that are blocks of their own, and those the searches of depth `to` close
  // at their layers beyond `from`, block by block, root by root (the order a
  // single search of every root to the full depth records them in, for equal
  // lengths).
  bool search(std::uint64_t from, std::uint64_t to) {
    for (std::uint32_t c = 0; c < blocks_.size(); ++c) {
      const detail::Block& block = blocks_[c];
      if (is_ring(c)) {
        const std::uint64_t len = block.nodes.size();
        if (len / 2 > from && len / 2 <= to && len <= max_length_) {
          if (!work_.spend(2 * len)) return false;
          record(ring_block_candidate(g_, analysis_.edge_component, block, c, first_dag_[c] + len - 1, cyc_nodes_,
                                      cyc_edges_));
        }
        continue;
      }
      if (complete(c)) continue;
      if (!dag_) dag_.emplace(g_, analysis_.edge_component);
      for (std::uint32_t k = 0; k < block.nodes.size(); ++k) {
        std::uint32_t& reach = reach_[reach_offset_[c] + k];
        // A search that ended short of the last depth reaches no further now.
        if (reach != kNone && reach < from) continue;
        if (!work_.spend(dag_->build(c, block.nodes[k], to))) return false;
        reach = dag_->reach();
        if (reach > from && !close(c, block.nodes[k], first_dag_[c] + k, from)) return false;
      }
    }
    return true;
  }

  // The prototypes closed at the layers of the DAG at hand beyond `from`.
  bool close(std::uint32_t c, NodeId r, std::uint64_t dag_index, std::uint64_t from) {
    const Dag& dag = *dag_;
    std::uint32_t first = static_cast<std::uint32_t>(dag.size());
    while (first > 0 && dag.slot(first - 1).distance > from) --first;
    for (std::uint32_t s = first; s < dag.size(); ++s) {
      const Dag::Slot& y = dag.slot(s);
      if (!y.included) continue;
      const std::uint64_t d = y.distance;
      const std::span<const Dag::Pred> preds = dag.preds(s);
      if (!work_.spend(g_.run(y.node).size() + preds.size() * preds.size() / 2)) return false;
      // Odd: an edge to an included node at the same distance, before y.
      if (2 * d + 1 <= max_length_) {
        for (const Neighbor& nb : g_.run(y.node)) {
          const std::uint32_t z = dag.slot_of(nb.node);
          if (z == kNone || !dag.slot(z).included || dag.slot(z).distance != d || !dag.before(z, s)) continue;
          if (dag.slot(z).branch == y.branch) continue;
          if (!work_.spend(4 * d + 2)) return false;
          dag.path_to(s, p1_nodes_, p1_edges_);
          dag.path_to(z, p2_nodes_, p2_edges_);
          cyc_nodes_.assign(p1_nodes_.begin(), p1_nodes_.end());
          cyc_nodes_.insert(cyc_nodes_.end(), p2_nodes_.rbegin(), p2_nodes_.rend() - 1);
          cyc_edges_.assign(p1_edges_.begin(), p1_edges_.end());
          cyc_edges_.push_back(nb.edge);
          cyc_edges_.insert(cyc_edges_.end(), p2_edges_.rbegin(), p2_edges_.rend());
          record(Candidate{0, 0, dag_index, y.node, nb.node, true, NodeId(), nb.edge, EdgeId(), c, r,
                           saturating_mul(y.paths, dag.slot(z).paths)});
        }
      }
      // Even: two predecessors with disjoint representative paths.
      if (2 * d <= max_length_) {
        for (std::size_t i = 0; i < preds.size(); ++i) {
          for (std::size_t k = i + 1; k < preds.size(); ++k) {
            const std::uint32_t p = preds[i].slot;
            const std::uint32_t q = preds[k].slot;
            if (dag.slot(p).branch == dag.slot(q).branch) continue;
            if (!work_.spend(4 * d)) return false;
            dag.path_to(p, p1_nodes_, p1_edges_);
            dag.path_to(q, p2_nodes_, p2_edges_);
            cyc_nodes_.assign(p1_nodes_.begin(), p1_nodes_.end());
            cyc_nodes_.push_back(y.node);
            cyc_nodes_.insert(cyc_nodes_.end(), p2_nodes_.rbegin(), p2_nodes_.rend() - 1);
            cyc_edges_.assign(p1_edges_.begin(), p1_edges_.end());
            cyc_edges_.push_back(preds[i].edge);
            cyc_edges_.push_back(preds[k].edge);
            cyc_edges_.insert(cyc_edges_.end(), p2_edges_.rbegin(), p2_edges_.rend());
            record(Candidate{0, 0, dag_index, dag.slot(p).node, dag.slot(q).node, false, y.node, preds[i].edge,
                             preds[k].edge, c, r, saturating_mul(dag.slot(p).paths, dag.slot(q).paths)});
          }
        }
      }
    }
    return true;
  }

  std::span<const NodeId> nodes_of(const Candidate& c) const { return {pool_nodes_.data() + c.offset, c.length}; }
  std::span<const EdgeId> edges_of(const Candidate& c) const { return {pool_edges_.data() + c.offset, c.length}; }

  // The prototypes at hand in prototype order (length, node list, edge list,
  // DAG, ends), then relevance, run by run of equal length: a prototype is
  // relevant when it is independent of the relevant prototypes of strictly
  // shorter length. A block whose relevant prototypes span its cycle space
  // has no more relevant ones.
  bool select() {
    const std::size_t count = candidates_.size();
    if (!work_.spend(count * std::bit_width(count))) return false;
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::stable_sort(order, [&](std::uint32_t ia, std::uint32_t ib) {
      const Candidate& a = candidates_[ia];
      const Candidate& b = candidates_[ib];
      if (a.length != b.length) return a.length < b.length;
      const auto na = nodes_of(a);
      const auto nb = nodes_of(b);
      if (const auto o = std::lexicographical_compare_three_way(na.begin(), na.end(), nb.begin(), nb.end()); o != 0)
        return o < 0;
      const auto ea = edges_of(a);
      const auto eb = edges_of(b);
      if (const auto o = std::lexicographical_compare_three_way(ea.begin(), ea.end(), eb.begin(), eb.end()); o != 0)
        return o < 0;
      return std::tuple(a.dag_index, a.end_a, a.end_b) < std::tuple(b.dag_index, b.end_a, b.end_b);
    });

    // The vectors selected in a run wait for their insertion trimmed to their
    // words from the lowest non-zero one to the leading one: a run may select
    // every ring of a large fused system.
    struct Trimmed {
      std::size_t offset;  // into `trimmed_words`
      std::size_t low;     // the first word
      std::size_t count;
      std::uint32_t component;
    };
    std::vector<std::uint32_t> selected;
    std::vector<Trimmed> trimmed;
    std::vector<std::uint64_t> trimmed_words;
    const std::span<std::uint64_t> words = scratch_.words();
    for (std::size_t run = 0; run < count;) {
      const std::uint32_t len = candidates_[order[run]].length;
      std::size_t end = run;
      while (end < count && candidates_[order[end]].length == len) ++end;
      selected.clear();
      trimmed.clear();
      trimmed_words.clear();
      for (std::size_t k = run; k < end; ++k) {
        const Candidate& c = candidates_[order[k]];
        if (is_ring(c.component)) {
          selected.push_back(order[k]);
          continue;
        }
        if (complete(c.component)) continue;  // dependent
        // The scratch vector is clear: set the candidate's coordinates.
        std::size_t low = words.size();
        for (const EdgeId e : edges_of(c)) {
          const std::uint32_t x = coordinate_[e.index()];
          if (x == kNone) continue;
          scratch_.flip(x);
          low = std::min<std::size_t>(low, x / 64);
        }
        std::uint64_t spent = c.length;
        const std::optional<std::size_t> lead = basis_.reduce(scratch_, low, spent);
        if (lead) {
          selected.push_back(order[k]);
          const std::size_t high = *lead / 64;
          while (words[low] == 0) ++low;
          trimmed.push_back(Trimmed{trimmed_words.size(), low, high - low + 1, c.component});
          trimmed_words.insert(trimmed_words.end(), words.begin() + static_cast<std::ptrdiff_t>(low),
                               words.begin() + static_cast<std::ptrdiff_t>(high + 1));
          std::fill(words.begin() + static_cast<std::ptrdiff_t>(low),
                    words.begin() + static_cast<std::ptrdiff_t>(high + 1), 0);
          spent += 2 * (high - low + 1);
        }
        if (!work_.spend(spent)) return false;
      }
      for (const Trimmed& t : trimmed) {
        std::copy_n(trimmed_words.begin() + static_cast<std::ptrdiff_t>(t.offset), t.count,
                    words.begin() + static_cast<std::ptrdiff_t>(t.low));
        std::size_t low = t.low;
        std::uint64_t spent = t.count;
        if (basis_.insert_in_place(scratch_, low, spent)) {
          ++rank_[t.component];
          std::fill(words.begin() + static_cast<std::ptrdiff_t>(low),
                    words.begin() + static_cast<std::ptrdiff_t>(t.low + t.count), 0);
          spent += t.low + t.count - low;
        }
        if (!work_.spend(spent)) return false;
      }
      for (const std::uint32_t k : selected) {
        const Candidate& c = candidates_[k];
        RelevantCycleFamily f;
        const auto nodes = nodes_of(c);
        const auto edges = edges_of(c);
        f.prototype.nodes.assign(nodes.begin(), nodes.end());
        f.prototype.edges.assign(edges.begin(), edges.end());
        if (c.odd)
          f.kind = RelevantCycleFamily::Odd{c.first_edge};
        else
          f.kind = RelevantCycleFamily::Even{c.middle, c.first_edge, c.second_edge};
        f.dag_index = c.dag_index;
        f.ends = {c.end_a, c.end_b};
        f.component = c.component;
        f.root = c.root;
        f.members = c.members;
        analysis_.families.push_back(std::move(f));
      }
      run = end;
    }
    return true;
  }

  const Csr& g_;
  const std::uint64_t max_length_;
  CycleWork& work_;
  RelevantCycleAnalysis analysis_;
  std::vector<detail::Block> blocks_;
  std::vector<std::uint64_t> first_dag_;
  std::vector<std::uint64_t> dimension_;
  std::vector<std::uint64_t> rank_;
  // Per root of a block with more than one ring: how far its last search
  // reached (kNone before the first).
  std::vector<std::size_t> reach_offset_;
  std::vector<std::uint32_t> reach_;
  std::optional<Dag> dag_;  // the DAG tables span the whole graph: made only when a block needs them
  std::vector<std::uint32_t> coordinate_;
  CycleVectorBasis basis_;
  EdgeVector scratch_;
  std::vector<Candidate> candidates_;
  std::vector<NodeId> pool_nodes_;
  std::vector<EdgeId> pool_edges_;
  std::vector<NodeId> cyc_nodes_, p1_nodes_, p2_nodes_;
  std::vector<EdgeId> cyc_edges_, p1_edges_, p2_edges_;
};

}  // namespace

std::strong_ordering compare_families(const RelevantCycleFamily& a, const RelevantCycleFamily& b) {
  if (const auto o = a.prototype.length() <=> b.prototype.length(); o != 0) return o;
  if (const auto o = a.prototype.nodes <=> b.prototype.nodes; o != 0) return o;
  if (const auto o = a.prototype.edges <=> b.prototype.edges; o != 0) return o;
  return std::tuple(a.dag_index, a.ends.first, a.ends.second) <=> std::tuple(b.dag_index, b.ends.first, b.ends.second);
}

std::optional<RelevantCycleAnalysis> RelevantCycleAnalysis::new_within(const Graph& graph, std::uint64_t max_length,
                                                                       CycleWork& work) {
  check(graph.is_simple(), "relevant-cycle analysis needs a simple graph");
  return Analyser(graph, max_length, work).run(graph);
}

RelevantCycleAnalysis RelevantCycleAnalysis::new_(const Graph& graph, std::uint64_t max_length) {
  CycleWork work = CycleWork::unbounded();
  return *new_within(graph, max_length, work);
}

}  // namespace vesk::graph
