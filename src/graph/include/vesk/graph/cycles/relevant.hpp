#pragma once
// Relevant cycles: the cycles that are not a sum (symmetric difference of edge
// sets) of strictly shorter cycles, the union of all minimum cycle bases.
//
// Vismara's algorithm, per biconnected component and root r: a breadth-first
// shortest-path DAG restricted to the nodes that come before r in the order
// (component degree, id); odd prototypes close two disjoint representative
// paths by an edge, even ones through a common middle node; each prototype is
// tested for independence over GF(2) from the relevant prototypes of strictly
// shorter length; a relevant prototype stands for its family, every cycle made
// by other shortest paths to the same two ends.
//
// The cost follows the length limit: each breadth-first search stops at half
// the limit, prototypes longer than the limit are never stored (the relevance of
// a prototype depends on shorter cycles only), a DAG lives only while its root
// is analysed and is rebuilt from the root when its families are expanded, and
// the DAG tables hold the nodes the search reached, not the whole graph. The
// searches go deeper in stages over every root (a depth at a time while each
// depth costs much more than the last), the prototypes of each stage tested
// before the next is searched, and a component stops being searched once its
// relevant prototypes span its cycle space: longer cycles are then all
// dependent. The independence test reads a cycle by its edges
// off a spanning forest, in an order scrambled from the edge ids, so that its
// cost does not follow the numbering. The result is the same as without these
// bounds.
//
// Graphs with self-loops or parallel edges take a fallback: each self-loop is a
// cycle of length 1, the other edges are subdivided, the subdivided (simple)
// graph is analysed with twice the limit and its cycles are mapped back, so two
// parallel edges give a cycle of length 2.
//
// Order: self-loops first (fallback only, by edge id), then family by family in
// the order of their prototypes (length, node list, edge list, DAG, ends), each
// family starting with its prototype; every cycle is in normal form.

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/cycles/cycle.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The single procedure for relevant cycles.
enum class RelevantCycleEnumerationAlgorithm { Vismara };

// One relevant prototype with what is needed to rebuild its family.
struct RelevantCycleFamily {
  // The two ends are joined by `edge`.
  struct Odd {
    EdgeId edge;
    friend bool operator==(const Odd&, const Odd&) = default;
    VESK_RECORD(Odd, edge)
  };
  // The two ends lead to `middle` by `first_edge` and `second_edge`.
  struct Even {
    NodeId middle;
    EdgeId first_edge;
    EdgeId second_edge;
    friend bool operator==(const Even&, const Even&) = default;
    VESK_RECORD(Even, middle, first_edge, second_edge)
  };

  Cycle prototype;
  std::variant<Odd, Even> kind;
  // Which DAG: the number of (component, root) searches made before this one.
  std::uint64_t dag_index = 0;
  // The nodes whose shortest paths from the root form the cycles.
  std::pair<NodeId, NodeId> ends;
  // The DAG's component (index into the analysis' components) and root.
  std::uint32_t component = 0;
  NodeId root;
  // The number of cycles in the family (shortest paths to the first end times
  // those to the second), saturating at the largest 64-bit value.
  std::uint64_t members = 0;

  friend bool operator==(const RelevantCycleFamily&, const RelevantCycleFamily&) = default;
  VESK_RECORD(RelevantCycleFamily, prototype, kind, dag_index, ends, component, root, members)
};

// The order of families, each key ascending and the first difference deciding:
// the prototype's length, its node list, its edge list, `dag_index`, the first
// end, the second end. The kind is not compared.
std::strong_ordering compare_families(const RelevantCycleFamily& a, const RelevantCycleFamily& b);

// Units of work left to a bounded relevant-cycle computation, spent as the
// work is done; a call gives up once they run out.
class CycleWork {
 public:
  explicit CycleWork(std::uint64_t units) : left_(units) {}
  static CycleWork unbounded() { return CycleWork(std::numeric_limits<std::uint64_t>::max()); }

  // Spends `n` units; false, now and at every later call, once they run out.
  bool spend(std::uint64_t n) {
    if (n > left_ || exhausted_) {
      left_ = 0;
      exhausted_ = true;
      return false;
    }
    left_ -= n;
    return true;
  }
  bool exhausted() const { return exhausted_; }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
  bool exhausted_ = false;
};

// The analysis of a simple graph up to a length limit.
struct RelevantCycleAnalysis {
  // The biconnected components of at least three nodes, sorted by node list.
  std::vector<std::vector<NodeId>> components;
  // Per edge: the component holding it, or none (UINT32_MAX) for edges on no
  // cycle.
  std::vector<std::uint32_t> edge_component;
  // The relevant families whose prototype has at most `max_length` edges, in
  // prototype order.
  std::vector<RelevantCycleFamily> families;
  std::uint64_t max_length = 0;

  // Stops with "relevant-cycle analysis needs a simple graph" on a graph with a
  // self-loop or parallel edges.
  static RelevantCycleAnalysis new_(const Graph& graph, std::uint64_t max_length);
  // The same within `work`, none once it runs out: four units per DAG slot and
  // neighbour entry read by a search, one per neighbour entry and predecessor
  // pair read for prototypes, per node of a prototype recorded (twice), per
  // prototype and comparison level of their sort, and per word of an
  // independence test read or written.
  static std::optional<RelevantCycleAnalysis> new_within(const Graph& graph, std::uint64_t max_length, CycleWork& work);
};

struct RelevantCycleCounts;

// The search behind the visits: produces the relevant cycles one by one. Reads
// `graph`, which must outlive it.
class RelevantCycleSearch {
 public:
  // Which route: the analysis of a simple graph, or the fallback for any graph
  // (self-loops, then the subdivided graph).
  enum class Route { Simple, Fallback };
  // Simple for a simple graph, otherwise Fallback.
  static Route route_for(const Graph& graph);

  RelevantCycleSearch(const Graph& graph, std::uint64_t max_length, Route route);
  // The same, its analysis within `work` (RelevantCycleAnalysis::new_within):
  // a search that gave up (`gave_up`) has no cycles.
  RelevantCycleSearch(const Graph& graph, std::uint64_t max_length, Route route, CycleWork& work);
  ~RelevantCycleSearch();
  RelevantCycleSearch(const RelevantCycleSearch&) = delete;
  RelevantCycleSearch& operator=(const RelevantCycleSearch&) = delete;

  // The next cycle, written to `out`; false when there is none left.
  bool next(Cycle& out);

  // The nodes of the cycles still to come in each biconnected component,
  // counted in the input graph (the sum of their lengths), from the sizes of
  // their families: what listing them costs, known before any family is
  // listed. The largest of them, saturating at the largest 64-bit value.
  std::uint64_t most_nodes_to_come_in_a_block() const;
  // How many of the cycles still to come, by length, hold each node and each
  // edge of the input graph (as `count_relevant_cycles`), from the families
  // without listing them. Meant before the first `next`.
  RelevantCycleCounts counts() const;
  // The same within `work` (see count_relevant_cycles_within); none once it
  // runs out, or when the analysis gave up.
  std::optional<RelevantCycleCounts> counts_within(CycleWork& work) const;
  // Whether the analysis ran out of its work.
  bool gave_up() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {
template <class Visitor>
auto drain_relevant(RelevantCycleSearch& search, Visitor& visitor) -> std::invoke_result_t<Visitor&, Cycle&&> {
  using Flow = std::invoke_result_t<Visitor&, Cycle&&>;
  Cycle cycle;
  while (search.next(cycle)) {
    Flow flow = visitor(std::move(cycle));
    if (flow.is_stop()) return flow;
  }
  return Flow::continue_();
}
}  // namespace detail

// The relevant cycles of a simple graph with at most `max_length` edges, handed
// to `visitor` (called with a `Cycle` rvalue, returning `ControlFlow<B>`).
// Nothing when `max_length` is below 3. A graph with self-loops or parallel
// edges, which the analysis cannot take, goes through the fallback below
// instead of giving a wrong answer.
template <class Visitor>
auto visit_relevant_cycles_vismara(const Graph& graph, std::uint64_t max_length, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, Cycle&&> {
  RelevantCycleSearch search(graph, max_length, RelevantCycleSearch::route_for(graph));
  return detail::drain_relevant(search, visitor);
}

// The same for any graph: self-loops, then the relevant cycles of the
// subdivided graph (with twice the limit) mapped back.
template <class Visitor>
auto visit_relevant_cycles_vismara_fallback(const Graph& graph, std::uint64_t max_length, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, Cycle&&> {
  RelevantCycleSearch search(graph, max_length, RelevantCycleSearch::Route::Fallback);
  return detail::drain_relevant(search, visitor);
}

// The relevant cycles with at most `max_length` edges, in visit order: simple
// graphs through the analysis, every other graph through the fallback.
std::vector<Cycle> enumerate_relevant_cycles(const Graph& graph, std::uint64_t max_length);

// The same list, or none when the cycles of one biconnected component would
// hold more than `budget` nodes (the sum of their lengths): each component has
// a budget of its own, so copies of a graph fit wherever one copy does. The
// families' sizes decide before any of them is listed, so refusing costs the
// analysis alone: a narrow tube's belts around its axis come in families of
// hundreds of equal-length cycles each.
std::optional<std::vector<Cycle>> enumerate_relevant_cycles_within(const Graph& graph, std::uint64_t max_length,
                                                                   std::uint64_t budget);
// The same, refused also when `admit`, shown the counts of the cycles before
// any family is listed, answers false. Small blocks, whose cycles are few and
// found without families, are listed and counted before `admit` sees them.
std::optional<std::vector<Cycle>> enumerate_relevant_cycles_within(
    const Graph& graph, std::uint64_t max_length, std::uint64_t budget,
    const std::function<bool(const RelevantCycleCounts&)>& admit);

// How many relevant cycles of each length (at least 3, at most `max_length`)
// hold each node and each edge, counted family by family without listing a
// family's cycles. In a family of root r and ends a and b, a node v on the
// paths to a lies on paths(r, v) x paths(v, a) x paths(r, b) of its cycles
// (shortest paths in the family's DAG); the root, and for an even family the
// middle node and its two edges, lie on all of them; edges likewise. The
// counts are those of `enumerate_relevant_cycles` (cycles of one or two
// edges, from self-loops and parallel edges, left out), saturating at the
// largest 64-bit value. The cost is the analysis and one DAG per family with
// more than one cycle, whatever the families' sizes.
struct RelevantCycleCounts {
  struct Entry {
    std::uint32_t length;
    std::uint64_t count;
    friend bool operator==(const Entry&, const Entry&) = default;
    VESK_RECORD(Entry, length, count)
  };
  // Node v's entries, ascending by length, at node_entries[node_offsets[v],
  // node_offsets[v + 1]); edge e's likewise. A node or edge on no counted
  // cycle has no entry.
  std::vector<Entry> node_entries;
  std::vector<std::uint32_t> node_offsets;
  std::vector<Entry> edge_entries;
  std::vector<std::uint32_t> edge_offsets;

  std::span<const Entry> node(NodeId v) const { return row(node_entries, node_offsets, v.index()); }
  std::span<const Entry> edge(EdgeId e) const { return row(edge_entries, edge_offsets, e.index()); }
  friend bool operator==(const RelevantCycleCounts&, const RelevantCycleCounts&) = default;

 private:
  static std::span<const Entry> row(const std::vector<Entry>& entries, const std::vector<std::uint32_t>& offsets,
                                    std::size_t i) {
    if (i + 1 >= offsets.size()) return {};
    return std::span(entries).subspan(offsets[i], offsets[i + 1] - offsets[i]);
  }
};

RelevantCycleCounts count_relevant_cycles(const Graph& graph, std::uint64_t max_length);
// The same within `work`, none once it runs out: the analysis' work
// (RelevantCycleAnalysis::new_within), then per family its prototype's length
// and, for a family of more than one cycle, its DAG's build and two units per
// slot up to either end; a graph whose blocks hold a few rings each spends two
// units per node of its cycles.
std::optional<RelevantCycleCounts> count_relevant_cycles_within(const Graph& graph, std::uint64_t max_length,
                                                                CycleWork& work);

}  // namespace vesk::graph
