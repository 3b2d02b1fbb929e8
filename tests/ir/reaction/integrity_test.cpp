// The reaction integrity check and the dangling condition on a pattern with
// an entity of every family: every message, both passes, their order.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "integrity_test_util.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace reaction_check_test;
using vesk::ir::Reaction;

// Runs hand-written delta lists against one fixed pattern and compares the resulting text, with
// "ok" standing for a pass. Both tables share this row type; a row that holds several faults also
// fixes which of them is reported first. The integrity rows cover available ids and matching
// incidence, the dangling rows what a removed atom leaves behind. The other tests look at the
// error values, their debug text and a precondition that stops the program. Ids in the rows follow
// the shape of the pattern, so a change to the pattern means going through the rows again.
struct Case {
  const char* name;
  std::vector<Delta> deltas;
  std::string expected;
};

// Takes the debug text literally instead of building it from an Entity, so the tables also pin how
// each family is printed.
std::string Unavailable(const char* entity) { return std::string("reaction references unavailable entity ") + entity; }
std::string Mismatch(const char* entity) {
  return std::string("reaction incidence does not match lhs entity ") + entity;
}

// Virtual ligand kinds. Such a ligand still carries an atom id, and that id has to be available
// like that of a real ligand.
constexpr auto kIH = StereoLigandKind::ImplicitHydrogen;
constexpr auto kLP = StereoLigandKind::LonePair;

// For removals of pattern entities the incidence rule depends on the family. Bond ends, donors and
// members match in any order but with the same repeats: donors {6, 5} match {5, 6}, while {5} and
// {5, 6, 6} do not. Acceptor and site must be equal, and stereo frames must agree in order and
// ligand kind. Availability comes before this comparison, so a bond removed with ends 0 and 9
// reports atom 9 and not a mismatch.
TEST(ReactionIntegrity, EveryFamilyAndRule) {
  // The rows rely on atoms 0 to 8 and on bonds 0 to 3, which form the chain 0-1-2-3-4. Each other
  // family has a single entity with id 0: donors 5 and 6 to acceptor 4, aromatic 0, 1, 2,
  // multicenter 5, 6, 7, noncovalent 3-7, a stereo atom on 1 and a stereo bond on bond 1. Atom 8
  // is in none of them. The first free ids are therefore atom 9, bond 4 and 1 elsewhere.
  const Molecule lhs = Pattern();
  // Adding one to this id would wrap to 0, so the row would expose a bounds test that computes id
  // + 1.
  const std::uint32_t far = std::numeric_limits<std::uint32_t>::max();
  // Created ids are checked over the whole list before any reference is. In the list that changes
  // atom 20 and then adds atom 9 twice, atom 9 is reported although atom 20 stands first. Within
  // the first pass the earliest offending addition wins: for bonds 6, 5, 5, 6 the repeat of 5 is
  // at position 2 and that of 6 at position 3, so bond 5 is named. In the second pass a delta's
  // own references are read in stored order, such as donors before the acceptor.
  const Case cases[] = {
      {"empty list", {}, "ok"},
      {"changes of every family", {AMod(0), BMod(3), DMod(0), RMod(0), MMod(0), NMod(0), SMod(0), TMod(0)}, "ok"},
      // Own ids of changes: one past the pattern is unavailable, in every family.
      {"atom change past the pattern", {AMod(9)}, Unavailable("Atom(AtomId(9))")},
      {"bond change past the pattern", {BMod(4)}, Unavailable("Bond(BondId(4))")},
      {"dative change past the pattern", {DMod(1)}, Unavailable("DativeBond(DativeBondId(1))")},
      {"aromatic change past the pattern", {RMod(1)}, Unavailable("AromaticSystem(AromaticSystemId(1))")},
      {"multicenter change past the pattern", {MMod(1)}, Unavailable("MulticenterBond(MulticenterBondId(1))")},
      {"noncovalent change past the pattern", {NMod(1)}, Unavailable("NoncovalentBond(NoncovalentBondId(1))")},
      {"stereo atom change past the pattern", {SMod(1)}, Unavailable("StereoAtom(StereoAtomId(1))")},
      {"stereo bond change past the pattern", {TMod(1)}, Unavailable("StereoBond(StereoBondId(1))")},
      {"largest id", {AMod(far)}, Unavailable("Atom(AtomId(4294967295))")},
      {"atom removal past the pattern", {ARem(9, Carbon(0))}, Unavailable("Atom(AtomId(9))")},
      {"change of a created atom", {AMod(9), AAdd(9, Carbon(0))}, "ok"},
      // Forms are never compared with the pattern.
      {"field change with another old value", {ACharge(0, Lit(5), Lit(6))}, "ok"},
      {"atom removal with another form", {ARem(0, Carbon(3))}, "ok"},

      // Pass 1: created ids.
      {"created atom reuses a pattern id", {AAdd(8, Carbon(0))}, Unavailable("Atom(AtomId(8))")},
      {"atom created twice",
       {AAdd(9, Carbon(0)), AAdd(12, Carbon(0)), AAdd(9, Carbon(1))},
       Unavailable("Atom(AtomId(9))")},
      {"created ids need not be dense",
       {AAdd(40, Carbon(0)), AAdd(12, Carbon(0)), BAdd(100, 12, 40), BAdd(7, 0, 8)},
       "ok"},
      {"one number in two families", {AAdd(9, Carbon(0)), BAdd(9, 0, 9), NAdd(9, 8, 9)}, "ok"},
      {"duplicate creation before an earlier reference fault",
       {AMod(20), AAdd(9, Carbon(0)), AAdd(9, Carbon(0))},
       Unavailable("Atom(AtomId(9))")},
      {"reused id before a later duplicate",
       {BAdd(0, 0, 8), BAdd(5, 0, 8), BAdd(5, 1, 8)},
       Unavailable("Bond(BondId(0))")},
      {"duplicate before a later reused id",
       {BAdd(5, 0, 8), BAdd(5, 1, 8), BAdd(0, 0, 8)},
       Unavailable("Bond(BondId(5))")},
      {"earliest of two duplicates",
       {BAdd(6, 0, 8), BAdd(5, 0, 8), BAdd(5, 1, 8), BAdd(6, 1, 8)},
       Unavailable("Bond(BondId(5))")},
      {"stereo atom created on a pattern id",
       {SAdd(0, SiteFrame(8, {Lig(0)}))},
       Unavailable("StereoAtom(StereoAtomId(0))")},

      // Pass 2: participants of additions, in stored order.
      {"bond to an atom created later", {BAdd(4, 0, 9), AAdd(9, Carbon(0))}, "ok"},
      {"bond to a missing atom", {BAdd(4, 0, 9)}, Unavailable("Atom(AtomId(9))")},
      {"bond ends first then second", {BAdd(4, 10, 9)}, Unavailable("Atom(AtomId(10))")},
      {"dative donors before acceptor", {DAdd(1, Dative({8, 9}, 10))}, Unavailable("Atom(AtomId(9))")},
      {"dative acceptor", {DAdd(1, Dative({8}, 10))}, Unavailable("Atom(AtomId(10))")},
      {"aromatic member", {RAdd(1, Members({3, 9}))}, Unavailable("Atom(AtomId(9))")},
      {"multicenter member", {MAdd(1, Members({11, 3}))}, Unavailable("Atom(AtomId(11))")},
      {"noncovalent end", {NAdd(1, 9, 0)}, Unavailable("Atom(AtomId(9))")},
      {"stereo atom site first", {SAdd(1, SiteFrame(9, {Lig(10)}))}, Unavailable("Atom(AtomId(9))")},
      {"virtual ligand names its atom", {SAdd(1, SiteFrame(8, {Lig(0), Lig(9, kIH)}))}, Unavailable("Atom(AtomId(9))")},
      {"stereo bond site is a bond", {TAdd(1, BondFrame(4, {Lig(9)}))}, Unavailable("Bond(BondId(4))")},
      {"stereo bond ligand", {TAdd(1, BondFrame(3, {Lig(3), Lig(9, kLP)}))}, Unavailable("Atom(AtomId(9))")},
      {"stereo bond on a created bond", {TAdd(1, BondFrame(4, {Lig(0), Lig(8)})), BAdd(4, 0, 8)}, "ok"},

      // Pass 2: removals of pattern entities; own id, participants, incidence.
      {"bond ends swapped", {BRem(0, 1, 0)}, "ok"},
      {"bond with another end", {BRem(0, 0, 2)}, Mismatch("Bond(BondId(0))")},
      {"bond end missing before incidence", {BRem(0, 0, 9)}, Unavailable("Atom(AtomId(9))")},
      {"bond past the pattern", {BRem(4, 0, 1)}, Unavailable("Bond(BondId(4))")},
      {"dative donors permuted", {DRem(0, Dative({6, 5}, 4))}, "ok"},
      {"dative with another acceptor", {DRem(0, Dative({5, 6}, 3))}, Mismatch("DativeBond(DativeBondId(0))")},
      {"dative with a donor short", {DRem(0, Dative({5}, 4))}, Mismatch("DativeBond(DativeBondId(0))")},
      {"dative with a donor repeated", {DRem(0, Dative({5, 6, 6}, 4))}, Mismatch("DativeBond(DativeBondId(0))")},
      {"aromatic members permuted", {RRem(0, Members({2, 0, 1}))}, "ok"},
      {"aromatic member short", {RRem(0, Members({0, 1}))}, Mismatch("AromaticSystem(AromaticSystemId(0))")},
      {"multicenter members permuted", {MRem(0, Members({7, 5, 6}))}, "ok"},
      {"multicenter with another member",
       {MRem(0, Members({5, 6, 8}))},
       Mismatch("MulticenterBond(MulticenterBondId(0))")},
      {"noncovalent ends swapped", {NRem(0, 7, 3)}, "ok"},
      {"noncovalent with another end", {NRem(0, 3, 4)}, Mismatch("NoncovalentBond(NoncovalentBondId(0))")},
      {"stereo atom as stored", {SRem(0, SiteFrame(1, {Lig(0), Lig(2), Lig(1, kIH)}))}, "ok"},
      {"stereo atom ligands reordered",
       {SRem(0, SiteFrame(1, {Lig(2), Lig(0), Lig(1, kIH)}))},
       Mismatch("StereoAtom(StereoAtomId(0))")},
      {"stereo atom ligand kind differs",
       {SRem(0, SiteFrame(1, {Lig(0), Lig(2), Lig(1, kLP)}))},
       Mismatch("StereoAtom(StereoAtomId(0))")},
      {"stereo atom on another site",
       {SRem(0, SiteFrame(2, {Lig(0), Lig(2), Lig(1, kIH)}))},
       Mismatch("StereoAtom(StereoAtomId(0))")},
      {"stereo atom frame short", {SRem(0, SiteFrame(1, {Lig(0), Lig(2)}))}, Mismatch("StereoAtom(StereoAtomId(0))")},
      {"stereo bond as stored", {TRem(0, BondFrame(1, {Lig(0), Lig(3)}))}, "ok"},
      {"stereo bond ligands reordered",
       {TRem(0, BondFrame(1, {Lig(3), Lig(0)}))},
       Mismatch("StereoBond(StereoBondId(0))")},
      {"stereo bond on another bond",
       {TRem(0, BondFrame(2, {Lig(0), Lig(3)}))},
       Mismatch("StereoBond(StereoBondId(0))")},
      {"stereo bond site missing", {TRem(0, BondFrame(9, {Lig(0), Lig(3)}))}, Unavailable("Bond(BondId(9))")},
      {"removal of a created bond is not compared", {BAdd(4, 0, 8), BRem(4, 5, 6)}, "ok"},
      {"removal of a created stereo atom is not compared",
       {SRem(1, SiteFrame(0, {})), SAdd(1, SiteFrame(8, {Lig(0)}))},
       "ok"},
      {"removal of a created atom", {ARem(9, Carbon(0)), AAdd(9, Carbon(0))}, "ok"},

      // Molecule constraints.
      {"negated leaf", {CAdd(Constraint::not_(AtomLeaf(9)))}, Unavailable("Atom(AtomId(9))")},
      {"doubly negated leaf", {CAdd(Constraint::not_(Constraint::not_(AtomLeaf(9))))}, Unavailable("Atom(AtomId(9))")},
      {"first of two faulty children",
       {CAdd(Constraint::or_({AtomLeaf(1), AtomLeaf(10), AtomLeaf(9)}))},
       Unavailable("Atom(AtomId(10))")},
      {"removed constraint", {CRem(Constraint::and_({AtomLeaf(0), AtomLeaf(11)}))}, Unavailable("Atom(AtomId(11))")},
      {"constraint on a created atom", {CAdd(AtomLeaf(9)), AAdd(9, Carbon(0))}, "ok"},
      {"charge sum over the whole molecule", {CAdd(MoleculeConstraint::ChargeSum{std::nullopt, Lit(0)})}, "ok"},
      {"charge sum over listed atoms",
       {CAdd(MoleculeConstraint::ChargeSum{Ids({0, 9}), Lit(0)})},
       Unavailable("Atom(AtomId(9))")},
      {"bond order sum over listed bonds",
       {CAdd(MoleculeConstraint::BondOrderSum{std::vector<BondId>{BondId(0), BondId(4)}, Lit(1)})},
       Unavailable("Bond(BondId(4))")},
      {"relation checked before its operand",
       {CAdd(RelationalConstraint::DativeBondDonor{DativeBondId(1), AtomId(9)})},
       Unavailable("DativeBond(DativeBondId(1))")},
      {"relational bond operand",
       {CAdd(RelationalConstraint::DativeBondParallels{DativeBondId(0), BondId(4)})},
       Unavailable("Bond(BondId(4))")},
      {"relational atom pair",
       {CAdd(RelationalConstraint::NoncovalentBondEnds{NoncovalentBondId(0), {AtomId(3), AtomId(9)}})},
       Unavailable("Atom(AtomId(9))")},
      {"bond leaf", {CAdd(Constraint::Bond{BondId(5), BAro(B(true))})}, Unavailable("Bond(BondId(5))")},
  };
  // A failed row does not end the loop, so one run shows every row that differs, each by its name.
  for (const Case& c : cases) EXPECT_EQ(Integrity(lhs, c.deltas), c.expected) << c.name;
}

TEST(ReactionIntegrity, ErrorValuesAndDebugForms) {
  const Molecule lhs = Pattern();
  // The change of atom 2 and the removal of bond 0 are both valid, so the error has to come from
  // the last entry.
  auto unavailable = ReactionIntegrityCheck::check(lhs, Deltas({AMod(2), BRem(0, 0, 1), AMod(9)}));
  ASSERT_FALSE(unavailable);
  // Compares the error as a value, including family and number, independently of its message.
  EXPECT_EQ(unavailable.error(),
            (ReactionIntegrityError{ReactionIntegrityError::UnavailableEntity{Entity(AtomId(9))}}));
  EXPECT_EQ(unavailable.error().kind(), ReactionIntegrityError::Kind::UnavailableEntity);
  EXPECT_EQ(vesk::debug(unavailable.error()), "UnavailableEntity(Atom(AtomId(9)))");

  // Uses the overload that takes a whole reaction. Atoms 3 and 4 both exist, but the pattern's
  // noncovalent bond joins 3 and 7, so this is a mismatch and not an unavailable reference.
  auto mismatch = ReactionIntegrityCheck::check(Reaction{lhs, Deltas({NRem(0, 3, 4)})});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(vesk::debug(mismatch.error()), "IncidenceMismatch(NoncovalentBond(NoncovalentBondId(0)))");

  auto bad = PatternEntries();
  // The pattern already has bonds 0 to 3, so the added one is bond 4 in the message below. Both of
  // its ends are atom 1, which makes the entries invalid.
  bad.bonds.push_back(Bond(1, 1));
  auto invalid = Molecule::try_from_entries(std::move(bad));
  ASSERT_FALSE(invalid);
  // Wraps a genuine molecule error by hand, because entries that fail validation give no molecule
  // to pass to the check.
  const ReactionIntegrityError lhs_error{ReactionIntegrityError::InvalidLhs{invalid.error()}};
  // The outer message is a fixed prefix followed by the molecule error's own text, so a change in
  // the wording of either part shows here.
  EXPECT_EQ(lhs_error.message(),
            "reaction lhs is not a valid molecule representation: bond 4: participant atom AtomId(1) is duplicated");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix and
  // leaves the remaining fields open.
  EXPECT_EQ(vesk::debug(lhs_error).rfind("InvalidLhs(DuplicateParticipant { ", 0), 0u) << vesk::debug(lhs_error);
}

TEST(ReactionIntegrity, ReadsTheStoredListNotItsNormalForm) {
  // Two additions of one atom have no normal form; the check reports the
  // second one all the same, and a list that normalises away still checks
  // every entry.
  const Molecule lhs = Pattern();
  EXPECT_EQ(Integrity(lhs, {AAdd(9, Carbon(0)), AAdd(9, Carbon(0))}), Unavailable("Atom(AtomId(9))"));
  // The charge goes from 0 to 1 and back to 0, so the two entries cancel out. Checking the folded
  // list would find nothing wrong; reading the stored one still meets atom 20.
  EXPECT_EQ(Integrity(lhs, {ACharge(20, Lit(0), Lit(1)), ACharge(20, Lit(1), Lit(0))}),
            Unavailable("Atom(AtomId(20))"));
}

TEST(ReactionIntegrity, UnorderedIdsKeepsRepeats) {
  const auto ids = Ids({3, 1, 3, 0});
  // The result is sorted, which makes two lists comparable whatever their order, and 3 appears
  // twice as in the input. Collapsing repeats would let donors {5, 6, 6} pass for {5, 6}.
  EXPECT_EQ(vesk::ir::unordered_ids(ids), Ids({0, 1, 3, 3}));
  EXPECT_TRUE(vesk::ir::unordered_ids({}).empty());
}

// A removed atom must take with it every bond, dative bond, aromatic system, multicenter bond and
// noncovalent bond it is part of. Stereo entities and constraints that name it do not count, so
// rows that leave them behind expect "ok".
TEST(ReactionDpo, EveryFamilyAndRule) {
  const Molecule lhs = Pattern();
  const auto c0 = Carbon(0);
  // Where several entities dangle, the order of families decides: removing only atom 3 leaves
  // bonds 2 and 3 and the noncovalent bond, and bond 2 is named; removing only atom 5 names the
  // dative bond before the multicenter one. In the last row atoms 2 and 3 go together with bonds 1
  // and 2, the aromatic system and the noncovalent bond. That settles atom 2, but bond 3 still
  // joins atom 3 to atom 4, so this pair is reported.
  const Case cases[] = {
      {"empty list", {}, "ok"},
      {"no removal", {AMod(0), BMod(1), AAdd(9, c0), BAdd(4, 8, 9)}, "ok"},
      {"bond removed, atoms kept", {BRem(2, 2, 3)}, "ok"},
      {"bare atom removed", {ARem(8, c0)}, "ok"},
      {"atom removed with all it touches", {ARem(3, c0), BRem(2, 2, 3), BRem(3, 3, 4), NRem(0, 3, 7)}, "ok"},
      {"atom removed, one bond kept",
       {ARem(3, c0), BRem(2, 2, 3), NRem(0, 3, 7)},
       "deleted atom AtomId(3) leaves dangling bond BondId(3)"},
      {"bonds in neighbour order", {ARem(3, c0)}, "deleted atom AtomId(3) leaves dangling bond BondId(2)"},
      {"acceptor removed, dative kept",
       {ARem(4, c0), BRem(3, 3, 4)},
       "deleted atom AtomId(4) leaves dangling dative bond DativeBondId(0)"},
      {"donor removed, dative kept",
       {ARem(6, c0), MRem(0, Members({5, 6, 7}))},
       "deleted atom AtomId(6) leaves dangling dative bond DativeBondId(0)"},
      {"member removed, multicenter bond kept",
       {ARem(5, c0), DRem(0, Dative({5, 6}, 4))},
       "deleted atom AtomId(5) leaves dangling multicenter bond MulticenterBondId(0)"},
      {"member removed, aromatic system kept",
       {ARem(0, c0), BRem(0, 0, 1)},
       "deleted atom AtomId(0) leaves dangling aromatic system AromaticSystemId(0)"},
      {"end removed, noncovalent bond kept",
       {ARem(7, c0), MRem(0, Members({5, 6, 7}))},
       "deleted atom AtomId(7) leaves dangling noncovalent bond NoncovalentBondId(0)"},
      {"families in order: dative before multicenter",
       {ARem(5, c0)},
       "deleted atom AtomId(5) leaves dangling dative bond DativeBondId(0)"},
      {"stereo centre and site bond removed, stereo entities kept",
       {ARem(1, c0), BRem(0, 0, 1), BRem(1, 1, 2), RRem(0, Members({0, 1, 2}))},
       "ok"},
      {"stereo ligand removed, stereo entities kept", {ARem(0, c0), BRem(0, 0, 1), RRem(0, Members({0, 1, 2}))}, "ok"},
      {"constraint naming a removed atom", {ARem(8, c0), CAdd(AtomLeaf(8))}, "ok"},
      {"one dangling bond among several removed atoms",
       {ARem(2, c0), ARem(3, c0), BRem(1, 1, 2), BRem(2, 2, 3), RRem(0, Members({0, 1, 2})), NRem(0, 3, 7)},
       "deleted atom AtomId(3) leaves dangling bond BondId(3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dpo(lhs, c.deltas), c.expected) << c.name;
}

TEST(ReactionDpo, ErrorValuesAndDebugForms) {
  const Molecule lhs = Pattern();
  // Atom 3 takes part in bonds 2 and 3 and in the noncovalent bond. Two of these are removed with
  // it, which leaves bond 3 as the only possible contradiction.
  const auto r = vesk::ir::check_reaction_dpo(lhs, Deltas({ARem(3, Carbon(0)), BRem(2, 2, 3), NRem(0, 3, 7)}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (DpoContradiction{DpoContradiction::DanglingBond{AtomId(3), BondId(3)}}));
  EXPECT_EQ(r.error().deleted_atom(), AtomId(3));
  // dangling() returns a family-neutral Entity, so a caller can handle the result without knowing
  // which alternative the error holds.
  EXPECT_EQ(r.error().dangling(), Entity(BondId(3)));
  EXPECT_EQ(vesk::debug(r.error()), "DanglingBond { deleted_atom: AtomId(3), bond: BondId(3) }");

  // The four families besides plain bonds, built directly without running the check. The atom is 1
  // and the entity 2 throughout, so mixing up the two fields would change the result.
  const DpoContradiction all[] = {
      {DpoContradiction::DanglingDativeBond{AtomId(1), DativeBondId(2)}},
      {DpoContradiction::DanglingAromaticSystem{AtomId(1), AromaticSystemId(2)}},
      {DpoContradiction::DanglingMulticenterBond{AtomId(1), MulticenterBondId(2)}},
      {DpoContradiction::DanglingNoncovalentBond{AtomId(1), NoncovalentBondId(2)}},
  };
  // Matched by position with the errors above and the entities below. A new alternative needs an
  // entry at the same place in all three arrays, since the loop bound comes from the first one
  // only.
  const char* debug_texts[] = {
      "DanglingDativeBond { deleted_atom: AtomId(1), dative_bond: DativeBondId(2) }",
      "DanglingAromaticSystem { deleted_atom: AtomId(1), aromatic_system: AromaticSystemId(2) }",
      "DanglingMulticenterBond { deleted_atom: AtomId(1), multicenter_bond: MulticenterBondId(2) }",
      "DanglingNoncovalentBond { deleted_atom: AtomId(1), noncovalent_bond: NoncovalentBondId(2) }",
  };
  const Entity dangling[] = {Entity(DativeBondId(2)), Entity(AromaticSystemId(2)), Entity(MulticenterBondId(2)),
                             Entity(NoncovalentBondId(2))};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(vesk::debug(all[i]), debug_texts[i]);
    EXPECT_EQ(all[i].dangling(), dangling[i]);
    EXPECT_EQ(all[i].deleted_atom(), AtomId(1));
  }
}

TEST(ReactionDpo, RemovedAtomOutsideThePatternStops) {
  const Molecule lhs = Pattern();
  // A removed atom has to exist in the pattern; otherwise the dangling check stops the program and
  // returns no error value. The integrity check reports the same list as an unavailable atom, so
  // running it first turns this case into an ordinary error.
  EXPECT_EQ(vesk_test::stop_message([&] { (void)vesk::ir::check_reaction_dpo(lhs, Deltas({ARem(9, Carbon(0))})); }),
            "atom id must refer to an atom in this molecule");
  // Removed relation ids outside the pattern touch no pattern atom.
  EXPECT_EQ(Dpo(lhs, {BRem(40, 0, 1), NRem(7, 0, 1), ARem(8, Carbon(0))}), "ok");
}

}  // namespace
