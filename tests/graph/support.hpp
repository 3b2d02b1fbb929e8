#pragma once
// Helpers shared by the graph layer's tests.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vesk/base/stop.hpp"

namespace graph_test {

// Runs `f` and returns the message it stopped with, or "<no stop>".
template <class F>
std::string stop_message(F&& f) {
  try {
    f();
  } catch (const vesk::Stop& e) {
    return e.what();
  }
  return "<no stop>";
}

// A list of ids of one type from plain numbers: ids<NodeId>({1, 2}).
template <class Id>
std::vector<Id> ids(std::initializer_list<std::uint32_t> values) {
  std::vector<Id> out;
  out.reserve(values.size());
  for (const auto v : values) out.emplace_back(v);
  return out;
}

}  // namespace graph_test
