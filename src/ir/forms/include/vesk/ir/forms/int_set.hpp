#pragma once
// IntSet: an ordered set of signed 64-bit integers, held as a sorted vector
// without duplicates (a SortedSet).
//
// Sets compare lexicographically as ascending sequences, a proper prefix first.
// The hash stream is the member count then each member, ascending; the Debug
// text lists the members between braces: {1, 2}.

#include <cstdint>

#include "vesk/ir/forms/sorted_set.hpp"

namespace vesk::ir {

using IntSet = SortedSet<std::int64_t>;
extern template class SortedSet<std::int64_t>;

// Members of both sets.
IntSet intersection(const IntSet& a, const IntSet& b);
// Members of either set.
IntSet set_union(const IntSet& a, const IntSet& b);
// Whether the two sets share a member.
bool intersects(const IntSet& a, const IntSet& b);
// Whether every member of `a` is in `b`.
bool is_subset(const IntSet& a, const IntSet& b);

}  // namespace vesk::ir
