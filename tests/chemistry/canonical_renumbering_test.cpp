// Canonical keys of molecules read from SMILES with their stereo atoms and
// stereo bonds: two writings of one molecule in different atom orders, and
// random renumberings of the read molecule, give one key at every level.
// The molecules carry several stereo sites alike in their neighbourhoods
// (rings of symmetric stereocentres, symmetric polyenes), whose sites share
// a starting cell until the search tells them apart.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "renumber.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/molecule/all.hpp"

namespace {

namespace ir = vesk::ir;
using namespace vesk::chemistry;
using ir::CanonicalizeLevel;

ir::Molecule ingest(std::string_view text) {
  auto m = ingest_smiles_with(text, {}, smiles_chemistry_model(), ResolveConfig::default_());
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

constexpr std::array kLevels{CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                             CanonicalizeLevel::Full};

// One molecule written in two atom orders (Kekule form, no canonical order).
struct Writings {
  const char* first;
  const char* second;
};

constexpr Writings kWritings[] = {
    {"CC(=CCN1[C@H](CC2=CC=CC=C2)[C@H](O)[C@@H](O)[C@@H](CC2=CC=CC=C2)N(CC=C(C)C)C1=O)C",
     "C1(C[C@H]2N(CC=C(C)C)C(=O)N(CC=C(C)C)[C@H](CC3=CC=CC=C3)[C@H](O)[C@H]2O)=CC=CC=C1"},
    {"O[C@H]1CNC[C@H](O)[C@@H](O)[C@@H]1O", "O[C@@H]1[C@@H](O)[C@H](O)[C@@H](O)CNC1"},
    {"O[C@@H]1CNC[C@@H](O)[C@@H](O)[C@@H]1O", "N1C[C@@H](O)[C@@H](O)[C@H](O)[C@H](O)C1"},
    {"O[C@@H]1CN(CC2=CC=CC=C2)C[C@@H](O)[C@@H](O)[C@@H]1O", "C1=CC=CC(CN2C[C@@H](O)[C@@H](O)[C@H](O)[C@H](O)C2)=C1"},
    {"CO[C@@H]1[C@@H](N)[C@@H](OC)[C@@H](O)[C@H]1O", "O([C@H]1[C@@H](O)[C@@H](O)[C@H](OC)[C@H]1N)C"},
    {"[O-][N+](=O)O[C@H]1CO[C@@H]2[C@H](O[N+](=O)[O-])CO[C@H]12",
     "[N+](=O)(O[C@@H]1CO[C@@H]2[C@@H](O[N+](=O)[O-])CO[C@@H]21)[O-]"},
    {"C1CCN2C[C@H]3C[C@H](CN4CCCC[C@@H]34)[C@H]2C1", "C1CCCN2C[C@@H]3[C@H]4CCCCN4C[C@H]([C@H]12)C3"},
    {"O=C(NCCC1=C(C2=CC=CC=C2)NC2=CC=CC=C12)C12C[C@H]3C[C@H](C[C@H](C3)C1)C2",
     "[C@H]12C[C@H]3C[C@H](CC(C(NCCC4=C(C5=CC=CC=C5)NC5=CC=CC=C45)=O)(C1)C3)C2"},
    {"C/C=C/C=C/C(C)=C/C=C/C=C(C)/C=C/C=C(C)/C=C/C", "C(=C/C(=C/C=C/C(=C/C=C/C=C(C)/C=C/C=C/C)C)C)\\C"},
};

TEST(CanonicalRenumbering, TwoWritingsGiveOneKeyAtEveryLevel) {
  for (const auto& [first, second] : kWritings) {
    const auto a = ingest(first);
    const auto b = ingest(second);
    ASSERT_GT(a.stereo_atom_count() + a.stereo_bond_count(), 0u) << first;
    for (auto level : kLevels) {
      const auto ka = ir::canonical_key_by(a, level, false);
      ASSERT_TRUE(ka.has_value()) << first;
      EXPECT_EQ(ka, ir::canonical_key_by(b, level, false)) << first << " at level " << static_cast<int>(level);
    }
    EXPECT_EQ(ir::canonicalize_by(a, CanonicalizeLevel::Structure, false),
              ir::canonicalize_by(b, CanonicalizeLevel::Structure, false))
        << first;
  }
}

// Random renumberings of every family, stereo entities included: one key at
// every level, and one canonical molecule at Structure.
TEST(CanonicalRenumbering, RandomRenumberingsGiveOneKeyAtEveryLevel) {
  std::mt19937 rng(72);
  std::vector<const char*> texts;
  for (const auto& w : kWritings) texts.push_back(w.first);
  // More symmetric stereo: an inositol, a cis/trans polyene with a centre of
  // symmetry, and a ring of alternating centres.
  texts.push_back("O[C@H]1[C@H](O)[C@@H](O)[C@H](O)[C@@H](O)[C@@H]1O");
  texts.push_back("C/C=C\\C=C/C=C/C=C\\C=C/C");
  texts.push_back("C[C@H]1C[C@@H](C)C[C@H](C)C[C@@H](C)C1");
  for (const char* text : texts) {
    const auto m = ingest(text);
    std::vector<ir::Canonicalized<ir::CanonicalComparisonKey>> keys;
    for (auto level : kLevels) keys.push_back(ir::canonical_key_by(m, level, false));
    const auto structure = ir::canonicalize_by(m, CanonicalizeLevel::Structure, false);
    ASSERT_TRUE(structure.has_value()) << text;
    for (int round = 0; round < 20; ++round) {
      const auto s = chemistry_test::shuffled(m, rng);
      for (std::size_t l = 0; l < kLevels.size(); ++l)
        EXPECT_EQ(ir::canonical_key_by(s, kLevels[l], false), keys[l]) << text << " at level " << l;
      EXPECT_EQ(ir::canonicalize_by(s, CanonicalizeLevel::Structure, false), structure) << text;
    }
  }
}

}  // namespace
