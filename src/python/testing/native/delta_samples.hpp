#pragma once
// Hooks of the test-only module into the delta classes: native samples of
// every family and variant, random lists, and the native list operations.

#include <span>

#include "vesk/py/declare.hpp"

namespace delta_samples {

std::span<const vesk::py::MethodEntry> functions();

}  // namespace delta_samples
