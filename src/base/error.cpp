/*
 * Gives Contradiction a fixed debug text that carries no details.
 */
#include "vesk/base/error.hpp"

#include "vesk/base/debug.hpp"

namespace vesk {

void Contradiction::debug_fmt(DebugOut& out) const { out.raw("Contradiction"); }

}  // namespace vesk
