#pragma once

// The atom string: "C#c-1#v4", "N #c+ #v4". Reading into `AtomDsl`, writing
// back, and completing (`raise_atom`) or trimming (`lower_atom`) an atom
// under the document defaults.

#include <array>
#include <compare>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/grammar.hpp"

namespace vesk::notation {

// Bound on the parentheses around an element or isotope variable.
inline constexpr unsigned max_variable_nesting = 256;

// The text-level atom: the fields of `AtomForm`, unchanged.
struct AtomDsl {
  ir::AtomForm form;
  friend bool operator==(const AtomDsl&, const AtomDsl&) = default;
  friend std::strong_ordering operator<=>(const AtomDsl&, const AtomDsl&) = default;
};

// The two-character predicate tags of atoms and atom updates, in the order
// the bodies are dispatched on.
inline constexpr std::array<std::string_view, 19> atom_predicate_tags = {
    "#i", "#c", "#h", "#n", "#u", "#s", "#v", "#d", "#t", "#a", "#m", "#T", "#D", "#X", "#V", "#x", "#y", "#H", "#R",
};
// The tag of each constraint kind, in kind order.
std::string_view atom_constraint_tag(ir::AtomConstraintFamily::Kind kind);

PResult<ir::ElementForm> element(Cursor& c);
PResult<ir::IsotopeMassForm> isotope(Cursor& c);
PResult<ir::AromaticValenceForm> aromatic_valence(Cursor& c);
PResult<ir::MulticenterValenceForm> multicenter_valence(Cursor& c);

// One parsed predicate: a field value (tags "#i" … "#s") or a constraint.
struct ParsedAtomPredicate {
  std::size_t tag = 0;  // index into atom_predicate_tags
  ir::IsotopeMassForm isotope_mass;
  ir::NumForm value;
  std::optional<ir::AtomConstraintForm> constraint;
};
// The body after tag `tag` (an index into atom_predicate_tags).
PResult<ParsedAtomPredicate> atom_predicate_body(std::size_t tag, Cursor& c);

std::expected<AtomDsl, ParseError> parse_atom(std::string_view text);
// The text of `AtomForm`: the parsed atom, completed under defaults that keep
// everything open (which changes nothing).
inline std::expected<ir::AtomForm, ParseError> parse_atom_form(std::string_view text) {
  auto a = parse_atom(text);
  if (!a) return std::unexpected(std::move(a.error()));
  return std::move(a->form);
}

void fmt_element(std::string& out, const ir::ElementForm& element);
void fmt_isotope_mass(std::string& out, const ir::IsotopeMassForm& mass);
// Nothing when undetermined; the bare tag for 1, the tag and the decimal for
// another integer (a literal, or an expression whose text is a plain integer:
// #d(1) is written #d); else the tag and the numeric text.
void fmt_num_field(std::string& out, std::string_view tag, const ir::NumForm& form);
void fmt_constraint(std::string& out, const ir::AtomConstraintForm& constraint);
void fmt_atom(std::string& out, const ir::AtomForm& atom);
std::string fmt_atom(const ir::AtomForm& atom);
inline std::string fmt_atom(const AtomDsl& atom) { return fmt_atom(atom.form); }

void raise_atom(ir::AtomForm& atom, const ir::MoleculeDefaults& defaults);
void lower_atom(ir::AtomForm& atom, const ir::MoleculeDefaults& defaults);
// Removes the entry with the default's key when it equals the default.
void remove_if_default(ir::AtomConstraintsForm& constraints, const ir::AtomConstraintForm& default_);

// The atom update string: an optional element, then predicates; a present
// field (even undetermined) is set, a constraint entry with an undetermined
// value removes its key.
struct AtomUpdateDsl {
  ir::AtomUpdate update;
  friend bool operator==(const AtomUpdateDsl&, const AtomUpdateDsl&) = default;
};

std::expected<AtomUpdateDsl, ParseError> parse_atom_update(std::string_view text);
// The text of `AtomUpdate`.
inline std::expected<ir::AtomUpdate, ParseError> parse_atom_update_form(std::string_view text) {
  auto u = parse_atom_update(text);
  if (!u) return std::unexpected(std::move(u.error()));
  return std::move(u->update);
}
void fmt_atom_update(std::string& out, const ir::AtomUpdate& update);
std::string fmt_atom_update(const ir::AtomUpdate& update);
inline std::string fmt_atom_update(const AtomUpdateDsl& update) { return fmt_atom_update(update.update); }

// `raise_atom` applied to the parsed value.
inline ir::AtomForm into_ir(AtomDsl atom, const ir::MoleculeDefaults& defaults) {
  raise_atom(atom.form, defaults);
  return std::move(atom.form);
}

}  // namespace vesk::notation
