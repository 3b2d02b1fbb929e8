#pragma once
// IntSet: an ordered set of signed 64-bit integers, held as a sorted vector
// without duplicates.
//
// Sets compare lexicographically as ascending sequences, a proper prefix first.
// The hash stream is the member count then each member, ascending; the Debug
// text lists the members between braces: {1, 2}.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::ir {

class IntSet {
 public:
  using const_iterator = std::vector<std::int64_t>::const_iterator;

  IntSet() = default;
  IntSet(std::initializer_list<std::int64_t> values) : IntSet(std::vector<std::int64_t>(values)) {}
  // Any values, in any order, duplicates allowed.
  explicit IntSet(std::vector<std::int64_t> values) : v_(std::move(values)) {
    std::ranges::sort(v_);
    v_.erase(std::unique(v_.begin(), v_.end()), v_.end());
  }
  // Values already ascending without duplicates; stops otherwise.
  static IntSet from_sorted_unique(std::vector<std::int64_t> values);

  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  // Smallest and largest member; stops on an empty set.
  std::int64_t front() const {
    check(!v_.empty(), "an empty set has no smallest member");
    return v_.front();
  }
  std::int64_t back() const {
    check(!v_.empty(), "an empty set has no largest member");
    return v_.back();
  }
  const std::vector<std::int64_t>& values() const { return v_; }

  bool contains(std::int64_t x) const { return std::ranges::binary_search(v_, x); }
  // Adds `x`; false when it was already a member.
  bool insert(std::int64_t x);
  // Keeps the members for which `keep` holds.
  template <class Pred>
  void retain(Pred keep) {
    std::erase_if(v_, [&](std::int64_t x) { return !keep(x); });
  }

  friend bool operator==(const IntSet&, const IntSet&) = default;
  friend std::strong_ordering operator<=>(const IntSet& a, const IntSet& b) {
    return std::lexicographical_compare_three_way(a.v_.begin(), a.v_.end(), b.v_.begin(), b.v_.end());
  }

  void hash_feed(Hasher& h) const {
    h.length(v_.size());
    for (std::int64_t x : v_) h.i64(x);
  }
  void debug_fmt(DebugOut& out) const;

 private:
  std::vector<std::int64_t> v_;
};

// Members of both sets.
IntSet intersection(const IntSet& a, const IntSet& b);
// Members of either set.
IntSet set_union(const IntSet& a, const IntSet& b);
// Whether the two sets share a member.
bool intersects(const IntSet& a, const IntSet& b);
// Whether every member of `a` is in `b`.
bool is_subset(const IntSet& a, const IntSet& b);

}  // namespace vesk::ir
