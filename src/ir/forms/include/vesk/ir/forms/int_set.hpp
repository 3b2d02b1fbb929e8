#pragma once
// IntSet: an ordered set of signed 64-bit integers, held as a sorted vector
// without duplicates; one instance of SortedSet (see sorted_set.hpp).

#include "vesk/ir/forms/sorted_set.hpp"
