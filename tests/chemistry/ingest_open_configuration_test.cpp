// SMILES ingest of a CXSMILES 'ctu:' entry: the bond keeps an open cis/trans
// configuration, so the resolution is underdetermined, and the message names
// the bond, with why it can have no configuration where its ring or its ends
// say so.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk/smiles/table.hpp"

namespace {

using namespace vesk::chemistry;

std::string ingest_message(std::string_view text) {
  // The extended bonds read the dative arrow of one case.
  constexpr vesk::smiles::SmilesSyntaxFlags flags{vesk::smiles::SmilesSyntaxFlags::CHEMAXON_EXTENSIONS |
                                                  vesk::smiles::SmilesSyntaxFlags::EXTENDED_BONDS};
  auto m = ingest_smiles_with(text, {flags}, smiles_chemistry_model(), ResolveConfig::default_());
  if (m) return "determined";
  const auto* interpretation = std::get_if<SmilesIngestError::Interpretation>(&m.error().error);
  if (interpretation == nullptr || interpretation->error.kind() != MoleculeInterpretationError::Kind::Underdetermined)
    return "other: " + m.error().message();
  return m.error().message();
}

TEST(IngestOpenConfiguration, NamesTheBondAndWhyItCannotBeCisTrans) {
  constexpr std::string_view ring = ", which cannot be cis/trans: it lies on a ring of fewer than 8 atoms";
  constexpr std::string_view ends =
      ", which cannot be cis/trans: an end has no neighbour of its own besides the other end";
  const struct {
    std::string_view text;
    std::string open;
  } cases[] = {
      {"F/C=C/F |ctu:1|", "configuration of BondId(1) between AtomId(1) and AtomId(2)"},
      {"FC=CF |ctu:1|", "configuration of BondId(1) between AtomId(1) and AtomId(2)"},
      // The molecule's bonds follow the table, whose ring bond comes first.
      {"C1CCCC=CCCC1 |ctu:4|", "configuration of BondId(5) between AtomId(4) and AtomId(5)"},
      // The ring bond sits at table index 0, so CX bond 2 is bond 3.
      {"C1CC=CCC1 |ctu:2|", "configuration of BondId(3) between AtomId(2) and AtomId(3)" + std::string(ring)},
      {"C1=CCCCC1 |ctu:0|", "configuration of BondId(1) between AtomId(0) and AtomId(1)" + std::string(ring)},
      {"C1CCC=CCC1 |ctu:3|", "configuration of BondId(4) between AtomId(3) and AtomId(4)" + std::string(ring)},
      {"C1CCCC=CCC1 |ctu:4|", "configuration of BondId(5) between AtomId(4) and AtomId(5)"},
      {"CC=C |ctu:1|", "configuration of BondId(1) between AtomId(1) and AtomId(2)" + std::string(ends)},
      {"C=C |ctu:0|", "configuration of BondId(0) between AtomId(0) and AtomId(1)" + std::string(ends)},
      // Bonds of open configuration are counted with the rest of what is open.
      {"FC=CF.ClC=CCl |ctu:1,4|",
       "configuration of BondId(1) between AtomId(1) and AtomId(2); "
       "configuration of BondId(4) between AtomId(5) and AtomId(6)"},
      // A dative bond is no bond of the molecule: the bonds after it keep
      // their molecule ids.
      {"N(->[Cu])C/C=C/C |ctu:3|", "configuration of BondId(2) between AtomId(3) and AtomId(4)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ingest_message(c.text), "resolution underdetermined; left open: " + c.open) << c.text;
}

// Without 'ctu:' the same texts read.
TEST(IngestOpenConfiguration, WithoutTheEntryTheTextsRead) {
  for (std::string_view text : {"F/C=C/F", "C1CCCC=CCCC1", "C1CC=CCC1", "CC=C |c:1|"})
    EXPECT_EQ(ingest_message(text), "determined") << text;
}

}  // namespace
