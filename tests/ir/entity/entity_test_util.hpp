/*
 * Gives the entity tests one-line builders for forms, constraint entries and participant
 * positions, so that a test table can show just the values that matter. They build on the number
 * and boolean builders brought in from constraints_test, and hold no state. A test starts from a
 * full literal form such as GroundCarbon or SingleBond and passes it through With to vary one
 * field. The functions are inline so that several test sources can include them.
 */
#pragma once
// Short builders for the entity-form tests.

#include <optional>
#include <utility>

#include "constraints/constraints_test_util.hpp"
#include "vesk/ir/entity/all.hpp"

namespace entity_test {

using namespace constraints_test;
using vesk::chem::Element;
using vesk::ir::AtomForm;
using vesk::ir::AtomUpdate;
using vesk::ir::ElementForm;
using vesk::ir::IsotopeMassForm;
using vesk::ir::UnpairedElectronsForm;

inline ElementForm El(Element e) { return ElementForm::lit(e); }

// A fully literal carbon: natural isotopes, neutral, no hydrogens, no lone
// pairs, a singlet; no constraints.
inline AtomForm GroundCarbon() {
  // new_ gets the element alone, so a field dropped from the list below would keep whatever new_
  // gives it and the form might no longer be fully literal.
  AtomForm a = AtomForm::new_(El(Element::C));
  a.isotope_mass = IsotopeMassForm::natural();
  a.charge = Lit(0);
  a.implicit_hydrogens = Lit(0);
  a.lone_pairs = Lit(0);
  // No unpaired electrons and multiplicity 1: with total spin S = 0, 2S + 1 is 1.
  a.unpaired_electrons = UnpairedElectronsForm{Lit(0), Lit(1)};
  return a;
}

// `a` changed by `f`.
template <class T, class F>
T With(T a, F f) {
  // `a` is a copy, so the caller's form stays as it was. The result of `f` is dropped, so `f` has
  // to take its argument by reference for the change to show.
  f(a);
  return a;
}

}  // namespace entity_test

namespace entity_test {

using vesk::ir::BondConstraintFamily;
using vesk::ir::BondConstraintsForm;
using vesk::ir::BondForm;
using vesk::ir::BondUpdate;
using vesk::ir::CisTransStereoForm;
using vesk::ir::DativeBondConstraintFamily;
using vesk::ir::DativeBondConstraintsForm;
using vesk::ir::DativeBondForm;
using vesk::ir::DativeBondUpdate;
using vesk::ir::StereoCoset;

inline BondConstraintsForm::Entry BAro(BooleanForm b) { return BondConstraintFamily::Aromatic{b}; }
inline BondConstraintsForm::Entry BCisTrans(CisTransStereoForm f) {
  return BondConstraintFamily::CisTransStereo{std::move(f)};
}
inline BondConstraintsForm::Entry BRingAll(NumForm n) {
  // Same entry type as BRingSize, but the scope takes in all rings instead of those of one size.
  return BondConstraintFamily::RingMembership{RingMembershipForm{RingScope::all(), std::move(n)}};
}
inline BondConstraintsForm::Entry BRingSize(std::uint8_t size, NumForm n) {
  return BondConstraintFamily::RingMembership{RingMembershipForm{RingScope::size(size), std::move(n)}};
}
inline DativeBondConstraintsForm::Entry DAro(BooleanForm b) { return DativeBondConstraintFamily::Aromatic{b}; }

// A literal single bond: order 1, neutral, a singlet; no constraints.
inline BondForm SingleBond() { return BondForm{Lit(1), Lit(0), UnpairedElectronsForm{Lit(0), Lit(1)}, {}}; }

}  // namespace entity_test

namespace entity_test {

using vesk::ir::AromaticSystemConstraintsForm;
using vesk::ir::AromaticSystemForm;
using vesk::ir::AromaticSystemUpdate;
using vesk::ir::ElectronCountsForm;
using vesk::ir::MulticenterBondForm;
using vesk::ir::ParticipantPosition;

inline ElectronCountsForm EU() { return ElectronCountsForm::undetermined(); }
inline ElectronCountsForm E(std::vector<std::int64_t> v) { return ElectronCountsForm::lit(std::move(v)); }
inline std::vector<ParticipantPosition> Pos(std::initializer_list<std::uint32_t> ps) {
  std::vector<ParticipantPosition> out;
  // The positions keep the order given, and repeats stay, so a test can also write lists that are
  // not permutations.
  for (auto p : ps) out.push_back(ParticipantPosition(p));
  return out;
}
inline AromaticSystemConstraintsForm::Entry ECount(NumForm n) {
  return vesk::ir::AromaticSystemConstraintFamily::ElectronCount{std::move(n)};
}

}  // namespace entity_test
