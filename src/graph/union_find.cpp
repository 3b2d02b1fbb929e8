/*
 * Keeps disjoint sets of the numbers below n as trees of 32-bit parents, where a root is its own
 * parent.
 */
#include "vesk/graph/union_find.hpp"

#include <limits>
#include <numeric>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

UnionFind UnionFind::new_(std::size_t n) {
  UnionFind uf;
  uf.reset(n);
  return uf;
}

void UnionFind::reset(std::size_t n) {
  if (n > std::size_t{std::numeric_limits<std::uint32_t>::max()})
    stopf("union-find size {} does not fit 32-bit parents", n);
  parent_.resize(n);
  // Overwrites whatever resize kept, so a reused object starts again with single-element sets.
  std::iota(parent_.begin(), parent_.end(), 0u);
  rank_.assign(n, 0);
}

void UnionFind::out_of_range(std::size_t x) const {
  stopf("union-find element {} is out of range for {} elements", x, parent_.size());
}

void UnionFind::union_(std::size_t a, std::size_t b) {
  const std::size_t ra = find(a);
  const std::size_t rb = find(b);
  if (ra == rb) return;
  // Only a tie deepens the tree, so only then does a rank grow; b's root becomes the parent.
  if (rank_[ra] == rank_[rb]) {
    parent_[ra] = static_cast<std::uint32_t>(rb);
    ++rank_[rb];
  } else if (rank_[ra] > rank_[rb]) {
    parent_[rb] = static_cast<std::uint32_t>(ra);
  } else {
    parent_[ra] = static_cast<std::uint32_t>(rb);
  }
}

}  // namespace vesk::graph
