#pragma once
// Candidate rows shared by the matchers that settle compatibility before they
// search (Ullmann, ArcMatch): one bit row of host nodes per pattern node, built
// from the pattern's neighbourhoods rather than by asking every pair, and made
// consistent by a work list that revisits only the rows next to one that
// changed.
//
// Consistency: entry (i, j) stays only when, for every neighbour entry (u, e)
// of i (self-loops included unless `skip_loops`), some neighbour entry (w, f)
// of j has (u, w) in the rows and the edge predicate accepts (e, f). The rows
// reached are the largest consistent rows inside the rows one starts from,
// whatever order the work list takes, so the matches (and their order) never
// depend on it.
//
// Building: a pattern node's row holds the host nodes that `admit` accepts.
// The first node of each pattern component (the lowest id) asks about every
// host node; every other node, reached breadth first, only about the host
// neighbours of its built neighbour's row (the built neighbour with the
// smallest row) across an edge the predicate accepts: the other host nodes
// cannot be consistent, so leaving them out changes nothing but the questions
// asked.
//
// Memory: the rows take P × ceil(H / 64) words. Callers count it (and the
// trail of saved words) against `matcher_table_bytes` before allocating.
//
// Steps: one per host node a row build asks about and one per host neighbour
// entry it walks; one per row revised plus one per host neighbour entry a
// revision walks and one per 16 words it combines.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"

namespace vesk::graph::candidates {

class CandidateRows {
 public:
  CandidateRows(std::size_t rows, std::size_t cols)
      : rows_(rows), cols_(cols), words_((cols + 63) / 64), bits_(checked_words(rows, words_), 0), ones_(rows, 0) {}

  // The bytes the rows of a P × H table take.
  static std::uint64_t bytes(std::uint64_t rows, std::uint64_t cols) {
    const std::uint64_t words = (cols + 63) / 64;
    if (words != 0 && rows > std::numeric_limits<std::uint64_t>::max() / 16 / words)
      return std::numeric_limits<std::uint64_t>::max();
    return rows * words * 8 + rows * 8;
  }

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::size_t words() const { return words_; }
  std::uint64_t ones(std::size_t i) const { return ones_[i]; }
  bool at(std::size_t i, std::size_t j) const { return (bits_[i * words_ + j / 64] >> (j % 64)) & 1U; }
  std::uint64_t word(std::size_t i, std::size_t k) const { return bits_[i * words_ + k]; }

  [[gnu::always_inline]] void set(std::size_t i, std::size_t j) {
    std::uint64_t& w = bits_[i * words_ + j / 64];
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    if (w & bit) return;
    save(i, j / 64, w);
    w |= bit;
    ++ones_[i];
  }
  [[gnu::always_inline]] void clear(std::size_t i, std::size_t j) {
    std::uint64_t& w = bits_[i * words_ + j / 64];
    const std::uint64_t bit = std::uint64_t{1} << (j % 64);
    if (!(w & bit)) return;
    save(i, j / 64, w);
    w &= ~bit;
    --ones_[i];
  }
  // Replaces word k of row i.
  [[gnu::always_inline]] void put_word(std::size_t i, std::size_t k, std::uint64_t value) {
    std::uint64_t& w = bits_[i * words_ + k];
    if (w == value) return;
    save(i, k, w);
    ones_[i] = ones_[i] + bits_in(value & ~w) - bits_in(w & ~value);
    w = value;
  }
  // Makes row i the single entry j.
  void only(std::size_t i, std::size_t j) {
    for (std::size_t k = 0; k < words_; ++k)
      put_word(i, k, k == j / 64 ? std::uint64_t{1} << (j % 64) : std::uint64_t{0});
  }

  // The first entry of row i at or after column j, or `cols`.
  std::size_t next_one(std::size_t i, std::size_t j) const {
    if (j >= cols_) return cols_;
    const std::uint64_t* row = bits_.data() + i * words_;
    std::size_t k = j / 64;
    std::uint64_t w = row[k] & (~std::uint64_t{0} << (j % 64));
    while (w == 0) {
      if (++k == words_) return cols_;
      w = row[k];
    }
    return k * 64 + static_cast<std::size_t>(std::countr_zero(w));
  }

  // Saving: while recording, every word changed is saved once per change on
  // the trail, so that `undo` restores an earlier state.
  void record(bool on) { recording_ = on; }
  bool recording() const { return recording_; }
  std::size_t mark() const { return trail_size_; }
  std::uint64_t trail_bytes() const { return trail_.size() * sizeof(Saved); }
  void undo(std::size_t mark) {
    while (trail_size_ > mark) {
      const Saved s = trail_[--trail_size_];
      // Saved in order, so undone in reverse: each restores the count the
      // row had before its change.
      bits_[std::size_t{s.row} * words_ + s.word] = s.old;
      ones_[s.row] = s.ones;
    }
  }

 private:
  // The bits set in x; a word changes by a few bits most often, and those are
  // counted one by one: without a popcount instruction in the target,
  // std::popcount is a library call.
  static std::uint64_t bits_in(std::uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<std::uint64_t>(std::popcount(x));
#else
    std::uint64_t n = 0;
    for (int k = 0; k < 4 && x != 0; ++k, ++n) x &= x - 1;
    return x == 0 ? n : n + static_cast<std::uint64_t>(std::popcount(x));
#endif
  }
  struct Saved {
    std::uint32_t row;
    std::uint32_t word;
    std::uint64_t old;
    std::uint64_t ones;  // of the row, before the change
  };
  static std::size_t checked_words(std::size_t rows, std::size_t words) {
    if (words != 0 && rows > std::numeric_limits<std::size_t>::max() / 8 / words) throw std::bad_alloc();
    return rows * words;
  }
  [[gnu::noinline]] void grow_trail() { trail_.resize(std::max<std::size_t>(64, 2 * trail_.size())); }
  [[gnu::always_inline]] void save(std::size_t i, std::size_t k, std::uint64_t old) {
    if (!recording_) return;
    if (trail_size_ == trail_.size()) grow_trail();
    trail_[trail_size_++] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), old, ones_[i]};
  }

  std::size_t rows_;
  std::size_t cols_;
  std::size_t words_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> ones_;
  // Saved words [0, trail_size_) of trail_, which grows by doubling.
  std::vector<Saved> trail_;
  std::size_t trail_size_ = 0;
  bool recording_ = false;
};

// Words that start zero and are zeroed by the allocator, which maps fresh
// pages for a large block: only the pages written are ever touched.
class ZeroedWords {
 public:
  explicit ZeroedWords(std::size_t count) {
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(std::uint64_t)) throw std::bad_alloc();
    words_.reset(static_cast<std::uint64_t*>(std::calloc(count, sizeof(std::uint64_t))));
    if (words_ == nullptr) throw std::bad_alloc();
  }
  std::uint64_t* data() const { return words_.get(); }

 private:
  struct Free {
    void operator()(std::uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint64_t[], Free> words_;
};

// Whether the tables of one search may take `bytes`: false (the budget then
// exhausted) when they would pass matcher_table_bytes; without a budget the
// search cannot report that and fails with std::bad_alloc instead.
inline bool reserve_table_bytes(SearchSteps* steps, std::uint64_t bytes) {
  if (bytes <= matcher_table_bytes) return true;
  if (steps == nullptr) throw std::bad_alloc();
  steps->exhaust();
  return false;
}

// Builds the rows (see above); false when the steps ran out.
template <class Admit, class EdgePred>
bool build_rows(const Graph& pattern, const Graph& host, CandidateRows& rows, Admit& admit, EdgePred& edge_pred,
                SearchSteps* steps) {
  const Csr& pc = pattern.record();
  const Csr& hc = host.record();
  const std::size_t pn = pc.node_count;
  const std::size_t hn = hc.node_count;
  std::vector<std::uint8_t> built(pn, 0);
  // asked[y] == i + 1: admit(i, y) was asked while building row i.
  std::vector<std::uint32_t> asked(hn, 0);
  std::vector<std::uint32_t> queue;
  queue.reserve(pn);
  for (std::uint32_t root = 0; root < pn; ++root) {
    if (built[root]) continue;
    if (!take_steps(steps, hn)) return false;
    for (std::uint32_t j = 0; j < hn; ++j)
      if (admit(root, j)) rows.set(root, j);
    built[root] = 1;
    queue.assign(1, root);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      for (const Neighbor next : pc.run(NodeId(queue[head]))) {
        const std::uint32_t i = next.node.value;
        if (built[i]) continue;
        // The built neighbour with the smallest row, and the edge to it.
        std::uint32_t parent = std::numeric_limits<std::uint32_t>::max();
        EdgeId edge{};
        for (const Neighbor entry : pc.run(NodeId(i))) {
          const std::uint32_t u = entry.node.value;
          if (u == i || !built[u]) continue;
          if (parent == std::numeric_limits<std::uint32_t>::max() || rows.ones(u) < rows.ones(parent)) {
            parent = u;
            edge = entry.edge;
          }
        }
        for (std::size_t x = rows.next_one(parent, 0); x < hn; x = rows.next_one(parent, x + 1)) {
          const Neighbor* hb = hc.neighbors.data() + hc.offsets[x];
          const Neighbor* he = hc.neighbors.data() + hc.offsets[x + 1];
          if (!take_steps(steps, 1 + static_cast<std::uint64_t>(he - hb))) return false;
          for (const Neighbor* h = hb; h != he; ++h) {
            const std::uint32_t y = h->node.value;
            if (asked[y] == i + 1 || !edge_pred(edge, h->edge)) continue;
            asked[y] = i + 1;
            if (!take_steps(steps, 1)) return false;
            if (admit(i, y)) rows.set(i, y);
          }
        }
        built[i] = 1;
        queue.push_back(i);
      }
    }
  }
  return true;
}

// The work list that keeps the rows consistent.
template <class EdgePred>
class Propagator {
 public:
  Propagator(const Graph& pattern, const Graph& host, CandidateRows& rows, EdgePred& edge_pred, bool skip_loops,
             SearchSteps* steps)
      : pc_(pattern.record()),
        hc_(host.record()),
        rows_(rows),
        edge_pred_(edge_pred),
        skip_loops_(skip_loops),
        steps_(steps),
        queued_(pc_.node_count, 0),
        support_(rows.words(), 0) {}

  // Queues row i for revision.
  void push(std::uint32_t i) {
    if (queued_[i]) return;
    queued_[i] = 1;
    queue_.push_back(i);
  }
  // Queues the rows next to i.
  void push_neighbors(std::uint32_t i) {
    for (const Neighbor entry : pc_.run(NodeId(i)))
      if (!(skip_loops_ && entry.node.value == i)) push(entry.node.value);
  }
  void push_all() {
    for (std::uint32_t i = 0; i < pc_.node_count; ++i) push(i);
  }

  // Revises queued rows until none is left (true), a row empties when
  // `stop_on_empty` (false) or the steps run out (false). The queue is empty
  // on return.
  bool run(bool stop_on_empty) {
    bool ok = true;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const std::uint32_t i = queue_[head];
      queued_[i] = 0;
      if (!ok) continue;
      const std::uint64_t before = rows_.ones(i);
      if (!revise(i)) {
        ok = false;
        continue;
      }
      if (rows_.ones(i) == before) continue;
      if (rows_.ones(i) == 0 && stop_on_empty) {
        ok = false;
        continue;
      }
      push_neighbors(i);
    }
    queue_.clear();
    return ok;
  }

 private:
  // Clears the entries of row i that lose their support; false when the
  // steps ran out (the row then holds a superset of its consistent entries).
  bool revise(std::uint32_t i) {
    const std::span<const Neighbor> prun = pc_.run(NodeId(i));
    if (!take_steps(steps_, 1)) return false;
    for (const Neighbor entry : prun) {
      const std::uint32_t u = entry.node.value;
      if (skip_loops_ && u == i) continue;
      if (rows_.ones(i) == 0) return true;
      if (rows_.ones(i) <= rows_.ones(u) + rows_.words() / 8) {
        // Entry by entry: each host node of row i looks for a supporting neighbour.
        for (std::size_t j = rows_.next_one(i, 0); j < rows_.cols(); j = rows_.next_one(i, j + 1)) {
          const Neighbor* hb = hc_.neighbors.data() + hc_.offsets[j];
          const Neighbor* he = hc_.neighbors.data() + hc_.offsets[j + 1];
          if (!take_steps(steps_, 1 + static_cast<std::uint64_t>(he - hb))) return false;
          bool found = false;
          for (const Neighbor* h = hb; h != he && !found; ++h)
            found = rows_.at(u, h->node.index()) && edge_pred_(entry.edge, h->edge);
          if (!found) rows_.clear(i, j);
        }
      } else {
        // Through the support of row u: every host neighbour of its entries
        // across an accepted edge, then row i keeps what the support holds.
        touched_.clear();
        for (std::size_t x = rows_.next_one(u, 0); x < rows_.cols(); x = rows_.next_one(u, x + 1)) {
          const Neighbor* hb = hc_.neighbors.data() + hc_.offsets[x];
          const Neighbor* he = hc_.neighbors.data() + hc_.offsets[x + 1];
          if (!take_steps(steps_, 1 + static_cast<std::uint64_t>(he - hb))) {
            for (const std::uint32_t k : touched_) support_[k] = 0;
            return false;
          }
          for (const Neighbor* h = hb; h != he; ++h) {
            const std::size_t y = h->node.index();
            std::uint64_t& w = support_[y / 64];
            const std::uint64_t bit = std::uint64_t{1} << (y % 64);
            if ((w & bit) || !edge_pred_(entry.edge, h->edge)) continue;
            if (w == 0) touched_.push_back(static_cast<std::uint32_t>(y / 64));
            w |= bit;
          }
        }
        if (!take_steps(steps_, 1 + rows_.words() / 16)) {
          for (const std::uint32_t k : touched_) support_[k] = 0;
          return false;
        }
        for (std::size_t k = 0; k < rows_.words(); ++k) rows_.put_word(i, k, rows_.word(i, k) & support_[k]);
        for (const std::uint32_t k : touched_) support_[k] = 0;
      }
    }
    return true;
  }

  const Csr& pc_;
  const Csr& hc_;
  CandidateRows& rows_;
  EdgePred& edge_pred_;
  bool skip_loops_;
  SearchSteps* steps_;
  std::vector<std::uint8_t> queued_;
  std::vector<std::uint32_t> queue_;
  std::vector<std::uint64_t> support_;
  std::vector<std::uint32_t> touched_;
};

}  // namespace vesk::graph::candidates
