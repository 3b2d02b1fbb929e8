// Full canonical forms of molecules read from SMILES whose tetrahedral and
// cis/trans flags sit on symmetric skeletons: meso forms, C2-symmetric diols
// and diamines, inositols, bridged rings whose mirror swaps two stereocentres
// and turns a third. A symmetry of the graph keeps the flags in some of them
// and not in others, so the group the search prunes by is a part of the
// graph's group, found by the automorphism backend at the root; the search
// starting there reuses that run. The pruned search ends on the leaf of the
// unpruned one (key, order and correspondence), and renumberings give one key
// and one canonical molecule.

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>
#include <string_view>
#include <vector>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;

ir::Molecule Read(std::string_view text) {
  auto table = vesk::smiles::Smiles::parse_bytes_with(text, {});
  EXPECT_TRUE(table.has_value()) << text;
  if (!table) return {};
  auto m = vesk::smiles::try_into_ir(*table);
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

// The molecule with every family renumbered at random.
ir::Molecule Shuffled(const ir::Molecule& m, std::mt19937& rng) {
  std::array<std::vector<std::uint32_t>, 8> images;
  const auto counts = ir::family_counts(m);
  for (std::size_t f = 0; f < images.size(); ++f) {
    images[f].resize(counts[f]);
    std::iota(images[f].begin(), images[f].end(), 0u);
    std::ranges::shuffle(images[f], rng);
  }
  return *ir::try_remap(m, ir::molecule_correspondence(images));
}

constexpr std::string_view kSymmetricFlags[] = {
    // Meso and chiral forms of one skeleton: the swap of the centres keeps
    // the flags of (R,R) and (S,S), not those of the meso form.
    "N[C@H](CCC[C@H](N)C(=O)O)C(=O)O",
    "N[C@H](CCC[C@@H](N)C(=O)O)C(=O)O",
    "O[C@H](c1ccccc1)[C@@H](O)c1ccccc1",
    "O[C@H](c1ccccc1)[C@H](O)c1ccccc1",
    "CC[C@H]([C@H](CC)c1ccc(O)cc1)c1ccc(O)cc1",
    "O[C@@H]1CCCC[C@H]1O",
    "O[C@@H]1CCCC[C@@H]1O",
    // Tropanes: the mirror swaps the bridgeheads and turns the third centre.
    "CN1[C@@H]2CC[C@H]1C[C@@H](C2)N(c1ccccc1)c1ccc(cc1)C(=O)N(CC)CC",
    "CN1[C@@H]2CC[C@H]1C[C@H](C2)N(c1ccccc1)c1ccc(cc1)C(=O)N(CC)CC",
    "O[C@@H]1CC[C@@](CC1)(N1CCCCC1)c1ccccc1",
    // Inositols and an aza-sugar, several alike centres round a ring.
    "O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O",
    "O[C@H]1[C@@H](O)[C@H](O)[C@@H](O)[C@H](O)[C@@H]1O",
    "O[C@H]1CNC[C@H](O)[C@@H](O)[C@@H]1O",
    "O[C@@H]1CNC[C@@H](O)[C@@H](O)[C@@H]1O",
    "CO[C@@H]1[C@@H](N)[C@@H](OC)[C@@H](O)[C@H]1O",
    // Fused and bridged rings.
    "[O-][N+](=O)O[C@H]1CO[C@@H]2[C@@H](CO[C@H]12)O[N+](=O)[O-]",
    "OC(=O)[C@@H]1[C@H]2CC[C@H](O2)[C@@H]1C(=O)O",
    "C1CCN2C[C@H]3C[C@H](CN4CCCC[C@@H]34)[C@H]2C1",
    "C[C@@H]1CN(C[C@@H](C)N1)C(=O)Cc1ccccc1",
    "C[C@@H]1CN(C[C@H](C)N1)C(=O)Cc1ccccc1",
    // Flags on double bonds and centres together.
    "C\\C=C(/NC(=O)[C@H]1[C@H](C)[C@@H]1C)\\C(=O)O",
    "C/C=C/[C@H](O)[C@@H](O)/C=C/C",
    "C/C=C/[C@H](O)[C@H](O)/C=C/C",
};

TEST(FlagSymmetryCanonical, PrunedSearchEndsOnTheLeafOfTheUnprunedOne) {
  for (std::string_view text : kSymmetricFlags) {
    const ir::Molecule m = Read(text);
    const auto pruned = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, true);
    const auto full = ir::canonical_candidate_by(m, CanonicalizeLevel::Full, false, false);
    ASSERT_TRUE(pruned.has_value() && full.has_value()) << text;
    EXPECT_EQ(pruned->first.key, full->first.key) << text;
    EXPECT_EQ(pruned->first.order, full->first.order) << text;
    EXPECT_EQ(pruned->second, full->second) << text;
  }
}

TEST(FlagSymmetryCanonical, RenumberingsGiveOneKeyAndOneCanonicalMolecule) {
  std::mt19937 rng(359);
  for (std::string_view text : kSymmetricFlags) {
    const ir::Molecule m = Read(text);
    const auto key = ir::canonical_key_by(m, CanonicalizeLevel::Full, false);
    const auto canonical = ir::canonicalize(m, false);
    ASSERT_TRUE(key.has_value() && canonical.has_value()) << text;
    EXPECT_EQ(key, ir::canonical_key_by(*canonical, CanonicalizeLevel::Full, false)) << text;
    for (int round = 0; round < 12; ++round) {
      const ir::Molecule s = Shuffled(m, rng);
      EXPECT_EQ(ir::canonical_key_by(s, CanonicalizeLevel::Full, false), key) << text;
      EXPECT_EQ(ir::canonicalize(s, false), canonical) << text;
    }
  }
  // Meso and chiral forms stay apart.
  EXPECT_NE(ir::canonical_key_by(Read(kSymmetricFlags[0]), CanonicalizeLevel::Full, false),
            ir::canonical_key_by(Read(kSymmetricFlags[1]), CanonicalizeLevel::Full, false));
  EXPECT_NE(ir::canonical_key_by(Read(kSymmetricFlags[7]), CanonicalizeLevel::Full, false),
            ir::canonical_key_by(Read(kSymmetricFlags[8]), CanonicalizeLevel::Full, false));
}

}  // namespace
