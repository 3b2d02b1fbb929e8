// The SMILES grammar: accepted texts with their table form, and every error
// with its exact message and byte position.

#include "vesk/smiles/parser.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace {

using namespace vesk::smiles;
using vesk::chem::Element;

// A rejected text is recorded as a failure but does not stop the test: the caller gets an empty
// Molecule. A caller that indexes atoms or bonds should therefore assert the size first, as the
// ring tests do, since element 0 of an empty table is out of range.
Molecule parse_ok(std::string_view text, SmilesSyntaxFlags flags = OPENSMILES) {
  auto m = Smiles::parse_bytes_with(text, {flags});
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  return m ? std::move(*m) : Molecule{};
}

// Success is turned into the text "accepted", so one string comparison covers both outcomes: a
// text that should fail but parses shows up as "accepted" against the expected message. No real
// message may ever read "accepted".
std::string parse_error(std::string_view text, SmilesSyntaxFlags flags = OPENSMILES) {
  auto m = Smiles::parse_bytes_with(text, {flags});
  if (m) return "accepted";
  return m.error().message();
}

// Rows that give only text and message are read with the OPENSMILES flags through the default
// member value; a third value selects another flag set for that row.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
  SmilesSyntaxFlags flags = OPENSMILES;
};

// Positions are byte offsets from 0 and name the place of the fault, not the end of the text. In
// "C(C(C)" the inner branch is closed, so the outer '(' at 1 is reported; in "C(C(C" both are open
// and the inner one at 3 is. A ring closed with another order is reported at its closing digit: 9
// in "C=1CCCCC#1".
TEST(SmilesGrammar, ErrorsWithTheirPositions) {
  // Numbers in brackets fail at the digit that takes the value past 4294967295, not at a fixed
  // length. In "[18446744073709551616C]" the first ten digits give 1844674407, which fits, so the
  // eleventh at position 11 fails; in "[555555555555555555C]" ten digits give 5555555555, so the
  // tenth fails at position 10. Leading zeros only shift the place, as in the row that fails at
  // 20.
  const ErrorCase cases[] = {
      {" C", "Leading whitespace"},
      {"H", "Invalid element at position 0"},
      {"CX", "Invalid element at position 1"},
      {"C!", "Invalid token at position 1"},
      {"C>", "Invalid token at position 1"},
      {"C|", "Invalid token at position 1"},
      {"C~C", "Invalid token at position 1 (bond \"~\" is read with SmilesSyntaxFlags.EXTENDED_BONDS)"},
      {"N->[Fe]", "Invalid token at position 2 (bond \"->\" is read with SmilesSyntaxFlags.EXTENDED_BONDS)"},
      {"N<-[Fe]", "Invalid token at position 1 (bond \"<-\" is read with SmilesSyntaxFlags.EXTENDED_BONDS)"},
      {"C<C", "Invalid token at position 1"},
      {"C(C", "Unbalanced open parenthesis at position 1"},
      {"C(C(C)", "Unbalanced open parenthesis at position 1"},
      {"C(C(C", "Unbalanced open parenthesis at position 3"},
      {"C)", "Unbalanced close parenthesis at position 1"},
      {"C()C", "Empty branch at position 2"},
      {"()", "Empty group at position 1"},
      {"(C)C", "Nonfinal group at position 2"},
      {"=C", "Leading bond at position 0"},
      {"C=", "Trailing bond at position 1"},
      {"C=(C)", "Trailing bond at position 1"},
      {"C(C=)", "Trailing bond at position 3"},
      {"C=.C", "Trailing bond at position 1"},
      {"C==C", "Consecutive bonds at position 2"},
      {"C(1CC1)", "Leading ring at position 2"},
      {"1CC", "Leading ring at position 0"},
      {"C1CC", "Unbalanced ring index opening at position 1"},
      {"C1CC2CC", "Unbalanced ring index opening at position 4"},
      {"C%5", "Invalid ring index at position 1"},
      {"C%", "Invalid ring index at position 1"},
      {"C=1CCCCC#1", "Mismatched ring bond orders at position 9"},
      {"C/1CC/1", "Mismatched ring bond directions at position 6"},
      {".C", "Leading dot at position 0"},
      {"(.C)", "Leading dot at position 1"},
      {"C.", "Trailing dot at position 1"},
      // Documents: the SMILES reader names no document reader (SMILES ingest
      // does, where the documents are read: tests/chemistry/ingest_test.cpp).
      {"{:atoms [\"C\"]}", "Invalid token at position 0"},
      {" {:lhs {:atoms []}}", "Leading whitespace"},
      {"; c\n{:lhs {:atoms [\"C\"]} :deltas []}", "Invalid token at position 0"},
      {"#_ [1] {:atoms []}", "Leading bond at position 0"},
      {"[{:atom {:add \"C\"}}]", "Invalid bracket at position 1"},
      {" [ {:atom {:remove 0}}]", "Leading whitespace"},
      {"[Xx]", "Invalid bracket at position 1"},
      {"[]", "Empty bracket at position 0"},
      {"CC>>CO",
       "Invalid token at position 2 (the text reads as reaction SMILES: Reaction.from_reaction_smiles reads it)"},
      {"CC>CO", "Invalid token at position 2"},
      {"C>", "Invalid token at position 1"},
      // Before a blank the dot ends the SMILES all the same: a cut line.
      {"C. ", "Trailing dot at position 1"},
      {"CC(=O)O.\n", "Trailing dot at position 7"},
      {"CC(=O)O. acetic acid", "Trailing dot at position 7"},
      {"CC(=O)O.\tacetic acid", "Trailing dot at position 7"},
      {"C..C", "Consecutive dots at position 1"},
      {"C.1CC1", "Dot before ring at position 1"},
      {"C.%12CC%12", "Dot before ring at position 1"},
      {"C[]", "Empty bracket at position 1"},
      {"C[C", "Unbalanced open bracket at position 1"},
      {"C]", "Unbalanced close bracket at position 1"},
      {"+C", "Stray bracket field at position 0"},
      {"C@", "Stray bracket field at position 1"},
      {"[C+-]", "Duplicate bracket field at position 3"},
      {"[C@@@H]", "Duplicate bracket field at position 4"},
      {"[CHH]", "Duplicate bracket field at position 3"},
      {"[C:]", "Missing class index at position 2"},
      {"[C@TH]", "Missing chirality index at position 2"},
      {"[C@OH]", "Missing chirality index at position 2"},
      {"[C@TH3]", "Chirality out of range at position 2"},
      {"[C@TH0]", "Chirality out of range at position 2"},
      {"[C@SP4]", "Chirality out of range at position 2"},
      {"[C@TB21]", "Chirality out of range at position 2"},
      {"[C@OH31]", "Chirality out of range at position 2"},
      {"[C@TH12]", "Invalid bracket at position 6"},
      {"[HH]", "Bracket H with Hcount at position 2"},
      {"[+C]", "Invalid bracket at position 1"},
      {"[13]", "Invalid bracket at position 3"},
      {"[Xx]", "Invalid bracket at position 1"},
      {"[si]", "Invalid bracket at position 2 (aromatic \"si\" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)"},
      {"[s+i]", "Invalid bracket at position 3"},
      {"[te]", "Invalid bracket at position 1 (aromatic \"te\" is read with SmilesSyntaxFlags.EXTENDED_AROMATICS)"},
      {"[tc]", "Invalid bracket at position 1"},
      {"[a]", "Invalid bracket at position 1"},
      {"[C$]", "Invalid bracket at position 2"},
      {"[C:12345678901]", "Invalid bracket at position 13"},
      // A class past 4294967295 fails at its first digit out of range.
      {"[C:4294967296]", "Invalid bracket at position 12"},
      {"[C:9999999999]", "Invalid bracket at position 12"},
      {"[C:42949672950]", "Invalid bracket at position 13"},  // the eleventh digit is a new field,
      // So does an isotope: no two mass numbers read as one.
      {"[4294967296C]", "Invalid bracket at position 10"},
      {"[4294967297C]", "Invalid bracket at position 10"},
      {"[18446744073709551616C]", "Invalid bracket at position 11"},
      {"[555555555555555555C]", "Invalid bracket at position 10"},
      {"[00000000004294967296C]", "Invalid bracket at position 20"},
      {"[42949672950]", "Invalid bracket at position 11"},
      {"C[4294967296C@H](F)O", "Invalid bracket at position 11"},
      {"CC(", "Unbalanced open parenthesis at position 2"},
      {"COc(c1)cccc1C#", "Trailing bond at position 13"},
      {"CcccC12c1", "Unbalanced ring index opening at position 6"},
      {"c%(100000)", "Invalid ring index at position 1"},
  };
  // The text is streamed into the failure output because many rows share a message, which alone
  // would not show the row that broke.
  for (const ErrorCase& c : cases) EXPECT_EQ(parse_error(c.text, c.flags), c.message) << c.text;
}

// These are the near neighbours of refused texts. Blanks alone are an empty molecule although a
// blank before an atom is an error, "C.C " ends at its blank although "C. " is a trailing dot, and
// "(C.C).O" may go on after its group because a dot follows, where "(C)C" may not.
TEST(SmilesGrammar, AcceptedEdgeTexts) {
  for (std::string_view text : {"", "   ", "C.C ", "(C.C).O", "C(C)C", "CC(=O)O", "C11", "c1ccccc1", "[C:4294967295]",
                                "[4294967295C]", "C1.C1"})
    EXPECT_EQ(parse_error(text), "accepted") << text;
  EXPECT_TRUE(parse_ok("").atoms.empty());
  EXPECT_TRUE(parse_ok("   ").atoms.empty());
  EXPECT_EQ(parse_ok("C.C ").atoms.size(), 2u);
  // The SMILES ends at the first blank, so the name after it adds no atoms. With CHEMAXON the tail
  // may hold a block between bars, and a plain name must still pass.
  EXPECT_EQ(parse_ok("CCO ethanol").atoms.size(), 3u);
  EXPECT_EQ(parse_ok("CCO ethanol", CHEMAXON).atoms.size(), 3u);
  // This is the largest class that fits in 32 bits; one more is refused in the error table above.
  EXPECT_EQ(*parse_ok("[C:4294967295]").atoms[0].class_, 4294967295u);
}

// The limit is on the value and not on the count of digits: "[0013C]" reads as 13, and ten zeros
// before 4294967295 still read as that number. The element that follows plays no part, so '*' and
// aromatic 'c' take the same range.
TEST(SmilesGrammar, IsotopesReadExactlyUpToTheLargest32BitValue) {
  // Mass numbers are not checked against known nuclides here.
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"[0C]", 0},
      {"[13C]", 13},
      {"[0013C]", 13},
      {"[1000C]", 1000},
      {"[65536C]", 65536},
      {"[99999C]", 99999},
      {"[4294967295C]", 4294967295u},
      {"[00000000004294967295C]", 4294967295u},
      {"[4294967295*]", 4294967295u},
      {"[4294967295c]", 4294967295u},
  };
  for (const auto& [text, mass] : cases) {
    const Molecule m = parse_ok(text);
    // This assertion guards the index below; when it fails it ends the whole test, so later rows
    // are not run.
    ASSERT_EQ(m.atoms.size(), 1u) << text;
    EXPECT_EQ(m.atoms[0].isotope, mass) << text;
  }
}

// A ring bond takes its index when the label opens, before the chain bonds written after it. In
// "C1CC1" the ring bond is therefore bond 0 with atoms {0, 2}, and the chain bonds 0-1 and 1-2
// follow. Code that refers to bonds by index depends on this order.
TEST(SmilesGrammar, RingBondsTakeTheirSlotAtTheOpening) {
  const Molecule m = parse_ok("C1CC1");
  ASSERT_EQ(m.bonds.size(), 3u);
  EXPECT_EQ(m.bonds[0].atoms, (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(m.bonds[1].atoms, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(m.bonds[2].atoms, (std::array<std::uint32_t, 2>{1, 2}));
  EXPECT_TRUE(m.bonds[0].ring);
  // No bond symbol stands at either end of the ring label, so the bond is implicit.
  EXPECT_TRUE(m.bonds[0].implicit);

  // The label opens and closes on one atom, which gives the bond {0, 0}. The grammar accepts it,
  // and ring_closure_fault is what reports it.
  const Molecule self = parse_ok("C11");
  ASSERT_EQ(self.bonds.size(), 1u);
  EXPECT_EQ(self.bonds[0].atoms, (std::array<std::uint32_t, 2>{0, 0}));

  // A '%' takes exactly two digits, so this is ring 10: two chain bonds and one ring bond.
  EXPECT_EQ(parse_ok("C%10CC%10").bonds.size(), 3u);
  // "%123" is ring 12, then ring 3.
  const Molecule pct = parse_ok("C%123CC%12C3");
  // Four atoms give three chain bonds, ring 12 joins atoms 0 and 2, and ring 3 joins atoms 0 and
  // 3, five in all. Reading "%123" as one label would leave the later "%12" and "3" without
  // partners.
  EXPECT_EQ(pct.bonds.size(), 5u);
}

// Bond 0 of a ring text that opens on its first atom is the ring bond, since its slot is taken at
// the opening. The checks on bonds[0] below therefore look at the closure and not at the first
// chain bond.
TEST(SmilesGrammar, AromaticAndWrittenOrders) {
  const Molecule benzene = parse_ok("c1ccccc1");
  ASSERT_EQ(benzene.bonds.size(), 6u);
  for (const Bond& b : benzene.bonds) {
    EXPECT_EQ(b.order, kOrderAromatic);
    EXPECT_TRUE(b.implicit);
  }
  for (const Atom& a : benzene.atoms) EXPECT_EQ(a.aromatic, Aromatic::Yes);
  // The '-' at the closing digit overrides the aromatic default between two aromatic atoms, and
  // the bond then counts as written, not implicit.
  EXPECT_EQ(parse_ok("c1ccccc-1").bonds[0].order, 1);
  EXPECT_FALSE(parse_ok("c1ccccc-1").bonds[0].implicit);
  // A written ':' is aromatic too, but not implicit.
  const Molecule colon = parse_ok("c:c");
  EXPECT_EQ(colon.bonds[0].order, kOrderAromatic);
  EXPECT_FALSE(colon.bonds[0].implicit);
  const Molecule kekule = parse_ok("C1=CC=CC=C1");
  // Bond 0 is the closure, which has no symbol and is single; bond 1 is the '=' between the first
  // two atoms. Kekulé input keeps its written orders and its atoms stay non-aromatic, so the
  // parser perceives no aromaticity.
  EXPECT_EQ(kekule.bonds[0].order, 1);
  EXPECT_EQ(kekule.bonds[1].order, 2);
  for (const Atom& a : kekule.atoms) EXPECT_EQ(a.aromatic, Aromatic::No);
  // The order may stand at the opening or at the closing label alone; the end without a symbol
  // takes it from the other.
  EXPECT_EQ(parse_ok("C=1CCCCC1").bonds[0].order, 2);
  EXPECT_EQ(parse_ok("C1CCCCC=1").bonds[0].order, 2);
  // The wildcard has no element and its aromaticity is left open, a third state apart from the No
  // of an uppercase atom.
  EXPECT_EQ(parse_ok("*").atoms[0].aromatic, Aromatic::Unspecified);
  EXPECT_FALSE(parse_ok("*").atoms[0].element.has_value());
  EXPECT_EQ(parse_ok("ClBr").atoms[1].element, Element::Br);
}

// A direction is stored as read from the lower atom index to the higher. A mark at the closing
// label is read from the closing atom, so it is turned round: in "C1CC\1" the '\' from atom 2 to
// atom 0 is stored as Up on {0, 2}.
TEST(SmilesGrammar, DirectionsAndArrows) {
  const Molecule m = parse_ok("F/C=C/F");
  EXPECT_EQ(m.bonds[0].direction, BondDirection::Up);
  EXPECT_EQ(m.bonds[2].direction, BondDirection::Up);
  // Marks at both ends agree when they are opposite characters, because each is read from its own
  // atom. The same character twice, as in "C/1CC/1", is a mismatch in the error table.
  EXPECT_EQ(parse_ok("C/1CC\\1").bonds[0].direction, BondDirection::Up);
  EXPECT_EQ(parse_ok("C1CC\\1").bonds[0].direction, BondDirection::Up);

  // The atoms stay in index order, so the arrow's sense is kept in its own field: here nitrogen,
  // atom 1, points to iron, atom 0, which is HigherToLower. Swapping the two atoms would lose the
  // written order.
  const Molecule fe = parse_ok("[Fe]<-N", LENIENT);
  EXPECT_EQ(fe.bonds[0].atoms, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(fe.bonds[0].dative, DativeArrow::HigherToLower);
  EXPECT_EQ(parse_ok("N->[Fe]", LENIENT).bonds[0].dative, DativeArrow::LowerToHigher);
  EXPECT_EQ(parse_ok("C~C", LENIENT).bonds[0].order, kOrderAny);
  // A lone '<' is read as a single bond under LENIENT, while OPENSMILES refuses the same text at
  // position 1.
  EXPECT_EQ(parse_ok("C<C", LENIENT).bonds[0].order, 1);
}

// The fields are read in the order isotope, element, chirality, hydrogens, charge, class, and each
// may appear once. Repeated signs are one charge field: "++" counts 2, while "+-" is refused as a
// duplicate.
TEST(SmilesGrammar, BracketFields) {
  const Atom a = parse_ok("[13CH3+]").atoms[0];
  EXPECT_EQ(a.isotope, 13u);
  EXPECT_EQ(a.element, Element::C);
  EXPECT_EQ(a.hydrogens, 3);
  EXPECT_EQ(a.charge, 1);
  EXPECT_TRUE(a.bracket);
  EXPECT_EQ(parse_ok("[CH4]").atoms[0].hydrogens, 4);
  // A bracket atom has just the hydrogens it writes, so "[C]" has none and nothing is filled in
  // from its valence.
  EXPECT_EQ(parse_ok("[C]").atoms[0].hydrogens, 0);
  EXPECT_EQ(parse_ok("[Fe++]").atoms[0].charge, 2);
  EXPECT_EQ(parse_ok("[N--]").atoms[0].charge, -2);
  EXPECT_EQ(parse_ok("[O-2]").atoms[0].charge, -2);
  EXPECT_EQ(parse_ok("[C+0]").atoms[0].charge, 0);
  EXPECT_EQ(parse_ok("[C+12]").atoms[0].charge, 12);
  EXPECT_EQ(parse_ok("[CH3:12]").atoms[0].class_, 12u);
  // With no other element before it the H is the atom itself, not a hydrogen count.
  EXPECT_EQ(parse_ok("[2H]").atoms[0].element, Element::H);
  // Aromatic "se" and "as" are read under the default flags; "si" and "te" need LENIENT and are
  // refused without it.
  EXPECT_EQ(parse_ok("[se]").atoms[0].element, Element::Se);
  EXPECT_EQ(parse_ok("[se]").atoms[0].aromatic, Aromatic::Yes);
  EXPECT_EQ(parse_ok("[as]").atoms[0].element, Element::As);
  EXPECT_EQ(parse_ok("[si]", LENIENT).atoms[0].element, Element::Si);
  EXPECT_EQ(parse_ok("[te]", LENIENT).atoms[0].element, Element::Te);
  EXPECT_EQ(parse_ok("[Si]").atoms[0].aromatic, Aromatic::No);
  // The two letters are taken together as scandium and not as sulfur followed by an aromatic
  // carbon.
  EXPECT_EQ(parse_ok("[Sc]").atoms[0].element, Element::Sc);

  // The plain marks carry index 0. "@TH2" keeps its own kind and index and is not folded into
  // Clockwise, so the table still shows which form was written.
  const Chirality cw{ChiralityKind::Clockwise, 0};
  EXPECT_EQ(parse_ok("[C@@H](F)(Cl)Br").atoms[0].chirality, cw);
  EXPECT_EQ(parse_ok("[C@H](F)(Cl)Br").atoms[0].chirality, (Chirality{ChiralityKind::Anticlockwise, 0}));
  EXPECT_EQ(parse_ok("[C@TH2](F)(Cl)(Br)I").atoms[0].chirality, (Chirality{ChiralityKind::Tetrahedral, 2}));
  EXPECT_EQ(parse_ok("[C@OH25]").atoms[0].chirality, (Chirality{ChiralityKind::Octahedral, 25}));
  EXPECT_EQ(parse_ok("[C@TB7]").atoms[0].chirality, (Chirality{ChiralityKind::TrigonalBipyramidal, 7}));
  EXPECT_EQ(parse_ok("[C@AL1]").atoms[0].chirality, (Chirality{ChiralityKind::Allenal, 1}));
  EXPECT_EQ(parse_ok("[C@SP3]").atoms[0].chirality, (Chirality{ChiralityKind::SquarePlanar, 3}));
}

// The second argument is the offset of the section in a longer text and is added to error
// positions: the dot at 1 in "C.>" is reported at 10 + 1 = 11. The '>' that a plain parse refuses
// ends the section here, so the dot before it is trailing.
TEST(SmilesGrammar, ReactionModeAndPositions) {
  auto section = parse_smiles_inner("C.>", 10, true, false, OPENSMILES);
  ASSERT_FALSE(section);
  EXPECT_EQ(section.error().message(), "Trailing dot at position 11");
  auto ok = parse_smiles_inner("CC>O", 0, true, false, OPENSMILES);
  ASSERT_TRUE(ok);
  // The rest starts at the '>' itself, so the caller still has the arrow to read; stop is its
  // offset, 2.
  EXPECT_EQ(ok->rest, ">O");
  EXPECT_EQ(ok->stop, 2u);
  EXPECT_EQ(ok->molecule.atoms.size(), 2u);
}

// The grammar keeps a ring bond closed on its own atom, or beside a bond of
// the same kind, as written; ring_closure_fault names the first such label
// (by where it closes) for the reader's callers, before the lifting refuses
// the bond without it.
TEST(SmilesGrammar, RingClosuresTheModelCannotHold) {
  // A ring bond repeats when its two atoms already share a bond of its kind, be it a chain bond as
  // in "C1C1" or another ring bond. In "C12CC12" label 1 closes first, at 5, and is fine; label 2
  // closes on the same pair at 6 and is named. With "C12CC21" the labels swap roles. A different
  // order does not help: "C=1C1" still counts as a second bond.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C11", "Ring label 1 bonds atom 0 to itself at position 2"},
      {"C%01%01", "Ring label %01 bonds atom 0 to itself at position 4"},
      {"c1ccccc1C%22%22", "Ring label %22 bonds atom 6 to itself at position 12"},
      {"C1C1", "Ring label 1 bonds atoms 0 and 1 a second time at position 3"},
      {"C=1C1", "Ring label 1 bonds atoms 0 and 1 a second time at position 4"},
      {"C12CC12", "Ring label 2 bonds atoms 0 and 2 a second time at position 6"},
      {"C12CC21", "Ring label 1 bonds atoms 0 and 2 a second time at position 6"},
      {"C1CC1.C22", "Ring label 2 bonds atom 3 to itself at position 8"},
      {"C1CC(C22)C1", "Ring label 2 bonds atom 3 to itself at position 7"},
      // The earliest by where it closes, not by the ring bond's place in the
      // table (reserved where the ring opens).
      {"C12C33C12", "Ring label 3 bonds atom 1 to itself at position 5"},
      {"C12CC12C33", "Ring label 2 bonds atoms 0 and 2 a second time at position 6"},
      // Two dative bonds with one donor; two hydrogen bonds (the CX block
      // read first); a hydrogen bond beside a bond is two kinds.
      {"N1->[Cu]<-1", "Ring label 1 bonds atoms 0 and 1 a second time at position 10"},
      {"O1O1 |H:0.0,0.1|", "Ring label 1 bonds atoms 0 and 1 a second time at position 3"},
      {"O1O1 |H:0.0|", "accepted"},
      // Kept: ordinary rings, a ring reused, a dative bond beside a bond and
      // the two directions of dative bonds, which are distinct entities.
      {"C1CC1", "accepted"},
      {"C1CC1C1CC1", "accepted"},
      {"C1.C1", "accepted"},
      {"N1->[Cu]1", "accepted"},
      {"N->1[Cu]<-1", "accepted"},
  };
  for (const auto& [text, message] : cases) {
    // LENIENT lets the arrows of the dative rows be read, and the ChemAxon bit lets the |H:...|
    // blocks be read; without that bit the blocks would be skipped as text after a blank and the
    // hydrogen-bond row would no longer name two bonds of one kind.
    const SmilesIoConfig config{SmilesSyntaxFlags{LENIENT.bits | SmilesSyntaxFlags::CHEMAXON_EXTENSIONS}};
    auto table = Smiles::parse_bytes_with(text, config);
    ASSERT_TRUE(table) << text << ": " << table.error().message();
    const auto fault = ring_closure_fault(*table, text);
    EXPECT_EQ(fault ? fault->message() : "accepted", message) << text;
  }
  // The table passed here is a temporary that is gone after this statement, so the fault has to
  // hold its own label, position and atoms for the checks below.
  const auto fault = ring_closure_fault(parse_ok("C12CC12"), "C12CC12");
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->kind(), ParseError::Kind::RingClosureRepeated);
  EXPECT_EQ(fault->position(), 6u);
  EXPECT_EQ(fault->ring_label(), (ParseError::RingLabel{2, false}));
  EXPECT_EQ(fault->ring_atoms(), (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(vesk::debug(*fault), "RingClosureRepeated(6, \"2\", 0, 2)");
}

// With 200000 open branches a parser that calls itself for each '(' would risk running out of
// stack, so the open branches have to be kept in a container. Each "(C" adds one atom to the
// first, hence depth + 1.
TEST(SmilesGrammar, DeepNestingUsesNoRecursion) {
  constexpr std::size_t depth = 200000;
  std::string text = "C";
  for (std::size_t i = 0; i < depth; ++i) text += "(C";
  for (std::size_t i = 0; i < depth; ++i) text += ")";
  const Molecule m = parse_ok(text);
  EXPECT_EQ(m.atoms.size(), depth + 1);
  std::string open = "C";
  for (std::size_t i = 0; i < depth; ++i) open += "(C";
  // The innermost open parenthesis is reported. The k-th '(' counted from 0 stands at 1 + 2k, so
  // the last one, with k = depth - 1, is at 2 * depth - 1 = 399999.
  EXPECT_EQ(parse_error(open), "Unbalanced open parenthesis at position " + std::to_string(2 * depth - 1));
}

// "CC" has only bond 0, so a block that names bond 1 is an error once the CHEMAXON flag has it
// read. With the default flags the same characters are just text after a blank.
TEST(SmilesGrammar, CxBlockIsRefusedNotIgnored) {
  EXPECT_EQ(parse_error("CC |c:1|", CHEMAXON), "Bond index out of bounds: 1");
  EXPECT_EQ(parse_error("CC |c:1|"), "accepted");
}

// A preset name is printed only when the value equals that preset: 8 is "CHEMAXON", yet the same
// bit within 0x408 is "CHEMAXON_EXTENSIONS". Other values list their bits from lowest to highest,
// so 0x406 does not shorten its first two to "LENIENT". A bit without a name, such as 0x1, adds
// nothing and leaves an empty text.
TEST(SmilesTable, FlagTexts) {
  EXPECT_EQ(SmilesSyntaxFlags{0}.to_string(), "OPENSMILES");
  EXPECT_EQ(SmilesSyntaxFlags{6}.to_string(), "LENIENT");
  EXPECT_EQ(SmilesSyntaxFlags{8}.to_string(), "CHEMAXON");
  EXPECT_EQ(SmilesSyntaxFlags{0x2}.to_string(), "EXTENDED_AROMATICS");
  EXPECT_EQ(SmilesSyntaxFlags{0x408}.to_string(), "CHEMAXON_EXTENSIONS | SKIP_UNKNOWN_CHEMAXON_TAGS");
  EXPECT_EQ(SmilesSyntaxFlags{0xE}.to_string(), "EXTENDED_AROMATICS | EXTENDED_BONDS | CHEMAXON_EXTENSIONS");
  EXPECT_EQ(SmilesSyntaxFlags{0x1}.to_string(), "");
  EXPECT_EQ(SmilesSyntaxFlags{0x406}.to_string(), "EXTENDED_AROMATICS | EXTENDED_BONDS | SKIP_UNKNOWN_CHEMAXON_TAGS");
}

// These errors are built directly, without the parser. The number is a byte position for some
// kinds and an atom, bond or S-group index for others, and the kind decides the wording; the debug
// form leaves out the parentheses when there is no number.
TEST(SmilesTable, ErrorTexts) {
  EXPECT_EQ(ParseError::leading_whitespace().message(), "Leading whitespace");
  EXPECT_EQ(ParseError::mismatched_atom_bond(3, 7).message(),
            "Mismatched atom/bond indices: atom 3 is not incident on bond 7");
  EXPECT_EQ(ParseError(ParseError::Kind::AtomIndexOutOfBounds, 5).message(), "Atom index out of bounds: 5");
  EXPECT_EQ(ParseError(ParseError::Kind::SGroupIndexOutOfBounds, 2).message(), "S-group index out of bounds: 2");
  EXPECT_EQ(ParseError(ParseError::Kind::MissingReactionArrow, 4).message(), "Missing reaction arrow at position 4");
  EXPECT_EQ(vesk::debug(ParseError(ParseError::Kind::InvalidToken, 4)), "InvalidToken(4)");
  EXPECT_EQ(vesk::debug(ParseError::leading_whitespace()), "LeadingWhitespace");
}

// A set is sorted and freed of repeats when it is built, so {5, 2, 5, 1} becomes {1, 2, 5} and two
// writings of one set compare equal. The bond relies on this to merge equal sets, which is why two
// sets of atom 1 count as one.
TEST(SmilesTable, MulticenterSets) {
  EXPECT_EQ(MulticenterSet::new_({5, 2, 5, 1}).atoms(), (std::vector<std::uint32_t>{1, 2, 5}));
  const MulticenterBond b = MulticenterBond::new_({MulticenterSet::new_({4}), MulticenterSet::new_({0, 1})});
  EXPECT_EQ(b.all_atoms(), (std::vector<std::uint32_t>{0, 1, 4}));
  EXPECT_EQ(MulticenterBond::new_({MulticenterSet::new_({1}), MulticenterSet::new_({1})}).sets().size(), 1u);
}

}  // namespace

namespace {

// After a nested group the next atom bonds to the atom the group's chain
// ended on, not to an atom of a branch closed inside the group.
TEST(SmilesGrammar, AtomAfterANestedGroupBondsToItsChainEnd) {
  // The atoms are C 0, C 1, O 2 and C 3. Closing "(O)" goes back to atom 1, and closing the inner
  // group must keep that atom, so the last bond is 1-3. Taking the last atom written instead would
  // give 2-3.
  const Molecule m = parse_ok("((CC(O))C)");
  ASSERT_EQ(m.atoms.size(), 4u);
  ASSERT_EQ(m.bonds.size(), 3u);
  EXPECT_EQ(m.bonds[0].atoms, (std::array<std::uint32_t, 2>{0, 1}));
  EXPECT_EQ(m.bonds[1].atoms, (std::array<std::uint32_t, 2>{1, 2}));
  EXPECT_EQ(m.bonds[2].atoms, (std::array<std::uint32_t, 2>{1, 3}));
  // A group whose chain ended at a '.' leaves no previous atom.
  const Molecule dot = parse_ok("((C.C)C)");
  // The dot keeps atoms 0 and 1 apart, and the group's chain ends on atom 1, so the one bond is
  // 1-2.
  ASSERT_EQ(dot.bonds.size(), 1u);
  EXPECT_EQ(dot.bonds[0].atoms, (std::array<std::uint32_t, 2>{1, 2}));
}

}  // namespace

namespace {

// Ring slots grow on demand up to the highest number used; numbers are
// reused once closed.
TEST(SmilesGrammar, RingNumbersUpToNinetyNine) {
  // The highest label must work as the first one seen, with no lower label opened before it.
  EXPECT_EQ(parse_ok("C%99CC%99").bonds.size(), 3u);
  // Two rings that overlap without nesting: five atoms give four chain bonds, label 99 joins atoms
  // 0 and 3, and label 1 joins atoms 1 and 4.
  EXPECT_EQ(parse_ok("C%99C1CC%99C1").bonds.size(), 6u);
  // Labels 9 and 99 are separate, so closing 9 leaves 99 open. The position is that of the '%',
  // not of a digit.
  EXPECT_EQ(parse_error("C%99C9CC9"), "Unbalanced ring index opening at position 1");
  // Label 1 is free again after its first closing, so its third use opens a new ring: six atoms
  // give five chain bonds, plus two ring bonds.
  EXPECT_EQ(parse_ok("C1CC1C1CC1").bonds.size(), 7u);
}

}  // namespace
