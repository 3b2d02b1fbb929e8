#pragma once
// Failures as values.
//
// A fallible operation returns std::expected<T, E>, with one error type per area.
// Every error type has `std::string message() const`, its fixed display text,
// and a Debug form (debug.hpp) that error texts embed verbatim.

#include <expected>
#include <string>

namespace vesk {

class DebugOut;

// The unit error of normalisation and of the form algebra: a value that admits
// nothing.
struct Contradiction {
  std::string message() const { return "reached a contradiction"; }
  void debug_fmt(DebugOut& out) const;
  friend constexpr bool operator==(Contradiction, Contradiction) noexcept { return true; }
  friend constexpr auto operator<=>(Contradiction, Contradiction) noexcept = default;
};

template <class T>
using Normalized = std::expected<T, Contradiction>;

}  // namespace vesk
