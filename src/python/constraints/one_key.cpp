// The one-key constraint forms and keys of aromatic systems, multicenter bonds
// (one electron-count template) and noncovalent bonds: one variant each, so a
// key carries nothing and a form hashes as its payload.

#include <type_traits>

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "constraints/family_binding.hpp"
#include "constraints/payloads.hpp"
#include "vesk/ir/constraints/one_entry.hpp"

namespace vesk::py::constraints {

namespace one_key {

// Alternative 0 of Native::Node is the one read here, so the payload alternative has to come first
// in Node. Forms and Keys are built from the same Variant and Alt, and the key takes its
// discriminant from Alt::kind, so a form and its key agree in name and kind without either being
// spelled twice.
template <class Native, Text Variant, class P>
struct OneKey {
  using Alt = std::variant_alternative_t<0, typename Native::Node>;
  using Forms = FormKinds<Native, FormKind<Variant, P, Alt>>;
  using Keys = KeyKinds<typename Native::Key, KeyAlt<Variant, Alt::kind>>;
};

using AromaticSystem = OneKey<ir::AromaticSystemConstraintForm, "ElectronCount", NumPayload>;
using MulticenterBond = OneKey<ir::MulticenterBondConstraintForm, "ElectronCount", NumPayload>;
using NoncovalentBond = OneKey<ir::NoncovalentBondConstraintForm, "Intramolecular", BooleanPayload>;

using AromaticSystemClasses =
    FamilyClasses<AromaticSystem::Forms, AromaticSystem::Keys, &aromatic_system_constraint_form_class,
                  &aromatic_system_constraint_key_class>;
using MulticenterBondClasses =
    FamilyClasses<MulticenterBond::Forms, MulticenterBond::Keys, &multicenter_bond_constraint_form_class,
                  &multicenter_bond_constraint_key_class>;
using NoncovalentBondClasses =
    FamilyClasses<NoncovalentBond::Forms, NoncovalentBond::Keys, &noncovalent_bond_constraint_form_class,
                  &noncovalent_bond_constraint_key_class>;

// The specs are constexpr because union_classes takes them as template arguments further down,
// where the class objects are built. The macro below pastes their names from `k`, the family name
// and `Form` or `Key`, so renaming one breaks its expansion.
constexpr ClassDef kAromaticSystemForm =
    AromaticSystemClasses::form_spec("AromaticSystemConstraintForm",
                                     "An aromatic-system-scope constraint: the asserted total π-electron count of the\n"
                                     "system (cross-checked against `sum(AromaticSystemForm::electrons)`).");
constexpr ClassDef kAromaticSystemKey =
    AromaticSystemClasses::key_spec("AromaticSystemConstraintKey",
                                    "The key (identity) of an aromatic-system constraint, for keyed lookup. The\n"
                                    "single key `ElectronCount` is the bare discriminant (no sub-key).");
constexpr ClassDef kMulticenterBondForm =
    MulticenterBondClasses::form_spec("MulticenterBondConstraintForm",
                                      "A multicenter-bond-scope constraint: the asserted total electron count of the\n"
                                      "bond (cross-checked against `sum(MulticenterBondForm::electrons)`).");
constexpr ClassDef kMulticenterBondKey =
    MulticenterBondClasses::key_spec("MulticenterBondConstraintKey",
                                     "The key (identity) of a multicenter-bond constraint, for keyed lookup. The\n"
                                     "single key `ElectronCount` is the bare discriminant (no sub-key).");
// The payload is a BooleanForm rather than a plain bool, which leaves room for the undetermined
// state besides true and false.
constexpr ClassDef kNoncovalentBondForm = NoncovalentBondClasses::form_spec(
    "NoncovalentBondConstraintForm",
    "A noncovalent-bond-scope constraint: whether the bond is intramolecular (a boolean\n"
    "value; `Undetermined` when unspecified).");
constexpr ClassDef kNoncovalentBondKey = NoncovalentBondClasses::key_spec(
    "NoncovalentBondConstraintKey",
    "The key (identity) of a noncovalent-bond constraint, for keyed lookup. The single\n"
    "key `Intramolecular` is the bare discriminant (no sub-key).");
}  // namespace one_key

// std::type_identity turns the value type into a compile-time lookup key: overload resolution
// picks the ClassDef, and no value object is needed. The class returned must be the storage that
// the matching FamilyClasses alias was given, or the two routes to the Python class would
// disagree.
ClassDef& py_class(std::type_identity<one_key::AromaticSystem::Forms::Value>) {
  return aromatic_system_constraint_form_class;
}
ClassDef& py_class(std::type_identity<one_key::AromaticSystem::Keys::Value>) {
  return aromatic_system_constraint_key_class;
}
// AromaticSystem and MulticenterBond share their variant name and payload, so this overload relies
// on the native types to keep the two value types distinct. Were they one type, this would
// redefine the overload of the aromatic form and fail to compile.
ClassDef& py_class(std::type_identity<one_key::MulticenterBond::Forms::Value>) {
  return multicenter_bond_constraint_form_class;
}
ClassDef& py_class(std::type_identity<one_key::MulticenterBond::Keys::Value>) {
  return multicenter_bond_constraint_key_class;
}
ClassDef& py_class(std::type_identity<one_key::NoncovalentBond::Forms::Value>) {
  return noncovalent_bond_constraint_form_class;
}
ClassDef& py_class(std::type_identity<one_key::NoncovalentBond::Keys::Value>) {
  return noncovalent_bond_constraint_key_class;
}

// With `aromatic_system, AromaticSystem` the pasting gives
// `aromatic_system_constraint_form_class`, built from `kAromaticSystemForm`, and functions that
// forward to `AromaticSystemClasses`. A class object appears in its own initializer, but just by
// address. constinit makes the compiler reject an initializer that would have to run at startup,
// so dynamic initializers elsewhere find these definitions already filled in.
#define VESK_ONE_KEY_CLASSES(family, Family)                                   \
  constinit ClassDef family##_constraint_form_class =                          \
      union_classes<one_key::Family::Forms::Value, one_key::k##Family##Form,   \
                    &family##_constraint_form_class>::base_def();              \
  constinit ClassDef family##_constraint_key_class =                           \
      union_classes<one_key::Family::Keys::Value, one_key::k##Family##Key,     \
                    &family##_constraint_key_class>::base_def();               \
  ir::Family##ConstraintForm family##_constraint_to_native(PyObject* obj) {    \
    return one_key::Family##Classes::form_to_native(obj);                      \
  }                                                                            \
  Ref family##_constraint_object(const ir::Family##ConstraintForm& f) {        \
    return one_key::Family##Classes::form_object(f);                           \
  }                                                                            \
  ir::Family##ConstraintKey family##_constraint_key_to_native(PyObject* obj) { \
    return one_key::Family##Classes::key_to_native(obj);                       \
  }                                                                            \
  Ref family##_constraint_key_object(const ir::Family##ConstraintKey& k) {     \
    return one_key::Family##Classes::key_object(k);                            \
  }

// Both arguments must name the same family, first as the functions spell it, then as the ir types
// do. No semicolon follows because the expansion ends with a complete function body.
VESK_ONE_KEY_CLASSES(aromatic_system, AromaticSystem)
VESK_ONE_KEY_CLASSES(multicenter_bond, MulticenterBond)
VESK_ONE_KEY_CLASSES(noncovalent_bond, NoncovalentBond)
#undef VESK_ONE_KEY_CLASSES

}  // namespace vesk::py::constraints
