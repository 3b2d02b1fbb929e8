#pragma once

#include <gtest/gtest.h>

#include <string>

#include "vesk/base/stop.hpp"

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
