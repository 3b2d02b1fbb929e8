/*
 * Instantiates the signed 64-bit set that the header declares as an extern template, and forwards
 * its set algebra to the generic functions in detail.
 */
#include "vesk/ir/forms/int_set.hpp"

namespace vesk::ir {

template class SortedSet<std::int64_t>;

IntSet intersection(const IntSet& a, const IntSet& b) { return detail::intersection(a, b); }
IntSet set_union(const IntSet& a, const IntSet& b) { return detail::set_union(a, b); }
bool intersects(const IntSet& a, const IntSet& b) { return detail::intersects(a, b); }
bool is_subset(const IntSet& a, const IntSet& b) { return detail::is_subset(a, b); }

}  // namespace vesk::ir
