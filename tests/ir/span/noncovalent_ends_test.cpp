// A noncovalent bond stores its two ends in ascending order; a constraint that
// reads the ends in that order must follow them whenever a renumbering puts
// the ends the other way round (conversion to a reaction, superimposition,
// renumbering of a span).

#include <gtest/gtest.h>

#include "span_test_util.hpp"
#include "vesk/ir/span/remap.hpp"
#include "vesk/ir/span/superimpose.hpp"
#include "vesk/ir/span/to_reaction.hpp"

namespace span_test {
namespace {

using vesk::ir::ConstraintDelta;
using vesk::ir::Delta;
using R = vesk::ir::RelationalConstraint;

// End predicates of noncovalent bond 0: valence a for the first stored end,
// valence b for the second.
Constraint Ends(std::int64_t a, std::int64_t b) {
  return Constraint(R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(a)), Valence(Lit(b))}}));
}

TEST(SpanNoncovalentEndsTest, ToReactionSwapsWhenAnAddedEndComesFirst) {
  // Union atom 0 is added, so in the reaction frame it follows atom 1: the
  // stored ends (0, 1) become (1, 0).
  ReactionSpanEntries e;
  e.atoms = {Added(Carbon()), Kept(Carbon())};
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(0), AtomId(1), Added(vesk::ir::NoncovalentBondForm{})}};
  e.constraints = {ConstraintSpan::Added{Ends(1, 2)}};
  const auto deltas = ReactionSpan::from_entries(e).to_reaction().deltas.entries();
  ASSERT_FALSE(deltas.empty());
  EXPECT_EQ(deltas.back(), Delta(ConstraintDelta(ConstraintDelta::Add{Ends(2, 1)})));
}

TEST(SpanNoncovalentEndsTest, SuperimpositionReadsTheRightEndsInTheUnionOrder) {
  // The right molecule numbers the two atoms the other way round.
  MoleculeEntries l = WithAtoms(2);
  l.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(1), {}}};
  l.constraints = {Ends(1, 2)};
  MoleculeEntries r = WithAtoms(2);
  r.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(1), {}}};
  r.constraints = {Ends(2, 1)};
  const Molecule left = Molecule::from_entries(l);
  const Molecule right = Molecule::from_entries(r);
  const auto s = ReactionSpan::superimpose(left, right, Induced(left, right, {{0, 1}, {1, 0}}));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->entries().constraints, (std::vector<ConstraintSpan>{ConstraintSpan::Kept{Ends(1, 2)}}));
}

TEST(SpanNoncovalentEndsTest, RemappingSwapsWithTheEnds) {
  ReactionSpanEntries e = KeptAtoms(2);
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(0), AtomId(1), Kept(vesk::ir::NoncovalentBondForm{})}};
  e.constraints = {ConstraintSpan::Kept{Ends(1, 2)}};
  const ReactionSpan s = ReactionSpan::from_entries(e);
  MoleculeCorrespondence c = s.correspondence();
  c.atoms = Corr<AtomId>({{0, 1}, {1, 0}}, 2, 2);
  const auto moved = s.try_remap(c);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->entries().constraints, (std::vector<ConstraintSpan>{ConstraintSpan::Kept{Ends(2, 1)}}));
}

}  // namespace
}  // namespace span_test
