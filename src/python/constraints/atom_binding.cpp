// AtomConstraintForm and AtomConstraintKey: thirteen kinds each, generated
// from the kind lists below. The form's Python variants are declared in their
// own order; hash, equality and every ordered list follow the native kind
// order. The list builders and the three snapshot iterators of atom entries.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "constraints/family_binding.hpp"
#include "constraints/payloads.hpp"
#include "vesk/ir/constraints/atom.hpp"

namespace vesk::py::constraints {

namespace atom {
using F = ir::AtomConstraintFamily;
using Kind = F::Kind;

using Forms = FormKinds<ir::AtomConstraintForm,                                                   //
                        FormKind<"Valence", NumPayload, F::Valence>,                              //
                        FormKind<"TotalValence", NumPayload, F::TotalValence>,                    //
                        FormKind<"AromaticValence", AromaticValencePayload, F::AromaticValence>,  //
                        FormKind<"MulticenterValence", MulticenterValencePayload, F::MulticenterValence>,
                        FormKind<"DonatedPairs", NumPayload, F::DonatedPairs>,    //
                        FormKind<"AcceptedPairs", NumPayload, F::AcceptedPairs>,  //
                        FormKind<"Degree", NumPayload, F::Degree>,                //
                        FormKind<"TotalDegree", NumPayload, F::TotalDegree>,      //
                        FormKind<"RingDegree", NumPayload, F::RingDegree>,        //
                        FormKind<"RingValence", NumPayload, F::RingValence>,      //
                        FormKind<"TotalHydrogens", NumPayload, F::TotalHydrogens>,
                        FormKind<"RingMembership", RingMembershipPayload, F::RingMembership>,
                        FormKind<"TetrahedralStereo", TetrahedralStereoPayload, F::TetrahedralStereo>>;

using Keys = KeyKinds<ir::AtomConstraintKey,                                   //
                      KeyAlt<"Valence", Kind::Valence>,                        //
                      KeyAlt<"DonatedPairs", Kind::DonatedPairs>,              //
                      KeyAlt<"AcceptedPairs", Kind::AcceptedPairs>,            //
                      KeyAlt<"AromaticValence", Kind::AromaticValence>,        //
                      KeyAlt<"MulticenterValence", Kind::MulticenterValence>,  //
                      KeyAlt<"TetrahedralStereo", Kind::TetrahedralStereo>,    //
                      KeyAlt<"Degree", Kind::Degree>,                          //
                      KeyAlt<"TotalDegree", Kind::TotalDegree>,                //
                      KeyAlt<"TotalValence", Kind::TotalValence>,              //
                      KeyAlt<"RingDegree", Kind::RingDegree>,                  //
                      KeyAlt<"RingValence", Kind::RingValence>,                //
                      KeyAlt<"TotalHydrogens", Kind::TotalHydrogens>,          //
                      RingKeyAlt<"RingMembership", Kind::RingMembership>>;

using Classes = FamilyClasses<Forms, Keys, &atom_constraint_form_class, &atom_constraint_key_class>;

// Must be a constant expression, because it is passed as a template argument to union_classes
// below. The kinds come from the Forms list through Classes, so a new kind is added there and not
// here.
constexpr ClassDef kFormSpec =
    Classes::form_spec("AtomConstraintForm",
                       "An atom-scope constraint: a predicate on a valence, degree, ring, or stereo\n"
                       "property of a single atom.");
// The counterpart for keys, built from the Keys list. A kind needs an entry in both lists to be
// usable as a constraint and in keyed lookup.
constexpr ClassDef kKeySpec =
    Classes::key_spec("AtomConstraintKey",
                      "The key (identity) of an atom constraint, for keyed lookup. The ring-membership\n"
                      "key carries its ring scope; all other keys are the bare discriminant.");
}  // namespace atom

// Leads from the value type of the form union to its Python class, so that generic binding code
// can find the class from the C++ type alone; the next overload does the same for keys.
ClassDef& py_class(std::type_identity<atom::Forms::Value>) { return atom_constraint_form_class; }
ClassDef& py_class(std::type_identity<atom::Keys::Value>) { return atom_constraint_key_class; }

// The class passes its own address as a template argument inside its own initializer. That works
// because the address is a constant and the contents are not read there, which also lets the
// definition stay constinit.
constinit ClassDef atom_constraint_form_class =
    union_classes<atom::Forms::Value, atom::kFormSpec, &atom_constraint_form_class>::base_def();
constinit ClassDef atom_constraint_key_class =
    union_classes<atom::Keys::Value, atom::kKeySpec, &atom_constraint_key_class>::base_def();

namespace {
// Three separate classes with the same behaviour, so that Python shows by type name whether an
// iterator walks over constraints, keys or items.
constinit ClassDef atom_constraint_iter = snapshot_iterator_class("AtomConstraintIter");
constinit ClassDef atom_constraint_key_iter = snapshot_iterator_class("AtomConstraintKeyIter");
constinit ClassDef atom_constraint_items_iter = snapshot_iterator_class("AtomConstraintItemsIter");
}  // namespace

// This and the next three functions give the templates in Classes plain names and signatures, so
// callers need not instantiate the kind lists. Each to_native function reads a Python object, and
// each object function builds one.
ir::AtomConstraintForm atom_constraint_to_native(PyObject* obj) { return atom::Classes::form_to_native(obj); }
Ref atom_constraint_object(const ir::AtomConstraintForm& f) { return atom::Classes::form_object(f); }
ir::AtomConstraintKey atom_constraint_key_to_native(PyObject* obj) { return atom::Classes::key_to_native(obj); }
Ref atom_constraint_key_object(const ir::AtomConstraintKey& k) { return atom::Classes::key_object(k); }

// Builds one list of Python objects from the entries. The span is a view that owns nothing, so the
// entries must stay in place during the call; the returned references belong to the caller. The
// two builders below work the same way for whole constraints and for items.
std::vector<Ref> atom_constraint_keys(std::span<const ir::AtomConstraintForm> entries) {
  return atom::Classes::keys_of(entries);
}
std::vector<Ref> atom_constraints_iter(std::span<const ir::AtomConstraintForm> entries) {
  return atom::Classes::forms_of(entries);
}
std::vector<Ref> atom_constraint_items(std::span<const ir::AtomConstraintForm> entries) {
  return atom::Classes::items_of(entries);
}
// Collects the ring sizes named by ring-membership constraints, in entry order and with repeats
// kept. Entries of a degree, a membership of size 6, a membership without a size and one of size 5
// give 6, 5. No match gives an empty list.
std::vector<std::uint8_t> ring_sizes(std::span<const ir::AtomConstraintForm> entries) {
  std::vector<std::uint8_t> out;
  // Two filters apply in turn: get_if gives null for an entry of another kind, and size_value
  // gives an empty optional when the ring scope names no size. Both tests must hold before the
  // value is read.
  for (const auto& e : entries)
    if (const auto* r = e.get_if<atom::F::RingMembership>())
      if (auto n = r->value.scope.size_value()) out.push_back(*n);
  return out;
}
// Takes over a list that is already built, such as the one from atom_constraints_iter, and moves
// it into the iterator. The iterator then owns its objects, so later changes to the constraints do
// not disturb a loop in progress.
Ref atom_constraint_iter_object(std::vector<Ref> forms) {
  return make_snapshot_iterator(atom_constraint_iter, std::move(forms));
}
// Expects the list from atom_constraint_keys; the element type is not checked here, since each
// list is a vector of Ref.
Ref atom_constraint_key_iter_object(std::vector<Ref> keys) {
  return make_snapshot_iterator(atom_constraint_key_iter, std::move(keys));
}
// Expects the list from atom_constraint_items, under the same rule: the three wrappers differ just
// in the class they pass, so a mixed-up list would compile.
Ref atom_constraint_items_iter_object(std::vector<Ref> items) {
  return make_snapshot_iterator(atom_constraint_items_iter, std::move(items));
}

}  // namespace vesk::py::constraints
