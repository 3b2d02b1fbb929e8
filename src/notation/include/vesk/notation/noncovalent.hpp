#pragma once
// The noncovalent-bond string: a three-letter kind ("Hbd", "Xbd", "Ybd",
// "Ion", "Vdw") or "*", then the intramolecular flag "#I", "#I!"; its update
// string, its string EDN face and its {:intramolecular b} constraint map. A
// noncovalent bond has no defaults: it is neither raised nor lowered.

#include <expected>
#include <string>
#include <string_view>

#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/notation/entity_string.hpp"
#include "vesk/notation/grammar.hpp"

namespace vesk::notation {

using NoncovalentBondDsl = EntityDsl<NoncovalentBondFamily>;
using NoncovalentBondUpdateDsl = EntityUpdateDsl<NoncovalentBondFamily>;
using NoncovalentBondConstraintDsl = EntityConstraintDsl<NoncovalentBondFamily>;

// The text of a kind.
std::string_view noncovalent_bond_kind_text(ir::NoncovalentBondKind kind);
// Three characters, a capital and two small letters, naming one of the five
// kinds (matched case-sensitively); else a soft Syntax.
PResult<ir::NoncovalentBondKind> kind_literal(Cursor& c);

inline std::expected<NoncovalentBondDsl, ParseError> parse_noncovalent_bond(std::string_view text) {
  return parse_entity<NoncovalentBondFamily>(text);
}
inline std::expected<NoncovalentBondUpdateDsl, ParseError> parse_noncovalent_bond_update(std::string_view text) {
  return parse_entity_update<NoncovalentBondFamily>(text);
}
inline std::string fmt_noncovalent_bond(const ir::NoncovalentBondForm& b) {
  return fmt_entity<NoncovalentBondFamily>(b);
}
inline std::string fmt_noncovalent_bond_update(const ir::NoncovalentBondUpdate& u) {
  return fmt_entity_update<NoncovalentBondFamily>(u);
}

extern template struct EntityDsl<NoncovalentBondFamily>;

}  // namespace vesk::notation
