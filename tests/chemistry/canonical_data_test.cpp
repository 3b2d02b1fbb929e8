// Canonical forms of molecules read from SMILES: the shared data sets and a
// suite of highly symmetric molecules.

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/all.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;
using ir::Molecule;

std::optional<Molecule> read(const std::string& text) { return chemistry_test::TryLifted(text); }

std::vector<std::string> first_smiles(std::istream& in, std::size_t limit) {
  std::vector<std::string> out;
  std::string line;
  while (out.size() < limit && std::getline(in, line)) {
    const auto end = line.find_first_of(" \t\r");
    if (end != 0) out.push_back(line.substr(0, end));
  }
  return out;
}

// Whether an atom, a bond or the molecule holds constraints (the SMILES
// reader writes chirality and double-bond stereo as atom and bond
// constraints). Below Full constraints choose nothing, so two numberings of
// such a molecule may leave them differently placed.
bool has_constraints(const Molecule& m) {
  for (const auto& a : m.atom_forms())
    if (!a.constraints.entries().empty()) return true;
  for (const auto& b : m.bond_forms())
    if (!b.constraints.entries().empty()) return true;
  return !m.constraints().empty();
}

constexpr std::array kLevels{CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution, CanonicalizeLevel::Structure,
                             CanonicalizeLevel::Full};

// Under a random renumbering of every family: equal keys and canonical
// equality at every level, and the same canonical molecule at Structure
// for molecules without constraints (every family of these molecules
// chooses its numbering there); the
// canonical molecule is its own canonical form. Keys equal at a level are
// equal below it (checked against the molecule next in the file).
void check_file(const char* file, std::size_t limit, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::size_t read_count = 0;
  std::optional<Molecule> previous;
  VESK_OPEN_SHARED_DATA(in, std::string("molecules/") + file);
  for (const auto& text : first_smiles(in, limit)) {
    auto m = read(text);
    if (!m) continue;
    ++read_count;
    const Molecule s = chemistry_test::shuffled(*m, rng);
    for (auto level : kLevels) {
      const auto key = ir::canonical_key_by(*m, level, false);
      ASSERT_TRUE(key.has_value()) << text;
      EXPECT_EQ(ir::canonical_key_by(s, level, false), key) << text;
      EXPECT_TRUE(ir::canonical_eq_by(*m, s, level, false)) << text;
    }
    const auto c = ir::canonicalize_by(*m, CanonicalizeLevel::Structure, false);
    ASSERT_TRUE(c.has_value()) << text;
    if (!has_constraints(*m)) {
      EXPECT_EQ(ir::canonicalize_by(s, CanonicalizeLevel::Structure, false), c) << text;
    }
    const auto full = ir::canonicalize(*m, false);
    ASSERT_TRUE(full.has_value()) << text;
    EXPECT_EQ(ir::canonicalize(s, false), full) << text;
    EXPECT_EQ(ir::canonicalize(*full, false), full) << "idempotent at Full: " << text;
    EXPECT_EQ(ir::canonicalize_by(*c, CanonicalizeLevel::Structure, false), c) << "idempotent: " << text;
    if (previous) {
      bool below = true;
      for (auto level : kLevels) {
        const bool eq = ir::canonical_eq_by(*m, *previous, level, false);
        EXPECT_TRUE(below || !eq) << "equal at a level above an unequal one: " << text;
        below = eq;
      }
    }
    previous = std::move(*m);
  }
  EXPECT_GT(read_count, 0u);
}

TEST(CanonicalData, Zinc) { check_file("znp50k.smi", 400, 1); }
TEST(CanonicalData, ChiralChembl) { check_file("chembl20_chiral.smi", 300, 2); }
TEST(CanonicalData, CanonLong) { check_file("canon_long.smi", 300, 3); }
TEST(CanonicalData, PastProblems) { check_file("past_problems.smi", 100, 4); }

// Tautomer-free duplicates in the data: one SMILES written twice in
// different atom orders gives one key.
TEST(CanonicalData, DifferentlyWrittenSmilesAgree) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"OCC", "CCO"},
      {"c1ccccc1O", "Oc1ccccc1"},
      {"C1CC1C(=O)N", "NC(=O)C1CC1"},
      {"CC(C)(C)[Si](C)(C)O", "O[Si](C)(C)C(C)(C)C"},
  };
  for (const auto& [a, b] : pairs) {
    const auto ma = read(a), mb = read(b);
    ASSERT_TRUE(ma && mb) << a;
    for (auto level : kLevels) EXPECT_TRUE(ir::canonical_eq_by(*ma, *mb, level, false)) << a << " " << b;
  }
  EXPECT_FALSE(ir::canonical_eq_by(*read("CCO"), *read("COC"), CanonicalizeLevel::Topology, false));
}

// Renumbering carries the stereo flags of atoms and bonds into the frame of
// the new ids: L-alanine written in two atom orders gives one canonical
// molecule, D-alanine another; likewise for E- and Z-2-butene.
TEST(CanonicalData, StereoFlagsFollowTheRenumbering) {
  const auto canon = [](const char* text) {
    auto m = read(text);
    EXPECT_TRUE(m.has_value()) << text;
    auto c = ir::canonicalize_by(*m, CanonicalizeLevel::Structure, false);
    EXPECT_TRUE(c.has_value()) << text;
    return *c;
  };
  EXPECT_EQ(canon("N[C@@H](C)C(=O)O"), canon("C[C@H](N)C(=O)O"));
  EXPECT_EQ(canon("N[C@@H](C)C(=O)O"), canon("OC(=O)[C@@H](N)C"));
  EXPECT_NE(canon("N[C@@H](C)C(=O)O"), canon("N[C@H](C)C(=O)O"));
  EXPECT_EQ(canon("C/C=C/CO"), canon("OC/C=C/C"));
  EXPECT_NE(canon("C/C=C/CO"), canon("C/C=C\\CO"));
  // At Full the flags are compared: enantiomers differ, and equal below.
  const auto l = read("N[C@@H](C)C(=O)O"), d = read("N[C@H](C)C(=O)O");
  EXPECT_FALSE(ir::canonical_eq(*l, *d, false));
  EXPECT_TRUE(ir::canonical_eq_by(*l, *d, CanonicalizeLevel::Structure, false));
  EXPECT_TRUE(ir::canonical_eq(*l, *read("C[C@H](N)C(=O)O"), false));
}

std::string explicit_alkane(int n) {
  std::string s = "[H]C([H])([H])";
  for (int i = 1; i + 1 < n; ++i) s += "C([H])([H])";
  return s + "C([H])([H])[H]";
}

// Highly symmetric molecules. Each runs through every level below Full and
// under a renumbering gives the same key; orbit pruning keeps the searches
// of these to a few leaves (the bench job canon_pathological times them).
TEST(CanonicalData, PathologicalSuite) {
  std::vector<std::string> suite = {
      "c12c3c4c5c1c1c6c7c2c2c8c3c3c9c4c4c%10c5c5c1c1c6c6c%11c7c2c2c7c8c3c3c8c9c4c4c9c%10c5c5c1c1c6c6c%11c2c2c7c3c3c8"
      "c4c4c9c5c1c1c6c2c3c41",
      "C12C3C4C1C5C2C3C45",
      "C12C3C4C5C1C6C7C2C8C3C9C4C%10C5C6C%11C7C8C9C%10%11",
      "C1C2CC3CC1CC(C2)C3",
      "C[Si](C)(C)[Si]([Si](C)(C)C)([Si](C)(C)C)[Si](C)(C)C",
      explicit_alkane(20),
      std::string(2000, 'C'),
      "C1" + std::string(1998, 'C') + "C1",
  };
  std::string waters;
  for (int i = 0; i < 12; ++i) waters += (i ? "." : "") + std::string("[H]O[H]");
  suite.push_back(waters);
  std::mt19937 rng(9);
  for (const auto& text : suite) {
    const auto m = read(text);
    ASSERT_TRUE(m.has_value()) << text.substr(0, 40);
    const Molecule s = chemistry_test::shuffled(*m, rng);
    for (auto level : kLevels) {
      const auto key = ir::canonical_key_by(*m, level, false);
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(ir::canonical_key_by(s, level, false), key) << text.substr(0, 40);
    }
  }
}

}  // namespace
