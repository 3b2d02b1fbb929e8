// A build checks again only what the editor changed: the bonds and every
// relation family after the graph was rebuilt, else the relation families
// the editor made its own. These tests show that a broken family the editor
// touched is still caught, with the graph rebuilt or not, and that a build
// after field changes alone passes the full check.

#include <gtest/gtest.h>

#include <random>

#include "molecule/molecule_test_util.hpp"
#include "transforms_test_util.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/journal.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::MoleculeEditor;
using vesk::ir::MoleculeIntegrityError;

// Atoms 0 to 5 are the valid ids here, and atoms 0 and 1 are already bonded. The cases below rely
// on both facts: id 40 must dangle, and a second bond 0-1 must be parallel.
Molecule Ring6() { return Molecule::from_entries(RingEntries(6)); }

TEST(EditorBuildScope, TouchedFamiliesAreCheckedWithoutAGraphRebuild) {
  // try_build takes the editor as an rvalue, so each case starts a new editor over this one
  // molecule and its broken state cannot reach the next case.
  const Molecule m = Ring6();
  {
    MoleculeEditor e(m);
    // The two systems share atom 2 alone. Both adds go through without a complaint, and the
    // overlap surfaces at the build, whose error names the shared atom and not the systems.
    e.add_aromatic_system(Ids({0, 1, 2}), AromaticSystemForm{});
    e.add_aromatic_system(Ids({2, 3, 4}), AromaticSystemForm{});
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), (MoleculeIntegrityError{MoleculeIntegrityError::AromaticSystemOverlap{AtomId(2)}}));
  }
  {
    MoleculeEditor e(m);
    // Donor 40 does not exist in a six-atom ring, yet the adder takes it. A reference is checked
    // against the atom count at the build, not when the relation is added.
    e.add_dative_bond(Ids({40}), AtomId(0), DativeBondForm{});
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), MoleculeIntegrityError::Kind::UnavailableReference);
  }
  // Two families with a member list of free length are refused alike when the list is empty. The
  // ring brings no relation of either family, so the broken one has id 0 in its family.
  for (const bool multicenter : {false, true}) {
    MoleculeEditor e(m);
    if (multicenter)
      e.add_multicenter_bond({}, MulticenterBondForm{});
    else
      e.add_aromatic_system({}, AromaticSystemForm{});
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    // Both arms are wrapped in Entity because the two ids have different types, and the
    // conditional operator needs one common type.
    const vesk::ir::Entity at =
        multicenter ? vesk::ir::Entity(vesk::MulticenterBondId(0)) : vesk::ir::Entity(vesk::AromaticSystemId(0));
    EXPECT_EQ(built.error(), (MoleculeIntegrityError{MoleculeIntegrityError::NoMembers{at}}));
  }
  {
    MoleculeEditor e(m);
    // The two entries are identical, but the error is keyed by the site: it names atom 1, not the
    // ids of the two stereo atoms.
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
  // The editor accepts the second bond between 0 and 1. Adding a bond changes the graph, so this
  // build has to look at the bonds again and finds the pair joined twice.
  e.add_bond(AtomId(0), AtomId(1), SingleBond());
  auto built = std::move(e).try_build();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().kind(), MoleculeIntegrityError::Kind::ParallelBonds);
}

TEST(EditorBuildScope, FieldChangesAloneBuildASoundMolecule) {
  MoleculeEntries entries = RingEntries(6);
  // The system spans the whole ring, so the molecule has a relation family that the charge changes
  // below never touch and that must still come out of the build.
  entries.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2, 3, 4, 5}), AromaticSystemForm{}}};
  const Molecule m = Molecule::from_entries(std::move(entries));
  MoleculeEditor e(m);
  // A field change carries the old value and the new one, and applies when the old one matches.
  // Reading the old charge from m is right because each atom is changed once; a second change
  // would have to expect Lit(1).
  for (std::uint32_t a = 0; a < 6; ++a)
    ASSERT_TRUE(e.apply_modify_atom_field(
        AtomId(a), vesk::ir::AtomFieldChange{vesk::ir::AtomFieldChange::Charge{m.atom_forms()[a].charge, Lit(1)}}));
  auto built = std::move(e).try_build();
  ASSERT_TRUE(built.has_value());
  // check_integrity returns the error it found, so an empty result means that the molecule is
  // sound.
  EXPECT_FALSE(vesk::ir::check_integrity(*built).has_value());
  EXPECT_EQ(built->aromatic_system_count(), 1u);
}

}  // namespace

namespace {

using namespace transforms_test;
using vesk::ir::AromaticSystemFieldChange;
using vesk::ir::StereoAtomFieldChange;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;

// Builds a form with nothing but a configuration set. The tests in this file use cosets 0 and 1 as
// valid for this kind and coset 2 as the first one out of range.
StereoAtomForm Tetrahedral(std::uint32_t coset) {
  StereoAtomForm f;
  f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(coset));
  return f;
}

// Changes of a form alone leave the graph as it was; a broken form in a
// family the editor made its own is still caught.
TEST(EditorBuildScope, FormChangesThatBreakAFamilyAreCaught) {
  MoleculeEntries entries = RingEntries(6);
  // Three members carry three counts, so the entries are valid and the length error below can come
  // from the edit alone.
  entries.aromatic_systems = {AromaticSystemEntry{Ids({0, 1, 2}), AromaticSystemForm::from_electrons({1, 1, 1})}};
  entries.stereo_atoms = {StereoAtomEntry{AtomId(4), Frame({3, 5, 0, 1}), Tetrahedral(0)}};
  const Molecule m = Molecule::from_entries(std::move(entries));
  {
    MoleculeEditor e(m);
    // old refers to the counts inside the form that the editor holds and is not a copy. It is used
    // to build the change and must not be relied on as the old value once the change is applied.
    const auto& old = e.aromatic_system(AromaticSystemId(0)).form->electrons;
    // The old counts match, so the change is applied although two counts now stand for three
    // members. A field change compares old values and leaves the length rule to the build.
    ASSERT_TRUE(e.apply_modify_aromatic_system_field(AromaticSystemId(0),
                                                     AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{
                                                         old, vesk::ir::ElectronCountsForm::lit({1, 1})}}));
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), MoleculeIntegrityError::Kind::ElectronCountLength);
  }
  {
    MoleculeEditor e(m);
    const StereoConfigurationForm old = e.stereo_atom(StereoAtomId(0)).form->configuration;
    // Coset 2 is written without complaint because the old configuration matches. The build then
    // refuses it as out of range for the tetrahedral kind.
    ASSERT_TRUE(e.apply_modify_stereo_atom_field(
        StereoAtomId(0),
        StereoAtomFieldChange{StereoAtomFieldChange::Configuration{old, Tetrahedral(2).configuration}}));
    auto built = std::move(e).try_build();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), MoleculeIntegrityError::Kind::CosetOutOfRange);
  }
}

// Random edits on random valid molecules, some of them breaking a rule:
// whatever the scoped build lets through passes the full check.
TEST(EditorBuildScope, WhatABuildLetsThroughPassesTheFullCheck) {
  // The fixed seed makes a failing trial repeatable with the same standard library. The
  // distribution's mapping is left to the implementation, so another library may draw other edits.
  std::mt19937 rng(43);
  // Gives a value from 0 to n - 1. n must not be 0: the unsigned n - 1 would wrap to 4294967295,
  // which is why the cases below test a count before they draw from it.
  const auto pick = [&rng](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  std::size_t built_ok = 0, refused = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Molecule m = Molecule::from_entries(RandomEntries(rng, 8));
    MoleculeEditor e(m);
    // Atom ids up to two past the end, so some references dangle.
    const auto atom = [&] { return AtomId(pick(static_cast<std::uint32_t>(e.atom_count()) + 2)); };
    // One to three edits, with the number drawn once in the loop's initializer. They pile up on
    // one editor, so a later edit can break or remove what an earlier one added.
    for (std::uint32_t k = 0, ops = 1 + pick(3); k < ops; ++k) {
      // Read again at each step, since the step before may have added or removed an atom.
      const std::uint32_t n = static_cast<std::uint32_t>(e.atom_count());
      // The draw runs from 0 to 11 and the cases name 0 to 10, so default stands for 11 alone.
      switch (pick(12)) {
        case 0: e.add_atom(GroundCarbon()); break;
        case 1:
          // A bond from an atom to itself is skipped here, but a pair that is already bonded is
          // not, so parallel bonds do occur.
          if (n >= 2) {
            const AtomId a(pick(n)), b(pick(n));
            if (a != b) e.add_bond(a, b, SingleBond());
          }
          break;
        // The three draws are independent: a system may name an atom twice, name one past the end
        // or overlap another system.
        case 2: e.add_aromatic_system({atom(), atom(), atom()}, AromaticSystemForm{}); break;
        case 3:
          if (e.aromatic_system_count() != 0) {
            const AromaticSystemId id(pick(static_cast<std::uint32_t>(e.aromatic_system_count())));
            // Taken from the editor and not from m, as an earlier step may have changed the form.
            // With the right old value the change gets past the comparison and the new counts
            // reach the build.
            const auto old = e.aromatic_system(id).form->electrons;
            // One to four counts, each equal to 1. A system of three members is thus broken by a
            // draw of 1, 2 or 4 counts and stays sound with 3.
            std::vector<std::int64_t> counts(1 + pick(4), 1);
            (void)e.apply_modify_aromatic_system_field(
                id, AromaticSystemFieldChange{
                        AromaticSystemFieldChange::Electrons{old, vesk::ir::ElectronCountsForm::lit(counts)}});
          }
          break;
        case 4:
          if (e.stereo_atom_count() != 0) {
            // The count was tested above, so the id exists. The new coset is 0, 1 or 2, and 2 is
            // the value that the tetrahedral kind refuses.
            const StereoAtomId id(pick(static_cast<std::uint32_t>(e.stereo_atom_count())));
            const auto old = e.stereo_atom(id).form->configuration;
            (void)e.apply_modify_stereo_atom_field(id, StereoAtomFieldChange{StereoAtomFieldChange::Configuration{
                                                           old, Tetrahedral(pick(3)).configuration}});
          }
          break;
        case 5: {
          std::vector<StereoLigand> frame;
          for (std::uint32_t i = 0, size = 3 + pick(2); i < size; ++i)
            frame.push_back(StereoLigand{atom(), StereoLigandKind::Atom});
          e.add_stereo_atom(atom(), std::move(frame), StereoAtomForm{});
          break;
        }
        case 6:
          if (n != 0) {
            const AtomId gone(pick(n));
            // The span views the local id as a list of one. The removal cascades to what depends
            // on the atom and renumbers the rest, so ids drawn earlier must not be reused.
            e.remove(std::span(&gone, 1), {});
          }
          break;
        case 7: e.add_noncovalent_bond({atom(), atom()}, {}); break;
        case 8: e.add_dative_bond({atom()}, atom(), DativeBondForm{}); break;
        case 9: e.add_multicenter_bond({atom(), atom()}, MulticenterBondForm{}); break;
        case 10:
          if (e.bond_count() != 0) {
            std::vector<StereoLigand> frame{StereoLigand{atom(), StereoLigandKind::Atom},
                                            StereoLigand{atom(), StereoLigandKind::Atom}};
            // The draw reaches one past the last bond, so the site may dangle just as the two
            // ligands may.
            e.add_stereo_bond(BondId(pick(static_cast<std::uint32_t>(e.bond_count()) + 1)), std::move(frame),
                              StereoBondForm{});
          }
          break;
        default:
          if (n != 0) {
            const AtomId a(pick(n));
            (void)e.apply_modify_atom_field(
                a, vesk::ir::AtomFieldChange{vesk::ir::AtomFieldChange::Charge{e.atom_form(a).charge, Lit(3)}});
          }
          break;
      }
    }
    // The editor is used up here whether the build succeeds or not. Each trial therefore makes its
    // own.
    auto built = std::move(e).try_build();
    if (!built) {
      ++refused;
      continue;
    }
    ++built_ok;
    // The streamed part runs only when the assertion fails, so the error is dereferenced only when
    // there is one.
    ASSERT_FALSE(vesk::ir::check_integrity(*built).has_value())
        << "trial " << trial << ": " << vesk::ir::check_integrity(*built)->message();
  }
  // Both sides of the check are exercised.
  EXPECT_GT(built_ok, 100u);
  EXPECT_GT(refused, 100u);
}

// A form changed in a family the editor shares with its source is written
// into the editor's own copy of the set: the source keeps its form, the build
// is the molecule the changed entries give, and the journal's entry for the
// change takes the editor back to the source.
TEST(EditorBuildScope, FormChangesInASharedFamilyBuildWhatTheEntriesGive) {
  MoleculeEntries entries = RingEntries(6);
  // The counts follow the order given here: atom 4 has 1, atom 0 has 2 and atom 2 has 3. Sorted by
  // member, the molecule stores 2, 3, 1 for 0, 2, 4, and an edit must give that order as its old
  // value.
  entries.aromatic_systems = {AromaticSystemEntry{Ids({4, 0, 2}), AromaticSystemForm::from_electrons({1, 2, 3})}};
  entries.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({0, 2, 3, 4}), Tetrahedral(0)}};
  const Molecule m = Molecule::from_entries(entries);
  const Molecule source_copy = m;

  MoleculeEditor e(m);
  // The state must come from the editor before the first edit, as handles to existing entities are
  // resolved against the counts it records.
  vesk::ir::ApplicationState state = vesk::ir::ApplicationState::new_(e);
  // The electrons in the stored order (members ascending: 0, 2, 4).
  const auto electrons_before = e.aromatic_system(AromaticSystemId(0)).form->electrons;
  // This change goes in as an edit with a handle and yields an undo entry. The stereo change below
  // is written directly by id and yields none, so it has to be reverted by hand.
  auto undo_electrons = e.apply_edit_with_undo(
      vesk::ir::Edit::ModifyAromaticSystemField{vesk::ir::AromaticSystemHandle::id(AromaticSystemId(0)),
                                                AromaticSystemFieldChange{AromaticSystemFieldChange::Electrons{
                                                    electrons_before, vesk::ir::ElectronCountsForm::lit({2, 2, 2})}}},
      state);
  ASSERT_TRUE(undo_electrons);
  const auto configuration_before = e.stereo_atom(StereoAtomId(0)).form->configuration;
  ASSERT_TRUE(e.apply_modify_stereo_atom_field(
      StereoAtomId(0),
      StereoAtomFieldChange{StereoAtomFieldChange::Configuration{configuration_before, Tetrahedral(1).configuration}}));
  // A change whose old value does not match fails and leaves the form.
  EXPECT_FALSE(e.apply_modify_stereo_atom_field(
      StereoAtomId(0),
      StereoAtomFieldChange{StereoAtomFieldChange::Configuration{configuration_before, Tetrahedral(0).configuration}}));
  EXPECT_EQ(e.stereo_atom(StereoAtomId(0)).form->configuration, Tetrahedral(1).configuration);

  MoleculeEntries changed = entries;
  // The members are listed in ascending order and the counts are equal, so these entries and the
  // edited molecule agree whatever order the members were first given in.
  changed.aromatic_systems = {AromaticSystemEntry{Ids({0, 2, 4}), AromaticSystemForm::from_electrons({2, 2, 2})}};
  // Only the form is replaced; the site and the ligand frame stay as in the original entries.
  changed.stereo_atoms[0].attributes = Tetrahedral(1);
  const MoleculeEditor before_undo = e;
  // Builds from a copy, because a build uses up its editor and e is still needed for the undo.
  auto built = MoleculeEditor(before_undo).try_build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, Molecule::from_entries(changed));
  EXPECT_EQ(m, source_copy);
  EXPECT_EQ(e.aromatic_system(AromaticSystemId(0)).form->electrons, vesk::ir::ElectronCountsForm::lit({2, 2, 2}));

  // Takes back the electron change alone. The stereo change came after it but touches another
  // family, so the two can be reverted in this order.
  ASSERT_TRUE(e.apply_undo(std::move(*undo_electrons)));
  // The same change with old and new swapped: it must expect coset 1, the form's current value.
  ASSERT_TRUE(e.apply_modify_stereo_atom_field(
      StereoAtomId(0),
      StereoAtomFieldChange{StereoAtomFieldChange::Configuration{Tetrahedral(1).configuration, configuration_before}}));
  auto restored = std::move(e).try_build();
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(*restored, m);
}

}  // namespace
