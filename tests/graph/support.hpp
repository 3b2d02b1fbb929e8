#pragma once
// Helpers shared by the graph layer's tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vesk_test/stop.hpp"

namespace graph_test {

using vesk_test::stop_message;

// A list of ids of one type from plain numbers: ids<NodeId>({1, 2}).
template <class Id>
std::vector<Id> ids(std::initializer_list<std::uint32_t> values) {
  std::vector<Id> out;
  out.reserve(values.size());
  for (const auto v : values) out.emplace_back(v);
  return out;
}

}  // namespace graph_test
