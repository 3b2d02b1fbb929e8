#pragma once
// AtomForm: the value of one atom, a record of field forms with the atom's
// constraint set last. One type serves as a concrete atom, a partially known
// atom and a substructure pattern; it relates none of its fields to another
// (an isotope the element lacks is a valid value).
//
// Every lattice operation runs over element, isotope_mass, charge,
// implicit_hydrogens, lone_pairs, the unpaired-electron count and
// multiplicity, then the constraints, and stops at the first field that
// settles the answer.
//
// AtomUpdate: the partial change of an atom form. An absent field keeps the
// field; a present one (Undetermined included) sets it exactly. `constraints`
// is a keyed update: an undetermined entry removes its key, any other entry
// sets it. `difference_to(a, b)` builds the update turning a into b; applying
// updates belongs to the editor and the deltas.
//
// AtomForm has no hash (its Python class is mutable); AtomUpdate has one.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/forms/element.hpp"
#include "vesk/ir/forms/isotope_mass.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/spin.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

struct AtomForm {
  ElementForm element;
  IsotopeMassForm isotope_mass;
  NumForm charge;
  NumForm implicit_hydrogens;
  NumForm lone_pairs;
  UnpairedElectronsForm unpaired_electrons;
  AtomConstraintsForm constraints;

  // The element given, every other field Undetermined, no constraints.
  static AtomForm new_(ElementForm element) {
    AtomForm a;
    a.element = std::move(element);
    return a;
  }

  friend bool operator==(const AtomForm&, const AtomForm&) = default;
  // Field by field in declaration order, each by its own order.
  friend std::strong_ordering operator<=>(const AtomForm&, const AtomForm&) = default;
  void debug_fmt(DebugOut& out) const;
};

struct AtomUpdate {
  std::optional<ElementForm> element;
  std::optional<IsotopeMassForm> isotope_mass;
  std::optional<NumForm> charge;
  std::optional<NumForm> implicit_hydrogens;
  std::optional<NumForm> lone_pairs;
  UnpairedElectronsUpdate unpaired_electrons;
  AtomConstraintsForm constraints;

  // Whether the update changes nothing: no field present, no entry.
  bool is_empty() const {
    return !element && !isotope_mass && !charge && !implicit_hydrogens && !lone_pairs && !unpaired_electrons.count &&
           !unpaired_electrons.multiplicity && constraints.empty();
  }

  friend bool operator==(const AtomUpdate&, const AtomUpdate&) = default;
  // Fields in declaration order; an optional as its presence, then its value.
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

bool is_compatible(const AtomForm& a, const AtomForm& b);
bool is_undetermined(const AtomForm& a);
bool is_ground(const AtomForm& a);
// Always a form: every component join answers.
std::optional<AtomForm> join(const AtomForm& a, const AtomForm& b);
// None at the first component that conflicts.
std::optional<AtomForm> meet(const AtomForm& a, const AtomForm& b);
bool matches(const AtomForm& pattern, const AtomForm& target);
// Contradiction at the first field that admits nothing.
Normalized<AtomForm> normalize(AtomForm&& a);
// Always a normalised copy.
Normalized<MaybeOwned<AtomForm>> normalized(const AtomForm& a);
bool equiv(const AtomForm& a, const AtomForm& b);
// The update turning `from` into a form equivalent to `to`; empty between
// structurally equal forms.
AtomUpdate difference_to(const AtomForm& from, const AtomForm& to);

// One scalar field of an atom form. Debug: the variant name.
enum class AtomFieldKind : std::uint8_t {
  Element,
  IsotopeMass,
  Charge,
  ImplicitHydrogens,
  LonePairs,
  UnpairedElectrons,
};
constexpr auto enum_names(AtomFieldKind) {
  return std::to_array<std::string_view>(
      {"Element", "IsotopeMass", "Charge", "ImplicitHydrogens", "LonePairs", "UnpairedElectrons"});
}
static_assert(enum_names(AtomFieldKind{}).size() == std::to_underlying(AtomFieldKind::UnpairedElectrons) + 1);
constexpr std::string_view enum_name(AtomFieldKind k) { return vesk::enum_name(k); }
inline void hash_feed(Hasher& h, AtomFieldKind k) { h.variant(static_cast<std::uint8_t>(k)); }

}  // namespace vesk::ir
