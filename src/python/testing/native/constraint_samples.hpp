#pragma once
// Hooks of the test-only module into the constraint classes: native samples of
// every constraint kind made here, their objects and their round trips, and
// the flag-or-value arguments.

#include <span>

#include "vesk/py/declare.hpp"

namespace constraint_samples {

std::span<const vesk::py::MethodEntry> functions();

}  // namespace constraint_samples
