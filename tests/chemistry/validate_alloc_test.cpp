// Constraint evaluation allocates per top-level call (the ring and component
// caches, the reusable id buffers), never per leaf: a tree with many more
// leaves of the same kinds costs the same number of allocations.

#include <gtest/gtest.h>

#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/constraints/validate.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk_test/counting_new.hpp"

namespace {

using namespace chemistry_test;
using ir::Constraint;
using vesk::AromaticSystemId;
using vesk::BondId;
using vesk::DativeBondId;
using vesk::NoncovalentBondId;
using vesk::StereoAtomId;
using vesk::chemistry::ConstraintInvariantsValidator;
using AF = ir::AtomConstraintFamily;
using BF = ir::BondConstraintFamily;
using R = ir::RelationalConstraint;
using MC = ir::MoleculeConstraint;

constexpr std::uint32_t kRing = 20;

// A twenty-ring of carbons held by one aromatic system, a nitrogen on atom 0
// (bond 20), a boron accepting a dative bond from the nitrogen, a noncovalent
// bond across the ring, and a tetrahedral stereo atom on atom 1.
ir::Molecule Ring() {
  ir::MoleculeEditor ed(ir::Molecule{});
  for (std::uint32_t i = 0; i < kRing; ++i) ed.add_atom(With(Open(Element::C), 0, 1));
  const AtomId n = ed.add_atom(With(Open(Element::N), 0, 2));
  const AtomId b = ed.add_atom(With(Open(Element::B), 0, 3));
  for (std::uint32_t i = 0; i < kRing; ++i) ed.add_bond(AtomId(i), AtomId((i + 1) % kRing), Bond(1));
  ed.add_bond(AtomId(0), n, Bond(1));
  ed.add_dative_bond({n}, b, ir::DativeBondForm{Lit(1), {}});
  std::vector<AtomId> members;
  for (std::uint32_t i = 0; i < kRing; ++i) members.push_back(AtomId(i));
  ed.add_aromatic_system(members, ir::AromaticSystemForm::from_electrons(std::vector<std::int64_t>(kRing, 1)));
  ed.add_noncovalent_bond({AtomId(3), AtomId(13)}, ir::NoncovalentBondForm{});
  using L = ir::StereoLigand;
  using K = vesk::graph::StereoLigandKind;
  ir::StereoAtomForm sa;
  sa.configuration = ir::StereoConfigurationForm::kinded(ir::StereoKind::Tetrahedral, ir::StereoCoset::lit(0));
  sa.constraints.set(ir::StereoConstraintFamily<ir::StereoAtomTag>::Stereogenicity{
      ir::StereogenicityForm::lit(ir::Stereogenicity::Stereogenic)});
  ed.add_stereo_atom(
      AtomId(1),
      {L{AtomId(0), K::Atom}, L{AtomId(2), K::Atom}, L{AtomId(1), K::ImplicitHydrogen}, L{AtomId(1), K::LonePair}}, sa);
  return std::move(ed).build();
}

// One of each leaf kind, every one satisfied or undetermined, so that an And
// of them visits them all; id lists longer than any inline buffer.
std::vector<Constraint> Leaves() {
  std::vector<AtomId> listed;
  for (std::uint32_t i = kRing; i-- > 0;) listed.push_back(AtomId(i));
  listed.push_back(AtomId(0));
  std::vector<BondId> bonds;
  for (std::uint32_t i = kRing; i-- > 0;) bonds.push_back(BondId(i));
  const ir::AtomConstraintForm in_one_ring = AF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), Lit(1)}};
  const Constraint violated = Constraint::Atom{AtomId(0), AF::Valence{Lit(9)}};
  std::vector<Constraint> out = {
      Constraint::Atom{AtomId(0), AF::Valence{Lit(3)}},
      Constraint::Atom{AtomId(1), AF::AromaticValence{ir::AromaticValenceForm::present(Lit(1))}},
      Constraint::Atom{AtomId(2), in_one_ring},
      Constraint::Atom{AtomId(2), AF::RingDegree{Lit(2)}},
      Constraint::Bond{BondId(0), BF::Aromatic{ir::BooleanForm::lit(true)}},
      Constraint::Bond{BondId(1), BF::RingMembership{ir::RingMembershipForm{ir::RingScope::all(), Lit(1)}}},
      Constraint::DativeBond{DativeBondId(0), ir::DativeBondConstraintFamily::Aromatic{ir::BooleanForm::lit(false)}},
      Constraint::AromaticSystem{AromaticSystemId(0),
                                 ir::AromaticSystemConstraintFamily::ElectronCount{Lit(std::int64_t{kRing})}},
      Constraint::NoncovalentBond{NoncovalentBondId(0),
                                  ir::NoncovalentBondConstraintFamily::Intramolecular{ir::BooleanForm::lit(true)}},
      Constraint::StereoAtom{StereoAtomId(0), ir::StereoKind::Tetrahedral,
                             ir::StereoConstraintFamily<ir::StereoAtomTag>::Stereogenicity{
                                 ir::StereogenicityForm::lit(ir::Stereogenicity::Stereogenic)}},
      Constraint(ir::RelationalConstraint(R::AromaticSystemAtoms{AromaticSystemId(0), listed})),
      Constraint(ir::RelationalConstraint(R::AromaticSystemAllAtoms{AromaticSystemId(0), in_one_ring})),
      Constraint(ir::RelationalConstraint(R::StereoAtomLigands{StereoAtomId(0), {AtomId(2), AtomId(0)}})),
      Constraint(MC::ChargeSum{listed, Lit(0)}),
      Constraint(MC::BondOrderSum{bonds, Lit(std::int64_t{kRing})}),
      Constraint(MC::Connected{listed}),
      Constraint::or_({violated, Constraint::Atom{AtomId(0), AF::Valence{Lit(3)}}}),
      Constraint::not_(violated),
  };
  return out;
}

std::size_t AllocationsOfEvaluating(const ir::Molecule& m, std::size_t copies) {
  std::vector<Constraint> children;
  for (std::size_t i = 0; i < copies; ++i)
    for (Constraint& c : Leaves()) children.push_back(std::move(c));
  const Constraint tree = Constraint::and_(std::move(children));
  std::optional<vesk::chemistry::ConstraintOutcome> out;
  const std::size_t used = vesk_test::allocations_of([&] { out = ConstraintInvariantsValidator{}.evaluate(m, tree); });
  EXPECT_TRUE(out->has_value());
  EXPECT_FALSE((*out)->is_contradictory());
  return used;
}

TEST(ConstraintEvaluationAllocation, NothingPerLeaf) {
  const ir::Molecule m = Ring();
  // Each leaf holds on its own (so the tree below is not cut short).
  for (const Constraint& c : Leaves()) {
    const auto out = ConstraintInvariantsValidator{}.evaluate(m, c);
    ASSERT_TRUE(out.has_value()) << vesk::debug(c);
    EXPECT_FALSE(out->is_contradictory()) << vesk::debug(c) << ": " << out->contradiction()->message();
  }
  const std::size_t once = AllocationsOfEvaluating(m, 1);
  EXPECT_GT(once, 0u);  // the caches
  EXPECT_EQ(AllocationsOfEvaluating(m, 40), once);
}

}  // namespace
