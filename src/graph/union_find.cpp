#include "vesk/graph/union_find.hpp"

#include <limits>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

UnionFind UnionFind::new_(std::size_t n) {
  if (n > std::size_t{std::numeric_limits<std::uint32_t>::max()})
    stopf("union-find size {} does not fit 32-bit parents", n);
  UnionFind uf;
  uf.parent_.resize(n);
  for (std::size_t i = 0; i < n; ++i) uf.parent_[i] = static_cast<std::uint32_t>(i);
  uf.rank_.assign(n, 0);
  return uf;
}

void UnionFind::out_of_range(std::size_t x) const {
  stopf("union-find element {} is out of range for {} elements", x, parent_.size());
}

void UnionFind::union_(std::size_t a, std::size_t b) {
  const std::size_t ra = find(a);
  const std::size_t rb = find(b);
  if (ra == rb) return;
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
