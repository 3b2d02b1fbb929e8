/*
 * Instantiates the sorted-set template for 32-bit unsigned values and offers plain functions for
 * its set algebra, each forwarding to its namesake in detail.
 */
#include "vesk/ir/forms/u32_set.hpp"

namespace vesk::ir {

template class SortedSet<std::uint32_t>;

U32Set intersection(const U32Set& a, const U32Set& b) { return detail::intersection(a, b); }
U32Set set_union(const U32Set& a, const U32Set& b) { return detail::set_union(a, b); }
bool intersects(const U32Set& a, const U32Set& b) { return detail::intersects(a, b); }
bool is_subset(const U32Set& a, const U32Set& b) { return detail::is_subset(a, b); }

}  // namespace vesk::ir
