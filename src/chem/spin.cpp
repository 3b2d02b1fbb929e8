/*
 * Accepts a count of unpaired electrons with a spin multiplicity only if the two can occur
 * together, and words the reason when they cannot. Both range checks come before the narrowing to
 * 8 bits, so the casts lose nothing.
 */
#include "vesk/chem/spin.hpp"

#include <fmt/format.h>

namespace vesk::chem {

std::expected<SpinState, SpinStateError> SpinState::try_from(UnpairedElectrons pair) {
  using E = SpinStateError;
  // Compared as unsigned numbers, so negative values are out of range too.
  if (static_cast<std::uint64_t>(pair.count) > 255)
    return std::unexpected(E{E::UnpairedElectronsOutOfRange{pair.count}});
  if (static_cast<std::uint64_t>(pair.multiplicity) > 255)
    return std::unexpected(E{E::MultiplicityOutOfRange{pair.multiplicity}});
  if (pair.multiplicity == 0) return std::unexpected(E{E::MultiplicityOutOfRange{0}});
  // In full-width arithmetic: count 255 with multiplicity 256 - 2k is valid.
  const std::int64_t room = pair.count + 1 - pair.multiplicity;
  const auto count = static_cast<std::uint8_t>(pair.count);
  const SpinMultiplicity multiplicity{static_cast<std::uint8_t>(pair.multiplicity)};
  // The multiplicity may be count + 1 or lower by steps of two. Count 2 allows 3 and 1 (room 0 and
  // 2); multiplicity 2 leaves room 1 and is refused, as is 5 with room -2.
  if (room >= 0 && room % 2 == 0) return SpinState(count, multiplicity);
  return std::unexpected(E{E::Incompatible{count, multiplicity}});
}

std::string SpinStateError::message() const {
  switch (kind()) {
    case Kind::UnpairedElectronsOutOfRange:
      return fmt::format("unpaired electrons {} out of range", std::get<UnpairedElectronsOutOfRange>(error).count);
    case Kind::MultiplicityOutOfRange:
      return fmt::format("multiplicity {} out of range", std::get<MultiplicityOutOfRange>(error).multiplicity);
    case Kind::Incompatible: {
      const auto& e = std::get<Incompatible>(error);
      return fmt::format("{} unpaired electrons, {} multiplicity incompatible", e.unpaired_electrons, e.multiplicity);
    }
  }
  return "invalid spin state error";
}

}  // namespace vesk::chem
