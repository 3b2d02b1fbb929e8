// The hashing schemes and the Morgan, ECFP and WL featurizers.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "chemistry_test_util.hpp"
#include "renumber.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_circular.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_hash.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/graph/algorithms/circular.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk_test/shared_data.hpp"

namespace {

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;
using chem::CountedFeatureSet;
using chem::EcfpFeaturizer;
using chem::Featurizer;
using chem::FingerprintError;
using chem::IdFeatureSet;
using chem::MorganFeaturizer;
using chem::RefinementRounds;
using chem::WlFeaturizer;
using chemistry_test::Bond;
using chemistry_test::Ground;
using vesk::AtomId;
using vesk::chem::Element;

// Little-endian byte buffers hashed with the system XXH3, to check the
// featurizers against values computed here from the recipes.
struct Buf {
  std::vector<std::uint8_t> bytes;
  Buf& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Buf& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::uint64_t xxh3(std::uint64_t seed) const { return XXH3_64bits_withSeed(bytes.data(), bytes.size(), seed); }
};

constexpr std::uint64_t kEcfpSeed = 0xECF05EED00000001ull;
constexpr std::uint64_t kWlSeed = 0xA1BA73055EED0001ull;

ir::Molecule Smiles(std::string_view text) {
  auto m = chem::ingest_smiles_with(text, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

ir::Molecule Carbons(std::vector<std::int64_t> hydrogens,
                     std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> bonds, std::int64_t order = 1) {
  ir::MoleculeEntries e;
  for (const std::int64_t h : hydrogens) e.atoms.push_back(Ground(Element::C, 0, h, 0, 0));
  for (const auto& [a, b] : bonds) e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), Bond(order)});
  return ir::Molecule::from_entries(std::move(e));
}

std::vector<std::uint64_t> Ids(const IdFeatureSet& s) { return {s.items().begin(), s.items().end()}; }

std::vector<std::uint64_t> Sorted(std::vector<std::uint64_t> v) {
  std::ranges::sort(v);
  return v;
}

const std::array<Featurizer, 9> kFeaturizers{Featurizer::morgan(0),
                                             Featurizer::morgan(2),
                                             Featurizer::morgan(3),
                                             Featurizer::ecfp(0),
                                             Featurizer::ecfp(2),
                                             Featurizer::ecfp(4),
                                             Featurizer::wl(RefinementRounds::fixed(0)),
                                             Featurizer::wl(RefinementRounds::fixed(3)),
                                             Featurizer::wl(RefinementRounds::to_fixpoint())};

TEST(FingerprintHash, CombineAndMorganSeeds) {
  EXPECT_EQ(chem::hash_combine(0, 0), 0x9E3779B9u);
  const chem::Morgan morgan;
  EXPECT_EQ(morgan.seed_hash(std::array<std::uint32_t, 1>{0}), 0x9E3779B9u);
  EXPECT_EQ(morgan.seed_hash(std::array<std::uint32_t, 5>{6, 4, 4, 0, 0}), 0x85EA6CF0u);
  // No bonds: hash_combine(r - 1, own), own read as its low 32 bits.
  EXPECT_EQ(morgan.combine(1, 0x1234'85EA6CF0ull, {}), chem::hash_combine(0, 0x85EA6CF0u));
  EXPECT_EQ(morgan.combine(3, 7, {}), chem::hash_combine(2, 7));
  const std::array<std::pair<std::uint32_t, std::uint64_t>, 2> pairs{{{1, 5}, {2, 9}}};
  const std::uint32_t p1 = chem::hash_combine(chem::hash_combine(0, 1), 5);
  const std::uint32_t p2 = chem::hash_combine(chem::hash_combine(0, 2), 9);
  EXPECT_EQ(morgan.combine(1, 7, pairs), chem::hash_combine(chem::hash_combine(chem::hash_combine(0, 7), p1), p2));
}

TEST(FingerprintHash, RogersHahnLayout) {
  const chem::RogersHahn rh;
  const std::array<std::uint32_t, 7> c{6, 1, 1, 3, 0xFFFFFFFF, 13, 1};
  Buf seed;
  for (const std::uint32_t x : c) seed.u32(x);
  ASSERT_EQ(seed.bytes.size(), 28u);
  EXPECT_EQ(rh.seed_hash(c), seed.xxh3(kEcfpSeed));
  EXPECT_EQ(rh.combine(2, 77, {}), Buf().u64(2).u64(77).xxh3(kEcfpSeed));
  const std::array<std::pair<std::uint32_t, std::uint64_t>, 2> pairs{{{1, 5}, {65537, 9}}};
  EXPECT_EQ(rh.combine(1, 77, pairs), Buf().u64(1).u64(77).u32(1).u64(5).u32(65537).u64(9).xxh3(kEcfpSeed));
}

TEST(FingerprintHash, RefinementSchemeSortsContributions) {
  const chem::RefinementXxh3Scheme s;
  EXPECT_EQ(s.seed, kWlSeed);
  EXPECT_EQ(s.seed_hash(42), Buf().u64(42).xxh3(kWlSeed));
  EXPECT_EQ(s.refine(42, {}), Buf().u64(42).xxh3(kWlSeed));
  const std::uint64_t c1 = Buf().u64(1).u64(100).xxh3(kWlSeed), c2 = Buf().u64(2).u64(200).xxh3(kWlSeed);
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 2> pairs{{{1, 100}, {2, 200}}};
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 2> swapped{{{2, 200}, {1, 100}}};
  EXPECT_EQ(s.refine(42, pairs), Buf().u64(42).u64(std::min(c1, c2)).u64(std::max(c1, c2)).xxh3(kWlSeed));
  EXPECT_EQ(s.refine(42, pairs), s.refine(42, swapped));
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 2> order2{{{2, 100}, {2, 200}}};
  EXPECT_NE(s.refine(42, pairs), s.refine(42, order2));
  EXPECT_EQ(chem::RefinementWidth64::hash(7, Buf().u64(1).bytes), Buf().u64(1).xxh3(7));
}

TEST(CircularFeaturizer, EmptyMoleculeGivesEmptySets) {
  for (const Featurizer& f : kFeaturizers) {
    EXPECT_TRUE(f.featurize(ir::Molecule()).value().empty()) << vesk::debug(f);
    EXPECT_TRUE(f.featurize_counted(ir::Molecule()).value().empty()) << vesk::debug(f);
  }
}

TEST(CircularFeaturizer, OpenFieldIsNotDetermined) {
  ir::MoleculeEntries e;
  e.atoms = {Ground(Element::C, 0, 3, 0, 0), Ground(Element::C, 0, 3, 0, 0)};
  ir::BondForm open = Bond(1);
  open.order = ir::NumForm();
  e.bonds = {ir::BondEntry{AtomId(0), AtomId(1), open}};
  const ir::Molecule m = ir::Molecule::from_entries(std::move(e));
  const FingerprintError nd{FingerprintError::NotDetermined{}};
  for (const Featurizer& f : kFeaturizers) {
    EXPECT_EQ(f.featurize(m).error(), nd) << vesk::debug(f);
    EXPECT_EQ(f.featurize_counted(m).error(), nd) << vesk::debug(f);
  }
  // Before the identifier budget is looked at.
  EXPECT_EQ(Featurizer::wl(RefinementRounds::fixed(UINT32_MAX)).featurize(m).error(), nd);
}

TEST(EcfpFeaturizer, IsolatedAtomKeepsOneEmptyEnvironment) {
  const ir::Molecule methane = Carbons({4}, {});
  const std::uint64_t id0 = Buf().u32(6).u32(0).u32(0).u32(4).u32(0).u32(0).u32(0).xxh3(kEcfpSeed);
  const std::uint64_t id1 = Buf().u64(1).u64(id0).xxh3(kEcfpSeed);
  EXPECT_EQ(Ids(EcfpFeaturizer{2}.featurize(methane).value()), Sorted({id0, id1}));
  EXPECT_EQ(Ids(EcfpFeaturizer{0}.featurize(methane).value()), std::vector<std::uint64_t>{id0});
}

TEST(EcfpFeaturizer, EthaneSharesItsRoundOneEnvironment) {
  const ir::Molecule ethane = Carbons({3, 3}, {{0, 1}});
  const std::uint64_t id0 = Buf().u32(6).u32(1).u32(1).u32(3).u32(0).u32(0).u32(0).xxh3(kEcfpSeed);
  const std::uint64_t id1 = Buf().u64(1).u64(id0).u32(1).u64(id0).xxh3(kEcfpSeed);
  EXPECT_EQ(Ids(EcfpFeaturizer{1}.featurize(ethane).value()), Sorted({id0, id1}));
  const CountedFeatureSet counted = EcfpFeaturizer{1}.featurize_counted(ethane).value();
  EXPECT_EQ(counted.size(), 2u);
  EXPECT_EQ(counted.count(id0), 2u);
  EXPECT_EQ(counted.count(id1), 1u);
}

TEST(MorganFeaturizer, IsolatedCarbon) {
  const ir::Molecule methane = Carbons({4}, {});
  EXPECT_EQ(Ids(MorganFeaturizer{2}.featurize(methane).value()),
            Sorted({0x85EA6CF0u, chem::hash_combine(0, 0x85EA6CF0u)}));
  EXPECT_EQ(Ids(MorganFeaturizer{0}.featurize(methane).value()), std::vector<std::uint64_t>{0x85EA6CF0u});
}

TEST(MorganFeaturizer, EthaneByHand) {
  const ir::Molecule ethane = Carbons({3, 3}, {{0, 1}});
  const chem::Morgan s;
  const std::uint32_t id0 = static_cast<std::uint32_t>(s.seed_hash(std::array<std::uint32_t, 5>{6, 4, 3, 0, 0}));
  const std::uint32_t id1 =
      chem::hash_combine(chem::hash_combine(0, id0), chem::hash_combine(chem::hash_combine(0, 1), id0));
  const CountedFeatureSet counted = MorganFeaturizer{3}.featurize_counted(ethane).value();
  EXPECT_EQ(vesk::debug(counted), vesk::debug(CountedFeatureSet::from_features({id0, id0, id1})));
}

TEST(CircularFeaturizer, RadiusZeroIsTheAtomInvariants) {
  const ir::Molecule m = Smiles("CC(=O)O");
  for (const Featurizer f : {Featurizer::morgan(0), Featurizer::ecfp(0)}) {
    const CountedFeatureSet c = f.featurize_counted(m).value();
    std::uint32_t total = 0;
    for (const auto& [id, n] : c.entries()) total += n;
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(c.size(), 4u);  // CH3, C, =O, OH all differ
  }
}

TEST(CircularFeaturizer, AromaticBondsChangeRoundOneOnly) {
  // Benzene as six bonds of order 1, once inside one aromatic system and
  // once without it.
  ir::MoleculeEntries e;
  for (int i = 0; i < 6; ++i) e.atoms.push_back(Ground(Element::C, 0, 1, 0, 0));
  for (std::uint32_t i = 0; i < 6; ++i) e.bonds.push_back(ir::BondEntry{AtomId(i), AtomId((i + 1) % 6), Bond(1)});
  const ir::Molecule plain = ir::Molecule::from_entries(e);
  ir::AromaticSystemForm system = ir::AromaticSystemForm::from_electrons({1, 1, 1, 1, 1, 1});
  system.charge = ir::NumForm::lit(0);
  system.unpaired_electrons = ir::UnpairedElectronsForm{ir::NumForm::lit(0), ir::NumForm::lit(1)};
  e.aromatic_systems.push_back(
      ir::AromaticSystemEntry{{AtomId(0), AtomId(1), AtomId(2), AtomId(3), AtomId(4), AtomId(5)}, system});
  const ir::Molecule aromatic = ir::Molecule::from_entries(std::move(e));
  ASSERT_TRUE(aromatic.is_concrete());

  const std::uint32_t id0 =
      static_cast<std::uint32_t>(chem::Morgan().seed_hash(std::array<std::uint32_t, 6>{6, 3, 1, 0, 0, 1}));
  const auto pair = [&](std::uint32_t b) { return chem::hash_combine(chem::hash_combine(0, b), id0); };
  const auto round1 = [&](std::uint32_t b) {
    return chem::hash_combine(chem::hash_combine(chem::hash_combine(0, id0), pair(b)), pair(b));
  };
  // Six atoms share each identifier; the six round-1 environments (the two
  // bonds at each atom) all differ, so the round-1 identifier counts six.
  const auto six = [](std::uint64_t a, std::uint64_t b) {
    return CountedFeatureSet::from_features({a, a, a, a, a, a, b, b, b, b, b, b});
  };
  EXPECT_EQ(MorganFeaturizer{1}.featurize_counted(aromatic).value(), six(id0, round1(12)));
  EXPECT_EQ(MorganFeaturizer{1}.featurize_counted(plain).value(), six(id0, round1(1)));

  const std::uint64_t e0 = Buf().u32(6).u32(2).u32(2).u32(1).u32(0).u32(0).u32(1).xxh3(kEcfpSeed);
  const auto ecfp1 = [&](std::uint32_t b) {
    return Buf().u64(1).u64(e0).u32(b).u64(e0).u32(b).u64(e0).xxh3(kEcfpSeed);
  };
  EXPECT_EQ(Ids(EcfpFeaturizer{1}.featurize(aromatic).value()), Sorted({e0, ecfp1(65537)}));
  EXPECT_EQ(Ids(EcfpFeaturizer{1}.featurize(plain).value()), Sorted({e0, ecfp1(1)}));
}

TEST(CircularFeaturizer, IsotopeComponents) {
  const ir::Molecule m = Smiles("[13CH4].[2H][H].[100CH4].C");
  const ir::RingSet rings = ir::RingSet::enumerate(m.graph(), 22, true);
  using Morgan = boost::container::small_vector<std::uint32_t, 6>;
  EXPECT_EQ(chem::morgan::atom_components(m, rings, AtomId(0)), (Morgan{6, 4, 4, 0, 0}));
  EXPECT_EQ(chem::morgan::atom_components(m, rings, AtomId(1)), (Morgan{1, 1, 1, 0, 1}));
  // No carbon-100 in the table: its mass number stands for its mass.
  EXPECT_EQ(chem::morgan::atom_components(m, rings, AtomId(3)), (Morgan{6, 4, 4, 0, 87}));
  EXPECT_EQ(chem::ecfp::atom_components(m, rings, AtomId(0)), (std::array<std::uint32_t, 7>{6, 0, 0, 4, 0, 13, 0}));
  EXPECT_EQ(chem::ecfp::atom_components(m, rings, AtomId(1)), (std::array<std::uint32_t, 7>{1, 0, 0, 1, 0, 2, 0}));
  EXPECT_EQ(chem::ecfp::atom_components(m, rings, AtomId(4)), (std::array<std::uint32_t, 7>{6, 0, 0, 4, 0, 0, 0}));
}

TEST(CircularFeaturizer, RingAtomsAndCharges) {
  const ir::Molecule m = Smiles("C1CC1C[O-]");
  const ir::RingSet rings = ir::RingSet::enumerate(m.graph(), 22, true);
  using Morgan = boost::container::small_vector<std::uint32_t, 6>;
  EXPECT_EQ(chem::morgan::atom_components(m, rings, AtomId(2)), (Morgan{6, 4, 1, 0, 0, 1}));
  EXPECT_EQ(chem::morgan::atom_components(m, rings, AtomId(4)), (Morgan{8, 1, 0, 0xFFFFFFFFu, 0}));
  EXPECT_EQ(chem::ecfp::atom_components(m, rings, AtomId(2)), (std::array<std::uint32_t, 7>{6, 3, 3, 1, 0, 0, 1}));
  EXPECT_EQ(chem::wl::atom_seed(m, AtomId(4)), 8u | 0xFFFFu << 8);
  EXPECT_EQ(chem::wl::atom_seed(m, AtomId(0)), 6u | std::uint64_t{2} << 24);
  // A ring of 24 atoms is beyond the ring perception of the invariants.
  const ir::Molecule big = Smiles("C1" + std::string(22, 'C') + "C1");
  const ir::RingSet none = ir::RingSet::enumerate(big.graph(), 22, true);
  EXPECT_EQ(chem::morgan::atom_components(big, none, AtomId(0)).size(), 5u);
}

// Rounds past every atom's eccentricity add nothing: the features stop
// changing at some radius no larger than the diameter + 1 and stay so, and
// the largest radius returns that result at once.
TEST(CircularFeaturizer, RadiusBeyondEccentricityStops) {
  struct Case {
    std::string_view smiles;
    std::uint32_t diameter;
  };
  for (const Case& c : {Case{"CCCCCCCCC(C)C.O.CC", 9}, Case{"C1CCC2CCCCC2C1CCC", 7},
                        Case{"C1CCCCCCCCCCCCCCCCCCCCCCCCCCCC1", 14}, Case{"C1CCCCCCCCCCCCCCCCCCCCCCCCCCCCC1", 15}}) {
    const ir::Molecule m = Smiles(c.smiles);
    for (const bool ecfp : {false, true}) {
      const auto run = [&](std::uint32_t r) {
        return ecfp ? Featurizer::ecfp(r).featurize_counted(m).value()
                    : Featurizer::morgan(r).featurize_counted(m).value();
      };
      std::vector<CountedFeatureSet> by_radius;
      for (std::uint32_t r = 0; r <= 2 * c.diameter + 4; ++r) by_radius.push_back(run(r));
      std::size_t settled = by_radius.size() - 1;
      while (settled > 0 && by_radius[settled - 1] == by_radius.back()) --settled;
      EXPECT_LE(settled, c.diameter + 1) << c.smiles;
      EXPECT_GE(settled, 1u) << c.smiles;
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(run(UINT32_MAX), by_radius.back()) << c.smiles;
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    }
  }
}

// The words the environments of `rounds` rounds take: on up to 512 bonds
// three words and the bit set (when longer than one word) per (atom, round);
// beyond, a word per identifier (round 0 included) and five per (atom, round)
// entry.
std::uint64_t EnvironmentWords(const ir::Molecule& m, std::uint64_t rounds) {
  const std::size_t n = m.atom_count(), bonds = m.bond_count();
  if (bonds <= 512) {
    const std::uint64_t words = std::max<std::uint64_t>(1, (bonds + 63) / 64);
    return n * rounds * (words > 1 ? 3 + words : 3);
  }
  return n * (rounds + 1) + 5 * n * rounds;
}

// Rounds whose environments take more words than the budget are refused
// before the first round; a budget of exactly their words is enough.
TEST(CircularFeaturizer, EnvironmentBudget) {
  EXPECT_EQ(chem::circular_environment_budget, 67108864u);
  const std::string chain(600, 'C');
  struct Case {
    std::string smiles;
    std::uint32_t radius;
  };
  for (const Case& c : {Case{"CC(=O)Oc1ccccc1C(=O)O", 2}, Case{"CC.O.[Na+]", 3}, Case{chain, 3}, Case{chain, 7},
                        Case{chain + ".O.C1CC1", 2}, Case{"C1CC1" + chain + "C1CCCC1", 5}}) {
    const ir::Molecule m = Smiles(c.smiles);
    const std::uint64_t words = EnvironmentWords(m, c.radius);
    const std::uint64_t n = m.atom_count();
    for (const bool ecfp : {false, true}) {
      const auto run = [&](std::uint64_t budget) {
        return ecfp ? EcfpFeaturizer{c.radius}.featurize_counted(m, budget)
                    : MorganFeaturizer{c.radius}.featurize_counted(m, budget);
      };
      const auto full = run(chem::circular_environment_budget);
      ASSERT_TRUE(full.has_value()) << c.smiles.size();
      EXPECT_EQ(run(words), full) << c.smiles.size();
      EXPECT_EQ(run(words - 1).error(),
                (FingerprintError{FingerprintError::EnvironmentBudgetExceeded{c.radius, n, words - 1}}))
          << c.smiles.size() << " " << words;
    }
  }
  // A chain of 3000 atoms at a radius past its length: about 1.7e10 environment
  // bonds, refused at once.
  const ir::Molecule m = Smiles(std::string(3000, 'C'));
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = Featurizer::morgan(UINT32_MAX).featurize(m);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error(),
      (FingerprintError{FingerprintError::EnvironmentBudgetExceeded{5999, 3000, chem::circular_environment_budget}}));
  EXPECT_EQ(r.error().message(), "circular environments of 5999 rounds over 3000 atoms exceed 67108864 words");
}

// On more than 512 bonds the rounds read every bond from both ends, known
// before the first round, and the environments the bonds within reach of each
// atom: a budget of exactly the steps a run reads is enough, one fewer is
// refused, and the rounds alone past the budget are refused before any work.
TEST(CircularFeaturizer, StepBudget) {
  EXPECT_EQ(chem::circular_step_budget, 67108864u);
  const std::string chain(600, 'C');
  for (const std::string& smiles : {chain + "C1CCCCC1" + chain, "C1CC1" + chain + ".O.C1CC1" + chain}) {
    const ir::Molecule m = Smiles(smiles);
    ASSERT_GT(m.bond_count(), 512u);
    const std::uint64_t bonds = m.bond_count();
    for (const std::uint32_t radius : {1u, 4u, 30u}) {
      const auto run = [&](std::uint64_t steps) {
        return MorganFeaturizer{radius}.featurize_counted(m, chem::circular_environment_budget, steps);
      };
      const auto full = run(chem::circular_step_budget);
      ASSERT_TRUE(full.has_value());
      const FingerprintError over{FingerprintError::EnvironmentStepBudgetExceeded{radius, bonds, 0}};
      // The least budget that holds the run.
      std::uint64_t lo = 2 * bonds * radius, hi = chem::circular_step_budget;
      EXPECT_FALSE(run(lo).has_value());
      while (lo + 1 < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (run(mid).has_value() ? hi : lo) = mid;
      }
      EXPECT_EQ(run(hi), full);
      auto refused = run(hi - 1);
      ASSERT_FALSE(refused.has_value());
      std::get<FingerprintError::EnvironmentStepBudgetExceeded>(refused.error().error).limit = 0;
      EXPECT_EQ(refused.error(), over);
      // Each atom reads about the bonds within reach, not their sum over
      // rounds; environments near a chain's end that repeat a neighbour's
      // are compared bond by bond (about R^3 per end).
      const std::uint64_t r = radius;
      EXPECT_LE(hi - 2 * bonds * radius, 4 * (r + 2) * m.atom_count() + 4 * bonds + 4 * 4 * r * r * r);
    }
  }
  const FingerprintError e{FingerprintError::EnvironmentStepBudgetExceeded{9, 1200, 67108864}};
  EXPECT_EQ(e.message(), "circular environments of 9 rounds over 1200 bonds exceed 67108864 steps");
}

// A radius of 100 on a chain of 10^4 atoms: environments of up to 200 bonds
// for every atom and round, never written out. The result agrees with the
// graph layer's driver over the same invariants.
TEST(CircularFeaturizer, LongChainAtALargeRadius) {
  const ir::Molecule m = Smiles(std::string(10000, 'C'));
  const auto got = Featurizer::morgan(100).featurize_counted(m);
  ASSERT_TRUE(got.has_value());
  // Round 0: ends (CH3) and middles (CH2); then every (atom, round) whose
  // environment is new: the ends of the chain repeat their neighbours'.
  std::uint64_t total = 0;
  for (const auto& [id, count] : got->entries()) total += count;
  EXPECT_GT(total, 10000u + 9000u * 100u);
  EXPECT_LT(total, 10000u + 10000u * 100u);
}

TEST(WlFeaturizer, EthaneByHand) {
  const ir::Molecule ethane = Carbons({3, 3}, {{0, 1}});
  const std::uint64_t seed = 6u | std::uint64_t{3} << 24;
  const std::uint64_t c0 = Buf().u64(seed).xxh3(kWlSeed);
  const std::uint64_t c1 = Buf().u64(c0).u64(Buf().u64(1).u64(c0).xxh3(kWlSeed)).xxh3(kWlSeed);
  EXPECT_EQ(Ids(WlFeaturizer{RefinementRounds::fixed(1)}.featurize(ethane).value()), Sorted({c0, c1}));
  const CountedFeatureSet counted = WlFeaturizer{RefinementRounds::fixed(1)}.featurize_counted(ethane).value();
  EXPECT_EQ(counted, CountedFeatureSet::from_features({c0, c0, c1, c1}));
  EXPECT_EQ(Ids(WlFeaturizer{RefinementRounds::fixed(0)}.featurize(ethane).value()), std::vector<std::uint64_t>{c0});
  // Round 1 has as many classes as round 0: the fixpoint stops after it.
  const auto r = WlFeaturizer{RefinementRounds::to_fixpoint()}.refinement(ethane).value();
  EXPECT_EQ(r.rounds.size(), 2u);
  EXPECT_EQ(WlFeaturizer{RefinementRounds::to_fixpoint()}.featurize_counted(ethane).value(), counted);
}

TEST(WlFeaturizer, FixedRoundsEmitEveryRound) {
  const ir::Molecule m = Smiles("OCC(=O)N");
  const auto r = WlFeaturizer{RefinementRounds::fixed(6)}.refinement(m).value();
  EXPECT_EQ(r.rounds.size(), 7u);
  const CountedFeatureSet c = WlFeaturizer{RefinementRounds::fixed(6)}.featurize_counted(m).value();
  std::uint64_t total = 0;
  for (const auto& [id, n] : c.entries()) total += n;
  EXPECT_EQ(total, 7u * m.atom_count());
}

TEST(WlFeaturizer, FixedRoundsBeyondTheBudgetAreRefusedAtOnce) {
  EXPECT_EQ(chem::wl_identifier_budget, 8388608u);
  const ir::Molecule one = Carbons({4}, {});
  const ir::Molecule two = Carbons({3, 3}, {{0, 1}});
  const auto refused = [](std::uint64_t rounds, std::uint64_t atoms) {
    return FingerprintError{FingerprintError::IdentifierBudgetExceeded{rounds, atoms, chem::wl_identifier_budget}};
  };
  for (const bool counted : {false, true}) {
    const auto run = [&](std::uint32_t n, const ir::Molecule& m) -> std::optional<FingerprintError> {
      const WlFeaturizer f{RefinementRounds::fixed(n)};
      if (counted) {
        auto r = f.featurize_counted(m);
        return r ? std::nullopt : std::optional(r.error());
      }
      auto r = f.featurize(m);
      return r ? std::nullopt : std::optional(r.error());
    };
    EXPECT_EQ(run(UINT32_MAX, one), refused(UINT32_MAX, 1));
    EXPECT_EQ(run(1u << 22, two), refused(1u << 22, 2));  // (2^22 + 1) x 2 > 2^23
    EXPECT_EQ(run(0, one), std::nullopt);
    EXPECT_EQ(run(5, two), std::nullopt);
  }
  EXPECT_EQ(refused(1, 2).message(), "WL refinement of 1 rounds over 2 atoms exceeds 8388608 identifiers");
}

// A chain refines for about half its length, so its fixpoint keeps a number
// of identifiers quadratic in its atoms. Whether the budget holds the rounds
// the fixpoint takes is known before any colour is hashed: a budget that
// holds them gives the fixpoint, one identifier less refuses it, naming the
// first round the budget cannot hold.
TEST(WlFeaturizer, FixpointUnderABudget) {
  const WlFeaturizer f{RefinementRounds::to_fixpoint()};
  for (const std::string_view text :
       {"CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC",
        "c1ccccc1CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCOCCCCN",
        "C1CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC1", "CC.CC.O", "C"}) {
    const ir::Molecule m = Smiles(text);
    const std::uint64_t n = m.atom_count();
    const auto full = f.refinement(m).value();
    const std::uint64_t needed = full.rounds.size() - 1;
    const std::uint64_t budget = (needed + 1) * n;
    EXPECT_EQ(f.refinement(m, budget).value(), full) << text;
    EXPECT_EQ(f.refinement(m, budget - 1).error(),
              (FingerprintError{FingerprintError::IdentifierBudgetExceeded{needed, n, budget - 1}}))
        << text;
    EXPECT_EQ(f.featurize_counted(m).value(), CountedFeatureSet::from_counts(full.counts())) << text;
    EXPECT_EQ(f.featurize(m).value(), IdFeatureSet::from_features(full.features())) << text;
  }
  // A chain of 20000 atoms needs 9999 rounds, 2e8 identifiers; the budget
  // holds 418 rounds. Refused before the first round, plain or counted.
  ir::MoleculeEntries e;
  for (std::uint32_t a = 0; a < 20000; ++a) {
    e.atoms.push_back(Ground(Element::C, 0, a == 0 || a == 19999 ? 3 : 2, 0, 0));
    if (a > 0) e.bonds.push_back(ir::BondEntry{AtomId(a - 1), AtomId(a), Bond(1)});
  }
  const ir::Molecule chain = ir::Molecule::from_entries(std::move(e));
  const FingerprintError refused{FingerprintError::IdentifierBudgetExceeded{419, 20000, chem::wl_identifier_budget}};
  EXPECT_EQ(f.featurize(chain).error(), refused);
  EXPECT_EQ(f.featurize_counted(chain).error(), refused);
  EXPECT_EQ(refused.message(), "WL refinement of 419 rounds over 20000 atoms exceeds 8388608 identifiers");
}

// Each round reads every bond from both ends: on a graph of many bonds per
// atom the rounds the identifiers allow would take far longer than their
// number shows, so the reads have a budget of their own, checked before the
// first round (Fixed after the identifiers) and, up to the fixpoint, against
// whichever budget holds fewer rounds.
TEST(WlFeaturizer, ReadsOfManyBondsHaveABudget) {
  EXPECT_EQ(chem::wl_step_budget, 67108864u);
  // Twelve carbons bonded to each other: 66 bonds, 132 reads a round.
  ir::MoleculeEntries e;
  for (std::uint32_t a = 0; a < 12; ++a) {
    e.atoms.push_back(Ground(Element::C, 0, 0, 0, 0));
    for (std::uint32_t b = 0; b < a; ++b) e.bonds.push_back(ir::BondEntry{AtomId(b), AtomId(a), Bond(1)});
  }
  const ir::Molecule dense = ir::Molecule::from_entries(std::move(e));
  const auto steps = [](std::uint64_t rounds, std::uint64_t bonds, std::uint64_t limit) {
    return FingerprintError{FingerprintError::StepBudgetExceeded{rounds, bonds, limit}};
  };
  const auto fixed = [](std::uint32_t n) { return WlFeaturizer{RefinementRounds::fixed(n)}; };
  EXPECT_EQ(fixed(10).refinement(dense, chem::wl_identifier_budget, 1320).value().rounds.size(), 11u);
  EXPECT_EQ(fixed(11).refinement(dense, chem::wl_identifier_budget, 1320).error(), steps(11, 66, 1320));
  // The identifiers are checked first.
  EXPECT_EQ(fixed(11).refinement(dense, 12 * 12 - 1, 1320).error(),
            (FingerprintError{FingerprintError::IdentifierBudgetExceeded{11, 12, 143}}));
  // At the default budgets: 2^26 / 132 = 508400 rounds hold 6.1e6 identifiers.
  EXPECT_EQ(fixed(508401).featurize(dense).error(), steps(508401, 66, chem::wl_step_budget));
  EXPECT_EQ(fixed(508401).featurize_counted(dense).error(), steps(508401, 66, chem::wl_step_budget));
  EXPECT_EQ(steps(508401, 66, chem::wl_step_budget).message(),
            "WL refinement of 508401 rounds over 66 bonds exceeds 67108864 steps");
  EXPECT_EQ(fixed(0).refinement(dense, chem::wl_identifier_budget, 0).value().rounds.size(), 1u);

  // A chain of 40 carbons with a carbon bonded to each: the fixpoint takes
  // 20 rounds over 79 bonds, 158 reads each.
  ir::MoleculeEntries c;
  for (std::uint32_t a = 0; a < 41; ++a) c.atoms.push_back(Ground(Element::C, 0, 0, 0, 0));
  for (std::uint32_t a = 0; a < 40; ++a) {
    if (a > 0) c.bonds.push_back(ir::BondEntry{AtomId(a - 1), AtomId(a), Bond(1)});
    c.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(40), Bond(1)});
  }
  const ir::Molecule hubbed = ir::Molecule::from_entries(std::move(c));
  const WlFeaturizer f{RefinementRounds::to_fixpoint()};
  const auto full = f.refinement(hubbed).value();
  const std::uint64_t needed = full.rounds.size() - 1;
  EXPECT_EQ(needed, 20u);
  EXPECT_EQ(f.refinement(hubbed, chem::wl_identifier_budget, needed * 158).value(), full);
  EXPECT_EQ(f.refinement(hubbed, chem::wl_identifier_budget, needed * 158 - 1).error(),
            steps(needed, 79, needed * 158 - 1));
  // Where the identifiers hold fewer rounds than the reads, they are named.
  EXPECT_EQ(f.refinement(hubbed, (needed + 1) * 41 - 1, needed * 158 - 1).error(),
            (FingerprintError{FingerprintError::IdentifierBudgetExceeded{needed, 41, (needed + 1) * 41 - 1}}));
  EXPECT_EQ(f.refinement(hubbed, (needed + 1) * 41 - 1, needed * 158 - 200).error(),
            steps(needed - 1, 79, needed * 158 - 200));
  EXPECT_EQ(f.refinement(hubbed, chem::wl_identifier_budget, 157).error(), steps(1, 79, 157));
}

TEST(CircularFeaturizer, DispatchMatchesTheVariant) {
  const ir::Molecule m = Smiles("c1ccccc1O");
  EXPECT_EQ(Featurizer::morgan(2).featurize(m).value(), MorganFeaturizer{2}.featurize(m).value());
  EXPECT_EQ(Featurizer::ecfp(2).featurize_counted(m).value(), EcfpFeaturizer{2}.featurize_counted(m).value());
  EXPECT_EQ(Featurizer::wl(RefinementRounds::fixed(2)).featurize(m).value(),
            WlFeaturizer{RefinementRounds::fixed(2)}.featurize(m).value());
  EXPECT_NE(Featurizer::morgan(2).featurize(m).value(), Featurizer::ecfp(2).featurize(m).value());
  EXPECT_EQ(Featurizer::morgan(2).kind(), Featurizer::Kind::Morgan);
}

// The plain set is the counted set's identifiers; neither depends on the
// numbering of atoms and bonds.
TEST(CircularFeaturizer, RenumberingChangesNothing) {
  std::mt19937 rng(69);
  for (const std::string_view s :
       {"CC(=O)Oc1ccccc1C(=O)O", "C1CC2CCC1CC2", "[NH3+]CC(=O)[O-]", "c1ccc2[nH]ccc2c1.[Na+].[Cl-]", "OC[C@H](O)C=O",
        "[2H]C([2H])([2H])C#N", "C1=CC=CC=C1"}) {
    const ir::Molecule m = Smiles(s);
    for (const Featurizer& f : kFeaturizers) {
      const CountedFeatureSet counted = f.featurize_counted(m).value();
      std::vector<std::uint64_t> ids;
      for (const auto& [id, n] : counted.entries()) ids.push_back(id);
      EXPECT_EQ(Ids(f.featurize(m).value()), ids) << s;
      for (int k = 0; k < 3; ++k) {
        const ir::Molecule moved = chemistry_test::shuffled(m, rng);
        EXPECT_EQ(f.featurize_counted(moved).value(), counted) << s << " " << vesk::debug(f);
      }
    }
  }
}

}  // namespace

namespace {

// The first SMILES of the lines of `in` (their names dropped) appended to
// `lines` until it holds `count`.
void append_smiles(std::istream& in, std::vector<std::string>& lines, std::size_t count) {
  std::string line;
  while (lines.size() < count && std::getline(in, line)) lines.push_back(line.substr(0, line.find_first_of(" \t\r")));
}

// The featurizers read their atom invariants in one pass with a direct
// search for short cycles; radius 0 shows those invariants, which must be the
// seed hashes of the components read through the molecule's ring set and
// atom counts. Returns the ring atoms seen.
std::size_t check_invariants(const std::vector<std::string>& lines) {
  std::size_t ring_atoms = 0;
  for (const std::string& s : lines) {
    auto m = chem::ingest_smiles_with(s, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
    if (!m) continue;
    const ir::RingSet rings = ir::RingSet::enumerate(m->graph(), 22, true);
    std::vector<std::uint64_t> morgan, ecfp;
    for (std::size_t a = 0; a < m->atom_count(); ++a) {
      const auto mc = chem::morgan::atom_components(*m, rings, AtomId::from_index(a));
      const auto ec = chem::ecfp::atom_components(*m, rings, AtomId::from_index(a));
      morgan.push_back(chem::Morgan().seed_hash(std::span<const std::uint32_t>(mc.data(), mc.size())));
      ecfp.push_back(chem::RogersHahn().seed_hash(ec));
      ring_atoms += ec[6];
    }
    EXPECT_EQ(MorganFeaturizer{0}.featurize_counted(*m).value(), CountedFeatureSet::from_features(morgan)) << s;
    EXPECT_EQ(EcfpFeaturizer{0}.featurize_counted(*m).value(), CountedFeatureSet::from_features(ecfp)) << s;
  }
  return ring_atoms;
}

TEST(CircularFeaturizer, InvariantsMatchTheRingSetAndAtomCounts) {
  const std::vector<std::string> lines{"C1" + std::string(20, 'C') + "C1",
                                       "C1" + std::string(21, 'C') + "C1",
                                       "C1CC2CC1C2",
                                       "C12C3C4C1C5C2C3C45",
                                       "C1CC1C1CC1",
                                       "[H]C1([H])CC1",
                                       "c1ccc2ccccc2c1CC1CCCCCCCCCCCCCCCCCCCCCCCCCN1"};
  EXPECT_GT(check_invariants(lines), 0u);
}

TEST(CircularFeaturizer, InvariantsMatchTheRingSetAndAtomCountsOnRingSystems) {
  VESK_OPEN_SHARED_DATA(in, "molecules/chembl_rings.smi");
  std::vector<std::string> lines;
  append_smiles(in, lines, 800);
  EXPECT_GT(check_invariants(lines), 3000u);
}

// The features from the graph layer's driver with the published atom
// components and bond values: the featurizers must give exactly these, on
// small molecules and on ones of several words' and hundreds of bonds.
// Returns the molecules checked.
std::size_t check_against_the_graph_driver(const std::vector<std::string>& lines) {
  std::size_t checked = 0;
  for (const std::string& s : lines) {
    auto m = chem::ingest_smiles_with(s, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
    if (!m) continue;
    const ir::RingSet rings = ir::RingSet::enumerate(m->graph(), 22, true);
    std::vector<std::uint32_t> orders, aromatic;
    for (std::size_t b = 0; b < m->bond_count(); ++b) {
      orders.push_back(static_cast<std::uint32_t>(m->bond_forms()[b].order.as_lit().value()));
      aromatic.push_back(ir::is_in_aromatic_system(*m, vesk::BondId::from_index(b)) ? 1 : 0);
    }
    for (const std::uint32_t radius : {0u, 1u, 2u, 3u, 5u}) {
      std::vector<std::uint32_t> buffer;
      const auto morgan = vesk::graph::circular_refine(
          m->graph(), chem::Morgan{},
          [&](vesk::NodeId v) {
            const auto c = chem::morgan::atom_components(*m, rings, AtomId::from_index(v.index()));
            buffer.assign(c.begin(), c.end());
            return std::span<const std::uint32_t>(buffer);
          },
          [&](vesk::EdgeId e) { return aromatic[e.index()] ? 12u : orders[e.index()]; }, radius);
      EXPECT_EQ(MorganFeaturizer{radius}.featurize_counted(*m).value(), CountedFeatureSet::from_features(morgan))
          << s << " radius " << radius;
      const auto ecfp = vesk::graph::circular_refine(
          m->graph(), chem::RogersHahn{},
          [&](vesk::NodeId v) {
            const auto c = chem::ecfp::atom_components(*m, rings, AtomId::from_index(v.index()));
            buffer.assign(c.begin(), c.end());
            return std::span<const std::uint32_t>(buffer);
          },
          [&](vesk::EdgeId e) { return aromatic[e.index()] ? orders[e.index()] | 0x10000u : orders[e.index()]; },
          radius);
      EXPECT_EQ(EcfpFeaturizer{radius}.featurize_counted(*m).value(), CountedFeatureSet::from_features(ecfp))
          << s << " radius " << radius;
    }
    ++checked;
  }
  return checked;
}

TEST(CircularFeaturizer, FeaturesMatchTheGraphDriver) {
  std::vector<std::string> lines{"CCO", "C", "[Na+].[Cl-]", "C1CC1C#N", "c1ccccc1O", "C1CC2CC1C2"};
  auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  lines.push_back(repeat("c1ccccc1", 12));                  // 83 bonds: two words
  lines.push_back("C" + repeat("C(=O)N", 40) + "C1CCCC1");  // 126 bonds
  lines.push_back(repeat("c1ccc(O)cc1C", 40));              // 359 bonds
  lines.push_back(repeat("C1CC(N)C1", 110));                // 659 bonds: past the bit sets
  EXPECT_EQ(check_against_the_graph_driver(lines), lines.size());
}

TEST(CircularFeaturizer, FeaturesMatchTheGraphDriverOnRingSystems) {
  VESK_OPEN_SHARED_DATA(in, "molecules/chembl_rings.smi");
  std::vector<std::string> lines;
  append_smiles(in, lines, 300);
  EXPECT_GT(check_against_the_graph_driver(lines), 250u);
}

}  // namespace
