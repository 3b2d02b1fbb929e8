#pragma once
// The Ullmann matcher: a pattern-by-host candidate matrix whose rows are
// narrowed as the search assigns nodes; pattern nodes are assigned in id order,
// candidates in ascending host id, so matches come in ascending lexicographic
// order of (image of 0, image of 1, ...).
//
// Rows: a pattern node without a neighbour of smaller id (the first node of
// its component, an isolated one, or an atom node of an incidence graph) gets
// its row at set-up: the host nodes j that pass the structural tests
// (structure_filter.hpp) and that the node predicate accepts (not asked when the
// structural tests fail). Such a row of a node with neighbours is built only as
// far as the search reads it (below), so an empty one is found when it is
// first narrowed rather than before the search.
// Every other row is filled when the first of its smaller neighbours is
// assigned, from the host neighbours of that image only, and narrowed when
// another one is; a row that changes narrows the filled rows of unassigned
// nodes next to it in turn (each entry needs a neighbour in it), until none
// changes. Each assignment so costs the rows it reaches, not the matrix.
//
// Search, for pattern node d and host node j ascending with entry (d, j) = 1:
//   1. j is free;
//   2. for every neighbour entry (k, e) of d with k < d: `find_edge(j, image of
//      k)` reports h and the edge predicate accepts (e, h);
//   3. for every self-loop entry (d, e) of d in stored order: `find_edge(j, j)`
//      reports a loop h and the edge predicate accepts (e, h);
//   4. for every neighbour entry (i, e) of d with i > d, row i keeps (or, when
//      not filled yet, gets) the free host neighbours y of j, across a host
//      edge f the edge predicate accepts for (e, f), that the structural test
//      and the node predicate accept for i; then the rows those changes reach are
//      narrowed (above); every row must keep an entry.
// There is one matrix for the whole search, one bit per entry: each level
// saves the words it changes on a trail and restores them before its next
// candidate. The search runs on an explicit stack.
//
// Steps of a budget, at the unit of the other matchers (a candidate with its
// node predicate, or one edge test): one per host node a set-up row asks
// about; one per candidate the search tries plus one per edge test of 2 and 3
// it may make; one per visit of a level, and on entering level d one per 16
// words of row d its candidate loop may scan; for fixing a candidate, one per
// neighbour row it touches plus one per neighbour entry of j walked, one per
// node predicate a row filled there asks and one per 16 words of a row it
// narrows; narrowing a row by another, one per host neighbour entry it walks
// and one per 16 words it combines; a held row's first narrowing (below), by
// either, one per 8 words of the matrix's width (its words, answers and saved
// state come from tables of that width, which a wide matrix pays in memory
// traffic rather than in instructions). The matrix, the set-up rows held
// aside (below), the node predicate's answers and the trail count against
// matcher_table_bytes.
//
// Work per assignment, on a wide matrix (more than `hold_words` words): the
// set-up rows of nodes with neighbours (the atoms of an incidence graph) are
// not filled at set-up: a row first narrowed asks the node predicate only
// about the host nodes the narrowing row reaches and writes only those words;
// one whose position comes first is filled then; every row narrowed during the
// search knows the span of words holding its entries and is walked and
// combined over that span. So an assignment costs the rows it changes, not the
// width of the matrix. The structural test and the node predicate are asked
// once per pair there (the answers are kept in two interleaved bit planes).
// A narrow matrix (small molecules) is filled at set-up and walked whole: its
// rows are a few words, and spans would cost more than they save.
//
// Propagation skips one revision that cannot change anything: when row r
// changed only by losing the entries without support in row u across edge e,
// row u is not revised by r across e (every entry of u that had a neighbour
// in r keeps it). A held row's first narrowing also drops what the node
// predicate refuses, so a row it changes is revised back as usual.
//
// `ullmann_refine` makes a whole matrix consistent (candidate_rows.hpp), for
// callers that hold one.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "vesk/base/control_flow.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/candidate_rows.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/graph/subgraph_isomorphism/structure_filter.hpp"

namespace vesk::graph::ullmann {

inline constexpr std::uint64_t unassigned = std::numeric_limits<std::uint64_t>::max();

// The candidate matrix: P rows of H bits.
using CandidateMatrix = candidates::CandidateRows;

// Revises every row until the matrix is consistent (or `steps` run out).
template <class EdgePred>
void ullmann_refine(const Graph& pattern, const Graph& host, CandidateMatrix& m, EdgePred& edge_pred,
                    SearchSteps* steps = nullptr) {
  candidates::Propagator<EdgePred> propagator(pattern, host, m, edge_pred, false, steps);
  propagator.push_all();
  propagator.run(false);
}

// Rows of at most this many words are filled at set-up rather than held aside.
inline constexpr std::size_t hold_words = 16;

namespace detail {

// The search; `Wide` when rows are held aside or spans are kept (a matrix of
// more than `hold_words` words): a narrow matrix is walked whole, which costs
// less than keeping spans.
template <bool Wide, class NodePred, class EdgePred, class Adapter>
auto search_rows(const Graph& pattern, const Graph& host, const candidates::StructureFilter& filter, CandidateMatrix& m,
                 std::vector<std::uint8_t>& ready, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  const std::size_t p = pc.node_count;
  const std::size_t hn = hc.node_count;
  check(m.rows() == p && m.cols() == hn && ready.size() == p,
        "index out of range: Ullmann state sized for other graphs");
  const std::uint64_t matrix_bytes = CandidateMatrix::bytes(m.rows(), m.cols());
  std::vector<std::uint64_t> mapping(p, unassigned);
  std::vector<std::uint8_t> used(hn, 0);
  // Rows filled during the search, in order, so that a level can unfill its own.
  std::vector<std::uint32_t> filled;
  std::vector<std::uint32_t> kept;

  // The set-up rows of nodes with neighbours (`ready`, left empty by the
  // caller) are held aside: such a row is filled there only when its own
  // position is reached still held, and until then it is never read whole:
  // its first narrowing asks the node predicate about the host nodes its
  // support reaches and writes only those words into `m`; undoing that
  // narrowing makes it held again. So narrowing a set-up row by a small one
  // costs the small one, not the width of the matrix.
  std::vector<std::uint32_t> held(Wide ? p : 0, 0);  // 1 + row in `aside`, or 0
  std::uint32_t held_count = 0;
  if constexpr (Wide)
    for (std::size_t i = 0; i < p; ++i)
      if (ready[i] && pc.offsets[i + 1] > pc.offsets[i] && m.ones(i) == 0) held[i] = ++held_count;
  auto is_held = [&](std::size_t i) __attribute__((always_inline))->bool {
    if constexpr (Wide) return held[i] != 0;
    return false;
  };
  // On a wide matrix the structural test and the node predicate are asked
  // once per pair: row i of `answers` holds, for each word of the matrix, the
  // word of the pairs asked followed by the word of those admitted, so that an
  // answer costs one cache line (zeroed by the allocator, so a row never asked
  // about is never touched).
  const std::size_t answer_words = Wide ? 2 * m.words() : 0;
  const std::uint64_t answer_bytes = Wide ? CandidateMatrix::bytes(2 * p, hn) : 0;
  if (!candidates::reserve_table_bytes(adapter.steps(),
                                       matrix_bytes + CandidateMatrix::bytes(held_count, hn) + answer_bytes))
    return Flow::continue_();
  const candidates::ZeroedWords answers(Wide ? p * answer_words : 0);
  CandidateMatrix aside(held_count, hn);
  std::vector<std::uint8_t> filled_aside(held_count, 0);
  const std::vector<std::uint32_t> held_at_start = held_count == 0 ? std::vector<std::uint32_t>{} : held;
  // Rows taken out of `aside` during the search.
  std::vector<std::uint32_t> taken;
  m.record(true);
  // Whether set-up row i takes host node j.
  auto admits = [&](std::size_t i, std::size_t j) __attribute__((always_inline))->bool {
    if constexpr (Wide) {
      std::uint64_t* asked = answers.data() + i * answer_words + 2 * (j / 64);
      std::uint64_t* yes = asked + 1;
      const std::uint64_t bit = std::uint64_t{1} << (j % 64);
      if (*asked & bit) return (*yes & bit) != 0;
      *asked |= bit;
      if (!filter.admits(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)) ||
          !node_pred(NodeId(static_cast<std::uint32_t>(i)), NodeId(static_cast<std::uint32_t>(j))))
        return false;
      *yes |= bit;
      return true;
    }
    return filter.admits(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)) &&
           node_pred(NodeId(static_cast<std::uint32_t>(i)), NodeId(static_cast<std::uint32_t>(j)));
  };
  // Fills held row i in `aside`; false when the steps ran out.
  auto fill_aside = [&](std::size_t i) -> bool {
    const std::uint32_t r = held[i] - 1;
    if (filled_aside[r]) return true;
    if (!adapter.step(hn)) return false;
    for (std::size_t j = 0; j < hn; ++j)
      if (admits(i, j)) aside.set(r, j);
    filled_aside[r] = 1;
    return true;
  };
  constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
  auto ones = [&](std::size_t i) __attribute__((always_inline))->std::uint64_t {
    if (!is_held(i)) return m.ones(i);
    return filled_aside[held[i] - 1] ? aside.ones(held[i] - 1) : unknown;
  };
  auto at = [&](std::size_t i, std::size_t j) __attribute__((always_inline))->bool {
    if (!is_held(i)) return m.at(i, j);
    return filled_aside[held[i] - 1] ? aside.at(held[i] - 1, j) : admits(i, j);
  };
  // Words [lo, hi) of each row in `m` hold all its entries: a row narrowed to
  // a few entries is walked over its span, not the width of the matrix. A span
  // is restored with the words of its level.
  const auto width = static_cast<std::uint32_t>(m.words());
  // A held row's first narrowing, whether by an assignment or by propagation,
  // brings a row of the matrix, of its answers and of the rows aside into use
  // wherever it lies in tables of P rows of this width: on a wide matrix that
  // costs as much as scanning it would, one step per 8 words.
  const std::uint64_t held_first_steps = 1 + std::uint64_t{width} / 8;
  std::vector<std::uint32_t> lo(p, 0);
  std::vector<std::uint32_t> hi(p, width);
  struct Span {
    std::uint32_t row;
    std::uint32_t lo;
    std::uint32_t hi;
  };
  std::vector<Span> spans;
  auto set_span = [&](std::uint32_t i, std::uint32_t a, std::uint32_t b) __attribute__((always_inline)) {
    if (!Wide || (lo[i] == a && hi[i] == b)) return;
    spans.push_back({i, lo[i], hi[i]});
    lo[i] = a;
    hi[i] = b;
  };
  auto next_one = [&](std::size_t i, std::size_t j) __attribute__((always_inline))->std::size_t {
    if constexpr (!Wide) return m.next_one(i, j);
    if (is_held(i)) return aside.next_one(held[i] - 1, j);
    for (std::size_t k = std::max<std::size_t>(j / 64, lo[i]); k < hi[i]; ++k) {
      std::uint64_t w = m.word(i, k);
      if (k == j / 64) w &= ~std::uint64_t{0} << (j % 64);
      if (w != 0) return k * 64 + static_cast<std::size_t>(std::countr_zero(w));
    }
    return m.cols();
  };
  // How far the matrix, the rows taken and the spans reached: a level undoes
  // its own changes to each (a change made after the trail's last word still
  // belongs to its level).
  struct Mark {
    std::size_t trail;
    std::size_t taken;
    std::size_t spans;
  };
  auto mark_now = [&]() __attribute__((always_inline)) { return Mark{m.mark(), taken.size(), spans.size()}; };
  auto undo = [&](const Mark& mark) __attribute__((always_inline)) {
    m.undo(mark.trail);
    while (taken.size() > mark.taken) {
      held[taken.back()] = held_at_start[taken.back()];
      taken.pop_back();
    }
    while (spans.size() > mark.spans) {
      lo[spans.back().row] = spans.back().lo;
      hi[spans.back().row] = spans.back().hi;
      spans.pop_back();
    }
  };

  struct Level {
    std::size_t next_j;
    Mark mark;           // the state before this level's candidate
    std::size_t filled;  // filled rows before it
  };
  std::vector<Level> levels(p);
  // The edge tests `fits` may make for a candidate of each pattern node.
  std::vector<std::uint64_t> tests(p, 0);
  for (std::size_t d = 0; d < p; ++d)
    for (const Neighbor entry : pc.run(NodeId(static_cast<std::uint32_t>(d))))
      if (entry.node.index() <= d) ++tests[d];

  // The host edge `find_edge(j, t)` reports: of the entries for t in the run
  // of j (sorted by node, parallel ones by edge id), the last; a short run is
  // scanned rather than bisected.
  auto edge_between = [&](std::size_t j, std::uint32_t t) __attribute__((always_inline))->std::optional<EdgeId> {
    const Neighbor* b = hc.neighbors.data() + hc.offsets[j];
    const Neighbor* e = hc.neighbors.data() + hc.offsets[j + 1];
    if (e - b > 16) return host.find_edge(NodeId(static_cast<std::uint32_t>(j)), NodeId(t));
    std::optional<EdgeId> found;
    for (; b != e && b->node.value <= t; ++b)
      if (b->node.value == t) found = b->edge;
    return found;
  };
  // The run of d is sorted by node: its smaller neighbours come first, then
  // its self-loops (each stands twice, so it is asked twice), in the order the
  // tests are made.
  auto fits = [&](std::size_t d, std::size_t j) __attribute__((always_inline))->bool {
    if (used[j]) return false;
    for (const Neighbor entry : pc.run(NodeId(static_cast<std::uint32_t>(d)))) {
      const std::size_t k = entry.node.index();
      if (k > d) break;
      const std::optional<EdgeId> h = edge_between(j, static_cast<std::uint32_t>(k < d ? mapping[k] : j));
      if (!h || !edge_pred(entry.edge, *h)) return false;
    }
    return true;
  };
  auto unfill = [&](std::size_t mark) __attribute__((always_inline)) {
    while (filled.size() > mark) {
      ready[filled.back()] = 0;
      filled.pop_back();
    }
  };
  // Row u keeps the host nodes with a neighbour in row r across a host edge
  // the edge predicate accepts for e; answers whether it changed (false too
  // when the steps ran out, which the caller sees).
  std::vector<std::uint64_t> support(m.words(), 0);
  std::vector<std::uint32_t> touched;
  auto revise = [&](std::uint32_t u, EdgeId e, std::uint32_t r) -> bool {
    const std::uint64_t before = ones(u);
    if (!is_held(u) && m.ones(u) <= ones(r) + m.words() / 8) {
      for (std::size_t y = next_one(u, 0); y < hn; y = next_one(u, y + 1)) {
        const Neighbor* hb = hc.neighbors.data() + hc.offsets[y];
        const Neighbor* he = hc.neighbors.data() + hc.offsets[y + 1];
        if (!adapter.step(1 + static_cast<std::uint64_t>(he - hb))) return false;
        bool found = false;
        for (const Neighbor* h = hb; h != he && !found; ++h) found = at(r, h->node.index()) && edge_pred(e, h->edge);
        if (!found) m.clear(u, y);
      }
      return m.ones(u) != before;
    }
    touched.clear();
    bool paid = true;
    for (std::size_t x = next_one(r, 0); x < hn && paid; x = next_one(r, x + 1)) {
      const Neighbor* hb = hc.neighbors.data() + hc.offsets[x];
      const Neighbor* he = hc.neighbors.data() + hc.offsets[x + 1];
      paid = adapter.step(1 + static_cast<std::uint64_t>(he - hb));
      for (const Neighbor* h = hb; paid && h != he; ++h) {
        const std::size_t y = h->node.index();
        std::uint64_t& w = support[y / 64];
        const std::uint64_t bit = std::uint64_t{1} << (y % 64);
        if ((w & bit) || !edge_pred(e, h->edge)) continue;
        if (w == 0) touched.push_back(static_cast<std::uint32_t>(y / 64));
        w |= bit;
      }
    }
    if (paid && is_held(u)) {
      // A held row: its words outside the support stay clear.
      if (adapter.step(held_first_steps)) {
        taken.push_back(u);
        std::uint32_t a = width;
        std::uint32_t b = 0;
        const std::uint32_t row = held[u] - 1;
        for (const std::uint32_t k : touched) {
          std::uint64_t word = support[k];
          if (filled_aside[row]) {
            word &= aside.word(row, k);
          } else {
            if (!adapter.step(static_cast<std::uint64_t>(std::popcount(word)))) break;
            for (std::uint64_t rest = word; rest != 0; rest &= rest - 1) {
              const std::size_t y = std::size_t{k} * 64 + static_cast<std::size_t>(std::countr_zero(rest));
              if (!admits(u, y)) word &= ~(std::uint64_t{1} << (y % 64));
            }
          }
          m.put_word(u, k, word);
          a = std::min(a, k);
          b = std::max(b, k + 1);
        }
        held[u] = 0;
        set_span(u, a, std::max(a, b));
      }
    } else if (paid && adapter.step(1 + (hi[u] - std::min(lo[u], hi[u])) / 16)) {
      for (std::size_t k = lo[u]; k < hi[u]; ++k) m.put_word(u, k, m.word(u, k) & support[k]);
    }
    for (const std::uint32_t k : touched) support[k] = 0;
    return ones(u) != before;
  };
  std::vector<std::uint32_t> queue;
  std::vector<std::uint8_t> queued(p, 0);
  // A queued row changed by one revision only, not a held row's first (which
  // also drops what the node predicate refuses): the row it was revised by,
  // and the edge; else `none`.
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> cause(p, none);
  std::vector<EdgeId> cause_edge(p);
  // Fills or narrows the rows of the later neighbours of d, now on j (j is
  // marked used), then narrows the filled rows of unassigned nodes next to a
  // row that changed, until none changes; false when a row is left empty or
  // the steps ran out.
  auto narrow = [&](std::size_t d, std::size_t j) -> bool {
    const Neighbor* jb = hc.neighbors.data() + hc.offsets[j];
    const Neighbor* je = hc.neighbors.data() + hc.offsets[j + 1];
    queue.clear();
    auto push = [&](std::uint32_t i) {
      if (!queued[i]) queued[i] = 1, queue.push_back(i);
    };
    bool ok = true;
    for (const Neighbor entry : pc.run(NodeId(static_cast<std::uint32_t>(d)))) {
      const std::uint32_t i = entry.node.value;
      if (i <= d) continue;
      if (!adapter.step(1 + static_cast<std::uint64_t>(je - jb))) {
        ok = false;
        break;
      }
      kept.clear();
      const std::uint64_t before = ones(i);
      const bool fresh = !ready[i];
      if (fresh) {
        std::uint32_t a = width;
        std::uint32_t b = 0;
        // Each node predicate the row asks is paid before it is asked.
        bool paid = true;
        for (const Neighbor* h = jb; h != je; ++h) {
          const std::uint32_t y = h->node.value;
          if (used[y] || m.at(i, y) || !edge_pred(entry.edge, h->edge)) continue;
          if (!adapter.step()) {
            paid = false;
            break;
          }
          if (!admits(i, y)) continue;
          m.set(i, y);
          a = std::min(a, y / 64);
          b = std::max(b, y / 64 + 1);
        }
        set_span(i, a, std::max(a, b));
        ready[i] = 1;
        filled.push_back(i);
        if (!paid) {
          ok = false;
          break;
        }
      } else {
        for (const Neighbor* h = jb; h != je; ++h) {
          const std::uint32_t y = h->node.value;
          if (!used[y] && at(i, y) && edge_pred(entry.edge, h->edge)) kept.push_back(y);
        }
        // The run of j is sorted by node, so kept is too; parallel host edges
        // name a neighbour more than once, next to each other.
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        if (kept.size() != ones(i)) {
          if (!adapter.step(is_held(i) ? held_first_steps : 1 + (hi[i] - std::min(lo[i], hi[i])) / 16)) {
            ok = false;
            break;
          }
          if (is_held(i)) {
            taken.push_back(i);
            held[i] = 0;
          } else {
            for (std::size_t k = lo[i]; k < hi[i]; ++k)
              if (m.word(i, k) != 0) m.put_word(i, k, 0);
          }
          for (const std::uint32_t y : kept) m.set(i, y);
          if (kept.empty())
            set_span(i, 0, 0);
          else
            set_span(i, kept.front() / 64, kept.back() / 64 + 1);
        }
      }
      if (ones(i) == 0) {
        ok = false;
        break;
      }
      if (fresh || ones(i) != before) {
        cause[i] = none;
        push(i);
      }
    }
    for (std::size_t head = 0; ok && head < queue.size(); ++head) {
      const std::uint32_t r = queue[head];
      queued[r] = 0;
      for (const Neighbor entry : pc.run(NodeId(r))) {
        const std::uint32_t u = entry.node.value;
        if (u <= d || u == r || !ready[u]) continue;
        // Row r changed only by losing the entries without support in row u
        // across this edge: every entry of u keeps its support in r.
        if (cause[r] == u && cause_edge[r] == entry.edge) continue;
        const bool pure = !is_held(u);
        const bool changed = revise(u, entry.edge, r);
        if (steps_exhausted(adapter.steps()) || ones(u) == 0) {
          ok = false;
          break;
        }
        if (!changed) continue;
        if (queued[u]) {
          cause[u] = none;
        } else {
          cause[u] = pure ? r : none;
          cause_edge[u] = entry.edge;
          push(u);
        }
      }
    }
    for (const std::uint32_t r : queue) queued[r] = 0;
    return ok && candidates::reserve_table_bytes(adapter.steps(), matrix_bytes + m.trail_bytes());
  };

  std::size_t top = 0;
  levels[0] = {0, {}, 0};
  // Every assigned position released, as after a stop.
  auto release = [&] {
    for (std::size_t k = top; k-- > 0;) {
      used[mapping[k]] = 0;
      mapping[k] = unassigned;
      undo(levels[k].mark);
      unfill(levels[k].filled);
    }
    m.record(false);
  };
  for (;;) {
    const std::size_t d = top;
    Level& level = levels[top];
    bool placed = false;
    if (is_held(d) && !fill_aside(d)) {
      release();
      return Flow::continue_();
    }
    // A visit resumes the scan of row d where the last one left it: the words
    // are paid once, when the level is entered.
    const std::uint64_t words = level.next_j != 0 ? 0 : is_held(d) ? aside.words() : hi[d] - std::min(lo[d], hi[d]);
    if (!adapter.step(1 + words / 16)) {
      release();
      return Flow::continue_();
    }
    for (std::size_t j = next_one(d, level.next_j); j < m.cols(); j = next_one(d, j + 1)) {
      if (!adapter.step(1 + tests[d])) {
        release();
        return Flow::continue_();
      }
      if (!fits(d, j)) continue;
      const Mark mark = mark_now();
      const std::size_t filled_mark = filled.size();
      used[j] = 1;
      if (!narrow(d, j)) {
        used[j] = 0;
        undo(mark);
        unfill(filled_mark);
        continue;
      }
      level.next_j = j + 1;
      level.mark = mark;
      level.filled = filled_mark;
      mapping[d] = j;
      placed = true;
      break;
    }
    if (!placed) {
      if (top == 0) {
        m.record(false);
        return Flow::continue_();
      }
      --top;
      used[mapping[top]] = 0;
      mapping[top] = unassigned;
      undo(levels[top].mark);
      unfill(levels[top].filled);
      continue;
    }
    if (d + 1 == p) {
      Flow flow = adapter(std::span<const std::uint64_t>(mapping.data(), mapping.size()));
      used[mapping[d]] = 0;
      mapping[d] = unassigned;
      undo(level.mark);
      unfill(level.filled);
      if (flow.is_stop()) {
        release();
        return flow;
      }
      continue;
    }
    ++top;
    levels[top] = {0, {}, 0};
  }
}

}  // namespace detail

// The search over rows prepared by the set-up (`ready` flags the rows set up:
// filled, or, for nodes with neighbours, left empty for the search to fill);
// every change to `m` is undone before return.
template <class NodePred, class EdgePred, class Adapter>
auto ullmann_search(const Graph& pattern, const Graph& host, const candidates::StructureFilter& filter,
                    CandidateMatrix& m, std::vector<std::uint8_t>& ready, NodePred& node_pred, EdgePred& edge_pred,
                    Adapter& adapter) -> ControlFlow<typename Adapter::Value> {
  const Csr& pc = pattern.record();
  bool wide = m.words() > hold_words;
  for (std::size_t i = 0; i < m.rows() && i < ready.size() && !wide; ++i)
    wide = ready[i] && pc.offsets[i + 1] > pc.offsets[i] && m.ones(i) == 0;
  if (wide) return detail::search_rows<true>(pattern, host, filter, m, ready, node_pred, edge_pred, adapter);
  return detail::search_rows<false>(pattern, host, filter, m, ready, node_pred, edge_pred, adapter);
}

// The whole search for the frame.
template <class NodePred, class EdgePred, class Adapter>
auto run(const Graph& host, const Graph& pattern, NodePred& node_pred, EdgePred& edge_pred, Adapter& adapter)
    -> ControlFlow<typename Adapter::Value> {
  using Flow = ControlFlow<typename Adapter::Value>;
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  if (!candidates::reserve_table_bytes(adapter.steps(), CandidateMatrix::bytes(pc.node_count, hc.node_count)))
    return Flow::continue_();
  CandidateMatrix m(pc.node_count, hc.node_count);
  const candidates::StructureFilter filter(pattern, host, adapter.steps());
  std::vector<std::uint8_t> ready(pc.node_count, 0);
  // Holding rows aside pays where a row is wide; a narrow one is filled here.
  const bool hold = m.words() > hold_words;
  for (std::uint32_t i = 0; i < pc.node_count; ++i) {
    bool first = true;
    for (const Neighbor entry : pc.run(NodeId(i))) first = first && entry.node.value >= i;
    if (!first) continue;
    // A node with neighbours: the search fills its row when it needs it.
    ready[i] = 1;
    if (hold && pc.offsets[i + 1] > pc.offsets[i]) continue;
    if (!adapter.step(hc.node_count)) return Flow::continue_();
    for (std::uint32_t j = 0; j < hc.node_count; ++j)
      if (filter.admits(i, j) && node_pred(NodeId(i), NodeId(j))) m.set(i, j);
    // A row without an entry: no match.
    if (m.ones(i) == 0) return Flow::continue_();
    ready[i] = 1;
  }
  return ullmann_search(pattern, host, filter, m, ready, node_pred, edge_pred, adapter);
}

}  // namespace vesk::graph::ullmann
