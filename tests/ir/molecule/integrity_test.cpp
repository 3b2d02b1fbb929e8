/*
 * Builds small molecules, sound and faulty, and compares the outcome of the integrity rules with
 * exact message text, so both the wording and the choice of which fault is reported first are
 * fixed here. Most cases go through entries: a table row makes the entries, a helper turns the
 * construction result into one string, and that string is compared. The rest put a molecule
 * together from parts and call the integrity check directly, which reaches states that entries
 * can't express, such as a wrong number of stored values. The last test compares the check with a
 * plain walk over random bond lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "molecule_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;
using vesk::ir::StereoTerm;

// Sets the configuration and leaves the rest of the form at its defaults, so a case built on it
// can fail only through its coset or its frame. The kind asks for four ligands and a coset of 0 or
// 1.
StereoAtomForm Tetrahedral(StereoCoset coset) {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, std::move(coset));
  return f;
}

// Folds success and failure into one string, so a single comparison covers both. Only one message
// comes back: an entry set with several faults shows just the one reported first.
std::string Build(MoleculeEntries e) {
  auto m = Molecule::try_from_entries(std::move(e));
  return m ? "ok" : m.error().message();
}

// One row of the rule table. The entries are made by a function, so each row gets a fresh set that
// can be moved into the molecule; an expected value of "ok" means the molecule must be accepted.
struct Case {
  const char* name;
  std::function<MoleculeEntries()> entries;
  std::string expected;
};

TEST(Integrity, EveryRuleFromEntries) {
  const Case cases[] = {
      {"self bond",
       [] {
         auto e = WithAtoms(3);
         e.bonds = {Bond(1, 1)};
         return e;
       },
       "bond 0: participant atom AtomId(1) is duplicated"},
      {"parallel bonds",
       [] {
         auto e = WithAtoms(3);
         // The second bond has its ends the other way round: a pair counts as repeated whatever
         // its direction, and the message gives the lower atom first.
         e.bonds = {Bond(1, 2), Bond(2, 1)};
         return e;
       },
       "bond: parallel bonds on atoms [AtomId(1), AtomId(2)]"},
      {"acceptor among donors",
       [] {
         auto e = WithAtoms(3);
         // Donors and acceptor count together as participants, so atom 1 appears twice although
         // the donor list itself has no repeat.
         e.dative_bonds = {DativeBondEntry{Ids({0, 1}), AtomId(1), {}}};
         return e;
       },
       "dative bond 0: participant atom AtomId(1) is duplicated"},
      {"parallel datives",
       [] {
         auto e = WithAtoms(3);
         // The donor lists {1} and {2, 1} differ, but one common donor with the same acceptor is
         // enough for a clash.
         e.dative_bonds = {DativeBondEntry{Ids({1}), AtomId(0), {}}, DativeBondEntry{Ids({2, 1}), AtomId(0), {}}};
         return e;
       },
       "dative bond: parallel datives to acceptor AtomId(0) sharing donor AtomId(1)"},
      {"datives to different acceptors",
       [] {
         auto e = WithAtoms(3);
         // The same donor may serve several acceptors; the rule looks at donor and acceptor
         // together.
         e.dative_bonds = {DativeBondEntry{Ids({1}), AtomId(0), {}}, DativeBondEntry{Ids({1}), AtomId(2), {}}};
         return e;
       },
       "ok"},
      {"aromatic overlap",
       [] {
         auto e = WithAtoms(6);
         // Aromatic systems may not share even one atom. Multicenter bonds are treated
         // differently: there only an identical member set is refused.
         e.aromatic_systems = {AromaticSystemEntry{Ids({1, 2, 3}), {}}, AromaticSystemEntry{Ids({3, 4, 5}), {}}};
         return e;
       },
       "aromatic systems: overlap on atom AtomId(3)"},
      {"aromatic repeated member",
       [] {
         auto e = WithAtoms(3);
         e.aromatic_systems = {AromaticSystemEntry{Ids({1, 2, 1}), {}}};
         return e;
       },
       "aromatic system 0: participant atom AtomId(1) is duplicated"},
      {"electron counts too short",
       [] {
         auto e = WithAtoms(3);
         e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::from_electrons({1, 1})}};
         return e;
       },
       "aromatic system 0: electron-count vector has length 2, expected 3"},
      {"undetermined electron counts",
       [] {
         auto e = WithAtoms(3);
         // The default form leaves the counts undetermined, so there is no length to hold against
         // the three members.
         e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), {}}};
         return e;
       },
       "ok"},
      {"aromatic system without members",
       [] {
         auto e = WithAtoms(3);
         // The first system is sound, so the index 1 in the message shows that the faulty entry is
         // named by its position in its family.
         e.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), {}}, AromaticSystemEntry{{}, {}}};
         return e;
       },
       "aromatic system 1: has no member atoms"},
      {"memberless system with empty electron counts",
       [] {
         auto e = WithAtoms(1);
         // Zero counts for zero members agree in length, so the length rule alone would let this
         // through; having no members needs a rule of its own.
         e.aromatic_systems = {AromaticSystemEntry{{}, AromaticSystemForm::from_electrons({})}};
         return e;
       },
       "aromatic system 0: has no member atoms"},
      {"multicenter bond without members",
       [] {
         auto e = WithAtoms(3);
         // One count for no members breaks the length rule too, yet the missing members are what
         // is reported.
         e.multicenter_bonds = {MulticenterBondEntry{{}, MulticenterBondForm::from_electrons({2})}};
         return e;
       },
       "multicenter bond 0: has no member atoms"},
      {"identical multicenter bonds",
       [] {
         auto e = WithAtoms(4);
         // Members are compared as a set: {1, 2, 3} and {3, 2, 1} are the same bond, and the
         // message lists them in ascending order.
         e.multicenter_bonds = {MulticenterBondEntry{Ids({1, 2, 3}), {}}, MulticenterBondEntry{Ids({3, 2, 1}), {}}};
         return e;
       },
       "multicenter bonds: identical participant set [AtomId(1), AtomId(2), AtomId(3)]"},
      {"different multicenter bonds",
       [] {
         auto e = WithAtoms(5);
         // Sharing atoms 1 and 2 is allowed, since the third members differ.
         e.multicenter_bonds = {MulticenterBondEntry{Ids({1, 2, 3}), {}}, MulticenterBondEntry{Ids({1, 2, 4}), {}}};
         return e;
       },
       "ok"},
      {"multicenter counts",
       [] {
         auto e = WithAtoms(3);
         e.multicenter_bonds = {MulticenterBondEntry{Ids({0, 1}), MulticenterBondForm::from_electrons({1, 1, 0})}};
         return e;
       },
       "multicenter bond 0: electron-count vector has length 3, expected 2"},
      {"noncovalent self",
       [] {
         auto e = WithAtoms(3);
         e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(1), AtomId(1), {}}};
         return e;
       },
       "noncovalent bond 0: participant atom AtomId(1) is duplicated"},
      {"parallel noncovalent",
       [] {
         auto e = WithAtoms(3);
         e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(2), AtomId(1), {}},
                                NoncovalentBondEntry{AtomId(1), AtomId(2), {}}};
         return e;
       },
       "noncovalent bond: parallel bonds on atoms [AtomId(1), AtomId(2)]"},
      {"site among ligands",
       [] {
         auto e = WithAtoms(5);
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0, 4, 2, 3}), {}}};
         return e;
       },
       "stereo atom 0: participant atom AtomId(4) is duplicated"},
      {"implicit hydrogen of the site",
       [] {
         auto e = WithAtoms(5);
         auto frame = Frame({0, 1, 2});
         // This ligand names the site atom 4 itself, but as the atom that carries the hydrogen, so
         // it isn't a repeated participant. It is also the fourth ligand, which the tetrahedral
         // kind needs.
         frame.push_back(StereoLigand{AtomId(4), StereoLigandKind::ImplicitHydrogen});
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), frame, Tetrahedral(StereoCoset::lit(1))}};
         return e;
       },
       "ok"},
      {"duplicate stereo atom site",
       [] {
         auto e = WithAtoms(5);
         // The frames differ; the site alone decides that the two entries clash.
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0}), {}}, StereoAtomEntry{AtomId(4), Frame({1}), {}}};
         return e;
       },
       "stereo atom: duplicate site AtomId(4)"},
      {"duplicate stereo bond site",
       [] {
         auto e = WithAtoms(5);
         // Four bonds give the ids 0 to 3, so the site exists and the check gets as far as the
         // duplicate.
         e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3), Bond(3, 4)};
         e.stereo_bonds = {StereoBondEntry{BondId(3), Frame({0}), {}}, StereoBondEntry{BondId(3), Frame({1}), {}}};
         return e;
       },
       "stereo bond: duplicate site BondId(3)"},
      {"frame size",
       [] {
         auto e = WithAtoms(5);
         // The coset is open but the kind is known, and the kind alone fixes the frame size.
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0, 1, 2}), Tetrahedral(StereoCoset::undetermined())}};
         return e;
       },
       "stereo atom 0: stereo frame has 3 ligands, expected 4 for Tetrahedral"},
      {"undetermined configuration, any frame",
       [] {
         auto e = WithAtoms(5);
         // Without a kind no frame size is expected. The molecule has no bonds either, so ligands
         // need not be bonded to the site to be accepted.
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0, 1}), {}}};
         return e;
       },
       "ok"},
      {"coset out of range",
       [] {
         auto e = WithAtoms(5);
         // The upper bound is exclusive: 2 is refused, while the implicit hydrogen case above
         // passes with 1.
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0, 1, 2, 3}), Tetrahedral(StereoCoset::lit(2))}};
         return e;
       },
       "stereo atom 0: coset 2 is outside 0..2 for Tetrahedral"},
      {"coset set out of range",
       [] {
         auto e = WithAtoms(5);
         // Each member of the set must be in range. Here 0 passes and 5 is the first outside, so 7
         // is not mentioned.
         e.stereo_atoms = {
             StereoAtomEntry{AtomId(4), Frame({0, 1, 2, 3}), Tetrahedral(StereoCoset::lit_set({0, 5, 7}))}};
         return e;
       },
       "stereo atom 0: coset 5 is outside 0..2 for Tetrahedral"},
      {"term permutation degree",
       [] {
         auto e = WithAtoms(5);
         // The permutation moves three positions while the frame has four. It sits two levels
         // down, inside apply and swap, and the literal 0 is in range, so the degree is the only
         // fault and the check must descend to find it.
         const auto p = vesk::chem::Permutation::from_image({1, 0, 2});
         e.stereo_atoms = {StereoAtomEntry{
             AtomId(4), Frame({0, 1, 2, 3}),
             Tetrahedral(StereoCoset::term(StereoTerm::swap(StereoTerm::apply(StereoTerm::lit(0), p))))}};
         return e;
       },
       "stereo atom 0: permutation has degree 3, expected 4 for the stored ligand frame"},
      {"term literal out of range",
       [] {
         auto e = WithAtoms(5);
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0, 1, 2, 3}),
                                           Tetrahedral(StereoCoset::term(StereoTerm::mirror(StereoTerm::lit(3))))}};
         return e;
       },
       "stereo atom 0: coset 3 is outside 0..2 for Tetrahedral"},
      {"topicity position",
       [] {
         auto e = WithAtoms(5);
         StereoAtomForm f;
         // The pair holds positions in the frame, not atom ids: four ligands give positions 0 to
         // 3, so 4 is refused although an atom 4 exists. The limit comes from the stored frame,
         // since the configuration is left undetermined.
         f.constraints =
             vesk::ir::StereoAtomConstraintsForm({vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>::Topicity{
                 vesk::ir::TopicityForm{vesk::ir::StereoLigandPair::of(0, 4), {}}}});
         e.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({0, 1, 2, 3}), f}};
         return e;
       },
       "stereo atom 0: ligand position 4 is outside 0..4"},
      {"constraint on a missing stereo atom",
       [] {
         auto e = WithAtoms(5);
         e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1}), {}}, StereoAtomEntry{AtomId(1), Frame({2}), {}}};
         e.constraints = {Constraint(
             Constraint::StereoAtom{StereoAtomId(7), StereoKind::Tetrahedral,
                                    vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>::Stereogenicity{{}}})};
         return e;
       },
       "molecule references unavailable stereo atom 7"},
      {"stereo leaf of the wrong kind",
       [] {
         auto e = WithAtoms(5);
         // On its own this stereo atom would pass, as its configuration is open. The constraint
         // below names the tetrahedral kind, and the three ligands are then measured against that.
         e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3}), {}}};
         e.constraints = {Constraint(
             Constraint::StereoAtom{StereoAtomId(0), StereoKind::Tetrahedral,
                                    vesk::ir::StereoConstraintFamily<vesk::ir::StereoAtomTag>::Stereogenicity{{}}})};
         return e;
       },
       "stereo atom 0: stereo frame has 3 ligands, expected 4 for Tetrahedral"},
      {"bonds are checked before aromatic systems",
       [] {
         auto e = WithAtoms(6);
         // Both families are faulty, and the bond fault is reported although it is the last bond
         // in its list: the order of families comes before the order of entries.
         e.aromatic_systems = {AromaticSystemEntry{Ids({1, 2, 3}), {}}, AromaticSystemEntry{Ids({3, 4, 5}), {}}};
         e.bonds = {Bond(0, 1), Bond(4, 5), Bond(1, 0)};
         return e;
       },
       "bond: parallel bonds on atoms [AtomId(0), AtomId(1)]"},
      {"an earlier bond's fault comes first",
       [] {
         auto e = WithAtoms(4);
         // Bond 1 is a self bond and bond 2 repeats bond 0; the lower index wins, whichever rule
         // it breaks.
         e.bonds = {Bond(0, 1), Bond(3, 3), Bond(1, 0)};
         return e;
       },
       "bond 1: participant atom AtomId(3) is duplicated"},
      {"relational operand names a missing atom",
       [] {
         auto e = WithAtoms(3);
         e.dative_bonds = {DativeBondEntry{Ids({1}), AtomId(0), {}}};
         // The dative bond 0 and the atom 1 exist, so only the second atom of the operand list is
         // at fault.
         e.constraints = {Constraint(vesk::ir::RelationalConstraint(
             vesk::ir::RelationalConstraint::DativeBondDonors{DativeBondId(0), Ids({1, 9})}))};
         return e;
       },
       "molecule references unavailable atom 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.entries()), c.expected) << c.name;
}

// Long member lists take the hashed paths of the duplicate rules.
TEST(Integrity, LongMemberLists) {
  std::vector<AtomId> many;
  for (std::uint32_t i = 0; i < 40; ++i) many.push_back(AtomId(i));
  auto e = WithAtoms(41);
  // The two identical bonds are kept apart by a short one that shares atom 0 with them, so the
  // match must be found between entries that are not neighbours.
  e.multicenter_bonds = {MulticenterBondEntry{many, {}}, MulticenterBondEntry{Ids({0, 40}), {}},
                         MulticenterBondEntry{many, {}}};
  std::string expected = "multicenter bonds: identical participant set [";
  for (std::uint32_t i = 0; i < 40; ++i) expected += (i ? ", AtomId(" : "AtomId(") + std::to_string(i) + ")";
  EXPECT_EQ(Build(e), expected + "]");
  // The repeat of atom 23 stands at the very end, far from its first place at index 23, in a list
  // of 41 members.
  many.push_back(AtomId(23));
  auto d = WithAtoms(41);
  d.multicenter_bonds = {MulticenterBondEntry{Ids({1, 2}), {}}, MulticenterBondEntry{many, {}}};
  EXPECT_EQ(Build(std::move(d)), "multicenter bond 1: participant atom AtomId(23) is duplicated");
}

// Checks molecules put together from parts, where the number of stored values can disagree with
// the graph.
TEST(Integrity, ValueCounts) {
  using vesk::ir::AromaticSystemSet;
  const auto m1 = Molecule::from_parts(vesk::graph::Graph::new_(3, {}), std::vector<vesk::ir::AtomForm>(2), {}, {}, {},
                                       {}, {}, {}, {}, {});
  EXPECT_EQ(vesk::ir::check_integrity(m1)->message(), "molecule stores 2 Atom values for 3 graph entities");
  // The three atom values are right here, so the check passes the atoms and stops at the single
  // edge without a bond value.
  const auto m2 = Molecule::from_parts(vesk::graph::Graph::new_(3, {{vesk::NodeId(0), vesk::NodeId(1)}}),
                                       std::vector<vesk::ir::AtomForm>(3), {}, {}, {}, {}, {}, {}, {}, {});
  EXPECT_EQ(vesk::ir::check_integrity(m2)->message(), "molecule stores 0 Bond values for 1 graph entities");
  // Parts put together without the entry checks: the integrity check finds
  // the missing atom itself, donors before the acceptor.
  using vesk::NodeId;
  // Both atoms are missing from a graph of three. The message names 9, the donor, although the
  // acceptor 7 is written first.
  const auto m3 =
      Molecule::from_parts(vesk::graph::Graph::new_(3, {}), std::vector<vesk::ir::AtomForm>(3), {},
                           vesk::ir::DativeBondSet::new_({{{NodeId(7)}, {NodeId(9)}, {}}}), {}, {}, {}, {}, {}, {});
  EXPECT_EQ(vesk::ir::check_integrity(m3)->message(), "molecule references unavailable atom 9");
  EXPECT_FALSE(vesk::ir::check_integrity(Molecule()));
}

// Fixes the order in which missing references are reported. The message gives only the kind and id
// of what is missing, so rows with two missing ids use different numbers to show which was met
// first.
TEST(Construction, ReferenceCheckOrder) {
  struct Ref {
    const char* name;
    std::function<MoleculeEntries()> entries;
    std::string expected;
  };
  const Ref cases[] = {
      {"second end",
       [] {
         auto e = WithAtoms(3);
         e.bonds = {Bond(0, 5)};
         return e;
       },
       "molecule references unavailable atom 5"},
      {"first end first",
       [] {
         auto e = WithAtoms(3);
         e.bonds = {Bond(5, 7)};
         return e;
       },
       "molecule references unavailable atom 5"},
      {"donors before acceptor",
       [] {
         auto e = WithAtoms(3);
         e.dative_bonds = {DativeBondEntry{Ids({9}), AtomId(8), {}}};
         return e;
       },
       "molecule references unavailable atom 9"},
      {"bonds before datives",
       [] {
         auto e = WithAtoms(3);
         // The dative bond is assigned first and has missing atoms as well, but the order of
         // assignment has no influence: bonds are looked at first.
         e.dative_bonds = {DativeBondEntry{Ids({9}), AtomId(8), {}}};
         e.bonds = {Bond(0, 4)};
         return e;
       },
       "molecule references unavailable atom 4"},
      {"stereo bond site",
       [] {
         auto e = WithAtoms(5);
         // The four bonds end at id 3, so the site below is just one past the last.
         e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3), Bond(3, 4)};
         e.stereo_bonds = {StereoBondEntry{BondId(4), Frame({0}), {}}};
         return e;
       },
       "molecule references unavailable bond 4"},
      {"constraint family",
       [] {
         auto e = WithAtoms(3);
         e.constraints = {Constraint(Constraint::AromaticSystem{
             AromaticSystemId(0), vesk::ir::AromaticSystemConstraintFamily::ElectronCount{Lit(6)}})};
         return e;
       },
       "molecule references unavailable aromatic system 0"},
      {"parallel bonds are found later",
       [] {
         auto e = WithAtoms(3);
         // Every atom named here exists, so the reference checks pass and the repeated pair is
         // reported by the integrity rules.
         e.bonds = {Bond(1, 2), Bond(1, 2)};
         return e;
       },
       "bond: parallel bonds on atoms [AtomId(1), AtomId(2)]"},
  };
  for (const Ref& c : cases) EXPECT_EQ(Build(c.entries()), c.expected) << c.name;
  // The same fault through the other entry point: from_entries stops the program with a prefixed
  // message where try_from_entries returns the error.
  EXPECT_EQ(vesk_test::stop_message([] {
              auto e = WithAtoms(3);
              e.bonds = {Bond(0, 5)};
              (void)Molecule::from_entries(std::move(e));
            }),
            "invalid molecule entries: molecule references unavailable atom 5");
}

}  // namespace

namespace {

// Random bond lists over a few atoms, self-loops and repeated pairs among
// them, put together without the entry checks: the check reports the first
// bond that loops or repeats an earlier bond's pair, as a walk of the bonds
// in order finds it, and nothing where there is none.
TEST(Integrity, FirstBondFaultOnRandomGraphs) {
  // The fixed seed makes each run draw the same graphs, so the round number in a failure is enough
  // to find its case again.
  std::mt19937 rng(77);
  for (int round = 0; round < 400; ++round) {
    // Between 1 and 8 atoms and 0 to 11 bonds: small enough for repeats to be common, with the
    // empty bond list included. With a single atom every bond is a self-loop.
    const std::uint32_t n = 1 + rng() % 8;
    const std::uint32_t m = rng() % 12;
    std::vector<vesk::graph::Endpoints> ends;
    for (std::uint32_t i = 0; i < m; ++i) {
      const auto a = static_cast<std::uint32_t>(rng() % n);
      // Mostly distinct ends, so that many graphs are simple.
      const auto b = rng() % 6 == 0 ? a : static_cast<std::uint32_t>(rng() % n);
      ends.emplace_back(vesk::NodeId(a), vesk::NodeId(b));
    }
    // The walk stops at the first fault; without the breaks a later one would overwrite the
    // message.
    std::string expected = "ok";
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (std::uint32_t i = 0; i < m; ++i) {
      // Ordering the ends makes direction irrelevant: bonds 2-5 and 5-2 both become the pair (2,
      // 5), and the second insertion then fails.
      const std::uint32_t a = std::min(ends[i].first.value, ends[i].second.value);
      const std::uint32_t b = std::max(ends[i].first.value, ends[i].second.value);
      if (a == b) {
        expected = "bond " + std::to_string(i) + ": participant atom AtomId(" + std::to_string(a) + ") is duplicated";
        break;
      }
      if (!seen.insert({a, b}).second) {
        expected =
            "bond: parallel bonds on atoms [AtomId(" + std::to_string(a) + "), AtomId(" + std::to_string(b) + ")]";
        break;
      }
    }
    const auto g = vesk::graph::Graph::new_(n, ends);
    // The value lists match the graph's n atoms and m bonds, otherwise the count rule would answer
    // before the bond rules. The other families stay empty, so only bonds can be at fault.
    const auto mol = Molecule::from_parts(g, std::vector<vesk::ir::AtomForm>(n), std::vector<vesk::ir::BondForm>(m), {},
                                          {}, {}, {}, {}, {}, {});
    const auto fault = vesk::ir::check_integrity(mol);
    EXPECT_EQ(fault ? fault->message() : "ok", expected) << "round " << round;
    // With nothing but bonds present, a fault must appear exactly when the graph has a loop or a
    // parallel edge, which gives a second test independent of the message.
    EXPECT_EQ(!fault, g.is_simple()) << "round " << round;
  }
}

}  // namespace
