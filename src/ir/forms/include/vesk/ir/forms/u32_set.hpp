#pragma once
// U32Set: an ordered set of unsigned 32-bit numbers (isotope mass numbers,
// stereo coset numbers), held as a sorted vector without duplicates (a
// SortedSet).
//
// Sets compare lexicographically as ascending sequences, a proper prefix first.
// The hash stream is the member count then each member as four bytes; the
// Debug text lists the members between braces: {1, 2}.

#include <cstdint>

#include "vesk/ir/forms/sorted_set.hpp"

namespace vesk::ir {

using U32Set = SortedSet<std::uint32_t>;
extern template class SortedSet<std::uint32_t>;

// Members of both sets.
U32Set intersection(const U32Set& a, const U32Set& b);
// Members of either set.
U32Set set_union(const U32Set& a, const U32Set& b);
// Whether the two sets share a member.
bool intersects(const U32Set& a, const U32Set& b);
// Whether every member of `a` is in `b`.
bool is_subset(const U32Set& a, const U32Set& b);

}  // namespace vesk::ir
