/*
 * Reports fatal conditions by throwing Stop, with a ready message or a fmt-formatted one.
 */
#include "vesk/base/stop.hpp"

#include <fmt/format.h>

namespace vesk {

void stop(std::string_view message) { throw Stop(std::string(message)); }

void detail::vstop(fmt::string_view format, fmt::format_args args) { throw Stop(fmt::vformat(format, args)); }

}  // namespace vesk
