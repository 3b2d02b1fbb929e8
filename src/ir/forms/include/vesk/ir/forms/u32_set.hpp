#pragma once
// U32Set: an ordered set of unsigned 32-bit numbers (isotope mass numbers,
// stereo coset numbers), held as a sorted vector without duplicates.
//
// Sets compare lexicographically as ascending sequences, a proper prefix first.
// The hash stream is the member count then each member as four bytes; the
// Debug text lists the members between braces: {1, 2}.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk::ir {

class U32Set {
 public:
  using const_iterator = std::vector<std::uint32_t>::const_iterator;

  U32Set() = default;
  U32Set(std::initializer_list<std::uint32_t> values) : U32Set(std::vector<std::uint32_t>(values)) {}
  // Any values, in any order, duplicates allowed.
  explicit U32Set(std::vector<std::uint32_t> values) : v_(std::move(values)) {
    std::ranges::sort(v_);
    v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
  }
  explicit U32Set(std::span<const std::uint32_t> values)
      : U32Set(std::vector<std::uint32_t>(values.begin(), values.end())) {}
  // Values already ascending without duplicates; stops otherwise.
  static U32Set from_sorted_unique(std::vector<std::uint32_t> values);

  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  // The smallest member; the set must not be empty.
  std::uint32_t front() const { return v_.front(); }
  const std::vector<std::uint32_t>& values() const { return v_; }

  bool contains(std::uint32_t x) const { return std::ranges::binary_search(v_, x); }
  // Adds `x`; false when it was already a member.
  bool insert(std::uint32_t x) {
    auto it = std::ranges::lower_bound(v_, x);
    if (it != v_.end() && *it == x) return false;
    v_.insert(it, x);
    return true;
  }

  friend bool operator==(const U32Set&, const U32Set&) = default;
  friend std::strong_ordering operator<=>(const U32Set& a, const U32Set& b) {
    return std::lexicographical_compare_three_way(a.v_.begin(), a.v_.end(), b.v_.begin(), b.v_.end());
  }

  void hash_feed(Hasher& h) const {
    h.length(v_.size());
    for (std::uint32_t x : v_) h.u32(x);
  }
  void debug_fmt(DebugOut& out) const {
    auto l = out.set();
    for (std::uint32_t x : v_) l.item(x);
    l.finish();
  }

 private:
  std::vector<std::uint32_t> v_;
};

// Members of both sets.
U32Set intersection(const U32Set& a, const U32Set& b);
// Members of either set.
U32Set set_union(const U32Set& a, const U32Set& b);
// Whether every member of `a` is in `b`.
bool is_subset(const U32Set& a, const U32Set& b);

}  // namespace vesk::ir
