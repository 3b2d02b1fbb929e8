#pragma once
// Every simple cycle of a graph up to a length, by a Read–Tarjan backtracking
// search.
//
// A simple cycle repeats no node and no edge; on a multigraph a self-loop is a
// cycle of length 1 and two parallel edges form one of length 2. For each start
// node s in increasing id, its self-loops are reported first (by edge id), then
// simple paths are grown from s through nodes above s only, neighbours taken in
// (node, edge) order, depth first; a path is extended only when s can still be
// reached from the new end within the length bound, and a cycle is closed only
// by an edge above the path's first edge, so each cycle is found once, from its
// smallest node, in one direction. Every cycle is in the normal form of
// `Cycle::normalized`.
//
// The search keeps its own stack (no recursion per path step), and a path with
// a single way on is extended in a loop.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/graph/cycles/cycle.hpp"
#include "vesk/graph/graph.hpp"

namespace vesk::graph {

// The single procedure for simple cycles.
enum class SimpleCycleEnumerationAlgorithm { ReadTarjan };

// The search state behind `visit_simple_cycles_read_tarjan`: produces the
// cycles one by one, in visit order. Reads `graph`, which must outlive it.
class SimpleCycleSearch {
 public:
  SimpleCycleSearch(const Graph& graph, std::uint64_t max_length);
  ~SimpleCycleSearch();
  SimpleCycleSearch(const SimpleCycleSearch&) = delete;
  SimpleCycleSearch& operator=(const SimpleCycleSearch&) = delete;

  // The next cycle, written to `out`; false when there is none left.
  bool next(Cycle& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Hands every simple cycle with at most `max_length` edges to `visitor`
// (called with a `Cycle` rvalue, returning `ControlFlow<B>`), in visit order.
// Returns the first stop at once, continue when the cycles run out.
template <class Visitor>
auto visit_simple_cycles_read_tarjan(const Graph& graph, std::uint64_t max_length, Visitor&& visitor)
    -> std::invoke_result_t<Visitor&, Cycle&&> {
  using Flow = std::invoke_result_t<Visitor&, Cycle&&>;
  SimpleCycleSearch search(graph, max_length);
  Cycle cycle;
  while (search.next(cycle)) {
    Flow flow = visitor(std::move(cycle));
    if (flow.is_stop()) return flow;
  }
  return Flow::continue_();
}

// All simple cycles with at most `max_length` edges, in visit order.
std::vector<Cycle> enumerate_simple_cycles(const Graph& graph, std::uint64_t max_length);

}  // namespace vesk::graph
