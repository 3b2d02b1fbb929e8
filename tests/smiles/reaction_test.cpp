// Reaction SMILES: the arrows and their error positions, agents, one CXSMILES
// block distributed over the sections, and the atom-map table.

#include "vesk/smiles/reaction.hpp"
#include "vesk_test/shared_data.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace vesk::smiles;

// A failed parse records a non-fatal failure with the text and its message, then returns a
// default-constructed value so that the calling test still runs on. EXPECT is needed here because
// gtest's ASSERT macros can't be used in a function that returns a value.
ReactionSmiles parse_ok(std::string_view text, SmilesSyntaxFlags flags = CHEMAXON) {
  auto r = ReactionSmiles::parse_bytes_with(text, {flags});
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : ReactionSmiles{};
}

// Folds both outcomes into one string, so a table row can expect "accepted" in the same column as
// an error message.
std::string parse_error(std::string_view text, SmilesSyntaxFlags flags = CHEMAXON) {
  auto r = ReactionSmiles::parse_bytes_with(text, {flags});
  if (r) return "accepted";
  return r.error().message();
}

// One row of the error table. A row that names no flags is read under OPENSMILES, whereas
// parse_error on its own defaults to CHEMAXON, so rows about the block have to name CHEMAXON
// themselves.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
  SmilesSyntaxFlags flags = OPENSMILES;
};

TEST(ReactionSmiles, ErrorsWithTheirPositions) {
  // Positions in the section text count from the start of the whole reaction: the dot in "C>>.C"
  // is at 3. Errors raised by the block count from elsewhere, as "xy:1" is refused at 0. Indices
  // in a block run on through the sections: in "CC>>CC" the reactants hold atoms 0 and 1 and bond
  // 0, the products atoms 2 and 3 and bond 1. So c:2 is out of bounds, and wU:0.1 pairs atom 0
  // with a bond of the other section. m:2:0 is refused although both atoms exist, because they lie
  // in different sections.
  const ErrorCase cases[] = {
      {"", "Missing reaction arrow at position 0"},
      // One '>' without a second: the position of the lone arrow.
      {">", "Missing reaction arrow at position 0"},
      {"C", "Missing reaction arrow at position 1 (the text reads as SMILES: Molecule.from_smiles reads it)"},
      {"CCO ethanol", "Missing reaction arrow at position 3 (the text reads as SMILES: Molecule.from_smiles reads it)"},
      // Documents: named by SMILES ingest, not here.
      {"{:lhs {:atoms []}}", "Invalid token at position 0"},
      {"{:atoms []}", "Invalid token at position 0"},
      {"[{:atom {:add \"C\"}}]", "Invalid bracket at position 1"},
      {"C>N", "Missing reaction arrow at position 1"},
      {"C>N O>C", "Missing reaction arrow at position 1"},
      {"CCO>CC=O", "Missing reaction arrow at position 3"},
      {"[CH3][OH]>[CH2]=O title", "Missing reaction arrow at position 9"},
      {" C>>C", "Leading whitespace"},
      {"   ", "Leading whitespace"},
      {".C>>C", "Leading dot at position 0"},
      {"C>>.C", "Leading dot at position 3"},
      {"C>.N>C", "Leading dot at position 2"},
      {"C.>>C", "Trailing dot at position 1"},
      {"C. >>C", "Trailing dot at position 1"},
      {"C>>C. title", "Trailing dot at position 4"},
      {"CC >>C", "Missing reaction arrow at position 2"},
      {"C>>C(", "Unbalanced open parenthesis at position 4"},
      {"C>[Na>C", "Unbalanced open bracket at position 2"},
      {"C1>>C1", "Unbalanced ring index opening at position 1"},
      {"C>>C |$A$|", "accepted"},  // the block is not read without the flag
      // One block for the whole reaction.
      {"C>>C |$A;B;C$|", "Atom index out of bounds: 2", CHEMAXON},
      {"CC>>CC |c:2|", "Bond index out of bounds: 2", CHEMAXON},
      {"CC>>CC |wU:0.1|", "Mismatched atom/bond indices: atom 0 is not incident on bond 1", CHEMAXON},
      {"CC>>CC |C:3.0|", "Mismatched atom/bond indices: atom 3 is not incident on bond 0", CHEMAXON},
      {"CC>>CC |H:5.0|", "Atom index out of bounds: 5", CHEMAXON},
      {"C.C>>C.C |m:2:0|", "Invalid CX tag at position 0", CHEMAXON},
      {"C.C>>C.C |m:2:3.9|", "Atom index out of bounds: 9", CHEMAXON},
      {"CC>>C1CC1 |c:4|", "Bond index out of bounds: 4", CHEMAXON},
      {"CC>>CC |wU:3.0|", "Mismatched atom/bond indices: atom 3 is not incident on bond 0", CHEMAXON},
      {"C>>C |xy:1|", "Invalid CX tag at position 0", CHEMAXON},
      {"C>>C |$A$| x", "Invalid token at position 0", CHEMAXON},
      // A reaction has one product section: an arrow right after it is an
      // unexpected character, with or without the block.
      {"CC>>O>>N", "Invalid token at position 5"},
      {"C>>>>C", "Invalid token at position 3"},
      {"C>>C>", "Invalid token at position 4"},
      {"C>N>C>N", "Invalid token at position 5"},
      {"C>>C>N", "Invalid token at position 4", CHEMAXON},
      {"C>>C>N |$A$|", "Invalid token at position 4", CHEMAXON},
      {"C>>C(C)>", "Invalid token at position 7"},
      {"C>>C |lp:0:256|", "Invalid token at position 0", CHEMAXON},
  };
  // The row's flags are passed explicitly, and the text is streamed because it alone tells which
  // row failed.
  for (const ErrorCase& c : cases) EXPECT_EQ(parse_error(c.text, c.flags), c.message) << c.text;
}

TEST(ReactionSmiles, SectionsAndAgents) {
  const ReactionSmiles empty = parse_ok(">>");
  EXPECT_TRUE(empty.reactants.atoms.empty());
  EXPECT_TRUE(empty.agents.atoms.empty());
  EXPECT_TRUE(empty.products.atoms.empty());
  EXPECT_TRUE(empty.atom_mapping.empty());

  const ReactionSmiles agent = parse_ok("C>N>O");
  // Fatal, because the next line indexes the first agent.
  ASSERT_EQ(agent.agents.atoms.size(), 1u);
  EXPECT_EQ(agent.agents.atoms[0].element, vesk::chem::Element::N);
  EXPECT_EQ(agent.products.atoms[0].element, vesk::chem::Element::O);
  EXPECT_TRUE(parse_ok("C>>O").agents.atoms.empty());
  // Fragments parted by a dot share one atom table: CC gives two atoms and O the third.
  EXPECT_EQ(parse_ok("CC.O>[Pt]>CCO").reactants.atoms.size(), 3u);

  // Text after the products and whitespace is ignored while the block is not
  // enabled, arrows included.
  EXPECT_EQ(parse_ok("C>>O title").products.atoms.size(), 1u);
  // After whitespace the '>' belongs to the title; without the space, "C>>C>N" is an error at the
  // second arrow.
  EXPECT_EQ(parse_ok("C>>O >N", OPENSMILES).products.atoms.size(), 1u);
  EXPECT_EQ(parse_ok("C>>O\t>>N", CHEMAXON).products.atoms.size(), 1u);  // no '|': not enabled
  EXPECT_EQ(parse_ok(">> title").products.atoms.size(), 0u);
  EXPECT_EQ(parse_ok("C>>O |$A$|", OPENSMILES).products.atoms[0].label, std::nullopt);
}

// With refuse_cx_title, a title that begins with '|' while the block is not
// enabled is refused at the '|'; other titles, and an enabled block, read
// as before.
TEST(ReactionSmiles, RefusedCxTitle) {
  // The second option, true here, turns the refusal on; parse_ok and parse_error leave it at its
  // default.
  const auto read = [](std::string_view text, SmilesSyntaxFlags flags = OPENSMILES) -> std::string {
    auto r = ReactionSmiles::parse_bytes_with(text, {flags, true});
    return r ? "accepted" : r.error().message();
  };
  EXPECT_EQ(read("CC>>CC |c:1|"), "CXSMILES extensions are not read here: block at position 7");
  // The tab at 5 and the space at 6 are both skipped before the title is judged, so the position
  // is that of the '|' itself.
  EXPECT_EQ(read("C>N>O\t |$A$| title"), "CXSMILES extensions are not read here: block at position 7");
  EXPECT_EQ(read("C>>O x|y|"), "accepted");  // a '|' inside the title
  EXPECT_EQ(read(">> |"), "CXSMILES extensions are not read here: block at position 3");
  EXPECT_EQ(read("C>>O title |x|"), "accepted");
  EXPECT_EQ(read("C>>O"), "accepted");
  EXPECT_EQ(read("C>>O ", LENIENT), "accepted");
  EXPECT_EQ(read("CC>>CC |c:1|", CHEMAXON), "accepted");
  // With the block enabled the refusal doesn't apply, and the error comes from reading the block's
  // contents.
  EXPECT_EQ(read("C>>C |xy:1|", CHEMAXON), "Invalid CX tag at position 0");
}

TEST(ReactionSmiles, BlockIsDistributedOverTheSections) {
  // Bond 0 is the reactant bond, so global bond 1 becomes bond 0 of the products.
  const ReactionSmiles cis = parse_ok("CC>>CC |c:1|");
  EXPECT_EQ(cis.reactants.bonds[0].cis_trans, CisTransMark::None);
  EXPECT_EQ(cis.products.bonds[0].cis_trans, CisTransMark::Cis);

  const ReactionSmiles labels = parse_ok("C>>C |$A;B$|");
  EXPECT_EQ(*labels.reactants.atoms[0].label, "A");
  EXPECT_EQ(*labels.products.atoms[0].label, "B");

  // Global atoms are C 0, N 1, O 2, C 3, with the agents between reactants and products. The empty
  // first label field holds the place of atom 0. Radical and lone-pair entries on atoms 1 and 2
  // land on agents 0 and 1.
  const ReactionSmiles agents = parse_ok("C>N.O>C |$;x;y;z$,^1:1,lp:2:2|");
  EXPECT_EQ(*agents.agents.atoms[0].label, "x");
  EXPECT_EQ(*agents.agents.atoms[1].label, "y");
  EXPECT_EQ(*agents.products.atoms[0].label, "z");
  EXPECT_EQ(agents.agents.atoms[0].radical_electrons, 1);
  EXPECT_EQ(agents.agents.atoms[1].lone_pairs, 2);

  // Ring closures translate per section: product CX bond 2 (global 3) is the
  // closure, which sits at table index 0.
  const ReactionSmiles ring = parse_ok("CC>>C1CC1 |t:3,c:1|");
  EXPECT_EQ(ring.products.bonds[0].atoms, (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(ring.products.bonds[0].cis_trans, CisTransMark::Trans);
  // Global bond 1, the first product bond (C1-C2), sits at table index 1.
  EXPECT_EQ(ring.products.bonds[1].cis_trans, CisTransMark::Cis);
  EXPECT_EQ(ring.products.bonds[2].cis_trans, CisTransMark::None);
  EXPECT_EQ(ring.reactants.bonds[0].cis_trans, CisTransMark::None);

  // C:3.1 names global atom 3, the product Fe, and global bond 1, product bond 0. Fe is atom 1 of
  // that bond's section and N is atom 0, hence HigherToLower.
  const ReactionSmiles pairs = parse_ok("N[Fe]>>N[Fe] |C:3.1,wU:0.0|");
  EXPECT_EQ(pairs.products.bonds[0].dative, DativeArrow::HigherToLower);
  EXPECT_EQ(pairs.reactants.bonds[0].wedge, BondWedge::CxUp);

  // Centre 1 and ends 2 and 3 each drop by the one reactant atom, giving 0, 1 and 2.
  const ReactionSmiles mc = parse_ok("C>>C.C.C |m:1:2.3|");
  ASSERT_EQ(mc.products.multicenter_bonds.size(), 1u);
  EXPECT_EQ(mc.products.multicenter_bonds[0].all_atoms(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_TRUE(mc.reactants.multicenter_bonds.empty());
}

TEST(ReactionSmiles, CoordinatesAreCutPerSection) {
  // Points are dealt out in global atom order, blank fields read as 0, and the fourth point, which
  // has no atom, is dropped.
  const ReactionSmiles longer = parse_ok("C>N>O |(1,,;2,,;3,,;4,,)|");
  EXPECT_EQ(*longer.reactants.coordinates, (std::vector<Point3D>{{1, 0, 0}}));
  EXPECT_EQ(*longer.agents.coordinates, (std::vector<Point3D>{{2, 0, 0}}));
  EXPECT_EQ(*longer.products.coordinates, (std::vector<Point3D>{{3, 0, 0}}));
  // The reactants take their two points first, so the products get one point for two atoms: a
  // section's list may be shorter than its atom table.
  const ReactionSmiles shorter = parse_ok("CC>>OO |(1,,;2,,;3,,)|");
  EXPECT_EQ(shorter.reactants.coordinates->size(), 2u);
  EXPECT_EQ(*shorter.products.coordinates, (std::vector<Point3D>{{3, 0, 0}}));
  // A section that no point reaches has no coordinates at all, rather than an empty list.
  const ReactionSmiles none = parse_ok("CC>>OO |(1,,)|");
  EXPECT_FALSE(none.products.coordinates);
}

TEST(ReactionSmiles, SplitKeepsBlockOrderPerSection) {
  std::vector<CxEntry> entries = {
      {CxEntry::AtomLabels{{{0, "a"}, {2, "b"}}}}, {CxEntry::Cis{{1}}}, {CxEntry::AtomLabels{{{1, "c"}}}}};
  // Each pair is a section's atom count and bond count. Atoms 0, 1 and 2 thus fall one to each
  // section, bond 0 to the reactants and bond 1 to the products.
  auto lists = split_reaction_cx_entries(entries, {{{1, 1}, {1, 0}, {1, 1}}});
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ((*lists)[0], (std::vector<CxEntry>{{CxEntry::AtomLabels{{{0, "a"}}}}}));
  EXPECT_EQ((*lists)[1], (std::vector<CxEntry>{{CxEntry::AtomLabels{{{0, "c"}}}}}));
  // The first label entry is split between reactants and products, with atom 2 renumbered to 0. A
  // section untouched by an entry gets no empty copy of it, which is why the other two lists hold
  // one entry each.
  EXPECT_EQ((*lists)[2], (std::vector<CxEntry>{{CxEntry::AtomLabels{{{0, "b"}}}}, {CxEntry::Cis{{0}}}}));
}

TEST(ReactionSmiles, AtomMapping) {
  // Each class maps to its reactant atoms and its product atoms, numbered within the section
  // across dots. Class 2 occurs twice among the reactants, so both 0 and 2 are kept. Class 5 has
  // an empty reactant side, and class 7, found only on an agent, gets no row.
  const ReactionSmiles r = parse_ok("[CH3:2][OH:1].[Na+:2]>[Pt:7]>[CH3:2][O:1][Na:5]");
  const AtomMapping expected = {
      {1, {{1}, {1}}},
      {2, {{0, 2}, {0}}},
      {5, {{}, {2}}},
  };
  EXPECT_EQ(r.atom_mapping, expected);
  EXPECT_TRUE(parse_ok("C>>C").atom_mapping.empty());
}

// Every line of the USPTO sample parses; with VESK_USPTO_DUMP set, the atom
// mapping of each line is written there for the comparison with another
// toolkit (tests/smiles/uspto_crosscheck.py).
TEST(ReactionSmiles, UsptoSample) {
  VESK_OPEN_SHARED_DATA(in, "molecules/uspto1000.rsmi");
  const char* dump_path = std::getenv("VESK_USPTO_DUMP");
  std::ofstream dump;
  if (dump_path != nullptr) dump.open(dump_path);
  std::string line;
  std::size_t lines = 0;
  std::size_t failures = 0;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    const std::string id = tab == std::string::npos ? "" : line.substr(0, tab);
    // The view is made before the cut: substr on the string itself would return a temporary and
    // leave the view dangling. It points into line, so it holds only until the next getline.
    const std::string_view text =
        tab == std::string::npos ? std::string_view(line) : std::string_view(line).substr(tab + 1);
    ++lines;
    auto r = ReactionSmiles::parse_bytes_with(text, {CHEMAXON});
    if (!r) {
      ++failures;
      // Non-fatal, so one run reports every line that fails.
      ADD_FAILURE() << id << ": " << r.error().message();
      if (dump) dump << id << "\terror\t" << r.error().message() << "\n";
      continue;
    }
    if (!dump) continue;
    dump << id << "\tok\t" << r->reactants.atoms.size() << ' ' << r->agents.atoms.size() << ' '
         << r->products.atoms.size() << '\t';
    // Each class is written as class:reactants/products and a space, so reactant atoms 0 and 2
    // with product atom 0 in class 2 give "2:0,2/0 ". An empty side writes nothing around the
    // slash.
    for (const auto& [cls, sides] : r->atom_mapping) {
      dump << cls << ':';
      for (std::size_t i = 0; i < sides.first.size(); ++i) dump << (i ? "," : "") << sides.first[i];
      dump << '/';
      for (std::size_t i = 0; i < sides.second.size(); ++i) dump << (i ? "," : "") << sides.second[i];
      dump << ' ';
    }
    dump << '\n';
  }
  // Pins the sample size, since a truncated or empty file would otherwise pass with no failures.
  EXPECT_EQ(lines, 1000u);
  EXPECT_EQ(failures, 0u);
}

}  // namespace
