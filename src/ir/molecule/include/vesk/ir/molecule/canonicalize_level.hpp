#pragma once
// The nested levels of a canonical frame; each includes everything the
// levels below it include. The incidence graph of a molecule takes its scope
// from the level: atoms and bonds at Topology, the dative bonds, aromatic
// systems, multicenter bonds and noncovalent bonds from Constitution on, the
// stereo atoms and stereo bonds from Structure on (Full has the scope of
// Structure).

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vesk::ir {

enum class CanonicalizeLevel : std::uint8_t { Topology, Constitution, Structure, Full };
constexpr auto enum_names(CanonicalizeLevel) {
  return std::to_array<std::string_view>({"Topology", "Constitution", "Structure", "Full"});
}
static_assert(enum_names(CanonicalizeLevel{}).size() == std::to_underlying(CanonicalizeLevel::Full) + 1);

}  // namespace vesk::ir
