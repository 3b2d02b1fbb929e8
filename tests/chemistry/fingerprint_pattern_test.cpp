// The pattern fingerprint.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_hash.hpp"
#include "vesk/chemistry/fingerprint/fingerprint_pattern.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/molecule/entries.hpp"

namespace {

namespace ir = vesk::ir;
namespace chem = vesk::chemistry;
using chem::BitFp;
using chem::FingerprintError;
using chem::hash_combine;
using chem::PatternFingerprinter;
using chemistry_test::Bond;
using chemistry_test::Ground;
using vesk::AtomId;
using vesk::chem::Element;
using Algorithm = vesk::graph::SubgraphIsomorphismAlgorithm;

ir::Molecule Smiles(std::string_view text) {
  auto m = chem::ingest_smiles_with(text, {}, chem::smiles_chemistry_model(), chem::ResolveConfig::default_());
  EXPECT_TRUE(m.has_value()) << text;
  return m ? std::move(*m) : ir::Molecule{};
}

std::vector<std::uint64_t> SetBits(const BitFp& fp) {
  std::vector<std::uint64_t> out;
  const auto words = fp.words();
  for (std::size_t w = 0; w < words.size(); ++w)
    for (std::uint64_t word = words[w]; word != 0; word &= word - 1)
      out.push_back(64 * w + static_cast<std::uint64_t>(std::countr_zero(word)));
  return out;
}

TEST(PatternTemplates, NineTemplatesInTableOrder) {
  const auto t = chem::TEMPLATES();
  ASSERT_EQ(t.size(), 9u);
  const std::vector<std::array<std::uint32_t, 3>> expected{{1, 2, 1}, {2, 3, 2}, {3, 3, 3}, {4, 4, 3}, {5, 4, 4},
                                                           {6, 5, 4}, {7, 5, 5}, {8, 6, 6}, {13, 1, 0}};
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ((std::array<std::uint32_t, 3>{t[i].id, t[i].atoms, t[i].bonds}), expected[i]) << i;
    EXPECT_EQ(t[i].molecule.atom_count(), t[i].atoms);
    EXPECT_EQ(t[i].molecule.bond_count(), t[i].bonds);
    EXPECT_FALSE(t[i].molecule.is_concrete());
  }
  EXPECT_EQ(chem::TEMPLATES().data(), t.data());  // built once
}

TEST(PatternFingerprint, EmptyMoleculeIsAllZero) {
  const BitFp fp = PatternFingerprinter{}.fingerprint(ir::Molecule()).value();
  EXPECT_EQ(fp.width(), 2048u);
  EXPECT_EQ(fp.count_ones(), 0u);
}

TEST(PatternFingerprint, IsolatedCarbon) {
  EXPECT_EQ(hash_combine(14, 0xBEEF), 0x9E383C25u);
  EXPECT_EQ(hash_combine(13, 6), 0x9E377D0Fu);
  const BitFp fp = PatternFingerprinter{}.fingerprint(Smiles("C")).value();
  EXPECT_EQ(SetBits(fp), (std::vector<std::uint64_t>{1061, 1295}));
  // Width 1: bit 0 as soon as one identifier exists.
  EXPECT_EQ(SetBits(PatternFingerprinter{.width = 1}.fingerprint(Smiles("C")).value()), std::vector<std::uint64_t>{0});
}

TEST(PatternFingerprint, SingleBondByHand) {
  const ir::Molecule ethane = Smiles("CC");
  const std::uint64_t w = std::uint64_t{1} << 32;  // every identifier keeps its own bit
  const std::uint32_t c1 = hash_combine(4, 0xBEEF), c2 = hash_combine(c1, 0xBEEF);
  const std::uint32_t b1 = hash_combine(hash_combine(hash_combine(1, 6), 6), 1);
  const std::uint32_t a1 = hash_combine(14, 0xBEEF), a2 = hash_combine(a1, 0xBEEF);
  std::vector<std::uint64_t> expected{c1, c2, b1, a1, a2, hash_combine(13, 6)};
  std::ranges::sort(expected);
  EXPECT_EQ(SetBits(PatternFingerprinter{.width = w}.fingerprint(ethane).value()), expected);
}

TEST(PatternFingerprint, CountersTellOccurrenceCounts) {
  const auto fp = [](std::string_view s) { return PatternFingerprinter{}.fingerprint(Smiles(s)).value(); };
  // Same elements and bond kinds, one more of each shape.
  EXPECT_NE(fp("CC"), fp("CCC"));
  EXPECT_TRUE(fp("CC").is_subset(fp("CCC")).value());
  // Aromatic bonds read 12, Kekule ones their order.
  EXPECT_NE(fp("c1ccccc1"), fp("C1=CC=CC=C1.[Na]"));
}

// The counting method against the substructure search under every algorithm.
TEST(PatternFingerprint, EveryAlgorithmGivesTheSameBits) {
  for (const std::string_view s : {"c1ccc2c(c1)CC1CC21", "CC(C)(C)C1CCC(=O)CC1", "C1CC1C1CCC1", "O=C(O)c1ccncc1"}) {
    const ir::Molecule m = Smiles(s);
    const BitFp reference = PatternFingerprinter{}.fingerprint(m).value();
    EXPECT_GT(reference.count_ones(), 10u);
    for (const auto match :
         {ir::SubstructureMatchAlgorithm::GraphAndOverlays, ir::SubstructureMatchAlgorithm::Incidence})
      for (const Algorithm algorithm :
           {Algorithm{Algorithm::Vf2{}}, Algorithm{Algorithm::Ullmann{}}, Algorithm{Algorithm::Ri{}},
            Algorithm{Algorithm::ArcMatch{3}}, Algorithm{Algorithm::Vf2Rdkit{}}, Algorithm{Algorithm::RayKirsch{}}}) {
        const PatternFingerprinter f{algorithm, 2048, match};
        EXPECT_EQ(f.fingerprint(m).value(), reference) << s << " " << vesk::debug(algorithm);
        EXPECT_EQ(f.fingerprint_by_search(m).value(), reference) << s << " " << vesk::debug(algorithm);
      }
  }
}

// Carbons, nitrogens, oxygens and sulfurs joined by bonds of order 1 to 3.
ir::Molecule Graph(std::mt19937& rng, std::size_t n,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bonds) {
  constexpr Element kElements[] = {Element::C, Element::N, Element::O, Element::S};
  ir::MoleculeEntries e;
  for (std::size_t i = 0; i < n; ++i) e.atoms.push_back(Ground(kElements[rng() % 4], 0, 0, 0, 0));
  for (const auto& [a, b] : bonds)
    e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), Bond(static_cast<std::int64_t>(1 + rng() % 3))});
  return ir::Molecule::from_entries(std::move(e));
}

// Every identifier set without listing the matches equals the one of the
// matches listed by the search, at a width where distinct identifiers
// seldom share a bit: random graphs (rings, triangles beside branch points,
// atoms of high degree), hubs whose neighbours have neighbours of their own,
// and real molecules with aromatic systems.
TEST(PatternFingerprint, CountingAgreesWithTheSearch) {
  const PatternFingerprinter wide{.width = (std::uint64_t{1} << 20) + 7};
  const auto same = [&](const ir::Molecule& m, const std::string& what) {
    EXPECT_EQ(wide.fingerprint(m).value(), wide.fingerprint_by_search(m).value()) << what;
    EXPECT_EQ(PatternFingerprinter{}.fingerprint(m).value(), PatternFingerprinter{}.fingerprint_by_search(m).value())
        << what;
  };
  std::mt19937 rng(11);
  for (int trial = 0; trial < 120; ++trial) {
    const std::size_t n = 1 + rng() % 8;
    const std::uint32_t percent = 15 + rng() % 50;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonds;
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b)
        if (rng() % 100 < percent) bonds.emplace_back(a, b);
    std::ranges::shuffle(bonds, rng);
    same(Graph(rng, n, bonds), "random " + std::to_string(trial));
  }
  for (const std::uint32_t spokes : {3u, 5u, 9u}) {
    // A hub with spokes, each spoke bonded to the next (triangles at the
    // hub) and to a leaf of its own.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonds;
    for (std::uint32_t i = 1; i <= spokes; ++i) {
      bonds.emplace_back(0, i);
      bonds.emplace_back(i, i % spokes + 1);
      bonds.emplace_back(i, spokes + i);
    }
    same(Graph(rng, 2 * spokes + 1, bonds), "hub " + std::to_string(spokes));
  }
  for (const std::string_view s :
       {"c1ccc2ccccc2c1", "C1CC2(C1)CC2", "CC(C)(C)[Si](C)(C)OC1=CC=CC=C1", "O=S(=O)(N)c1ccc(cc1)N",
        "C12C3C4C1C5C2C3C45", "[NH4+].[Cl-]", "F[P-](F)(F)(F)(F)F", "C1=CC=C2C(=C1)C=CC=C2"})
    same(Smiles(s), std::string(s));
}

// Atoms of high degree: counted, their matches cost the combinations of
// neighbour kinds around them, not the cube of their degree. A carbon with
// 500 bonds (some 10^8 star matches) takes fewer than a million steps;
// 20 bonds still match the search.
TEST(PatternFingerprint, HighDegreeIsCountedNotListed) {
  const auto star = [](std::uint32_t spokes, bool arms) {
    ir::MoleculeEntries e;
    e.atoms.push_back(Ground(Element::C, 0, 0, 0, 0));
    for (std::uint32_t i = 1; i <= spokes; ++i) {
      e.atoms.push_back(Ground(i % 3 == 0 ? Element::N : Element::C, 0, 0, 0, 0));
      e.bonds.push_back(ir::BondEntry{AtomId(0), AtomId(i), Bond(1 + i % 2)});
    }
    if (arms)
      for (std::uint32_t i = 1; i <= spokes; ++i) {
        e.atoms.push_back(Ground(Element::O, 0, 0, 0, 0));
        e.bonds.push_back(ir::BondEntry{AtomId(i), AtomId(spokes + i), Bond(1)});
      }
    return ir::Molecule::from_entries(std::move(e));
  };
  for (const bool arms : {false, true}) {
    EXPECT_TRUE(PatternFingerprinter{}.fingerprint(star(500, arms), 1'000'000).has_value()) << arms;
    const ir::Molecule twenty = star(20, arms);
    EXPECT_EQ(PatternFingerprinter{}.fingerprint(twenty).value(),
              PatternFingerprinter{}.fingerprint_by_search(twenty).value())
        << arms;
  }
}

// The counter meets a value again within pattern_counter_orbit steps from
// every start value (Brent's cycle search), so counting no further loses no
// identifier.
TEST(PatternFingerprint, CounterOrbitsRepeatWithinTheBound) {
  const auto step = [](std::uint32_t c) { return hash_combine(c, 0xBEEF); };
  for (const auto& t : chem::TEMPLATES()) {
    const std::uint32_t start = t.id + t.atoms + t.bonds;
    std::uint64_t power = 1, lambda = 1;
    std::uint32_t tortoise = start, hare = step(start);
    while (tortoise != hare) {
      if (power == lambda) tortoise = hare, power *= 2, lambda = 0;
      hare = step(hare);
      ++lambda;
    }
    std::uint64_t mu = 0;
    tortoise = hare = start;
    for (std::uint64_t i = 0; i < lambda; ++i) hare = step(hare);
    for (; tortoise != hare; ++mu) tortoise = step(tortoise), hare = step(hare);
    EXPECT_LE(mu + lambda, chem::pattern_counter_orbit) << t.id;
  }
}

// A host whose rings need more steps than the budget stops with the budget's
// error, through either method; a budget large enough gives the bits.
TEST(PatternFingerprint, StepBudget) {
  EXPECT_EQ(chem::pattern_search_budget, 67108864u);
  ir::MoleculeEntries e;
  for (int i = 0; i < 7; ++i) e.atoms.push_back(Ground(Element::C, 0, 0, 0, 0));
  for (std::uint32_t a = 0; a < 7; ++a)
    for (std::uint32_t b = a + 1; b < 7; ++b) e.bonds.push_back(ir::BondEntry{AtomId(a), AtomId(b), Bond(1)});
  const ir::Molecule complete = ir::Molecule::from_entries(std::move(e));
  const FingerprintError over{FingerprintError::PatternBudgetExceeded{5000}};
  EXPECT_EQ(PatternFingerprinter{}.fingerprint(complete, 5000).error(), over);
  EXPECT_EQ(PatternFingerprinter{}.fingerprint_by_search(complete, 5000).error(), over);
  EXPECT_EQ(over.message(), "pattern fingerprint exceeded its budget of 5000 steps");
  EXPECT_EQ(PatternFingerprinter{}.fingerprint(complete).value(),
            PatternFingerprinter{}.fingerprint_by_search(complete).value());
}

// A host with parallel bonds (which only a molecule assembled without
// checks has) goes through the search.
TEST(PatternFingerprint, ParallelBondsGoThroughTheSearch) {
  using vesk::NodeId;
  const auto m = ir::Molecule::from_parts(
      vesk::graph::Graph::new_(3, {{NodeId(0), NodeId(1)}, {NodeId(0), NodeId(1)}, {NodeId(1), NodeId(2)}}),
      std::vector<ir::AtomForm>(3, Ground(Element::C, 0, 0, 0, 0)), std::vector<ir::BondForm>(3, Bond(1)), {}, {}, {},
      {}, {}, {}, {});
  const std::uint64_t w = (std::uint64_t{1} << 20) + 7;
  const BitFp searched = PatternFingerprinter{.width = w}.fingerprint_by_search(m).value();
  EXPECT_EQ(PatternFingerprinter{.width = w}.fingerprint(m).value(), searched);
  // The single-bond template matches each of the three bonds both ways:
  // its counter reaches its sixth value.
  std::uint32_t c = 4;
  for (int k = 0; k < 6; ++k) c = hash_combine(c, 0xBEEF);
  EXPECT_TRUE(searched.get(c % w).value());
}

TEST(PatternFingerprint, Failures) {
  ir::MoleculeEntries e;
  e.atoms = {Ground(Element::C, 0, 4, 0, 0)};
  e.atoms[0].charge = ir::NumForm();
  const ir::Molecule open = ir::Molecule::from_entries(std::move(e));
  const FingerprintError nd{FingerprintError::NotDetermined{}};
  EXPECT_EQ(PatternFingerprinter{}.fingerprint(open).error(), nd);
  EXPECT_EQ(PatternFingerprinter{.width = 0}.fingerprint(open).error(), nd);
  EXPECT_EQ(PatternFingerprinter{.width = 0}.fingerprint(Smiles("C")).error(),
            FingerprintError{FingerprintError::ZeroWidth{}});
  EXPECT_EQ(PatternFingerprinter{.width = BitFp::max_width + 1}.fingerprint(Smiles("C")).error().message(),
            "bit-vector capacity exceeded: 2305843009213693952 > 2305843009213693951");
}

}  // namespace
