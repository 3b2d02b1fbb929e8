#pragma once
// What an enumeration's visitor answers: go on, or stop carrying a value of the caller's type.
//
//   auto flow = g.visit_something(..., [&](std::span<const NodeId> found) -> vesk::ControlFlow<> {
//     keep.assign(found.begin(), found.end());   // what a visitor receives is lent for the call
//     return vesk::ControlFlow<>::continue_();
//   });
//
// An enumeration returns the first stop a visitor gives, at once and unchanged, and reports nothing after it; it
// returns continue when it runs out. Visitors are template parameters of the enumerations, never std::function.

#include <optional>
#include <utility>

namespace vesk {

// The empty value most stops carry.
struct Unit {
  friend constexpr bool operator==(Unit, Unit) = default;
  friend constexpr auto operator<=>(Unit, Unit) = default;
};

template <class B = Unit>
class ControlFlow {
 public:
  static constexpr ControlFlow continue_() { return ControlFlow{}; }
  static constexpr ControlFlow stop(B value) { return ControlFlow{std::move(value)}; }

  constexpr bool is_continue() const { return !stopped_.has_value(); }
  constexpr bool is_stop() const { return stopped_.has_value(); }
  // The value a stop carries; reading it from a continue is a caller's error.
  constexpr const B& stop_value() const& { return *stopped_; }
  constexpr B&& stop_value() && { return std::move(*stopped_); }

  friend constexpr bool operator==(const ControlFlow&, const ControlFlow&) = default;

 private:
  constexpr ControlFlow() = default;
  constexpr explicit ControlFlow(B value) : stopped_(std::move(value)) {}
  std::optional<B> stopped_;
};

}  // namespace vesk
