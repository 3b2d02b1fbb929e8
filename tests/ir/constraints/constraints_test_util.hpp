/*
 * Wraps the construction of atom constraint values in one-line inline functions, so that tests can
 * write whole constraint sets as nested expressions. Payload builders feed the entry builders, and
 * Atoms collects the entries into a set. The namespace also brings in forms_test, so a test that
 * uses constraints_test gets the names of both.
 */
#pragma once
// Short builders for the constraint tests.

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "forms/forms_test_util.hpp"
#include "vesk/ir/constraints/all.hpp"

namespace constraints_test {

using namespace forms_test;
using vesk::ir::AromaticValenceForm;
using vesk::ir::AtomConstraintFamily;
using vesk::ir::AtomConstraintForm;
using vesk::ir::AtomConstraintKey;
using vesk::ir::AtomConstraintsForm;
using vesk::ir::BooleanForm;
using vesk::ir::MulticenterValenceForm;
using vesk::ir::RingMembershipForm;
using vesk::ir::RingScope;
using vesk::ir::TetrahedralStereoForm;
using AK = AtomConstraintFamily::Kind;

inline BooleanForm BU() { return BooleanForm::undetermined(); }
inline BooleanForm B(bool v) { return BooleanForm::lit(v); }

// The payload is taken by value and moved on, and the family alternative converts implicitly to
// the entry type on return.
inline AtomConstraintForm Valence(NumForm n) { return AtomConstraintFamily::Valence{std::move(n)}; }
inline AtomConstraintForm Degree(NumForm n) { return AtomConstraintFamily::Degree{std::move(n)}; }
inline AtomConstraintForm TotalHydrogens(NumForm n) { return AtomConstraintFamily::TotalHydrogens{std::move(n)}; }
inline AtomConstraintForm AromVal(AromaticValenceForm f) { return AtomConstraintFamily::AromaticValence{std::move(f)}; }
inline AtomConstraintForm Tetra(TetrahedralStereoForm f) {
  return AtomConstraintFamily::TetrahedralStereo{std::move(f)};
}
inline AtomConstraintForm RingAll(NumForm n) {
  return AtomConstraintFamily::RingMembership{RingMembershipForm{RingScope::all(), std::move(n)}};
}
// The scope is part of the entry's identity: sizes 5 and 6 can stand side by side in one set, next
// to a RingAll entry.
inline AtomConstraintForm RingSize(std::uint8_t size, NumForm n) {
  return AtomConstraintFamily::RingMembership{RingMembershipForm{RingScope::size(size), std::move(n)}};
}

inline AromaticValenceForm Aromatic(NumForm n) { return AromaticValenceForm::present(std::move(n)); }
inline AromaticValenceForm NotAromatic() { return AromaticValenceForm::absent(); }
inline AromaticValenceForm AU() { return AromaticValenceForm::undetermined(); }

inline AtomConstraintsForm Atoms(std::initializer_list<AtomConstraintForm> forms) { return AtomConstraintsForm(forms); }

}  // namespace constraints_test
