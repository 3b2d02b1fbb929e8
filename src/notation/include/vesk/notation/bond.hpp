#pragma once
// The bond string ("1", "2#c+", "1#a#R(6)", "1#C!") and the dative-bond
// string ("1#a!"): reading, writing, their updates, their EDN faces (a string
// or a keyword :single … :quadruple, and :aromatic for bonds), their
// constraint maps, and completing (`raise_bond`) or trimming (`lower_bond`) a
// bond under the document's bond defaults. Dative bonds have no defaults.

#include <expected>
#include <string>
#include <string_view>

#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/entity_string.hpp"

namespace vesk::notation {

using BondDsl = EntityDsl<BondFamily>;
using BondUpdateDsl = EntityUpdateDsl<BondFamily>;
using BondConstraintDsl = EntityConstraintDsl<BondFamily>;
using DativeBondDsl = EntityDsl<DativeBondFamily>;
using DativeBondUpdateDsl = EntityUpdateDsl<DativeBondFamily>;
using DativeBondConstraintDsl = EntityConstraintDsl<DativeBondFamily>;

inline std::expected<BondDsl, ParseError> parse_bond(std::string_view text) { return parse_entity<BondFamily>(text); }
inline std::expected<BondUpdateDsl, ParseError> parse_bond_update(std::string_view text) {
  return parse_entity_update<BondFamily>(text);
}
inline std::string fmt_bond(const ir::BondForm& bond) { return fmt_entity<BondFamily>(bond); }
inline std::string fmt_bond(const BondDsl& bond) { return fmt_bond(bond.form); }
inline std::string fmt_bond_update(const ir::BondUpdate& update) { return fmt_entity_update<BondFamily>(update); }
inline std::string fmt_bond_update(const BondUpdateDsl& update) { return fmt_bond_update(update.update); }

inline std::expected<DativeBondDsl, ParseError> parse_dative_bond(std::string_view text) {
  return parse_entity<DativeBondFamily>(text);
}
inline std::expected<DativeBondUpdateDsl, ParseError> parse_dative_bond_update(std::string_view text) {
  return parse_entity_update<DativeBondFamily>(text);
}
inline std::string fmt_dative_bond(const ir::DativeBondForm& bond) { return fmt_entity<DativeBondFamily>(bond); }
inline std::string fmt_dative_bond(const DativeBondDsl& bond) { return fmt_dative_bond(bond.form); }
inline std::string fmt_dative_bond_update(const ir::DativeBondUpdate& update) {
  return fmt_entity_update<DativeBondFamily>(update);
}
inline std::string fmt_dative_bond_update(const DativeBondUpdateDsl& update) {
  return fmt_dative_bond_update(update.update);
}

// Completes a parsed bond: an undetermined charge becomes 0 unless
// `charge_open`; the unpaired electrons are completed under `unpaired_count`
// and `unpaired_multiplicity_open`; a missing or undetermined cis/trans
// constraint becomes NotStereo unless `cis_trans_stereo_open`.
void raise_bond(ir::BondForm& bond, const ir::BondDefaults& defaults);
// Removes what `raise_bond` would supply, so that writing the lowered bond
// gives the shortest text that raises back to it.
void lower_bond(ir::BondForm& bond, const ir::BondDefaults& defaults);

extern template struct EntityDsl<BondFamily>;
extern template struct EntityDsl<DativeBondFamily>;

}  // namespace vesk::notation
