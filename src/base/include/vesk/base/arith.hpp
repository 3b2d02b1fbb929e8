#pragma once
// Integer arithmetic that wraps (two's complement) without signed overflow,
// division that never traps, and unsigned counts that saturate.

#include <cstdint>
#include <optional>

namespace vesk {

constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapping_sub(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) noexcept {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapping_neg(std::int64_t a) noexcept {
  return static_cast<std::int64_t>(0u - static_cast<std::uint64_t>(a));
}

// Truncating quotient and remainder; nothing for a zero divisor or INT64_MIN / -1.
constexpr std::optional<std::int64_t> checked_div(std::int64_t a, std::int64_t b) noexcept {
  if (b == 0 || (b == -1 && a == INT64_MIN)) return std::nullopt;
  return a / b;
}
constexpr std::optional<std::int64_t> checked_rem(std::int64_t a, std::int64_t b) noexcept {
  if (b == 0 || (b == -1 && a == INT64_MIN)) return std::nullopt;
  return a % b;
}

constexpr std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
constexpr std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Unsigned sums and products that stop at the largest 64-bit value (counts
// of work or of paths, compared against budgets).
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace vesk
