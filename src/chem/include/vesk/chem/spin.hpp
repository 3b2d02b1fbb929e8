/*
 * Turns a raw pair of 64-bit numbers into a SpinState of two bytes, or into an error that says
 * which check failed. SpinState::try_from is the gate: the constructor is private, so code holding
 * a SpinState can rely on its invariants without testing them again.
 */
#pragma once
// Spin states: a validated pair of unpaired-electron count and spin multiplicity.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <fmt/core.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"

namespace vesk::chem {

// An exact, unvalidated pair.
struct UnpairedElectrons {
  // Wide and signed so that input such as -1 or 300 reaches the range checks intact; a byte would
  // turn 300 into 44.
  std::int64_t count = 0;
  std::int64_t multiplicity = 0;

  VESK_RECORD(UnpairedElectrons, count, multiplicity)
  friend bool operator==(const UnpairedElectrons&, const UnpairedElectrons&) = default;
  friend auto operator<=>(const UnpairedElectrons&, const UnpairedElectrons&) = default;
};

struct SpinMultiplicity {
  // The default 1 is the singlet, which fits zero unpaired electrons. The type itself accepts any
  // byte, including 0; only SpinState enforces the range.
  std::uint8_t value = 1;

  VESK_TUPLE_RECORD(SpinMultiplicity, value)
  friend bool operator==(SpinMultiplicity, SpinMultiplicity) = default;
  friend auto operator<=>(SpinMultiplicity, SpinMultiplicity) = default;
};

struct SpinStateError {
  struct UnpairedElectronsOutOfRange {
    std::int64_t count;
    VESK_TUPLE_RECORD(UnpairedElectronsOutOfRange, count)
    bool operator==(const UnpairedElectronsOutOfRange&) const = default;
  };
  struct MultiplicityOutOfRange {
    std::int64_t multiplicity;
    VESK_TUPLE_RECORD(MultiplicityOutOfRange, multiplicity)
    bool operator==(const MultiplicityOutOfRange&) const = default;
  };
  // Both numbers fit a byte here, but not each other: count 2 with multiplicity 2 has equal
  // parity, and count 1 with multiplicity 4 exceeds 1 + 1.
  struct Incompatible {
    std::uint8_t unpaired_electrons;
    SpinMultiplicity multiplicity;
    VESK_TUPLE_RECORD(Incompatible, unpaired_electrons, multiplicity)
    bool operator==(const Incompatible&) const = default;
  };
  using Variant = std::variant<UnpairedElectronsOutOfRange, MultiplicityOutOfRange, Incompatible>;
  // Same order as Variant, since kind() casts the index.
  enum class Kind : std::uint8_t { UnpairedElectronsOutOfRange, MultiplicityOutOfRange, Incompatible };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");
  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  bool operator==(const SpinStateError&) const = default;
};

class SpinState {
 public:
  // Valid when count and multiplicity are in 0..255, multiplicity >= 1,
  // multiplicity <= count + 1 and the two have opposite parity.
  static std::expected<SpinState, SpinStateError> try_from(UnpairedElectrons pair);
  // Mind the argument order: (3, 2) and (2, 3) are both valid but different states, so a swap can
  // go unreported.
  static std::expected<SpinState, SpinStateError> try_from(std::int64_t count, std::int64_t multiplicity) {
    return try_from(UnpairedElectrons{count, multiplicity});
  }

  std::uint8_t unpaired_electrons() const { return unpaired_electrons_; }
  SpinMultiplicity multiplicity() const { return multiplicity_; }

  VESK_RECORD(SpinState, unpaired_electrons_, multiplicity_)
  friend bool operator==(const SpinState&, const SpinState&) = default;
  // Orders by unpaired electrons first, then by multiplicity: (2, 1) < (2, 3) < (3, 2).
  friend auto operator<=>(const SpinState&, const SpinState&) = default;

 private:
  // Checks nothing, so the caller must have validated the pair.
  SpinState(std::uint8_t unpaired, SpinMultiplicity multiplicity)
      : unpaired_electrons_(unpaired), multiplicity_(multiplicity) {}

  std::uint8_t unpaired_electrons_;
  SpinMultiplicity multiplicity_;
};

}  // namespace vesk::chem

// Display of a multiplicity: the number in decimal.
template <>
struct fmt::formatter<vesk::chem::SpinMultiplicity> : fmt::formatter<unsigned> {
  template <class FormatContext>
  auto format(vesk::chem::SpinMultiplicity m, FormatContext& ctx) const {
    return fmt::formatter<unsigned>::format(m.value, ctx);
  }
};
