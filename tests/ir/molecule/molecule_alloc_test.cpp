// What a molecule costs in allocations: a family without entries costs none
// (it is the one shared empty part of its type); a ring set costs per ring,
// never per ring atom or bond, and nothing without rings.

#include <gtest/gtest.h>

#include <utility>

#include "molecule_test_util.hpp"
#include "vesk/ir/molecule/ring_set.hpp"
#include "vesk_test/counting_new.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::AromaticSystemEntry;
using vesk::ir::AromaticSystemForm;
using vesk::ir::Molecule;
using vesk_test::allocations_of;

MoleculeEntries Triangle() {
  auto e = RingEntries(3);
  e.bonds.pop_back();
  return e;
}

bool no_relation_family_shared(const Molecule::Sharing& s) {
  return !s.dative_bonds && !s.aromatic_systems && !s.multicenter_bonds && !s.noncovalent_bonds && !s.stereo_atoms &&
         !s.stereo_bonds;
}
bool every_relation_family_shared(const Molecule::Sharing& s) {
  return s.dative_bonds && s.aromatic_systems && s.multicenter_bonds && s.noncovalent_bonds && s.stereo_atoms &&
         s.stereo_bonds;
}

TEST(MoleculeAllocation, FamiliesWithoutEntriesAreOneSharedEmptyPart) {
  const Molecule a = Molecule::from_entries(Triangle());
  const Molecule b = Molecule::from_entries(Triangle());
  const auto s = a.parts_shared_with(b);
  EXPECT_FALSE(s.graph || s.atoms || s.bonds);
  EXPECT_TRUE(every_relation_family_shared(s));
  EXPECT_EQ(a, b);

  // A molecule without bonds shares the empty bond array as well; one with
  // entries in a family holds that family alone.
  auto lone = WithAtoms(3);
  lone.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm{}}};
  const Molecule c = Molecule::from_entries(std::move(lone));
  const auto t = c.parts_shared_with(Molecule::from_entries(WithAtoms(2)));
  EXPECT_TRUE(t.bonds && t.dative_bonds && t.stereo_bonds);
  EXPECT_FALSE(t.aromatic_systems);

  // The empty molecule still makes every part its own.
  EXPECT_TRUE(no_relation_family_shared(Molecule().parts_shared_with(Molecule::from_entries(WithAtoms(0)))));
}

// Building from entries allocates for the graph, the atoms and the bonds, and
// nothing for the six empty relation families: a small molecule costs fewer
// allocations than the empty molecule, which makes all nine parts its own.
TEST(MoleculeAllocation, EmptyFamiliesCostNoAllocation) {
  (void)Molecule::from_entries(WithAtoms(0));  // the shared empty parts, made once
  const std::size_t bare = allocations_of([] { const Molecule m; });
  EXPECT_GE(bare, 9u);
  for (auto entries : {WithAtoms(0), WithAtoms(1), Triangle()}) {
    const std::size_t atoms = entries.atoms.size();
    const std::size_t n = allocations_of([&] { const Molecule m = Molecule::from_entries(std::move(entries)); });
    EXPECT_LT(n, bare) << atoms << " atoms";
  }
}

// A graph of `rings` fused rings of `size` (at least 4) atoms in a row, ring
// k sharing one bond with ring k + 1, with a chain of `tail` atoms hanging
// from atom 0.
using vesk::NodeId;

vesk::graph::Graph FusedRow(std::uint32_t rings, std::uint32_t size, std::uint32_t tail) {
  std::vector<vesk::graph::Endpoints> e;
  std::uint32_t next = 2;
  NodeId a(0), b(1);
  e.emplace_back(a, b);
  for (std::uint32_t r = 0; r < rings; ++r) {
    // b, then size - 2 new atoms, back to a.
    std::vector<NodeId> path{b};
    for (std::uint32_t k = 0; k + 2 < size; ++k) path.push_back(NodeId(next++));
    for (std::size_t k = 0; k + 1 < path.size(); ++k) e.emplace_back(path[k], path[k + 1]);
    e.emplace_back(path.back(), a);
    const std::size_t k = path.size() / 2;
    a = path[k];
    b = path[k + 1];
  }
  NodeId at(0);
  for (std::uint32_t k = 0; k < tail; ++k) {
    e.emplace_back(at, NodeId(next));
    at = NodeId(next++);
  }
  return vesk::graph::Graph::new_(next, e);
}

TEST(RingSetAllocation, CostsPerRingNotPerRingAtomOrBond) {
  using vesk::ir::RingSet;
  const auto cost = [](const vesk::graph::Graph& g) {
    (void)RingSet::enumerate(g, 22, true);  // the thread's working tables grow first
    return allocations_of([&] { (void)RingSet::enumerate(g, 22, true); });
  };
  // The sizes of the rings and a long acyclic tail change nothing.
  for (const std::uint32_t rings : {1u, 2u, 3u}) {
    SCOPED_TRACE(rings);
    const std::size_t base = cost(FusedRow(rings, 6, 0));
    EXPECT_EQ(cost(FusedRow(rings, 10, 0)), base);
    EXPECT_EQ(cost(FusedRow(rings, 6, 500)), base);
    EXPECT_EQ(cost(FusedRow(rings, 9, 40)), base);
  }
  // Without rings, nothing at all.
  EXPECT_EQ(cost(FusedRow(0, 6, 40)), 0u);
  const RingSet three = RingSet::enumerate(FusedRow(3, 6, 0), 22, true);
  ASSERT_EQ(three.len(), 3u);
  EXPECT_EQ(three.graph().connections.size(), 2u);
}

}  // namespace
