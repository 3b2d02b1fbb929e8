/*
 * Instantiates the sorted set for its two member types and provides the pairwise operations on
 * them. Results are built by merging two ascending, duplicate-free inputs, so they come out sorted
 * and need no further pass.
 */
#include "vesk/ir/forms/sorted_set.hpp"

#include <algorithm>
#include <iterator>

namespace vesk::ir {

template class SortedSet<std::int64_t>;
template class SortedSet<std::uint32_t>;

namespace {

template <class T>
SortedSet<T> intersection_of(const SortedSet<T>& a, const SortedSet<T>& b) {
  std::vector<T> out;
  std::ranges::set_intersection(a, b, std::back_inserter(out));
  return SortedSet<T>::from_sorted_unique(std::move(out));
}

template <class T>
SortedSet<T> union_of(const SortedSet<T>& a, const SortedSet<T>& b) {
  std::vector<T> out;
  // The union can be no larger than both sizes together, so the vector grows only once.
  out.reserve(a.size() + b.size());
  std::ranges::set_union(a, b, std::back_inserter(out));
  return SortedSet<T>::from_sorted_unique(std::move(out));
}

// Advances whichever side is smaller and stops at the first match: {1, 5} and {2, 5} step past 1,
// then 2, and meet at 5.
template <class T>
bool share_a_member(const SortedSet<T>& a, const SortedSet<T>& b) {
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j)
      ++i;
    else if (*j < *i)
      ++j;
    else
      return true;
  }
  return false;
}

}  // namespace

IntSet intersection(const IntSet& a, const IntSet& b) { return intersection_of(a, b); }
U32Set intersection(const U32Set& a, const U32Set& b) { return intersection_of(a, b); }
IntSet set_union(const IntSet& a, const IntSet& b) { return union_of(a, b); }
U32Set set_union(const U32Set& a, const U32Set& b) { return union_of(a, b); }
bool intersects(const IntSet& a, const IntSet& b) { return share_a_member(a, b); }
bool intersects(const U32Set& a, const U32Set& b) { return share_a_member(a, b); }
// The arguments are swapped because includes asks whether its first range contains the second. An
// empty a is a subset of any b.
bool is_subset(const IntSet& a, const IntSet& b) { return std::ranges::includes(b, a); }
bool is_subset(const U32Set& a, const U32Set& b) { return std::ranges::includes(b, a); }

}  // namespace vesk::ir
