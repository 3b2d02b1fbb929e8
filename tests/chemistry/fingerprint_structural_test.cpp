// The structural fingerprint.

#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/base/control_flow.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_structural.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/graph/algorithms/subgraphs.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace {

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;
using chem::FingerprintError;
using chem::StructuralKey;
using chem::SubstructureFeaturizer;
using chemistry_test::Bond;
using chemistry_test::Ground;
using vesk::AtomId;
using vesk::chem::Element;

ir::Molecule Smiles(std::string_view text) {
  auto m = chem::ingest_smiles_with(text, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

std::vector<StructuralKey> Keys(const ir::Molecule& m, std::uint32_t max_bonds) {
  auto k = SubstructureFeaturizer{max_bonds}.featurize(m);
  EXPECT_TRUE(k.has_value());
  return k ? std::move(*k).take() : std::vector<StructuralKey>{};
}

const StructuralKey kCarbon{0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0};

TEST(StructuralFingerprint, EmptyMolecule) { EXPECT_TRUE(Keys(ir::Molecule(), 3).empty()); }

TEST(StructuralFingerprint, OneCarbon) {
  EXPECT_EQ(Keys(Smiles("C"), 0), std::vector<StructuralKey>{kCarbon});
  EXPECT_EQ(Keys(Smiles("C"), 5), std::vector<StructuralKey>{kCarbon});
}

TEST(StructuralFingerprint, TwoCarbonsAndTheirBond) {
  ir::MoleculeEntries e;
  e.atoms = {Ground(Element::C, 0, 3, 0, 0), Ground(Element::C, 0, 3, 0, 0)};
  e.bonds = {ir::BondEntry{AtomId(0), AtomId(1), Bond(1)}};
  const ir::Molecule m = ir::Molecule::from_entries(std::move(e));
  const StructuralKey bond{0x03, 0,    0, 0,    0x05, 0,    0, 0,    0x00, 0x06, 0,    0,    0,    0x05, 0, 0, 0,
                           0x00, 0x06, 0, 0,    0,    0x03, 0, 0,    0,    0x01, 0x01, 0,    0x02, 0,    0, 0, 0,
                           0,    0,    0, 0x02, 0,    0,    0, 0x01, 0,    0,    0,    0x02, 0,    0,    0};
  ASSERT_EQ(bond.size(), 49u);
  EXPECT_EQ(Keys(m, 1), (std::vector<StructuralKey>{kCarbon, bond}));
  EXPECT_EQ(Keys(m, 0), std::vector<StructuralKey>{kCarbon});
}

TEST(StructuralFingerprint, ChargeBytes) {
  const StructuralKey carbanion{0x01, 0, 0, 0, 0x05, 0, 0, 0, 0x00, 0x06, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(Keys(Smiles("[CH3-]"), 1), std::vector<StructuralKey>{carbanion});
}

TEST(StructuralFingerprint, RingIsEnumeratedOnce) {
  const std::vector<StructuralKey> keys = Keys(Smiles("C1CC1"), 3);
  // One atom key, then one key for each of: one bond, a two-bond path and
  // the three-ring (the three bonds as one set).
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(Keys(Smiles("C1CC1"), 2).size(), 3u);
}

TEST(StructuralFingerprint, MoreBondsNeverRemoveKeys) {
  const ir::Molecule m = Smiles("CC(=O)Nc1ccc(O)cc1");
  std::vector<StructuralKey> previous = Keys(m, 0);
  for (std::uint32_t k = 1; k <= 5; ++k) {
    const std::vector<StructuralKey> keys = Keys(m, k);
    EXPECT_TRUE(std::ranges::includes(keys, previous)) << k;
    EXPECT_GT(keys.size(), previous.size()) << k;
    previous = keys;
  }
}

TEST(StructuralFingerprint, KeysIgnoreHydrogensAndIsotopes) {
  EXPECT_EQ(Keys(Smiles("[13CH4]"), 2), Keys(Smiles("C"), 2));
  EXPECT_EQ(Keys(Smiles("[2H]OC"), 0), Keys(Smiles("[H]OC"), 0));
  EXPECT_NE(Keys(Smiles("CC"), 1), Keys(Smiles("C=C"), 1));
}

TEST(StructuralFingerprint, RenumberingChangesNothing) {
  std::mt19937 rng(22);
  for (const std::string_view s : {"CC(=O)Oc1ccccc1C(=O)O", "C1CC2CCC1CC2", "[NH3+]CC(=O)[O-]", "OC[C@H](O)C=O"}) {
    const ir::Molecule m = Smiles(s);
    const std::vector<StructuralKey> keys = Keys(m, 4);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(Keys(chemistry_test::shuffled(m, rng), 4), keys) << s;
    }
  }
}

TEST(StructuralFingerprint, OpenFieldIsNotDetermined) {
  ir::MoleculeEntries e;
  e.atoms = {Ground(Element::C, 0, 4, 0, 0)};
  e.atoms[0].implicit_hydrogens = ir::NumForm();
  EXPECT_EQ(SubstructureFeaturizer{2}.featurize(ir::Molecule::from_entries(std::move(e))).error(),
            FingerprintError{FingerprintError::NotDetermined{}});
}

}  // namespace

namespace {

// What the fragments cost: every atom 1, every connected bond set of 1 ..
// max_bonds bonds its bonds plus its atoms.
std::uint64_t Cost(const ir::Molecule& m, std::uint32_t max_bonds) {
  std::uint64_t n = m.atom_count();
  vesk::graph::visit_connected_subgraphs(m.graph(), max_bonds, [&](std::span<const vesk::EdgeId> bonds) {
    std::set<vesk::NodeId> atoms;
    for (const vesk::EdgeId e : bonds) {
      const auto [a, b] = m.graph().edge_endpoints(e);
      atoms.insert(a);
      atoms.insert(b);
    }
    n += bonds.size() + atoms.size();
    return vesk::ControlFlow<vesk::Unit>::continue_();
  });
  return n;
}

// A run whose fragments cost more than its budget stops with the budget
// error before any key is computed; a budget of exactly their cost gives
// every key. Thousands of fragments sharing a few hundred keys give the
// same keys however often the repeats are cut back along the way.
TEST(StructuralFingerprint, FragmentBudget) {
  EXPECT_EQ(chem::structural_fragment_budget, 1048576u);
  struct Case {
    std::string_view smiles;
    std::uint32_t max_bonds;
  };
  for (const Case& c : {Case{"CCO", 2}, Case{"C.C.C", 4}, Case{"C1CC2CC3CC4CCCCC4CC3CC2C1", 9},
                        Case{"CC(C)Cc1ccc(C(C)C(=O)O)cc1", 12}}) {
    const ir::Molecule m = Smiles(c.smiles);
    const std::uint64_t n = Cost(m, c.max_bonds);
    const SubstructureFeaturizer f{c.max_bonds};
    const auto full = f.featurize(m);
    ASSERT_TRUE(full.has_value()) << c.smiles;
    EXPECT_EQ(f.featurize(m, n), full) << c.smiles;
    EXPECT_EQ(f.featurize(m, n - 1).error(),
              (FingerprintError{FingerprintError::FragmentBudgetExceeded{c.max_bonds, n - 1}}))
        << c.smiles;
    // Every key comes from one of the fragments: the keys of one more bond
    // contain these.
    const auto more = SubstructureFeaturizer{c.max_bonds + 1}.featurize(m).value();
    EXPECT_TRUE(full->is_subset(more)) << c.smiles;
  }
  EXPECT_EQ((FingerprintError{FingerprintError::FragmentBudgetExceeded{16, 1048576}}.message()),
            "structural fragments of up to 16 bonds exceed 1048576 atoms and bonds");
  // Far more connected bond sets than a budget: the enumeration stops at the
  // budget (the default one is reached the same way, only later).
  const ir::Molecule fused = Smiles("C1CC2CC3CC4CC5CC6CC7CC8CC9CCC9CC8CC7CC6CC5CC4CC3CC2C1");
  EXPECT_EQ(SubstructureFeaturizer{UINT32_MAX}.featurize(fused, 4096).error(),
            (FingerprintError{FingerprintError::FragmentBudgetExceeded{UINT32_MAX, 4096}}));
  EXPECT_EQ(SubstructureFeaturizer{UINT32_MAX}.featurize(fused).error(),
            (FingerprintError{FingerprintError::FragmentBudgetExceeded{UINT32_MAX, chem::structural_fragment_budget}}));
}

// A long chain with three-bond fragments: 60000 atoms whose fragments cost
// about 1.8e6, refused before any key; 6000 atoms, whose fragments are all
// alike along the chain, give the keys of a short chain.
TEST(StructuralFingerprint, LongChains) {
  const auto chain = [](std::uint32_t n) {
    ir::MoleculeEntries e;
    for (std::uint32_t a = 0; a < n; ++a) {
      e.atoms.push_back(Ground(Element::C, 0, 0, 0, 0));
      if (a > 0) e.bonds.push_back(ir::BondEntry{AtomId(a - 1), AtomId(a), Bond(1)});
    }
    return ir::Molecule::from_entries(std::move(e));
  };
  EXPECT_EQ(SubstructureFeaturizer{3}.featurize(chain(100000)).error(),
            (FingerprintError{FingerprintError::FragmentBudgetExceeded{3, chem::structural_fragment_budget}}));
  EXPECT_EQ(SubstructureFeaturizer{3}.featurize(chain(6000)).value(),
            SubstructureFeaturizer{3}.featurize(chain(9)).value());
}

}  // namespace
