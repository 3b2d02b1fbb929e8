// The pattern fingerprint.

#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/fingerprint_hash.hpp"
#include "vesk/chemistry/fingerprint_pattern.hpp"
#include "vesk/chemistry/ingest.hpp"
#include "vesk/chemistry/resolver.hpp"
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

TEST(PatternFingerprint, EveryAlgorithmGivesTheSameBits) {
  for (const std::string_view s : {"c1ccc2c(c1)CC1CC21", "CC(C)(C)C1CCC(=O)CC1", "C1CC1C1CCC1", "O=C(O)c1ccncc1"}) {
    const ir::Molecule m = Smiles(s);
    const BitFp reference = PatternFingerprinter{}.fingerprint(m).value();
    EXPECT_GT(reference.count_ones(), 10u);
    for (const auto match :
         {ir::SubstructureMatchAlgorithm::GraphAndOverlays, ir::SubstructureMatchAlgorithm::Incidence})
      for (const Algorithm algorithm :
           {Algorithm{Algorithm::Vf2{}}, Algorithm{Algorithm::Ullmann{}}, Algorithm{Algorithm::Ri{}},
            Algorithm{Algorithm::ArcMatch{3}}, Algorithm{Algorithm::Vf2Rdkit{}}, Algorithm{Algorithm::RayKirsch{}}})
        EXPECT_EQ((PatternFingerprinter{algorithm, 2048, match}.fingerprint(m).value()), reference)
            << s << " " << vesk::debug(algorithm);
  }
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
