#include "vesk/chem/spin.hpp"

#include <fmt/format.h>

#include "vesk/base/overload.hpp"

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
  return std::visit(
      vesk::Overload{
          [](const UnpairedElectronsOutOfRange& e) {
            return fmt::format("unpaired electrons {} out of range", e.count);
          },
          [](const MultiplicityOutOfRange& e) {
            return fmt::format("multiplicity {} out of range", e.multiplicity);
          },
          [](const Incompatible& e) {
            return fmt::format("{} unpaired electrons, {} multiplicity incompatible",
                               e.unpaired_electrons, e.multiplicity);
          },
      },
      error);
}

void SpinStateError::debug_fmt(DebugOut& out) const {
  std::visit(vesk::Overload{
                 [&](const UnpairedElectronsOutOfRange& e) {
                   out.tuple("UnpairedElectronsOutOfRange").item(e.count).finish();
                 },
                 [&](const MultiplicityOutOfRange& e) {
                   out.tuple("MultiplicityOutOfRange").item(e.multiplicity).finish();
                 },
                 [&](const Incompatible& e) {
                   out.tuple("Incompatible").item(e.unpaired_electrons).item(e.multiplicity).finish();
                 },
             },
             error);
}

}  // namespace vesk::chem
