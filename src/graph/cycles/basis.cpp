/*
 * Does linear algebra over the two-element field on sets of edges: a vector has one bit per edge,
 * and adding two vectors is XOR. The basis files each row under its highest set bit and stores
 * only the row's span of words, back to back in one shared pool. Reduction cancels leading bits
 * from the top down, and insertion stores whatever is left.
 */
#include "vesk/graph/cycles/basis.hpp"

#include <algorithm>
#include <bit>

#include "vesk/base/stop.hpp"

namespace vesk::graph {

namespace {

// The highest set bit among words [bottom, top), scanning down.
std::optional<std::size_t> highest_below(std::span<const std::uint64_t> words, std::size_t top,
                                         std::size_t bottom = 0) {
  // The test reads w before the decrement, so the bottom word is still visited. A value of 4 in
  // word 1 has 61 leading zeros and gives bit 64 + 63 - 61 = 66.
  for (std::size_t w = top; w-- > bottom;)
    if (words[w] != 0) return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(words[w]));
  return std::nullopt;
}

}  // namespace

EdgeVector EdgeVector::from_edges(std::size_t dimension, std::span<const EdgeId> edges) {
  EdgeVector v(dimension);
  for (const EdgeId e : edges) {
    check(e.index() < dimension, "edge vector contains an out-of-bounds edge");
    // OR keeps a repeated edge set, where flip would cancel it.
    v.words_[e.index() / 64] |= std::uint64_t{1} << (e.index() % 64);
  }
  return v;
}

EdgeVector EdgeVector::from_cycle(std::size_t dimension, const Cycle& cycle) {
  return from_edges(dimension, cycle.edges);
}

void EdgeVector::flip(std::size_t bit) {
  check(bit < dimension_, "edge vector contains an out-of-bounds edge");
  words_[bit / 64] ^= std::uint64_t{1} << (bit % 64);
}

bool EdgeVector::is_zero() const {
  for (const std::uint64_t w : words_)
    if (w != 0) return false;
  return true;
}

std::optional<std::size_t> EdgeVector::highest_bit() const { return highest_below(words_, words_.size()); }

CycleVectorBasis CycleVectorBasis::new_(std::size_t dimension) {
  CycleVectorBasis b;
  b.slots_.resize(dimension);
  b.dimension_ = dimension;
  return b;
}

std::optional<std::size_t> CycleVectorBasis::reduce(EdgeVector& v) const {
  std::size_t low = 0;
  std::uint64_t work = 0;
  return reduce(v, low, work);
}

// On entry the words below low must be zero, and this holds again on return. Without a result v
// has become zero, meaning it depends on the rows; otherwise the result is its leading bit, which
// no row has yet. The work grows by the words scanned and XORed.
std::optional<std::size_t> CycleVectorBasis::reduce(EdgeVector& v, std::size_t& low, std::uint64_t& work) const {
  check(v.dimension() == dimension_, "edge vectors must have equal dimensions");
  const std::span<std::uint64_t> words = v.words();
  std::size_t top = words.size();
  for (;;) {
    low = std::min(low, top);
    const std::optional<std::size_t> i = highest_below(words, top, low);
    work += top - (i ? *i / 64 : low);
    if (!i) return std::nullopt;
    const Slot& s = slots_[*i];
    if (!s.filled) return i;
    const std::uint64_t* p = pool_.data() + s.offset;
    for (std::uint32_t k = 0; k < s.count; ++k) words[s.low_word + k] ^= p[k];
    work += s.count;
    // The row may reach below the old bound and set bits there.
    low = std::min<std::size_t>(low, s.low_word);
    // The XOR cleared bit *i and touched nothing above it, so the scan resumes in the same word,
    // where lower bits may remain.
    top = *i / 64 + 1;
  }
}

bool CycleVectorBasis::insert_in_place(EdgeVector& v) {
  std::size_t low = 0;
  std::uint64_t work = 0;
  return insert_in_place(v, low, work);
}

bool CycleVectorBasis::insert_in_place(EdgeVector& v, std::size_t& low, std::uint64_t& work) {
  const std::optional<std::size_t> i = reduce(v, low, work);
  if (!i) return false;
  // Bit *i is set, so the loop below ends no later than its word.
  const std::span<const std::uint64_t> words = v.words();
  while (words[low] == 0) ++low;
  const std::size_t high = *i / 64;
  work += high - low + 1;
  Slot& s = slots_[*i];
  s.filled = true;
  s.low_word = static_cast<std::uint32_t>(low);
  s.count = static_cast<std::uint32_t>(high - low + 1);
  // An offset stays valid when the pool reallocates; it must be taken before the row is appended.
  s.offset = pool_.size();
  pool_.insert(pool_.end(), words.begin() + static_cast<std::ptrdiff_t>(low),
               words.begin() + static_cast<std::ptrdiff_t>(high + 1));
  ++rank_;
  return true;
}

}  // namespace vesk::graph
