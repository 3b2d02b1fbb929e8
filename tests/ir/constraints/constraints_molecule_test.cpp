/*
 * Tests the constraints that name parts of a molecule by id: relational constraints, trees that
 * join constraints with and, or and not, and the flat list of such trees. Small helpers build id
 * lists, one-atom leaves and id compactions, which then go through normalize, equiv, remap and
 * compact. Normalizing gives no value on a contradiction, and compacting a constraint gives none
 * when an id it names was removed, while remap stops on an id that has no image. The list differs
 * in that it compacts in place and drops the entries that are lost. The last tests run very deep
 * trees on a small stack and random lists from a fixed seed.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "constraints_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace constraints_test;
using vesk::AromaticSystemId;
using vesk::AtomId;
using vesk::BondId;
using vesk::DativeBondId;
using vesk::MulticenterBondId;
using vesk::NoncovalentBondId;
using vesk::StereoAtomId;
using vesk::StereoBondId;
using vesk::graph::Compaction;
using vesk::ir::Constraint;
using vesk::ir::Constraints;
using vesk::ir::IdCompaction;
using vesk::ir::IdRemapping;
using vesk::ir::MoleculeConstraint;
using vesk::ir::RelationalConstraint;
using R = RelationalConstraint;
using MC = MoleculeConstraint;

// Keeps the given order and repeats, which the tests for sorting, merging and remapping rely on.
std::vector<AtomId> A(std::initializer_list<std::uint32_t> ids) {
  std::vector<AtomId> out;
  for (auto i : ids) out.push_back(AtomId(i));
  return out;
}

// A predicate that admits no value.
AtomConstraintForm Impossible() { return Valence(Set({})); }

// The first slot covers the graph, with atoms as nodes and bonds as edges; the other slots hold
// the removed ids of the remaining kinds and stay empty here. Ids above a removed one move down,
// so removing atom 2 turns 3 into 2 and 5 into 4.
IdCompaction RemoveAtoms(std::vector<vesk::NodeId> atoms) {
  return IdCompaction::new_(Compaction::new_(std::move(atoms), {}), {}, {}, {}, {}, {}, {});
}

// ---------------------------------------------------------------------------
// Relational constraints

TEST(RelationalConstraint, NormalFormsByVariant) {
  struct Case {
    RelationalConstraint in;
    RelationalConstraint out;
  };
  // Atom lists are sorted and lose repeats, so {3, 1, 3} becomes {1, 3}, and an empty list is a
  // valid normal form. The two end atoms are sorted as well, but the two end predicates are not,
  // since their position tells which end each one is for.
  const Case cases[] = {
      {R::DativeBondDonors{DativeBondId(0), A({3, 1, 3})}, R::DativeBondDonors{DativeBondId(0), A({1, 3})}},
      {R::StereoAtomLigands{StereoAtomId(0), A({4})}, R::StereoAtomLigands{StereoAtomId(0), A({4})}},
      {R::AromaticSystemAtoms{AromaticSystemId(0), {}}, R::AromaticSystemAtoms{AromaticSystemId(0), {}}},
      {R::NoncovalentBondEnds{NoncovalentBondId(1), {AtomId(5), AtomId(2)}},
       R::NoncovalentBondEnds{NoncovalentBondId(1), {AtomId(2), AtomId(5)}}},
      {R::DativeBondParallels{DativeBondId(2), BondId(7)}, R::DativeBondParallels{DativeBondId(2), BondId(7)}},
      {R::AromaticSystemAnyAtom{AromaticSystemId(0), Valence(Set({2}))},
       R::AromaticSystemAnyAtom{AromaticSystemId(0), Valence(Lit(2))}},
      // The ordered pair keeps its order even when the first sorts after the second.
      {R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(3)), Valence(Lit(1))}},
       R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(3)), Valence(Lit(1))}}},
  };
  for (const Case& c : cases) {
    // Normalizes a copy, so the input is still intact for the failure messages.
    auto n = RelationalConstraint(c.in).normalize();
    ASSERT_TRUE(n) << vesk::debug(c.in);
    EXPECT_EQ(*n, c.out) << vesk::debug(c.in);
  }
}

TEST(RelationalConstraint, ContradictionsAndEquivalence) {
  const R bad1 = R::DativeBondAllDonors{DativeBondId(0), Impossible()};
  const R bad2 = R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(1)), Impossible()}};
  EXPECT_FALSE(R(bad1).normalize());
  EXPECT_FALSE(R(bad2).normalize());
  // Neither side has a normal form, and two contradictions are equivalent even across different
  // variants.
  EXPECT_TRUE(bad1.equiv(bad2));
  EXPECT_FALSE(bad1.equiv(R::DativeBondAllDonors{DativeBondId(0), Valence(Lit(1))}));
  const R x = R::DativeBondDonors{DativeBondId(0), A({2, 1, 2})};
  const R y = R::DativeBondDonors{DativeBondId(0), A({1, 2})};
  // Plain equality compares the lists as stored; only equivalence sorts them and merges the
  // repeated 2.
  EXPECT_NE(x, y);
  EXPECT_TRUE(x.equiv(y));
}

TEST(RelationalConstraint, RemapKeepsOrderAndRepeats) {
  IdRemapping m;
  m.atoms = {{AtomId(1), AtomId(7)}, {AtomId(2), AtomId(9)}, {AtomId(5), AtomId(4)}};
  m.noncovalent_bonds = {{NoncovalentBondId(0), NoncovalentBondId(3)}};
  // An id that maps to itself must still be listed, because a missing key stops. The stop at the
  // end of this test comes from dative bond 0, which has no image here, while atom 1 does have
  // one.
  m.multicenter_bonds = {{MulticenterBondId(0), MulticenterBondId(0)}};
  EXPECT_EQ(R(R::MulticenterBondAtoms{MulticenterBondId(0), A({1, 1})}).remap(m),
            R(R::MulticenterBondAtoms{MulticenterBondId(0), A({7, 7})}));
  // Remap replaces ids and does not normalize: ends 2 and 5 become 9 and 4 in that order. Only the
  // normalize step below sorts them to 4 and 9.
  const R ends = R(R::NoncovalentBondEnds{NoncovalentBondId(0), {AtomId(2), AtomId(5)}}).remap(m);
  EXPECT_EQ(ends, R(R::NoncovalentBondEnds{NoncovalentBondId(3), {AtomId(9), AtomId(4)}}));
  EXPECT_EQ(*R(ends).normalize(), R(R::NoncovalentBondEnds{NoncovalentBondId(3), {AtomId(4), AtomId(9)}}));
  // An id without an image stops.
  EXPECT_EQ(vesk_test::stop_message([&] {
              (void)R(R::DativeBondDonor{DativeBondId(0), AtomId(1)}).remap(m);
            }),
            "no entry found for key");
}

TEST(RelationalConstraint, RemapSwapsEndPredicatesWhenTheEndsSwap) {
  const R c = R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(1)), Valence(Lit(2))}};
  IdRemapping m;
  m.noncovalent_bonds = {{NoncovalentBondId(0), NoncovalentBondId(0)}};
  EXPECT_EQ(R(c).remap(m), c);
  // The end predicates belong to the first and second end by position. When a remap turns the bond
  // round, its id has to be in this set, or each predicate would apply to the wrong atom. Without
  // the mark, as in the check above, the pair keeps its order.
  m.swapped_noncovalent_bonds = {NoncovalentBondId(0)};
  EXPECT_EQ(R(c).remap(m), R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(2)), Valence(Lit(1))}}));
}

TEST(RelationalConstraint, Compact) {
  using vesk::EdgeId;
  using vesk::NodeId;
  const IdCompaction two = RemoveAtoms({NodeId(2)});
  // One removed atom in the list is enough to lose the whole constraint; it does not go on with
  // the atoms that are left.
  EXPECT_FALSE(R(R::MulticenterBondAtoms{MulticenterBondId(0), A({0, 2, 4})}).compact(two));
  EXPECT_EQ(*R(R::MulticenterBondAtoms{MulticenterBondId(0), A({0, 3, 5})}).compact(two),
            R(R::MulticenterBondAtoms{MulticenterBondId(0), A({0, 2, 4})}));
  // Removes bond 1 through the edge list of the graph slot, so bond 3 becomes bond 2 below, while
  // an atom compaction leaves bond 3 alone.
  const IdCompaction bond = IdCompaction::new_(Compaction::new_({}, {EdgeId(1)}), {}, {}, {}, {}, {}, {});
  EXPECT_FALSE(R(R::StereoBondSite{StereoBondId(0), BondId(1)}).compact(bond));
  // The parallel bond goes through the bond compaction, not the atom one.
  EXPECT_EQ(*R(R::DativeBondParallels{DativeBondId(0), BondId(3)}).compact(bond),
            R(R::DativeBondParallels{DativeBondId(0), BondId(2)}));
  EXPECT_EQ(*R(R::DativeBondParallels{DativeBondId(0), BondId(3)}).compact(two),
            R(R::DativeBondParallels{DativeBondId(0), BondId(3)}));
  // Dative bonds are numbered apart from atoms and bonds: with dative bond 0 gone, 3 becomes 2,
  // and atom 1 keeps its id.
  const IdCompaction dative = IdCompaction::new_({}, {DativeBondId(0)}, {}, {}, {}, {}, {});
  EXPECT_FALSE(R(R::DativeBondDonor{DativeBondId(0), AtomId(1)}).compact(dative));
  EXPECT_EQ(*R(R::DativeBondDonor{DativeBondId(3), AtomId(1)}).compact(dative),
            R(R::DativeBondDonor{DativeBondId(2), AtomId(1)}));
}

TEST(RelationalConstraint, OrderAndDebug) {
  // The variant decides before any id does, so Donors with bond 9 sorts before Donor with bond 0.
  EXPECT_LT(R(R::DativeBondDonors{DativeBondId(9), {}}), R(R::DativeBondDonor{DativeBondId(0), AtomId(0)}));
  EXPECT_LT(R(R::DativeBondDonors{DativeBondId(0), A({1})}), R(R::DativeBondDonors{DativeBondId(0), A({1, 0})}));
  EXPECT_EQ(vesk::debug(R(R::DativeBondParallels{DativeBondId(1), BondId(2)})),
            "DativeBondParallels { dative: DativeBondId(1), parallel: BondId(2) }");
}

// ---------------------------------------------------------------------------
// The constraint tree

Constraint AtomLeaf(std::uint32_t atom, std::int64_t valence) {
  return Constraint::Atom{AtomId(atom), Valence(Lit(valence))};
}

TEST(Constraint, Vacuity) {
  EXPECT_TRUE(Constraint::and_({}).is_vacuous());
  // An empty or counts as vacuous, the same as an empty and; it is not read as false.
  EXPECT_TRUE(Constraint::or_({}).is_vacuous());
  // A junction is vacuous only when its own list is empty. A vacuous child still counts as a
  // child, though the same leaf on its own, in the next line, is vacuous.
  EXPECT_FALSE(Constraint::and_({Constraint::Atom{AtomId(0), Valence(U())}}).is_vacuous());
  EXPECT_TRUE(Constraint(Constraint::Atom{AtomId(0), Valence(U())}).is_vacuous());
  EXPECT_TRUE(Constraint(MC(MC::ChargeSum{std::vector<AtomId>{}, U()})).is_vacuous());
  // The target decides for a sum, not the atom list: an undetermined target asks for nothing,
  // while a literal 0 does, even over no atoms.
  EXPECT_FALSE(Constraint(MC(MC::ChargeSum{std::vector<AtomId>{}, Lit(0)})).is_vacuous());
  EXPECT_FALSE(Constraint(MC(MC::Connected{std::vector<AtomId>{}})).is_vacuous());
  // One determined member of the pair is enough to make the constraint count.
  EXPECT_FALSE(Constraint(MC(MC::UnpairedElectronCoupling{std::nullopt, {U(), Lit(1)}})).is_vacuous());
  EXPECT_FALSE(Constraint::not_(Constraint::and_({})).is_vacuous());
  EXPECT_FALSE(Constraint(R::DativeBondDonor{DativeBondId(0), AtomId(0)}).is_vacuous());
}

TEST(Constraint, Order) {
  EXPECT_LT(AtomLeaf(7, 1), Constraint(Constraint::Bond{BondId(0), vesk::ir::BondConstraintFamily::Aromatic{B(true)}}));
  EXPECT_LT(AtomLeaf(2, 9), AtomLeaf(3, 0));
  // No list and an empty list are two different values, and no list sorts first.
  EXPECT_LT(Constraint(MC(MC::ChargeSum{std::nullopt, Lit(0)})),
            Constraint(MC(MC::ChargeSum{std::vector<AtomId>{}, Lit(0)})));
  EXPECT_LT(Constraint::and_({AtomLeaf(0, 1)}), Constraint::and_({AtomLeaf(0, 1), AtomLeaf(1, 1)}));
  // The kind of node decides before its contents: a molecule constraint sorts before and, and
  // before or, and or before not.
  EXPECT_LT(Constraint(MC(MC::Connected{std::nullopt})), Constraint::and_({}));
  EXPECT_LT(Constraint::and_({AtomLeaf(5, 5)}), Constraint::or_({}));
  EXPECT_LT(Constraint::or_({AtomLeaf(5, 5)}), Constraint::not_(AtomLeaf(0, 0)));
}

TEST(Constraint, DebugTexts) {
  EXPECT_EQ(vesk::debug(Constraint::not_(Constraint::and_({Constraint(MC(MC::Connected{std::nullopt}))}))),
            "Not(And([Molecule(Connected { atoms: None })]))");
  EXPECT_EQ(vesk::debug(Constraint::or_({})), "Or([])");
  EXPECT_EQ(vesk::debug(Constraint(R::StereoBondSite{StereoBondId(1), BondId(2)})),
            "Relational(StereoBondSite { stereo_bond: StereoBondId(1), bond: BondId(2) })");
}

TEST(Constraint, NormalizeJunctions) {
  const Constraint a = AtomLeaf(0, 1), b = AtomLeaf(1, 1), c = AtomLeaf(2, 1);
  struct Case {
    Constraint in;
    Constraint out;
  };
  // Nested junctions of the same kind are merged into the parent, then sorted and freed of
  // repeats, and a single remaining child replaces its junction: and(and(c, a), b) becomes and(a,
  // b, c). Empty junctions drop out of a parent junction whatever their kind. A double not stays,
  // with only its inside normalized. In the or case, c moves to the front because a leaf sorts
  // before an and.
  const Case cases[] = {
      {Constraint::and_({b, a, b}), Constraint::and_({a, b})},
      {Constraint::and_({b}), b},
      {Constraint::and_({a, a}), a},
      {Constraint::and_({Constraint::and_({c, a}), b}), Constraint::and_({a, b, c})},
      {Constraint::or_({Constraint::and_({a, b}), c}), Constraint::or_({c, Constraint::and_({a, b})})},
      {Constraint::and_({Constraint::or_({})}), Constraint::and_({})},
      {Constraint::or_({Constraint::and_({})}), Constraint::or_({})},
      {Constraint::and_({Constraint::and_({})}), Constraint::and_({})},
      {Constraint::not_(Constraint::not_(Constraint::Atom{AtomId(0), Valence(Set({1}))})),
       Constraint::not_(Constraint::not_(a))},
      {Constraint::not_(Constraint::and_({})), Constraint::not_(Constraint::and_({}))},
      {MC(MC::ChargeSum{A({3, 1, 3}), Lit(0)}), MC(MC::ChargeSum{A({1, 3}), Lit(0)})},
      {MC(MC::ChargeSum{std::nullopt, Lit(0)}), MC(MC::ChargeSum{std::nullopt, Lit(0)})},
  };
  for (const Case& k : cases) {
    auto n = Constraint(k.in).normalize();
    ASSERT_TRUE(n) << vesk::debug(k.in);
    EXPECT_EQ(*n, k.out) << vesk::debug(k.in) << " gave " << vesk::debug(*n);
  }
}

TEST(Constraint, ContradictionAnywhereIsTheResult) {
  const Constraint bad = Constraint::Atom{AtomId(0), Impossible()};
  // The bad branch is not dropped from the or, although the other branch could still hold: one
  // contradiction in the tree leaves the whole tree without a normal form.
  EXPECT_FALSE(Constraint::or_({bad, AtomLeaf(1, 1)}).normalize());
  EXPECT_FALSE(Constraint::not_(Constraint::and_({AtomLeaf(1, 1), bad})).normalize());
  EXPECT_TRUE(
      Constraint::or_({bad, AtomLeaf(1, 1)}).equiv(Constraint(R::DativeBondAllDonors{DativeBondId(0), Impossible()})));
  EXPECT_FALSE(Constraint::or_({bad, AtomLeaf(1, 1)}).equiv(Constraint::or_({AtomLeaf(1, 1)})));
}

TEST(Constraints, ListEquivalence) {
  const Constraint a = AtomLeaf(0, 1), b = AtomLeaf(1, 1);
  EXPECT_TRUE(Constraints({a, b}).equiv(Constraints({b, a, b})));
  // The list itself acts as an and, so an and at its top level is taken apart into its children.
  EXPECT_TRUE(Constraints({a, b}).equiv(Constraints({Constraint::and_({b, a})})));
  EXPECT_TRUE(Constraints({Constraint::or_({})}).equiv(Constraints()));
  // Only empty junctions leave the list. A leaf with an undetermined payload stays, although on
  // its own it counts as vacuous.
  EXPECT_FALSE(Constraints({Constraint::Atom{AtomId(0), Valence(U())}}).equiv(Constraints()));
  // Plain equality depends on the order of the entries.
  EXPECT_NE(Constraints({a, b}), Constraints({b, a}));
}

TEST(Constraints, ListOperations) {
  Constraints l;
  const Constraint a = AtomLeaf(0, 1), b = AtomLeaf(1, 1), c = AtomLeaf(2, 1);
  l.push(a);
  // Push does not look for repeats; they are merged only when the list is normalized.
  l.push(a);
  EXPECT_EQ(l.size(), 2u);
  l = Constraints({a, b, c});
  EXPECT_EQ(l.remove_at(0), a);
  EXPECT_EQ(l, Constraints({b, c}));
  // Two entries remain, so the last valid index is 1 and index 2 stops.
  EXPECT_EQ(vesk_test::stop_message([&] { l.remove_at(2); }), "constraint index out of range");
}

TEST(Constraint, CompactDropsWholeTrees) {
  using vesk::NodeId;
  const IdCompaction one = RemoveAtoms({NodeId(1)});
  const Constraint gone = AtomLeaf(1, 1);
  const Constraint kept = Constraint::Bond{BondId(0), vesk::ir::BondConstraintFamily::Aromatic{B(true)}};
  EXPECT_FALSE(Constraint::and_({gone, kept}).compact(one));
  // Even an or goes as a whole when one branch names a removed atom; the branch that survives is
  // not kept by itself.
  EXPECT_FALSE(Constraint::or_({kept, gone}).compact(one));
  EXPECT_FALSE(Constraint::not_(gone).compact(one));
  EXPECT_EQ(*Constraint::or_({kept, AtomLeaf(3, 1)}).compact(one), Constraint::or_({kept, AtomLeaf(2, 1)}));

  const IdCompaction two = RemoveAtoms({NodeId(2)});
  EXPECT_EQ(*Constraint(MC(MC::ChargeSum{A({0, 5}), Lit(0)})).compact(two),
            Constraint(MC(MC::ChargeSum{A({0, 4}), Lit(0)})));
  // A sum over atoms 0 and 5 is lost with atom 5, since a sum over atom 0 alone would be a
  // different claim.
  EXPECT_FALSE(Constraint(MC(MC::ChargeSum{A({0, 5}), Lit(0)})).compact(RemoveAtoms({NodeId(5)})));
  // With no list, or with an empty one, no atom is named, so there is nothing that a removal could
  // hit.
  EXPECT_TRUE(Constraint(MC(MC::ChargeSum{std::nullopt, Lit(0)})).compact(two));
  EXPECT_TRUE(Constraint(MC(MC::Connected{std::vector<AtomId>{}})).compact(two));

  // Stereo atoms 0 and 2 are removed, so two ids below 3 are gone and 3 becomes 1.
  const IdCompaction stereo = IdCompaction::new_({}, {}, {}, {}, {}, {StereoAtomId(0), StereoAtomId(2)}, {});
  const auto form =
      vesk::ir::StereoAtomConstraintForm(vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>::Stereogenicity{{}});
  EXPECT_EQ(
      *Constraint(Constraint::StereoAtom{StereoAtomId(3), vesk::ir::StereoKind::Tetrahedral, form}).compact(stereo),
      Constraint(Constraint::StereoAtom{StereoAtomId(1), vesk::ir::StereoKind::Tetrahedral, form}));
}

// The list is compacted in its own storage: survivors keep their order.
TEST(Constraints, CompactInPlaceKeepsOrder) {
  using vesk::NodeId;
  // Both entries on atom 1 go. The atoms of the others turn from 4, 0 and 3 into 3, 0 and 2, and
  // the list is not sorted by this.
  Constraints l({AtomLeaf(4, 1), AtomLeaf(1, 1), AtomLeaf(0, 1), AtomLeaf(1, 2), AtomLeaf(3, 1)});
  // Taken before compacting, so that the same address afterwards shows the entries were moved
  // within the old buffer.
  const Constraint* storage = l.entries().data();
  l.compact(RemoveAtoms({NodeId(1)}));
  EXPECT_EQ(l, Constraints({AtomLeaf(3, 1), AtomLeaf(0, 1), AtomLeaf(2, 1)}));
  EXPECT_EQ(l.entries().data(), storage);
}

// Equality is structural: a junction whose list was changed in place equals
// the same tree built directly, however deep the added child.
TEST(Constraint, EqualityAfterInPlaceListChange) {
  Constraint changed = Constraint::and_({AtomLeaf(0, 1)});
  // Adds a child straight to the stored list, without going through the and_ builder, so the two
  // trees are alike in content but not in how they were made.
  changed.children_mut()->push_back(Constraint::not_(Constraint::not_(AtomLeaf(1, 1))));
  const Constraint direct = Constraint::and_({AtomLeaf(0, 1), Constraint::not_(Constraint::not_(AtomLeaf(1, 1)))});
  EXPECT_TRUE(changed == direct);
  // The ordering has to agree with equality on the same pair of trees.
  EXPECT_EQ(changed <=> direct, std::strong_ordering::equal);
}

TEST(Constraints, CompactWithUpdateReports) {
  using vesk::NodeId;
  const Constraint a = AtomLeaf(0, 1), b = AtomLeaf(3, 1), c = AtomLeaf(1, 1);
  Constraints l({a, b, c});
  // Indices in the report refer to the list before compacting: c is reported as removed at 2, and
  // b as modified at 1 because atom 3 became 2. Entry a did not change and is in neither list.
  const auto report = l.compact_with_update(RemoveAtoms({NodeId(1)}));
  EXPECT_EQ(l, Constraints({a, AtomLeaf(2, 1)}));
  ASSERT_EQ(report.removed.size(), 1u);
  EXPECT_EQ(report.removed[0].index, 2u);
  EXPECT_EQ(report.removed[0].constraint, c);
  ASSERT_EQ(report.modified.size(), 1u);
  EXPECT_EQ(report.modified[0].index, 1u);
  EXPECT_EQ(report.modified[0].before, b);
  EXPECT_EQ(report.modified[0].after, AtomLeaf(2, 1));
}

TEST(Constraint, RemapFollowsEveryFamily) {
  IdRemapping m;
  m.bonds = {{BondId(1), BondId(5)}, {BondId(2), BondId(0)}};
  // The two atoms trade places, so each id must be looked up once, in the old numbering. Applying
  // the pairs one after the other would turn 0 into 1 and then back into 0.
  m.atoms = {{AtomId(0), AtomId(1)}, {AtomId(1), AtomId(0)}};
  m.dative_bonds = {{DativeBondId(0), DativeBondId(4)}};
  EXPECT_EQ(Constraint(MC(MC::BondOrderSum{std::vector<BondId>{BondId(1), BondId(2)}, Lit(2)})).remap(m),
            Constraint(MC(MC::BondOrderSum{std::vector<BondId>{BondId(5), BondId(0)}, Lit(2)})));
  EXPECT_EQ(Constraint::not_(
                Constraint::or_({AtomLeaf(0, 1), Constraint(R(R::DativeBondAcceptor{DativeBondId(0), AtomId(1)}))}))
                .remap(m),
            Constraint::not_(
                Constraint::or_({AtomLeaf(1, 1), Constraint(R(R::DativeBondAcceptor{DativeBondId(4), AtomId(0)}))})));
}

TEST(Constraint, FindNamedVisitsInOrder) {
  const Constraint c = Constraint::and_({Constraint::not_(AtomLeaf(4, 1)),
                                         Constraint(R(R::DativeBondDonors{DativeBondId(1), A({2, 8})})),
                                         Constraint(MC(MC::BondOrderSum{std::vector<BondId>{BondId(3)}, Lit(1)}))});
  std::vector<vesk::ir::Entity> seen;
  // The visitor returns true to go on. When it accepts each id, the search ends with no result.
  EXPECT_FALSE(c.find_named([&](vesk::ir::Entity e) {
    seen.push_back(e);
    return true;
  }));
  // Children are visited left to right, and a relational constraint gives its own bond before the
  // atoms in its list.
  EXPECT_EQ(seen, (std::vector<vesk::ir::Entity>{AtomId(4), DativeBondId(1), AtomId(2), AtomId(8), BondId(3)}));
  // The result is the first id that the visitor turns down, here atom 8.
  EXPECT_EQ(c.find_named([](vesk::ir::Entity e) { return e != vesk::ir::Entity(AtomId(8)); }),
            vesk::ir::Entity(AtomId(8)));
}

// Deep trees: built, copied, compared, normalised, remapped and freed
// without recursion, on a small thread stack; deeper than the limit stops.
TEST(Constraint, DeepTreesOnASmallStack) {
  auto run = [] {
    Constraint c = AtomLeaf(0, 1);
    // The leaf is level 1 and each round adds one more, so the tree ends exactly at the limit. Odd
    // rounds wrap it in a not, even rounds in an and with a second leaf.
    for (std::uint32_t i = 1; i < vesk::ir::max_constraint_depth; ++i)
      c = (i % 2) ? Constraint::not_(std::move(c)) : Constraint::and_({std::move(c), AtomLeaf(i, 1)});
    Constraint d = c;
    EXPECT_TRUE(c == d);
    EXPECT_EQ(c <=> d, std::strong_ordering::equal);
    IdRemapping m;
    // Maps each atom to itself, because remap stops on an atom without an entry and the leaves use
    // ids up to the limit less one.
    for (std::uint32_t i = 0; i < vesk::ir::max_constraint_depth; ++i) m.atoms[AtomId(i)] = AtomId(i);
    d = std::move(d).remap(m);
    EXPECT_TRUE(c == d);
    // Compacts a copy, since c is still needed at full depth for the last check.
    EXPECT_TRUE(Constraint(c).compact(RemoveAtoms({})));
    EXPECT_TRUE(std::move(d).normalize());
    // One more not would make 10001 levels. This moves c away, so it has to be the last use of it.
    EXPECT_EQ(vesk_test::stop_message([&] { (void)Constraint::not_(std::move(c)); }),
              "constraint nested deeper than 10000 levels");
  };
  // 256 KiB: far too small for one frame per level.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Shared among 10000 levels, this leaves about 26 bytes for each, so a walk that recursed once
  // per level would overflow. The size must be set before the thread is created.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  // The plus turns the lambda into a plain function pointer, the type pthread_create takes. It
  // captures nothing, so run reaches it through the void pointer.
  auto body = +[](void* f) -> void* {
    (*static_cast<decltype(run)*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &run), 0);
  // The thread uses run by address, so this function must not return before the thread has ended.
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Normalising is idempotent and insensitive to the order of a list's entries.
TEST(Constraints, NormalizeIsIdempotentAndOrderFree) {
  // The fixed seed makes the generator give the same numbers on each run, so a failing round can
  // be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Constraint> entries;
    // Gives 0 to 5 entries, so the empty list is covered as well.
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      // With only three atoms and two valences, equal leaves turn up often and the merging of
      // repeats gets real work.
      Constraint leaf = AtomLeaf(rng() % 3, static_cast<std::int64_t>(rng() % 2));
      switch (rng() % 4) {
        case 0: entries.push_back(leaf); break;
        // Both leaves can come out equal; the and then shrinks to one leaf, which may in turn
        // repeat another entry of the list.
        case 1: entries.push_back(Constraint::and_({leaf, AtomLeaf(rng() % 3, 1)})); break;
        case 2: entries.push_back(Constraint::or_({leaf, AtomLeaf(rng() % 3, 0)})); break;
        default: entries.push_back(Constraint::not_(leaf)); break;
      }
    }
    auto once = Constraints(entries).normalize();
    // No leaf here holds a contradiction, so each list must have a normal form.
    ASSERT_TRUE(once);
    EXPECT_EQ(*Constraints(*once).normalize(), *once);
    // Shuffles the raw entries, not the normalized ones, so the second result has to reach the
    // same order by its own sorting.
    std::shuffle(entries.begin(), entries.end(), rng);
    EXPECT_EQ(*Constraints(entries).normalize(), *once);
  }
}

}  // namespace
