// A reaction's union frame: pattern ids kept, added entities closed up after
// them, constraints on added entities following them, failures as
// Contradiction.

#include <gtest/gtest.h>

#include <random>

#include "span/random_span.hpp"
#include "span/reaction_test_util.hpp"
#include "vesk/ir/span/reaction_span.hpp"
#include "vesk/ir/span/reverse.hpp"
#include "vesk/ir/span/to_reaction.hpp"

namespace {

using namespace rspan_test;
using span_test::Added;
using span_test::AtomLeaf;
using span_test::Changed;
using span_test::Kept;
using span_test::Removed;
using vesk::chem::Element;
using vesk::ir::AromaticSystemSpanEntry;
using vesk::ir::BondSpanEntry;
using vesk::ir::ConstraintSpan;
using vesk::ir::NoncovalentBondForm;
using vesk::ir::Reaction;
using vesk::ir::ReactionSpan;
using vesk::ir::to_reaction_span;

Molecule Atoms(std::uint32_t n) { return Molecule::from_entries(WithAtoms(n)); }
Molecule Chain(std::uint32_t n) { return Molecule::from_entries(ChainEntries(n)); }

Constraint BondLeaf(std::uint32_t b) { return Constraint::Bond{BondId(b), BAro(B(true))}; }

ReactionSpan SpanOf(Reaction r) {
  auto s = to_reaction_span(r);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : ReactionSpan();
}

TEST(ReactionToSpan, NoDeltasKeepsEverythingAndMergesEqualConstraints) {
  MoleculeEntries e = ChainEntries(3);
  e.constraints = {AtomLeaf(2), AtomLeaf(0), AtomLeaf(2)};
  const Molecule lhs = Molecule::from_entries(e);
  const ReactionSpan span = SpanOf(Reaction{lhs, {}});
  for (const auto& a : span.atoms()) EXPECT_EQ(a, Kept(GroundCarbon()));
  for (const auto& b : span.bonds()) EXPECT_EQ(b, Kept(SingleBond()));
  EXPECT_EQ(span.graph(), lhs.graph());
  ASSERT_EQ(span.constraints().size(), 2u);
  EXPECT_EQ(span.constraints()[0], ConstraintSpan(ConstraintSpan::Kept{AtomLeaf(0)}));
  EXPECT_EQ(span.constraints()[1], ConstraintSpan(ConstraintSpan::Kept{AtomLeaf(2)}));
}

TEST(ReactionToSpan, RemovedAtomKeepsItsIdWithTheRemovesForm) {
  // The Remove's form, not the pattern's, is what the span holds.
  const ReactionSpan span = SpanOf(Reaction{Atoms(3), Deltas({ARem(1, Carbon(2))})});
  ASSERT_EQ(span.atoms().size(), 3u);
  EXPECT_EQ(span.atoms()[0], Kept(AtomForm{}));
  EXPECT_EQ(span.atoms()[1], Removed(Carbon(2)));
  EXPECT_EQ(span.atoms()[2], Kept(AtomForm{}));
}

TEST(ReactionToSpan, RemovedMembersKeepTheirElectronCounts) {
  // A Remove may list an aromatic system's members in any order, its counts
  // following its listing; the span holds them in the pattern's order, so
  // the left projection is the pattern again.
  using vesk::ir::AromaticSystemDelta;
  using vesk::ir::AromaticSystemEntry;
  using vesk::ir::AromaticSystemForm;
  using vesk::ir::MemberIncidence;
  MoleculeEntries e = ChainEntries(4);
  const auto counts = AromaticSystemForm::from_electrons({1, 2, 1, 1});
  e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 3}), counts}};
  const Molecule lhs = Molecule::from_entries(e);
  const auto remove = [&lhs](std::initializer_list<std::uint32_t> members, std::vector<std::int64_t> listed) {
    return Reaction{lhs, Deltas({AromaticSystemDelta(
                             AromaticSystemDelta::Remove{AromaticSystemId(0), MemberIncidence{Ids(members)},
                                                         AromaticSystemForm::from_electrons(std::move(listed))})})};
  };
  for (const auto& r :
       {remove({0, 1, 2, 3}, {1, 2, 1, 1}), remove({3, 2, 1, 0}, {1, 1, 2, 1}), remove({2, 0, 3, 1}, {1, 1, 1, 2})}) {
    const ReactionSpan span = SpanOf(r);
    const auto entries = span.entries().aromatic_systems;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], (AromaticSystemSpanEntry{Ids({0, 1, 2, 3}), Removed(counts)}));
    EXPECT_EQ(span.lhs(), lhs);
    EXPECT_TRUE(vesk::ir::reverse(r).has_value());
  }
  // Counts left in the pattern's order under another listing disagree member
  // by member: the Remove contradicts the pattern.
  EXPECT_FALSE(to_reaction_span(remove({3, 2, 1, 0}, {1, 2, 1, 1})).has_value());
  EXPECT_FALSE(to_reaction_span(remove({0, 1, 2, 3}, {1, 1, 2, 1})).has_value());
}

TEST(ReactionToSpan, RemoveFormsMustBeCompatibleWithThePattern) {
  // A Remove may say more than the pattern (a charge where the pattern has
  // none) but not contradict it.
  const Molecule ground = AtomsOf({GroundCarbon(), GroundCarbon()});
  EXPECT_EQ(SpanOf(Reaction{ground, Deltas({ARem(1, GroundCarbon())})}).atoms()[1], Removed(GroundCarbon()));
  EXPECT_FALSE(to_reaction_span(Reaction{ground, Deltas({ARem(1, Carbon(1))})}).has_value());
  EXPECT_FALSE(to_reaction_span(Reaction{ground, Deltas({ARem(0, Atom(Element::O))})}).has_value());
  EXPECT_EQ(SpanOf(Reaction{Atoms(2), Deltas({ARem(0, Atom(Element::O))})}).atoms()[0], Removed(Atom(Element::O)));
}

// Why a span cannot be built, where a delta records of a pattern entity what
// it does not hold: the delta, in the stored list, read against the pattern
// with the changes before it applied.
TEST(ReactionToSpan, TheReasonNamesTheDeltaThePatternDoesNotHold) {
  using vesk::ir::to_reaction_span_explained;
  const Molecule ground = AtomsOf({GroundCarbon(), GroundCarbon()});
  struct Case {
    Deltas deltas;
    const char* reason;
  };
  const Case cases[] = {
      {Deltas({ACharge(1, 1, 2)}), "atom 1 changed from another value than the lhs holds (delta 0)"},
      {Deltas({ACharge(0, 0, 1), ACharge(1, 1, 2), ACharge(1, 2, 3)}),
       "atom 1 changed from another value than the lhs holds (delta 1)"},
      {Deltas({ARem(1, Carbon(1))}), "atom 1 removed with another form than the lhs holds (delta 0)"},
      {Deltas({ACharge(1, 0, 1), ARem(0, Atom(Element::O))}),
       "atom 0 removed with another form than the lhs holds (delta 1)"},
  };
  for (const Case& c : cases) {
    const auto span = to_reaction_span_explained(Reaction{ground, c.deltas});
    ASSERT_FALSE(span.has_value()) << vesk::debug(c.deltas);
    EXPECT_EQ(span.error(), c.reason);
  }
  // Read against the form reached so far: a change, then its removal with
  // the changed form, is one consistent story.
  EXPECT_TRUE(to_reaction_span_explained(Reaction{ground, Deltas({ACharge(0, 0, 1), ARem(0, Carbon(1))})}));
}

TEST(ReactionToSpan, ChangesApplyInOrderAndEquivalentResultsFoldToKept) {
  const ReactionSpan span = SpanOf(Reaction{Chain(3), Deltas({ACharge(0, 0, 1), ACharge(1, 0, 1), ACharge(1, 1, 0)})});
  EXPECT_EQ(span.atoms()[0], Changed(GroundCarbon(), Carbon(1)));
  EXPECT_EQ(span.atoms()[1], Kept(GroundCarbon()));
}

TEST(ReactionToSpan, AddedIdsWithGapsAreClosedUpAndIncidenceFollows) {
  // Pattern: two atoms, one bond. Added atoms 5 and 9 become union 2 and 3;
  // added bond 7 from atom 0 to atom 9 becomes union bond 1 on (0, 3).
  const ReactionSpan span =
      SpanOf(Reaction{Chain(2), Deltas({AAdd(9, Carbon(1)), AAdd(5, Carbon(-1)), BAdd(7, 9, 0)})});
  ASSERT_EQ(span.atoms().size(), 4u);
  EXPECT_EQ(span.atoms()[2], Added(Carbon(-1)));
  EXPECT_EQ(span.atoms()[3], Added(Carbon(1)));
  const auto e = span.entries();
  ASSERT_EQ(e.bonds.size(), 2u);
  EXPECT_EQ(e.bonds[1], (BondSpanEntry{AtomId(0), AtomId(3), Added(SingleBond())}));
}

TEST(ReactionToSpan, ConstraintsOnAddedEntitiesFollowTheirEntities) {
  // Atom 7 and bond 4 are the only added atom and bond: they take union ids 2
  // and 1, and the constraints that name them follow, never landing on an
  // id of another entity.
  const ReactionSpan span = SpanOf(Reaction{Chain(2), Deltas({AAdd(7, Carbon(0)), BAdd(4, 1, 7), CAdd(AtomLeaf(7)),
                                                              CAdd(BondLeaf(4)), CAdd(AtomLeaf(1, 3))})});
  const auto e = span.entries();
  ASSERT_EQ(e.atoms.size(), 3u);
  ASSERT_EQ(e.bonds.size(), 2u);
  EXPECT_EQ(e.bonds[1], (BondSpanEntry{AtomId(1), AtomId(2), Added(SingleBond())}));
  std::vector<ConstraintSpan> expected{ConstraintSpan::Added{AtomLeaf(1, 3)}, ConstraintSpan::Added{AtomLeaf(2)},
                                       ConstraintSpan::Added{BondLeaf(1)}};
  std::ranges::sort(expected, {}, [](const ConstraintSpan& c) { return c.constraint(); });
  EXPECT_EQ(e.constraints, expected);
  // The right side carries them on the right entities.
  const Molecule rhs = span.rhs();
  EXPECT_EQ(rhs.atom_count(), 3u);
  EXPECT_EQ(rhs.constraints().size(), 3u);
}

TEST(ReactionToSpan, NoncovalentBondAddedWithGapIsRenumberedInConstraints) {
  // Every family has its own position map: an added noncovalent bond with id
  // 5 on a pattern without any becomes union noncovalent bond 0.
  const NoncovalentBondForm nc{};
  const Delta add = NoncovalentBondDelta(NoncovalentBondDelta::Add{NoncovalentBondId(5), Pair(0, 1), nc});
  const auto intra =
      vesk::ir::NoncovalentBondConstraintForm(vesk::ir::NoncovalentBondConstraintFamily::Intramolecular{B(true)});
  const Constraint leaf = Constraint::NoncovalentBond{NoncovalentBondId(5), intra};
  const ReactionSpan span = SpanOf(Reaction{Atoms(2), Deltas({add, CAdd(leaf)})});
  ASSERT_EQ(span.noncovalent_bonds().len(), 1u);
  ASSERT_EQ(span.constraints().size(), 1u);
  EXPECT_EQ(span.constraints()[0].constraint(), (Constraint(Constraint::NoncovalentBond{NoncovalentBondId(0), intra})));
}

TEST(ReactionToSpan, ConstraintAndIdFaultsAreContradictions) {
  MoleculeEntries held = WithAtoms(2);
  held.constraints = {AtomLeaf(0)};
  const Molecule with_constraint = Molecule::from_entries(held);
  struct Case {
    const char* name;
    Reaction reaction;
  };
  const std::vector<Case> cases{
      {"adds a constraint already held", {with_constraint, Deltas({CAdd(AtomLeaf(0))})}},
      {"removes a constraint not held", {with_constraint, Deltas({CRem(AtomLeaf(1))})}},
      {"change does not hold", {Atoms(2), Deltas({ACharge(0, 3, 1)})}},
      {"deltas without a normal form", {Atoms(2), Deltas({ARem(0, AtomForm{}), ARem(0, Carbon(1))})}},
      {"added bond names an unknown atom", {Atoms(2), Deltas({BAdd(0, 0, 7)})}},
      {"added constraint names an unknown atom", {Atoms(2), Deltas({CAdd(AtomLeaf(6))})}},
      {"right side not a molecule", {Chain(2), Deltas({ARem(0, GroundCarbon())})}},
  };
  for (const Case& c : cases) EXPECT_FALSE(to_reaction_span(c.reaction).has_value()) << c.name;
}

TEST(ReactionToSpan, ReactionsFailingTheIntegrityCheckAreContradictions) {
  // Changes of entities the pattern lacks, an Add reusing a pattern id and a
  // Remove recording other participants are refused, not ignored or stopped.
  const std::vector<Reaction> cases{
      {Atoms(2), Deltas({ACharge(5, 0, 1)})},
      {Atoms(2), Deltas({ARem(8, AtomForm{})})},
      {Atoms(2), Deltas({AAdd(1, Carbon(1))})},
      {Chain(3), Deltas({BRem(0, 0, 2)})},
  };
  for (const Reaction& r : cases) EXPECT_FALSE(to_reaction_span(r).has_value()) << vesk::debug(r.deltas);
}

TEST(ReactionToSpan, TheReactionIsLeftUnchanged) {
  const Reaction r{Chain(3), Deltas({ACharge(1, 0, 1), ACharge(0, 0, 1)})};
  const Reaction copy = r;
  (void)to_reaction_span(r);
  EXPECT_EQ(r, copy);
}

TEST(ReactionToSpan, LeftProjectionIsThePatternAndEntriesRoundTrip) {
  const Reaction r{Chain(4), Deltas({BRem(1, 1, 2), AAdd(6, Carbon(1)), BAdd(9, 3, 6), ACharge(0, 0, -1)})};
  const ReactionSpan span = SpanOf(r);
  EXPECT_EQ(span.lhs(), r.lhs);
  EXPECT_EQ(*ReactionSpan::try_from_entries(span.entries()), span);
  const Molecule rhs = span.rhs();
  EXPECT_EQ(rhs.atom_count(), 5u);
  EXPECT_EQ(rhs.bond_count(), 3u);
  EXPECT_EQ(rhs.atom(AtomId(0)).form->charge, Lit(-1));
}

// The molecule with its constraint list sorted (a span lists a pattern's
// distinct constraints in ascending order).
Molecule SortedConstraints(Molecule m) {
  std::ranges::sort(m.constraints_mut().entries_mut());
  return m;
}

// Per family, the renumbering that puts the entities present on the left
// first and the added ones after them, each group in union order.
template <class Id, class States>
vesk::graph::Correspondence<Id> PatternFirstOf(const States& states) {
  std::vector<std::pair<Id, Id>> pairs;
  std::uint32_t next = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < states.size(); ++i)
      if ((states[i]->left() != nullptr) == (pass == 0)) pairs.emplace_back(Id::from_index(i), Id(next++));
  return *vesk::graph::Correspondence<Id>::new_(std::move(pairs), states.size(), states.size());
}
vesk::ir::MoleculeCorrespondence PatternFirst(const ReactionSpan& s) {
  const auto e = s.entries();
  auto states = [](const auto& list) {
    std::vector<const std::remove_cvref_t<decltype(list[0].attributes)>*> out;
    for (const auto& x : list) out.push_back(&x.attributes);
    return out;
  };
  std::vector<const vesk::ir::AtomSpan*> atoms;
  for (const auto& a : e.atoms) atoms.push_back(&a);
  vesk::ir::MoleculeCorrespondence c;
  c.atoms = PatternFirstOf<AtomId>(atoms);
  c.bonds = PatternFirstOf<BondId>(states(e.bonds));
  c.dative_bonds = PatternFirstOf<DativeBondId>(states(e.dative_bonds));
  c.aromatic_systems = PatternFirstOf<AromaticSystemId>(states(e.aromatic_systems));
  c.multicenter_bonds = PatternFirstOf<MulticenterBondId>(states(e.multicenter_bonds));
  c.noncovalent_bonds = PatternFirstOf<NoncovalentBondId>(states(e.noncovalent_bonds));
  c.stereo_atoms = PatternFirstOf<StereoAtomId>(states(e.stereo_atoms));
  c.stereo_bonds = PatternFirstOf<StereoBondId>(states(e.stereo_bonds));
  return c;
}

TEST(ReactionToSpan, RoundTripsWithSpanToReaction) {
  // span -> reaction -> span: the same union frame renumbered pattern first
  // (constraints aside, which the second span lists normalised and sorted),
  // and a fixed point from there on.
  std::mt19937 rng(27);
  for (int round = 0; round < 200; ++round) {
    const ReactionSpan s = ReactionSpan::from_entries(span_test::random_span_entries(rng, 2 + round % 7));
    const Reaction r = s.to_reaction();
    const auto s2 = to_reaction_span(r);
    ASSERT_TRUE(s2.has_value()) << vesk::debug(s);
    const Reaction r2 = s2->to_reaction();
    EXPECT_EQ(SortedConstraints(r2.lhs), SortedConstraints(r.lhs));
    auto moved = s.try_remap(PatternFirst(s));
    ASSERT_TRUE(moved.has_value());
    auto a = moved->entries();
    auto b = s2->entries();
    a.constraints.clear();
    b.constraints.clear();
    EXPECT_EQ(a, b);
    const auto s3 = to_reaction_span(r2);
    ASSERT_TRUE(s3.has_value());
    EXPECT_EQ(*s3, *s2);
  }
}

TEST(ReactionToSpan, GappedAddIdsKeepEveryReferenceOnItsEntity) {
  // Random gapped Add ids for atoms and bonds; added atom k carries charge
  // 10 + k, a constraint with valence 10 + k names it, and added bond k joins
  // added atoms k and k + 1. In the span every constraint and every bond end
  // must land on the atom with the matching charge.
  std::mt19937 rng(112);
  for (int round = 0; round < 100; ++round) {
    const std::uint32_t n = 1 + round % 4;
    const std::uint32_t k = 1 + (round / 4) % 4;
    std::vector<std::uint32_t> atom_ids;
    std::uint32_t next = n - 1;
    for (std::uint32_t i = 0; i < k; ++i) atom_ids.push_back(next += 1 + rng() % 3);
    std::ranges::shuffle(atom_ids, rng);  // creation order is not the id order
    std::vector<Delta> deltas;
    for (std::uint32_t i = 0; i < k; ++i) {
      deltas.push_back(AAdd(atom_ids[i], Carbon(10 + i)));
      deltas.push_back(CAdd(AtomLeaf(atom_ids[i], 10 + i)));
    }
    std::uint32_t bond = n - 1;
    for (std::uint32_t i = 0; i + 1 < k; ++i)
      deltas.push_back(BAdd(bond += 1 + rng() % 3, atom_ids[i], atom_ids[i + 1]));
    const ReactionSpan span = SpanOf(Reaction{Chain(n), Deltas(deltas)});
    const auto e = span.entries();
    ASSERT_EQ(e.atoms.size(), n + k);
    auto charge_of = [&e](AtomId a) { return e.atoms.at(a.index()).right()->charge; };
    ASSERT_EQ(e.constraints.size(), k);
    for (const ConstraintSpan& c : e.constraints) {
      const auto& leaf = std::get<Constraint::Atom>(c.constraint().node());
      EXPECT_EQ(leaf.form, Valence(charge_of(leaf.id)));
    }
    ASSERT_EQ(e.bonds.size(), n - 1 + (k - 1));
    for (std::uint32_t i = 0; i + 1 < k; ++i) {
      const BondSpanEntry& b = e.bonds[n - 1 + i];
      auto ends = std::array{charge_of(b.first), charge_of(b.second)};
      if (ends[1] == Lit(10 + i)) std::swap(ends[0], ends[1]);
      EXPECT_EQ(ends[0], Lit(10 + i));
      EXPECT_EQ(ends[1], Lit(11 + i));
    }
  }
}

}  // namespace
