// Reactions from two sides: the pattern kept as given, the deltas of the
// union frame, none for an atom map that does not fit.

#include <gtest/gtest.h>

#include "span/reaction_test_util.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/ir/span/reaction_span.hpp"

namespace {

using namespace rspan_test;
using span_test::AtomLeaf;
using span_test::Corr;
using vesk::ir::from_sides;
using vesk::ir::to_reaction_span;

vesk::graph::Correspondence<AtomId> Identity(std::uint32_t n, std::uint32_t right) {
  std::vector<std::pair<AtomId, AtomId>> p;
  for (std::uint32_t i = 0; i < n; ++i) p.emplace_back(AtomId(i), AtomId(i));
  return *vesk::graph::Correspondence<AtomId>::new_(std::move(p), n, right);
}

TEST(ReactionFromSides, EqualSidesGiveNoDeltas) {
  const Molecule m = ChainOf(4);
  const auto r = from_sides(m, m, Identity(4, 4));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lhs, m);
  EXPECT_TRUE(r->deltas.empty());
}

TEST(ReactionFromSides, ThePatternIsTheLeftArgumentAsGiven) {
  // The union frame would list the constraints once and sorted; the result
  // keeps the list as the caller wrote it.
  MoleculeEntries e = ChainEntries(2);
  e.constraints = {AtomLeaf(1), AtomLeaf(0), AtomLeaf(1)};
  const Molecule lhs = Molecule::from_entries(e);
  const auto r = from_sides(lhs, lhs, Identity(2, 2));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lhs, lhs);
  EXPECT_EQ(r->lhs.constraints().size(), 3u);
  EXPECT_TRUE(r->deltas.empty());
}

TEST(ReactionFromSides, DeltasTurnTheLeftSideIntoTheRightOne) {
  // C-C into C-C(+)-C: atom 1 recharged, atom 2 and bond 1 added.
  const Molecule lhs = ChainOf(2);
  MoleculeEntries right = ChainEntries(3);
  right.atoms[1] = Carbon(1);
  const Molecule rhs = Molecule::from_entries(right);
  const auto r = from_sides(lhs, rhs, Identity(2, 3));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->lhs, lhs);
  EXPECT_TRUE(Deltas::equiv(r->deltas, Deltas({ACharge(1, 0, 1), AAdd(2, GroundCarbon()), BAdd(1, 1, 2)})))
      << vesk::debug(r->deltas);
  const auto span = to_reaction_span(*r);
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->rhs(), rhs);
}

TEST(ReactionFromSides, AtomsLeftUnpairedAreRemovedAndAdded) {
  // Nothing paired: everything on the left goes, everything on the right comes.
  const Molecule lhs = ChainOf(2);
  const Molecule rhs = AtomsOf({Carbon(1)});
  const auto r = from_sides(lhs, rhs, Corr<AtomId>({}, 2, 1));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(Deltas::equiv(
      r->deltas, Deltas({ARem(0, GroundCarbon()), ARem(1, GroundCarbon()), BRem(0, 0, 1), AAdd(2, Carbon(1))})))
      << vesk::debug(r->deltas);
}

TEST(ReactionFromSides, AtomMapsThatDoNotFitGiveNone) {
  const Molecule two = ChainOf(2);
  const Molecule three = ChainOf(3);
  // Sized for another left molecule, for another right molecule.
  EXPECT_FALSE(from_sides(two, three, Identity(3, 3)).has_value());
  EXPECT_FALSE(from_sides(two, three, Identity(2, 2)).has_value());
}

}  // namespace
