#pragma once
// The strings of the bond-like entities: bonds, dative bonds, aromatic
// systems, multicenter bonds and noncovalent bonds. Every one is a head (the
// order, the electron-count list or the kind) followed by tagged predicates,
// has an update string (optional head, "*" removal marks), a string EDN face
// and a single-key constraint map. One set of templates reads and writes
// them all; a family is a tag type naming its forms, and a table in the
// family's source gives its tags, heads, errors and words.
//
//   family                 value    update                  constraint map
//   BondFamily             "bond"   "bond-update"           {:aromatic b} {:cis-trans-stereo s} {:ring-membership r}
//   DativeBondFamily       "dative" "dative-bond-update"    {:aromatic b} {:ring-membership r}
//   AromaticSystemFamily   "aromatic" …                     {:electron-count n}
//   MulticenterBondFamily  "multicenter" …                  {:electron-count n}
//   NoncovalentBondFamily  "noncovalent" …                  {:intramolecular b}
//
// The templates are instantiated in bond.cpp, aromatic_system.cpp and
// noncovalent.cpp for exactly these five families.

#include <expected>
#include <string>
#include <string_view>

#include "vesk/edn/error.hpp"
#include "vesk/edn/traits.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/notation/error.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

// The defaults of a family that is neither raised nor lowered.
struct NoDefaults {};

struct BondFamily {
  using Form = ir::BondForm;
  using Update = ir::BondUpdate;
  using Constraint = ir::BondConstraintForm;
  using Defaults = ir::BondDefaults;
};
struct DativeBondFamily {
  using Form = ir::DativeBondForm;
  using Update = ir::DativeBondUpdate;
  using Constraint = ir::DativeBondConstraintForm;
  using Defaults = NoDefaults;
};
template <class Tag>
struct ElectronSystemFamily {
  using Form = ir::ElectronSystemForm<Tag>;
  using Update = ir::ElectronSystemUpdate<Tag>;
  using Constraint = ir::ConstraintForm<ir::ElectronCountConstraintFamily<Tag>>;
  using Defaults = ir::ElectronSystemDefaults;
};
using AromaticSystemFamily = ElectronSystemFamily<ir::AromaticSystemTag>;
using MulticenterBondFamily = ElectronSystemFamily<ir::MulticenterBondTag>;
struct NoncovalentBondFamily {
  using Form = ir::NoncovalentBondForm;
  using Update = ir::NoncovalentBondUpdate;
  using Constraint = ir::NoncovalentBondConstraintForm;
  using Defaults = NoDefaults;
};

// The text-level value: exactly what the text says.
template <class F>
struct EntityDsl {
  typename F::Form form;
  // A copy of the model form, lowered under the family's defaults (a plain
  // copy for the families without defaults).
  static EntityDsl from_ir(const typename F::Form& form, const typename F::Defaults& defaults = {});
  friend bool operator==(const EntityDsl&, const EntityDsl&) = default;
};

// The text-level update: a present field (even undetermined) is set; a
// constraint entry with an undetermined value removes its key.
template <class F>
struct EntityUpdateDsl {
  typename F::Update update;
  friend bool operator==(const EntityUpdateDsl&, const EntityUpdateDsl&) = default;
};

// One constraint of the family, as its single-key EDN map.
template <class F>
struct EntityConstraintDsl {
  typename F::Constraint form;
  friend bool operator==(const EntityConstraintDsl&, const EntityConstraintDsl&) = default;
};

template <class F>
std::expected<EntityDsl<F>, ParseError> parse_entity(std::string_view text);
template <class F>
std::expected<EntityUpdateDsl<F>, ParseError> parse_entity_update(std::string_view text);
template <class F>
void fmt_entity(std::string& out, const typename F::Form& value);
template <class F>
void fmt_entity_update(std::string& out, const typename F::Update& update);
template <class F>
std::string fmt_entity(const typename F::Form& value) {
  std::string out;
  fmt_entity<F>(out, value);
  return out;
}
template <class F>
std::string fmt_entity_update(const typename F::Update& update) {
  std::string out;
  fmt_entity_update<F>(out, update);
  return out;
}

// The constraint map read from EDN text (keys compared as whole keyword
// text, values in document order).
template <class F>
std::expected<EntityConstraintDsl<F>, edn::EdnError> read_entity_constraint_dsl(edn::EdnStreamDeserializer& reader);

// One optional numeric field of an update: the tag and "*" when
// undetermined, the bare tag for 1, the tag and the decimal for another
// literal, else the tag and the numeric text.
void fmt_update_value_field(std::string& out, std::string_view tag, const ir::NumForm& value);

}  // namespace vesk::notation

namespace vesk::edn {

// A string in the family's grammar (failures under its value label); bonds
// and dative bonds also take their keyword shortcuts.
template <class F>
struct FromEdn<notation::EntityDsl<F>> {
  static std::expected<notation::EntityDsl<F>, DeError> from_edn(const Edn& v);
};
// A keyword shortcut where the family has one for the value, else the string.
template <class F>
struct ToEdn<notation::EntityDsl<F>> {
  static Edn to_edn(const notation::EntityDsl<F>& v);
};
// A string in the family's update grammar, under its update label.
template <class F>
struct FromEdn<notation::EntityUpdateDsl<F>> {
  static std::expected<notation::EntityUpdateDsl<F>, DeError> from_edn(const Edn& v);
};
template <class F>
struct ToEdn<notation::EntityUpdateDsl<F>> {
  static Edn to_edn(const notation::EntityUpdateDsl<F>& v);
};
template <class F>
struct FromEdn<notation::EntityConstraintDsl<F>> {
  static std::expected<notation::EntityConstraintDsl<F>, DeError> from_edn(const Edn& v);
};
template <class F>
struct ToEdn<notation::EntityConstraintDsl<F>> {
  static Edn to_edn(const notation::EntityConstraintDsl<F>& v);
};

}  // namespace vesk::edn
