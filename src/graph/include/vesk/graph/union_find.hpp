#pragma once
// A disjoint-set forest over the elements 0 … n − 1: union by rank with path
// halving. The molecule model splits molecules with it and the aromaticity
// perception merges overlapping ring systems.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vesk::graph {

class UnionFind {
 public:
  UnionFind() = default;

  // n singleton sets: parent i of every element i, every rank 0. Stops, before
  // allocating, when n is not below 2^32 (the parents are 32-bit).
  static UnionFind new_(std::size_t n);

  // Makes this forest n singleton sets again, keeping its storage: callers
  // that build one forest after another reuse one value. Stops like `new_`.
  void reset(std::size_t n);

  std::size_t size() const { return parent_.size(); }

  // The root of x's set. Halves the path it walks: every element on it is
  // pointed at its grandparent. Stops when x is not below n.
  std::size_t find(std::size_t x);

  // Merges the sets of a and b (a's root is found first). On equal ranks the
  // root of b's set becomes the root of the union. Stops when a or b is not
  // below n.
  void union_(std::size_t a, std::size_t b);

  // The parent of each element; a root is its own parent.
  std::span<const std::uint32_t> parent() const { return parent_; }
  // Upper bound on the height below each root; meaningful for roots only.
  std::span<const std::uint8_t> rank() const { return rank_; }

  friend bool operator==(const UnionFind&, const UnionFind&) = default;

 private:
  [[noreturn]] void out_of_range(std::size_t x) const;

  std::vector<std::uint32_t> parent_;
  std::vector<std::uint8_t> rank_;
};

inline std::size_t UnionFind::find(std::size_t x) {
  if (x >= parent_.size()) [[unlikely]]
    out_of_range(x);
  std::uint32_t* const p = parent_.data();
  while (p[x] != x) {
    p[x] = p[p[x]];
    x = p[x];
  }
  return x;
}

}  // namespace vesk::graph
