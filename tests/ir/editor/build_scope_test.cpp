// A build checks again only what the editor changed: the bonds and every
// relation family after the graph was rebuilt, else the relation families
// the editor made its own. These tests show that a broken family the editor
// touched is still caught, with the graph rebuilt or not, and that a build
// after field changes alone passes the full check.

#include <gtest/gtest.h>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::MoleculeEditor;
using vesk::ir::MoleculeIntegrityError;

Molecule Ring6() { return Molecule::from_entries(RingEntries(6)); }

TEST(EditorBuildScope, TouchedFamiliesAreCheckedWithoutAGraphRebuild) {
  const Molecule m = Ring6();
  {
    MoleculeEditor e(m);
    e.add_aromatic_system(Ids({0, 1, 2}), AromaticSystemForm{});
    e.add_aromatic_system(Ids({2, 3, 4}), AromaticSystemForm{});
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), (MoleculeIntegrityError{MoleculeIntegrityError::AromaticSystemOverlap{AtomId(2)}}));
  }
  {
    MoleculeEditor e(m);
    e.add_dative_bond(Ids({40}), AtomId(0), DativeBondForm{});
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), MoleculeIntegrityError::Kind::UnavailableReference);
  }
  {
    MoleculeEditor e(m);
    e.add_stereo_atom(AtomId(1), Frame({0, 2}), StereoAtomForm{});
    e.add_stereo_atom(AtomId(1), Frame({0, 2}), StereoAtomForm{});
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), (MoleculeIntegrityError{MoleculeIntegrityError::DuplicateStereoAtomSite{AtomId(1)}}));
  }
}

TEST(EditorBuildScope, ARebuiltGraphChecksTheBondsAgain) {
  const Molecule m = Ring6();
  MoleculeEditor e(m);
  e.add_bond(AtomId(0), AtomId(1), SingleBond());
  auto built = std::move(e).try_build();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind(), MoleculeIntegrityError::Kind::ParallelBonds);
}

TEST(EditorBuildScope, FieldChangesAloneBuildASoundMolecule) {
  MoleculeEntries entries = RingEntries(6);
  entries.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 3, 4, 5}), AromaticSystemForm{}}};
  const Molecule m = Molecule::from_entries(std::move(entries));
  MoleculeEditor e(m);
  for (std::uint32_t a = 0; a < 6; ++a)
    ASSERT_TRUE(e.apply_modify_atom_field(
        AtomId(a), vesk::ir::AtomFieldChange{vesk::ir::AtomFieldChange::Charge{m.atom_forms()[a].charge, Lit(1)}}));
  auto built = std::move(e).try_build();
  ASSERT_TRUE(built.has_value());
  EXPECT_FALSE(vesk::ir::check_integrity(*built).has_value());
  EXPECT_EQ(built->aromatic_system_count(), 1u);
}

}  // namespace
