// The resolver frame: outcomes, what reaches the caller's molecule, the
// valence tie-break and the texts of its results.

#include "vesk/chemistry/resolver/resolver.hpp"

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

using namespace chemistry_test;
using namespace vesk::chemistry;

// Only the tie-break differs from the SMILES model, so a difference between two results comes from
// that setting.
ChemistryModel Model(ValenceTieBreak tie_break) {
  ChemistryModel model = smiles_chemistry_model();
  model.valence.tie_break = tie_break;
  return model;
}

// Works on the caller's molecule: m holds the resolved molecule after a Determined outcome and is
// unchanged after the others. A test that needs the input later must copy it first.
ResolveOutcome Resolve(ir::Molecule& m, ValenceTieBreak tie_break = ValenceTieBreak::MostSaturated) {
  return Resolver::with_config(Model(tie_break), ResolveConfig::default_()).resolve(m);
}

// Only Determined writes the caller's molecule.
TEST(Resolver, OnlyADeterminedResultReplacesTheMolecule) {
  struct Case {
    const char* smiles;
    ResolveSolution::Kind kind;
  };
  // The wildcard leaves its atom open, and the third text puts five single bonds on its first
  // carbon, which no valence state matches.
  const Case cases[] = {
      {"CCO", ResolveSolution::Kind::Determined},
      {"*", ResolveSolution::Kind::Underdetermined},
      {"C(C)(C)(C)(C)C", ResolveSolution::Kind::Contradictory},
      {"[C@H](F)(Cl)Br", ResolveSolution::Kind::Determined},
  };
  for (const Case& c : cases) {
    // An untouched copy to compare with, since Resolve may write to m.
    const ir::Molecule given = Lifted(c.smiles);
    ir::Molecule m = given;
    auto out = Resolve(m);
    ASSERT_TRUE(out.has_value()) << c.smiles << ": " << out.error().message();
    EXPECT_EQ(out->kind(), c.kind) << c.smiles;
    if (c.kind == ResolveSolution::Kind::Determined) {
      // Even plain ethanol must change, because its lifted atoms still have open values. Without
      // this check, a resolver that reported success but wrote nothing would be caught only by the
      // concreteness check.
      EXPECT_NE(m, given) << c.smiles;
      EXPECT_TRUE(m.is_concrete()) << c.smiles;
    } else {
      EXPECT_EQ(m, given) << c.smiles;
    }
  }
}

// Resolving a resolved molecule again changes nothing and reports nothing:
// its atoms are ground, and its aromatic systems are planned again with the
// same atoms, which adds none.
TEST(Resolver, AResolvedMoleculeIsAFixedPoint) {
  for (const char* smiles : {"c1ccccc1", "c1ccccc1-c1ccccc1", "Cc1ccc2[nH]ccc2c1", "N[C@@H](C)C(=O)O", "F/C=C/F",
                             "[NH4+].[Cl-]", "c1ccc2ccccc2c1",
                             // benzene fused to rings of saturated atoms, which are concrete the second time
                             "c1ccc2c(c1)CCCC2", "c1ccc2c(c1)OCO2",
                             // a four-membered ring whose atoms, read as 1 + 1 + 0 + 0, would pass
                             "c1ccc2c(c1)CC2", "CC(=O)Oc1ccc2c(c1)CCC1C2CCC2(C)C1CCC21OCCO1",
                             // closed-shell ring unions holding an [nH]
                             "c1nc2cccc3cccc([nH]1)c32", "c1cc2cc3ccc(cc4ccc(cc5ccc(cc1n2)[nH]5)n4)[nH]3"}) {
    // Both passes work on the same m, so the second one starts from what the first one wrote.
    ir::Molecule m = Lifted(smiles);
    auto first = Resolve(m);
    ASSERT_TRUE(first.has_value() && first->is_determined()) << smiles;
    const ir::Molecule resolved = m;
    auto again = Resolve(m);
    ASSERT_TRUE(again.has_value()) << smiles;
    ASSERT_TRUE(again->is_determined()) << smiles << ": " << vesk::debug(*again);
    // An empty report shows that the second pass had nothing to choose. Equal molecules alone
    // would not show that, as a repeated tie-break could pick the same candidate again.
    EXPECT_TRUE(again->result()->tie_breaks.empty()) << smiles;
    EXPECT_TRUE(again->result()->unresolved.empty()) << smiles;
    EXPECT_EQ(m, resolved) << smiles;
    EXPECT_EQ(m.aromatic_system_count(), resolved.aromatic_system_count()) << smiles;
  }
}

// Strict leaves plural candidates plural and lists them all; MostSaturated
// decides the same atom and records it.
TEST(Resolver, StrictReportsEveryOpenCandidate) {
  // Each carbon has one bond and nothing said about the rest, so three hydrogens, two hydrogens
  // with an unpaired electron and other splits all fit.
  ir::Molecule m = Lifted("CC");
  const ir::Molecule given = m;
  // The valence step run alone gives the full candidate lists that the report is compared with.
  // The reference all points into admitted, which has to outlive the loop.
  auto admitted = ValenceResolver(Model(ValenceTieBreak::Strict).valence).admit(m);
  ASSERT_TRUE(admitted.is_determined());
  const AtomCompletions& all = admitted.result()->completions;

  auto strict = Resolve(m, ValenceTieBreak::Strict);
  ASSERT_TRUE(strict.has_value());
  ASSERT_TRUE(strict->is_underdetermined());
  // An underdetermined outcome still carries a report, and it is the only place where the open
  // candidates show, since the molecule is not written.
  const ResolveReport& report = *strict->result();
  EXPECT_TRUE(report.tie_breaks.empty());
  ASSERT_EQ(report.unresolved.len(), 2u);
  for (const auto& [atom, candidates] : report.unresolved.iter()) {
    EXPECT_GE(candidates.size(), 2u);
    ASSERT_NE(all.get(atom), nullptr);
    // The lists are equal in content and order, so the resolver neither drops nor reorders what
    // the valence step admitted.
    EXPECT_EQ(candidates, *all.get(atom));
  }
  EXPECT_EQ(m, given);

  // The same m can be used again because the strict pass left it as it was.
  auto saturated = Resolve(m, ValenceTieBreak::MostSaturated);
  ASSERT_TRUE(saturated.has_value() && saturated->is_determined());
  // Both atoms are recorded in order of their ids. Each takes three hydrogens, which with its one
  // bond makes four.
  EXPECT_EQ(saturated->result()->tie_breaks, (std::vector<AtomId>{AtomId(0), AtomId(1)}));
  for (const ir::AtomForm& a : m.atom_forms()) EXPECT_EQ(a.implicit_hydrogens, Lit(3));
}

TEST(Resolver, ToReportKeepsOnlyPluralEntries) {
  ResolveState state;
  // Deliberately not in ascending order, so the comparison below also shows that the report does
  // not sort them.
  state.tie_breaks = {AtomId(3), AtomId(1)};
  // A single candidate counts as settled, so atom 0 must be missing from the report; atom 2 has
  // two and must stay with both.
  state.completions.insert(AtomId(0), AtomCandidates{Ground(Element::C, 0, 4, 0, 0)});
  state.completions.insert(AtomId(2), AtomCandidates{Ground(Element::C, 0, 3, 0, 1), Ground(Element::C, 0, 2, 0, 2)});
  const ResolveReport report = state.to_report();
  EXPECT_EQ(report.tie_breaks, state.tie_breaks);
  ASSERT_EQ(report.unresolved.len(), 1u);
  EXPECT_EQ(report.unresolved.iter()[0].first, AtomId(2));
  EXPECT_EQ(report.unresolved.iter()[0].second, *state.completions.get(AtomId(2)));
}

TEST(Resolver, ErrorTexts) {
  // One inner error serves all the wrappers, so the cases differ only in the text each wrapper
  // adds around it.
  const ir::TransactionError t{ir::TransactionError::PreconditionFailed{}};
  const std::string inner = t.message();
  struct Case {
    ResolveError error;
    std::string message;
  };
  // The stereo, bond and multicenter errors pass the inner text through, while the three commit
  // errors put the name of their step in front of it.
  const Case cases[] = {
      {{ResolveError::Stereo{t}}, inner},
      {{ResolveError::Bonds{t}}, inner},
      {{ResolveError::Multicenter{t}}, inner},
      {{ResolveError::ConstitutionCommit{t}}, "constitution commit failed: " + inner},
      {{ResolveError::PlacementCommit{t}}, "placement commit failed: " + inner},
      {{ResolveError::DischargeCommit{t}}, "discharge commit failed: " + inner},
      {{ResolveError::DischargeEvaluation{{ConstraintInvariantsError::InvalidReference{ir::Entity(AtomId(7))}}}},
       "discharge evaluation failed: constraint references unavailable atom 7"},
      {{ResolveError::Aromaticity{{AromaticityError::MissingHmoParameters{"Xx"}}}}, "hmo: missing parameters: Xx"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.message) << vesk::debug(c.error);
  EXPECT_EQ(ResolveUnderdetermined{}.message(), "resolution underdetermined");
}

// Contradictions carry the step's own text unchanged.
TEST(Resolver, ContradictionTexts) {
  struct Case {
    const char* smiles;
    ResolveContradiction::Kind kind;
    // Only the start of the message is compared, because the rest can name ids of the particular
    // molecule.
    const char* prefix;
  };
  // One input for each step that can object: five bonds on a carbon, a chirality mark on an
  // aromatic ring atom, and an aromatic bond that fails only when the constraints are discharged.
  const Case cases[] = {
      {"C(C)(C)(C)(C)C", ResolveContradiction::Kind::Valence, "no matching valence state"},
      {"C[c@@]1ccccc1", ResolveContradiction::Kind::Stereo, "stereo inconsistency: "},
      {"O=C1C(=O)c2ccccc2c3ccccc13", ResolveContradiction::Kind::Discharge, "discharge: aromatic bond BondId("},
  };
  for (const Case& c : cases) {
    ir::Molecule m = Lifted(c.smiles);
    auto out = Resolve(m);
    ASSERT_TRUE(out.has_value()) << c.smiles;
    ASSERT_TRUE(out->is_contradictory()) << c.smiles << ": " << vesk::debug(*out);
    EXPECT_EQ(out->contradiction()->kind(), c.kind) << c.smiles;
    EXPECT_TRUE(out->contradiction()->message().starts_with(c.prefix)) << out->contradiction()->message();
  }
}

// Every contradiction variant, built directly: the wrapping texts byte for
// byte, the carried constraint in its debug form, and the valence and
// multicenter contradictions with their own texts unchanged.
TEST(Resolver, EveryContradictionText) {
  // The same constraint goes into the placement and discharge cases, where its debug text has to
  // appear after each prefix.
  const ir::Constraint leaf(ir::Constraint::Atom{AtomId(2), ir::AtomConstraintFamily::Valence{Lit(4)}});
  const std::string shown = vesk::debug(leaf);
  const AromaticityInconsistency aromatic{AromaticityInconsistency::UnrealizableSystem{vesk::AromaticSystemId(1)}};
  const StereoInconsistency stereo{StereoInconsistency::StereoAtomUnrealizable{vesk::StereoAtomId(0)}};
  // Used for the valence, multicenter and discharge cases: the first two show its text as it is,
  // and the last puts "discharge: " in front.
  const IncidenceConstraintInvariantsContradiction incidence{
      IncidenceConstraintInvariantsContradiction::Atom{AtomId(3), ir::AtomConstraintFamily::Valence{Lit(5)}}};
  struct Case {
    ResolveContradiction contradiction;
    std::string message;
  };
  const Case cases[] = {
      {{ResolveContradiction::Placement{{PlacementContradiction::Unsatisfiable{leaf}}}},
       "placement: molecule constraint is unsatisfiable: " + shown},
      {{ResolveContradiction::Placement{{PlacementContradiction::Colliding{leaf}}}},
       "placement: colliding assertions meet to bottom: " + shown},
      {{ResolveContradiction::Valence{{ValenceContradiction::Incidence{incidence}}}}, incidence.message()},
      {{ResolveContradiction::Aromaticity{{AromaticityContradiction::InvalidHmoInput{"no pi atoms"}}}},
       "hmo: invalid input: no pi atoms"},
      {{ResolveContradiction::Aromaticity{{AromaticityContradiction::NonBenzenoidInput{"ring of 5"}}}},
       "clar: non-benzenoid input: ring of 5"},
      {{ResolveContradiction::Aromaticity{{AromaticityContradiction::Inconsistency{aromatic}}}},
       "aromaticity inconsistency: " + aromatic.message()},
      {{ResolveContradiction::Stereo{{stereo}}}, "stereo inconsistency: " + stereo.message()},
      {{ResolveContradiction::Multicenter{{incidence}}}, incidence.message()},
      {{ResolveContradiction::Discharge{{DischargeContradiction::Assertion{leaf}}}},
       "discharge: assertion contradicts the derived value: " + shown},
      {{ResolveContradiction::Discharge{
           {DischargeContradiction::Invariants{{ConstraintInvariantsContradiction::Incidence{incidence}}}}}},
       "discharge: " + incidence.message()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.contradiction.message(), c.message) << vesk::debug(c.contradiction);
    // A copy has to compare equal to its source for each variant, including those that nest
    // another contradiction.
    const ResolveContradiction copy = c.contradiction;
    EXPECT_EQ(copy, c.contradiction);
  }
  // The expected texts above are built from these same message() calls, so an empty inner message
  // would match itself unnoticed; these lines rule that out.
  EXPECT_FALSE(aromatic.message().empty());
  EXPECT_FALSE(stereo.message().empty());
  EXPECT_FALSE(incidence.message().empty());
}

}  // namespace

namespace {

// Takes the text before the first space, tab or carriage return of each line, which drops a name
// column and Windows line ends. An empty line still counts as one of the n, and a shorter stream
// gives fewer entries.
std::vector<std::string> FirstSmiles(std::istream& in, std::size_t n) {
  std::vector<std::string> out;
  std::string line;
  while (out.size() < n && std::getline(in, line)) out.push_back(line.substr(0, line.find_first_of(" \t\r")));
  return out;
}

// Over real molecules: every ingested molecule is concrete, and resolving it
// again is a fixed point with an empty report.
TEST(Resolver, IngestedMoleculesAreFixedPoints) {
  const ChemistryModel model = smiles_chemistry_model();
  // Built from the same model and configuration that ingest_smiles_with gets below; with other
  // settings, the second pass could rightly differ from the first.
  const Resolver resolver = Resolver::with_config(model, ResolveConfig::default_());
  std::size_t ingested = 0;
  VESK_OPEN_SHARED_DATA(zinc, "molecules/znp50k.smi");
  VESK_OPEN_SHARED_DATA(chembl, "molecules/chembl20_chiral.smi");
  // The casts give both list entries the type std::istream*, so one loop reads the two files in
  // turn.
  for (std::istream* in : {static_cast<std::istream*>(&zinc), static_cast<std::istream*>(&chembl)}) {
    for (const std::string& s : FirstSmiles(*in, 300)) {
      auto m = ingest_smiles_with(s, {}, model, ResolveConfig::default_());
      // A text that cannot be ingested is passed over here and only lowers the count checked at
      // the end.
      if (!m) continue;
      ++ingested;
      ASSERT_TRUE(m->is_concrete()) << s;
      // Copied before the second pass, because resolve writes to *m when the result is determined.
      const ir::Molecule once = *m;
      auto again = resolver.resolve(*m);
      ASSERT_TRUE(again.has_value()) << s;
      ASSERT_TRUE(again->is_determined()) << s << ": " << vesk::debug(*again);
      EXPECT_TRUE(again->result()->tie_breaks.empty()) << s;
      EXPECT_EQ(*m, once) << s;
    }
  }
  // At most 600 texts are read, 300 from each file, so fewer than 50 may have been skipped. This
  // keeps the test from passing on a handful of molecules.
  EXPECT_GT(ingested, 550u);
}

}  // namespace

namespace {

// Resolving a molecule given up gives the outcome and the molecule that
// resolving a kept one gives, over the cases above and real molecules; the
// given-up molecule holds its parts alone, so the editors write in place.
TEST(Resolver, ConsumingResolveAgreesWithResolve) {
  const Resolver resolver = Resolver::with_config(Model(ValenceTieBreak::MostSaturated), ResolveConfig::default_());
  // The fixed texts include a determined, an underdetermined and a contradictory case, so the two
  // calls are compared on each kind of outcome.
  std::vector<std::string> texts = {"CCO",      "*",       "C(C)(C)(C)(C)C", "[C@H](F)(Cl)Br",
                                    "c1ccccc1", "c1cccc1", "C1=CC=CC=C1"};
  VESK_OPEN_SHARED_DATA(zinc, "molecules/znp50k.smi");
  for (const std::string& s : FirstSmiles(zinc, 200)) texts.push_back(s);
  for (const std::string& s : texts) {
    ir::Molecule kept = Lifted(s);
    auto expected = resolver.resolve(kept);
    // Lifted a second time instead of copied from kept, so the two molecules share no parts and
    // the consuming call really works on one that is held alone.
    ir::Molecule given = Lifted(s);
    auto got = resolver.resolve_consuming(given);
    ASSERT_EQ(got.has_value(), expected.has_value()) << s;
    // An error is an acceptable result as long as both calls give the same one; there is then no
    // solution to compare.
    if (!got) {
      EXPECT_EQ(got.error(), expected.error()) << s;
      continue;
    }
    EXPECT_EQ(*got, *expected) << s;
    // The molecules are compared only for a determined outcome. For the other kinds the test asks
    // nothing about what is left in a molecule that was given up.
    if (got->kind() == ResolveSolution::Kind::Determined) {
      EXPECT_EQ(given, kept) << s;
    }
  }
}

TEST(Resolver, TiedAromaticChoicesFollowNoNumbering) {
  // Where an open hydrogen may go on more than one nitrogen, or several
  // aromatic systems tie, any numbering of the atoms resolves to one
  // molecule.
  const std::vector<std::string> cases = {"c1nc2cncnc2n1",
                                          "c1ncnn1",
                                          "c1nnnn1",
                                          "Cc1nnnn1",
                                          "c1ccc2nncc2c1",
                                          "c1ccc2ncnc2c1",
                                          "c1cc2cc3ccc([nH]3)c3ccc(cc1[nH]2)[nH]3",
                                          "c1cc2nc1cc1ccc(cc3ccc(cc4ccc(c2)n4)n3)n1"};
  // A fixed seed makes every run try the same renumberings, so a failing round can be repeated.
  std::mt19937 rng(17);
  for (const auto& text : cases) {
    ir::Molecule first = Lifted(text);
    // Copied before Resolve changes first: the shuffles need the molecule with its choices still
    // open, as a resolved one would have no tie left to test.
    const ir::Molecule lifted = first;
    const auto resolved = Resolve(first);
    ASSERT_TRUE(resolved.has_value() && resolved->is_determined()) << text;
    // Twelve numberings for each text, all drawn from one generator, so the rounds go on through
    // its sequence instead of repeating one permutation.
    for (int round = 0; round < 12; ++round) {
      ir::Molecule other = shuffled(lifted, rng);
      const auto again = Resolve(other);
      ASSERT_TRUE(again.has_value() && again->is_determined()) << text;
      // Ids differ after the shuffle, so plain equality would fail even for the same molecule. The
      // canonical comparison ignores the numbering and still sees a hydrogen placed on a nitrogen
      // that is not equivalent.
      EXPECT_TRUE(ir::canonical_eq_by(first, other, ir::CanonicalizeLevel::Full, false)) << text << " round " << round;
    }
  }
}

}  // namespace
