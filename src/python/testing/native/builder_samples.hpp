#pragma once
// Hooks of the test-only module into the Edits builders: one batch built by
// the native builders, for the Python builders to be compared with.

#include <span>

#include "vesk/py/declare.hpp"

namespace builder_samples {

std::span<const vesk::py::MethodEntry> functions();

}  // namespace builder_samples
