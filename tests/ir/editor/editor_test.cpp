// The molecule editor: sharing, adders and views, cascading removal, handle
// resolution and check-first application of edits.

#include "vesk/ir/editor/editor.hpp"

#include <gtest/gtest.h>

#include <random>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::ir::AddBond;
using vesk::ir::ApplicationState;
using vesk::ir::AromaticSystemHandle;
using vesk::ir::AromaticSystemRemoval;
using vesk::ir::AtomFieldChange;
using vesk::ir::AtomHandle;
using vesk::ir::BondFieldChange;
using vesk::ir::BondHandle;
using vesk::ir::ConstraintEdit;
using vesk::ir::DativeBondForm;
using vesk::ir::DativeBondHandle;
using vesk::ir::DativeBondRemoval;
using vesk::ir::Edit;
using vesk::ir::Edits;
using vesk::ir::EntityKind;
using vesk::ir::IdCompaction;
using vesk::ir::LigandHandle;
using vesk::ir::MoleculeEditor;
using vesk::ir::StereoAtomHandle;
using vesk::ir::StereoAtomRemoval;
using vesk::ir::TransactionError;

// Names an atom by its place among those the batch has created, so New(0) is the first atom added.
// Id below names an atom that was there when the batch began.
AtomHandle New(std::uint64_t i) { return AtomHandle::new_(i); }
AtomHandle Id(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }

// Writes the editor's content as text through its views, without a build. It therefore works on a
// broken state too, and two dumps can be compared to show that a failed call changed nothing.
std::string Dump(const MoleculeEditor& e) {
  std::string s;
  for (std::uint32_t i = 0; i < e.atom_count(); ++i) s += vesk::debug(e.atom_form(AtomId(i))) + ";";
  for (std::uint32_t i = 0; i < e.bond_count(); ++i)
    s += vesk::debug(e.bond_atoms(BondId(i))) + vesk::debug(e.bond_form(BondId(i))) + ";";
  for (std::uint32_t i = 0; i < e.dative_bond_count(); ++i) {
    // The view lists donors first and the acceptor last, so swapping an acceptor with a donor
    // changes the text.
    const auto v = e.dative_bond(DativeBondId(i));
    s += vesk::debug(v.atom_ids()) + vesk::debug(*v.form) + ";";
  }
  for (std::uint32_t i = 0; i < e.aromatic_system_count(); ++i) {
    const auto v = e.aromatic_system(AromaticSystemId(i));
    s += vesk::debug(v.members) + vesk::debug(*v.form) + ";";
  }
  for (std::uint32_t i = 0; i < e.noncovalent_bond_count(); ++i) {
    const auto v = e.noncovalent_bond(NoncovalentBondId(i));
    s += vesk::debug(v.atoms) + vesk::debug(*v.form) + ";";
  }
  for (std::uint32_t i = 0; i < e.stereo_atom_count(); ++i) {
    const auto v = e.stereo_atom(StereoAtomId(i));
    s += vesk::debug(v.site) + vesk::debug(v.ligands) + vesk::debug(*v.form) + ";";
  }
  for (std::uint32_t i = 0; i < e.stereo_bond_count(); ++i) {
    const auto v = e.stereo_bond(StereoBondId(i));
    s += vesk::debug(v.site) + vesk::debug(v.ligands) + vesk::debug(*v.form) + ";";
  }
  // Constraints come last, so a renumbered or dropped constraint shows up as well.
  return s + vesk::debug(e.constraints());
}

// The default value of 4 keeps most uses short. Tests that need several distinct constraints on
// one atom pass another value.
Constraint AtomLeaf(std::uint32_t a, std::int64_t v = 4) { return Constraint::Atom{AtomId(a), Valence(Lit(v))}; }

// Six carbons; bonds 0-1, 1-2, 2-3, 3-4; a dative bond 0 <- [1, 2]; an
// aromatic system on [2, 3, 4] with counts [1, 2, 3]; a noncovalent bond
// 4-5; a stereo atom on 1 with frame [0, 2, 1(H)]; a stereo bond on bond 1.
Molecule Sample() {
  MoleculeEntries e = WithAtoms(6);
  for (auto& a : e.atoms) a = GroundCarbon();
  e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3), Bond(3, 4)};
  e.dative_bonds = {DativeBondEntry{Ids({1, 2}), AtomId(0), DativeBondForm{}}};
  e.aromatic_systems = {AromaticSystemEntry{Ids({2, 3, 4}), AromaticSystemForm::from_electrons({1, 2, 3})}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(4), AtomId(5), {}}};
  e.stereo_atoms = {
      StereoAtomEntry{AtomId(1),
                      {StereoLigand{AtomId(0), StereoLigandKind::Atom}, StereoLigand{AtomId(2), StereoLigandKind::Atom},
                       StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen}},
                      StereoAtomForm{}}};
  // Bond 1 joins atoms 1 and 2. The frame names the next atom on each side: 0, bonded to 1, and 3,
  // bonded to 2.
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({0, 3}), StereoBondForm{}}};
  // One constraint each on the first atom, the last atom and the dative bond. Removing an atom
  // between them can then leave the first alone, renumber the second and drop the third.
  e.constraints = {AtomLeaf(0), AtomLeaf(5), Constraint::DativeBond{DativeBondId(0), DAro(B(true))}};
  return Molecule::from_entries(std::move(e));
}

TEST(MoleculeEditor, UnchangedBuildSharesEveryPart) {
  const Molecule m = Sample();
  const Molecule built = vesk::ir::edit(m).build();
  EXPECT_EQ(built, m);
  // Equal content would not prove sharing, so the parts are compared as well.
  const auto s = built.parts_shared_with(m);
  EXPECT_TRUE(s.graph && s.atoms && s.bonds && s.dative_bonds && s.aromatic_systems && s.multicenter_bonds &&
              s.noncovalent_bonds && s.stereo_atoms && s.stereo_bonds);
}

TEST(MoleculeEditor, AddingStereoAtomOwnsOnlyThatFamily) {
  const Molecule m = Sample();
  MoleculeEditor e(m);
  // The sample has stereo atom 0, so the new ones get ids 1 and 2. The first add makes the family
  // the editor's own and the second extends the same list.
  EXPECT_EQ(e.add_stereo_atom(AtomId(2), Frame({1, 3}), StereoAtomForm{}), StereoAtomId(1));
  EXPECT_EQ(e.add_stereo_atom(AtomId(3), Frame({2, 4}), StereoAtomForm{}), StereoAtomId(2));
  for (auto k : {EntityKind::DativeBond, EntityKind::AromaticSystem, EntityKind::MulticenterBond,
                 EntityKind::NoncovalentBond, EntityKind::StereoBond})
    EXPECT_FALSE(e.family_owned(k));
  EXPECT_TRUE(e.family_owned(EntityKind::StereoAtom));
  const Molecule built = std::move(e).build();
  const auto s = built.parts_shared_with(m);
  EXPECT_TRUE(s.graph && s.atoms && s.bonds && s.dative_bonds && s.aromatic_systems && s.noncovalent_bonds &&
              s.stereo_bonds);
  EXPECT_FALSE(s.stereo_atoms);
  // The source still has its one stereo atom, so the adds went to the editor's own list and not to
  // the shared set.
  EXPECT_EQ(m.stereo_atom_count(), 1u);
  EXPECT_EQ(built.stereo_atom_count(), 3u);
}

TEST(MoleculeEditor, OwnedListsKeepGivenOrderUntilBuilt) {
  const Molecule m = Sample();
  MoleculeEditor e(m);
  // Atom 5 has count 7, atom 0 has 8 and atom 1 has 9. The build sorts the members to 0, 1, 5 and
  // must move the counts along, giving 8, 9, 7.
  const auto id = e.add_aromatic_system(Ids({5, 0, 1}), AromaticSystemForm::from_electrons({7, 8, 9}));
  EXPECT_EQ(e.aromatic_system(id).members, Ids({5, 0, 1}));
  const Molecule built = std::move(e).build();
  const auto v = built.aromatic_system(id);
  EXPECT_EQ(std::vector<NodeId>(v.members.begin(), v.members.end()),
            (std::vector<NodeId>{NodeId(0), NodeId(1), NodeId(5)}));
  EXPECT_EQ(v.form->electrons, E({8, 9, 7}));
}

TEST(MoleculeEditor, DativeViewListsDonorsThenAcceptor) {
  MoleculeEditor e(Molecule{});
  for (int i = 0; i < 8; ++i) e.add_atom(GroundCarbon());
  const auto id = e.add_dative_bond(Ids({4, 2}), AtomId(7), DativeBondForm{});
  // The donors keep the order given, 4 before 2. The view does not sort them, and the acceptor is
  // last by role and not by its id.
  EXPECT_EQ(e.dative_bond(id).atom_ids(), Ids({4, 2, 7}));
  // A bond read back before the graph is rebuilt names its atoms smaller first.
  const BondId b = e.add_bond(AtomId(5), AtomId(3), SingleBond());
  EXPECT_EQ(e.bond_atoms(b), std::make_pair(AtomId(3), AtomId(5)));
}

TEST(MoleculeEditor, BrokenStateIsReportedAndEditorStaysUsable) {
  const Molecule m = Sample();
  MoleculeEditor e(m);
  // Donor 40 does not exist. The editor holds the broken relation until it is removed, and the
  // calls below must report it without changing anything.
  e.add_dative_bond(Ids({40}), AtomId(0), DativeBondForm{});
  // snapshot checks and builds without using up the editor, unlike try_build. That is why it can
  // be called twice here and again after the repair.
  EXPECT_FALSE(e.snapshot().has_value());
  const std::string before = Dump(e);
  EXPECT_FALSE(e.snapshot().has_value());
  EXPECT_EQ(Dump(e), before);
  // The sample holds dative bond 0, so the broken one has id 1. Removing it makes the state valid
  // again.
  e.remove_dative_bonds(std::vector<DativeBondId>{DativeBondId(1)});
  auto a = e.snapshot();
  auto b = e.snapshot();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  MoleculeEditor broken(m);
  broken.add_bond(AtomId(0), AtomId(1), SingleBond());
  // build has no error to return, so a broken state stops the program. The helper catches that
  // stop and hands back its message.
  const std::string msg = vesk_test::stop_message([&] { (void)std::move(broken).build(); });
  EXPECT_TRUE(msg.starts_with("invalid molecule editor state: ")) << msg;
}

TEST(MoleculeEditor, RemoveCascades) {
  const Molecule m = Sample();
  MoleculeEditor e(m);
  // Atom 2: bonds 1-2 and 2-3 go, so does the stereo bond on bond 1; the
  // dative bond loses a donor, the aromatic system a member, the stereo atom
  // a ligand: all go.
  const IdCompaction c = e.remove(Ids({2}), {});
  // The record lists removed entities by their ids from before the removal, here and in the
  // families below.
  EXPECT_EQ(c.graph.removed_nodes, (std::vector<NodeId>{NodeId(2)}));
  EXPECT_EQ(c.graph.removed_edges, (std::vector<EdgeId>{EdgeId(1), EdgeId(2)}));
  EXPECT_EQ(c.dative_bonds, (std::vector<DativeBondId>{DativeBondId(0)}));
  EXPECT_EQ(c.aromatic_systems, (std::vector<AromaticSystemId>{AromaticSystemId(0)}));
  EXPECT_EQ(c.stereo_atoms, (std::vector<StereoAtomId>{StereoAtomId(0)}));
  EXPECT_EQ(c.stereo_bonds, (std::vector<StereoBondId>{StereoBondId(0)}));
  EXPECT_TRUE(c.noncovalent_bonds.empty());
  EXPECT_EQ(e.bond_count(), 2u);
  // Bonds 1 and 2 are gone, so old bond 3 is now bond 1. Its atoms 3 and 4 have moved down to 2
  // and 3, since atom 2 was removed below them.
  EXPECT_EQ(e.bond_atoms(BondId(1)), std::make_pair(AtomId(2), AtomId(3)));
  // The noncovalent bond named 4 and 5, neither of them removed, so it stays and each id drops by
  // one.
  EXPECT_EQ(e.noncovalent_bond(NoncovalentBondId(0)).atoms, (std::array<AtomId, 2>{AtomId(3), AtomId(4)}));
  // Constraint on atom 5 renumbered, the one on the dative bond dropped.
  EXPECT_EQ(e.constraints().entries(), (std::vector<Constraint>{AtomLeaf(0), AtomLeaf(4)}));
  const Molecule built = std::move(e).build();
  EXPECT_EQ(m.atom_count(), 6u);
  EXPECT_EQ(built.atom_count(), 5u);
}

// The two states of a relation family compact alike: for every atom subset
// and every bond, a family still shared (rebuilt as a new shared set) and the
// same family held as an owned list (filtered in place) give the same
// entities, records and built molecule.
TEST(MoleculeEditor, SharedAndOwnedFamiliesCompactAlike) {
  const Molecule m = Sample();
  // Each mask is one subset of the six atoms: bit a set means that atom a is removed, so mask 5
  // removes atoms 0 and 2.
  for (std::uint32_t mask = 0; mask < 64; ++mask) {
    // Values 0 to 3 remove that bond as well and 4 removes none, which makes 64 * 5 = 320
    // removals.
    for (std::uint32_t bond = 0; bond <= 4; ++bond) {
      std::vector<AtomId> atoms;
      for (std::uint32_t a = 0; a < 6; ++a)
        if (mask & (1u << a)) atoms.push_back(AtomId(a));
      std::vector<BondId> bonds;
      if (bond < 4) bonds.push_back(BondId(bond));
      MoleculeEditor shared(m);
      MoleculeEditor owned(m);
      // A constraint change with nothing old and nothing new writes nothing
      // but makes the family the editor's own.
      ASSERT_TRUE(owned.apply_modify_dative_bond_constraint(DativeBondId(0), std::nullopt, std::nullopt));
      ASSERT_TRUE(owned.apply_modify_aromatic_system_constraint(AromaticSystemId(0), std::nullopt, std::nullopt));
      ASSERT_TRUE(owned.apply_modify_noncovalent_bond_constraint(NoncovalentBondId(0), std::nullopt, std::nullopt));
      ASSERT_TRUE(owned.apply_modify_stereo_atom_constraint(StereoAtomId(0), std::nullopt, std::nullopt));
      ASSERT_TRUE(owned.apply_modify_stereo_bond_constraint(StereoBondId(0), std::nullopt, std::nullopt));
      // Without this check the test could compare two shared editors and prove nothing about owned
      // lists.
      ASSERT_TRUE(owned.family_owned(EntityKind::StereoBond));
      const IdCompaction a = shared.remove(atoms, bonds);
      const IdCompaction b = owned.remove(atoms, bonds);
      const std::string shown = vesk::debug(atoms) + vesk::debug(bonds);
      EXPECT_EQ(a, b) << shown;
      EXPECT_EQ(Dump(shared), Dump(owned)) << shown;
      // A removal must not turn a shared family into an owned one, even when it drops or renumbers
      // entries in it.
      for (EntityKind k : {EntityKind::DativeBond, EntityKind::AromaticSystem, EntityKind::NoncovalentBond,
                           EntityKind::StereoAtom, EntityKind::StereoBond})
        EXPECT_FALSE(shared.family_owned(k)) << shown;
      auto x = std::move(shared).try_build();
      auto y = std::move(owned).try_build();
      // Both ways must agree on whether the result is valid before the built molecules can be
      // compared.
      ASSERT_EQ(x.has_value(), y.has_value()) << shown;
      if (x) {
        EXPECT_EQ(*x, *y) << shown;
      }
    }
  }
}

// Removals that remove nothing leave every family shared with the source.
TEST(MoleculeEditor, EmptyRemovalsKeepFamiliesShared) {
  const Molecule m = Sample();
  MoleculeEditor e(m);
  // Empty removals are tried by direct calls first and then as edits in a batch, since the two
  // ways in must behave the same.
  e.remove_dative_bonds({});
  e.remove_stereo_bonds({});
  (void)e.remove({}, {});
  Edits none;
  none.remove_aromatic_systems({});
  none.remove_topology({}, {});
  // apply uses up the editor and hands it back inside the result, so the checks below go through
  // applied and not through e.
  auto applied = std::move(e).apply(std::move(none));
  ASSERT_TRUE(applied);
  for (EntityKind k : {EntityKind::DativeBond, EntityKind::AromaticSystem, EntityKind::MulticenterBond,
                       EntityKind::NoncovalentBond, EntityKind::StereoAtom, EntityKind::StereoBond})
    EXPECT_FALSE(applied->family_owned(k)) << vesk::debug(k);
  const Molecule built = std::move(*applied).build();
  EXPECT_EQ(built, m);
  const auto shared = built.parts_shared_with(m);
  EXPECT_TRUE(shared.dative_bonds && shared.aromatic_systems && shared.multicenter_bonds && shared.noncovalent_bonds &&
              shared.stereo_atoms && shared.stereo_bonds);
}

TEST(MoleculeEditor, RemoveFromOwnedListsAndVirtualLigands) {
  MoleculeEditor e(Sample());
  // Owned stereo atoms: a virtual ligand names its bearing atom 5.
  e.add_stereo_atom(
      AtomId(0),
      {StereoLigand{AtomId(1), StereoLigandKind::Atom}, StereoLigand{AtomId(5), StereoLigandKind::ImplicitHydrogen}},
      StereoAtomForm{});
  // The sample's stereo atom has id 0 and the two added ones have 1 and 2. Neither 0 nor 2 names
  // atom 5, so only the middle entry falls with it.
  e.add_stereo_atom(AtomId(3), Frame({2, 4}), StereoAtomForm{});
  ASSERT_TRUE(e.family_owned(EntityKind::StereoAtom));
  const IdCompaction c = e.remove(Ids({5}), {});
  EXPECT_EQ(c.stereo_atoms, (std::vector<StereoAtomId>{StereoAtomId(1)}));
  // The noncovalent bond 4-5 loses an end and goes too, although its family was never owned.
  EXPECT_EQ(c.noncovalent_bonds, (std::vector<NoncovalentBondId>{NoncovalentBondId(0)}));
  EXPECT_EQ(e.stereo_atom_count(), 2u);
  // Old entry 2 moves to id 1. Its site stays 3, because removing atom 5 shifts no smaller id.
  EXPECT_EQ(e.stereo_atom(StereoAtomId(1)).site, AtomId(3));
  // Nothing removed: eight empty lists, ids unchanged.
  const std::string before = Dump(e);
  const IdCompaction none = e.remove({}, {});
  EXPECT_EQ(none, vesk::ir::relations_compaction({}, {}, {}, {}, {}, {}));
  EXPECT_EQ(Dump(e), before);
}

TEST(MoleculeEditor, RelationRemovalRenumbersConstraints) {
  MoleculeEntries m = WithAtoms(4);
  // Four dative bonds in a cycle: bond i has acceptor i and donor i + 1, and the last one wraps
  // round to donor 0. The acceptor thus tells which bond survived.
  for (std::uint32_t i = 0; i < 4; ++i)
    m.dative_bonds.push_back(DativeBondEntry{Ids({(i + 1) % 4}), AtomId(i), DativeBondForm{}});
  m.constraints = {Constraint::DativeBond{DativeBondId(3), DAro(B(true))},
                   Constraint::DativeBond{DativeBondId(2), DAro(B(true))}};
  MoleculeEditor e(Molecule::from_entries(std::move(m)));
  // Bonds 1 and 3 remain and become 0 and 1. The constraint on 3 must follow to id 1, and the one
  // on 2 goes with its bond.
  e.remove_dative_bonds(std::vector<DativeBondId>{DativeBondId(0), DativeBondId(2)});
  EXPECT_EQ(e.dative_bond_count(), 2u);
  EXPECT_EQ(e.dative_bond(DativeBondId(1)).acceptor, AtomId(3));
  EXPECT_EQ(e.constraints().entries(),
            (std::vector<Constraint>{Constraint::DativeBond{DativeBondId(1), DAro(B(true))}}));
}

// Applies a batch to a fresh editor over m; the error or the built molecule.
std::expected<Molecule, std::string> Apply(const Molecule& m, Edits edits) {
  // Takes the batch by value, so a test may pass an lvalue and keep it. The error becomes its
  // message, which lets the tests compare plain strings.
  auto r = vesk::ir::apply(m, std::move(edits));
  if (!r) return std::unexpected(r.error().message());
  return std::move(*r);
}

TEST(ApplyEdits, DativeBondAtomsAreDonorsThenAcceptor) {
  Edits e;
  const auto a = e.add_atoms({GroundCarbon(), GroundCarbon(), GroundCarbon()});
  e.add_dative_bond({a[0], a[1], a[2]}, DativeBondForm{});
  // A single atom is read as the acceptor, so this bond has no donors and is still accepted.
  e.add_dative_bond({a[2]}, DativeBondForm{});
  auto m = Apply(Molecule{}, std::move(e));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->dative_bond(DativeBondId(0)).acceptor, AtomId(2));
  EXPECT_EQ(m->dative_bond(DativeBondId(0)).donor_ids(), Ids({0, 1}));
  EXPECT_TRUE(m->dative_bond(DativeBondId(1)).donor_ids().empty());
  Edits bad;
  // An empty list leaves no acceptor. The batch records the edit without complaint, and the error
  // comes when it is applied.
  bad.add_dative_bond({}, DativeBondForm{});
  EXPECT_EQ(Apply(Molecule{}, std::move(bad)).error(),
            "malformed edit: AddDativeBond requires at least one participant atom");
}

TEST(ApplyEdits, HandlesAndCounters) {
  // New handles bond atoms created earlier in the batch.
  Edits e;
  // The returned handles stand for atoms that do not exist yet. They are resolved when the batch
  // is applied, after the atoms have been created.
  const auto a = e.add_atoms({GroundCarbon(), GroundCarbon()});
  e.add_bond(a[0], a[1], SingleBond());
  auto m = Apply(Molecule{}, e);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bond(BondId(0)).atoms, std::make_pair(AtomId(0), AtomId(1)));
  // On an empty molecule every existing-id handle is out of range.
  Edits id0;
  id0.remove_topology({Id(0)}, {});
  EXPECT_EQ(Apply(Molecule{}, id0).error(), "atom handle 0 is out of range for 0 entries");
  // A New handle before any creation.
  Edits early;
  // New handles are counted against what the batch has created so far. That is nothing here, so
  // even index 0 is out of range.
  early.add_bond(New(0), New(0), SingleBond());
  EXPECT_EQ(Apply(Molecule{}, early).error(), "atom handle 0 is out of range for 0 entries");
  // An existing-id handle counts the entities present when the batch began.
  Edits past;
  past.add_atom(GroundCarbon());
  // The added atom does get id 6, but an existing-id handle cannot name it, since the range was
  // fixed at 6 when the batch began. New(0) would reach it.
  past.add_bond(Id(6), Id(0), SingleBond());
  EXPECT_EQ(Apply(Sample(), past).error(), "atom handle 6 is out of range for 6 entries");
}

TEST(ApplyEdits, AddBondsIsCheckedFirst) {
  // The edit below holds a valid bond first and a bad one second. The whole list has to be
  // resolved before the first bond is written, or the failure would leave half of it behind.
  MoleculeEditor ed(Sample());
  ApplicationState st = ApplicationState::new_(ed);
  const std::string before = Dump(ed);
  auto r =
      ed.apply_edit(Edit::AddBonds{{AddBond{Id(0), Id(5), SingleBond()}, AddBond{Id(0), Id(9), SingleBond()}}}, st);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "atom handle 9 is out of range for 6 entries");
  EXPECT_EQ(Dump(ed), before);
  // The handle table must stay as it was too; otherwise a later New handle could name a bond that
  // was not added.
  EXPECT_TRUE(st.table<BondId>().created.empty());
}

TEST(ApplyEdits, ResolutionAfterRemoval) {
  MoleculeEditor ed(Sample());
  ApplicationState st = ApplicationState::new_(ed);
  // Before any removal every existing handle names its own id, and the
  // range is the count when the batch began, before and after a removal.
  for (std::uint32_t a = 0; a < 6; ++a) EXPECT_EQ(st.atom(Id(a)).value(), AtomId(a));
  EXPECT_EQ(st.stereo_bond(vesk::ir::StereoBondHandle::id(StereoBondId(0))).value(), StereoBondId(0));
  EXPECT_EQ(st.atom(Id(6)).error().message(), "atom handle 6 is out of range for 6 entries");
  EXPECT_EQ(st.bond(BondHandle::id(BondId(4))).error().message(), "bond handle 4 is out of range for 4 entries");
  // Removes atom 1 and with it bonds 0 and 1, the two that touch it. From here on old handles have
  // to be mapped: atom 5 is now 4, and bond 3 is now 1.
  ASSERT_TRUE(ed.apply_edit(Edit::RemoveTopology{{Id(1)}, {}}, st));
  EXPECT_EQ(st.atom(Id(6)).error().message(), "atom handle 6 is out of range for 6 entries");
  EXPECT_EQ(st.atom(Id(5)).value(), AtomId(4));
  EXPECT_EQ(st.atom(Id(2)).value(), AtomId(1));
  EXPECT_EQ(st.atom(Id(1)).error().message(), "atom handle 1 refers to a removed entity");
  // Cascaded entities are removed as well.
  EXPECT_EQ(st.bond(BondHandle::id(BondId(0))).error().message(), "bond handle 0 refers to a removed entity");
  EXPECT_EQ(st.stereo_atom(StereoAtomHandle::id(StereoAtomId(0))).error().message(),
            "stereo atom handle 0 refers to a removed entity");
  // Bonds 0 and 1 went before it, so the last bond moves down by two.
  EXPECT_EQ(st.bond(BondHandle::id(BondId(3))).value(), BondId(1));
  // A constraint edit whose atom handle is removed reports the atom first.
  auto c =
      st.resolve_constraint(ConstraintEdit{Constraint::and_({AtomLeaf(0), Constraint::Bond{BondId(0), BAro(B(true))}}),
                                           {Id(1)},
                                           {BondHandle::id(BondId(99))},
                                           {},
                                           {},
                                           {},
                                           {},
                                           {},
                                           {}});
  EXPECT_EQ(c.error().message(), "atom handle 1 refers to a removed entity");
}

TEST(ApplyEdits, RemovalComparisonsIgnoreOrder) {
  const Molecule m = Sample();
  const DativeBondHandle d0 = DativeBondHandle::id(DativeBondId(0));
  {
    Edits e;
    // The donors are stored as 1, 2 and given as 2, 1, which still matches. The acceptor, 0,
    // stands last as it must.
    e.remove_dative_bonds({DativeBondRemoval{d0, {Id(2), Id(1), Id(0)}, DativeBondForm{}}});
    auto r = Apply(m, e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dative_bond_count(), 0u);
    // The constraint naming the dative bond went with it.
    EXPECT_EQ(r->constraints().size(), 2u);
  }
  {
    Edits e;
    // The same three atoms, but now 1 is last and so is read as the acceptor. Donors may change
    // places among themselves, but not with the acceptor.
    e.remove_dative_bonds({DativeBondRemoval{d0, {Id(0), Id(2), Id(1)}, DativeBondForm{}}});
    EXPECT_EQ(Apply(m, e).error(), "precondition failed: old state does not match current");
  }
  {
    Edits e;
    // The empty list is refused as malformed and not as a mismatch, although the handle names a
    // bond that exists.
    e.remove_dative_bonds({DativeBondRemoval{d0, {}, DativeBondForm{}}});
    EXPECT_EQ(Apply(m, e).error(), "malformed edit: RemoveDativeBond requires at least one participant atom");
  }
  const AromaticSystemHandle a0 = AromaticSystemHandle::id(AromaticSystemId(0));
  {
    // Members reordered with their counts: removed.
    Edits e;
    // The stored counts are 1 for atom 2, 2 for atom 3 and 3 for atom 4. In the order 4, 2, 3 the
    // same pairs read 3, 1, 2.
    e.remove_aromatic_systems(
        {AromaticSystemRemoval{a0, {Id(4), Id(2), Id(3)}, AromaticSystemForm::from_electrons({3, 1, 2})}});
    auto r = Apply(m, e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->aromatic_system_count(), 0u);
  }
  {
    // Members reordered, counts left in the stored order: mismatch.
    Edits e;
    // Read pair by pair this gives atom 4 the count 1, while the molecule stores 3 for it.
    e.remove_aromatic_systems(
        {AromaticSystemRemoval{a0, {Id(4), Id(2), Id(3)}, AromaticSystemForm::from_electrons({1, 2, 3})}});
    EXPECT_EQ(Apply(m, e).error(), "precondition failed: old state does not match current");
  }
  {
    Edits e;
    // The sample stores the ligands as 0, 2 and the hydrogen on 1. Here the hydrogen comes first,
    // and the entry still matches.
    e.remove_stereo_atoms(
        {StereoAtomRemoval{StereoAtomHandle::id(StereoAtomId(0)),
                           Id(1),
                           {LigandHandle{Id(1), StereoLigandKind::ImplicitHydrogen},
                            LigandHandle{Id(0), StereoLigandKind::Atom}, LigandHandle{Id(2), StereoLigandKind::Atom}},
                           StereoAtomForm{}}});
    auto r = Apply(m, e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stereo_atom_count(), 0u);
  }
  {
    // The same entity twice, also through two handles: nothing removed.
    MoleculeEditor ed(m);
    ed.add_dative_bond(Ids({3}), AtomId(4), DativeBondForm{});
    ApplicationState st = ApplicationState::new_(ed);
    const std::string before = Dump(ed);
    // Each removal would succeed alone. The repeat has to be found before the first one is carried
    // out, or the bond would be gone when the error is returned.
    auto r = ed.apply_edit(Edit::RemoveDativeBonds{{DativeBondRemoval{d0, {Id(1), Id(2), Id(0)}, DativeBondForm{}},
                                                    DativeBondRemoval{d0, {Id(1), Id(2), Id(0)}, DativeBondForm{}}}},
                           st);
    EXPECT_EQ(r.error().message(), "duplicate dative bond in removal batch");
    EXPECT_EQ(Dump(ed), before);
  }
}

TEST(ApplyEdits, FieldAndConstraintChangesCompareByEquivalence) {
  const Molecule m = Sample();
  {
    Edits e;
    // The old value is a set holding only 0 and matches the current charge: values are compared by
    // what they allow and not by how they are written.
    e.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Set({0}), Lit(1)}}});
    auto r = Apply(m, e);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->atom(AtomId(0)).form->charge, Lit(1));
  }
  {
    MoleculeEditor ed(m);
    ApplicationState st = ApplicationState::new_(ed);
    const std::string before = Dump(ed);
    // The current charge is not 2, so the change is refused before anything is written.
    auto r = ed.apply_edit(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(2), Lit(1)}}}, st);
    // The message names the entity and the field.
    EXPECT_EQ(r.error().message(), "precondition failed: old state does not match current (atom 0, field charge)");
    EXPECT_EQ(Dump(ed), before);
    auto h = ed.apply_edit(
        Edit::ModifyAtomField{Id(3), AtomFieldChange{AtomFieldChange::ImplicitHydrogens{Lit(7), Lit(1)}}}, st);
    EXPECT_EQ(h.error().message(),
              "precondition failed: old state does not match current (atom 3, field implicit_hydrogens)");
    auto b = ed.apply_edit(
        Edit::ModifyBondField{BondHandle::id(BondId(1)), BondFieldChange{BondFieldChange::Order{Lit(3), Lit(1)}}}, st);
    EXPECT_EQ(b.error().message(), "precondition failed: old state does not match current (bond 1, field order)");
    EXPECT_EQ(Dump(ed), before);
  }
  MoleculeEditor ed(m);
  ApplicationState st = ApplicationState::new_(ed);
  // An empty old value states that the atom has no such constraint yet. The change therefore adds
  // valence 4.
  ASSERT_TRUE(ed.apply_edit(Edit::ModifyAtomConstraint{Id(0), std::nullopt, Valence(Lit(4))}, st));
  // The same claim is now false, because the valence constraint is there. An add cannot silently
  // replace an existing value.
  auto again = ed.apply_edit(Edit::ModifyAtomConstraint{Id(0), std::nullopt, Valence(Lit(3))}, st);
  EXPECT_EQ(again.error().kind(), TransactionError::Kind::PreconditionFailed);
  EXPECT_EQ(again.error().message(),
            "precondition failed: old state does not match current (atom 0, field constraint)");
  // The one-value set matches the literal 4, and the empty new value removes the constraint.
  ASSERT_TRUE(ed.apply_edit(Edit::ModifyAtomConstraint{Id(0), Valence(Set({4})), std::nullopt}, st));
  EXPECT_TRUE(ed.atom_form(AtomId(0)).constraints.empty());
}

TEST(ApplyEdits, RemoveMoleculeConstraintTakesTheLastEqualEntry) {
  MoleculeEntries en = WithAtoms(2);
  // The constraint on atom 1 with value 4 stands at positions 1 and 3. Removing one must take
  // position 3, so the entries before it keep their order.
  en.constraints = {AtomLeaf(0), AtomLeaf(1), AtomLeaf(0, 3), AtomLeaf(1), AtomLeaf(0, 2)};
  const Molecule m = Molecule::from_entries(std::move(en));
  Edits e;
  e.remove_molecule_constraint(ConstraintEdit::from(AtomLeaf(1)));
  auto r = Apply(m, e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->constraints().entries(),
            (std::vector<Constraint>{AtomLeaf(0), AtomLeaf(1), AtomLeaf(0, 3), AtomLeaf(0, 2)}));
  Edits missing;
  // An entry matches on its value too: atom 1 has constraints, but none with 9.
  missing.remove_molecule_constraint(ConstraintEdit::from(AtomLeaf(1, 9)));
  EXPECT_EQ(Apply(m, missing).error(), "missing constraint entry on remove");
  // An added constraint can name an atom the batch creates.
  Edits add;
  const auto a = add.add_atom(GroundCarbon());
  // The 0 in the constraint is an index into the atom handles beside it and not an atom id. The
  // handle names the new atom, which has id 2 after the two existing ones, so the stored
  // constraint names atom 2.
  add.add_molecule_constraint(ConstraintEdit{AtomLeaf(0, 1), {a}, {}, {}, {}, {}, {}, {}, {}});
  auto added = Apply(m, add);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->constraints().entries().back(), AtomLeaf(2, 1));
}

TEST(ApplyEdits, FailedBatchLeavesTheSourceAndIntegrityIsReported) {
  const Molecule m = Sample();
  const Molecule copy = m;
  Edits e;
  e.add_atom(GroundCarbon());
  e.add_bond(Id(0), New(0), SingleBond());
  // The two edits before this one have already succeeded, so the batch fails with work done. That
  // work must not show in m.
  e.remove_topology({Id(0), Id(0)}, {});
  EXPECT_EQ(Apply(m, e).error(), "duplicate atom in removal batch");
  EXPECT_EQ(m, copy);
  EXPECT_EQ(m.atom_count(), 6u);
  Edits parallel;
  // Both handles resolve and the edit itself is fine. The broken rule shows when the molecule is
  // built, so the error is of the integrity kind and not that of a failed edit.
  parallel.add_bond(Id(0), Id(1), SingleBond());
  auto r = vesk::ir::apply(m, parallel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), vesk::ir::MoleculeApplyError::Kind::Integrity);
  EXPECT_NE(r.error().message().find("parallel bonds"), std::string::npos) << r.error().message();
}

// Random batches: whenever an edit fails, the editor's content and the
// handle tables are exactly as before it.
bool SameTables(const ApplicationState& a, const ApplicationState& b) {
  // The argument is there only to let the compiler deduce the id type, which picks the handle
  // table. Its value is not used.
  auto same = [&]<class IdT>(IdT) {
    const auto& x = a.table<IdT>();
    const auto& y = b.table<IdT>();
    return x.existing == y.existing && x.created == y.created && x.identity == y.identity &&
           x.existing_written == y.existing_written;
  };
  return same(AtomId{}) && same(BondId{}) && same(DativeBondId{}) && same(AromaticSystemId{}) &&
         same(MulticenterBondId{}) && same(NoncovalentBondId{}) && same(StereoAtomId{}) && same(StereoBondId{});
}

Edit RandomEdit(std::mt19937& rng) {
  // Draws from 0 to n - 1, so n must be at least 1. The callers below pass positive constants.
  auto pick = [&](int n) { return static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  // One draw in three gives a created-atom handle from 0 to 2, which fails until the batch has
  // added enough atoms. The others give ids 0 to 7, of which 6 and 7 lie past the sample's six
  // atoms.
  auto handle = [&]() { return pick(3) == 0 ? New(pick(3)) : Id(pick(8)); };
  // The draw runs from 0 to 15. There is no case 8, so that value alone falls to default.
  switch (pick(16)) {
    case 0: return Edit::AddAtoms{{GroundCarbon()}};
    case 1:
      return Edit::AddBonds{{AddBond{handle(), handle(), SingleBond()}, AddBond{handle(), handle(), SingleBond()}}};
    // The two atoms may be the same, which is refused as a duplicate, and bond 4 is one past the
    // sample's last bond.
    case 2: return Edit::RemoveTopology{{handle(), handle()}, {BondHandle::id(BondId(pick(5)))}};
    case 3:
      return Edit::ModifyAtomField{handle(), AtomFieldChange{AtomFieldChange::Charge{Lit(pick(2)), Lit(pick(3))}}};
    case 4:
      // Claims either an existing valence of 4 or none at all. Which claim holds depends on the
      // edits already made to that atom, so both outcomes occur.
      return Edit::ModifyAtomConstraint{handle(), pick(2) ? std::optional(Valence(Lit(4))) : std::nullopt,
                                        Valence(Lit(pick(5)))};
    case 5:
      // Id 1 does not exist in the sample. For bond 0 the drawn atoms match only as 1 and 2 in
      // either order, followed by 0.
      return Edit::RemoveDativeBonds{{DativeBondRemoval{
          DativeBondHandle::id(DativeBondId(pick(2))), {handle(), handle(), handle()}, DativeBondForm{}}}};
    case 6:
      // The leaf's atom 0 is an index into the list of one handle, so the constraint lands on
      // whichever atom the handle names.
      return Edit::AddMoleculeConstraint{ConstraintEdit{AtomLeaf(0, pick(3)), {handle()}, {}, {}, {}, {}, {}, {}, {}}};
    case 7:
      return Edit::RemoveMoleculeConstraint{ConstraintEdit{AtomLeaf(0, 4), {handle()}, {}, {}, {}, {}, {}, {}, {}}};
    case 9:
      return Edit::RemoveAromaticSystems{
          {AromaticSystemRemoval{AromaticSystemHandle::id(AromaticSystemId(pick(2))),
                                 {handle(), handle(), handle()},
                                 AromaticSystemForm::from_electrons({pick(4), pick(4), pick(4)})}}};
    case 10:
      return Edit::ModifyAromaticSystemField{
          AromaticSystemHandle::id(AromaticSystemId(pick(2))),
          vesk::ir::AromaticSystemFieldChange{
              vesk::ir::AromaticSystemFieldChange::Electrons{pick(2) ? E({1, 2, 3}) : E({3, 2, 1}), E({2, 2, 2})}}};
    case 11:
      return Edit::RemoveStereoAtoms{{StereoAtomRemoval{
          StereoAtomHandle::id(StereoAtomId(pick(2))),
          handle(),
          {LigandHandle{handle(), StereoLigandKind::Atom}, LigandHandle{handle(), StereoLigandKind::Atom},
           LigandHandle{Id(1), StereoLigandKind::ImplicitHydrogen}},
          StereoAtomForm{}}}};
    case 12:
      return Edit::RemoveNoncovalentBonds{{vesk::ir::NoncovalentBondRemoval{
          vesk::ir::NoncovalentBondHandle::id(NoncovalentBondId(pick(2))), {handle(), handle()}, {}}}};
    case 13:
      return Edit::ModifyBondField{BondHandle::id(BondId(pick(5))),
                                   vesk::ir::BondFieldChange{vesk::ir::BondFieldChange::Order{Lit(pick(2)), Lit(2)}}};
    case 14: return Edit::AddDativeBond{{handle(), handle()}, DativeBondForm{}};
    case 15:
      return Edit::ModifyDativeBondConstraint{DativeBondHandle::id(DativeBondId(pick(2))),
                                              pick(2) ? std::optional(DAro(B(true))) : std::nullopt, DAro(B(false))};
    default: return Edit::AddStereoAtom{handle(), {LigandHandle{handle(), StereoLigandKind::Atom}}, StereoAtomForm{}};
  }
}

TEST(ApplyEdits, FailedEditsChangeNothing) {
  // The seed is fixed so that a failure can be run again with the same standard library.
  std::mt19937 rng(20261212);
  int failures = 0, successes = 0;
  for (int round = 0; round < 300; ++round) {
    // Each of the 300 rounds starts from a fresh sample and then applies 12 edits in a row, 3600
    // in all. Later edits meet a state that earlier ones have renumbered.
    MoleculeEditor ed(Sample());
    ApplicationState st = ApplicationState::new_(ed);
    for (int i = 0; i < 12; ++i) {
      const std::string before = Dump(ed);
      // Copied before the edit, since a failed edit must leave the handle tables alone as well as
      // the content.
      const ApplicationState tables = st;
      Edit edit = RandomEdit(rng);
      // Written out before the edit is moved into the call, as it cannot be relied on afterwards.
      const std::string shown = vesk::debug(edit);
      if (ed.apply_edit(std::move(edit), st)) {
        ++successes;
      } else {
        ++failures;
        // The comparison is made right after the failure, so the message shows the edit that left
        // a trace and not a later one.
        ASSERT_EQ(Dump(ed), before) << shown;
        ASSERT_TRUE(SameTables(st, tables)) << shown;
      }
    }
  }
  // With too few failures the comparisons above would hardly run, and with too few successes they
  // would only see the untouched sample.
  EXPECT_GT(failures, 100);
  EXPECT_GT(successes, 100);
}

}  // namespace
