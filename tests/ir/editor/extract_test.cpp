// Induced subgraphs, extraction and bond-only components.

#include "vesk/ir/editor/extract.hpp"

#include <gtest/gtest.h>

#include "transforms_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::extract;
using vesk::ir::induced_subgraph;

// Atoms 0..4: bonds 0-1, 1-3, 3-4; a dative bond 0,3 -> 1; a stereo atom on
// 3 with a virtual ligand naming its centre; a noncovalent bond 2-4; a
// whole-molecule constraint and one on atom 4.
Molecule Sample() {
  auto e = WithAtoms(5);
  e.atoms = {Tagged(0), Tagged(1), Tagged(2), Tagged(3), Tagged(4)};
  e.bonds = {Bond(0, 1), Bond(1, 3), Bond(3, 4)};
  e.dative_bonds = {vesk::ir::DativeBondEntry{Ids({0, 3}), AtomId(1), {}}};
  e.stereo_atoms = {StereoAtomEntry{
      AtomId(3),
      {StereoLigand{AtomId(1), StereoLigandKind::Atom}, StereoLigand{AtomId(3), StereoLigandKind::LonePair}},
      {}}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(2), AtomId(4), {}}};
  e.constraints = {ChargeSum(std::nullopt, 0), Constraint(Constraint::Atom{AtomId(4), Valence(Lit(1))})};
  return Molecule::from_entries(std::move(e));
}

TEST(InducedSubgraph, SelectsWhatLiesInside) {
  const Molecule m = Sample();
  const MoleculeCorrespondence c = induced_subgraph(m, Ids({3, 1, 3}));
  EXPECT_EQ(c.atoms, Images<AtomId>({3, 1}, 5));
  EXPECT_EQ(c.bonds, Images<BondId>({1}, 3));
  // The dative bond has a donor outside, though its acceptor is inside.
  EXPECT_EQ(c.dative_bonds, Images<DativeBondId>({}, 1));
  EXPECT_EQ(c.stereo_atoms, Images<StereoAtomId>({0}, 1));
  EXPECT_EQ(c.noncovalent_bonds, Images<NoncovalentBondId>({}, 1));

  const MoleculeCorrespondence none = induced_subgraph(m, {});
  EXPECT_EQ(none.atoms.len() + none.bonds.len() + none.stereo_atoms.len() + none.noncovalent_bonds.len(), 0u);
  EXPECT_EQ(vesk_test::stop_message([&] { induced_subgraph(m, Ids({5})); }),
            "correspondence image is out of range for the declared right id space");
}

TEST(Extract, KeepsTheSelectionInSourceOrder) {
  const Molecule m = Sample();
  const Molecule part = extract(m, induced_subgraph(m, Ids({3, 1})));
  ASSERT_EQ(part.atom_count(), 2u);
  EXPECT_EQ(part.atom(AtomId(0)).form->charge, Lit(1));
  EXPECT_EQ(part.atom(AtomId(1)).form->charge, Lit(3));
  EXPECT_EQ(part.bond_count(), 1u);
  EXPECT_EQ(part.dative_bond_count(), 0u);
  EXPECT_EQ(part.stereo_atom_count(), 1u);
  EXPECT_EQ(part.stereo_atom(StereoAtomId(0)).site, AtomId(1));
  // The constraint on atom 4 went; the whole-molecule one stays.
  EXPECT_EQ(part.constraints().entries(), std::vector{ChargeSum(std::nullopt, 0)});

  EXPECT_EQ(extract(m, induced_subgraph(m, Ids({4, 3, 2, 1, 0}))), m);
  const Molecule nothing = extract(m, induced_subgraph(m, {}));
  EXPECT_EQ(nothing.atom_count(), 0u);
  EXPECT_EQ(nothing.constraints().entries(), std::vector{ChargeSum(std::nullopt, 0)});
}

// On random molecules and atom lists: the extracted molecule holds exactly
// what the induced subgraph selects, every family in ascending source order;
// its atom k is the k-th smallest kept atom.
TEST(Extract, AgreesWithTheInducedSubgraph) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const Molecule m = Molecule::from_entries(RandomEntries(rng, 9));
    std::vector<AtomId> atoms;
    const std::uint32_t n = static_cast<std::uint32_t>(m.atom_count());
    for (std::uint32_t k = 0, picks = rng() % (n + 2); k < picks; ++k) atoms.push_back(AtomId(rng() % n));
    const MoleculeCorrespondence c = induced_subgraph(m, atoms);
    const Molecule part = extract(m, c);
    EXPECT_EQ(part.atom_count(), c.atoms.len()) << round;
    EXPECT_EQ(part.bond_count(), c.bonds.len()) << round;
    EXPECT_EQ(part.aromatic_system_count(), c.aromatic_systems.len()) << round;
    EXPECT_EQ(part.multicenter_bond_count(), c.multicenter_bonds.len()) << round;
    EXPECT_EQ(part.noncovalent_bond_count(), c.noncovalent_bonds.len()) << round;
    EXPECT_EQ(part.stereo_atom_count(), c.stereo_atoms.len()) << round;
    std::vector<AtomId> kept;
    for (const auto& [l, r] : c.atoms.matched_pairs()) kept.push_back(r);
    std::ranges::sort(kept);
    for (std::size_t k = 0; k < kept.size(); ++k)
      EXPECT_EQ(*part.atom(AtomId::from_index(k)).form, *m.atom(kept[k]).form) << round;
    // The bonds kept are the selected ones, in order, between the renumbered atoms.
    for (const auto& [l, r] : c.bonds.matched_pairs()) {
      const auto [a, b] = m.bond(r).atoms;
      const auto rank = [&](AtomId x) { return AtomId::from_index(std::ranges::lower_bound(kept, x) - kept.begin()); };
      EXPECT_EQ(part.bond(l).atoms, std::make_pair(rank(a), rank(b))) << round;
    }
  }
}

TEST(GraphView, BondComponentsOnly) {
  EXPECT_TRUE(vesk::ir::graph_view(Molecule()).enumerate_connected_components().empty());
  auto e = WithAtoms(3);
  e.bonds = {Bond(0, 1)};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(2), AtomId(0), {}}};
  const Molecule m = Molecule::from_entries(std::move(e));
  EXPECT_EQ(vesk::ir::graph_view(m).enumerate_connected_components(),
            (std::vector<std::vector<AtomId>>{Ids({0, 1}), Ids({2})}));
}

}  // namespace
