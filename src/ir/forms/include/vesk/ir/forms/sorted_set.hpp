#pragma once
// SortedSet<T>: an ordered set of integers held as a sorted vector without
// duplicates; IntSet (signed 64-bit) and U32Set (unsigned 32-bit) are its two
// instances.
//
// Sets compare lexicographically as ascending sequences, a proper prefix first.
// The hash stream is the member count then each member at its width,
// ascending; the Debug text lists the members between braces: {1, 2}.

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::ir {

template <std::integral T>
class SortedSet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;

  SortedSet() = default;
  SortedSet(std::initializer_list<T> values) : SortedSet(std::vector<T>(values)) {}
  // Any values, in any order, duplicates allowed.
  explicit SortedSet(std::vector<T> values) : v_(std::move(values)) {
    std::ranges::sort(v_);
    v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
  }
  explicit SortedSet(std::span<const T> values) : SortedSet(std::vector<T>(values.begin(), values.end())) {}
  // Values already ascending without duplicates; stops otherwise.
  static SortedSet from_sorted_unique(std::vector<T> values) {
    check(std::ranges::adjacent_find(values, std::ranges::greater_equal{}) == values.end(), "set members out of order");
    SortedSet s;
    s.v_ = std::move(values);
    return s;
  }

  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  // Smallest and largest member; stops on an empty set.
  T front() const {
    check(!v_.empty(), "an empty set has no smallest member");
    return v_.front();
  }
  T back() const {
    check(!v_.empty(), "an empty set has no largest member");
    return v_.back();
  }
  const std::vector<T>& values() const { return v_; }

  bool contains(T x) const { return std::ranges::binary_search(v_, x); }
  // Adds `x`; false when it was already a member.
  bool insert(T x) {
    auto it = std::ranges::lower_bound(v_, x);
    if (it != v_.end() && *it == x) return false;
    v_.insert(it, x);
    return true;
  }
  // Keeps the members for which `keep` holds.
  template <class Pred>
  void retain(Pred keep) {
    std::erase_if(v_, [&](T x) { return !keep(x); });
  }

  friend bool operator==(const SortedSet&, const SortedSet&) = default;
  friend std::strong_ordering operator<=>(const SortedSet& a, const SortedSet& b) {
    return std::lexicographical_compare_three_way(a.v_.begin(), a.v_.end(), b.v_.begin(), b.v_.end());
  }

  void hash_feed(Hasher& h) const {
    h.length(v_.size());
    for (T x : v_) h.value(x);
  }
  void debug_fmt(DebugOut& out) const {
    auto l = out.set();
    for (T x : v_) l.item(x);
    l.finish();
  }

 private:
  std::vector<T> v_;
};

// Signed 64-bit integers (numeric literal sets).
using IntSet = SortedSet<std::int64_t>;
// Unsigned 32-bit numbers (isotope mass numbers, stereo coset numbers).
using U32Set = SortedSet<std::uint32_t>;
extern template class SortedSet<std::int64_t>;
extern template class SortedSet<std::uint32_t>;

// Members of both sets.
IntSet intersection(const IntSet& a, const IntSet& b);
U32Set intersection(const U32Set& a, const U32Set& b);
// Members of either set.
IntSet set_union(const IntSet& a, const IntSet& b);
U32Set set_union(const U32Set& a, const U32Set& b);
// Whether the two sets share a member.
bool intersects(const IntSet& a, const IntSet& b);
bool intersects(const U32Set& a, const U32Set& b);
// Whether every member of `a` is in `b`.
bool is_subset(const IntSet& a, const IntSet& b);
bool is_subset(const U32Set& a, const U32Set& b);

}  // namespace vesk::ir
