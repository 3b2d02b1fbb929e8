/*
 * Builds small molecules from entry lists and checks what Molecule keeps, reports and refuses.
 * Most tests start from Sample(), whose entries are partly given out of order, so that storage has
 * something to reorder. The copy tests take a second Molecule from a source, write through a
 * `_mut` or `modify_` call with a callback, then ask parts_shared_with which parts the two still
 * hold in common. The source is read again after such writes, since a leak into it is the failure
 * that copy-on-write must prevent. The last tests cover callbacks that copy their molecule,
 * renumbering of bond ends, and copies written on several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "molecule_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::NodeId;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::StereoCoset;
using vesk::ir::StereoKind;

// Atoms 0..5, bonds (2,1) and (3,4), a dative bond, an aromatic system with
// counts, a multicenter bond, a noncovalent bond, a stereo atom and bond, one
// constraint.
MoleculeEntries Sample() {
  auto e = WithAtoms(6);
  // Bond 0 is given high end first and bond 1 low end first, so CanonicalStorage sees a reordered
  // pair. Bond 1 (3-4) is also the site of the stereo bond below.
  e.bonds = {Bond(2, 1), Bond(3, 4)};
  e.dative_bonds = {DativeBondEntry{Ids({4, 2}), AtomId(0), {}}};
  e.aromatic_systems = {AromaticSystemEntry{Ids({5, 1, 3}), AromaticSystemForm::from_electrons({2, 1, 0})}};
  e.multicenter_bonds = {MulticenterBondEntry{Ids({4, 0}), {}}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(5), AtomId(2), {}}};
  e.stereo_atoms = {StereoAtomEntry{AtomId(3), Frame({5, 0, 4, 1}), {}}};
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({2, 0}), {}}};
  e.constraints = {Constraint(Constraint::Atom{AtomId(0), Valence(Lit(4))})};
  return e;
}

// Each list of the entries holds its family's entry record in molecule ids,
// named after the family; the Debug text spells the shared field names.
TEST(Molecule, EntriesAreTheFamilyEntryRecords) {
  // The generic lambda is instantiated per family tag, so a list with the wrong record type breaks
  // the build rather than a test run.
  vesk::ir::for_each_family([](auto fam) {
    using Fam = decltype(fam);
    using List = std::remove_cvref_t<decltype(Fam::list(std::declval<MoleculeEntries&>()))>;
    static_assert(std::is_same_v<List, std::vector<typename Fam::Entry>>);
    // The branch must be `if constexpr`: it is discarded for the atom family, whose entry type is
    // then not asked for a record_name.
    if constexpr (Fam::kind != vesk::ir::EntityKind::Atom) {
      EXPECT_EQ(Fam::Entry::record_name, std::string(Fam::name) + "Entry");
    }
  });
  const std::string text = vesk::debug(Sample().stereo_atoms[0]);
  // The start and the attributes label are pinned, not the whole text, so a change in how ligands
  // or forms print leaves this test alone.
  EXPECT_TRUE(text.starts_with("StereoAtomEntry { site: AtomId(3), ligands: [")) << text;
  EXPECT_NE(text.find("], attributes: StereoAtomForm"), std::string::npos) << text;
}

TEST(Molecule, EmptyMoleculesAreEqualAndShareNothing) {
  const Molecule a, b = Molecule::new_();
  EXPECT_EQ(a, b);
  EXPECT_EQ(*Molecule::try_from_entries({}), Molecule::default_());
  const auto s = a.parts_shared_with(b);
  // Equal contents do not imply shared storage: two empty molecules compare equal while every flag
  // here is false.
  EXPECT_FALSE(s.graph || s.atoms || s.bonds || s.dative_bonds || s.aromatic_systems || s.multicenter_bonds ||
               s.noncovalent_bonds || s.stereo_atoms || s.stereo_bonds);
  // With no entries there is no form that could be open, so the empty molecule counts as concrete.
  EXPECT_TRUE(a.is_concrete());
}

TEST(Molecule, CanonicalStorage) {
  const Molecule m = Molecule::from_entries(Sample());
  EXPECT_EQ(m.bond(BondId(0)).atom_ids(), (std::array{AtomId(1), AtomId(2)}));
  const auto d = m.dative_bond(DativeBondId(0));
  // The donors come in as {4, 2} and are sorted among themselves. The acceptor 0 then follows them
  // in atom_ids(), so the joined list 2, 4, 0 is not ascending as a whole.
  EXPECT_EQ(d.donor_ids(), Ids({2, 4}));
  EXPECT_EQ(d.atom_ids(), Ids({2, 4, 0}));
  const auto ar = m.aromatic_system(AromaticSystemId(0));
  EXPECT_EQ(ar.atom_ids(), Ids({1, 3, 5}));
  // The counts follow their atoms: 5→2, 1→1, 3→0.
  EXPECT_EQ(*ar.form->electrons.counts(), (std::vector<std::int64_t>{1, 0, 2}));
  EXPECT_EQ(m.multicenter_bond(MulticenterBondId(0)).atom_ids(), Ids({0, 4}));
  // Given as (5, 2), stored low end first like a covalent bond. Predicates tied to an end depend
  // on this order, see RemappedEndPredicatesFollowTheEnds.
  EXPECT_EQ(m.noncovalent_bond(NoncovalentBondId(0)).atom_ids(), (std::array{AtomId(2), AtomId(5)}));
  // Frames keep their order.
  EXPECT_EQ(m.stereo_atom(StereoAtomId(0)).ligand_frame(), Frame({5, 0, 4, 1}));
  EXPECT_EQ(m.stereo_atom(StereoAtomId(0)).site, AtomId(3));
  EXPECT_EQ(m.stereo_bond(StereoBondId(0)).ligand_frame(), Frame({2, 0}));
  EXPECT_EQ(m.stereo_bond(StereoBondId(0)).site, BondId(1));
  EXPECT_EQ(m.constraints().size(), 1u);
}

TEST(Molecule, AccessorsStopOutsideTheFamily) {
  const Molecule m = Molecule::from_entries(Sample());
  using vesk_test::stop_message;
  // Each id is the first one past its family: Sample() has atoms 0..5 and bonds 0..1, so 6 and 2
  // are the nearest misses.
  EXPECT_EQ(stop_message([&] { m.atom(AtomId(6)); }), "atom id must refer to an atom in this molecule");
  EXPECT_EQ(stop_message([&] { m.bond(BondId(2)); }), "bond id must refer to a bond in this molecule");
  EXPECT_EQ(stop_message([&] { m.dative_bond(DativeBondId(1)); }),
            "dative bond id must refer to a dative bond in this molecule");
  EXPECT_EQ(stop_message([&] { m.aromatic_system(AromaticSystemId(1)); }),
            "aromatic system id must refer to an aromatic system in this molecule");
  EXPECT_EQ(stop_message([&] { m.multicenter_bond(MulticenterBondId(1)); }),
            "multicenter bond id must refer to a multicenter bond in this molecule");
  EXPECT_EQ(stop_message([&] { m.noncovalent_bond(NoncovalentBondId(1)); }),
            "noncovalent bond id must refer to a noncovalent bond in this molecule");
  EXPECT_EQ(stop_message([&] { m.stereo_atom(StereoAtomId(1)); }),
            "stereo atom id must refer to a stereo atom in this molecule");
  EXPECT_EQ(stop_message([&] { m.stereo_bond(StereoBondId(1)); }),
            "stereo bond id must refer to a stereo bond in this molecule");
  // The writing accessors need a non-const molecule. Here it is enough that they stop; their
  // message is not pinned.
  Molecule c = m;
  EXPECT_NE(stop_message([&] { c.atom_mut(AtomId(6), [](auto&) {}); }), "<no stop>");
  EXPECT_NE(stop_message([&] { c.stereo_bond_mut(StereoBondId(1), [](auto&) {}); }), "<no stop>");
}

TEST(Molecule, CopyOnWriteUnsharesOnlyTheTouchedPart) {
  const Molecule source = Molecule::from_entries(Sample());
  Molecule copy = source;
  auto s = copy.parts_shared_with(source);
  EXPECT_TRUE(s.graph && s.atoms && s.bonds && s.dative_bonds && s.aromatic_systems && s.multicenter_bonds &&
              s.noncovalent_bonds && s.stereo_atoms && s.stereo_bonds);
  EXPECT_EQ(copy, source);

  // The atom list is still held by both molecules, so this write has to give the copy its own list
  // before changing atom 1.
  copy.atom_mut(AtomId(1), [](vesk::ir::AtomViewMut& h) { h.form.charge = Lit(-1); });
  EXPECT_EQ(source.atom(AtomId(1)).form->charge, U());
  EXPECT_EQ(copy.atom(AtomId(1)).form->charge, Lit(-1));
  s = copy.parts_shared_with(source);
  EXPECT_FALSE(s.atoms);
  EXPECT_TRUE(s.graph && s.bonds && s.dative_bonds && s.aromatic_systems && s.multicenter_bonds &&
              s.noncovalent_bonds && s.stereo_atoms && s.stereo_bonds);
  EXPECT_NE(copy, source);

  // The only holder changes in place: no new allocation.
  const vesk::ir::AtomForm* before = copy.atom(AtomId(0)).form;
  // The earlier write already separated the atom list, so the form's address must survive this
  // one. A changed address would mean a needless copy on each write.
  copy.atom_mut(AtomId(0), [](vesk::ir::AtomViewMut& h) { h.form.charge = Lit(1); });
  EXPECT_EQ(copy.atom(AtomId(0)).form, before);
  EXPECT_FALSE(copy.shared_parts().atoms);

  // Changing the handle's donors does nothing; changing its form does.
  copy.dative_bond_mut(DativeBondId(0), [](vesk::ir::DativeBondViewMut& h) {
    h.donors.push_back(AtomId(5));
    h.form.order = Lit(1);
  });
  // Participants stay as built, so a callback cannot upset their sorted order. The same callback's
  // write to the order is kept.
  EXPECT_EQ(copy.dative_bond(DativeBondId(0)).donor_ids(), Ids({2, 4}));
  EXPECT_EQ(copy.dative_bond(DativeBondId(0)).form->order, Lit(1));
  EXPECT_EQ(source.dative_bond(DativeBondId(0)).form->order, U());
  EXPECT_FALSE(copy.parts_shared_with(source).dative_bonds);
  EXPECT_TRUE(copy.parts_shared_with(source).stereo_atoms);

  // The constraint list is the copy's own.
  copy.constraints_mut().clear();
  // Clearing the copy's list must leave the source its one constraint.
  EXPECT_EQ(source.constraints().size(), 1u);
}

TEST(Molecule, ModifyRewritesEveryFormOfOneFamily) {
  const Molecule source = Molecule::from_entries(Sample());
  Molecule m = source;
  std::vector<std::uint32_t> order;
  int k = 0;
  // The counter numbers the calls, so the loop below also proves that forms are visited once each
  // in id order: atom 0 gets charge 0, atom 5 gets charge 5.
  m.modify_atoms([&](vesk::ir::AtomForm f) {
    f.charge = Lit(k++);
    return f;
  });
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(m.atom(AtomId(i)).form->charge, Lit(i));
  EXPECT_EQ(source.atom(AtomId(5)).form->charge, U());
  EXPECT_TRUE(m.parts_shared_with(source).bonds);
  m.modify_dative_bonds([](vesk::ir::DativeBondForm f) {
    f.order = Lit(1);
    return f;
  });
  EXPECT_EQ(m.dative_bond(DativeBondId(0)).donor_ids(), Ids({2, 4}));
  EXPECT_EQ(m.dative_bond(DativeBondId(0)).form->order, Lit(1));
  EXPECT_FALSE(m.parts_shared_with(source).dative_bonds);
  EXPECT_TRUE(m.parts_shared_with(source).stereo_atoms);
}

TEST(Molecule, EqualityIsStructuralAndOrdered) {
  auto e1 = Sample();
  auto e2 = Sample();
  // The two are built separately, so they can be equal by content alone, not by holding the same
  // storage.
  EXPECT_EQ(Molecule::from_entries(std::move(e1)), Molecule::from_entries(std::move(e2)));
  auto a = Sample();
  auto b = Sample();
  const Constraint x = Constraint::Atom{AtomId(1), Valence(Lit(1))};
  const Constraint y = Constraint::Atom{AtomId(2), Valence(Lit(1))};
  // The same two constraints in opposite order make unequal molecules: the list is compared as a
  // sequence, not as a set.
  a.constraints = {x, y};
  b.constraints = {y, x};
  EXPECT_NE(Molecule::from_entries(std::move(a)), Molecule::from_entries(std::move(b)));
}

TEST(Molecule, IsConcrete) {
  auto concrete = [](auto edit) {
    auto e = WithAtoms(2);
    // The default forms from WithAtoms are open, so both atoms are filled in first. The result
    // then depends on what `edit` changes.
    for (auto& a : e.atoms) a = GroundCarbon();
    edit(e);
    return Molecule::from_entries(std::move(e)).is_concrete();
  };
  EXPECT_TRUE(concrete([](MoleculeEntries&) {}));
  // Open constraint entries do not matter.
  EXPECT_TRUE(concrete([](MoleculeEntries& e) { e.atoms[0].constraints = Atoms({Valence(U())}); }));
  // A choice between two masses is still open, even though both are literal values.
  EXPECT_FALSE(concrete([](MoleculeEntries& e) { e.atoms[0].isotope_mass = IsotopeMassForm::lit_set({12, 13}); }));
  EXPECT_FALSE(concrete([](MoleculeEntries& e) { e.atoms[1].charge = U(); }));
  // Bond() carries a default BondForm, which is enough to make the molecule open between two
  // ground atoms.
  EXPECT_FALSE(concrete([](MoleculeEntries& e) { e.bonds = {Bond(0, 1)}; }));
  EXPECT_FALSE(concrete([](MoleculeEntries& e) {
    // Ligands 1 to 4 must exist as atoms, and the added ones are ground so that the stereo form
    // alone decides the answer.
    e.atoms.resize(6, GroundCarbon());
    StereoAtomForm f;
    // Knowing the kind is not enough while the coset is undetermined. The next case differs in
    // just that, with coset 1, and is concrete.
    f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::undetermined());
    e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), f}};
  }));
  EXPECT_TRUE(concrete([](MoleculeEntries& e) {
    e.atoms.resize(6, GroundCarbon());
    StereoAtomForm f;
    f.configuration = StereoConfigurationForm::kinded(StereoKind::Tetrahedral, StereoCoset::lit(1));
    e.stereo_atoms = {StereoAtomEntry{AtomId(0), Frame({1, 2, 3, 4}), f}};
  }));
}

// Renumbering the atoms of a noncovalent bond's ends the other way round
// swaps its stored ends; the ends' predicates follow them.
// A callback that copies the molecule it writes would hand the copy the
// write in progress: the call stops instead.
TEST(Molecule, CallbackCopyingTheMoleculeStops) {
  Molecule m = Molecule::from_entries(Sample());
  std::vector<Molecule> copies;
  // `copies` outlives the callback, so the copy is still alive when the write ends. That is what
  // stops the call, not the act of copying, as the scratch copy below shows.
  EXPECT_EQ(vesk_test::stop_message([&] {
              m.atom_mut(AtomId(0), [&](vesk::ir::AtomViewMut& h) {
                copies.push_back(m);
                h.form.charge = Lit(3);
              });
            }),
            "molecule copied inside a callback that writes it");
  EXPECT_EQ(vesk_test::stop_message([&] {
              m.modify_bonds([&](BondForm f) {
                copies.push_back(m);
                return f;
              });
            }),
            "molecule copied inside a callback that writes it");
  // A copy made and dropped inside the callback is harmless.
  m.atom_mut(AtomId(0), [&](vesk::ir::AtomViewMut& h) {
    { const Molecule scratch = m; }
    h.form.charge = Lit(2);
  });
  EXPECT_EQ(m.atom(AtomId(0)).form->charge, Lit(2));
}

TEST(Molecule, RemappedEndPredicatesFollowTheEnds) {
  using R = vesk::ir::RelationalConstraint;
  auto e = WithAtoms(3);
  // Ends (2, 1) are stored as (1, 2), and the first predicate in the constraint belongs to the
  // first stored end.
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(2), AtomId(1), {}}};
  const R c = R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(1)), Valence(Lit(2))}};
  e.constraints = {Constraint(c)};
  const Molecule m = Molecule::from_entries(std::move(e));
  vesk::ir::IdRemapping map;
  // Atoms 1 and 2 trade places, so the stored ends (1, 2) map to (2, 1) and must be swapped to
  // ascend again.
  map.atoms = {{AtomId(0), AtomId(0)}, {AtomId(1), AtomId(2)}, {AtomId(2), AtomId(1)}};
  map.noncovalent_bonds = {{NoncovalentBondId(0), NoncovalentBondId(0)}};
  // This has to run before remap, which gets the map but no molecule and so cannot see the ends
  // for itself.
  vesk::ir::note_noncovalent_end_swaps(map, m);
  EXPECT_EQ(map.swapped_noncovalent_bonds, std::vector{NoncovalentBondId(0)});
  EXPECT_EQ(Constraint(c).remap(map),
            Constraint(R(R::NoncovalentBondEndsSatisfy{NoncovalentBondId(0), {Valence(Lit(2)), Valence(Lit(1))}})));
  // Now 1 goes to 0 and 2 goes to 1: the ends become (0, 1), still ascending. The swap noted
  // earlier must be cleared from the reused map.
  map.atoms = {{AtomId(0), AtomId(2)}, {AtomId(1), AtomId(0)}, {AtomId(2), AtomId(1)}};
  vesk::ir::note_noncovalent_end_swaps(map, m);
  EXPECT_TRUE(map.swapped_noncovalent_bonds.empty());
}

// Copies on other threads read while this one writes its own copy.
TEST(Molecule, CopiesAcrossThreads) {
  const Molecule source = Molecule::from_entries(Sample());
  std::vector<std::thread> threads;
  // `t` is captured by value because the loop changes it while threads run; `source` can go by
  // reference because it outlives the joins.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&source, t] {
      for (int i = 0; i < 200; ++i) {
        // A fresh copy per round shares its atoms with `source` again, so all 200 writes go
        // through the unsharing path while other threads do the same.
        Molecule c = source;
        c.atom_mut(AtomId(t), [&](vesk::ir::AtomViewMut& h) { h.form.charge = Lit(i); });
        EXPECT_EQ(c.atom(AtomId(t)).form->charge, Lit(i));
        EXPECT_EQ(source.atom(AtomId(t)).form->charge, U());
      }
    });
  // Joining comes before `threads` and `source` go away: destroying a joinable std::thread
  // terminates the program.
  for (auto& th : threads) th.join();
}

}  // namespace
