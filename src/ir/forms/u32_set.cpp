#include "vesk/ir/forms/u32_set.hpp"

#include <algorithm>
#include <iterator>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

U32Set U32Set::from_sorted_unique(std::vector<std::uint32_t> values) {
  check(std::ranges::adjacent_find(values, std::ranges::greater_equal{}) == values.end(),
        "set members out of order");
  U32Set s;
  s.v_ = std::move(values);
  return s;
}

U32Set intersection(const U32Set& a, const U32Set& b) {
  std::vector<std::uint32_t> out;
  std::ranges::set_intersection(a, b, std::back_inserter(out));
  return U32Set::from_sorted_unique(std::move(out));
}

U32Set set_union(const U32Set& a, const U32Set& b) {
  std::vector<std::uint32_t> out;
  out.reserve(a.size() + b.size());
  std::ranges::set_union(a, b, std::back_inserter(out));
  return U32Set::from_sorted_unique(std::move(out));
}

bool is_subset(const U32Set& a, const U32Set& b) { return std::ranges::includes(b, a); }

}  // namespace vesk::ir
