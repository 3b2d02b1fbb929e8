// Construction, integrity errors and entries read-back of reaction spans.

#include "vesk/ir/span/span.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "span_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace span_test {
namespace {

using vesk::chem::Element;
using Err = ReactionSpanIntegrityError;

// Each list of the span entries holds its family's entry record in union
// ids, with the entity's state as its value.
TEST(ReactionSpanTest, EntriesAreTheFamilyEntryRecords) {
  // The lambda receives a tag value per entity family and uses only its type, so the list check
  // runs at compile time: a family whose list stops matching its record breaks the build rather
  // than the run.
  vesk::ir::for_each_family([](auto fam) {
    using Fam = decltype(fam);
    using List = std::remove_cvref_t<decltype(Fam::list(std::declval<ReactionSpanEntries&>()))>;
    static_assert(std::is_same_v<List, std::vector<typename Fam::SpanEntry>>);
    // The atom family is left out because its list holds bare AtomSpan states, with no record
    // around them to carry a name or an attributes member. The if constexpr keeps those names from
    // being looked up for atoms, where they would not compile.
    if constexpr (Fam::kind != vesk::ir::EntityKind::Atom) {
      EXPECT_EQ(Fam::SpanEntry::record_name, std::string(Fam::name) + "SpanEntry");
      static_assert(std::is_same_v<decltype(Fam::SpanEntry::attributes), EntitySpan<typename Fam::Form>>);
    }
  });
}

TEST(ReactionSpanTest, EmptyEntriesGiveEmptySpanAndEmptySides) {
  auto span = ReactionSpan::try_from_entries({});
  ASSERT_TRUE(span);
  EXPECT_EQ(span->graph().node_count(), 0u);
  EXPECT_EQ(span->entries(), ReactionSpanEntries{});
  EXPECT_EQ(span->lhs(), Molecule());
  EXPECT_EQ(span->rhs(), Molecule());
}

TEST(ReactionSpanTest, EquivalentChangeFoldsIntoKeptWithTheLeftForm) {
  ReactionSpanEntries e;
  const AtomForm left = Carbon();
  // The one-value set {0} describes the same charge as the left form but compares unequal to it,
  // so the fold has to rest on equivalence, not on ==. The assertion below guards that premise:
  // with equal forms the test would prove nothing.
  const AtomForm right = With(Carbon(), [](AtomForm& a) { a.charge = Set({0}); });
  ASSERT_NE(left, right);
  // The second atom is the control: its charge really differs, so it must stay Changed.
  e.atoms = {Changed(left, right), Changed(Carbon(), Charged(1))};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  EXPECT_EQ(span.entries().atoms, (std::vector<AtomSpan>{Kept(left), Changed(Carbon(), Charged(1))}));
}

TEST(ReactionSpanTest, UnorderedParticipantsComeBackSortedAndFramesAsGiven) {
  ReactionSpanEntries e = KeptAtoms(8);
  e.bonds = {SpanBond(5, 2, Kept(SingleBond()))};
  e.dative_bonds = {DativeBondSpanEntry{Ids({7, 3}), AtomId(0), Kept(DativeBondForm{})}};
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(6), AtomId(1), Kept(vesk::ir::NoncovalentBondForm{})}};
  // Unlike the lists above, a stereo frame must keep its order, since a configuration is read by
  // ligand position; sorting the frame alone would alter its meaning.
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(4), Frame({6, 1, 3, 0}), Kept(StereoAtomForm{})}};
  const ReactionSpanEntries back = ReactionSpan::from_entries(e).entries();
  EXPECT_EQ(back.bonds[0].first, AtomId(2));
  EXPECT_EQ(back.bonds[0].second, AtomId(5));
  EXPECT_EQ(back.dative_bonds[0].donors, Ids({3, 7}));
  EXPECT_EQ(back.noncovalent_bonds[0].first, AtomId(1));
  EXPECT_EQ(back.noncovalent_bonds[0].second, AtomId(6));
  EXPECT_EQ(back.stereo_atoms[0].ligands, Frame({6, 1, 3, 0}));
}

TEST(ReactionSpanTest, MemberElectronCountsFollowTheirMembersInBothForms) {
  ReactionSpanEntries e = KeptAtoms(6);
  AromaticSystemForm l;
  l.electrons = E({1, 2, 3});
  AromaticSystemForm r;
  r.electrons = E({4, 5, 6});
  // Counts are matched to members by position, so sorting the members must move the counts along.
  // Here atom 5 has 1, atom 1 has 2 and atom 3 has 3; sorted as 1, 3, 5 the left counts read 2, 3,
  // 1, and the right ones 5, 6, 4.
  e.aromatic_systems = {AromaticSystemSpanEntry{Ids({5, 1, 3}), Changed(l, r)}};
  const ReactionSpanEntries back = ReactionSpan::from_entries(e).entries();
  EXPECT_EQ(back.aromatic_systems[0].members, Ids({1, 3, 5}));
  EXPECT_EQ(back.aromatic_systems[0].attributes.left()->electrons, E({2, 3, 1}));
  EXPECT_EQ(back.aromatic_systems[0].attributes.right()->electrons, E({5, 6, 4}));
}

// One table of refused entries: each error text in full.
TEST(ReactionSpanTest, ConstructionErrors) {
  struct Case {
    const char* name;
    ReactionSpanEntries entries;
    const char* message;
  };
  std::vector<Case> cases;
  {
    // Ten atoms have ids 0 to 9, so 10 is the first id out of range.
    ReactionSpanEntries e = KeptAtoms(10);
    e.bonds = {SpanBond(1, 10, Added(SingleBond()))};
    cases.push_back({"bond end beyond the atoms", e, "reaction span entries reference unavailable atom 10"});
  }
  {
    ReactionSpanEntries e = KeptAtoms(4);
    // Acceptor 7 and donor 9 are both out of range; the expected text pins down that the acceptor
    // is reported first.
    e.dative_bonds = {DativeBondSpanEntry{Ids({9}), AtomId(7), Kept(DativeBondForm{})}};
    cases.push_back({"dative acceptor before donors", e, "reaction span entries reference unavailable atom 7"});
  }
  {
    ReactionSpanEntries e = KeptAtoms(4);
    e.bonds = {SpanBond(0, 1, Kept(SingleBond())), SpanBond(1, 2, Kept(SingleBond())),
               SpanBond(2, 3, Kept(SingleBond()))};
    // The three bonds have ids 0 to 2. The frame's atoms 0 and 3 exist, which leaves the bond site
    // as the only bad reference.
    e.stereo_bonds = {StereoBondSpanEntry{BondId(3), Frame({0, 3}), Kept(StereoBondForm{})}};
    cases.push_back({"stereo bond site", e, "reaction span entries reference unavailable bond 3"});
  }
  {
    ReactionSpanEntries e = KeptAtoms(4);
    e.stereo_atoms = {StereoAtomSpanEntry{AtomId(0), Frame({1, 2, 5}), Kept(StereoAtomForm{})}};
    cases.push_back({"ligand atom", e, "reaction span entries reference unavailable atom 5"});
  }
  {
    ReactionSpanEntries e = KeptAtoms(2);
    // No bonds are listed at all, so even bond 0 is unavailable to the constraint.
    e.constraints = {ConstraintSpan::Kept{Constraint(Constraint::Bond{BondId(0), BAro(B(true))})}};
    cases.push_back({"constraint reference", e, "reaction span entries reference unavailable bond 0"});
  }
  {
    ReactionSpanEntries e;
    // Every reference is in range for the union, so the failure comes from projecting a side. A
    // kept bond must exist on the left, where atom 0 is absent. The text names atom 1, an id
    // beyond the left side's single atom, so it should not be read as the union id of the absent
    // atom.
    e.atoms = {Added(Carbon()), Kept(Carbon())};
    e.bonds = {SpanBond(0, 1, Kept(SingleBond()))};
    cases.push_back({"left bond on an added atom", e,
                     "reaction span lhs is not a valid molecule representation: molecule references unavailable "
                     "atom 1"});
  }
  {
    ReactionSpanEntries e = KeptAtoms(2);
    // The ends 1, 0 name the same pair as 0, 1, and both bonds are kept, so the left side would
    // hold two bonds on one pair.
    e.bonds = {SpanBond(0, 1, Kept(SingleBond())), SpanBond(1, 0, Kept(Order(2)))};
    cases.push_back({"parallel kept bonds", e,
                     "reaction span lhs is not a valid molecule representation: bond: parallel bonds on atoms "
                     "[AtomId(0), AtomId(1)]"});
  }
  {
    ReactionSpanEntries e;
    // The removed atom exists on the left only and the added constraint on the right only, so the
    // left side is sound and the right one is refused.
    e.atoms = {Kept(Carbon()), Removed(Carbon())};
    e.constraints = {ConstraintSpan::Added{AtomLeaf(1)}};
    cases.push_back({"added constraint on a removed atom", e,
                     "reaction span rhs is not a valid molecule representation: molecule references unavailable "
                     "atom 1"});
  }
  {
    // Both sides broken: only the left is reported.
    ReactionSpanEntries e;
    // Atom 0 is missing on the left and atom 1 on the right, so the kept bond lacks an end on
    // either side.
    e.atoms = {Added(Carbon()), Removed(Carbon())};
    e.bonds = {SpanBond(0, 1, Kept(SingleBond()))};
    cases.push_back({"both sides broken", e,
                     "reaction span lhs is not a valid molecule representation: molecule references unavailable "
                     "atom 1"});
  }
  for (const Case& c : cases) {
    // Each case goes through both entry points: try_from_entries returns the error, while
    // from_entries stops with the same text behind a fixed prefix.
    EXPECT_EQ(error_text(c.entries), c.message) << c.name;
    EXPECT_EQ(vesk_test::stop_message([&] { ReactionSpan::from_entries(c.entries); }),
              std::string("invalid reaction span entries: ") + c.message)
        << c.name;
  }
}

TEST(ReactionSpanTest, ErrorVariantsCarryTheirPayload) {
  ReactionSpanEntries e = KeptAtoms(10);
  e.bonds = {SpanBond(1, 10, Kept(SingleBond()))};
  auto s = ReactionSpan::try_from_entries(e);
  ASSERT_FALSE(s);
  // The payload keeps the typed id, so an atom 10 is told apart from a bond 10 without parsing the
  // message.
  EXPECT_EQ(s.error(), Err{Err::UnavailableReference{AtomId(10)}});

  ReactionSpanEntries r;
  // The left side has both atoms and passes. The kept constraint is needed on the right too, where
  // atom 1 is gone, so the error is InvalidRhs.
  r.atoms = {Kept(Carbon()), Removed(Carbon())};
  r.constraints = {ConstraintSpan::Kept{AtomLeaf(1)}};
  auto t = ReactionSpan::try_from_entries(r);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind(), Err::Kind::InvalidRhs);
}

TEST(ReactionSpanTest, SideValidityDecidesNotTheUnionFrame) {
  // A bond on an added atom is fine when the bond is added too.
  ReactionSpanEntries a;
  // The left side holds atom 1 alone and no bond; the right side holds both atoms and the bond
  // between them.
  a.atoms = {Added(Carbon()), Kept(Carbon())};
  a.bonds = {SpanBond(0, 1, Added(SingleBond()))};
  EXPECT_EQ(error_text(a), "<ok>");
  // Two union bonds between the same atoms, one removed and one added.
  ReactionSpanEntries b = KeptAtoms(2);
  // Each side sees just one of the two bonds, so neither has a parallel pair, unlike the two kept
  // bonds refused in the table above.
  b.bonds = {SpanBond(0, 1, Removed(SingleBond())), SpanBond(0, 1, Added(Order(2)))};
  EXPECT_EQ(error_text(b), "<ok>");
}

TEST(ReactionSpanTest, EntriesRoundTripAndCopiesShareTheGraph) {
  ReactionSpanEntries e;
  // Atom 0 exists on the left only and atom 2 on the right only. Whatever touches atom 0 below
  // must therefore be Removed, and whatever touches atom 2 must be Added, or a side would fail to
  // build.
  e.atoms = {Removed(Carbon()), Kept(Atom(Element::N)), Added(Atom(Element::O)), Changed(Carbon(), Charged(-1)),
             Kept(Carbon()),    Kept(Carbon())};
  e.bonds = {SpanBond(1, 0, Removed(SingleBond())), SpanBond(3, 1, Changed(SingleBond(), Order(2))),
             SpanBond(2, 3, Added(SingleBond())), SpanBond(4, 5, Kept(SingleBond()))};
  e.dative_bonds = {DativeBondSpanEntry{Ids({4, 1}), AtomId(5), Kept(DativeBondForm{})}};
  AromaticSystemForm arom;
  arom.electrons = E({1, 1, 2});
  e.aromatic_systems = {AromaticSystemSpanEntry{Ids({5, 3, 4}), Added(arom)}};
  MulticenterBondForm mc;
  mc.electrons = E({2, 0});
  e.multicenter_bonds = {MulticenterBondSpanEntry{Ids({4, 0}), Removed(mc)}};
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(5), AtomId(1), Kept(vesk::ir::NoncovalentBondForm{})}};
  e.stereo_atoms = {StereoAtomSpanEntry{AtomId(1), Frame({3, 0}), Removed(StereoAtomForm{})}};
  // Bond 3 is the kept bond 4-5, so its stereo bond can be kept as well.
  e.stereo_bonds = {StereoBondSpanEntry{BondId(3), Frame({1, 3}), Kept(StereoBondForm{})}};
  e.constraints = {ConstraintSpan::Kept{AtomLeaf(1)}, ConstraintSpan::Added{AtomLeaf(2)},
                   ConstraintSpan::Removed{AtomLeaf(0, 2)}};
  const ReactionSpan span = ReactionSpan::from_entries(e);
  const ReactionSpanEntries back = span.entries();
  // The entries read back are compared with the span, not with e, because construction reorders
  // unordered participants: bond 1, 0 comes back as 0, 1. The second check shows that a further
  // round trip changes nothing.
  EXPECT_EQ(ReactionSpan::from_entries(back), span);
  EXPECT_EQ(ReactionSpan::from_entries(back).entries(), back);

  const ReactionSpan copy = span;
  EXPECT_EQ(copy, span);
  // Equality alone would also hold for a deep copy; this checks that both spans use one graph
  // record.
  EXPECT_TRUE(copy.graph().shares_record_with(span.graph()));
}

}  // namespace
}  // namespace span_test
