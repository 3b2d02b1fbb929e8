/*
 * Builds single deltas and whole delta lists in short form, so the tests can state an edit history
 * on one line. Each builder wraps one operation in the delta type of its entity and returns a
 * Delta, except for the few that return a form or an incidence to put inside one. The lists go
 * through Norm, which yields a value or nothing, and the PrintTo overloads render deltas when an
 * expectation fails.
 */
#pragma once
// Short builders for the delta tests.

#include <optional>
#include <ostream>
#include <vector>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/delta/fold.hpp"

namespace vesk::ir {
// Readable failure messages.
inline void PrintTo(const Delta& d, std::ostream* os) { *os << vesk::debug(d); }
// googletest finds PrintTo by argument-dependent lookup, so both overloads have to stay in the
// namespace of Delta and Deltas.
inline void PrintTo(const Deltas& d, std::ostream* os) { *os << vesk::debug(d); }
}  // namespace vesk::ir

namespace delta_test {

using namespace molecule_test;
using vesk::ir::AromaticSystemDelta;
using vesk::ir::AtomDelta;
using vesk::ir::AtomFieldChange;
using vesk::ir::BondDelta;
using vesk::ir::ConstraintDelta;
using vesk::ir::DativeBondDelta;
using vesk::ir::DativeIncidence;
using vesk::ir::Delta;
using vesk::ir::Deltas;
using vesk::ir::MemberIncidence;
using vesk::ir::NoIncidence;
using vesk::ir::NoncovalentBondDelta;
using vesk::ir::PairIncidence;
using vesk::ir::StereoAtomDelta;
using vesk::ir::StereoAtomFieldChange;
using vesk::ir::StereoBondDelta;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoIncidence;
using vesk::ir::StereoKind;

// Starts from the shared ground form and replaces the charge alone, so Carbon(0) and Carbon(1)
// differ in that one field.
inline AtomForm Carbon(std::int64_t charge) {
  AtomForm f = GroundCarbon();
  f.charge = Lit(charge);
  return f;
}
inline Delta AAdd(std::uint32_t id, AtomForm f) { return AtomDelta(AtomDelta::Add{AtomId(id), {}, std::move(f)}); }
inline Delta ARem(std::uint32_t id, AtomForm f) { return AtomDelta(AtomDelta::Remove{AtomId(id), {}, std::move(f)}); }
inline Delta ACharge(std::uint32_t id, NumForm old, NumForm new_) {
  return AtomDelta(AtomDelta::ModifyField{AtomId(id), AtomFieldChange{AtomFieldChange::Charge{old, new_}}});
}
// An empty optional stands for no constraint on that side: empty to a value sets one, a value to
// empty clears it.
inline Delta AConstraint(std::uint32_t id, std::optional<AtomConstraintForm> old,
                         std::optional<AtomConstraintForm> new_) {
  return AtomDelta(AtomDelta::ModifyConstraint{AtomId(id), std::move(old), std::move(new_)});
}
inline PairIncidence Pair(std::uint32_t a, std::uint32_t b) { return PairIncidence{{AtomId(a), AtomId(b)}}; }
// The bond form is fixed to a single bond, so BAdd and BRem with equal ids and atoms carry equal
// forms.
inline Delta BAdd(std::uint32_t id, std::uint32_t a, std::uint32_t b) {
  return BondDelta(BondDelta::Add{BondId(id), Pair(a, b), SingleBond()});
}
inline Delta BRem(std::uint32_t id, std::uint32_t a, std::uint32_t b) {
  return BondDelta(BondDelta::Remove{BondId(id), Pair(a, b), SingleBond()});
}
inline StereoConfigurationForm Tet(vesk::ir::StereoCoset c) {
  return StereoConfigurationForm::kinded(StereoKind::Tetrahedral, std::move(c));
}
inline StereoAtomForm StereoForm(StereoConfigurationForm c) { return StereoAtomForm{std::move(c), {}}; }
inline StereoIncidence<AtomId> Frame4(std::uint32_t site, std::initializer_list<std::uint32_t> ligands) {
  return StereoIncidence<AtomId>{AtomId(site), Frame(ligands)};
}
inline Delta SConfig(std::uint32_t id, StereoConfigurationForm old, StereoConfigurationForm new_) {
  return StereoAtomDelta(StereoAtomDelta::ModifyField{
      StereoAtomId(id), StereoAtomFieldChange{StereoAtomFieldChange::Configuration{std::move(old), std::move(new_)}}});
}

// Holds no value when the list contradicts itself, so callers test the result before reading
// entries.
inline vesk::Normalized<Deltas> Norm(std::vector<Delta> v) { return Deltas(std::move(v)).normalize(); }

}  // namespace delta_test
