// Reacting several molecules: their disjoint union is the host.

#include <gtest/gtest.h>

#include "reaction/reaction_test_util.hpp"

namespace {

using namespace reaction_test;
using vesk::ir::react;
using vesk::ir::react_all;

// Charges an oxygen.
Reaction ChargeOxygen() { return Reaction{Mol({Pat(Element::O)}, {}), Deltas({ACharge(0, Lit(0), Lit(-1))})}; }

// Ids shift by the totals of the reactants listed before. The first has three atoms and two bonds,
// so the second's atom 0 becomes host atom 3 and its bond 0 becomes host bond 2.
TEST(ReactAll, ReactantsAreRenumberedInListOrder) {
  // A: three carbons, two bonds. B: O–C with a constraint on its atom 0.
  const Molecule a = Mol({GroundCarbon(), GroundCarbon(), GroundCarbon()}, {{0, 1}, {1, 2}});
  Molecule b = Mol({Ground(Element::O), GroundCarbon()}, {{0, 1}});
  // Placed on the second reactant because its atom ids must shift; on the first, a constraint
  // copied without renumbering would look correct.
  b.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(2))}));
  const std::vector<Molecule> reactants{a, b};

  auto it = react(reactants, ChargeOxygen());
  ASSERT_TRUE(it);
  const Molecule& host = it->host();
  EXPECT_EQ(host.atom_count(), 5u);
  EXPECT_EQ(host.bond(BondId(2)).atoms, std::make_pair(AtomId(3), AtomId(4)));
  ASSERT_EQ(host.constraints().size(), 1u);
  EXPECT_EQ(*host.constraints().begin(), Constraint(Constraint::Atom{AtomId(3), Valence(Lit(2))}));
  // The host has a single oxygen, atom 3, so the one-atom pattern has one place to match.
  ASSERT_EQ(it->matches().size(), 1u);
  EXPECT_EQ(it->matches()[0].atoms.right_of(AtomId(0)), AtomId(3));

  // While react yields an iterator over the joined host, react_all gives each product as a list of
  // separate molecules. The three-carbon chain and the charged pair share no bond, hence two
  // parts, each numbered from 0 again.
  auto products = react_all(reactants, ChargeOxygen());
  ASSERT_TRUE(products);
  const auto items = Drain(*products);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0]);
  const auto& parts = *items[0];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], a);  // the unreacted reactant comes out as it was
  EXPECT_EQ(parts[1].atom_forms()[0].charge, Lit(-1));
  EXPECT_EQ(parts[1].constraints().size(), 1u);
}

// Having no reactants is not an error. The oxygen pattern finds nothing in the empty host, so the
// call succeeds and the iterator ends at once.
TEST(ReactAll, EmptyListIsAnEmptyHost) {
  auto it = react(std::span<const Molecule>(), ChargeOxygen());
  ASSERT_TRUE(it);
  EXPECT_EQ(it->host().atom_count(), 0u);
  EXPECT_FALSE(it->next());
  // An empty pattern matches the empty host once.
  auto empty = react(std::span<const Molecule>(), Reaction{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(Drain(*empty).size(), 1u);
}

TEST(ReactAll, OneReactantIsApply) {
  const Molecule water = Mol({Ground(Element::O)}, {});
  auto one = react(std::span<const Molecule>(&water, 1), ChargeOxygen());
  auto direct = vesk::ir::apply(ChargeOxygen(), water);
  ASSERT_TRUE(one && direct);
  // Compares the full item lists, so the order of the results has to agree as well as their
  // content.
  EXPECT_EQ(Drain(*one), Drain(*direct));
}

TEST(ReactAll, AMatchMayJoinReactants) {
  // C + O with a new C–O bond: a bimolecular coupling.
  const Reaction couple{Mol({Pat(Element::C), Pat(Element::O)}, {}), Deltas({BAdd(0, 0, 1)})};
  // The host atoms are C 0, O 1 and N 2. The pattern's two atoms are unbonded, so they may match
  // in different reactants.
  const std::vector<Molecule> reactants{Mol({GroundCarbon()}, {}), Mol({Ground(Element::O)}, {}),
                                        Mol({Ground(Element::N)}, {})};
  auto products = react_all(reactants, couple);
  ASSERT_TRUE(products);
  const auto items = Drain(*products);
  // One carbon and one oxygen leave one match. The new bond merges them into one part, and the
  // nitrogen, which takes no part, still comes out as its own molecule.
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0]);
  ASSERT_EQ(items[0]->size(), 2u);
  EXPECT_EQ((*items[0])[0], Mol({GroundCarbon(), Ground(Element::O)}, {{0, 1}}));
  EXPECT_EQ((*items[0])[1], Mol({Ground(Element::N)}, {}));
}

// The host does contain a carbon, so the refusal comes from the constraint on the pattern and not
// from a lack of matches. It is reported by the call itself, before any item is drawn.
TEST(ReactAll, PreconditionFailuresAreReturnedAtOnce) {
  Molecule constrained = Mol({Pat(Element::C)}, {});
  constrained.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}));
  const std::vector<Molecule> reactants{Mol({GroundCarbon()}, {})};
  auto it = react_all(reactants, Reaction{constrained, {}});
  ASSERT_FALSE(it);
  EXPECT_EQ(it.error().kind(), ApplyPreconditionError::Kind::PatternConstraints);
}

// Matches are ordered choices of distinct atoms: 5 * 4 * 3 = 60. The limit is inclusive, so 60 is
// accepted and 59 refuses the whole reaction instead of returning the first 59.
TEST(ReactionApplicationIter, MatchesBeyondTheLimitRefuseTheReaction) {
  // Three unbonded carbons in five: 60 matches.
  const Reaction three{Mol({Pat(Element::C), Pat(Element::C), Pat(Element::C)}, {}), {}};
  const Molecule host = Mol(std::vector<AtomForm>(5, GroundCarbon()), {});
  auto all = ReactionApplicationIter::new_(three, host, {}, 60);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->matches().size(), 60u);
  auto over = ReactionApplicationIter::new_(three, host, {}, 59);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (ApplyPreconditionError{ApplyPreconditionError::MatchLimit{59, 3, 5}}));
  EXPECT_EQ(over.error().message(),
            "substructure search exceeded its limit of 59 matches (pattern of 3 atoms, host of 5 atoms)");
  // The reaction-wide checks come first.
  Molecule constrained = Mol({Pat(Element::C)}, {});
  constrained.constraints_mut().push(Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))}));
  // With a limit of 0 this host's five carbons would also break the match limit, so getting
  // PatternConstraints shows which check runs first.
  auto refused = ReactionApplicationIter::new_(Reaction{constrained, {}}, host, {}, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ApplyPreconditionError::Kind::PatternConstraints);
}

TEST(ReactionApplicationIter, SearchPastItsBudgetRefusesTheReaction) {
  // Three unbonded carbons in five: 60 matches, found in fewer than 10000 steps
  // of search, not in 100.
  const Reaction three{Mol({Pat(Element::C), Pat(Element::C), Pat(Element::C)}, {}), {}};
  const Molecule host = Mol(std::vector<AtomForm>(5, GroundCarbon()), {});
  // Passing nullopt as the match limit leaves the step budget as the only bound that can refuse
  // the search.
  auto all = ReactionApplicationIter::new_(three, host, {}, std::nullopt, 10000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->matches().size(), 60u);
  // Running out of steps yields an error and no partial list of matches. The error carries the
  // budget and both atom counts, which its message repeats.
  auto over = ReactionApplicationIter::new_(three, host, {}, std::nullopt, 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (ApplyPreconditionError{ApplyPreconditionError::SearchBudget{100, 3, 5}}));
  EXPECT_EQ(over.error().message(),
            "substructure search exceeded its budget of 100 steps (pattern of 3 atoms, host of 5 atoms)");
}

}  // namespace
