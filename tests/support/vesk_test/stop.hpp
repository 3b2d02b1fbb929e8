#pragma once
// Test helpers shared by every layer's tests.

#include <string>

#include "vesk/base/stop.hpp"

namespace vesk_test {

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

}  // namespace vesk_test
