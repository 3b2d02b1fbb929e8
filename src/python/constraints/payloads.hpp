/*
 * Pairs native payload types with the two functions that convert them from and to Python objects,
 * and with a tag that leads to their Python class. A family template takes such a Payload as one
 * type argument: py_class on the tag gives the class, the first function reads an object into its
 * native value, and the second builds an object from a native value. Nothing here holds state; the
 * pairing is done at compile time.
 */
#pragma once
// The payload classes of the constraint forms, as family_binding.hpp reads them (used
// by the family sources of this area only).

#include <type_traits>

#include "boolean/classes.hpp"
#include "boolean/convert.hpp"
#include "constraints/convert.hpp"
#include "constraints/family_binding.hpp"
#include "num/convert.hpp"
#include "stereo/classes.hpp"
#include "stereo/convert.hpp"

namespace vesk::py::constraints {

// The tags stay incomplete types: they are just names to select a py_class overload, and
// std::type_identity does not need its argument to be defined. NumPayload needs no tag from this
// list, as it uses num::NumTag.
struct AromaticValenceFormTag;
struct MulticenterValenceFormTag;
struct RingMembershipFormTag;
struct BooleanFormTag;
struct TetrahedralStereoFormTag;
struct CisTransStereoFormTag;
// These overloads must be inline, since several source files include this header and would
// otherwise each define them.
inline ClassDef& py_class(std::type_identity<AromaticValenceFormTag>) { return aromatic_valence_form_class; }
inline ClassDef& py_class(std::type_identity<MulticenterValenceFormTag>) { return multicenter_valence_form_class; }
inline ClassDef& py_class(std::type_identity<RingMembershipFormTag>) { return ring_membership_form_class; }
inline ClassDef& py_class(std::type_identity<BooleanFormTag>) { return boolean::boolean_form_class; }
inline ClassDef& py_class(std::type_identity<TetrahedralStereoFormTag>) {
  return stereo::tetrahedral_stereo_form_class;
}
inline ClassDef& py_class(std::type_identity<CisTransStereoFormTag>) { return stereo::cis_trans_stereo_form_class; }

// num::to_native takes a NumFormRef, while a Payload is given a function of a PyObject*; the
// wrapper bridges the two by putting the pointer into a reference first.
inline ir::NumForm num_payload_to_native(PyObject* o) { return num::to_native(num::NumFormRef{Ref::borrow(o)}); }
// Unwraps the typed reference to the plain Ref that the other payload functions return as well.
inline Ref num_payload_object(const ir::NumForm& f) { return num::num_form_object(f).object; }
inline Ref boolean_payload_object(const ir::BooleanForm& f) { return boolean::boolean_form_object(f); }

using NumPayload = Payload<num::NumTag, ir::NumForm, &num_payload_to_native, &num_payload_object>;
using BooleanPayload =
    Payload<BooleanFormTag, ir::BooleanForm, &boolean::boolean_form_to_native, &boolean_payload_object>;
using AromaticValencePayload = Payload<AromaticValenceFormTag, ir::AromaticValenceForm,
                                       &aromatic_valence_form_to_native, &aromatic_valence_form_object>;
using MulticenterValencePayload = Payload<MulticenterValenceFormTag, ir::MulticenterValenceForm,
                                          &multicenter_valence_form_to_native, &multicenter_valence_form_object>;
using TetrahedralStereoPayload = Payload<TetrahedralStereoFormTag, ir::TetrahedralStereoForm,
                                         &stereo::tetrahedral_stereo_to_native, &stereo::tetrahedral_stereo_object>;
using CisTransStereoPayload = Payload<CisTransStereoFormTag, ir::CisTransStereoForm,
                                      &stereo::cis_trans_stereo_to_native, &stereo::cis_trans_stereo_object>;
using RingMembershipPayload =
    Payload<RingMembershipFormTag, ir::RingMembershipForm, &ring_membership_to_native, &ring_membership_object>;

}  // namespace vesk::py::constraints
