#pragma once
// Cycle-space vectors over GF(2) and an echelon basis, for deciding whether a
// cycle is the sum of others.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk/graph/cycles/cycle.hpp"

namespace vesk::graph {

// The edge set of a cycle: bit e is set when edge e is in it, one bit per edge
// of the graph, in 64-bit words (bit e is bit e % 64 of word e / 64).
class EdgeVector {
 public:
  EdgeVector() = default;
  // `dimension` clear bits.
  explicit EdgeVector(std::size_t dimension) : words_((dimension + 63) / 64, 0), dimension_(dimension) {}

  // The edges of `cycle` in a vector of `dimension` bits. Stops with "edge
  // vector contains an out-of-bounds edge" for an edge at or beyond it.
  static EdgeVector from_cycle(std::size_t dimension, const Cycle& cycle);
  static EdgeVector from_edges(std::size_t dimension, std::span<const EdgeId> edges);

  std::size_t dimension() const { return dimension_; }
  bool test(std::size_t bit) const { return bit < dimension_ && ((words_[bit / 64] >> (bit % 64)) & 1) != 0; }
  void flip(std::size_t bit);
  bool is_zero() const;
  // The highest set bit, if any.
  std::optional<std::size_t> highest_bit() const;

  std::span<std::uint64_t> words() { return words_; }
  std::span<const std::uint64_t> words() const { return words_; }

  friend bool operator==(const EdgeVector&, const EdgeVector&) = default;

 private:
  std::vector<std::uint64_t> words_;
  std::size_t dimension_ = 0;
};

// An echelon basis of a subspace of the cycle space: slot i holds at most one
// vector, whose highest set bit is i. A slot stores only the words from the
// vector's lowest non-zero word up to its highest, so the basis of many short,
// local cycles stays small.
class CycleVectorBasis {
 public:
  CycleVectorBasis() = default;
  // `dimension` empty slots, rank 0.
  static CycleVectorBasis new_(std::size_t dimension);

  std::size_t dimension() const { return dimension_; }
  std::uint64_t rank() const { return rank_; }
  bool has_pivot(std::size_t slot) const { return slot < slots_.size() && slots_[slot].filled; }

  // Reduces `v` in place by the pivots of its highest set bits until its highest
  // bit has an empty slot (answered) or it is zero (nothing). Stops with "edge
  // vectors must have equal dimensions" when `v` has another dimension.
  std::optional<std::size_t> reduce(EdgeVector& v) const;
  // The same, for a vector whose words below `low` are zero: `low` is lowered
  // to the lowest word the reduction may have written, and `work` grows by the
  // words read and written.
  std::optional<std::size_t> reduce(EdgeVector& v, std::size_t& low, std::uint64_t& work) const;
  // Whether `v` is outside the span of the basis.
  bool is_independent(EdgeVector v) const { return reduce(v).has_value(); }
  // Reduces `v` and stores what remains, when it is not zero, in the slot of
  // its highest bit: answers whether the rank grew.
  bool insert(EdgeVector v) { return insert_in_place(v); }
  // The same on a vector the caller keeps for reuse: `v` is left reduced.
  bool insert_in_place(EdgeVector& v);
  // The same, with `low` and `work` as for `reduce`; when the rank grows, the
  // vector's words from `low` up hold the stored vector.
  bool insert_in_place(EdgeVector& v, std::size_t& low, std::uint64_t& work);

 private:
  struct Slot {
    bool filled = false;
    std::uint32_t low_word = 0;  // index of the first stored word
    std::uint32_t count = 0;     // number of stored words
    std::size_t offset = 0;      // where they start in `pool_`
  };

  std::vector<Slot> slots_;
  std::vector<std::uint64_t> pool_;
  std::size_t dimension_ = 0;
  std::uint64_t rank_ = 0;
};

}  // namespace vesk::graph
