// SMILES ingest under the SMILES model and the default resolve configuration:
// parse, lift, resolve, and the outcomes that are not a molecule.

#include "vesk/chemistry/ingest/ingest.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/base/debug.hpp"
#include "vesk/chemistry/ingest/reaction_ingest.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;
using namespace vesk::chemistry;
using vesk::AtomId;

std::expected<ir::Molecule, SmilesIngestError> ingest(std::string_view text,
                                                      const ChemistryModel& model = smiles_chemistry_model()) {
  return ingest_smiles_with(text, {}, model, ResolveConfig::default_());
}

std::int64_t lit(const ir::NumForm& f) {
  EXPECT_TRUE(f.as_lit().has_value());
  return f.as_lit().value_or(-1);
}

TEST(Ingest, EmptyTextGivesTheEmptyMolecule) {
  auto m = ingest("");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->atom_count(), 0u);
  EXPECT_EQ(m->bond_count(), 0u);
}

TEST(Ingest, MethaneIsCompletedAndItsCarbonRecordedAsATieBreak) {
  auto m = ingest("C");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  const ir::AtomForm& c = m->atom_forms()[0];
  EXPECT_EQ(lit(c.implicit_hydrogens), 4);
  EXPECT_EQ(lit(c.lone_pairs), 0);
  EXPECT_EQ(lit(c.unpaired_electrons.count), 0);
  EXPECT_EQ(lit(c.unpaired_electrons.multiplicity), 1);
  EXPECT_EQ(lit(c.charge), 0);
  EXPECT_TRUE(m->is_concrete());

  auto table = vesk::smiles::Smiles::parse_bytes_with("C");
  ASSERT_TRUE(table.has_value());
  auto lifted = vesk::smiles::try_into_ir(*table);
  ASSERT_TRUE(lifted.has_value());
  const Resolver r = Resolver::with_config(smiles_chemistry_model(), ResolveConfig::default_());
  auto out = r.resolve(*lifted);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->is_determined());
  EXPECT_EQ(out->result()->tie_breaks, std::vector<AtomId>{AtomId(0)});
  EXPECT_TRUE(out->result()->unresolved.empty());
}

TEST(Ingest, OutcomesThatAreNotAMolecule) {
  struct Case {
    const char* smiles;
    MoleculeInterpretationError::Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {"C(C)(C)(C)(C)C", MoleculeInterpretationError::Kind::Contradiction,
       "no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 5 bonds"},
      {"CC(C)(C)(C)C", MoleculeInterpretationError::Kind::Contradiction,
       "no matching valence state for AtomId(1) (element C, charge 0): the valence table has no state for 5 bonds"},
      {"[CH5]", MoleculeInterpretationError::Kind::Contradiction,
       "no matching valence state for AtomId(0) (element C, charge 0): the valence table has no state for 0 bonds "
       "and 5 hydrogens"},
      {"*", MoleculeInterpretationError::Kind::Underdetermined,
       "resolution underdetermined; left open: element of AtomId(0)"},
      {"C*C*", MoleculeInterpretationError::Kind::Underdetermined,
       "resolution underdetermined; left open: element of AtomId(1); element of AtomId(3)"},
      {"*.*.*.*.*", MoleculeInterpretationError::Kind::Underdetermined,
       "resolution underdetermined; left open: element of AtomId(0); element of AtomId(1); element of AtomId(2); "
       "element of AtomId(3); and 1 more"},
  };
  for (const Case& c : cases) {
    auto m = ingest(c.smiles);
    ASSERT_FALSE(m.has_value()) << c.smiles;
    ASSERT_EQ(m.error().kind(), SmilesIngestError::Kind::Interpretation) << c.smiles;
    const auto& e = std::get<SmilesIngestError::Interpretation>(m.error().error).error;
    EXPECT_EQ(e.kind(), c.kind) << c.smiles;
    EXPECT_EQ(e.message(), c.message) << c.smiles;
    EXPECT_EQ(m.error().message(), c.message) << c.smiles;
  }
  // The wildcard's report is empty: admission gave up before any candidate.
  auto star = ingest("*");
  ASSERT_FALSE(star.has_value());
  const auto& e = std::get<SmilesIngestError::Interpretation>(star.error().error).error;
  const auto& report = std::get<MoleculeInterpretationError::Underdetermined>(e.error).report;
  EXPECT_TRUE(report.tie_breaks.empty());
  EXPECT_TRUE(report.unresolved.empty());
}

// Under a Strict valence tie-break an atom keeping two candidates is no
// molecule: the error carries the report with every open atom and all of
// its candidates. The text's hydrogens hold (ethane reads); of the ring's
// two [nH], either may give one electron to its six, which Strict leaves
// open. Where the closed shells give the electrons a radical pair would (an
// [nH] beside an [o+]), the closed shells are the reading.
TEST(Ingest, PluralCandidatesUnderStrictAreUnderdetermined) {
  ChemistryModel strict = smiles_chemistry_model();
  strict.valence.tie_break = ValenceTieBreak::Strict;
  ASSERT_TRUE(ingest("CC", strict).has_value());
  for (const char* closed : {"c1[nH]c[o+]c1", "c1cc2c3ccccc3[nH]c2[o+]c1"}) {
    const auto read = ingest(closed, strict);
    ASSERT_TRUE(read.has_value()) << closed;
    for (const ir::AtomForm& f : read->atom_forms()) EXPECT_EQ(f.unpaired_electrons.count.as_lit(), 0) << closed;
  }
  auto m = ingest("[nH]1cc[nH]c1", strict);
  ASSERT_FALSE(m.has_value());
  ASSERT_EQ(m.error().kind(), SmilesIngestError::Kind::Interpretation);
  const auto& e = std::get<SmilesIngestError::Interpretation>(m.error().error).error;
  ASSERT_EQ(e.kind(), MoleculeInterpretationError::Kind::Underdetermined);
  // The message names the atoms left with several candidates and the fields
  // in which those differ.
  EXPECT_EQ(e.message(),
            "resolution underdetermined; left open: unpaired electrons, constraints of AtomId(0) (2 candidates); "
            "unpaired electrons, constraints of AtomId(3) (2 candidates)");
  const auto& report = std::get<MoleculeInterpretationError::Underdetermined>(e.error).report;
  EXPECT_TRUE(report.tie_breaks.empty());
  ASSERT_EQ(report.unresolved.len(), 2u);
  for (const auto& [atom, candidates] : report.unresolved.iter()) EXPECT_GE(candidates.size(), 2u) << atom.value;
}

// A failure to lift the table form is returned with the lifting error's own
// text.
TEST(Ingest, LiftingErrorsAreReturnedAsThemselves) {
  for (const char* smiles : {"C/C", "F/C=C"}) {
    auto table = vesk::smiles::Smiles::parse_bytes_with(smiles);
    ASSERT_TRUE(table.has_value()) << smiles;
    auto lifted = vesk::smiles::try_into_ir(*table);
    ASSERT_FALSE(lifted.has_value()) << smiles;
    auto m = ingest(smiles);
    ASSERT_FALSE(m.has_value()) << smiles;
    ASSERT_EQ(m.error().kind(), SmilesIngestError::Kind::Interpretation) << smiles;
    const auto& e = std::get<SmilesIngestError::Interpretation>(m.error().error).error;
    ASSERT_EQ(e.kind(), MoleculeInterpretationError::Kind::Raise) << smiles;
    EXPECT_EQ(std::get<MoleculeInterpretationError::Raise>(e.error).error, lifted.error()) << smiles;
    EXPECT_EQ(m.error().message(), lifted.error().message()) << smiles;
  }
}

// An aromatic bond ':' next to an atom written in upper case lies in no
// aromatic system. Read from text, the contradiction says where the ':'
// stands and what to write; the table alone, without its text, keeps the
// resolver's words.
TEST(Ingest, ColonNextToAnUpperCaseAtomNamesItsPlace) {
  const std::string resolver =
      "discharge: aromatic bond BondId(0) between AtomId(0) and AtomId(5) lies outside every aromatic system: "
      "Bond(BondId(0), Aromatic(Lit(true)))";
  for (const auto& [text, position] : {std::pair{"C:1:C:C:C:C:C1", 1}, std::pair{"C1CCCCC:1", 7}}) {
    auto m = ingest(text);
    ASSERT_FALSE(m.has_value()) << text;
    const auto& e = std::get<SmilesIngestError::Interpretation>(m.error().error).error;
    ASSERT_EQ(e.kind(), MoleculeInterpretationError::Kind::Contradiction) << text;
    const std::string written = "':' at position " + std::to_string(position) +
                                " is an aromatic bond between atoms written in upper case, which are not aromatic: "
                                "write aromatic atoms in lower case, or a single or double bond";
    EXPECT_EQ(std::get<MoleculeInterpretationError::Contradiction>(e.error).written, written) << text;
    EXPECT_EQ(e.message(), written + "; " + resolver) << text;

    auto table = vesk::smiles::Smiles::parse_bytes_with(text);
    ASSERT_TRUE(table.has_value());
    auto bare = interpret_molecule(*table, smiles_chemistry_model(), ResolveConfig::default_());
    ASSERT_FALSE(bare.has_value());
    EXPECT_EQ(bare.error().message(), resolver) << text;
  }
  // Bonds a metal holds by dative arrows are no molecule bonds: the ':' after
  // them is still found (bond 1 of the molecule, table bond 2).
  vesk::smiles::SmilesIoConfig lenient{vesk::smiles::LENIENT};
  auto m = ingest_smiles_with("N->[Cu]<-NC:C", lenient, smiles_chemistry_model(), ResolveConfig::default_());
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().message().starts_with("':' at position 11 is an aromatic bond")) << m.error().message();
}

TEST(Ingest, ParseErrorsAreReturnedAsThemselves) {
  auto m = ingest("C(");
  ASSERT_FALSE(m.has_value());
  ASSERT_EQ(m.error().kind(), SmilesIngestError::Kind::Parse);
  const auto direct = vesk::smiles::Smiles::parse_bytes_with("C(");
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(std::get<SmilesIngestError::Parse>(m.error().error).error, direct.error());
  EXPECT_EQ(m.error().message(), direct.error().message());
}

// A document given to either SMILES reader names the document reader that
// reads it, and only that one: none when no document reader reads it (the
// SMILES reader's own message stands). A map both the molecule and the span
// reader read is a molecule document.
TEST(Ingest, DocumentsNameTheReaderThatReadsThem) {
  constexpr std::string_view kMolecule = " (the text reads as a molecule document: Molecule.parse reads it)";
  constexpr std::string_view kReaction = " (the text reads as a reaction document: Reaction.parse reads it)";
  constexpr std::string_view kSpan = " (the text reads as a reaction-span document: ReactionSpan.parse reads it)";
  constexpr std::string_view kEdits = " (the text reads as an edit document: Edits.parse reads it)";
  struct Case {
    std::string_view text;
    std::string_view message;  // of both readers
    std::string_view note;
  };
  const Case cases[] = {
      {R"({:atoms ["C"]})", "Invalid token at position 0", kMolecule},
      {"{}", "Invalid token at position 0", kMolecule},
      {"#_ [1] {:atoms []}", "Leading bond at position 0", kMolecule},
      {" {:lhs {:atoms []}}", "Leading whitespace", kReaction},
      {"; c\n{:lhs {:atoms [\"C\"]} :deltas []}", "Invalid token at position 0", kReaction},
      {R"({:atoms ["C" "O"] :bonds [{:modify [0 1 [:single :double]]}]})", "Invalid token at position 0", kSpan},
      {R"({:atoms [{:add "C"}]})", "Invalid token at position 0", kSpan},
      {R"([{:atom {:add "C"}}])", "Invalid bracket at position 1", kEdits},
      {" [ {:atom {:remove 0}}]", "Leading whitespace", kEdits},
      {"[]", "Empty bracket at position 0", kEdits},
      {"[ ]", "Invalid bracket at position 1", kEdits},
      // No document reader reads these.
      {R"({:atoms ["Q"]})", "Invalid token at position 0", ""},
      {R"({:lhs {:atoms ["Q"]}})", "Invalid token at position 0", ""},
      {"[{:atom 5}]", "Invalid bracket at position 1", ""},
      {"\xef\xbb\xbf{:atoms []}", "Invalid token at position 0", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = std::string(c.message) + std::string(c.note);
    const auto m = ingest(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().message(), expected) << c.text;
    const auto r = ingest_reaction_smiles_with(c.text, {}, smiles_chemistry_model(), ResolveConfig::default_());
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), expected) << c.text;
  }
}

TEST(Ingest, BenzeneGetsOneAromaticSystem) {
  auto m = ingest("c1ccccc1");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  ASSERT_EQ(m->atom_count(), 6u);
  for (const ir::AtomForm& a : m->atom_forms()) EXPECT_EQ(lit(a.implicit_hydrogens), 1);
  ASSERT_EQ(m->aromatic_system_count(), 1u);
  const auto v = m->aromatic_system(vesk::AromaticSystemId(0));
  EXPECT_EQ(v.atom_ids().size(), 6u);
  const auto* counts = v.form->electrons.counts();
  ASSERT_NE(counts, nullptr);
  std::vector<std::int64_t> electrons;
  for (const auto e : *counts) electrons.push_back(e);
  EXPECT_EQ(electrons, (std::vector<std::int64_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(lit(v.form->charge), 0);
  EXPECT_EQ(lit(v.form->unpaired_electrons.count), 0);
  EXPECT_EQ(lit(v.form->unpaired_electrons.multiplicity), 1);
  EXPECT_TRUE(m->is_concrete());
}

TEST(Ingest, BiphenylWithAndWithoutTheWrittenSingleBond) {
  auto written = ingest("c1ccccc1-c1ccccc1");
  auto unwritten = ingest("c1ccccc1c1ccccc1");
  ASSERT_TRUE(written.has_value()) << written.error().message();
  ASSERT_TRUE(unwritten.has_value()) << unwritten.error().message();
  EXPECT_EQ(written->aromatic_system_count(), 2u);
  EXPECT_EQ(*written, *unwritten) << vesk::debug(*written) << "\n" << vesk::debug(*unwritten);
}

}  // namespace

// A bond left unwritten between two lowercase atoms on a ring that passes an
// atom written in upper case (fluorene's biaryl bond, in the five-ring of
// its CH2), or on a ring of lowercase atoms that no aromatic system of the
// model holds (biphenylene's four-ring), is single: every valence model
// reads the text as the writing with '-' there. The systems are the rings
// on either side.
TEST(Ingest, UnwrittenBondsNoAromaticSystemHoldsAreSingle) {
  struct Case {
    const char* unwritten;
    const char* dashed;
    std::size_t systems;
  };
  const Case cases[] = {
      {"c1ccc2c(c1)Cc1ccccc12", "c1ccc2c(c1)Cc1ccccc1-2", 2},
      {"c1ccc2c(c1)c1ccccc1C2", "c1ccc2c(c1)-c1ccccc1C2", 2},
      {"c1ccc2c(c1)c1ccccc1CC2", "c1ccc2c(c1)-c1ccccc1CC2", 2},
      {"O=C1c2ccccc2c2ccccc21", "O=C1c2ccccc2-c2ccccc21", 2},
      {"CN1CCc2cccc3c4ccccc4C[C@@H]1c23", "CN1CCc2cccc3-c4ccccc4C[C@@H]1c23", 2},
      {"C1Nc2ccccc2n2cncc12", "C1Nc2ccccc2-n2cncc12", 2},
      {"c1ccc2c(c1)c1ccccc12", "c1ccc2c(c1)-c1ccccc1-2", 2},
      {"c1ccc2c(c1)c1ccccc1c1ccccc1c1ccccc21", "c1ccc2c(c1)-c1ccccc1-c1ccccc1-c1ccccc1-2", 4},
  };
  ChemistryModel most_saturated = ChemistryModel::default_();
  most_saturated.valence.tie_break = ValenceTieBreak::MostSaturated;
  for (const ChemistryModel& model : {ChemistryModel::default_(), most_saturated, smiles_chemistry_model()}) {
    for (const Case& c : cases) {
      auto unwritten = ingest(c.unwritten, model);
      auto dashed = ingest(c.dashed, model);
      ASSERT_TRUE(unwritten.has_value()) << c.unwritten << ": " << unwritten.error().message();
      ASSERT_TRUE(dashed.has_value()) << c.dashed << ": " << dashed.error().message();
      EXPECT_EQ(*unwritten, *dashed) << c.unwritten;
      EXPECT_EQ(unwritten->aromatic_system_count(), c.systems) << c.unwritten;
      // No bond outside the systems keeps an aromatic claim.
      for (std::size_t b = 0; b < unwritten->bond_count(); ++b) {
        const auto bond = unwritten->bond(vesk::BondId::from_index(b));
        if (bond.is_in_aromatic_system()) continue;
        EXPECT_TRUE(bond.form->constraints.empty() || bond.form->constraints.aromatic().lit_value() != true)
            << c.unwritten << " bond " << b;
      }
    }
  }
}

// A written ':' claims its bond aromatic: where no system holds it, the
// model's contradiction stands.
TEST(Ingest, AWrittenAromaticBondKeepsItsClaim) {
  auto m = ingest("c1ccc2c(c1)Cc1ccccc1:2", ChemistryModel::default_());
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(),
            "discharge: aromatic bond BondId(4) between AtomId(3) and AtomId(12) lies outside every aromatic system: "
            "Bond(BondId(4), Aromatic(Lit(true)))");
}
