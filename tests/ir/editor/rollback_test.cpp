// Rolling back large batches: interleaved additions of atoms, bonds, relation
// entities and stereo, field and constraint changes, and removals that force
// the graph to be built in the middle of the batch.

#include <gtest/gtest.h>

#include <random>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/editor/journal.hpp"
#include "vesk/ir/editor/transaction.hpp"

namespace {

using namespace molecule_test;
using vesk::ir::AromaticSystemHandle;
using vesk::ir::AtomFieldChange;
using vesk::ir::AtomHandle;
using vesk::ir::BondHandle;
using vesk::ir::ConstraintEdit;
using vesk::ir::Edit;
using vesk::ir::editor_digest;
using vesk::ir::Edits;
using vesk::ir::LigandHandle;
using vesk::ir::MoleculeEditor;
using vesk::ir::NoncovalentBondHandle;
using vesk::ir::StereoAtomHandle;
using vesk::ir::StereoBondHandle;
using vesk::ir::Transaction;
using vesk::ir::TransactionError;
using vesk::ir::Undo;

constexpr std::string_view kMismatch = "rollback journal does not match editor state";

std::string Message(const std::expected<void, TransactionError>& r) { return r ? "ok" : r.error().message(); }

AtomHandle Id(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }

AtomForm Charged(std::int64_t q) {
  return With(GroundCarbon(), [q](AtomForm& a) { a.charge = Lit(q); });
}

Constraint AtomLeaf(std::uint32_t a, std::int64_t v = 4) { return Constraint::Atom{AtomId(a), Valence(Lit(v))}; }

Molecule Built(const MoleculeEditor& ed) {
  auto m = ed.snapshot();
  if (!m) ADD_FAILURE() << m.error().message();
  return m ? std::move(*m) : Molecule{};
}

// A chain of `n` carbons with a stereo atom, a noncovalent bond and a
// molecule constraint when long enough.
Molecule Start(std::uint32_t n) {
  MoleculeEntries e = WithAtoms(n);
  for (std::uint32_t i = 0; i < n; ++i) e.atoms[i] = Charged(i % 3);
  for (std::uint32_t i = 0; i + 1 < n; ++i) e.bonds.push_back(Bond(i, i + 1));
  if (n >= 3) {
    e.stereo_atoms = {StereoAtomEntry{AtomId(1), Frame({0, 2}), StereoAtomForm{}}};
    e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(n - 1), {}}};
    e.constraints = {AtomLeaf(0), AtomLeaf(n - 1, 2)};
  }
  return Molecule::from_entries(std::move(e));
}

// `steps` rounds on a molecule of `existing` atoms, each adding an atom (one
// edit per atom, as adding in a loop does) bonded to the previous one and to
// an existing atom, and now and then a relation entity, a stereo atom or
// bond, a field or constraint change, a molecule constraint or a removal of
// an existing atom (which builds the graph in the middle of the batch).
Edits InterleavedBatch(std::mt19937& rng, std::uint32_t existing, std::uint32_t steps) {
  auto pick = [&rng](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  Edits e;
  std::vector<AtomHandle> made;
  std::vector<BondHandle> chain_bonds;
  std::uint32_t live_existing = existing;
  std::uint32_t aromatic_free = 0;
  std::vector<std::int64_t> charges(existing);
  for (std::uint32_t i = 0; i < existing; ++i) charges[i] = i % 3;
  const auto old_atom = [&]() { return AtomHandle::id(AtomId(pick(live_existing))); };
  for (std::uint32_t i = 0; i < steps; ++i) {
    const AtomHandle a = e.add_atom(Charged(i % 2));
    if (!made.empty()) chain_bonds.push_back(e.add_bond(made.back(), a, SingleBond()));
    if (live_existing > 0 && pick(2) == 0) (void)e.add_bond(old_atom(), a, SingleBond());
    made.push_back(a);
    const std::uint32_t k = made.size();
    switch (pick(12)) {
      case 0:
        if (k >= 2) e.push(Edit::AddNoncovalentBond{{made[k - 2], a}, {}});
        break;
      case 1:
        // Aromatic systems do not share atoms.
        if (k >= aromatic_free + 3) {
          e.push(Edit::AddAromaticSystem{{made[k - 3], made[k - 2], a}, AromaticSystemForm::from_electrons({1, 2, 3})});
          aromatic_free = k;
        }
        break;
      case 2:
        if (k >= 2)
          e.push(Edit::AddStereoAtom{
              a,
              {LigandHandle{made[k - 2], StereoLigandKind::Atom}, LigandHandle{a, StereoLigandKind::ImplicitHydrogen}},
              StereoAtomForm{}});
        break;
      case 3:
        if (!chain_bonds.empty() && k >= 2)
          e.push(Edit::AddStereoBond{chain_bonds.back(), {LigandHandle{made[k - 2], StereoLigandKind::Atom}}, {}});
        break;
      case 4:
        if (k >= 2) e.push(Edit::AddDativeBond{{made[k - 2], a}, DativeBondForm{}});
        break;
      case 5: e.push(Edit::ModifyAtomField{a, AtomFieldChange{AtomFieldChange::Charge{Lit(i % 2), Lit(5)}}}); break;
      case 6:
        if (live_existing > 0) {
          const std::uint32_t x = pick(live_existing);
          const std::int64_t q = charges[x];
          charges[x] = q + 1;
          e.push(Edit::ModifyAtomField{AtomHandle::id(AtomId(x)),
                                       AtomFieldChange{AtomFieldChange::Charge{Lit(q), Lit(q + 1)}}});
        }
        break;
      case 7: e.push(Edit::ModifyAtomConstraint{a, std::nullopt, Valence(Lit(3))}); break;
      case 8: e.add_molecule_constraint(ConstraintEdit{AtomLeaf(0, 3), {a}, {}, {}, {}, {}, {}, {}, {}}); break;
      case 9:
        if (k >= 2) e.push(Edit::AddMulticenterBond{{made[k - 2], a}, MulticenterBondForm::from_electrons({2, 0})});
        break;
      case 10:
        // Removes the most recent existing atom, cascading over its bonds
        // and what names it; later edits use the ids below it.
        if (live_existing > 1 && pick(4) == 0) {
          --live_existing;
          e.remove_topology({AtomHandle::id(AtomId(live_existing))}, {});
        }
        break;
      default: break;
    }
  }
  return e;
}

// Sizes large enough that a rollback costing the whole molecule per entry
// would show, with and without a built graph to start from.
struct Case {
  std::uint32_t existing;
  std::uint32_t steps;
  std::uint32_t seed;
};
constexpr Case kCases[] = {{0, 3000, 1}, {3, 2000, 2}, {40, 3000, 3}, {2000, 1500, 4}, {5, 1, 5}};

TEST(LargeRollback, InterleavedBatchesRollBackToTheExactPriorState) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "existing " << c.existing << ", steps " << c.steps);
    std::mt19937 rng(c.seed);
    const Molecule m = Start(c.existing);
    MoleculeEditor ed(m);
    const std::int64_t before = editor_digest(ed);
    const Edits batch = InterleavedBatch(rng, c.existing, c.steps);
    auto t = ed.transact(batch);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_GE(ed.atom_count(), c.steps);
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
    EXPECT_EQ(editor_digest(ed), before);
    EXPECT_EQ(Built(ed), m);
    // The editor stays usable: the same batch applies again to the same state.
    auto fresh = MoleculeEditor(m).apply(batch);
    auto again = std::move(ed).apply(batch);
    ASSERT_TRUE(fresh && again);
    EXPECT_EQ(editor_digest(*again), editor_digest(*fresh));
  }
}

TEST(LargeRollback, FailedBatchesReplayTheirJournalToThePriorState) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "existing " << c.existing << ", steps " << c.steps);
    std::mt19937 rng(c.seed + 100);
    const Molecule m = Start(c.existing);
    MoleculeEditor ed(m);
    Edits batch = InterleavedBatch(rng, c.existing, c.steps);
    batch.push(
        Edit::ModifyAtomField{AtomHandle::new_(1u << 30), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}});
    auto t = ed.transact(std::move(batch));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind(), TransactionError::Kind::HandleOutOfRange);
    EXPECT_EQ(Built(ed), m);
  }
}

// Undoing the last entries of a journal gives the state the batch had after
// its first edits, whatever the cut.
TEST(LargeRollback, UndoingAJournalSuffixGivesTheStateAfterItsPrefix) {
  std::mt19937 rng(9);
  const Molecule m = Start(30);
  const Edits batch = InterleavedBatch(rng, 30, 800);
  MoleculeEditor ed(m);
  auto t = ed.transact(batch);
  ASSERT_TRUE(t);
  const std::vector<Edit>& edits = batch.entries();
  ASSERT_EQ(t->journal.size(), edits.size());
  for (int round = 0; round < 6; ++round) {
    const std::size_t k = std::uniform_int_distribution<std::size_t>(0, edits.size())(rng);
    SCOPED_TRACE(testing::Message() << "prefix " << k);
    Edits prefix;
    for (std::size_t i = 0; i < k; ++i) prefix.push(edits[i]);
    auto expected = MoleculeEditor(m).apply(std::move(prefix));
    ASSERT_TRUE(expected);
    MoleculeEditor undone = ed;
    std::vector<Undo> suffix(t->journal.begin() + static_cast<std::ptrdiff_t>(k), t->journal.end());
    ASSERT_EQ(Message(vesk::ir::transact::rollback_journal(undone, std::move(suffix))), "ok");
    EXPECT_EQ(editor_digest(undone), editor_digest(*expected));
    EXPECT_EQ(Built(undone), Built(*expected));
  }
}

TEST(LargeRollback, RefusesAnEditorThatNoLongerHoldsTheBatchResult) {
  std::mt19937 rng(11);
  const Molecule m = Start(50);
  MoleculeEditor ed(m);
  auto t = ed.transact(InterleavedBatch(rng, 50, 2000));
  ASSERT_TRUE(t);
  // One more atom, or one atom's charge changed: the journal no longer fits.
  const auto refused = [&t](MoleculeEditor changed) {
    const std::int64_t held = editor_digest(changed);
    EXPECT_EQ(Message(Transaction(*t).rollback(changed)), kMismatch);
    EXPECT_EQ(editor_digest(changed), held);
  };
  {
    MoleculeEditor changed = ed;
    (void)changed.add_atom(GroundCarbon());
    refused(std::move(changed));
  }
  {
    MoleculeEditor changed = ed;
    const NumForm q = changed.atom_form(AtomId(0)).charge;
    ASSERT_TRUE(changed.apply_modify_atom_field(AtomId(0), AtomFieldChange{AtomFieldChange::Charge{q, Lit(9)}}));
    refused(std::move(changed));
  }
  ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
  EXPECT_EQ(Built(ed), m);
}

// An addition entry whose ids are not the last of their family (a journal
// replayed out of order) still takes them away with everything depending on
// them, as a removal does; entries naming ids the editor lacks are refused.
TEST(LargeRollback, AdditionEntriesNotAtTheEndRemoveLikeARemoval) {
  const Molecule m = Start(6);
  const auto undo = [&m](std::vector<std::uint32_t> atoms, std::vector<std::uint32_t> bonds) {
    MoleculeEditor by_undo(m), by_removal(m);
    Undo::AddTopology u;
    std::vector<AtomId> a;
    std::vector<BondId> b;
    for (auto i : atoms) {
      u.atoms.push_back(vesk::ir::AddedAtom{AtomId(i), by_undo.atom_form(AtomId(i))});
      a.push_back(AtomId(i));
    }
    for (auto i : bonds) {
      const auto [x, y] = by_undo.bond_atoms(BondId(i));
      u.bonds.push_back(vesk::ir::AddedBond{BondId(i), {x, y}, by_undo.bond_form(BondId(i))});
      b.push_back(BondId(i));
    }
    EXPECT_EQ(Message(by_undo.apply_undo(std::move(u))), "ok");
    (void)by_removal.remove(a, b);
    EXPECT_EQ(Built(by_undo), Built(by_removal));
  };
  undo({0}, {});         // the noncovalent bond, the stereo atom and a constraint go too
  undo({5}, {2});        // the last atom, a bond in the middle
  undo({4, 5}, {3, 4});  // the last two atoms and bonds, one bond named twice over
  undo({}, {4});         // the last bond alone
  undo({5, 4}, {});      // the last atoms in any order, their bonds cascading

  MoleculeEditor ed(m);
  EXPECT_EQ(Message(ed.apply_undo(Undo::AddTopology{{vesk::ir::AddedAtom{AtomId(6), GroundCarbon()}}, {}})), kMismatch);
  EXPECT_EQ(Message(ed.apply_undo(Undo::AddNoncovalentBond{NoncovalentBondId(1), {AtomId(0), AtomId(1)}, {}})),
            kMismatch);
  // Reversing constraint edits naming an atom the editor lacks, or an entry
  // it does not hold.
  EXPECT_EQ(Message(ed.apply_undo(Undo::InverseEdit{Edit::ModifyAtomConstraint{Id(6), std::nullopt, Valence(Lit(3))}})),
            kMismatch);
  EXPECT_EQ(Message(ed.apply_undo(Undo::InverseEdit{Edit::ModifyAtomConstraint{Id(1), Valence(Lit(3)), std::nullopt}})),
            kMismatch);
  // Taking away a molecule constraint naming an atom the editor lacks, or
  // one it does not hold; the one it holds goes from its last position.
  EXPECT_EQ(
      Message(ed.apply_undo(Undo::InverseEdit{Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(6))}})),
      kMismatch);
  EXPECT_EQ(
      Message(ed.apply_undo(Undo::InverseEdit{Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(1))}})),
      kMismatch);
  EXPECT_EQ(Built(ed), m);
  {
    MoleculeEditor twice(m);
    vesk::ir::ApplicationState state = vesk::ir::ApplicationState::new_(twice);
    ASSERT_TRUE(twice.apply_edit(Edit::AddMoleculeConstraint{ConstraintEdit::from(AtomLeaf(1))}, state));
    ASSERT_EQ(
        Message(twice.apply_undo(Undo::InverseEdit{Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(0))}})),
        "ok");
    EXPECT_EQ(twice.constraints().entries(), (std::vector<Constraint>{AtomLeaf(5, 2), AtomLeaf(1)}));
  }
  ASSERT_EQ(Message(ed.apply_undo(Undo::InverseEdit{Edit::ModifyAtomConstraint{Id(1), std::nullopt, Valence(Lit(3))}})),
            "ok");
  EXPECT_EQ(ed.atom_form(AtomId(1)).constraints,
            With(GroundCarbon(), [](AtomForm& a) { a.constraints.set(Valence(Lit(3))); }).constraints);
}

}  // namespace
