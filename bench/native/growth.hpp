#pragma once
// The growth exponent of a cost over sizes: the least-squares slope of
// log(cost) against log(size) (0 when the size does not matter, 1 when the
// cost grows with it, 2 when with its square).

#include <cmath>
#include <cstddef>
#include <vector>

namespace bench_growth {

inline double growth_exponent(const std::vector<double>& sizes, const std::vector<double>& costs) {
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    mx += std::log(sizes[i]);
    my += std::log(costs[i]);
  }
  mx /= static_cast<double>(sizes.size());
  my /= static_cast<double>(sizes.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sxy += (std::log(sizes[i]) - mx) * (std::log(costs[i]) - my);
    sxx += (std::log(sizes[i]) - mx) * (std::log(sizes[i]) - mx);
  }
  return sxy / sxx;
}

}  // namespace bench_growth
