// The normal form of delta lists: the folding table, adds that name removed
// atoms, molecule constraints, and the sort order.

#include <gtest/gtest.h>

#include "delta_test_util.hpp"

namespace {

using namespace delta_test;

// One row of the folding table: the name labels a failure, and the expected list is compared entry
// by entry in normal order.
struct FoldCase {
  const char* name;
  std::vector<Delta> input;
  std::optional<std::vector<Delta>> expected;  // none: a contradiction
};

// Takes the form by value, so the shared c0 of the table stays unchanged when a row needs a copy
// with a valence.
AtomForm WithValence(AtomForm f, std::int64_t v) {
  f.constraints.set(Valence(Lit(v)));
  return f;
}

// Folding merges the deltas of one entity. Changes move into an earlier add, while a later removal
// has them undone on its form: after a charge change from 0 to 1, removing charge 1 becomes
// removing charge 0. Each old value must be equivalent to what came before, or the list is a
// contradiction.
TEST(Normalize, FoldingTable) {
  const auto c0 = Carbon(0);
  const auto c1 = Carbon(1);
  const auto v4 = Valence(Lit(4));
  const auto v5 = Valence(Lit(5));
  // An empty list and no value mean different things here: the first says that the deltas cancel,
  // the second that they cannot follow one another. Add then remove gives an empty list, but a
  // further add of the same atom gives no value. A bond add is refused when an atom it names stays
  // removed, yet passes when the add and removal of that atom cancelled.
  const std::vector<FoldCase> cases = {
      {"empty", {}, std::vector<Delta>{}},
      {"one add", {AAdd(3, c0)}, std::vector<Delta>{AAdd(3, c0)}},
      {"one remove", {ARem(3, c0)}, std::vector<Delta>{ARem(3, c0)}},
      {"add then change", {AAdd(3, c0), ACharge(3, Lit(0), Lit(1))}, std::vector<Delta>{AAdd(3, c1)}},
      {"add then change from an equivalent old",
       {AAdd(3, c0), ACharge(3, Set({0}), Lit(1))},
       std::vector<Delta>{AAdd(3, c1)}},
      {"add then change from another value", {AAdd(3, c0), ACharge(3, Lit(2), Lit(1))}, std::nullopt},
      {"add then remove", {AAdd(3, c0), ARem(3, c0)}, std::vector<Delta>{}},
      {"add, change, remove", {AAdd(3, c0), ACharge(3, Lit(0), Lit(1)), ARem(3, c1)}, std::vector<Delta>{}},
      {"add, remove, add", {AAdd(3, c0), ARem(3, c0), AAdd(3, c0)}, std::nullopt},
      {"add, remove, change", {AAdd(3, c0), ARem(3, c0), ACharge(3, Lit(0), Lit(1))}, std::nullopt},
      {"add twice", {AAdd(3, c0), AAdd(3, c0)}, std::nullopt},
      {"remove then add", {ARem(3, c0), AAdd(3, c0)}, std::nullopt},
      {"change then add", {ACharge(3, Lit(0), Lit(1)), AAdd(3, c1)}, std::nullopt},
      {"remove then change", {ARem(3, c0), ACharge(3, Lit(0), Lit(1))}, std::nullopt},
      {"remove twice", {ARem(3, c0), ARem(3, c0)}, std::nullopt},
      {"change chain",
       {ACharge(3, Lit(0), Lit(1)), ACharge(3, Lit(1), Lit(2))},
       std::vector<Delta>{ACharge(3, Lit(0), Lit(2))}},
      {"change chain through an equivalent middle",
       {ACharge(3, Lit(0), Lit(1)), ACharge(3, Set({1}), Lit(2))},
       std::vector<Delta>{ACharge(3, Lit(0), Lit(2))}},
      {"changes that cancel", {ACharge(3, Lit(0), Lit(1)), ACharge(3, Lit(1), Lit(0))}, std::vector<Delta>{}},
      {"broken chain", {ACharge(3, Lit(0), Lit(1)), ACharge(3, Lit(2), Lit(3))}, std::nullopt},
      {"a change to an equivalent value", {ACharge(3, Lit(0), Set({0}))}, std::vector<Delta>{}},
      {"change then remove", {ACharge(3, Lit(0), Lit(1)), ARem(3, c1)}, std::vector<Delta>{ARem(3, c0)}},
      {"change then remove of another value", {ACharge(3, Lit(0), Lit(1)), ARem(3, Carbon(2))}, std::nullopt},
      {"constraint set and cleared",
       {AConstraint(3, std::nullopt, v4), AConstraint(3, v4, std::nullopt)},
       std::vector<Delta>{}},
      {"constraint change of nothing", {AConstraint(3, std::nullopt, std::nullopt)}, std::vector<Delta>{}},
      {"constraint chain",
       {AConstraint(3, std::nullopt, v4), AConstraint(3, v4, v5)},
       std::vector<Delta>{AConstraint(3, std::nullopt, v5)}},
      {"broken constraint chain", {AConstraint(3, std::nullopt, v4), AConstraint(3, v5, std::nullopt)}, std::nullopt},
      {"constraint into an add",
       {AAdd(3, c0), AConstraint(3, std::nullopt, v4)},
       std::vector<Delta>{AAdd(3, WithValence(c0, 4))}},
      {"constraint into an add that lacks the entry", {AAdd(3, c0), AConstraint(3, v4, v5)}, std::nullopt},
      {"constraint undone on the removed form",
       {AConstraint(3, std::nullopt, v4), ARem(3, WithValence(c0, 4))},
       std::vector<Delta>{ARem(3, c0)}},
      {"constraint undone on a removed form that lacks it",
       {AConstraint(3, std::nullopt, v4), ARem(3, c0)},
       std::nullopt},
      // Adds naming removed atoms.
      {"bond added on a removed atom", {ARem(2, c0), BAdd(0, 1, 2)}, std::nullopt},
      {"an atom and a bond on it both removed",
       {ARem(2, c0), BRem(0, 1, 2)},
       std::vector<Delta>{ARem(2, c0), BRem(0, 1, 2)}},
      {"bond added on an atom added and removed again",
       {AAdd(2, c0), ARem(2, c0), BAdd(0, 1, 2)},
       std::vector<Delta>{BAdd(0, 1, 2)}},
      {"dative bond added with a removed acceptor",
       {ARem(4, c0), DativeBondDelta(DativeBondDelta::Add{DativeBondId(0), DativeIncidence{Ids({1, 2}), AtomId(4)},
                                                          DativeBondForm{}})},
       std::nullopt},
      {"stereo atom added with a removed ligand",
       {ARem(5, c0), StereoAtomDelta(StereoAtomDelta::Add{StereoAtomId(0), Frame4(1, {0, 2, 5}),
                                                          StereoForm(Tet(StereoCoset::lit(0)))})},
       std::nullopt},
      {"stereo bond added on a removed site bond with live ligands",
       {BRem(0, 1, 2), StereoBondDelta(StereoBondDelta::Add{
                           StereoBondId(0), StereoIncidence<BondId>{BondId(0), Frame({0, 3})}, StereoBondForm{}})},
       std::vector<Delta>{BRem(0, 1, 2),
                          StereoBondDelta(StereoBondDelta::Add{
                              StereoBondId(0), StereoIncidence<BondId>{BondId(0), Frame({0, 3})}, StereoBondForm{}})}},
  };
  for (const auto& c : cases) {
    // The rows share one test, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    const auto got = Norm(c.input);
    if (!c.expected) {
      // The message is built just when the expectation fails, which means got holds a value, so
      // reading it there is valid.
      EXPECT_FALSE(got.has_value()) << vesk::debug(*got);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    // Exact equality pins the spelling and the order as well, for example that a folded charge is
    // written as a literal.
    EXPECT_EQ(got->entries(), *c.expected) << vesk::debug(*got);
  }
}

TEST(Normalize, ElectronCountsAndNoncovalentKindsCompareAsWritten) {
  using C = vesk::ir::AromaticSystemFieldChange;
  // Builds a change of the electron vector on aromatic system 0, from a to b, so that two calls
  // form a chain on one entity.
  const auto e = [](std::vector<std::int64_t> a, std::vector<std::int64_t> b) {
    return Delta(
        AromaticSystemDelta(AromaticSystemDelta::ModifyField{AromaticSystemId(0), C{C::Electrons{E(a), E(b)}}}));
  };
  // The chain goes from {1, 1} to {2, 0} and back, so the net change is nothing and the list folds
  // to empty.
  const auto back = Norm({e({1, 1}, {2, 0}), e({2, 0}, {1, 1})});
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
  // {2, 0} and {2, 0, 0} do not match: the trailing zero counts, because the vectors are compared
  // element for element and by length.
  EXPECT_FALSE(Norm({e({1, 1}, {2, 0}), e({2, 0, 0}, {1, 1})}));
  // An undetermined vector matches only an undetermined one.
  AromaticSystemForm f = AromaticSystemForm::new_(EU());
  // The first call matches the undetermined vector and replaces it with {1}. The same change then
  // fails, since its undetermined old value no longer matches, so the order of the two lines
  // matters.
  EXPECT_TRUE(vesk::ir::apply_field(f, C{C::Electrons{EU(), E({1})}}));
  EXPECT_FALSE(vesk::ir::apply_field(f, C{C::Electrons{EU(), E({1})}}));

  using K = vesk::ir::NoncovalentBondKindForm;
  using NC = vesk::ir::NoncovalentBondFieldChange;
  const auto kind = [](K a, K b) {
    return Delta(NoncovalentBondDelta(NoncovalentBondDelta::ModifyField{NoncovalentBondId(1), NC{NC::Kind_{a, b}}}));
  };
  const auto hb = K::lit(vesk::ir::NoncovalentBondKind::HydrogenBond);
  const auto ionic = K::lit(vesk::ir::NoncovalentBondKind::Ionic);
  EXPECT_TRUE(Norm({kind(hb, ionic), kind(ionic, hb)})->empty());
  // An undetermined old kind is not a wildcard: it does not match the ionic kind left by the first
  // change, and the chain breaks.
  EXPECT_FALSE(Norm({kind(hb, ionic), kind(K::undetermined(), hb)}));
}

// Molecule constraints have no id, so deltas are matched by the constraint they carry. Unlike with
// atoms, adding the same one twice or adding it after its removal is no contradiction.
TEST(Normalize, MoleculeConstraintsCancelAndCollapse) {
  const Constraint c = Constraint::Atom{AtomId(1), Valence(Lit(4))};
  const auto add = Delta(ConstraintDelta(ConstraintDelta::Add{c}));
  const auto remove = Delta(ConstraintDelta(ConstraintDelta::Remove{c}));
  EXPECT_TRUE(Norm({add, remove})->empty());
  EXPECT_TRUE(Norm({remove, add})->empty());
  // Repeated adds are not counted: the two collapse into one, and a single removal cancels it.
  EXPECT_TRUE(Norm({add, add, remove})->empty());
  const auto twice = Norm({add, add});
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u);
  // The surviving entry holds the normalized constraint, so the expected value has to be
  // normalized as well before the exact comparison.
  const Constraint normal = *Constraint(c).normalize();
  EXPECT_EQ(twice->entries()[0], Delta(ConstraintDelta(ConstraintDelta::Add{normal})));
  // A constraint that admits nothing makes the list contradictory.
  const Constraint empty = Constraint::Atom{AtomId(1), Valence(Set({}))};
  // An empty set of valences can be met by no atom, so even this single add leaves the list
  // without a normal form.
  EXPECT_FALSE(Norm({Delta(ConstraintDelta(ConstraintDelta::Add{empty}))}));
}

TEST(Normalize, ResultIsSortedWhateverTheInputOrder) {
  const Constraint c = Constraint::Atom{AtomId(0), Valence(Lit(4))};
  // The atom ids fall from 9 to 7 to 0, so sorting by id before operation would give another
  // order. The bond joins atoms 1 and 2 and avoids the removed atom 7, which would make the list a
  // contradiction.
  const std::vector<Delta> sorted = {
      AAdd(9, Carbon(0)),
      ARem(7, Carbon(0)),
      ACharge(0, Lit(0), Lit(1)),
      AConstraint(0, std::nullopt, Valence(Lit(4))),
      BAdd(0, 1, 2),
      Delta(ConstraintDelta(ConstraintDelta::Add{*Constraint(c).normalize()})),
  };
  // Full reversal puts each entry on the wrong side of the others. No two entries fold together,
  // so the six must come back unchanged and merely reordered.
  std::vector<Delta> reversed(sorted.rbegin(), sorted.rend());
  const auto got = Norm(reversed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->entries(), sorted);
}

TEST(DeltaOrder, KeysInTheirOrder) {
  // Checks both directions, so a comparison that held either way round would fail as well.
  const auto lt = [](const Delta& a, const Delta& b) { return a < b && !(b < a); };
  // Family outranks operation, operation outranks id.
  EXPECT_TRUE(lt(ARem(9, Carbon(0)), BAdd(0, 1, 2)));
  // The add comes first although its id 5 is greater than 0.
  EXPECT_TRUE(lt(AAdd(5, Carbon(0)), ARem(0, Carbon(0))));
  // A field change sorts before a constraint change, again against the ids 9 and 0.
  EXPECT_TRUE(lt(ACharge(9, Lit(0), Lit(1)), AConstraint(0, std::nullopt, std::nullopt)));
  EXPECT_TRUE(
      lt(BAdd(0, 1, 2), Delta(ConstraintDelta(ConstraintDelta::Add{Constraint::Atom{AtomId(0), Valence(Lit(1))}}))));
  // A field change: the field first, then old, then new.
  const auto element = Delta(AtomDelta(AtomDelta::ModifyField{
      AtomId(0), AtomFieldChange{AtomFieldChange::Element{El(vesk::chem::Element::Xe), El(vesk::chem::Element::He)}}}));
  // The element change comes first even though the charges are as low as -5: the kind of field
  // decides before the values are looked at.
  EXPECT_TRUE(lt(element, ACharge(0, Lit(-5), Lit(-5))));
  // The old values 0 and 1 decide, so the larger new value 9 does not matter. In the next check
  // the old values tie and the new ones decide.
  EXPECT_TRUE(lt(ACharge(0, Lit(0), Lit(9)), ACharge(0, Lit(1), Lit(0))));
  EXPECT_TRUE(lt(ACharge(0, Lit(1), Lit(0)), ACharge(0, Lit(1), Lit(2))));
  // Absent before present.
  EXPECT_TRUE(lt(AConstraint(0, std::nullopt, Valence(Lit(9))), AConstraint(0, Valence(Lit(1)), std::nullopt)));
  // Participants element by element; a proper prefix first.
  EXPECT_TRUE(lt(BAdd(0, 1, 4), BAdd(0, 2, 0)));
  const auto members = [](std::initializer_list<std::uint32_t> m) {
    return Delta(AromaticSystemDelta(
        AromaticSystemDelta::Add{AromaticSystemId(0), MemberIncidence{Ids(m)}, AromaticSystemForm::new_(EU())}));
  };
  // The first two members tie, and the shorter list wins even though the extra member is 0, the
  // smallest id.
  EXPECT_TRUE(lt(members({1, 2}), members({1, 2, 0})));
  // Equivalent but differently written forms are unequal and ordered as written.
  const auto lit = ACharge(0, Lit(0), Lit(1));
  const auto set = ACharge(0, Set({0}), Lit(1));
  // Equality is structural: Lit(0) and Set({0}) name the same charge but are not equal here.
  EXPECT_NE(lit, set);
  // Exactly one direction must hold, which keeps the order in step with inequality. Which of the
  // two spellings comes first is left open.
  EXPECT_TRUE((lit < set) != (set < lit));
  // Structurally equal: tied.
  EXPECT_FALSE(lit < ACharge(0, Lit(0), Lit(1)));
  // Together with the line above this makes equal deltas tie in both directions, as a strict order
  // requires for sorting.
  EXPECT_FALSE(ACharge(0, Lit(0), Lit(1)) < lit);
}

TEST(DeltaOrder, SortsTheFourDeltaExample) {
  std::vector<Delta> v = {BAdd(0, 1, 2), ACharge(0, Lit(0), Lit(1)), ARem(7, Carbon(0)), AAdd(9, Carbon(0))};
  // Uses the comparison alone, without folding, so the four deltas are merely rearranged: atom
  // add, atom removal, atom change, then the bond.
  std::ranges::stable_sort(v);
  EXPECT_EQ(v, (std::vector<Delta>{AAdd(9, Carbon(0)), ARem(7, Carbon(0)), ACharge(0, Lit(0), Lit(1)), BAdd(0, 1, 2)}));
}

TEST(Deltas, EquivAndEquality) {
  const Deltas contradictory({AAdd(1, Carbon(0)), AAdd(1, Carbon(0))});
  const Deltas other_contradiction({ARem(1, Carbon(0)), AAdd(1, Carbon(0))});
  // Two lists without a normal form count as equivalent although their entries differ.
  EXPECT_TRUE(Deltas::equiv(contradictory, other_contradiction));
  // A contradiction is still not the same as doing nothing, which is what the empty list stands
  // for.
  EXPECT_FALSE(Deltas::equiv(contradictory, Deltas{}));
  const Deltas ab({ACharge(1, Lit(0), Lit(1)), BAdd(0, 1, 2)});
  const Deltas ba({BAdd(0, 1, 2), ACharge(1, Lit(0), Lit(1))});
  // Equality compares the entries in the order given, while equiv sees past the order of deltas on
  // separate entities.
  EXPECT_NE(ab, ba);
  EXPECT_TRUE(Deltas::equiv(ab, ba));
  // The charge goes from 0 to 3 and on to 1, which folds to the single change from 0 to 1 in ab.
  const Deltas split({ACharge(1, Lit(0), Lit(3)), ACharge(1, Lit(3), Lit(1)), BAdd(0, 1, 2)});
  EXPECT_TRUE(Deltas::equiv(split, ab));
  // Dropping the charge change leaves a net difference, so the lists are not equivalent.
  EXPECT_FALSE(Deltas::equiv(split, Deltas({BAdd(0, 1, 2)})));
}

}  // namespace
