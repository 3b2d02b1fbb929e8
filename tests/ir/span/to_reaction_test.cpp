// From a reaction span back to its reaction.

#include "vesk/ir/span/to_reaction.hpp"

#include <gtest/gtest.h>

#include <random>

#include "random_span.hpp"

namespace span_test {
namespace {

using vesk::ir::AtomDelta;
using vesk::ir::AtomFieldChange;
using vesk::ir::BondDelta;
using vesk::ir::ConstraintDelta;
using vesk::ir::Delta;
using vesk::ir::NoIncidence;
using vesk::ir::PairIncidence;
using vesk::ir::Reaction;
using vesk::ir::StereoAtomDelta;
using vesk::ir::StereoIncidence;

TEST(SpanToReactionTest, AllKeptGivesNoDeltas) {
  ReactionSpanEntries e = KeptAtoms(3);
  e.bonds = {SpanBond(0, 2, Kept(SingleBond()))};
  e.constraints = {ConstraintSpan::Kept{AtomLeaf(1)}};
  const ReactionSpan s = ReactionSpan::from_entries(e);
  const Reaction r = s.to_reaction();
  EXPECT_TRUE(r.deltas.empty());
  // With nothing changed, the left and right projections coincide, so the pattern can be checked
  // against the right side. A conversion that dropped the kept bond or the kept constraint would
  // fail here even though the delta list is empty.
  EXPECT_EQ(r.lhs, s.rhs());
}

TEST(SpanToReactionTest, DeltasFollowUnionOrderNotKind) {
  ReactionSpanEntries e;
  // Only union atom 1 exists on the left, so it becomes reaction atom 0. The added atom takes the
  // next free id, 1.
  e.atoms = {Added(Charged(1)), Removed(Charged(2))};
  const Reaction r = ReactionSpan::from_entries(e).to_reaction();
  EXPECT_EQ(r.lhs.atom_count(), 1u);
  EXPECT_EQ(r.lhs.atom_forms()[0], Charged(2));
  // Within a family, neither the id nor the kind of change sorts the deltas: the Add of atom 1
  // precedes the Remove of atom 0 because the added atom comes first in the union.
  EXPECT_EQ(r.deltas.entries(),
            (std::vector<Delta>{AtomDelta(AtomDelta::Add{AtomId(1), NoIncidence{}, Charged(1)}),
                                AtomDelta(AtomDelta::Remove{AtomId(0), NoIncidence{}, Charged(2)})}));
}

TEST(SpanToReactionTest, ParticipantsAndConstraintsInTheReactionFrame) {
  ReactionSpanEntries e;
  // Union atoms: 0 added, 1 kept, 2 kept. Reaction frame: 1 -> 0, 2 -> 1, 0 -> 2.
  e.atoms = {Added(Carbon()), Kept(Carbon()), Kept(Carbon())};
  // The kept bond is the only one on the left and holds bond id 0, so the added bond is numbered
  // 1.
  e.bonds = {SpanBond(2, 1, Kept(SingleBond())), SpanBond(0, 2, Added(Order(2)))};
  e.constraints = {ConstraintSpan::Kept{AtomLeaf(1)}, ConstraintSpan::Added{AtomLeaf(0)},
                   ConstraintSpan::Removed{AtomLeaf(2)}};
  const Reaction r = ReactionSpan::from_entries(e).to_reaction();
  // Every atom reference is translated, not just the atom ids of atom deltas. The added bond
  // between union atoms 0 and 2 joins reaction atoms 2 and 1, the added leaf on union atom 0
  // points at 2, and the removed leaf on union atom 2 points at 1. Kept entries give no delta.
  EXPECT_EQ(r.deltas.entries(),
            (std::vector<Delta>{AtomDelta(AtomDelta::Add{AtomId(2), NoIncidence{}, Carbon()}),
                                BondDelta(BondDelta::Add{BondId(1), PairIncidence{{AtomId(2), AtomId(1)}}, Order(2)}),
                                ConstraintDelta(ConstraintDelta::Add{AtomLeaf(2)}),
                                ConstraintDelta(ConstraintDelta::Remove{AtomLeaf(1)})}));
  // The pattern holds the kept and the removed constraints, renumbered from 1 and 2 to 0 and 1.
  // The added one appears only as a delta.
  EXPECT_EQ(r.lhs.constraints().entries(), (std::vector{AtomLeaf(0), AtomLeaf(1)}));
}

TEST(SpanToReactionTest, ChangedFieldsInFieldOrderAndFamiliesInOrder) {
  ReactionSpanEntries e = KeptAtoms(3);
  e.bonds = {SpanBond(0, 1, Removed(SingleBond()))};
  // Hydrogens are assigned before the charge on purpose for the check below, which expects the
  // charge first: the order comes from the fields of the form, not from the assignments.
  const AtomForm right = With(Carbon(), [](AtomForm& a) {
    a.implicit_hydrogens = Lit(1);
    a.charge = Lit(-1);
  });
  e.atoms[2] = Changed(Carbon(), right);
  const Reaction r = ReactionSpan::from_entries(e).to_reaction();
  // Each differing field gets its own ModifyField with the old and the new value. The bond removal
  // follows both of them because atom deltas precede bond deltas.
  EXPECT_EQ(r.deltas.entries(),
            (std::vector<Delta>{
                AtomDelta(AtomDelta::ModifyField{AtomId(2), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(-1)}}}),
                AtomDelta(AtomDelta::ModifyField{AtomId(2),
                                                 AtomFieldChange{AtomFieldChange::ImplicitHydrogens{Lit(0), Lit(1)}}}),
                BondDelta(BondDelta::Remove{BondId(0), PairIncidence{{AtomId(0), AtomId(1)}}, SingleBond()})}));
}

TEST(SpanToReactionTest, StereoEntitiesCarryTheirSiteAndFrame) {
  ReactionSpanEntries e = KeptAtoms(4);
  // Union atom 0 added: the reaction frame numbers 1, 2, 3 as 0, 1, 2 and 0 as 3.
  e.atoms[0] = Added(Carbon());
  std::vector<StereoLigand> frame = {StereoLigand{AtomId(0), StereoLigandKind::Atom},
                                     StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen},
                                     StereoLigand{AtomId(2), StereoLigandKind::Atom}};
  // The site moves from union atom 1 to reaction atom 0. The ligands keep their sequence and kinds
  // while their atoms go from 0, 1, 2 to 3, 0, 1; the order matters because the configuration is
  // read against it.
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(1), frame, Added(StereoAtomForm{})}};
  const Reaction r = ReactionSpan::from_entries(e).to_reaction();
  // A fatal assertion, since the next check indexes entry 1. Entry 0 is the Add of the atom
  // itself, which has to come before the stereo entity that refers to it.
  ASSERT_EQ(r.deltas.size(), 2u);
  EXPECT_EQ(r.deltas.entries()[1],
            Delta(StereoAtomDelta(StereoAtomDelta::Add{
                StereoAtomId(0),
                StereoIncidence<AtomId>{AtomId(0),
                                        {StereoLigand{AtomId(3), StereoLigandKind::Atom},
                                         StereoLigand{AtomId(0), StereoLigandKind::ImplicitHydrogen},
                                         StereoLigand{AtomId(1), StereoLigandKind::Atom}}},
                StereoAtomForm{}})));
}

// Random spans: the pattern is the left projection, the deltas come family
// by family, one Add per added and one Remove per removed entity, Add ids
// after the left ones.
TEST(SpanToReactionTest, RandomSpansGiveOrderedDeltasOverTheLeftSide) {
  // The fixed seed gives the same engine sequence on each run, so a failing round can be
  // reproduced.
  std::mt19937 rng(1414);
  for (int round = 0; round < 150; ++round) {
    const ReactionSpan s = ReactionSpan::from_entries(random_span_entries(rng, 2 + round % 8));
    const Reaction r = s.to_reaction();
    EXPECT_EQ(r.lhs, s.lhs());
    std::size_t last = 0;
    std::size_t atom_adds = 0, atom_removes = 0, bond_adds = 0, bond_removes = 0;
    for (const Delta& d : r.deltas.entries()) {
      const auto family = static_cast<std::size_t>(d.family());
      // Equal neighbours are allowed because one family can have several deltas; only a step back
      // to a lower family number fails.
      EXPECT_LE(last, family);
      last = family;
      if (const auto* a = d.get_if<AtomDelta>()) {
        if (a->kind() == AtomDelta::Kind::Add) {
          ++atom_adds;
          // Left atoms occupy ids 0 to atom_count() - 1, so an added atom must start at
          // atom_count() or it would collide with an atom of the pattern.
          EXPECT_GE(a->id().index(), r.lhs.atom_count());
        }
        atom_removes += a->kind() == AtomDelta::Kind::Remove ? 1 : 0;
      }
      if (const auto* b = d.get_if<BondDelta>()) {
        bond_adds += b->kind() == BondDelta::Kind::Add ? 1 : 0;
        bond_removes += b->kind() == BondDelta::Kind::Remove ? 1 : 0;
      }
    }
    // The expected counts come from the union entries themselves. Changed entities are left out on
    // both sides, as their ModifyField deltas are neither Add nor Remove.
    std::size_t want_adds = 0, want_removes = 0, want_bond_adds = 0, want_bond_removes = 0;
    for (const auto& a : s.atoms()) {
      want_adds += a.kind() == AtomSpan::Kind::Added ? 1 : 0;
      want_removes += a.kind() == AtomSpan::Kind::Removed ? 1 : 0;
    }
    for (const auto& b : s.bonds()) {
      want_bond_adds += b.kind() == BondSpan::Kind::Added ? 1 : 0;
      want_bond_removes += b.kind() == BondSpan::Kind::Removed ? 1 : 0;
    }
    EXPECT_EQ(atom_adds, want_adds);
    EXPECT_EQ(atom_removes, want_removes);
    EXPECT_EQ(bond_adds, want_bond_adds);
    EXPECT_EQ(bond_removes, want_bond_removes);
  }
}

}  // namespace
}  // namespace span_test
