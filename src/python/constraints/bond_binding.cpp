// Bond and dative-bond constraint forms and keys: one family template, the
// dative twin without the cis/trans kind.

#include <type_traits>

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "constraints/family_binding.hpp"
#include "constraints/payloads.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"

namespace vesk::py::constraints {

namespace bond {
using F = ir::BondConstraintFamily;
using Forms = FormKinds<ir::BondConstraintForm, FormKind<"Aromatic", BooleanPayload, F::Aromatic>,
                        FormKind<"CisTransStereo", CisTransStereoPayload, F::CisTransStereo>,
                        FormKind<"RingMembership", RingMembershipPayload, F::RingMembership>>;
using Keys =
    KeyKinds<ir::BondConstraintKey, KeyAlt<"Aromatic", F::Kind::Aromatic>,
             KeyAlt<"CisTransStereo", F::Kind::CisTransStereo>, RingKeyAlt<"RingMembership", F::Kind::RingMembership>>;
using Classes = FamilyClasses<Forms, Keys, &bond_constraint_form_class, &bond_constraint_key_class>;
// Built from bond::Classes, so the spec carries the form methods and a `key` property. Reading
// `key` converts the form to its native value and makes a new key object each time.
constexpr ClassDef kFormSpec = Classes::form_spec(
    "BondConstraintForm",
    "A bond-scope constraint: the aromatic flag, cis/trans stereo, or a ring\nmembership of a single bond.");
// Unlike the form spec, this one sets no method tables, so a key object gets no `key` property
// from here.
constexpr ClassDef kKeySpec =
    Classes::key_spec("BondConstraintKey",
                      "The key (identity) of a bond constraint, for keyed lookup. The ring-membership\n"
                      "key carries its ring scope; all other keys are the bare discriminant.");
}  // namespace bond

namespace dative {
using F = ir::DativeBondConstraintFamily;
using Forms = FormKinds<ir::DativeBondConstraintForm, FormKind<"Aromatic", BooleanPayload, F::Aromatic>,
                        FormKind<"RingMembership", RingMembershipPayload, F::RingMembership>>;
using Keys = KeyKinds<ir::DativeBondConstraintKey, KeyAlt<"Aromatic", F::Kind::Aromatic>,
                      RingKeyAlt<"RingMembership", F::Kind::RingMembership>>;
using Classes = FamilyClasses<Forms, Keys, &dative_bond_constraint_form_class, &dative_bond_constraint_key_class>;
constexpr ClassDef kFormSpec = Classes::form_spec(
    "DativeBondConstraintForm",
    "A dative-bond-scope constraint: the aromatic flag or a ring membership of a\nsingle dative bond.");
constexpr ClassDef kKeySpec =
    Classes::key_spec("DativeBondConstraintKey",
                      "The key (identity) of a dative bond constraint, for keyed lookup. The\n"
                      "ring-membership key carries its ring scope; all other keys are the bare\n"
                      "discriminant.");
}  // namespace dative

// Overloads are picked by the exact std::variant type. The bond and dative lists differ in length
// (three kinds against two), so their variant types stay distinct although both name an Aromatic
// and a RingMembership kind.
ClassDef& py_class(std::type_identity<bond::Forms::Value>) { return bond_constraint_form_class; }
ClassDef& py_class(std::type_identity<bond::Keys::Value>) { return bond_constraint_key_class; }
ClassDef& py_class(std::type_identity<dative::Forms::Value>) { return dative_bond_constraint_form_class; }
ClassDef& py_class(std::type_identity<dative::Keys::Value>) { return dative_bond_constraint_key_class; }

// constinit makes the build fail unless this is constant-initialized, so the definition is in
// place before any dynamic initializer in another source runs. The class is handed its own
// address, the same storage that bond::Classes checks objects against.
constinit ClassDef bond_constraint_form_class =
    union_classes<bond::Forms::Value, bond::kFormSpec, &bond_constraint_form_class>::base_def();
constinit ClassDef bond_constraint_key_class =
    union_classes<bond::Keys::Value, bond::kKeySpec, &bond_constraint_key_class>::base_def();
constinit ClassDef dative_bond_constraint_form_class =
    union_classes<dative::Forms::Value, dative::kFormSpec, &dative_bond_constraint_form_class>::base_def();
constinit ClassDef dative_bond_constraint_key_class =
    union_classes<dative::Keys::Value, dative::kKeySpec, &dative_bond_constraint_key_class>::base_def();

// The class check comes before the stored variant is read. The variant's index then selects the
// payload conversion: index 1 is CisTransStereo here, but RingMembership in the dative family.
ir::BondConstraintForm bond_constraint_to_native(PyObject* obj) { return bond::Classes::form_to_native(obj); }
// The native alternative is matched by type, not by position. A native kind missing from
// bond::Forms stops the build at a static_assert.
Ref bond_constraint_object(const ir::BondConstraintForm& f) { return bond::Classes::form_object(f); }
ir::BondConstraintKey bond_constraint_key_to_native(PyObject* obj) { return bond::Classes::key_to_native(obj); }
// Key kinds are tried in list order and the first match wins. A kind missing from bond::Keys is
// caught only at run time, by the check in from_native.
Ref bond_constraint_key_object(const ir::BondConstraintKey& k) { return bond::Classes::key_object(k); }
ir::DativeBondConstraintForm dative_bond_constraint_to_native(PyObject* obj) {
  return dative::Classes::form_to_native(obj);
}
Ref dative_bond_constraint_object(const ir::DativeBondConstraintForm& f) { return dative::Classes::form_object(f); }
// A RingMembership key converts its held RingScope object to the native scope; an Aromatic key has
// no field to read.
ir::DativeBondConstraintKey dative_bond_constraint_key_to_native(PyObject* obj) {
  return dative::Classes::key_to_native(obj);
}
// The scope is dereferenced only after the kind has matched RingMembership, and it becomes a new
// RingScope object inside the new key.
Ref dative_bond_constraint_key_object(const ir::DativeBondConstraintKey& k) { return dative::Classes::key_object(k); }

}  // namespace vesk::py::constraints
