#include "vesk/ir/forms/int_set.hpp"

#include <algorithm>
#include <iterator>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

IntSet IntSet::from_sorted_unique(std::vector<std::int64_t> values) {
  check(std::ranges::adjacent_find(values, std::ranges::greater_equal{}) == values.end(),
        "set members out of order");
  IntSet s;
  s.v_ = std::move(values);
  return s;
}

bool IntSet::insert(std::int64_t x) {
  auto it = std::ranges::lower_bound(v_, x);
  if (it != v_.end() && *it == x) return false;
  v_.insert(it, x);
  return true;
}

void IntSet::debug_fmt(DebugOut& out) const {
  out.raw("{");
  for (std::size_t i = 0; i < v_.size(); ++i) {
    if (i) out.raw(", ");
    out.signed_integer(v_[i]);
  }
  out.raw("}");
}

IntSet intersection(const IntSet& a, const IntSet& b) {
  std::vector<std::int64_t> out;
  std::ranges::set_intersection(a, b, std::back_inserter(out));
  return IntSet::from_sorted_unique(std::move(out));
}

IntSet set_union(const IntSet& a, const IntSet& b) {
  std::vector<std::int64_t> out;
  out.reserve(a.size() + b.size());
  std::ranges::set_union(a, b, std::back_inserter(out));
  return IntSet::from_sorted_unique(std::move(out));
}

bool intersects(const IntSet& a, const IntSet& b) {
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

bool is_subset(const IntSet& a, const IntSet& b) { return std::ranges::includes(b, a); }

}  // namespace vesk::ir
