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
  if (room >= 0 && room % 2 == 0) return SpinState(count, multiplicity);
  return std::unexpected(E{E::Incompatible{count, multiplicity}});
}

std::string SpinStateError::message() const {
  if (const auto* e = std::get_if<UnpairedElectronsOutOfRange>(&error))
    return fmt::format("unpaired electrons {} out of range", e->count);
  if (const auto* e = std::get_if<MultiplicityOutOfRange>(&error))
    return fmt::format("multiplicity {} out of range", e->multiplicity);
  const auto& e = std::get<Incompatible>(error);
  return fmt::format("{} unpaired electrons, {} multiplicity incompatible", e.unpaired_electrons,
                     e.multiplicity);
}

void SpinStateError::debug_fmt(DebugOut& out) const {
  if (const auto* e = std::get_if<UnpairedElectronsOutOfRange>(&error)) {
    out.tuple("UnpairedElectronsOutOfRange").item(e->count).finish();
  } else if (const auto* e = std::get_if<MultiplicityOutOfRange>(&error)) {
    out.tuple("MultiplicityOutOfRange").item(e->multiplicity).finish();
  } else {
    const auto& i = std::get<Incompatible>(error);
    out.tuple("Incompatible").item(i.unpaired_electrons).item(i.multiplicity).finish();
  }
}

}  // namespace vesk::chem
