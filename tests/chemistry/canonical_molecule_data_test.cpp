// The canonical molecule of shared-set molecules, built in one pass from the
// winning order, against the molecule rebuilt step by step
// (ir/canon/canonical_molecule_oracle.hpp) at every level: molecules lifted
// from SMILES (stereo as atom and bond flags) and ingested (stereo in stereo
// entities, aromatic systems), each also renumbered at random.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "chemistry_test_util.hpp"
#include "ir/canon/canonical_molecule_oracle.hpp"
#include "renumber.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;
using ir::CanonicalizeLevel;
using ir::Molecule;

constexpr std::array kLevels{CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                             CanonicalizeLevel::Full};

// Every `step`-th SMILES of a shared set, read both ways.
void sample(const char* file, std::size_t step, std::vector<std::pair<std::string, Molecule>>& out) {
  VESK_OPEN_SHARED_DATA(in, std::string("molecules/") + file);
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i % step != 0) continue;
    const std::string text = line.substr(0, line.find_first_of(" \t\r"));
    if (auto m = chemistry_test::TryLifted(text)) out.emplace_back("lifted " + text, std::move(*m));
    auto m = chem::ingest_smiles_with(text, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
    if (m) out.emplace_back("ingested " + text, std::move(*m));
  }
}

TEST(CanonicalMoleculeData, OnePassBuildsTheMoleculeRebuiltStepByStep) {
  std::mt19937 rng(43);
  std::size_t checked = 0;
  for (const auto& [file, step] :
       {std::pair{"znp50k.smi", 499}, std::pair{"chembl20_chiral.smi", 97}, std::pair{"canon_long.smi", 7},
        std::pair{"chembl_rings.smi", 311}, std::pair{"past_problems.smi", 1}}) {
    std::vector<std::pair<std::string, Molecule>> molecules;
    sample(file, step, molecules);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    for (const auto& [text, read] : molecules) {
      const Molecule shuffled = chemistry_test::shuffled(read, rng);
      for (const Molecule* m : {&read, &shuffled})
        for (auto level : kLevels) {
          const bool para_stereo = (checked++ % 3) == 0;
          const auto oracle = canon_oracle::CanonicalMolecule(*m, level, para_stereo);
          ASSERT_TRUE(oracle.has_value()) << text;
          EXPECT_EQ(ir::canonicalize_by(*m, level, para_stereo), oracle->first)
              << text << " at level " << static_cast<int>(level);
          if (level == CanonicalizeLevel::Full) {
            EXPECT_EQ(ir::canonicalize_with_correspondence(*m, para_stereo), *oracle) << text;
          }
        }
    }
  }
  EXPECT_GT(checked, 1000u);
}

}  // namespace
