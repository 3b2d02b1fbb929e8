// SMILES ingest of lowercase marks: a text that kekulises reads as the
// molecule of its Kekulé reading (the same formula, aromatic systems where
// the model finds them, Kekulé bonds elsewhere); past problems from real
// data are kept in tests/chemistry/data/ingest_past_problems.smi.

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vesk/base/debug.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;
using namespace vesk::chemistry;
using vesk::AtomId;
using vesk::BondId;

std::expected<ir::Molecule, SmilesIngestError> ingest(std::string_view text,
                                                      const ResolveConfig& config = ResolveConfig::default_()) {
  return ingest_smiles_with(text, {}, smiles_chemistry_model(), config);
}

// The molecular formula in Hill order (C, H, then the others
// alphabetically), then the net charge ("+", "-", "+3").
std::string formula(const ir::Molecule& m) {
  std::map<std::string, std::int64_t> counts;
  std::int64_t hydrogens = 0, charge = 0;
  for (const ir::AtomForm& a : m.atom_forms()) {
    const auto* e = a.element.get_if<ir::ElementForm::Lit>();
    counts[e ? std::string(e->element.symbol()) : std::string("*")] += 1;
    hydrogens += a.implicit_hydrogens.as_lit().value_or(-1000);
    charge += a.charge.as_lit().value_or(-1000);
  }
  if (hydrogens) counts["H"] += hydrogens;
  std::string out;
  const auto put = [&](const std::string& symbol) {
    const auto it = counts.find(symbol);
    if (it == counts.end()) return;
    out += symbol;
    if (it->second != 1) out += std::to_string(it->second);
    counts.erase(it);
  };
  if (counts.contains("C")) {
    put("C");
    put("H");
  }
  while (!counts.empty()) put(counts.begin()->first);
  if (charge == 1) out += "+";
  if (charge == -1) out += "-";
  if (charge > 1 || charge < -1) out += fmt::format("{:+d}", charge);
  return out;
}

std::string outcome(std::string_view smiles) {
  auto m = ingest(smiles);
  if (!m) return "error: " + m.error().message();
  return formula(*m);
}

struct PastProblem {
  std::string smiles, expected, note;
};

std::vector<PastProblem> past_problems() {
  std::ifstream in(VESK_TESTS_DIR "/chemistry/data/ingest_past_problems.smi");
  EXPECT_TRUE(in.good());
  std::vector<PastProblem> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto tab1 = line.find('\t');
    const auto tab2 = line.find('\t', tab1 + 1);
    out.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)});
  }
  return out;
}

TEST(IngestKekule, PastProblemsReadAsTheirWriterMeant) {
  const auto cases = past_problems();
  ASSERT_FALSE(cases.empty());
  for (const PastProblem& c : cases) EXPECT_EQ(outcome(c.smiles), c.expected) << c.smiles << "  (" << c.note << ")";
}

// Every molecule read is concrete, and resolving it again changes nothing.
TEST(IngestKekule, ReadingsAreFixedPointsOfTheResolver) {
  const Resolver resolver = Resolver::with_config(smiles_chemistry_model(), ResolveConfig::default_());
  for (const PastProblem& c : past_problems()) {
    auto m = ingest(c.smiles);
    if (!m) continue;
    ASSERT_TRUE(m->is_concrete()) << c.smiles;
    const ir::Molecule once = *m;
    auto again = resolver.resolve(*m);
    ASSERT_TRUE(again.has_value()) << c.smiles;
    ASSERT_TRUE(again->is_determined()) << c.smiles << ": " << vesk::debug(*again);
    EXPECT_EQ(*m, once) << c.smiles;
  }
}

std::size_t aromatic_atoms(const ir::Molecule& m) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < m.atom_count(); ++i) n += m.atom(AtomId::from_index(i)).is_in_aromatic_system() ? 1 : 0;
  return n;
}

std::vector<std::int64_t> orders(const ir::Molecule& m) {
  std::vector<std::int64_t> out;
  for (const ir::BondForm& b : m.bond_forms()) out.push_back(b.order.as_lit().value_or(-1));
  return out;
}

// Where the model finds no aromatic system the bonds are the Kekulé bonds,
// with no aromatic mark left; where it finds one, the system is there.
TEST(IngestKekule, SystemsWhereTheModelFindsThemKekuleBondsElsewhere) {
  // p-xylylene: no system; the ring alternates around the two exocyclic
  // double bonds.
  auto x = ingest("C=c1ccc(=C)cc1");
  ASSERT_TRUE(x.has_value()) << x.error().message();
  EXPECT_EQ(x->aromatic_system_count(), 0u);
  EXPECT_EQ(aromatic_atoms(*x), 0u);
  // Bonds in table order: C=c1, c1-c, c-c, c-c(=C), c=C, c-c, c-c1 (closure).
  std::int64_t doubles = 0;
  for (std::int64_t o : orders(*x)) doubles += o == 2 ? 1 : 0;
  EXPECT_EQ(doubles, 4);
  for (const ir::BondForm& b : x->bond_forms()) EXPECT_TRUE(b.constraints.empty()) << vesk::debug(b);

  // Benzothiophene dioxide: the benzene ring is aromatic, the ring holding
  // the sulfone is not.
  auto s = ingest("O=s1(=O)ccc2ccccc21");
  ASSERT_TRUE(s.has_value()) << s.error().message();
  ASSERT_EQ(s->aromatic_system_count(), 1u);
  EXPECT_EQ(s->aromatic_system(vesk::AromaticSystemId(0)).atom_ids().size(), 6u);
  EXPECT_FALSE(s->atom(AtomId(1)).is_in_aromatic_system());
  // The two carbons of the five-membered ring outside the benzene (atoms 3
  // and 4) share a double bond; the sulfur's ring bonds are single.
  for (std::size_t i = 0; i < s->bond_count(); ++i) {
    const auto b = s->bond(BondId::from_index(i));
    const auto order = s->bond_forms()[i].order.as_lit();
    if (b.atoms == std::pair(AtomId(3), AtomId(4))) {
      EXPECT_EQ(order, 2);
    }
    if (b.atoms.first == AtomId(1) && b.atoms.second != AtomId(2)) {
      EXPECT_EQ(order, 1) << i;
    }
  }

  // The fused triazolothiazolone: its hydrogens are only those of the two
  // upper-case and exocyclic carbons.
  auto t = ingest("O=c1c(=C)sc2ncnn12");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  for (std::size_t i = 0; i < t->atom_count(); ++i) {
    const ir::AtomForm& a = t->atom_forms()[i];
    if (a.element.get_if<ir::ElementForm::Lit>()->element.symbol() == "N") {
      EXPECT_EQ(a.implicit_hydrogens.as_lit(), 0) << i;
    }
  }
}

// Texts the reading cannot settle keep the resolver's own outcome: pyrrole
// written without its hydrogen, and a lone lowercase atom.
TEST(IngestKekule, TextsThatDoNotKekuliseKeepTheResolversOutcome) {
  EXPECT_EQ(outcome("c1ccnc1"), "C4H5N");
  auto table = vesk::smiles::Smiles::parse_bytes_with("c1ccnc1");
  ASSERT_TRUE(table.has_value());
  auto lifted = vesk::smiles::try_into_ir(*table);
  ASSERT_TRUE(lifted.has_value());
  const Resolver resolver = Resolver::with_config(smiles_chemistry_model(), ResolveConfig::default_());
  ASSERT_TRUE(resolver.resolve(*lifted).value().is_determined());
  auto m = ingest("c1ccnc1");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, *lifted);
}

// The user's configuration decides the final resolution: under relaxed
// aromatic policies a text the reading settles reads the same.
TEST(IngestKekule, RelaxedPoliciesReadTheSameMolecule) {
  ResolveConfig relaxed = ResolveConfig::default_();
  relaxed.aromaticity.aromatic_valence_failure = AromaticityFailurePolicy::Keep;
  relaxed.aromaticity.aromatic_system_failure = AromaticityFailurePolicy::Keep;
  for (const char* s : {"C=c1ccc(=C)cc1", "O=s1(=O)ccc2ccccc21", "O=c1c(=C)sc2ncnn12", "c1ccccc1"}) {
    auto a = ingest(s);
    auto b = ingest(s, relaxed);
    ASSERT_TRUE(a.has_value()) << s;
    ASSERT_TRUE(b.has_value()) << s;
    EXPECT_EQ(formula(*a), formula(*b)) << s;
    EXPECT_EQ(a->aromatic_system_count(), b->aromatic_system_count()) << s;
  }
}

// Each connected part of a text reads as it reads alone, whatever the other
// parts need: a part the resolver misreads takes its Kekulé reading, the
// others keep theirs (under the Strict tie-break, which leaves an azole open
// when the aromatic policies are relaxed, as the whole text's Kekulé reading
// once did for every part). Atom by atom and bond by bond the joined text's
// molecule is the parts' molecules side by side.
TEST(IngestKekule, PartsOfATextReadAsTheyReadAlone) {
  struct Case {
    const char* left;
    const char* right;
    AromaticityRule rule;
  };
  const AromaticityRule hueckel = AromaticityModel::daylight().rule;
  const AromaticityRule hmo{AromaticityRule::Hmo{0.0}};
  const std::vector<Case> cases = {
      {"Cc1c[nH]cn1", "Oc1nc(O)ncc1", hmo},
      {"c1ccccccc1", "c1cc[nH]c1", hueckel},
      {"c1ccccc1", "Cp1cccc1", hmo},
      {"O=c1c(=O)c(=O)c1=O", "c1cc[nH]c1", hmo},
      {"O=c1c(=O)c(=O)c1=O", "c1cc[nH]c1", hueckel},
  };
  for (const Case& c : cases) {
    ChemistryModel model = smiles_chemistry_model();
    model.aromaticity.rule = c.rule;
    model.aromaticity.tie_break = AromaticityTieBreak::Strict;
    const auto read = [&](const std::string& text) {
      auto m = ingest_smiles_with(text, {}, model, ResolveConfig::default_());
      EXPECT_TRUE(m.has_value()) << text << ": " << m.error().message();
      return m ? *m : ir::Molecule();
    };
    for (const auto& [first, second] : {std::pair(c.left, c.right), std::pair(c.right, c.left)}) {
      const std::string text = std::string(first) + "." + second;
      const ir::Molecule joined = read(text), a = read(first), b = read(second);
      ASSERT_EQ(joined.atom_count(), a.atom_count() + b.atom_count()) << text;
      ASSERT_EQ(joined.bond_count(), a.bond_count() + b.bond_count()) << text;
      for (std::size_t i = 0; i < joined.atom_count(); ++i) {
        const bool left = i < a.atom_count();
        EXPECT_EQ(joined.atom_forms()[i], left ? a.atom_forms()[i] : b.atom_forms()[i - a.atom_count()])
            << text << " atom " << i;
      }
      for (std::size_t i = 0; i < joined.bond_count(); ++i) {
        const bool left = i < a.bond_count();
        EXPECT_EQ(joined.bond_forms()[i], left ? a.bond_forms()[i] : b.bond_forms()[i - a.bond_count()])
            << text << " bond " << i;
      }
      std::vector<std::vector<AtomId>> systems, parts;
      for (std::size_t s = 0; s < joined.aromatic_system_count(); ++s)
        systems.push_back(joined.aromatic_system(vesk::AromaticSystemId::from_index(s)).atom_ids());
      for (const ir::Molecule* part : {&a, &b})
        for (std::size_t s = 0; s < part->aromatic_system_count(); ++s) {
          auto& members = parts.emplace_back(part->aromatic_system(vesk::AromaticSystemId::from_index(s)).atom_ids());
          if (part == &b)
            for (AtomId& x : members) x = AtomId::from_index(x.index() + a.atom_count());
        }
      std::ranges::sort(systems);
      std::ranges::sort(parts);
      EXPECT_EQ(systems, parts) << text;
    }
  }
}

}  // namespace
