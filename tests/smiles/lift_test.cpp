// Lifting the table form into the molecule model: atom and bond forms,
// tetrahedral and cis/trans stereo in their fixed frames, and the lifting's
// errors.

#include "vesk/smiles/lift.hpp"

#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/ir/molecule/entries.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

using namespace vesk::smiles;
using vesk::AtomId;
using vesk::BondId;
namespace ir = vesk::ir;

ir::Molecule lift_ok(std::string_view text, SmilesSyntaxFlags flags = OPENSMILES) {
  auto t = Smiles::parse_bytes_with(text, {flags});
  EXPECT_TRUE(t.has_value()) << text;
  if (!t) return {};
  auto m = try_into_ir(*t);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  return m ? std::move(*m) : ir::Molecule{};
}

std::string lift_error(std::string_view text) {
  auto t = Smiles::parse_bytes_with(text, {});
  if (!t) return "parse: " + t.error().message();
  auto m = try_into_ir(*t);
  return m ? "lifted" : m.error().message();
}

// The tetrahedral coset of an atom: -1 without stereo.
int tetrahedral(const ir::Molecule& m, std::uint32_t atom) {
  const auto* f = m.atom_forms()[atom].constraints.tetrahedral_stereo();
  if (f == nullptr) return -1;
  for (int k = 0; k < 2; ++k)
    if (*f == ir::TetrahedralStereoForm::configuration(static_cast<std::uint32_t>(k))) return k;
  return -2;
}

int cis_trans(const ir::Molecule& m, std::uint32_t bond) {
  const auto* f = m.bond_forms()[bond].constraints.cis_trans_stereo();
  if (f == nullptr) return -1;
  for (int k = 0; k < 2; ++k)
    if (*f == ir::CisTransStereoForm::configuration(static_cast<std::uint32_t>(k))) return k;
  return -2;
}

bool aromatic_bond(const ir::Molecule& m, std::uint32_t bond) {
  return m.bond_forms()[bond].constraints.aromatic() == ir::BooleanForm::lit(true);
}

TEST(SmilesLift, AtomForms) {
  const ir::Molecule c = lift_ok("C");
  const ir::AtomForm& a = c.atom_forms()[0];
  EXPECT_EQ(a.element, ir::ElementForm::lit(vesk::chem::Element::C));
  EXPECT_EQ(a.charge, ir::NumForm::lit(0));
  EXPECT_EQ(a.isotope_mass, ir::IsotopeMassForm::natural());
  EXPECT_EQ(a.implicit_hydrogens, ir::NumForm::undetermined());
  EXPECT_EQ(a.unpaired_electrons.count, ir::NumForm::lit(0));
  ASSERT_NE(a.constraints.aromatic_valence(), nullptr);
  EXPECT_EQ(*a.constraints.aromatic_valence(), ir::AromaticValenceForm::absent());

  const ir::Molecule bracket = lift_ok("[13CH3-]");
  const ir::AtomForm& b = bracket.atom_forms()[0];
  EXPECT_EQ(b.implicit_hydrogens, ir::NumForm::lit(3));
  EXPECT_EQ(b.isotope_mass, ir::IsotopeMassForm::lit(13));
  EXPECT_EQ(b.charge, ir::NumForm::lit(-1));
  EXPECT_EQ(b.unpaired_electrons.count, ir::NumForm::undetermined());
  EXPECT_EQ(lift_ok("[C]").atom_forms()[0].implicit_hydrogens, ir::NumForm::lit(0));

  const ir::Molecule wildcard = lift_ok("*");
  const ir::AtomForm& w = wildcard.atom_forms()[0];
  EXPECT_EQ(w.element, ir::ElementForm::undetermined());
  EXPECT_EQ(w.constraints.aromatic_valence(), nullptr);
}

TEST(SmilesLift, AromaticRingBonds) {
  const ir::Molecule m = lift_ok("c1ccccc1");
  ASSERT_EQ(m.bond_count(), 6u);
  for (std::uint32_t b = 0; b < 6; ++b) {
    EXPECT_EQ(m.bond_forms()[b].order, ir::NumForm::lit(1));
    EXPECT_TRUE(aromatic_bond(m, b));
  }
  for (const ir::AtomForm& a : m.atom_forms())
    EXPECT_EQ(*a.constraints.aromatic_valence(), ir::AromaticValenceForm::present(ir::NumForm::undetermined()));
  EXPECT_EQ(lift_ok("C~C", LENIENT).bond_forms()[0].order, ir::NumForm::undetermined());
}

// An unwritten bond between aromatic atoms that lies on no cycle is single;
// a written ':' and unwritten bonds on rings stay aromatic.
TEST(SmilesLift, UnwrittenAromaticBridgeIsSingle) {
  const ir::Molecule biphenyl = lift_ok("c1ccccc1c1ccccc1");
  ASSERT_EQ(biphenyl.bond_count(), 13u);
  int single = 0;
  for (std::uint32_t b = 0; b < 13; ++b) {
    const auto ends = biphenyl.bond(BondId(b)).atoms;
    const bool link = ends.first == AtomId(5) && ends.second == AtomId(6);
    EXPECT_EQ(aromatic_bond(biphenyl, b), !link) << b;
    EXPECT_EQ(biphenyl.bond_forms()[b].order, ir::NumForm::lit(1));
    single += link;
  }
  EXPECT_EQ(single, 1);

  const ir::Molecule written = lift_ok("c1ccccc1:c1ccccc1");
  for (std::uint32_t b = 0; b < 13; ++b) EXPECT_TRUE(aromatic_bond(written, b)) << b;
  // Two aromatic atoms joined by an unwritten bond outside any ring.
  EXPECT_FALSE(aromatic_bond(lift_ok("cc"), 0));
  // Bridged through an ordinary ring bond: on a cycle, aromatic.
  const ir::Molecule ring = lift_ok("[Fe]2-c1ccccc1c1ccccc1-2");
  const ir::Molecule dative = lift_ok("[Fe]2<-c1ccccc1c1ccccc1<-2", LENIENT);
  auto link_aromatic = [](const ir::Molecule& m) {
    for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
      const auto ends = m.bond(BondId(b)).atoms;
      if (ends.first == AtomId(6) && ends.second == AtomId(7)) return aromatic_bond(m, b);
    }
    ADD_FAILURE() << "no link bond";
    return false;
  };
  EXPECT_TRUE(link_aromatic(ring));
  // Dative bonds are relations, not part of the graph's cycles.
  EXPECT_EQ(dative.dative_bond_count(), 2u);
  EXPECT_FALSE(link_aromatic(dative));
}

TEST(SmilesLift, TetrahedralMarks) {
  EXPECT_EQ(tetrahedral(lift_ok("[C@@H](F)(Cl)Br"), 0), 1 - tetrahedral(lift_ok("[C@H](F)(Cl)Br"), 0));
  EXPECT_EQ(tetrahedral(lift_ok("[C@TH1](F)(Cl)(Br)I"), 0), tetrahedral(lift_ok("[C@](F)(Cl)(Br)I"), 0));
  EXPECT_EQ(tetrahedral(lift_ok("[C@TH2](F)(Cl)(Br)I"), 0), tetrahedral(lift_ok("[C@@](F)(Cl)(Br)I"), 0));
  // Canonical frame: neighbours ascending. [C@](F)(Cl)(Br)I is written in
  // that order, so its coset is the written one.
  EXPECT_EQ(tetrahedral(lift_ok("[C@](F)(Cl)(Br)I"), 0), 0);
  EXPECT_EQ(tetrahedral(lift_ok("F[C@](Cl)(Br)I"), 1), 0);
  // Three neighbours after a preceding atom: the implicit ligand is second,
  // so F[C@H](Cl)Br (F, H, Cl, Br) is an even rearrangement of (F, Cl, Br, H).
  EXPECT_EQ(tetrahedral(lift_ok("F[C@H](Cl)Br"), 1), 0);
  EXPECT_EQ(tetrahedral(lift_ok("F[C@](Cl)Br"), 1), 0);
  // No preceding atom: the implicit ligand comes first.
  EXPECT_EQ(tetrahedral(lift_ok("[C@H](F)(Cl)Br"), 0), 1);
  EXPECT_EQ(tetrahedral(lift_ok("[C@AL1](F)(Cl)Br"), 0), -1);
  EXPECT_EQ(tetrahedral(lift_ok("[C@SP1](F)(Cl)Br"), 0), -1);
}

// The written order follows the text: a ring-closure neighbour takes its
// place at its label, and an atom with no preceding atom (also after '.')
// puts its implicit ligand first.
TEST(SmilesLift, StereoFrameFollowsTheText) {
  EXPECT_EQ(tetrahedral(lift_ok("C1OCC[C@H]1F"), 4), tetrahedral(lift_ok("C1OCC[C@@H](F)1"), 4));
  EXPECT_NE(tetrahedral(lift_ok("C1OCC[C@H]1F"), 4), tetrahedral(lift_ok("C1OCC[C@H](F)1"), 4));
  EXPECT_EQ(tetrahedral(lift_ok("C.[C@@H](Cl)(F)Br"), 1), tetrahedral(lift_ok("[C@@H](Cl)(F)Br"), 0));
  // A ring opened at the centre: its neighbour sits at the opening label.
  EXPECT_EQ(tetrahedral(lift_ok("F[C@]1(Cl)CCC1"), 1), tetrahedral(lift_ok("F[C@@](Cl)1CCC1"), 1));
  // Two labels at one atom, closed in either order.
  EXPECT_NE(tetrahedral(lift_ok("C1CC2CC[C@]12F"), 5), tetrahedral(lift_ok("C1CC2CC[C@]21F"), 5));
  EXPECT_EQ(tetrahedral(lift_ok("C1CC2CC[C@]12F"), 5), tetrahedral(lift_ok("C1CC2CC[C@@]21F"), 5));
  EXPECT_EQ(tetrahedral(lift_ok("C1CC2CC[C@]12F"), 5), tetrahedral(lift_ok("C1CC2CC[C@@]1(F)2"), 5));
}

TEST(SmilesLift, CisTrans) {
  EXPECT_EQ(cis_trans(lift_ok("F/C=C/F"), 1), 1);
  EXPECT_EQ(cis_trans(lift_ok("F/C=C\\F"), 1), 0);
  EXPECT_EQ(cis_trans(lift_ok("C(/F)=C/F"), 1), 0);
  EXPECT_EQ(cis_trans(lift_ok("F/C(/F)=C/F"), 2), cis_trans(lift_ok("F/C(/F)=C/F"), 2));
  EXPECT_EQ(cis_trans(lift_ok("FC=CF"), 1), -1);
  EXPECT_EQ(cis_trans(lift_ok("F/C=C/C=C/C"), 1), 1);
  EXPECT_EQ(cis_trans(lift_ok("F/C=C/C=C/C"), 3), 1);
  // Ring closure carrying the mark.
  EXPECT_EQ(cis_trans(lift_ok("F/C=C/1.Cl1"), 1), cis_trans(lift_ok("F/C=C/Cl"), 1));
}

// The cis/trans coset of the bond between atoms x and y: -1 without stereo,
// -3 without such a bond.
int cis_trans_between(const ir::Molecule& m, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto [u, v] = m.bond(BondId(b)).atoms;
    if ((u == AtomId(x) && v == AtomId(y)) || (u == AtomId(y) && v == AtomId(x))) return cis_trans(m, b);
  }
  return -3;
}

std::size_t cis_trans_count(const ir::Molecule& m) {
  std::size_t n = 0;
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) n += cis_trans(m, b) != -1;
  return n;
}

// A double bond on a ring of fewer than eight atoms takes no cis/trans stereo
// from the marks around it: the ring fixes its geometry. From eight atoms on
// the marks count as on any double bond.
TEST(SmilesLift, SmallRingDoubleBondsTakeNoStereoFromMarks) {
  for (std::size_t size = 4; size <= 12; ++size) {
    // F/C1=C/C...C1: the ring double bond between atoms 1 and 2, F and the
    // ring atom after it on opposite sides.
    const std::string trans = "F/C1=C/" + std::string(size - 3, 'C') + "C1";
    const std::string cis = "F/C1=C\\" + std::string(size - 3, 'C') + "C1";
    EXPECT_EQ(cis_trans_between(lift_ok(trans), 1, 2), size < 8 ? -1 : 1) << trans;
    EXPECT_EQ(cis_trans_between(lift_ok(cis), 1, 2), size < 8 ? -1 : 0) << cis;
  }
  // The smallest ring through the bond decides: a five-membered ring inside a
  // nine-membered one, and a nine-membered ring whose chord misses the bond.
  EXPECT_EQ(cis_trans_between(lift_ok("F/C12=C/CCC2CCCC1"), 1, 2), -1);
  EXPECT_EQ(cis_trans_between(lift_ok("F/C1=C/CCC2CCC2CC1"), 1, 2), 1);
  // Rings of ordinary bonds only: a dative or hydrogen bond closes none.
  EXPECT_EQ(cis_trans_between(lift_ok("[Fe]1N/C=C/C1"), 2, 3), -1);
  EXPECT_EQ(cis_trans_between(lift_ok("[Fe]1<-N/C=C/C1", LENIENT), 2, 3), 1);
  EXPECT_EQ(cis_trans_between(lift_ok("O1/C=C/CO1 |H:0.4|", CHEMAXON), 1, 2), 1);
  EXPECT_EQ(cis_trans_between(lift_ok("O1/C=C/CO1"), 1, 2), -1);
  // 'ctu:' still leaves any double bond undetermined, marks or not; 'c:' and
  // 't:' give nothing, on a small ring or beside the marks of a large one.
  EXPECT_EQ(cis_trans_between(lift_ok("C1CC=CCC1 |ctu:2|", CHEMAXON), 2, 3), -2);
  EXPECT_EQ(cis_trans_between(lift_ok("F/C1=C/CC1 |ctu:1|", CHEMAXON), 1, 2), -2);
  EXPECT_EQ(cis_trans_between(lift_ok("F/C=C/F |ctu:1|", CHEMAXON), 1, 2), -2);
  EXPECT_EQ(cis_trans_between(lift_ok("C1CC=CCC1 |c:2|", CHEMAXON), 2, 3), -1);
  EXPECT_EQ(cis_trans_between(lift_ok("C1CC=CCC1 |t:2|", CHEMAXON), 2, 3), -1);
  EXPECT_EQ(cis_trans_between(lift_ok("C1CCCC/C=C/CCC1 |c:5|", CHEMAXON), 5, 6), 1);
  // In a three-membered ring the ends share a neighbour: no mark may stand
  // next to that bond.
  EXPECT_EQ(lift_error("F/C1=C/C1"), "directional bond 0 not adjacent to a stereogenic double bond");

  // The marks still serve the double bonds outside the ring: the two C=N of a
  // squaraine, and an azo N=N between Kekulé benzene rings.
  const ir::Molecule squaraine = lift_ok("C\\N=C/1\\C(\\C(=C1O)O)=N\\C");
  EXPECT_EQ(cis_trans_count(squaraine), 2u);
  EXPECT_GE(cis_trans_between(squaraine, 1, 2), 0);
  EXPECT_GE(cis_trans_between(squaraine, 3, 8), 0);
  const ir::Molecule azo = lift_ok("C1=CC=CC=C1/N=N/C1=CC=CC=C1");
  EXPECT_EQ(cis_trans_count(azo), 1u);
  EXPECT_EQ(cis_trans_between(azo, 6, 7), 1);

  // Marks written only around such a bond are accepted and give nothing, even
  // where they contradict each other; on an eight-membered ring the
  // contradiction is an error once the other end is marked too (with that
  // end unmarked the bond gets no configuration, and its ends are not
  // checked).
  EXPECT_EQ(cis_trans_count(lift_ok("F/C1=C/CC1")), 0u);
  EXPECT_EQ(lift_error("F/C1(\\Cl)=CCC1"), "lifted");
  EXPECT_EQ(lift_error("F/C1(\\Cl)=C/CC1"), "lifted");
  EXPECT_EQ(lift_error("F/C1(\\Cl)=C/CCCCCC1"), "contradictory cis/trans markers at atom 1");
  EXPECT_EQ(lift_error("F/C1(\\Cl)=CCCCCCC1"), "lifted");
}

// One atom at the end of many double bonds: each bond's reading looks up its
// ends' neighbours instead of gathering them again, so the reading stays
// proportional to the text (twenty thousand double bonds at one atom, beside
// one marked double bond elsewhere).
TEST(SmilesLift, ManyDoubleBondsAtOneAtom) {
  constexpr std::size_t kBranches = 20000;
  std::string text = "F/C=C/F.C";
  for (std::size_t i = 0; i < kBranches; ++i) text += "(=C/F)";
  text += "=C/F";
  const ir::Molecule m = lift_ok(text);
  ASSERT_EQ(m.bond_count(), 3 + 2 * (kBranches + 1));
  EXPECT_EQ(cis_trans_between(m, 1, 2), 1);
  // The hub's other ligands are double-bond partners, which carry no flag:
  // its double bonds take nothing from the marks at their far ends.
  EXPECT_EQ(cis_trans_count(m), 1u);
  // A mark at the hub itself reads for each of its double bonds alike.
  std::string marked = "F/C";
  for (std::size_t i = 0; i < kBranches; ++i) marked += "(=C/F)";
  marked += "=C/F";
  const ir::Molecule n = lift_ok(marked);
  EXPECT_EQ(cis_trans_count(n), kBranches + 1);
  EXPECT_EQ(cis_trans_between(n, 1, 2), cis_trans(lift_ok("F/C(=C/F)=C/F"), 1));
}

// The lifting keeps its working storage per thread: a text lifted first on a
// new thread, with nothing kept from earlier molecules, reads as it does
// after many others.
TEST(SmilesLift, FirstLiftOnAThreadReadsAsLaterOnes) {
  constexpr std::string_view kTexts[] = {"F/C1=CC/1",
                                         "F/C1=CC\\1",
                                         "F/C1=C/CC1",
                                         "F/C(\\F)=C/F",
                                         "C/N=c1/cccc[nH]1",
                                         "F/C1=CCCCCCC/1",
                                         "C\\N=C/1\\C(\\C(=C1O)O)=N\\C"};
  for (std::string_view text : kTexts) {
    const std::string later = lift_error(text);
    std::string first;
    std::thread([&] { first = lift_error(text); }).join();
    EXPECT_EQ(first, later) << text;
  }
  EXPECT_EQ(lift_error("F/C1=CC/1"), "directional bond 0 not adjacent to a stereogenic double bond");
}

// A direction mark between two aromatic atoms gives the bond a direction, not
// an order: it is read as the unwritten bond would be, aromatic on a ring
// and single on a bridge. So the ring bond that carries the mark next to an
// exocyclic double bond does not depend on the writing.
TEST(SmilesLift, DirectionMarkBetweenAromaticAtomsKeepsTheUnwrittenOrder) {
  for (std::string_view text : {"C/N=c1/cccc[nH]1", "c1ccc[nH]/c1=N\\C", "C/N=c/1cccc[nH]1"}) {
    const ir::Molecule m = lift_ok(text);
    std::size_t aromatic = 0;
    for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
      aromatic += aromatic_bond(m, b);
      EXPECT_EQ(m.bond_forms()[b].order, ir::NumForm::lit(m.bond_forms()[b].constraints.cis_trans_stereo() ? 2 : 1))
          << text << " bond " << b;
    }
    EXPECT_EQ(aromatic, 6u) << text;
    EXPECT_EQ(cis_trans_count(m), 1u) << text;
  }
  // On a bridge the marked bond is single, as an unwritten one would be.
  const ir::Molecule bridge = lift_ok("C/C=c(/c1ccccc1)C");
  EXPECT_FALSE(aromatic_bond(bridge, 2));
  EXPECT_EQ(bridge.bond_forms()[2].order, ir::NumForm::lit(1));
  EXPECT_EQ(cis_trans_between(bridge, 1, 2), 1);
}

TEST(SmilesLift, Errors) {
  EXPECT_EQ(lift_error("[C@@](F)(Cl)(Br)(I)C"), "tetrahedral stereo at atom 0 with 5 ligands, expected 3 or 4 ligands");
  EXPECT_EQ(lift_error("F[C@H]"), "tetrahedral stereo at atom 1 with 1 ligands, expected 3 or 4 ligands");
  EXPECT_EQ(lift_error("F/C=C"), "directional bond 0 not adjacent to a stereogenic double bond");
  EXPECT_EQ(lift_error("CC/C"), "directional bond 1 not adjacent to a stereogenic double bond");
  EXPECT_EQ(lift_error("C=C/F"), "directional bond 1 not adjacent to a stereogenic double bond");
  EXPECT_EQ(lift_error("F/C(\\F)=C/F"), "contradictory cis/trans markers at atom 1");
  EXPECT_EQ(lift_error("F/C(/F)=C/F"), "lifted");
  EXPECT_EQ(lift_error("[C@AL1]"), "lifted");
  const std::string parallel = lift_error("C1C1");
  EXPECT_NE(parallel, "lifted");
  auto t = Smiles::parse_bytes_with("C1C1", {});
  ASSERT_TRUE(t);
  auto m = try_into_ir(*t);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), RaiseError::Kind::Integrity);
  EXPECT_NE(lift_error("C11"), "lifted");
}

// A double bond whose one end carries no mark gets no configuration, and the
// marks at its other end are then not checked against each other: they
// belong to the double bonds beside it. The middle bond of each triene is
// unspecified, the flanking bonds keep their configurations (atoms on the
// same side: 0, opposite: 1).
TEST(SmilesLift, UnmarkedDoubleBondBetweenMarkedOnes) {
  struct Row {
    std::string_view text;
    std::array<std::uint32_t, 2> middle;
    std::vector<std::array<int, 3>> flanking;  // ends, coset
  };
  const Row rows[] = {
      {"CC=C(/C=C\\C)/C=C/C", {1, 2}, {{3, 4, 0}, {6, 7, 1}}},
      {"C/C=C\\C(=CC)/C=C/C", {3, 4}, {{1, 2, 0}, {6, 7, 1}}},
      {"C/C=C\\C(=NC)/C=C/C", {3, 4}, {{1, 2, 0}, {6, 7, 1}}},
      {"C/C=C\\C(=[O+]C)/C=C/C", {3, 4}, {{1, 2, 0}, {6, 7, 1}}},
      {"CC(C)=C\\C(=CC)/C", {1, 3}, {}},
  };
  for (const Row& row : rows) {
    const ir::Molecule m = lift_ok(row.text);
    EXPECT_EQ(cis_trans_between(m, row.middle[0], row.middle[1]), -1) << row.text;
    for (const auto& [a, b, coset] : row.flanking)
      EXPECT_EQ(cis_trans_between(m, static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)), coset) << row.text;
    EXPECT_EQ(cis_trans_count(m), row.flanking.size()) << row.text;
  }
  // Marked at both ends, the same marks contradict each other.
  EXPECT_EQ(lift_error("F/C(\\F)=C/F"), "contradictory cis/trans markers at atom 1");
  EXPECT_EQ(lift_error("C/C=C(/C=C\\C)/C=C/C"), "contradictory cis/trans markers at atom 2");
  EXPECT_EQ(lift_error("F/C=C(/F)/F"), "contradictory cis/trans markers at atom 2");
}

// At a dative donor the marks are read against the donor's other neighbours
// alone: its lone pair, in the molecule's frame, stands where the metal is.
// Every writing of the imine gives its configuration in that frame: the
// methyl groups opposite (1), or on one side (0).
TEST(SmilesLift, CisTransAtADativeDonor) {
  struct Row {
    std::string_view text;
    int coset;
  };
  const Row rows[] = {
      {"C/C=N/C", 1},
      {"C/C=[N](/C)->[Cu]", 1},
      {"C/C=[N](->[Cu])/C", 1},
      {"C\\C=[N](->[Cu])\\C", 1},
      {"C/C=[N]1/C.[Cu]<-1", 1},
      {"C/C=[N](\\C)->[Cu]", 0},
      {"C/C=[N](->[Cu])\\C", 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cis_trans_between(lift_ok(row.text, LENIENT), 1, 2), row.coset) << row.text;
  }
  // The metal first: the double bond between atoms 1 and 3.
  EXPECT_EQ(cis_trans_between(lift_ok("[Cu]<-[N](\\C)=C/C", LENIENT), 1, 3), 1);
  EXPECT_EQ(cis_trans_between(lift_ok("[Cu]<-[N](/C)=C/C", LENIENT), 1, 3), 0);
  // A hydrogen bond stands outside the frame too (the oxygen first).
  EXPECT_EQ(cis_trans_between(lift_ok("O1.C/C=N1/C |H:0.2|", CHEMAXON), 2, 3), 1);
  EXPECT_EQ(cis_trans_between(lift_ok("O1.C/C=N1\\C |H:0.2|", CHEMAXON), 2, 3), 0);
  // With the metal its only other neighbour, the donor end has no mark: no
  // configuration, and the mark at the other end is accepted.
  EXPECT_EQ(cis_trans_count(lift_ok("C/C=N->[Cu]", LENIENT)), 0u);
}

// A centre with three ordinary neighbours and a metal across a dative bond:
// the metal stands where the centre's lone pair is, and the configuration is
// read in the molecule's frame (the ordinary neighbours ascending, the lone
// pair last), so where the metal is written does not turn it. Each row is
// the phosphine C[P@](CC)c1ccccc1 (methyl, ethyl and phenyl ascending at the
// centre in every row), whatever the arrow, the metal's place or its ring
// closure.
TEST(SmilesLift, TetrahedralAtADativeDonor) {
  struct Row {
    std::string_view text;
    std::uint32_t centre;
  };
  const Row rows[] = {
      {"C[P@](CC)(c1ccccc1)->[Pd]", 1},
      {"C[P@@](CC)(->[Pd])c1ccccc1", 1},
      {"C[P@](->[Pd])(CC)c1ccccc1", 1},
      {"[Pd]<-[P@@](C)(CC)c1ccccc1", 1},
      {"C[P@]1(CC)c2ccccc2.[Pd]<-1", 1},
      {"[Pd]1.C[P@]->1(CC)c1ccccc1", 2},
      {"C[P@TH1](CC)(c1ccccc1)->[Pd]", 1},
      {"[Pd]<-[P@TH2](C)(CC)c1ccccc1", 1},
      {"C[P@](CC)(c1ccccc1)->[Pd](Cl)(Cl)<-[P@@](C)(CC)c1ccccc1", 1},
  };
  const int free = tetrahedral(lift_ok("C[P@](CC)c1ccccc1"), 1);
  ASSERT_GE(free, 0);
  for (const Row& row : rows) EXPECT_EQ(tetrahedral(lift_ok(row.text, LENIENT), row.centre), free) << row.text;
  // The second phosphine of the complex reads as the first.
  EXPECT_EQ(tetrahedral(lift_ok(rows[8].text, LENIENT), 13), free);
  // A hydrogen bond to the lone pair of an amine stands in its place as well
  // (C[N@](CC)CCC with a water on the nitrogen).
  EXPECT_EQ(tetrahedral(lift_ok("O1.C[N@]1(CC)CCC |H:0.1|", CHEMAXON), 2), tetrahedral(lift_ok("C[N@](CC)CCC"), 1));
  // Other centres keep the written neighbours: an acceptor with two donors
  // (its frame in the molecule holds neither, and the resolver finds the
  // mark cannot be realised), and marks of other geometries, which give no
  // stereo.
  EXPECT_GE(tetrahedral(lift_ok("Cl[Zn@](Cl)(<-N)<-N", LENIENT), 1), 0);
  EXPECT_EQ(tetrahedral(lift_ok("Cl[Pt@SP1](Cl)(<-N)<-N", LENIENT), 1), -1);
}

TEST(SmilesLift, DativeAndRaiseErrorTexts) {
  const ir::Molecule m = lift_ok("N->[Fe]", LENIENT);
  ASSERT_EQ(m.dative_bond_count(), 1u);
  EXPECT_EQ(m.bond_count(), 0u);
  EXPECT_EQ(m.dative_bond(vesk::DativeBondId(0)).acceptor, AtomId(1));
  EXPECT_EQ(RaiseError{RaiseError::InconsistentWedges{4}}.message(), "inconsistent wedge bonds at atom 4");
}

// Memory follows what is read, not the text's length: a long title after a
// short SMILES costs nothing.
TEST(SmilesLift, ReserveFollowsWhatIsRead) {
  std::string text = "CC ";
  text.append(std::size_t{1} << 26, 'x');
  auto t = Smiles::parse_bytes_with(text, {});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->atoms.size(), 2u);
  EXPECT_LT(t->atoms.capacity(), 1024u);
  EXPECT_LT(t->bonds.capacity(), 1024u);
}

}  // namespace

namespace {

// A table made by hand may name atoms it lacks or break the shape the
// grammar gives it; lifting answers with an error or a molecule, never more.
TEST(SmilesLift, HandMadeTables) {
  Molecule t;
  t.atoms.resize(2);
  Bond b;
  b.atoms = {0, 5};
  t.bonds.push_back(b);
  auto m = try_into_ir(t);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), RaiseError::Kind::Integrity);

  // Two chain bonds into atom 2 and an unwritten aromatic bond.
  Molecule u;
  u.atoms.resize(3);
  for (Atom& a : u.atoms) {
    a.element = vesk::chem::Element::C;
    a.aromatic = Aromatic::Yes;
  }
  Bond x;
  x.atoms = {0, 2};
  x.order = kOrderAromatic;
  x.implicit = true;
  Bond y = x;
  y.atoms = {1, 2};
  Bond z = x;
  z.atoms = {0, 1};
  u.bonds = {x, y, z};
  auto lifted = try_into_ir(u);
  ASSERT_TRUE(lifted);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(aromatic_bond(*lifted, i));
}

}  // namespace

namespace {

// Every field an atom carries reaches its form, whatever made the table: an
// unbracketed atom with a charge or an isotope, or a wildcard's aromatic mark
// on an element, lifts as the atom's own form says.
TEST(SmilesLift, HandMadeAtomsKeepTheirFields) {
  Molecule t;
  Atom charged;
  charged.element = vesk::chem::Element::N;
  charged.charge = 1;
  Atom heavy;
  heavy.element = vesk::chem::Element::C;
  heavy.isotope = 13;
  Atom unspecified;
  unspecified.element = vesk::chem::Element::O;
  unspecified.aromatic = Aromatic::Unspecified;
  Atom plain;
  plain.element = vesk::chem::Element::N;
  t.atoms = {charged, heavy, unspecified, plain};
  auto m = try_into_ir(t);
  ASSERT_TRUE(m);
  for (std::uint32_t i = 0; i < t.atoms.size(); ++i) EXPECT_EQ(m->atom_forms()[i], try_into_ir(t.atoms[i])) << i;
  EXPECT_EQ(m->atom_forms()[0].charge, ir::NumForm::lit(1));
  EXPECT_EQ(m->atom_forms()[1].isotope_mass, ir::IsotopeMassForm::lit(13));
  EXPECT_EQ(m->atom_forms()[2].constraints.aromatic_valence(), nullptr);
}

// Chain bonds stored higher atom first, with unwritten aromatic bonds: the
// cycle test must still end (here in the integrity error of the parallel
// bonds).
TEST(SmilesLift, HandMadeChainBondsOutOfOrderEnd) {
  Molecule t;
  t.atoms.resize(6);
  for (Atom& a : t.atoms) {
    a.element = vesk::chem::Element::C;
    a.aromatic = Aromatic::Yes;
  }
  auto bond = [](std::uint32_t a, std::uint32_t b, bool ring) {
    Bond x;
    x.atoms = {a, b};
    x.order = kOrderAromatic;
    x.implicit = true;
    x.ring = ring;
    return x;
  };
  t.bonds = {bond(5, 3, false), bond(3, 5, false), bond(3, 4, true), bond(2, 4, false)};
  auto m = try_into_ir(t);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), RaiseError::Kind::Integrity);
}

}  // namespace

namespace {

// The molecule's entries, read back from its parts (it holds no aromatic
// systems, stereo entities or constraints: the lift makes none).
ir::MoleculeEntries entries_of(const ir::Molecule& m) {
  ir::MoleculeEntries e;
  e.atoms.assign(m.atom_forms().begin(), m.atom_forms().end());
  for (std::uint32_t i = 0; i < m.bond_count(); ++i) {
    const auto b = m.bond(BondId(i));
    e.bonds.push_back({b.atoms.first, b.atoms.second, *b.form});
  }
  for (std::uint32_t i = 0; i < m.dative_bond_count(); ++i) {
    const auto d = m.dative_bond(vesk::DativeBondId(i));
    e.dative_bonds.push_back({d.donor_ids(), d.acceptor, *d.form});
  }
  for (std::uint32_t i = 0; i < m.multicenter_bond_count(); ++i) {
    const auto c = m.multicenter_bond(vesk::MulticenterBondId(i));
    e.multicenter_bonds.push_back({c.atom_ids(), *c.form});
  }
  for (std::uint32_t i = 0; i < m.noncovalent_bond_count(); ++i) {
    const auto n = m.noncovalent_bond(vesk::NoncovalentBondId(i));
    e.noncovalent_bonds.push_back({n.atoms.first, n.atoms.second, *n.form});
  }
  return e;
}

// The lift assembles the molecule's parts itself; rebuilt from its own
// entries through the checked construction, every lifted molecule comes out
// equal, whichever families the text fills.
TEST(SmilesLift, LiftedMoleculesAreTheirCheckedRebuild) {
  const std::pair<std::string_view, SmilesSyntaxFlags> cases[] = {
      {"CCO", OPENSMILES},
      {"c1ccccc1c1ccccc1", OPENSMILES},
      {"F/C=C/C=C\\Cl", OPENSMILES},
      {"N[C@@H](C)C(=O)O.[Na+]", OPENSMILES},
      {"C1CC=CCC1 |ctu:2|", OPENSMILES},
      {"N[Fe] |C:0.0|", OPENSMILES},
      {"O.O.OO |H:2.0|", OPENSMILES},
      {"C.C.C |m:2:0.1|", OPENSMILES},
      {"[Fe]2<-c1ccccc1c1ccccc1<-2", LENIENT},
      {"N->[Fe]<-N", LENIENT},
      {"", OPENSMILES},
  };
  for (const auto& [text, flags] : cases) {
    const ir::Molecule m = lift_ok(text, flags);
    EXPECT_EQ(m.aromatic_system_count() + m.stereo_atom_count() + m.stereo_bond_count(), 0u) << text;
    auto rebuilt = ir::Molecule::try_from_entries(entries_of(m));
    ASSERT_TRUE(rebuilt.has_value()) << text << ": " << rebuilt.error().message();
    EXPECT_EQ(*rebuilt, m) << text;
  }
}

// The families a table fills are checked as the checked construction checks
// them: repeated datives, a hydrogen bond on one atom, equal member sets and
// members the table lacks are refused with the same integrity errors.
TEST(SmilesLift, HandMadeRelationsKeepTheIntegrityErrors) {
  auto carbons = [](std::size_t n) {
    Molecule t;
    t.atoms.resize(n);
    for (Atom& a : t.atoms) a.element = vesk::chem::Element::C;
    return t;
  };
  auto error_of = [](const Molecule& t) {
    auto m = try_into_ir(t);
    if (m) return std::string("lifted");
    EXPECT_EQ(m.error().kind(), RaiseError::Kind::Integrity);
    return m.error().message();
  };
  auto multicenter = [](std::vector<std::uint32_t> atoms) {
    return MulticenterBond::new_({MulticenterSet::new_(std::move(atoms))});
  };

  Molecule datives = carbons(2);
  Bond d;
  d.atoms = {0, 1};
  d.dative = DativeArrow::LowerToHigher;
  datives.bonds = {d, d};
  EXPECT_EQ(error_of(datives), "dative bond: parallel datives to acceptor AtomId(1) sharing donor AtomId(0)");

  Molecule hydrogen = carbons(2);
  Bond h;
  h.atoms = {1, 1};
  h.hydrogen_bond = true;
  hydrogen.bonds = {h};
  EXPECT_EQ(error_of(hydrogen), "noncovalent bond 0: participant atom AtomId(1) is duplicated");

  Molecule same_members = carbons(3);
  same_members.multicenter_bonds = {multicenter({0, 2}), multicenter({0, 2})};
  EXPECT_EQ(error_of(same_members), "multicenter bonds: identical participant set [AtomId(0), AtomId(2)]");

  Molecule missing_member = carbons(3);
  missing_member.multicenter_bonds = {multicenter({1, 7})};
  EXPECT_EQ(error_of(missing_member), "molecule references unavailable atom 7");

  // A member the table lacks is named before any integrity rule is tested.
  Molecule both = carbons(2);
  Bond c;
  c.atoms = {0, 1};
  both.bonds = {c, c};
  both.multicenter_bonds = {multicenter({0, 9})};
  EXPECT_EQ(error_of(both), "molecule references unavailable atom 9");
}

}  // namespace

namespace {

// Bonds that repeat a pair or close on one atom are refused with the
// molecule's own integrity error, whichever bonds repeat (ring with ring,
// ring with chain); simple ring systems lift.
TEST(SmilesLift, RepeatedBondsKeepTheIntegrityErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C12CC12", "bond: parallel bonds on atoms [AtomId(0), AtomId(2)]"},
      {"C1C1", "bond: parallel bonds on atoms [AtomId(0), AtomId(1)]"},
      {"CC1CCC1.C2C2", "bond: parallel bonds on atoms [AtomId(5), AtomId(6)]"},
      {"C11", "bond 0: participant atom AtomId(0) is duplicated"},
      {"C1CC1C22", "bond 4: participant atom AtomId(3) is duplicated"},
      {"C1CCC2CC1C2", "lifted"},
      {"C12CC1C2", "lifted"},
      {"C1CC2.C12", "lifted"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lift_error(text), expected) << text;
}

// A hand-made table whose chain bonds break the grammar's shape (stored
// higher atom first, two into one atom) is still checked bond by bond: a
// simple one lifts, a repeated pair is refused.
TEST(SmilesLift, HandMadeChainBondsAreStillChecked) {
  auto table = [](std::initializer_list<std::array<std::uint32_t, 2>> ends) {
    Molecule t;
    t.atoms.resize(4);
    for (Atom& a : t.atoms) a.element = vesk::chem::Element::C;
    for (const auto& e : ends) {
      Bond b;
      b.atoms = e;
      t.bonds.push_back(b);
    }
    return t;
  };
  auto simple = try_into_ir(table({{1, 0}, {0, 2}, {1, 2}, {3, 2}}));
  ASSERT_TRUE(simple.has_value());
  EXPECT_EQ(simple->bond_count(), 4u);
  auto repeated = try_into_ir(table({{0, 1}, {2, 3}, {1, 0}}));
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().message(), "bond: parallel bonds on atoms [AtomId(0), AtomId(1)]");
}

}  // namespace
