// What a molecule costs in allocations: a family without entries costs none
// (it is the one shared empty part of its type).

#include <gtest/gtest.h>

#include <utility>

#include "molecule_test_util.hpp"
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

}  // namespace
