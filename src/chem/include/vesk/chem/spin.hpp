#pragma once
// Spin states: a validated pair of unpaired-electron count and spin multiplicity.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk::chem {

// An exact, unvalidated pair.
struct UnpairedElectrons {
  std::int64_t count = 0;
  std::int64_t multiplicity = 0;

  friend bool operator==(const UnpairedElectrons&, const UnpairedElectrons&) = default;
  friend auto operator<=>(const UnpairedElectrons&, const UnpairedElectrons&) = default;
  void debug_fmt(DebugOut& out) const {
    out.record("UnpairedElectrons").field("count", count).field("multiplicity", multiplicity).finish();
  }
  void hash_feed(Hasher& h) const {
    h.i64(count);
    h.i64(multiplicity);
  }
};

struct SpinMultiplicity {
  std::uint8_t value = 1;

  friend bool operator==(SpinMultiplicity, SpinMultiplicity) = default;
  friend auto operator<=>(SpinMultiplicity, SpinMultiplicity) = default;
  void debug_fmt(DebugOut& out) const { out.tuple("SpinMultiplicity").item(value).finish(); }
  void hash_feed(Hasher& h) const { h.u8(value); }
};

struct SpinStateError {
  struct UnpairedElectronsOutOfRange {
    std::int64_t count;
    bool operator==(const UnpairedElectronsOutOfRange&) const = default;
  };
  struct MultiplicityOutOfRange {
    std::int64_t multiplicity;
    bool operator==(const MultiplicityOutOfRange&) const = default;
  };
  struct Incompatible {
    std::uint8_t unpaired_electrons;
    SpinMultiplicity multiplicity;
    bool operator==(const Incompatible&) const = default;
  };
  using Variant = std::variant<UnpairedElectronsOutOfRange, MultiplicityOutOfRange, Incompatible>;
  Variant error;

  std::string message() const;
  void debug_fmt(DebugOut& out) const;
  bool operator==(const SpinStateError&) const = default;
};

class SpinState {
 public:
  // Valid when count and multiplicity are in 0..255, multiplicity >= 1,
  // multiplicity <= count + 1 and the two have opposite parity.
  static std::expected<SpinState, SpinStateError> try_from(UnpairedElectrons pair);
  static std::expected<SpinState, SpinStateError> try_from(std::int64_t count,
                                                           std::int64_t multiplicity) {
    return try_from(UnpairedElectrons{count, multiplicity});
  }

  std::uint8_t unpaired_electrons() const { return unpaired_electrons_; }
  SpinMultiplicity multiplicity() const { return multiplicity_; }

  friend bool operator==(const SpinState&, const SpinState&) = default;
  friend auto operator<=>(const SpinState&, const SpinState&) = default;
  void debug_fmt(DebugOut& out) const {
    out.record("SpinState")
        .field("unpaired_electrons", unpaired_electrons_)
        .field("multiplicity", multiplicity_)
        .finish();
  }
  void hash_feed(Hasher& h) const {
    h.u8(unpaired_electrons_);
    h.value(multiplicity_);
  }

 private:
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
