#pragma once
// Small pieces of text several entity grammars share: the boolean flag and its
// EDN face BooleanDsl, the charge predicate body ("#c"), the optional value of
// count predicates ("#u", "#s" and the like), the unpaired-electron
// predicates and the completion of the unpaired-electron pair, the
// ring-membership predicate body ("#R"), and their writers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/entity/electrons.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/notation/grammar.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

// --- Booleans -------------------------------------------------------------

// At a flag position: "!" false, "*" undetermined, "+" true; anything else
// is true with nothing consumed. Never fails.
ir::BooleanForm boolean(Cursor& c);
// The whole text: "" and "+" true, "!" false, "*" undetermined; else Syntax.
std::expected<ir::BooleanForm, ParseError> parse_boolean(std::string_view text);

struct BooleanDsl {
  ir::BooleanForm form;
  friend bool operator==(const BooleanDsl&, const BooleanDsl&) = default;
};

// A string (the grammar), :undetermined, or the EDN literals true and false.
std::expected<BooleanDsl, edn::EdnError> read_boolean_dsl(edn::EdnStreamDeserializer& reader);

// --- Predicate bodies -----------------------------------------------------

// After "#c": ws, then a numeric value, "+" (1) or "-" (-1); else a soft
// ExpectedPredicateBody.
PResult<ir::NumForm> charge(Cursor& c);
// After a count tag: ws, then a numeric value, or literal 1 with nothing after
// the whitespace consumed.
PResult<ir::NumForm> optional_value(Cursor& c);
// After "#R": an optional "(size)" directly after the tag (an unsigned 8-bit
// integer), ws, then the count: a numeric value, "+" (at least one ring), "!"
// (none), or literal 1 with nothing consumed.
PResult<ir::RingMembershipForm> ring_membership(Cursor& c);

// One "#u" (count) or "#s" (multiplicity) predicate.
struct UnpairedElectronsPredicate {
  enum class Component : std::uint8_t { Count, Multiplicity };
  Component component;
  ir::NumForm value;
};
// Stores the predicate into a component still undetermined; else fails hard
// with the family's duplicate error carrying "#u" or "#s".
PResult<void> apply_unpaired_electrons_predicate(ir::UnpairedElectronsForm& pair, UnpairedElectronsPredicate predicate,
                                                 PredicateErrorCtor duplicate);

// Completes the pair in place. An undetermined count becomes 0 under spin
// mode 0, stays open under 1, and becomes m - 1 for a literal multiplicity m
// under 2 or more; then an undetermined multiplicity becomes c + 1 for a
// literal count c unless `multiplicity_open`. Both sums wrap in 64 bits.
void raise_unpaired_electrons(ir::UnpairedElectronsForm& pair, std::uint8_t spin_mode, bool multiplicity_open);
// The same under a defaults record's switch (Zero, Open, FromMultiplicity are
// the spin modes 0, 1, 2).
inline void raise_unpaired_electrons(ir::UnpairedElectronsForm& pair, ir::UnpairedCountDefault count,
                                     bool multiplicity_open) {
  raise_unpaired_electrons(pair, static_cast<std::uint8_t>(count), multiplicity_open);
}

// The inverse of the completion: removes what `raise_unpaired_electrons`
// would supply. A high-spin pair (literals with m = c + 1) loses its
// multiplicity unless `multiplicity_open` (and its count too when that is 0
// under spin mode 0); otherwise spin mode 0 drops a count of 0 and spin mode
// 2 or more drops the count of a high-spin pair.
void lower_unpaired_electrons(ir::UnpairedElectronsForm& pair, std::uint8_t spin_mode, bool multiplicity_open);
inline void lower_unpaired_electrons(ir::UnpairedElectronsForm& pair, ir::UnpairedCountDefault count,
                                     bool multiplicity_open) {
  lower_unpaired_electrons(pair, static_cast<std::uint8_t>(count), multiplicity_open);
}

// --- Electron counts ------------------------------------------------------

// At the head of an aromatic-system or multicenter-bond string: "*"
// (undetermined) or "[" list integers separated by "," "]" (in written order,
// repeats kept). Text beginning with "[" that is not such a list fails hard
// with MalformedElectronCounts carrying the rest of the input; any other text
// fails hard with ExpectedElectronCounts.
PResult<ir::ElectronCountsForm> electron_counts(Cursor& c);
// "*", or "[" the counts separated by "," "]".
void fmt_electron_counts(std::string& out, const ir::ElectronCountsForm& counts);

// --- Writers --------------------------------------------------------------

// The literal a predicate value is written as in its tag form (#c+, #h,
// #R!): only a literal. An arithmetic expression is written as such, even one
// whose value is a plain integer, so that it reads back as the expression.
std::optional<std::int64_t> written_literal(const ir::NumForm& form);
// The numeric text of a value in an entity string that reads back as the same
// value: the text of fmt_num, except that an arithmetic expression
// whose text is a plain integer ("++2" and "(2)" both read as the expression
// holding 2) is written in parentheses, "(2)", since a bare "2" reads as the
// literal.
void fmt_value_num(std::string& out, const ir::NumForm& form);
// Nothing for undetermined; "#c0", "#c+", "#c-", "#c+n", "#c-n", else "#c" and the numeric text.
void fmt_charge(std::string& out, const ir::NumForm& charge);
// The count, then the multiplicity: nothing when undetermined, the bare tag for
// literal 1, the tag and the decimal for another literal, else the tag and the
// numeric text.
void fmt_unpaired_electrons(std::string& out, const ir::UnpairedElectronsForm& pair);
// Nothing when the count is undetermined; else "#R", "(n)" for a sized
// scope, then "+" (at least one), "!" (none), nothing (one), the decimal, or
// the numeric text.
void fmt_ring_membership(std::string& out, const ir::RingMembershipForm& ring);

}  // namespace vesk::notation

namespace vesk::edn {

// An EDN boolean, :undetermined (any namespace), or a string in the grammar
// (failures under the label "boolean").
template <>
struct FromEdn<notation::BooleanDsl> {
  static std::expected<notation::BooleanDsl, DeError> from_edn(const Edn& v);
};
// true, false or :undetermined.
template <>
struct ToEdn<notation::BooleanDsl> {
  static Edn to_edn(const notation::BooleanDsl& v);
};

}  // namespace vesk::edn
