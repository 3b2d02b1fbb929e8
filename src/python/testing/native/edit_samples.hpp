#pragma once
// Hooks of the test-only module into the edit classes: native samples of
// every Edit variant and of constraint edits, and the native values of
// Python edit objects.

#include <span>

#include "vesk/py/declare.hpp"

namespace edit_samples {

std::span<const vesk::py::MethodEntry> functions();

}  // namespace edit_samples
