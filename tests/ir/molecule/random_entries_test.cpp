// Properties over random entries: every entry is stored at its position with
// its participants in canonical order, the per-member electron counts follow
// their atoms, and a copy equals its source until one of them is changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "molecule_test_util.hpp"

namespace {

using namespace molecule_test;

TEST(RandomEntries, CanonicalStorageKeepsEveryEntryAtItsPosition) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const std::uint32_t n = 2 + rng() % 12;
    auto e = WithAtoms(n);
    std::set<std::pair<std::uint32_t, std::uint32_t>> used;
    for (int k = 0; k < 10; ++k) {
      std::uint32_t a = rng() % n, b = rng() % n;
      if (a == b || !used.insert({std::min(a, b), std::max(a, b)}).second) continue;
      e.bonds.push_back(Bond(a, b));
    }
    // One aromatic system over a random subset, counts equal to the atom ids.
    std::vector<std::uint32_t> atoms(n);
    for (std::uint32_t i = 0; i < n; ++i) atoms[i] = i;
    std::shuffle(atoms.begin(), atoms.end(), rng);
    const std::size_t size = 1 + rng() % n;
    std::vector<AtomId> members;
    std::vector<std::int64_t> counts;
    for (std::size_t i = 0; i < size; ++i) {
      members.push_back(AtomId(atoms[i]));
      counts.push_back(atoms[i]);
    }
    e.aromatic_systems = {AromaticSystemEntry{members, AromaticSystemForm::from_electrons(counts)}};
    // A dative bond from the remaining shuffled atoms.
    std::vector<AtomId> donors;
    if (size + 1 < n) {
      for (std::size_t i = size + 1; i < n; ++i) donors.push_back(AtomId(atoms[i]));
      e.dative_bonds = {DativeBondEntry{donors, AtomId(atoms[size]), {}}};
    }
    const MoleculeEntries copy_of_entries = e;
    auto built = Molecule::try_from_entries(std::move(e));
    ASSERT_TRUE(built) << built.error().message();
    const Molecule& m = *built;
    ASSERT_EQ(m.bond_count(), copy_of_entries.bonds.size());
    for (std::size_t j = 0; j < copy_of_entries.bonds.size(); ++j) {
      const BondEntry& b = copy_of_entries.bonds[j];
      EXPECT_EQ(m.bond(BondId::from_index(j)).atom_ids(),
                (std::array{std::min(b.first, b.second), std::max(b.first, b.second)}));
    }
    const auto ar = m.aromatic_system(AromaticSystemId(0));
    const auto ids = ar.atom_ids();
    EXPECT_TRUE(std::ranges::is_sorted(ids));
    ASSERT_EQ(ar.form->electrons.counts()->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ((*ar.form->electrons.counts())[i], ids[i].value);
    if (!donors.empty()) {
      auto sorted = donors;
      std::ranges::sort(sorted);
      EXPECT_EQ(m.dative_bond(DativeBondId(0)).donor_ids(), sorted);
    }
    Molecule c = m;
    EXPECT_EQ(c, m);
    c.aromatic_system_mut(AromaticSystemId(0), [](vesk::ir::AromaticSystemViewMut& h) { h.form.charge = Lit(1); });
    EXPECT_NE(c, m);
  }
}

}  // namespace
