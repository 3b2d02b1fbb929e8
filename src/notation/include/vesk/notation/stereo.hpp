#pragma once
// The text of stereo values: stereo atoms and bonds (a configuration and the
// inline stereo constraints, "Th0#o(1,2)=#g/"), stand-alone cosets, the short
// tetrahedral and cis/trans values after "#T" and "#C", stereo updates, the
// kind tokens and keyword names, and the EDN faces StereoAtomDsl,
// StereoBondDsl and StereoCosetDsl.
//
// Swap ("~") and mirror ("'") chains are read and written by loops, and no
// term nested deeper than ir::max_term_depth is built (such text fails softly
// with Syntax, as the numeric grammar's depth bounds do). Cycle points and ligand positions are read in 64 bits
// and checked before they are narrowed: a ligand position above 4294967295
// fails softly with Syntax.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/entity/stereo.hpp"
#include "vesk/ir/stereo/coset.hpp"
#include "vesk/ir/stereo/flags.hpp"
#include "vesk/ir/stereo/kind.hpp"
#include "vesk/notation/grammar.hpp"

namespace vesk::notation {

// --- Kinds ----------------------------------------------------------------

// "Th", "Ct", "Ax", "Sp", "Tb", "Oh".
std::string_view stereo_kind_token(ir::StereoKind kind);
// "tetrahedral", "cis-trans", "axial", "square-planar", "trigonal-bipyramidal", "octahedral".
std::string_view stereo_kind_name(ir::StereoKind kind);
// The kind of a keyword name (exact, case-sensitive); else Custom "unknown stereo kind :{name}".
std::expected<ir::StereoKind, edn::DeError> stereo_kind_from_name(std::string_view name);

// --- Productions ----------------------------------------------------------

// A kind token; soft Syntax otherwise.
PResult<ir::StereoKind> stereo_kind_token(Cursor& c);
PResult<std::uint32_t> stereo_lit(Cursor& c);
PResult<std::uint64_t> cycle_point(Cursor& c);
PResult<ir::Permutation> perm_cycles(Cursor& c, std::size_t degree);
PResult<ir::StereoTerm> stereo_term(Cursor& c, std::size_t degree);
PResult<ir::StereoCoset> stereo_coset(Cursor& c, std::size_t degree);
PResult<ir::StereoConfigurationForm> stereo_configuration(Cursor& c);
PResult<ir::StereoLigandPair> ligand_pair(Cursor& c);
PResult<ir::TopicityRelationForm> topicity_relation_inline(Cursor& c);
PResult<ir::StereogenicityForm> stereogenicity_relation_inline(Cursor& c);
// One "#p", "#f", "#o" or "#g" predicate.
PResult<ir::StereoAtomConstraintForm> stereo_atom_predicate(Cursor& c, ir::StereoKind kind);
PResult<ir::TetrahedralStereoForm> tetrahedral_stereo_config(Cursor& c);
PResult<ir::CisTransStereoForm> cis_trans_stereo_config(Cursor& c);

// --- Whole texts ----------------------------------------------------------

std::expected<ir::StereoAtomForm, ParseError> parse_stereo_atom(std::string_view text);
std::expected<ir::StereoBondForm, ParseError> parse_stereo_bond(std::string_view text);
std::expected<ir::StereoCoset, ParseError> parse_stereo_coset(std::string_view text, std::size_t degree);
std::expected<ir::StereoAtomUpdate, ParseError> parse_stereo_atom_update(std::string_view text);
std::expected<ir::StereoBondUpdate, ParseError> parse_stereo_bond_update(std::string_view text);

// --- Writers --------------------------------------------------------------

void fmt_stereo_lit_set(std::string& out, const ir::U32Set& set);
void fmt_stereo_term(std::string& out, const ir::StereoTerm& term);
void fmt_stereo_coset(std::string& out, const ir::StereoCoset& coset);
void fmt_stereo_configuration(std::string& out, const ir::StereoConfigurationForm& configuration);
template <class D>
void fmt_topicity_relation(std::string& out, const ir::SubsetForm<D>& relation);
void fmt_stereo_atom_constraint(std::string& out, const ir::StereoAtomConstraintForm& entry, ir::StereoKind kind);
void fmt_stereo_bond_constraint(std::string& out, const ir::StereoBondConstraintForm& entry, ir::StereoKind kind);
void fmt_tetrahedral_stereo_config(std::string& out, const ir::TetrahedralStereoForm& value);
void fmt_cis_trans_stereo_config(std::string& out, const ir::CisTransStereoForm& value);

// The text of a stereo value; entries with an undetermined value are left
// out, and nothing follows an undetermined configuration.
void fmt_stereo_atom(std::string& out, const ir::StereoAtomForm& value);
void fmt_stereo_bond(std::string& out, const ir::StereoBondForm& value);
std::string fmt_stereo_atom(const ir::StereoAtomForm& value);
std::string fmt_stereo_bond(const ir::StereoBondForm& value);

// The text of an update: every entry is written, undetermined ones with "*".
// An Unchanged or Undetermined update holding constraint entries has no text.
struct StereoUpdateUnwritable {
  friend bool operator==(StereoUpdateUnwritable, StereoUpdateUnwritable) = default;
  std::string message() const { return "a stereo update without a kind cannot carry constraint changes"; }
};
std::expected<void, StereoUpdateUnwritable> fmt_stereo_atom_update(std::string& out, const ir::StereoAtomUpdate& u);
std::expected<void, StereoUpdateUnwritable> fmt_stereo_bond_update(std::string& out, const ir::StereoBondUpdate& u);

// --- EDN faces ------------------------------------------------------------

struct StereoAtomDsl {
  ir::StereoAtomForm form;
  static StereoAtomDsl from_ir(const ir::StereoAtomForm& f) { return {f}; }
  friend bool operator==(const StereoAtomDsl&, const StereoAtomDsl&) = default;
};
struct StereoBondDsl {
  ir::StereoBondForm form;
  static StereoBondDsl from_ir(const ir::StereoBondForm& f) { return {f}; }
  friend bool operator==(const StereoBondDsl&, const StereoBondDsl&) = default;
};
struct StereoCosetDsl {
  ir::StereoCoset coset;
  friend bool operator==(const StereoCosetDsl&, const StereoCosetDsl&) = default;
};
// The text output of updates; fails for an update that has no text.
struct StereoAtomUpdateDsl {
  ir::StereoAtomUpdate update;
  std::expected<void, StereoUpdateUnwritable> write(std::string& out) const {
    return fmt_stereo_atom_update(out, update);
  }
  friend bool operator==(const StereoAtomUpdateDsl&, const StereoAtomUpdateDsl&) = default;
};
struct StereoBondUpdateDsl {
  ir::StereoBondUpdate update;
  std::expected<void, StereoUpdateUnwritable> write(std::string& out) const {
    return fmt_stereo_bond_update(out, update);
  }
  friend bool operator==(const StereoBondUpdateDsl&, const StereoBondUpdateDsl&) = default;
};

// An update held as an EDN string: the text is parsed, failures under the
// label "stereo-atom-update" ("stereo-bond-update"); any other value fails
// with TypeMismatch expected "string".
std::expected<ir::StereoAtomUpdate, edn::DeError> stereo_atom_update_from_edn(const edn::Edn& v);
std::expected<ir::StereoBondUpdate, edn::DeError> stereo_bond_update_from_edn(const edn::Edn& v);

}  // namespace vesk::notation

namespace vesk::edn {

template <>
struct FromEdn<notation::StereoAtomDsl> {
  static std::expected<notation::StereoAtomDsl, DeError> from_edn(const Edn& v);
};
template <>
struct ToEdn<notation::StereoAtomDsl> {
  static Edn to_edn(const notation::StereoAtomDsl& v);
};
template <>
struct FromEdn<notation::StereoBondDsl> {
  static std::expected<notation::StereoBondDsl, DeError> from_edn(const Edn& v);
};
template <>
struct ToEdn<notation::StereoBondDsl> {
  static Edn to_edn(const notation::StereoBondDsl& v);
};
// Updates are read from an EDN string (the update text); they are written
// through their text output, which can fail.
template <>
struct FromEdn<notation::StereoAtomUpdateDsl> {
  static std::expected<notation::StereoAtomUpdateDsl, DeError> from_edn(const Edn& v);
};
template <>
struct FromEdn<notation::StereoBondUpdateDsl> {
  static std::expected<notation::StereoBondUpdateDsl, DeError> from_edn(const Edn& v);
};
template <>
struct FromEdn<notation::StereoCosetDsl> {
  static std::expected<notation::StereoCosetDsl, DeError> from_edn(const Edn& v);
};
template <>
struct ToEdn<notation::StereoCosetDsl> {
  static Edn to_edn(const notation::StereoCosetDsl& v);
};

}  // namespace vesk::edn
