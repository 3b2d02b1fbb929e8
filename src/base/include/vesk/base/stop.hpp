#pragma once
// The one exception of the native layers.
//
// Failures that input can cause are returned as values (std::expected). A call
// "stops" only on a broken invariant, a foreign id or an index out of range: it
// throws Stop with a fixed message. The Python layer turns a Stop into
// RuntimeError with the same message; nothing else catches it.

#include <fmt/core.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk {

class Stop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Stop with `message`. Out of line and cold, so callers stay small.
[[noreturn]] void stop(std::string_view message);

namespace detail {
[[noreturn]] void vstop(fmt::string_view format, fmt::format_args args);
}

// Throws Stop with a formatted message: stopf("{} out of range", x).
template <class... Args>
[[noreturn]] void stopf(fmt::format_string<Args...> format, Args&&... args) {
  detail::vstop(format, fmt::make_format_args(args...));
}

// Stops with `message` unless `ok`. The check is always on, also in release builds.
inline void check(bool ok, std::string_view message) {
  if (!ok) [[unlikely]]
    stop(message);
}

}  // namespace vesk
