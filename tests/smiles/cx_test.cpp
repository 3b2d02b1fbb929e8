// CXSMILES blocks: what each entry writes into the table molecule, bond-index
// translation, and every block error with its exact text.

#include "vesk/smiles/cx.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vesk/base/debug.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/reaction.hpp"

namespace {

using namespace vesk::smiles;

constexpr SmilesSyntaxFlags SKIP{SmilesSyntaxFlags::CHEMAXON_EXTENSIONS |
                                 SmilesSyntaxFlags::SKIP_UNKNOWN_CHEMAXON_TAGS};

Molecule parse_ok(std::string_view text, SmilesSyntaxFlags flags = CHEMAXON) {
  auto m = Smiles::parse_bytes_with(text, {flags});
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  return m ? std::move(*m) : Molecule{};
}

std::string parse_error(std::string_view text, SmilesSyntaxFlags flags = CHEMAXON) {
  auto m = Smiles::parse_bytes_with(text, {flags});
  if (m) return "accepted";
  return m.error().message();
}

struct ErrorCase {
  std::string_view text;
  std::string_view message;
  SmilesSyntaxFlags flags = CHEMAXON;
};

TEST(CxBlock, ErrorsWithTheirTexts) {
  const ErrorCase cases[] = {
      {"CCO |$A;B;C;D$|", "Atom index out of bounds: 3"},
      {"C |$$|", "Invalid CX tag at position 0"},
      {"C |(1,2,3;4,5,6)|", "Atom index out of bounds: 1"},
      {"C |(1,2,3,4)|", "Invalid CX tag at position 0"},
      {"C |(1,2,3,4)|", "accepted", SKIP},
      {"N.[Fe] |C:0.0|", "Bond index out of bounds: 0"},
      {"NC.[Fe] |C:2.0|", "Mismatched atom/bond indices: atom 2 is not incident on bond 0"},
      {"CC |c:5|", "Bond index out of bounds: 5"},
      {"C1CC1 |c:5|", "Bond index out of bounds: 5"},  // caught while translating
      {"C |xy:1|", "Invalid CX tag at position 0"},
      {"C |$A$| title", "Invalid token at position 0"},
      {"CCCC |c:0,,t:2|", "Invalid token at position 0"},
      {"CCCC |c:0, t:2|", "Invalid token at position 0"},
      {"C |m:5:0|", "Atom index out of bounds: 5"},
      {"C.C |m:0:1.7|", "Atom index out of bounds: 7"},
      {"CCO my|name", "Invalid CX tag at position 0"},
      {"C |^8:0|", "Invalid CX tag at position 0"},
      {"C |^1:0^8:0|", "Invalid token at position 0"},
      {"C |^1:3|", "Atom index out of bounds: 3"},
      {"CC |wU:0.1|", "Bond index out of bounds: 1"},
      {"CC.C |wU:2.0|", "Mismatched atom/bond indices: atom 2 is not incident on bond 0"},
      {"CC |wU:4.0|", "Atom index out of bounds: 4"},
      {"CC |H:0.3|", "Bond index out of bounds: 3"},
      {"C |LP:1|", "Atom index out of bounds: 1"},
      {"C |c:4294967296|", "Invalid token at position 0"},  // not a 32-bit number
      {"C |$A$||", "Invalid token at position 0"},
      {"C |$A$,|", "Invalid token at position 0"},
      {"C |c:0|xy", "Invalid token at position 0"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(parse_error(c.text, c.flags), c.message) << c.text;
}

// A lone-pair count beyond 255 is malformed like any other bad value, and
// "lp:" being a known tag, the skip flag does not hide it.
TEST(CxBlock, LonePairCountBeyondEightBitsFails) {
  EXPECT_EQ(parse_error("C |lp:0:256|"), "Invalid token at position 0");
  EXPECT_EQ(parse_error("C |lp:0:256|", SKIP), "Invalid token at position 0");
  EXPECT_EQ(parse_error("C |lp:0:4294967295|", SKIP), "Invalid token at position 0");
  EXPECT_EQ(parse_error("CC |lp:0:1,1:300|", SKIP), "Invalid token at position 0");
  EXPECT_EQ(*parse_ok("C |lp:0:255|").atoms[0].lone_pairs, 255);
  EXPECT_EQ(*parse_ok("CO |lp:1:2,0:0|").atoms[1].lone_pairs, 2);
  EXPECT_EQ(*parse_ok("CO |lp:1:2,0:0|").atoms[0].lone_pairs, 0);
  const Molecule lp = parse_ok("CO |LP:0,1|");
  EXPECT_EQ(*lp.atoms[0].lone_pairs, 1);
  EXPECT_EQ(*lp.atoms[1].lone_pairs, 1);
}

TEST(CxBlock, Labels) {
  const Molecule abc = parse_ok("CCO |$A;B;C$|");
  EXPECT_EQ(*abc.atoms[0].label, "A");
  EXPECT_EQ(*abc.atoms[1].label, "B");
  EXPECT_EQ(*abc.atoms[2].label, "C");
  const Molecule only = parse_ok("CCO |$;;C$|");
  EXPECT_FALSE(only.atoms[0].label);
  EXPECT_FALSE(only.atoms[1].label);
  EXPECT_EQ(*only.atoms[2].label, "C");
  EXPECT_EQ(*parse_ok("C |$a&#59;b$|").atoms[0].label, "a;b");
  EXPECT_EQ(*parse_ok("C |$a&#999;b$|").atoms[0].label, "a&#999;b");
  EXPECT_EQ(*parse_ok("C |$&#36;&#38;x$|").atoms[0].label, "$&x");
  EXPECT_EQ(*parse_ok("C |$&#195;&#169;$|").atoms[0].label, "\xC3\xA9");
  EXPECT_EQ(*parse_ok("C |$&#200;$|").atoms[0].label, "\xEF\xBF\xBD");
  EXPECT_EQ(*parse_ok("C |$_AV:7$|").atoms[0].value, "7");
  EXPECT_FALSE(parse_ok("C |$_AV:7$|").atoms[0].label);
  EXPECT_TRUE(parse_ok("C |$$|", SKIP).atoms[0] == parse_ok("C").atoms[0]);
  // A later entry overwrites an earlier one.
  EXPECT_EQ(*parse_ok("C |$A$,$B$|").atoms[0].label, "B");
}

TEST(CxBlock, LabelTextHelpers) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_escaped_semicolons(""), V{""});
  EXPECT_EQ(split_escaped_semicolons("a;b;"), (V{"a", "b", ""}));
  EXPECT_EQ(split_escaped_semicolons("a&#59;b;c"), (V{"a&#59;b", "c"}));
  EXPECT_EQ(split_escaped_semicolons("&#;x"), (V{"&#;x"}));
  EXPECT_EQ(split_escaped_semicolons("&;x"), (V{"&", "x"}));
  EXPECT_EQ(unescape_html_entities("&#059;&#x;&#256;&"), ";&#x;&#256;&");
  EXPECT_EQ(unescape_html_entities("&#00065;"), "A");
  EXPECT_EQ(unescape_html_entities("&#;"), "&#;");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");
  EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CxBlock, Coordinates) {
  const Molecule m = parse_ok("CC |(0,0,;1.5,,)|");
  ASSERT_TRUE(m.coordinates);
  EXPECT_EQ(*m.coordinates, (std::vector<Point3D>{{0, 0, 0}, {1.5, 0, 0}}));
  const Molecule e = parse_ok("C |()|");
  ASSERT_TRUE(e.coordinates);
  EXPECT_TRUE(e.coordinates->empty());
  EXPECT_EQ(*parse_ok("CC |(-1e2,+.5,3.;)|").coordinates, (std::vector<Point3D>{{-100, 0.5, 3}, {0, 0, 0}}));
  EXPECT_FALSE(parse_ok("C").coordinates);
  const Molecule huge = parse_ok("CC |(1e999,-1e999,1e-999;" + std::string(400, '9') + ",,)|");
  EXPECT_EQ((*huge.coordinates)[0].x, std::numeric_limits<double>::infinity());
  EXPECT_EQ((*huge.coordinates)[0].y, -std::numeric_limits<double>::infinity());
  EXPECT_EQ((*huge.coordinates)[0].z, 0.0);
  EXPECT_EQ((*huge.coordinates)[1].x, std::numeric_limits<double>::infinity());
  // Just past the largest double, and far below the smallest, whatever the
  // placement of the decimal point.
  const Molecule edge = parse_ok("CC |(18e307,-0.0001e-400,-.5e-400;1797.7e305,0." + std::string(400, '0') + "1,)|");
  const std::vector<Point3D>& p = *edge.coordinates;
  EXPECT_EQ(p[0].x, std::numeric_limits<double>::infinity());
  EXPECT_EQ(p[0].y, 0.0);
  EXPECT_TRUE(std::signbit(p[0].y));
  EXPECT_TRUE(std::signbit(p[0].z));
  EXPECT_EQ(p[1].x, std::numeric_limits<double>::infinity());
  EXPECT_EQ(p[1].y, 0.0);
  EXPECT_FALSE(std::signbit(p[1].y));
}

TEST(CxBlock, RadicalsFollowTheirTable) {
  struct Case {
    std::string_view text;
    std::uint8_t electrons;
    std::optional<std::uint8_t> spin;
  };
  const Case cases[] = {{"[CH3] |^1:0|", 1, std::nullopt},
                        {"[CH2] |^2:0|", 2, std::nullopt},
                        {"[CH2] |^3:0|", 2, 1},
                        {"[CH2] |^4:0|", 2, 3},
                        {"[CH] |^5:0|", 3, std::nullopt},
                        {"[CH] |^6:0|", 3, 2},
                        {"[CH] |^7:0|", 3, 4}};
  for (const Case& c : cases) {
    const Molecule m = parse_ok(c.text);
    EXPECT_EQ(m.atoms[0].radical_electrons, c.electrons) << c.text;
    EXPECT_EQ(m.atoms[0].spin, c.spin) << c.text;
  }
  const Molecule two = parse_ok("[CH2][CH2][CH3] |^4:0,1^1:2|");
  EXPECT_EQ(two.atoms[1].spin, 3);
  EXPECT_EQ(two.atoms[2].radical_electrons, 1);
  EXPECT_FALSE(two.atoms[2].spin);
}

TEST(CxBlock, CisTransAndBondIndexTranslation) {
  EXPECT_EQ(parse_ok("C/C=C/C |c:1|").bonds[1].cis_trans, CisTransMark::Cis);
  const Molecule ring = parse_ok("C1CC=CCC1 |ctu:2|");
  EXPECT_EQ(ring.bonds[3].cis_trans, CisTransMark::Unspecified);
  EXPECT_EQ(ring.bonds[3].order, 2);
  for (std::size_t i = 0; i < ring.bonds.size(); ++i)
    if (i != 3) {
      EXPECT_EQ(ring.bonds[i].cis_trans, CisTransMark::None) << i;
    }
  const Molecule ct = parse_ok("CCCC |c:0,1,t:2|");
  EXPECT_EQ(ct.bonds[0].cis_trans, CisTransMark::Cis);
  EXPECT_EQ(ct.bonds[1].cis_trans, CisTransMark::Cis);
  EXPECT_EQ(ct.bonds[2].cis_trans, CisTransMark::Trans);
  // The ring bond itself: CX index 5 is the closure, table index 0.
  EXPECT_EQ(parse_ok("C1CC=CCC1 |t:5|").bonds[0].cis_trans, CisTransMark::Trans);
}

// The translation against a brute-force oracle: list the bonds in CX order
// (chain bonds as made, ring bonds as closed) by their atom pairs and check
// that each CX index lands on the table bond with the same atoms.
TEST(CxBlock, BondIndexMapMatchesCompletionOrder) {
  const std::string_view texts[] = {"C1CC=CCC1",
                                    "C12CC1CC2",
                                    "c1ccc2ccccc2c1",
                                    "C1CC2CC1C2C3CC3",
                                    "C%10CC(C1CC1)C%10",
                                    "C1C2C3C4C5C6C7C8C9CC9C8C7C6C5C4C3C2C1",
                                    "C1CC1C1CC1C1CC1.C2CC2C3CC3"};
  for (std::string_view text : texts) {
    auto inner = parse_smiles_inner(text, 0, false, true, CHEMAXON);
    ASSERT_TRUE(inner.has_value()) << text;
    const Molecule& m = inner->molecule;
    const BondIndexMap map(inner->ring_closures, static_cast<std::uint32_t>(m.bonds.size()));
    // Oracle: closures take the CX slots their records name; the chain bonds
    // fill the other CX slots in table order.
    std::vector<std::int64_t> expected(m.bonds.size(), -1);
    std::vector<bool> ring_table(m.bonds.size(), false);
    for (const RingClosureRecord& r : inner->ring_closures) {
      expected[r.cx_bond] = r.table_bond;
      ring_table[r.table_bond] = true;
    }
    std::size_t next = 0;
    for (std::size_t cx = 0; cx < expected.size(); ++cx) {
      if (expected[cx] >= 0) continue;
      while (ring_table[next]) ++next;
      expected[cx] = static_cast<std::int64_t>(next++);
    }
    for (std::uint32_t cx = 0; cx < m.bonds.size(); ++cx) {
      auto t = map.translate(cx);
      ASSERT_TRUE(t.has_value()) << text;
      EXPECT_EQ(*t, expected[cx]) << text << " cx " << cx;
    }
    EXPECT_FALSE(map.translate(static_cast<std::uint32_t>(m.bonds.size())).has_value());
  }
}

TEST(CxBlock, CoordinateBondsWedgesAndHydrogenBonds) {
  EXPECT_EQ(parse_ok("N[Fe] |C:0.0|").bonds[0].dative, DativeArrow::LowerToHigher);
  EXPECT_EQ(parse_ok("N[Fe] |C:1.0|").bonds[0].dative, DativeArrow::HigherToLower);
  const Molecule w = parse_ok("CC(O)N |wU:1.0,wD:1.1,w:1.2|");
  EXPECT_EQ(w.bonds[0].wedge, BondWedge::CxUp);
  EXPECT_EQ(w.bonds[1].wedge, BondWedge::CxDown);
  EXPECT_EQ(w.bonds[2].wedge, BondWedge::Wiggly);
  EXPECT_EQ(parse_error("O.O |H:1.0|"), "Bond index out of bounds: 0");
  const Molecule hb = parse_ok("OO |H:0.0|");
  EXPECT_TRUE(hb.bonds[0].hydrogen_bond);
  EXPECT_EQ(hb.bonds[0].order, kOrderHydrogenBond);
}

TEST(CxBlock, Multicenter) {
  const Molecule m = parse_ok("C.C.C |m:2:0.1|");
  ASSERT_EQ(m.multicenter_bonds.size(), 1u);
  EXPECT_EQ(m.multicenter_bonds[0], MulticenterBond::new_({MulticenterSet::new_({2}), MulticenterSet::new_({0, 1})}));
  EXPECT_EQ(m.multicenter_bonds[0].all_atoms(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(parse_ok("C.C.C.C |m:0:1.2,3:1|").multicenter_bonds.size(), 2u);
}

TEST(CxBlock, UnknownTagsUnderTheSkipFlag) {
  EXPECT_EQ(parse_ok("C |xy:1|", SKIP).atoms.size(), 1u);
  EXPECT_EQ(*parse_ok("C |xy:1,$A$|", SKIP).atoms[0].label, "A");
  EXPECT_EQ(*parse_ok("C |$A$,xy:1,2,c:|", SKIP).atoms[0].label, "A");
  // Without a later entry the skipped tag runs to the end, title included.
  EXPECT_EQ(parse_ok("C |xy:1| title", SKIP).atoms.size(), 1u);
  EXPECT_EQ(parse_error("C |xy:1, $A$|", SKIP), "Invalid token at position 0");
}

TEST(CxBlock, BlockBoundaries) {
  EXPECT_EQ(*parse_ok("C |$A$").atoms[0].label, "A");
  EXPECT_FALSE(parse_ok("C |$A$|", OPENSMILES).atoms[0].label);
  EXPECT_EQ(parse_ok("C title", CHEMAXON).atoms.size(), 1u);
  EXPECT_EQ(parse_ok("C ||").atoms.size(), 1u);
  EXPECT_EQ(parse_ok("C |").atoms.size(), 1u);
  EXPECT_EQ(parse_ok("C \t|$A$|").atoms[0].label, "A");
}

// With refuse_cx_title, a block that would go unread (the flags do not
// enable it) is refused at its '|'; other titles, and an enabled block, read
// as before.
TEST(CxBlock, RefusedWhereNotRead) {
  const auto read = [](std::string_view text, SmilesSyntaxFlags flags = OPENSMILES) -> std::string {
    auto r = Smiles::parse_bytes_with(text, {flags, true});
    return r ? "accepted" : r.error().message();
  };
  EXPECT_EQ(read("C[C@H](F)Cl |o1:1|"), "CXSMILES extensions are not read here: block at position 12");
  EXPECT_EQ(read("CC \t\n|"), "CXSMILES extensions are not read here: block at position 5");
  EXPECT_EQ(read("C[C@H](F)Cl |o1:1|", LENIENT), "CXSMILES extensions are not read here: block at position 12");
  EXPECT_EQ(read("CCO ethanol"), "accepted");
  EXPECT_EQ(read("CCO ethanol |x|"), "accepted");
  EXPECT_EQ(read("CCO "), "accepted");
  EXPECT_EQ(read(""), "accepted");
  EXPECT_EQ(*Smiles::parse_bytes_with("C |$A$|", {CHEMAXON, true})->atoms[0].label, "A");
  // Without the setting the block is a title, as ever.
  EXPECT_EQ(parse_ok("C[C@H](F)Cl |o1:1|", OPENSMILES).atoms.size(), 4u);
  EXPECT_EQ(ParseError(ParseError::Kind::UnreadCxBlock, 4).message(),
            "CXSMILES extensions are not read here: block at position 4");
}

// Every whitespace between the text and the '|' is refused alike: the
// vertical tab, the separators 0x1C to 0x1F and the Unicode spaces as much as
// a space; the position is the byte of the '|'. A title that only holds a '|'
// further on reads as before, in molecules and reactions.
TEST(CxBlock, RefusedAfterAnyWhitespace) {
  const auto read = [](std::string_view text) -> std::string {
    auto r = Smiles::parse_bytes_with(text, {OPENSMILES, true});
    return r ? "accepted" : r.error().message();
  };
  const auto read_reaction = [](std::string_view text) -> std::string {
    auto r = ReactionSmiles::parse_bytes_with(text, {OPENSMILES, true});
    return r ? "accepted" : r.error().message();
  };
  const std::string head = "C[C@H](O)[C@@H](C)F ";
  for (const std::string_view space :
       {" ",      "\t",     "\n",     "\f",     "\r",     "\v",     "\x1c",   "\x1f",   "\v\r \t", "\u0085",
        "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",  "\u00a0\v\u3000"}) {
    const std::string text = head + std::string(space) + "|&1:1,3|";
    const std::size_t at = head.size() + space.size();
    EXPECT_EQ(read(text), fmt::format("CXSMILES extensions are not read here: block at position {}", at))
        << vesk::debug(text);
    EXPECT_EQ(read_reaction("CO>>" + text),
              fmt::format("CXSMILES extensions are not read here: block at position {}", at + 4))
        << vesk::debug(text);
  }
  for (const std::string_view title :
       {"\vtitle |&1:1,3|", "t\v|x|", "\u00a0x|", "\u200b|x|", "\u00a1|x|", "\u2030|x|", "\xe2\x80", "\xc2"}) {
    EXPECT_EQ(read(head + std::string(title)), "accepted") << vesk::debug(title);
    EXPECT_EQ(read_reaction("CO>>" + head + std::string(title)), "accepted") << vesk::debug(title);
  }
}

TEST(CxBlock, ParsedEntries) {
  auto e = parse_cx_annotations("|c:0,1,t:2,wU:0.1,lp:3:4,m:0:1.2,$A;;B$,$_AV:x$|", CHEMAXON);
  ASSERT_TRUE(e.has_value());
  const std::vector<CxEntry> expected = {
      {CxEntry::Cis{{0, 1}}},
      {CxEntry::Trans{{2}}},
      {CxEntry::Wedges{{{0, 1, BondWedge::CxUp}}}},
      {CxEntry::LonePairs{{{3, 4}}}},
      {CxEntry::Multicenter{{{0, {1, 2}}}}},
      {CxEntry::AtomLabels{{{0, "A"}, {2, "B"}}}},
      {CxEntry::AtomValues{{{0, "x"}}}},
  };
  EXPECT_EQ(*e, expected);
  EXPECT_EQ(vesk::debug((*e)[0]), "Cis(2)");
}

// What a block wrote reaches the molecule model through the lifting.
TEST(CxBlock, AnnotatedTablesLift) {
  const auto dative = try_into_ir(parse_ok("N[Fe] |C:0.0|"));
  ASSERT_TRUE(dative.has_value());
  EXPECT_EQ(dative->dative_bond_count(), 1u);
  EXPECT_EQ(dative->bond_count(), 0u);
  const auto hbond = try_into_ir(parse_ok("O.O.OO |H:2.0|"));
  ASSERT_TRUE(hbond.has_value());
  EXPECT_EQ(hbond->noncovalent_bond_count(), 1u);
  const auto multi = try_into_ir(parse_ok("C.C.C |m:2:0.1|"));
  ASSERT_TRUE(multi.has_value());
  EXPECT_EQ(multi->multicenter_bond_count(), 1u);
  const auto plain = try_into_ir(parse_ok("C1CC=CCC1 |ctu:2,(0,0,0;1,0,0),$A$,^1:0,lp:1:2|"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->atom_count(), 6u);
}

// The tetrahedral coset of an atom after lifting: -1 without stereo.
int tetrahedral_coset(std::string_view text, std::uint32_t atom) {
  auto m = try_into_ir(parse_ok(text));
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  if (!m) return -2;
  const auto* f = m->atom_forms()[atom].constraints.tetrahedral_stereo();
  if (f == nullptr) return -1;
  for (std::uint32_t k = 0; k < 2; ++k)
    if (*f == vesk::ir::TetrahedralStereoForm::configuration(k)) return static_cast<int>(k);
  return -2;
}

// A hydrogen or coordinate bond named by the block is the same table bond the
// text wrote, so its neighbour keeps its written place in a stereo centre's
// frame: the centre reads as it does without the block, whichever of its
// bonds the block converts (the preceding atom's bond included, which keeps
// the implicit hydrogen in second place). A centre left with three ordinary
// neighbours by the conversion has its implicit ligand (the lone pair) where
// the converted neighbour was written: it reads as the text with that
// neighbour set apart after '.' and the implicit ligand in its place.
TEST(CxBlock, ConvertedBondsKeepTheirPlaceInStereoFrames) {
  struct Case {
    std::string_view plain;
    std::string_view annotated;
    std::uint32_t centre;
  };
  const Case cases[] = {
      {"O[C@H](F)Cl", "O[C@H](F)Cl |H:0.0|", 1},     {"O[C@@H](F)Cl", "O[C@@H](F)Cl |H:0.0|", 1},
      {"F[C@H](O)Cl", "F[C@H](O)Cl |H:2.1|", 1},     {"F[C@H](O)Cl", "F[C@H](O)Cl |H:2.1,H:0.0|", 1},
      {"N[C@H](F)Cl", "N[C@H](F)Cl |C:0.0|", 1},     {"F[C@H]12.O.Cl1.Br2", "F[C@](O)(Cl)Br |H:2.1|", 1},
      {"O.[C@]1(F)CC1", "O[C@]1(F)CC1 |H:0.0|", 1},  {"[C@H](O)(F)Cl", "[C@H](O)(F)Cl |H:1.0|", 0},
      {"C.O[C@H](F)Cl", "C.O[C@H](F)Cl |H:1.0|", 2},
  };
  for (const Case& c : cases) {
    const int plain = tetrahedral_coset(c.plain, c.centre);
    ASSERT_GE(plain, 0) << c.plain;
    EXPECT_EQ(tetrahedral_coset(c.annotated, c.centre), plain) << c.annotated;
  }
  // Made the donor of the converted bond, a centre with one hydrogen and two
  // ordinary neighbours has the frame (F, Cl, its hydrogen, its lone pair
  // where the nitrogen is): the written order is the plain one, and the
  // frame the plain (N, F, Cl, H) turned by four places, the other coset.
  const int plain = tetrahedral_coset("N[C@H](F)Cl", 1);
  ASSERT_GE(plain, 0);
  EXPECT_EQ(tetrahedral_coset("N[C@H](F)Cl |C:1.0|", 1), 1 - plain);
}

}  // namespace
