// A family without entries is the one shared empty part of its type (see the
// molecule's construction from entries): the editor writes it like any shared
// part, unsharing it first, so no other molecule sees the write.

#include <gtest/gtest.h>

#include <utility>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::AromaticSystemEntry;
using vesk::ir::AromaticSystemForm;
using vesk::ir::MoleculeEditor;

MoleculeEntries Triangle() {
  auto e = RingEntries(3);
  e.bonds.pop_back();
  return e;
}

TEST(EmptyFamily, WritingTheSharedEmptyPartUnsharesIt) {
  const Molecule a = Molecule::from_entries(Triangle());
  const Molecule other = Molecule::from_entries(Triangle());
  ASSERT_TRUE(a.parts_shared_with(other).aromatic_systems);

  MoleculeEditor e(a);
  e.add_aromatic_system(Ids({0, 1, 2}), AromaticSystemForm{});
  const Molecule b = std::move(e).build();
  EXPECT_EQ(b.aromatic_system_count(), 1u);
  EXPECT_EQ(b.aromatic_system(vesk::AromaticSystemId(0)).atom_ids(), Ids({0, 1, 2}));
  EXPECT_EQ(a.aromatic_system_count(), 0u);
  EXPECT_EQ(other.aromatic_system_count(), 0u);
  EXPECT_EQ(Molecule::from_entries(Triangle()).aromatic_system_count(), 0u);
  EXPECT_FALSE(b.parts_shared_with(a).aromatic_systems);
  EXPECT_TRUE(b.parts_shared_with(a).dative_bonds && b.parts_shared_with(other).stereo_atoms);

  // Removing the one entry again gives a molecule equal to the first.
  MoleculeEditor back(b);
  const vesk::AromaticSystemId gone[] = {vesk::AromaticSystemId(0)};
  back.remove_aromatic_systems(gone);
  EXPECT_EQ(std::move(back).build(), a);
}

}  // namespace
