#pragma once
// The Ullmann matcher: a pattern-by-host candidate matrix, pruned by
// neighbourhood consistency before the search and after every assignment;
// pattern nodes are assigned in id order, candidates in ascending host id, so
// matches come in ascending lexicographic order of (image of 0, image of 1, ...).
//
// Set-up: entry (i, j) starts as 1 when the host degree of j is at least the
// pattern degree of i and the node predicate accepts (i, j) (not asked when the
// degree test fails); then the matrix is refined.
//
// Refinement: passes over the 1 entries (i ascending, j ascending), until a pass
// clears nothing. Entry (i, j) is cleared unless every neighbour entry (u, e) of
// i has a neighbour entry (w, f) of j, in stored order, with entry (u, w) = 1
// and the edge predicate accepting (e, f). Cleared entries count at once.
//
// Search, for pattern node d and host node j ascending with entry (d, j) = 1:
//   1. j is free;
//   2. for every neighbour entry (k, e) of d with k < d: `find_edge(j, image of
//      k)` reports h and the edge predicate accepts (e, h);
//   3. for every self-loop entry (d, e) of d in stored order: `find_edge(j, j)`
//      reports a loop h and the edge predicate accepts (e, h);
//   4. row d is cleared but for j, column j but for row d; the matrix is refined
//      and every row after d must keep a 1.
// There is one matrix for the whole search: each level records what it clears
// on an undo trail and restores it before the next candidate, so memory stays
// linear in the matrix whatever the depth. The search runs on an explicit stack.
//
// Steps of a budget: one per entry the set-up tests; per refinement pass one
// per row scanned and 1/64 per byte of it, and at each 1 entry (i, j) one per
// pair of a neighbour entry of i and one of j (what it may compare); one per
// candidate the search tries, and for fixing one, one per entry its row and
// column may clear (and undo) and 1/64 per byte of the row. A refinement or
// set-up that runs out of steps leaves the matrix as it is; the search then
// gives up at its next candidate.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"

namespace vesk::graph::ullmann {

inline constexpr std::uint64_t unassigned = std::numeric_limits<std::uint64_t>::max();

// The candidate matrix: P rows of H bytes, entry (i, j) at i * H + j, with the
// number of 1 entries of each row, and an undo trail of cleared positions.
struct CandidateMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<std::uint8_t> entries;
  std::vector<std::uint64_t> row_ones;
  std::vector<std::uint64_t> trail;
  bool recording = false;

  CandidateMatrix(std::size_t p, std::size_t h) : rows(p), cols(h), entries(checked_size(p, h), 0), row_ones(p, 0) {}

  static std::size_t checked_size(std::size_t p, std::size_t h) {
    check(h == 0 || p <= std::numeric_limits<std::size_t>::max() / h, "the Ullmann candidate matrix fits in memory");
    return p * h;
  }

  std::uint8_t at(std::size_t i, std::size_t j) const { return entries[i * cols + j]; }
  void set(std::size_t i, std::size_t j) {
    entries[i * cols + j] = 1;
    ++row_ones[i];
  }
  void clear(std::size_t i, std::size_t j) {
    const std::size_t pos = i * cols + j;
    entries[pos] = 0;
    --row_ones[i];
    if (recording) trail.push_back(pos);
  }
  // Restores every entry cleared since the trail had `mark` entries.
  void undo(std::size_t mark) {
    while (trail.size() > mark) {
      const std::uint64_t pos = trail.back();
      trail.pop_back();
      entries[pos] = 1;
      ++row_ones[pos / cols];
    }
  }
  // The first 1 entry of row i at or after column j, or `cols`.
  std::size_t next_one(std::size_t i, std::size_t j) const {
    if (j >= cols) return cols;
    const std::uint8_t* row = entries.data() + i * cols;
    const void* hit = std::memchr(row + j, 1, cols - j);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - row) : cols;
  }
};

// Prunes the matrix until a pass clears nothing (or `steps` run out).
template <class EdgePred>
void ullmann_refine(const Graph& pattern, const Graph& host, CandidateMatrix& m, EdgePred& edge_pred,
                    SearchSteps* steps = nullptr) {
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  if (pc.node_count == 0) return;
  bool changed = true;
  while (changed) {
    changed = false;
    for (std::size_t i = 0; i < m.rows; ++i) {
      const std::span<const Neighbor> prun = pc.run(NodeId(static_cast<std::uint32_t>(i)));
      if (prun.empty() || m.row_ones[i] == 0) continue;
      if (!take_steps(steps, 1 + m.cols / 64)) return;
      for (std::size_t j = m.next_one(i, 0); j < m.cols; j = m.next_one(i, j + 1)) {
        const Neighbor* hbegin = hc.neighbors.data() + hc.offsets[j];
        const Neighbor* hend = hc.neighbors.data() + hc.offsets[j + 1];
        if (!take_steps(steps, 1 + prun.size() * static_cast<std::size_t>(hend - hbegin))) return;
        bool keep = hbegin != hend;
        for (std::size_t a = 0; keep && a < prun.size(); ++a) {
          const std::size_t u = prun[a].node.index();
          bool found = false;
          for (const Neighbor* h = hbegin; h != hend; ++h)
            if (m.at(u, h->node.index()) && edge_pred(prun[a].edge, h->edge)) {
              found = true;
              break;
            }
          keep = found;
        }
        if (!keep) {
          m.clear(i, j);
          changed = true;
        }
      }
    }
  }
}

// Runs the search from pattern node `depth` on (the current state of) `m`; every
// change to `m` is undone before return. `mapping` holds the image of every
// pattern node below `depth`, `used` flags them.
template <class EdgePred, class Adapter>
auto ullmann_search(const Graph& pattern, const Graph& host, std::size_t depth, CandidateMatrix& m,
                    std::span<std::uint64_t> mapping, std::span<std::uint8_t> used, EdgePred& edge_pred,
                    Adapter& adapter) -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& pc = pattern.record();
  const std::size_t p = pc.node_count;
  check(mapping.size() == p && used.size() == host.node_count() && m.rows == p && m.cols == host.node_count(),
        "index out of range: Ullmann state sized for other graphs");
  if (depth == p) return adapter(std::span<const std::uint64_t>(mapping.data(), mapping.size()));
  const bool was_recording = m.recording;
  m.recording = true;

  struct Level {
    std::size_t next_j;
    std::size_t mark;  // trail length before this level's candidate
  };
  std::vector<Level> levels(p - depth);

  auto fits = [&](std::size_t d, std::size_t j) -> bool {
    if (used[j]) return false;
    for (const Neighbor entry : pc.run(NodeId(static_cast<std::uint32_t>(d)))) {
      const std::size_t k = entry.node.index();
      if (k < d) {
        const std::optional<EdgeId> h =
            host.find_edge(NodeId(static_cast<std::uint32_t>(j)), NodeId(static_cast<std::uint32_t>(mapping[k])));
        if (!h || !edge_pred(entry.edge, *h)) return false;
      }
    }
    // Self-loops (each stands twice in the run, so it is asked twice).
    for (const Neighbor entry : pc.run(NodeId(static_cast<std::uint32_t>(d)))) {
      if (entry.node.index() != d) continue;
      const std::optional<EdgeId> h =
          host.find_edge(NodeId(static_cast<std::uint32_t>(j)), NodeId(static_cast<std::uint32_t>(j)));
      if (!h || !edge_pred(entry.edge, *h)) return false;
    }
    return true;
  };
  // Fixes d on j, refines and tests the later rows; false (with the matrix
  // restored) when some later row is left empty.
  auto narrow = [&](std::size_t d, std::size_t j, std::size_t mark) -> bool {
    if (!adapter.step(1 + m.row_ones[d] + p + m.cols / 64)) return false;
    for (std::size_t c = m.next_one(d, 0); c < m.cols; c = m.next_one(d, c + 1))
      if (c != j) m.clear(d, c);
    for (std::size_t r = 0; r < p; ++r)
      if (r != d && m.at(r, j)) m.clear(r, j);
    ullmann_refine(pattern, host, m, edge_pred, adapter.steps());
    for (std::size_t k = d + 1; k < p; ++k)
      if (m.row_ones[k] == 0) {
        m.undo(mark);
        return false;
      }
    return true;
  };

  std::size_t top = 0;
  levels[0] = {0, 0};
  for (;;) {
    const std::size_t d = depth + top;
    Level& level = levels[top];
    bool placed = false;
    for (std::size_t j = m.next_one(d, level.next_j); j < m.cols; j = m.next_one(d, j + 1)) {
      if (!adapter.step()) {
        for (std::size_t k = top; k-- > 0;) {
          used[mapping[depth + k]] = 0;
          mapping[depth + k] = unassigned;
          m.undo(levels[k].mark);
        }
        m.recording = was_recording;
        return Flow::continue_();
      }
      if (!fits(d, j)) continue;
      const std::size_t mark = m.trail.size();
      if (!narrow(d, j, mark)) continue;
      level.next_j = j + 1;
      level.mark = mark;
      mapping[d] = j;
      used[j] = 1;
      placed = true;
      break;
    }
    if (!placed) {
      if (top == 0) {
        m.recording = was_recording;
        return Flow::continue_();
      }
      --top;
      const std::size_t pd = depth + top;
      used[mapping[pd]] = 0;
      mapping[pd] = unassigned;
      m.undo(levels[top].mark);
      continue;
    }
    if (d + 1 == p) {
      Flow flow = adapter(std::span<const std::uint64_t>(mapping.data(), mapping.size()));
      used[mapping[d]] = 0;
      mapping[d] = unassigned;
      m.undo(level.mark);
      if (flow.is_stop()) {
        for (std::size_t k = top; k-- > 0;) {
          used[mapping[depth + k]] = 0;
          mapping[depth + k] = unassigned;
          m.undo(levels[k].mark);
        }
        m.recording = was_recording;
        return flow;
      }
      continue;
    }
    ++top;
    levels[top] = {0, 0};
  }
}

// Builds the first matrix (degree test, then node predicate) and refines it.
template <class NodePred, class EdgePred>
CandidateMatrix ullmann_setup(const Graph& pattern, const Graph& host, NodePred& node_pred, EdgePred& edge_pred,
                              SearchSteps* steps = nullptr) {
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  CandidateMatrix m(pc.node_count, hc.node_count);
  for (std::size_t i = 0; i < pc.node_count; ++i) {
    if (!take_steps(steps, hc.node_count)) return m;
    const std::uint32_t pd = pc.offsets[i + 1] - pc.offsets[i];
    for (std::size_t j = 0; j < hc.node_count; ++j) {
      if (hc.offsets[j + 1] - hc.offsets[j] < pd) continue;
      if (node_pred(NodeId(static_cast<std::uint32_t>(i)), NodeId(static_cast<std::uint32_t>(j)))) m.set(i, j);
    }
  }
  ullmann_refine(pattern, host, m, edge_pred, steps);
  return m;
}

// The whole search for the frame.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  CandidateMatrix m = ullmann_setup(pattern, host, node_pred, edge_pred, adapter.steps());
  if (steps_exhausted(adapter.steps())) return ControlFlow<typename Adapter::Value>::continue_();
  std::vector<std::uint64_t> mapping(pattern.node_count(), unassigned);
  std::vector<std::uint8_t> used(host.node_count(), 0);
  return ullmann_search(pattern, host, 0, m, std::span<std::uint64_t>(mapping), std::span<std::uint8_t>(used),
                        edge_pred, adapter);
}

}  // namespace vesk::graph::ullmann
