#pragma once
// The aromatic-system string ("[1,1,1,1,1,1]", "[2,2]#e6") and its twin, the
// multicenter-bond string ("[1,1,0]#c+"): a head of per-member electron
// counts, then charge, unpaired-electron and electron-count predicates.
// Reading, writing, updates, the string EDN faces, the {:electron-count n}
// constraint maps, and completing or trimming a value under the family's
// defaults.

#include <expected>
#include <string>
#include <string_view>

#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/notation/entity_string.hpp"

namespace vesk::notation {

template <class Tag>
using ElectronSystemDsl = EntityDsl<ElectronSystemFamily<Tag>>;
using AromaticSystemDsl = EntityDsl<AromaticSystemFamily>;
using AromaticSystemUpdateDsl = EntityUpdateDsl<AromaticSystemFamily>;
using AromaticSystemConstraintDsl = EntityConstraintDsl<AromaticSystemFamily>;
using MulticenterBondDsl = EntityDsl<MulticenterBondFamily>;
using MulticenterBondUpdateDsl = EntityUpdateDsl<MulticenterBondFamily>;
using MulticenterBondConstraintDsl = EntityConstraintDsl<MulticenterBondFamily>;

inline std::expected<AromaticSystemDsl, ParseError> parse_aromatic_system(std::string_view text) {
  return parse_entity<AromaticSystemFamily>(text);
}
inline std::expected<AromaticSystemUpdateDsl, ParseError> parse_aromatic_system_update(std::string_view text) {
  return parse_entity_update<AromaticSystemFamily>(text);
}
inline std::expected<MulticenterBondDsl, ParseError> parse_multicenter_bond(std::string_view text) {
  return parse_entity<MulticenterBondFamily>(text);
}
inline std::expected<MulticenterBondUpdateDsl, ParseError> parse_multicenter_bond_update(std::string_view text) {
  return parse_entity_update<MulticenterBondFamily>(text);
}

// Completes a parsed value in place: an undetermined charge becomes 0 unless
// `charge_open`; the unpaired electrons are completed under `unpaired_count`
// and `unpaired_multiplicity_open`. The electron counts and the constraint
// get no default.
template <class Tag>
void raise_electron_system(ir::ElectronSystemForm<Tag>& form, const ir::ElectronSystemDefaults& defaults);
// Removes what the raising would supply.
template <class Tag>
void lower_electron_system(ir::ElectronSystemForm<Tag>& form, const ir::ElectronSystemDefaults& defaults);

inline void raise_aromatic_system(ir::AromaticSystemForm& f, const ir::ElectronSystemDefaults& d) {
  raise_electron_system(f, d);
}
inline void lower_aromatic_system(ir::AromaticSystemForm& f, const ir::ElectronSystemDefaults& d) {
  lower_electron_system(f, d);
}
inline void raise_multicenter_bond(ir::MulticenterBondForm& f, const ir::ElectronSystemDefaults& d) {
  raise_electron_system(f, d);
}
inline void lower_multicenter_bond(ir::MulticenterBondForm& f, const ir::ElectronSystemDefaults& d) {
  lower_electron_system(f, d);
}

extern template struct EntityDsl<AromaticSystemFamily>;
extern template struct EntityDsl<MulticenterBondFamily>;

}  // namespace vesk::notation
