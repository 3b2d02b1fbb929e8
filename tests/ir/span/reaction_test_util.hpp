/*
 * Shortens the building of reactions in tests to one call per delta or molecule. The delta
 * builders take plain integers, wrap them in typed ids and return the common Delta type, so calls
 * of different kinds can sit in one Deltas list.
 */
#pragma once
// Short builders for the tests of reactions over spans: reversal, reactions
// from two sides, derivations, composition.

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "span_test_util.hpp"
#include "vesk/ir/delta/delta.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {
// These overloads sit in the namespace of their argument types because GoogleTest finds PrintTo by
// argument-dependent lookup; failed expectations then show the debug text.
inline void PrintTo(const Deltas& d, std::ostream* os) { *os << vesk::debug(d); }
inline void PrintTo(const Reaction& r, std::ostream* os) { *os << vesk::debug(r); }
}  // namespace vesk::ir

namespace rspan_test {

using namespace span_test;
using vesk::ir::AtomDelta;
using vesk::ir::AtomFieldChange;
using vesk::ir::BondDelta;
using vesk::ir::ConstraintDelta;
using vesk::ir::Delta;
using vesk::ir::Deltas;
using vesk::ir::NoncovalentBondDelta;
using vesk::ir::PairIncidence;
using vesk::ir::Reaction;

inline AtomForm Carbon(std::int64_t charge) {
  AtomForm f = GroundCarbon();
  f.charge = Lit(charge);
  return f;
}
inline Delta AAdd(std::uint32_t id, AtomForm f) { return AtomDelta(AtomDelta::Add{AtomId(id), {}, std::move(f)}); }
inline Delta ARem(std::uint32_t id, AtomForm f) { return AtomDelta(AtomDelta::Remove{AtomId(id), {}, std::move(f)}); }
// The old charge is part of the delta: ACharge(1, 1, 2) contradicts a pattern whose atom 1 has
// charge 0.
inline Delta ACharge(std::uint32_t id, std::int64_t old, std::int64_t new_) {
  return AtomDelta(AtomDelta::ModifyField{AtomId(id), AtomFieldChange{AtomFieldChange::Charge{Lit(old), Lit(new_)}}});
}
inline PairIncidence Pair(std::uint32_t a, std::uint32_t b) { return PairIncidence{{AtomId(a), AtomId(b)}}; }
inline Delta BAdd(std::uint32_t id, std::uint32_t a, std::uint32_t b, BondForm f = SingleBond()) {
  return BondDelta(BondDelta::Add{BondId(id), Pair(a, b), std::move(f)});
}
// The ends are checked too: on a chain, BRem(0, 0, 2) is refused because bond 0 joins atoms 0 and
// 1.
inline Delta BRem(std::uint32_t id, std::uint32_t a, std::uint32_t b, BondForm f = SingleBond()) {
  return BondDelta(BondDelta::Remove{BondId(id), Pair(a, b), std::move(f)});
}
inline Delta CAdd(Constraint c) { return ConstraintDelta(ConstraintDelta::Add{std::move(c)}); }
inline Delta CRem(Constraint c) { return ConstraintDelta(ConstraintDelta::Remove{std::move(c)}); }

// Positions in the list become the atom ids, and no bonds are added.
inline Molecule AtomsOf(std::vector<AtomForm> forms) {
  MoleculeEntries e;
  e.atoms = std::move(forms);
  return Molecule::from_entries(std::move(e));
}
inline Molecule ChainOf(std::uint32_t n) { return Molecule::from_entries(ChainEntries(n)); }

}  // namespace rspan_test
