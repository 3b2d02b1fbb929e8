#pragma once
// U32Set: an ordered set of unsigned 32-bit numbers (isotope mass numbers,
// stereo coset numbers), held as a sorted vector without duplicates; one
// instance of SortedSet (see sorted_set.hpp).

#include "vesk/ir/forms/sorted_set.hpp"
