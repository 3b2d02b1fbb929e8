// The undo journal, restoring removed entities at their old ids, undo replay,
// transactions and rollback.

#include "vesk/ir/editor/transaction.hpp"

#include <gtest/gtest.h>

#include <random>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"
#include "vesk/ir/editor/journal.hpp"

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
using vesk::ir::BondHandle;
using vesk::ir::CascadedConstraints;
using vesk::ir::ConstraintEdit;
using vesk::ir::DativeBondForm;
using vesk::ir::DativeBondHandle;
using vesk::ir::DativeBondRemoval;
using vesk::ir::Edit;
using vesk::ir::Edits;
using vesk::ir::IdCompaction;
using vesk::ir::LigandHandle;
using vesk::ir::MoleculeEditor;
using vesk::ir::NoncovalentBondHandle;
using vesk::ir::NoncovalentBondRemoval;
using vesk::ir::RemovedAtom;
using vesk::ir::RemovedBond;
using vesk::ir::RemovedDativeBond;
using vesk::ir::RemovedOverlays;
using vesk::ir::StereoAtomHandle;
using vesk::ir::StereoAtomRemoval;
using vesk::ir::Transaction;
using vesk::ir::TransactionError;
using vesk::ir::Undo;
using vesk::ir::UndoCompaction;

// This text is the message of a JournalMismatch error. Both a rollback refused before it ran and a
// replay that stopped partway give it, so a test that must tell the two apart also looks at the
// `consumed` flag or at the editor's content.
constexpr std::string_view kMismatch = "rollback journal does not match editor state";

// `Id(i)` names an atom by the id it had when the batch started. `New(i)` names the atom created
// i-th within the same batch, counted from 0, so after one AddAtoms of two forms `New(1)` is the
// second of them.
AtomHandle Id(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }
AtomHandle New(std::uint64_t i) { return AtomHandle::new_(i); }

// The tests give atom i the charge i, which makes the charge a fingerprint: an atom that ends up
// in the wrong slot after a removal or a restore shows up as an unequal form.
AtomForm Charged(std::int64_t q) {
  return With(GroundCarbon(), [q](AtomForm& a) { a.charge = Lit(q); });
}

// Two leaves on the same atom with different `v` differ only in the valence literal, as
// `AtomLeaf(0)` and `AtomLeaf(0, 3)` do. Tests use this for constraints that are alike in shape
// but must not count as equal.
Constraint AtomLeaf(std::uint32_t a, std::int64_t v = 4) { return Constraint::Atom{AtomId(a), Valence(Lit(v))}; }

// Six carbons with charges 0..5, atom 0 with valence 4; bonds 0-1, 1-2, 2-3, 3-4; a dative bond
// 0 <- [1, 2]; an aromatic system on [2, 3, 4]; a noncovalent bond 4-5; a
// stereo atom on 1 with frame [0, 2, 1(H)]; a stereo bond on bond 1.
Molecule Sample() {
  MoleculeEntries e = WithAtoms(6);
  for (std::uint32_t i = 0; i < 6; ++i) e.atoms[i] = Charged(i);
  e.atoms[0].constraints.set(Valence(Lit(4)));
  e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3), Bond(3, 4)};
  e.dative_bonds = {DativeBondEntry{Ids({1, 2}), AtomId(0), DativeBondForm{}}};
  e.aromatic_systems = {AromaticSystemEntry{Ids({2, 3, 4}), AromaticSystemForm::from_electrons({1, 2, 3})}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(4), AtomId(5), {}}};
  e.stereo_atoms = {
      StereoAtomEntry{AtomId(1),
                      {StereoLigand{AtomId(0), StereoLigandKind::Atom}, StereoLigand{AtomId(2), StereoLigandKind::Atom},
                       StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen}},
                      StereoAtomForm{}}};
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({0, 3}), StereoBondForm{}}};
  // The order matters to the tests that check positions. Removing atom 2 leaves the leaf at
  // position 0 alone, renumbers the leaf at position 1 from atom 5 to atom 4, and drops the entry
  // at position 2 because dative bond 0 goes with its donor.
  e.constraints = {AtomLeaf(0), AtomLeaf(5), Constraint::DativeBond{DativeBondId(0), DAro(B(true))}};
  return Molecule::from_entries(std::move(e));
}

// Taking a snapshot can fail. The failure is then recorded without ending the test and an empty
// molecule stands in for the result, so call this only for states that are expected to build; the
// random tests compare states in between by digest instead.
Molecule Built(const MoleculeEditor& ed) {
  auto m = ed.snapshot();
  if (!m) ADD_FAILURE() << m.error().message();
  return m ? std::move(*m) : Molecule{};
}

// Success becomes the text "ok", so one EXPECT_EQ covers both outcomes and a failing check prints
// the error's own message.
std::string Message(const std::expected<void, TransactionError>& r) { return r ? "ok" : r.error().message(); }

// ---------------------------------------------------------------------------
// Transactions

TEST(Transact, FailingThirdEditLeavesTheEditorAsBefore) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  Edits e;
  // The expected old charge is written as `Set({0})` while the atom stores `Lit(0)`. The edit
  // applies all the same, and the final comparison with `m` holds only if the rollback brings back
  // the stored form and not the form written here.
  e.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Set({0}), Lit(7)}}});
  e.push(Edit::RemoveTopology{{Id(2)}, {}});
  // Atom 2 went with the edit before. An atom with current id 2 still exists (the former atom 3),
  // but handles keep their meaning from the start of the batch, so this must fail as a removed
  // handle and not change that neighbour.
  e.push(Edit::ModifyAtomField{Id(2), AtomFieldChange{AtomFieldChange::Charge{Lit(2), Lit(3)}}});
  auto r = ed.transact(std::move(e));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TransactionError{TransactionError::RemovedHandle{vesk::ir::EntityKind::Atom, 2}}));
  EXPECT_EQ(Built(ed), m);
}

// Two edges of a batch: one with no edits gives a valid transaction with an empty journal, whose
// rollback succeeds, and one whose very first edit fails has nothing to undo and returns that
// edit's error.
TEST(Transact, EmptyBatchAndFirstEditFailing) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  auto t = ed.transact(Edits{});
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->journal.empty());
  EXPECT_EQ(Message(std::move(*t).rollback(ed)), "ok");
  EXPECT_EQ(Built(ed), m);
  Edits e;
  // The sample has atoms 0 to 5, so handle 9 is rejected, and the message names both the handle
  // and the count of 6.
  e.push(Edit::RemoveTopology{{Id(9)}, {}});
  EXPECT_EQ(ed.transact(std::move(e)).error().message(), "atom handle 9 is out of range for 6 entries");
  EXPECT_EQ(Built(ed), m);
}

TEST(Transact, RollbackRestoresTheOldIds) {
  // Atoms 0..3, bonds 0 (0-1), 1 (1-2), 2 (2-3); removing atom 1 leaves bond
  // 0 between atoms 1 and 2; the rollback makes it bond 2 between 2 and 3.
  MoleculeEntries entries = WithAtoms(4);
  for (std::uint32_t i = 0; i < 4; ++i) entries.atoms[i] = Charged(i);
  entries.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3)};
  const Molecule m = Molecule::from_entries(std::move(entries));
  MoleculeEditor ed(m);
  Edits e;
  e.push(Edit::RemoveTopology{{Id(1)}, {}});
  auto t = ed.transact(std::move(e));
  ASSERT_TRUE(t);
  ASSERT_EQ(ed.atom_count(), 3u);
  // The surviving bond was 2-3. With atom 1 gone, atoms 2 and 3 move down to 1 and 2, and with
  // bonds 0 and 1 gone the bond itself moves from id 2 to id 0.
  ASSERT_EQ(ed.bond_atoms(BondId(0)), std::make_pair(AtomId(1), AtomId(2)));
  ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
  EXPECT_EQ(ed.bond_count(), 3u);
  EXPECT_EQ(ed.bond_atoms(BondId(2)), std::make_pair(AtomId(2), AtomId(3)));
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(ed.atom_form(AtomId(i)), Charged(i));
  EXPECT_EQ(Built(ed), m);
}

TEST(Transact, RollbackOfAStoredZeroOverwrittenThroughEquivalentForms) {
  const Molecule m = Sample();
  // The test rests on this: the two forms compare unequal, yet an edit accepts either one as the
  // old value of a stored zero. Were they equal, the checks below could not tell which of them
  // came back.
  ASSERT_NE(Set({0}), Lit(0));
  // The first pair describes the stored zero in another form and writes 1. The second describes it
  // exactly and overwrites it with an equivalent but unequal form, which the rollback must still
  // turn back into `Lit(0)`.
  for (const auto& [old, new_] : {std::pair{Set({0}), Lit(1)}, std::pair{Lit(0), Set({0})}}) {
    MoleculeEditor ed(m);
    Edits e;
    e.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{old, new_}}});
    e.push(Edit::ModifyAtomConstraint{Id(0), Valence(Set({4})), Valence(Lit(5))});
    auto t = ed.transact(std::move(e));
    ASSERT_TRUE(t);
    const auto& field = std::get<Undo::ModifyAtomField>(t->journal[0].entry);
    // The entry holds the change reversed: its old side is the value just written, its new side
    // what the atom really stored. For the first pair that is `Lit(1)` back to `Lit(0)`, although
    // the edit said `Set({0})`.
    EXPECT_EQ(field.change, (AtomFieldChange{AtomFieldChange::Charge{new_, Lit(0)}}));
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
    EXPECT_EQ(ed.atom_form(AtomId(0)).charge, Lit(0));
    EXPECT_EQ(Built(ed), m);
  }
}

TEST(Transact, RollbackRefusesAnEditorChangedInBetween) {
  const Molecule m = Sample();
  {
    // The added atom's id is no longer below the atom count.
    MoleculeEditor ed(m);
    Edits e;
    // The new atom gets id 6, making seven atoms. Taking out atom 5 afterwards leaves six, with
    // the added atom now at id 5, so the journal's id 6 points past the end.
    e.add_atom(GroundCarbon());
    auto t = ed.transact(std::move(e));
    ASSERT_TRUE(t);
    (void)ed.remove(std::vector{AtomId(5)}, {});
    const Molecule before = Built(ed);
    EXPECT_EQ(Message(std::move(*t).rollback(ed)), kMismatch);
    EXPECT_EQ(Built(ed), before);
  }
  {
    // Same sizes, another value: refused, nothing restored over it.
    MoleculeEditor ed(m);
    Edits e;
    e.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}});
    auto t = ed.transact(std::move(e));
    ASSERT_TRUE(t);
    // `apply_edit` resolves handles through an ApplicationState. It is made here, after the
    // transaction, so that `Id(3)` refers to the editor as it stands now.
    ApplicationState st = ApplicationState::new_(ed);
    // The batch changed atom 0 only, and this changes atom 3. Every id in the journal is still
    // valid and atom 0 still holds the expected value, so only a check of the whole state can
    // notice the difference.
    ASSERT_TRUE(
        ed.apply_edit(Edit::ModifyAtomField{Id(3), AtomFieldChange{AtomFieldChange::Charge{Lit(3), Lit(9)}}}, st));
    const Molecule before = Built(ed);
    EXPECT_EQ(Message(std::move(*t).rollback(ed)), kMismatch);
    EXPECT_EQ(Built(ed), before);
  }
}

// The state check sees molecule constraints by structure: a list of the same
// length holding another tree is refused, whatever the nesting.
TEST(Transact, RollbackRefusesAChangedMoleculeConstraintTree) {
  const Constraint x = AtomLeaf(0), y = AtomLeaf(1);
  // Each pair differs in one respect: the valence in a leaf, a wrapping `not_`, the order of
  // operands, the operator, the grouping of the same two leaves, and an empty `and_` against an
  // empty `or_` under a `not_`.
  const std::vector<std::pair<Constraint, Constraint>> pairs = {
      {x, AtomLeaf(0, 5)},
      {x, Constraint::not_(x)},
      {Constraint::and_({x, y}), Constraint::and_({y, x})},
      {Constraint::and_({x, y}), Constraint::or_({x, y})},
      {Constraint::and_({Constraint::and_({x}), y}), Constraint::and_({x, Constraint::and_({y})})},
      {Constraint::not_(Constraint::and_({})), Constraint::not_(Constraint::or_({}))},
  };
  for (const auto& [kept, swapped] : pairs) {
    MoleculeEntries entries = WithAtoms(3);
    for (std::uint32_t i = 0; i < 3; ++i) entries.atoms[i] = Charged(i);
    entries.constraints = {kept};
    MoleculeEditor ed(Molecule::from_entries(std::move(entries)));
    Edits e;
    // The batch touches no constraint, so its journal entry would fit the editor whichever tree is
    // held. A refusal below can therefore come only from the state check.
    e.push(Edit::ModifyAtomField{Id(2), AtomFieldChange{AtomFieldChange::Charge{Lit(2), Lit(1)}}});
    auto t = ed.transact(std::move(e));
    ASSERT_TRUE(t);
    // This copy is taken before the tree is swapped and stays in the state the batch produced. It
    // serves as the control at the end of the loop, where the same transaction must roll back.
    MoleculeEditor same = ed;
    ApplicationState st = ApplicationState::new_(ed);
    // Removing the old tree and then adding the other keeps the list at one element, so a check of
    // the length alone would pass.
    ASSERT_TRUE(ed.apply_edit(Edit::RemoveMoleculeConstraint{ConstraintEdit::from(kept)}, st));
    ASSERT_TRUE(ed.apply_edit(Edit::AddMoleculeConstraint{ConstraintEdit::from(swapped)}, st));
    ASSERT_EQ(ed.constraints().size(), 1u);
    EXPECT_NE(vesk::ir::editor_digest(ed), vesk::ir::editor_digest(same)) << vesk::debug(swapped);
    const Molecule before = Built(ed);
    // The rollback is tried on a temporary copy, and `t` itself is kept for the control editor
    // below.
    EXPECT_EQ(Message(Transaction(*t).rollback(ed)), kMismatch) << vesk::debug(swapped);
    EXPECT_EQ(Built(ed), before);
    EXPECT_EQ(Message(std::move(*t).rollback(same)), "ok");
  }
}

// Deep constraint trees are hashed without recursion; equal trees built
// apart give equal digests.
TEST(Transact, DigestOfDeepConstraintTrees) {
  const auto deep = [] {
    Constraint c = AtomLeaf(0);
    // Step 0 wraps the leaf in an `and_`, step 1 wraps that in a `not_`, and so on in turn, so
    // after 2000 steps the outermost node is a `not_`. A digest that called itself once for each
    // level would need a stack just as deep.
    for (int i = 0; i < 2000; ++i) c = i % 2 ? Constraint::not_(std::move(c)) : Constraint::and_({std::move(c)});
    return c;
  };
  MoleculeEntries a = WithAtoms(1), b = WithAtoms(1);
  // The tree is built twice on purpose. Two molecules holding one shared tree could agree without
  // their contents being hashed alike.
  a.constraints = {deep()};
  b.constraints = {deep()};
  EXPECT_EQ(vesk::ir::editor_digest(MoleculeEditor(Molecule::from_entries(std::move(a)))),
            vesk::ir::editor_digest(MoleculeEditor(Molecule::from_entries(std::move(b)))));
}

// Transactions stack: each fits only the state its own batch produced, so undoing the second
// returns exactly the state in which the first fits again. The check concerns content and not the
// editor object, so a copy in the same state will do.
TEST(Transact, StackedRollbacksNewestFirstAndOnAnotherEditor) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  Edits first;
  first.push(Edit::RemoveTopology{{Id(2)}, {}});
  first.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(4)}}});
  auto t1 = ed.transact(std::move(first));
  ASSERT_TRUE(t1);
  const Molecule middle = Built(ed);
  Edits second;
  // This sets the charge back to 0 before removing atom 0. The rollback has to restore the atom
  // first and then its charge of 4, because the journal is replayed last entry first.
  second.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(4), Lit(0)}}});
  second.push(Edit::RemoveTopology{{Id(0)}, {}});
  auto t2 = ed.transact(std::move(second));
  ASSERT_TRUE(t2);
  // The first transaction no longer fits; the editor is left as it is.
  const Molecule last = Built(ed);
  // The attempt out of order is made with a copy, which leaves `t1` untouched for its proper turn
  // after `t2`.
  Transaction t1_copy = *t1;
  EXPECT_EQ(Message(std::move(t1_copy).rollback(ed)), kMismatch);
  EXPECT_EQ(Built(ed), last);
  // A copy of the editor in the produced state takes the rollback too.
  MoleculeEditor other = ed;
  ASSERT_EQ(Message(std::move(*t2).rollback(other)), "ok");
  EXPECT_EQ(Built(other), middle);
  ASSERT_EQ(Message(std::move(*t1).rollback(other)), "ok");
  EXPECT_EQ(Built(other), m);
}

// A refused rollback changes nothing and keeps the transaction: the wrong
// editor, or the right one in another state (rolled back out of order),
// leaves it to be rolled back where it fits. One that ran is used up.
TEST(Transact, RefusedRollbackKeepsTheTransaction) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  Edits first;
  first.push(Edit::RemoveTopology{{Id(2)}, {}});
  auto t1 = ed.transact(std::move(first));
  ASSERT_TRUE(t1);
  const Molecule middle = Built(ed);
  Edits second;
  second.push(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(4)}}});
  auto t2 = ed.transact(std::move(second));
  ASSERT_TRUE(t2);
  const Molecule last = Built(ed);
  // This editor holds the molecule as it was before the first batch. That is what the rollback
  // would produce, not the state it starts from, so it has to be refused.
  MoleculeEditor wrong(m);
  const std::size_t entries = t1->journal.size();
  EXPECT_EQ(Message(t1->rollback(wrong)), kMismatch);  // another editor
  EXPECT_EQ(Message(t1->rollback(ed)), kMismatch);     // out of order
  EXPECT_FALSE(t1->consumed);
  EXPECT_EQ(t1->journal.size(), entries);
  EXPECT_EQ(Built(ed), last);
  EXPECT_EQ(Built(wrong), m);
  // Undoing the second batch brings the editor back to `middle`, the state the first batch left
  // behind. Only then does `t1` fit, and the two refusals above have not spoilt it.
  ASSERT_EQ(Message(t2->rollback(ed)), "ok");
  EXPECT_TRUE(t2->consumed);
  EXPECT_EQ(Built(ed), middle);
  ASSERT_EQ(Message(t1->rollback(ed)), "ok");
  EXPECT_EQ(Built(ed), m);
  EXPECT_TRUE(t1->consumed);
  // Used up: a second rollback is a caller's fault, and changes nothing.
  EXPECT_THROW((void)t1->rollback(ed), vesk::Stop);
  EXPECT_EQ(Built(ed), m);
}

// A rollback whose replay fails partway has run: the transaction is used up.
TEST(Transact, RollbackThatRanIsConsumedWhateverItGave) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  Edits e;
  // This edit becomes journal entry 0 and the next one entry 1. A rollback tries entry 1 first,
  // and the two cases below depend on that order.
  e.push(Edit::ModifyAtomField{Id(1), AtomFieldChange{AtomFieldChange::Charge{Lit(1), Lit(7)}}});
  e.push(Edit::ModifyAtomField{Id(2), AtomFieldChange{AtomFieldChange::Charge{Lit(2), Lit(8)}}});
  auto t = ed.transact(std::move(e));
  ASSERT_TRUE(t);
  // The newest entry not fitting is a refusal: nothing has run yet.
  std::get<Undo::ModifyAtomField>(t->journal[1].entry).id = AtomId(6);
  // Atom 6 does not exist among six atoms. The editor still has the content the batch produced, so
  // the state check passes and it is the newest entry that stops the rollback before anything is
  // changed.
  EXPECT_EQ(Message(t->rollback(ed)), kMismatch);
  EXPECT_FALSE(t->consumed);
  // Entry 1 is made valid again and entry 0 is spoilt instead, so the replay now completes one
  // step before it fails.
  std::get<Undo::ModifyAtomField>(t->journal[1].entry).id = AtomId(2);
  std::get<Undo::ModifyAtomField>(t->journal[0].entry).id = AtomId(6);
  EXPECT_EQ(Message(t->rollback(ed)), kMismatch);
  // The message is the same as for the refusal above, but the editor has changed, and `consumed`
  // tells the two apart. Atom 2 is back from 8 to 2 while atom 1 still holds 7.
  EXPECT_TRUE(t->consumed);
  EXPECT_EQ(ed.atom_form(AtomId(2)), Charged(2));
  EXPECT_EQ(ed.atom_form(AtomId(1)).charge, Lit(7));
}

// The replay runs last entry first and stops at the first entry that does
// not fit: the later edits stay undone, the earlier ones are dropped.
TEST(Transact, RollbackJournalStopsAtTheFirstMismatch) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  Edits e;
  e.push(Edit::ModifyAtomField{Id(1), AtomFieldChange{AtomFieldChange::Charge{Lit(1), Lit(7)}}});
  e.push(Edit::ModifyAtomField{Id(2), AtomFieldChange{AtomFieldChange::Charge{Lit(2), Lit(8)}}});
  e.push(Edit::ModifyAtomField{Id(3), AtomFieldChange{AtomFieldChange::Charge{Lit(3), Lit(9)}}});
  auto t = ed.transact(std::move(e));
  ASSERT_TRUE(t);
  // The journal is moved out and handed straight to `rollback_journal`. That way the check of the
  // whole state, which belongs to the transaction, plays no part and only the fit of each entry
  // counts.
  std::vector<Undo> journal = std::move(t->journal);
  // The middle entry no longer fits: the atom it names is gone.
  std::get<Undo::ModifyAtomField>(journal[1].entry).id = AtomId(6);
  EXPECT_EQ(Message(vesk::ir::transact::rollback_journal(ed, std::move(journal))), kMismatch);
  // Entry 2 was replayed before the bad one, so atom 3 went from 9 back to 3. Entry 1 failed and
  // entry 0 was not reached, so atoms 2 and 1 keep 8 and 7.
  EXPECT_EQ(ed.atom_form(AtomId(3)), Charged(3));
  EXPECT_EQ(ed.atom_form(AtomId(2)).charge, Lit(8));
  EXPECT_EQ(ed.atom_form(AtomId(1)).charge, Lit(7));
  // An empty journal has nothing that could fail to fit, so it succeeds even on an editor left
  // half rolled back.
  EXPECT_EQ(Message(vesk::ir::transact::rollback_journal(ed, {})), "ok");
}

// The error nests two others, in the order apply and then rollback, and its message spells out
// both. It is built by hand here, with no editor involved.
TEST(Transact, RollbackFailedCarriesBothMessages) {
  const TransactionError e{TransactionError::RollbackFailed{
      vesk::Box<TransactionError>(TransactionError{TransactionError::PreconditionFailed{}}),
      vesk::Box<TransactionError>(TransactionError{TransactionError::JournalMismatch{}})}};
  EXPECT_EQ(e.message(),
            "rollback failed after apply error: apply=precondition failed: old state does not match current; "
            "rollback=rollback journal does not match editor state");
}

// ---------------------------------------------------------------------------
// Journal entries

TEST(UndoJournal, RemoveTopologyCapturesEverythingOnce) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  ApplicationState st = ApplicationState::new_(ed);
  // Atom 2 with bond 1 named too: bonds 1 and 2 once each; the dative bond
  // (donor 2), the aromatic system, the stereo atom (ligand 2) and the stereo
  // bond (on bond 1) go by cascade.
  auto entry = ed.apply_edit_with_undo(Edit::RemoveTopology{{Id(2)}, {BondHandle::id(BondId(1))}}, st);
  ASSERT_TRUE(entry);
  const auto& u = std::get<Undo::RemoveTopology>(entry->entry);
  ASSERT_EQ(u.atoms.size(), 1u);
  // The record keeps the id and the form from before the removal; the undo needs both to put the
  // atom back in its old slot.
  EXPECT_EQ(u.atoms[0], (RemovedAtom{AtomId(2), Charged(2)}));
  ASSERT_EQ(u.bonds.size(), 2u);
  EXPECT_EQ(u.bonds[0].id, BondId(1));
  EXPECT_EQ(u.bonds[1].id, BondId(2));
  EXPECT_EQ(u.bonds[1].atoms, (vesk::ir::AtomPair{AtomId(2), AtomId(3)}));
  ASSERT_EQ(u.overlays.dative_bonds.size(), 1u);
  // A captured dative bond lists its atoms as one sequence, the donors 1 and 2 first and the
  // acceptor 0 last, all with their ids from before the removal.
  EXPECT_EQ(u.overlays.dative_bonds[0].atoms, Ids({1, 2, 0}));
  EXPECT_EQ(u.overlays.aromatic_systems.size(), 1u);
  EXPECT_EQ(u.overlays.stereo_atoms.size(), 1u);
  EXPECT_EQ(u.overlays.stereo_bonds.size(), 1u);
  // The noncovalent bond joins atoms 4 and 5 and has no part in atom 2. It survives with its atoms
  // renumbered, so it must not be captured.
  EXPECT_TRUE(u.overlays.noncovalent_bonds.empty());
  EXPECT_EQ(u.compaction, u.undo_compaction.lists);
  // The dative-bond constraint was dropped from position 2; atom 5 became 4.
  ASSERT_EQ(u.cascaded.removed.size(), 1u);
  // The recorded index is the entry's place in the list as it was before the removal, which is
  // where the undo must insert it again.
  EXPECT_EQ(u.cascaded.removed[0].index, 2u);
  ASSERT_EQ(u.cascaded.modified.size(), 1u);
  // A surviving constraint that was renumbered is kept with both its old and new text. The leaf on
  // atom 0 did not change and so appears in neither list.
  EXPECT_EQ(u.cascaded.modified[0].before, AtomLeaf(5));
  EXPECT_EQ(u.cascaded.modified[0].after, AtomLeaf(4));
  EXPECT_EQ(u.cascaded.modified[0].index, 1u);
  // The capture is exactly what the removal took away.
  EXPECT_EQ(ed.atom_count(), 5u);
  EXPECT_EQ(ed.bond_count(), 2u);
  // The sample has one of each of these four kinds and all of them went, so a sum of zero is
  // enough to check them together.
  EXPECT_EQ(ed.dative_bond_count() + ed.aromatic_system_count() + ed.stereo_atom_count() + ed.stereo_bond_count(), 0u);
  ASSERT_EQ(Message(ed.apply_undo(std::move(*entry))), "ok");
  EXPECT_EQ(Built(ed), m);
}

// A removal that names nothing still succeeds and still returns an entry, one with empty lists and
// default compactions, so a journal keeps one entry for each edit even here.
TEST(UndoJournal, EmptyTopologyRemovalLeavesTheEditorUntouched) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  ApplicationState st = ApplicationState::new_(ed);
  auto entry = ed.apply_edit_with_undo(Edit::RemoveTopology{}, st);
  ASSERT_TRUE(entry);
  const auto& u = std::get<Undo::RemoveTopology>(entry->entry);
  EXPECT_TRUE(u.atoms.empty() && u.bonds.empty());
  EXPECT_EQ(u.compaction, IdCompaction{});
  EXPECT_EQ(u.cascaded, CascadedConstraints{});
  // `remove` was not called: the graph is still the source's.
  EXPECT_TRUE(Built(ed).parts_shared_with(m).graph);
}

// Undoing an addition of nothing removes nothing: the content is what a
// removal of nothing would leave, and the atom list, bond list and graph stay
// shared with the source.
TEST(UndoJournal, UndoingAnEmptyAdditionLeavesTheEditorShared) {
  const Molecule m = Sample();
  // Adding no atoms and adding no bonds both record the same empty AddTopology, so one expected
  // entry serves for the two cases.
  for (Edit edit : {Edit(Edit::AddAtoms{}), Edit(Edit::AddBonds{})}) {
    MoleculeEditor ed(m);
    ApplicationState st = ApplicationState::new_(ed);
    auto entry = ed.apply_edit_with_undo(std::move(edit), st);
    ASSERT_TRUE(entry);
    ASSERT_EQ(*entry, Undo(Undo::AddTopology{}));
    ASSERT_EQ(Message(ed.apply_undo(std::move(*entry))), "ok");
    const Molecule built = Built(ed);
    EXPECT_EQ(built, m);
    const auto shared = built.parts_shared_with(m);
    EXPECT_TRUE(shared.graph && shared.atoms && shared.bonds);
  }
}

// The journaling applier must fail with the same error as the plain one and leave its editor as it
// was, including where an edit holds several records and only a later one is bad.
TEST(UndoJournal, FailedEditsLeaveNoEntryAndApplyTheSameErrors) {
  const Molecule m = Sample();
  // In the first case bond 0-5 is fine and the second record names atom 8 of six, so the good bond
  // must not stay behind. The second case names dative bond 0 twice, with its donors swapped the
  // second time. The others give an old value that does not match, a constraint that is not in the
  // list, and a dative bond with no atoms.
  const std::vector<Edit> cases = {
      Edit::AddBonds{{AddBond{Id(0), Id(5), SingleBond()}, AddBond{Id(0), Id(8), SingleBond()}}},
      Edit::RemoveDativeBonds{{DativeBondRemoval{DativeBondHandle::id(DativeBondId(0)), {Id(1), Id(2), Id(0)}, {}},
                               DativeBondRemoval{DativeBondHandle::id(DativeBondId(0)), {Id(2), Id(1), Id(0)}, {}}}},
      Edit::ModifyBondField{BondHandle::id(BondId(0)),
                            vesk::ir::BondFieldChange{vesk::ir::BondFieldChange::Charge{Lit(2), Lit(1)}}},
      Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(3))},
      Edit::AddDativeBond{{}, DativeBondForm{}},
  };
  for (const Edit& edit : cases) {
    // Each applier gets its own editor and its own handle state, so neither can see what the other
    // did.
    MoleculeEditor plain(m), journaled(m);
    ApplicationState s1 = ApplicationState::new_(plain), s2 = ApplicationState::new_(journaled);
    auto a = plain.apply_edit(edit, s1);
    auto b = journaled.apply_edit_with_undo(edit, s2);
    ASSERT_FALSE(a) << vesk::debug(edit);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error(), b.error());
    EXPECT_EQ(Built(journaled), m);
  }
}

TEST(UndoJournal, ConstraintEditsAreUndoneByInverseEdits) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  Edits e;
  const AtomHandle a = e.add_atom(GroundCarbon());
  e.push(Edit::ModifyAtomConstraint{a, std::nullopt, Valence(Lit(4))});
  // The leaf's atom 0 stands for the first handle in the list beside it, here the atom just added,
  // and not for atom 0 of the molecule. This is how a constraint can name an atom that has no id
  // yet when the batch is written.
  e.push(Edit::AddMoleculeConstraint{ConstraintEdit{AtomLeaf(0, 2), {a}, {}, {}, {}, {}, {}, {}, {}}});
  e.push(Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(0))});
  auto t = ed.transact(std::move(e));
  ASSERT_TRUE(t);
  const auto& inv = std::get<Undo::InverseEdit>(t->journal[1].entry).edit;
  // The sample has six atoms, so the new one got id 6 and the entry names it by that id and no
  // longer by its batch handle. Setting a constraint where there was none is undone by the same
  // edit with its two sides exchanged.
  EXPECT_EQ(inv, Edit(Edit::ModifyAtomConstraint{Id(6), Valence(Lit(4)), std::nullopt}));
  ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
  EXPECT_EQ(Built(ed), m);
}

TEST(UndoJournal, RemoveMoleculeConstraintRecordsTheLastEqualPosition) {
  MoleculeEntries entries = WithAtoms(3);
  // The leaf on atom 1 stands at positions 1 and 4. Removing one leaves 0, 1, 2, 0 by atom
  // whichever goes; recording 4 lets the undo rebuild this exact order, whereas inserting at 1
  // would put the two equal leaves side by side.
  entries.constraints = {AtomLeaf(0), AtomLeaf(1), AtomLeaf(2), AtomLeaf(0, 3), AtomLeaf(1)};
  const Molecule m = Molecule::from_entries(std::move(entries));
  MoleculeEditor ed(m);
  ApplicationState st = ApplicationState::new_(ed);
  auto entry = ed.apply_edit_with_undo(Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(1))}, st);
  ASSERT_TRUE(entry);
  EXPECT_EQ(std::get<Undo::RemoveMoleculeConstraint>(entry->entry).cascaded,
            (CascadedConstraints{{{AtomLeaf(1), 4}}, {}}));
  // An empty addition is stacked on the removal, and the two entries are then undone newest first.
  // It shows that an entry that does nothing leaves the one below it applicable.
  auto empty = ed.apply_edit_with_undo(Edit::AddAtoms{}, st);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Undo(Undo::AddTopology{}));
  ASSERT_EQ(Message(ed.apply_undo(std::move(*empty))), "ok");
  ASSERT_EQ(Message(ed.apply_undo(std::move(*entry))), "ok");
  EXPECT_EQ(Built(ed), m);
}

// ---------------------------------------------------------------------------
// Restoring and checking entries

TEST(UndoReplay, RestoreTopologyPutsRecordsAndSurvivorsBack) {
  MoleculeEntries entries = WithAtoms(4);
  for (std::uint32_t i = 0; i < 4; ++i) entries.atoms[i] = Charged(i);
  entries.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3)};
  const Molecule m = Molecule::from_entries(std::move(entries));
  MoleculeEditor ed(m);
  // The removal returns the compaction, that is, which ids went. `restore_topology` needs it to
  // move the survivors back to their old slots; the records say only what to put into the gaps.
  const IdCompaction c = ed.remove(std::vector{AtomId(1)}, {});
  ed.restore_topology({RemovedAtom{AtomId(1), Charged(1)}},
                      {RemovedBond{BondId(0), {AtomId(0), AtomId(1)}, SingleBond()},
                       RemovedBond{BondId(1), {AtomId(1), AtomId(2)}, BondForm{}}},
                      RemovedOverlays{}, UndoCompaction::from(c));
  EXPECT_EQ(ed.atom_count(), 4u);
  EXPECT_EQ(ed.bond_atoms(BondId(2)), std::make_pair(AtomId(2), AtomId(3)));
  // The forms of the restored bonds come from the records passed in, not from the editor, so bond
  // 0 has the form its record carries.
  EXPECT_EQ(ed.bond_form(BondId(0)), SingleBond());
  // This atom survived in slot 2 and has to move up again to slot 3 when slot 1 is filled. Its
  // charge shows that the form moved with it.
  EXPECT_EQ(ed.atom_form(AtomId(3)), Charged(3));
}

// No dative bond was really removed here. The test makes up a compaction and two records to check
// how restored entries and survivors are interleaved, and how the flat atom list is split.
TEST(UndoReplay, DativeRecordsComeBackDonorsThenAcceptor) {
  MoleculeEntries entries = WithAtoms(8);
  entries.dative_bonds = {DativeBondEntry{Ids({1}), AtomId(0), {}}, DativeBondEntry{Ids({3}), AtomId(2), {}}};
  MoleculeEditor ed(Molecule::from_entries(std::move(entries)));
  // The compaction says that bonds 0 and 2 went from a list of four. The two bonds held now are
  // then taken for the old ids 1 and 3, in that order.
  const IdCompaction c = vesk::ir::relations_compaction({DativeBondId(0), DativeBondId(2)}, {}, {}, {}, {}, {});
  ed.restore_dative_bonds(
      {RemovedDativeBond{DativeBondId(0), Ids({4, 7, 2}), {}}, RemovedDativeBond{DativeBondId(2), Ids({5, 6}), {}}},
      UndoCompaction::from(c));
  ASSERT_EQ(ed.dative_bond_count(), 4u);
  // The record listed 4, 7, 2: the last atom is the acceptor and all before it are donors. The
  // second record, 5 and 6, is the smallest case, with one donor.
  const auto v = ed.dative_bond(DativeBondId(0));
  EXPECT_EQ(v.donors, Ids({4, 7}));
  EXPECT_EQ(v.acceptor, AtomId(2));
  // The survivors fill the slots that the records leave free, so former bond 0 (acceptor 0) is now
  // 1 and former bond 1 (acceptor 2) is now 3.
  EXPECT_EQ(ed.dative_bond(DativeBondId(1)).acceptor, AtomId(0));
  EXPECT_EQ(ed.dative_bond(DativeBondId(3)).acceptor, AtomId(2));
  EXPECT_EQ(ed.dative_bond(DativeBondId(2)).acceptor, AtomId(6));
}

// Restoring nothing changes no content but still ends the sharing of this family with the source.
// That differs from undoing an empty addition, which leaves the atom list, the bond list and the
// graph shared.
TEST(UndoReplay, EmptyRestoreOwnsASharedFamily) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  ASSERT_FALSE(ed.family_owned(vesk::ir::EntityKind::DativeBond));
  ed.restore_dative_bonds({}, UndoCompaction{});
  EXPECT_TRUE(ed.family_owned(vesk::ir::EntityKind::DativeBond));
  EXPECT_EQ(Built(ed), m);
}

// One entry checks ids and counts only; a transaction's rollback checks the
// whole state its batch produced.
TEST(UndoReplay, EntryChecksCountsWhileTransactionsCheckTheState) {
  MoleculeEntries entries = WithAtoms(6);
  entries.noncovalent_bonds = {NoncovalentBondEntry{AtomId(0), AtomId(1), {}},
                               NoncovalentBondEntry{AtomId(2), AtomId(3), {}},
                               NoncovalentBondEntry{AtomId(4), AtomId(5), {}}};
  const Molecule m = Molecule::from_entries(std::move(entries));
  MoleculeEditor ed(m);
  Edits e;
  // The middle one of three bonds goes, so 4-5 moves from id 1 + 1 down to 1. The bond 0-5 added
  // after the transaction then gets id 2, which makes three again.
  e.push(Edit::RemoveNoncovalentBonds{
      {NoncovalentBondRemoval{NoncovalentBondHandle::id(NoncovalentBondId(1)), {Id(2), Id(3)}, {}}}});
  auto t = ed.transact(std::move(e));
  ASSERT_TRUE(t);
  (void)ed.add_noncovalent_bond({AtomId(0), AtomId(5)}, {});
  // The copy is taken after the extra bond, so both editors hold the same changed state and differ
  // only in which kind of undo is tried on them.
  MoleculeEditor other = ed;
  EXPECT_EQ(Message(Transaction(*t).rollback(ed)), kMismatch);
  ASSERT_EQ(Message(other.apply_undo(t->journal[0])), "ok");
  // The restored bond 2-3 takes id 1 again, and the ones from there on move up by one: 4-5 from 1
  // to 2, and the later 0-5 from 2 to 3. The bond the journal never knew of is kept.
  ASSERT_EQ(other.noncovalent_bond_count(), 4u);
  EXPECT_EQ(other.noncovalent_bond(NoncovalentBondId(1)).atoms, (vesk::ir::AtomPair{AtomId(2), AtomId(3)}));
  EXPECT_EQ(other.noncovalent_bond(NoncovalentBondId(2)).atoms, (vesk::ir::AtomPair{AtomId(4), AtomId(5)}));
  EXPECT_EQ(other.noncovalent_bond(NoncovalentBondId(3)).atoms, (vesk::ir::AtomPair{AtomId(0), AtomId(5)}));
}

// Each entry here contradicts the sample or itself in one way. All must be found out before
// anything is written, since the editor has to stay equal to its source.
TEST(UndoReplay, EntriesThatDoNotFitAreRefusedUnchanged) {
  const Molecule m = Sample();
  // A fresh editor for every entry keeps the cases independent of each other.
  const auto refused = [&m](Undo entry) {
    MoleculeEditor ed(m);
    EXPECT_EQ(Message(ed.apply_undo(std::move(entry))), kMismatch);
    EXPECT_EQ(Built(ed), m);
  };
  // An added atom can be taken away only if it is there. The sample's ids end at 5, so an entry
  // for atom 6 does not fit.
  refused(Undo::AddTopology{{vesk::ir::AddedAtom{AtomId(6), GroundCarbon()}}, {}});
  // The same bond is listed twice, and one bond cannot be taken away two times.
  refused(Undo::AddTopology{{},
                            {vesk::ir::AddedBond{BondId(1), {AtomId(1), AtomId(2)}, {}},
                             vesk::ir::AddedBond{BondId(1), {AtomId(1), AtomId(2)}, {}}}});
  refused(Undo::AddStereoBond{StereoBondId(1), BondId(0), {}, {}});
  refused(Undo::ModifyAtomField{AtomId(6), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}});
  // The record has no atoms at all, and without a last atom there is no acceptor to restore.
  refused(Undo::RemoveDativeBonds{
      {RemovedDativeBond{DativeBondId(0), {}, {}}},
      UndoCompaction::from(vesk::ir::relations_compaction({DativeBondId(0)}, {}, {}, {}, {}, {})),
      {}});
  // The sample holds one noncovalent bond, and putting one back makes two, with ids 0 and 1. Id 2
  // would leave a gap.
  refused(Undo::RemoveNoncovalentBonds{
      {vesk::ir::RemovedNoncovalentBond{NoncovalentBondId(2), {AtomId(0), AtomId(1)}, {}}},
      UndoCompaction::from(vesk::ir::relations_compaction({}, {}, {}, {NoncovalentBondId(2)}, {}, {})),
      {}});
  // Compactions that differ.
  {
    Undo::RemoveTopology u;
    // Only one of the entry's two compactions is set; the other keeps its default. They have to
    // describe the same removal, as the test of a real RemoveTopology entry checks.
    u.compaction = IdCompaction::new_(vesk::graph::Compaction::new_({NodeId(0)}, {}), {}, {}, {}, {}, {}, {});
    refused(std::move(u));
  }
  // With three constraints held and one to put back there are four places, 0 to 3, so position 4
  // is too high.
  refused(Undo::RemoveMoleculeConstraint{CascadedConstraints{{{AtomLeaf(1), 4}}, {}}});
  // An inverse edit is subject to the usual conditions of an edit: the sample has no constraint on
  // atom 3 that could be removed.
  refused(Undo::InverseEdit{Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(3))}});
  // A removed bond naming an atom equal to the restored atom count.
  refused(Undo::RemoveTopology{
      {},
      {RemovedBond{BondId(4), {AtomId(0), AtomId(6)}, {}}},
      {},
      IdCompaction::new_(vesk::graph::Compaction::new_({}, {EdgeId(4)}), {}, {}, {}, {}, {}, {}),
      UndoCompaction::from(IdCompaction::new_(vesk::graph::Compaction::new_({}, {EdgeId(4)}), {}, {}, {}, {}, {}, {})),
      {}});
}

// The first argument holds the removed entries as constraint and position, then the modified ones
// as before, after and position. The second is the current list. The result is the old list, or
// nothing if the two do not fit together.
TEST(UndoReplay, RestoredConstraints) {
  const Constraint x = AtomLeaf(0), y = AtomLeaf(1), k = AtomLeaf(2), z = AtomLeaf(3);
  using vesk::ir::transact::restored_constraints;
  // Position 1 is meant in the finished list, so k lands between x and y.
  EXPECT_EQ(restored_constraints({{{k, 1}}, {}}, std::vector{x, y}), (std::vector{x, k, y}));
  EXPECT_EQ(restored_constraints({{{k, 0}}, {}}, std::vector{x}), (std::vector{k, x}));
  EXPECT_EQ(restored_constraints({}, std::vector{x, y}), (std::vector{x, y}));
  // Position 1 holds z, the recorded text after the edit, so it is turned back into k. In the next
  // case it holds y instead, and that is a refusal.
  EXPECT_EQ(restored_constraints({{}, {{k, z, 1}}}, std::vector{x, z}), (std::vector{x, k}));
  EXPECT_FALSE(restored_constraints({{}, {{k, z, 1}}}, std::vector{x, y}));
  // One survivor and one restored entry make a list of two, in which there is no position 2.
  EXPECT_FALSE(restored_constraints({{{k, 2}}, {}}, std::vector{x}));
  // Two restored entries cannot share a position.
  EXPECT_FALSE(restored_constraints({{{k, 0}, {k, 0}}, {}}, std::vector{x}));
  // The modified entry expects to find y, but the list holds only x, so nothing is rebuilt.
  EXPECT_FALSE(restored_constraints({{{k, 0}}, {{x, y, 0}}}, std::vector{x}));
}

// ---------------------------------------------------------------------------
// Random batches on random molecules

Molecule RandomMolecule(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
  // This gives 6 to 9 atoms. The lower bound matters, because the dative bond, the aromatic system
  // and the stereo atom below use the fixed atoms 0 to 4.
  const std::uint32_t n = 6 + pick(4);
  MoleculeEntries e = WithAtoms(n);
  // About a third of the atoms hold a set of two charges, the others a plain 0 or 1. The narrow
  // range lets old values guessed at random match often enough for edits to succeed.
  for (auto& a : e.atoms)
    a = pick(3) == 0 ? With(GroundCarbon(), [](AtomForm& f) { f.charge = Set({0, 1}); }) : Charged(pick(2));
  // The bonds form a chain in which each link is left out about one time in five, so molecules in
  // several pieces occur too.
  for (std::uint32_t i = 0; i + 1 < n; ++i)
    if (pick(5) != 0) e.bonds.push_back(pick(2) ? Bond(i, i + 1) : BondEntry{AtomId(i), AtomId(i + 1), SingleBond()});
  if (pick(2)) e.dative_bonds = {DativeBondEntry{Ids({1, 2}), AtomId(0), DativeBondForm{}}};
  if (pick(2))
    e.aromatic_systems = {AromaticSystemEntry{Ids({2, 3, 4}), AromaticSystemForm::from_electrons({1, 2, 3})}};
  for (std::uint32_t k = pick(3); k > 0; --k) {
    // The first atom is never the last one, so a higher partner exists. With n = 6 and a = 4 the
    // second draw has one outcome, 0, which gives the pair 4-5.
    const std::uint32_t a = pick(static_cast<int>(n) - 1);
    e.noncovalent_bonds.push_back(
        NoncovalentBondEntry{AtomId(a), AtomId(a + 1 + pick(static_cast<int>(n - a) - 1)), {}});
    // At most two of these bonds are drawn, so comparing the two is enough to keep a pair from
    // appearing twice.
    if (e.noncovalent_bonds.size() == 2 && e.noncovalent_bonds[0].first == e.noncovalent_bonds[1].first &&
        e.noncovalent_bonds[0].second == e.noncovalent_bonds[1].second)
      e.noncovalent_bonds.pop_back();
  }
  if (pick(2))
    e.stereo_atoms = {StereoAtomEntry{
        AtomId(1),
        {StereoLigand{AtomId(0), StereoLigandKind::Atom}, StereoLigand{AtomId(2), StereoLigandKind::Atom},
         StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen}},
        StereoAtomForm{}}};
  if (!e.bonds.empty() && pick(2))
    e.stereo_bonds = {StereoBondEntry{BondId(0), Frame({e.bonds[0].first.value}), StereoBondForm{}}};
  // Up to three leaves are drawn, with valences 0 to 2 on any atom. Repeats are possible and
  // welcome, as the order of equal constraints must survive a rollback as well.
  for (std::uint32_t k = pick(4); k > 0; --k) e.constraints.push_back(AtomLeaf(pick(static_cast<int>(n)), pick(3)));
  if (!e.dative_bonds.empty() && pick(2))
    e.constraints.push_back(Constraint::DativeBond{DativeBondId(0), DAro(B(true))});
  return Molecule::from_entries(std::move(e));
}

// An edit against the batch's starting ids, often built from what the editor
// holds now so that removals can succeed.
Edit RandomEdit(std::mt19937& rng, const MoleculeEditor& ed) {
  // An empty range gives 0 and does not subtract 1 from an unsigned zero. The id made from it then
  // names nothing, and the edit is expected to fail.
  auto pick = [&](std::size_t n) {
    return static_cast<std::uint32_t>(std::uniform_int_distribution<std::size_t>(0, n == 0 ? 0 : n - 1)(rng));
  };
  // One more than the atoms present, so that now and then a handle just past the end is drawn.
  const std::size_t atoms = ed.atom_count() + 1;
  // A quarter of the handles name atoms created in the batch, whether or not the batch has created
  // any. In a batch without additions such a handle cannot be resolved.
  auto handle = [&]() { return pick(4) == 0 ? New(pick(2)) : Id(pick(atoms)); };
  auto num = [&]() { return pick(3) == 0 ? Set({static_cast<std::int64_t>(pick(2))}) : Lit(pick(2)); };
  // The draw gives 0 to 16, and 16 is the one value that reaches `default`. A new case needs a
  // larger bound here, or it takes the place of the default.
  switch (pick(17)) {
    case 0: return Edit::AddAtoms{{Charged(pick(2)), GroundCarbon()}};
    case 1: return Edit::AddBonds{{AddBond{handle(), handle(), SingleBond()}}};
    case 2: return Edit::RemoveTopology{{handle()}, {BondHandle::id(BondId(pick(ed.bond_count() + 1)))}};
    case 3: return Edit::RemoveTopology{{handle(), handle()}, {}};
    case 4: return Edit::ModifyAtomField{handle(), AtomFieldChange{AtomFieldChange::Charge{num(), num()}}};
    case 5:
      return Edit::ModifyAtomConstraint{handle(), pick(2) ? std::optional(Valence(num())) : std::nullopt,
                                        pick(3) ? std::optional(Valence(num())) : std::nullopt};
    case 6:
      return Edit::AddMoleculeConstraint{ConstraintEdit{AtomLeaf(0, pick(3)), {handle()}, {}, {}, {}, {}, {}, {}, {}}};
    case 7:
      if (!ed.constraints().empty()) {
        const Constraint& c = ed.constraints().entries()[pick(ed.constraints().size())];
        return Edit::RemoveMoleculeConstraint{ConstraintEdit::from(c)};
      }
      return Edit::AddAtoms{};
    case 8:
      if (ed.dative_bond_count() > 0) {
        // A removal must state the atoms and the form of what it removes, so both are copied from
        // the editor. The ids are current ones, used as handles from the start of the batch; once
        // atoms have been removed they can name something else, and the edit may then fail.
        const auto v = ed.dative_bond(DativeBondId(pick(ed.dative_bond_count())));
        std::vector<AtomHandle> hs;
        for (AtomId a : v.atom_ids()) hs.push_back(Id(a.value));
        return Edit::RemoveDativeBonds{{DativeBondRemoval{DativeBondHandle::id(v.id), hs, *v.form}}};
      }
      return Edit::AddDativeBond{{handle(), handle()}, DativeBondForm{}};
    case 9:
      if (ed.aromatic_system_count() > 0) {
        const auto v = ed.aromatic_system(AromaticSystemId(0));
        std::vector<AtomHandle> hs;
        for (AtomId a : v.members) hs.push_back(Id(a.value));
        return Edit::RemoveAromaticSystems{{AromaticSystemRemoval{AromaticSystemHandle::id(v.id), hs, *v.form}}};
      }
      return Edit::AddAromaticSystem{{handle(), handle(), handle()}, AromaticSystemForm::from_electrons({1, 2, 3})};
    case 10:
      // A molecule starts with at most one aromatic system, so index 1 is usually a miss, and the
      // edit is then a failing one.
      return Edit::ModifyAromaticSystemField{
          AromaticSystemHandle::id(AromaticSystemId(pick(2))),
          vesk::ir::AromaticSystemFieldChange{vesk::ir::AromaticSystemFieldChange::Charge{num(), num()}}};
    case 11:
      if (ed.stereo_atom_count() > 0) {
        const auto v = ed.stereo_atom(StereoAtomId(0));
        std::vector<LigandHandle> ls;
        for (const StereoLigand& l : v.ligands) ls.push_back(LigandHandle{Id(l.atom_id.value), l.kind});
        return Edit::RemoveStereoAtoms{{StereoAtomRemoval{StereoAtomHandle::id(v.id), Id(v.site.value), ls, *v.form}}};
      }
      return Edit::AddStereoAtom{handle(), {LigandHandle{handle(), StereoLigandKind::Atom}}, StereoAtomForm{}};
    case 12:
      if (ed.noncovalent_bond_count() > 0) {
        const auto v = ed.noncovalent_bond(NoncovalentBondId(pick(ed.noncovalent_bond_count())));
        return Edit::RemoveNoncovalentBonds{{NoncovalentBondRemoval{
            NoncovalentBondHandle::id(v.id), {Id(v.atoms[0].value), Id(v.atoms[1].value)}, *v.form}}};
      }
      return Edit::AddNoncovalentBond{{handle(), handle()}, {}};
    case 13:
      return Edit::ModifyBondField{BondHandle::id(BondId(pick(ed.bond_count() + 1))),
                                   vesk::ir::BondFieldChange{vesk::ir::BondFieldChange::Order{num(), Lit(2)}}};
    case 14: return Edit::AddDativeBond{{handle(), handle()}, DativeBondForm{}};
    case 15:
      return Edit::ModifyDativeBondConstraint{DativeBondHandle::id(DativeBondId(pick(2))),
                                              pick(2) ? std::optional(DAro(B(true))) : std::nullopt, DAro(B(false))};
    default:
      return Edit::AddStereoBond{BondHandle::id(BondId(pick(ed.bond_count()))),
                                 {LigandHandle{handle(), StereoLigandKind::Atom}},
                                 StereoBondForm{}};
  }
}

TEST(TransactProperty, ValidBatchesRollBackToAnEqualMolecule) {
  // The fixed seed makes a run repeatable with the same standard library. The results of
  // `uniform_int_distribution` may differ between libraries, so the lower bounds at the end of
  // these tests are set as loose limits and not as exact counts.
  std::mt19937 rng(20261213);
  int kinds_seen = 0;
  // The slots are indexed by the kind of undo entry, so this size must stay above the highest kind
  // value.
  std::vector<bool> seen(24, false);
  for (int round = 0; round < 300; ++round) {
    const Molecule m = RandomMolecule(rng);
    // A valid batch: random edits kept only when they apply to a scratch copy.
    MoleculeEditor scratch(m);
    ApplicationState st = ApplicationState::new_(scratch);
    Edits batch;
    for (int i = 0; i < 8; ++i) {
      Edit edit = RandomEdit(rng, scratch);
      // Each edit is tried on copies of the editor and of the handle state, and both are taken
      // over together or dropped together. Keeping one without the other would make later handles
      // resolve against the wrong editor.
      MoleculeEditor trial = scratch;
      ApplicationState trial_state = st;
      if (!trial.apply_edit(edit, trial_state)) continue;
      scratch = std::move(trial);
      st = std::move(trial_state);
      batch.push(std::move(edit));
    }
    const std::string shown = vesk::debug(batch);
    MoleculeEditor ed(m);
    auto t = ed.transact(std::move(batch));
    ASSERT_TRUE(t) << t.error().message() << "\n" << shown;
    // The batch applied as a whole must reach the same state as its edits applied one at a time.
    EXPECT_EQ(vesk::ir::editor_digest(ed), vesk::ir::editor_digest(scratch)) << shown;
    for (const Undo& u : t->journal)
      if (!seen[static_cast<std::size_t>(u.kind())]) {
        seen[static_cast<std::size_t>(u.kind())] = true;
        ++kinds_seen;
      }
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok") << shown;
    ASSERT_EQ(Built(ed), m) << shown;
  }
  // This guards the test itself: if the generator drifted towards a few kinds of edit, the
  // rollbacks above would pass while covering little.
  EXPECT_GE(kinds_seen, 12);
}

TEST(TransactProperty, FailingBatchesLeaveTheEditorEqual) {
  std::mt19937 rng(1213);
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    const Molecule m = RandomMolecule(rng);
    MoleculeEditor ed(m);
    Edits batch;
    // All six edits are drawn from the untouched editor, so later ones may name what earlier ones
    // removed. That is what makes many batches fail after some edits have already been applied.
    for (int i = 0; i < 6; ++i) batch.push(RandomEdit(rng, ed));
    const std::string shown = vesk::debug(batch);
    auto t = ed.transact(std::move(batch));
    if (t) continue;
    ++failed;
    // A failed batch must report the edit's own error. RollbackFailed would mean that the attempt
    // to restore the editor went wrong as well.
    ASSERT_NE(t.error().kind(), TransactionError::Kind::RollbackFailed) << t.error().message() << "\n" << shown;
    ASSERT_EQ(Built(ed), m) << shown;
  }
  EXPECT_GT(failed, 100);
}

// A batch of consecutive topology removals, often after additions (so that
// new atoms, new bonds and bonds not yet in the graph are named): applied
// and journaled together, it gives what the removals one by one give, the
// same error at the same edit, the same journal entry for entry, and a
// rollback to the molecule.
TEST(TransactProperty, RemovalRunsActAsRemovalsOneByOne) {
  std::mt19937 rng(104);
  auto pick = [&](std::size_t n) {
    return static_cast<std::uint32_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
  };
  int journaled = 0, failed = 0;
  for (int round = 0; round < 1000; ++round) {
    const Molecule m = RandomMolecule(rng);
    const std::size_t atoms = m.atom_count(), bonds = m.bond_count();
    std::vector<Edit> edits;
    // In half of the rounds two atoms and two bonds are added first, each bond joining a new atom
    // to one from the start.
    if (pick(2)) {
      edits.push_back(Edit::AddAtoms{{GroundCarbon(), Charged(1)}});
      edits.push_back(Edit::AddBonds{
          {AddBond{New(1), Id(pick(atoms)), SingleBond()}, AddBond{Id(pick(atoms)), New(0), SingleBond()}}});
    }
    for (std::uint32_t k = 2 + pick(5); k > 0; --k) {
      Edit::RemoveTopology e;
      // Each removal names up to three atoms, possibly the same one twice or one that an earlier
      // removal took. `New(2)` is out of reach, as at most two atoms are added, and `Id(atoms)`
      // lies just past the end.
      for (std::uint32_t i = pick(4); i > 0; --i) e.atoms.push_back(pick(6) == 0 ? New(pick(3)) : Id(pick(atoms + 1)));
      for (std::uint32_t i = pick(3); i > 0; --i) e.bonds.push_back(BondHandle::id(BondId(pick(bonds + 1))));
      edits.push_back(std::move(e));
    }
    Edits batch;
    for (const Edit& e : edits) batch.push(e);
    const std::string shown = vesk::debug(batch);

    // One by one, journaled and plain.
    MoleculeEditor one(m), plain(m);
    ApplicationState s1 = ApplicationState::new_(one), s2 = ApplicationState::new_(plain);
    std::vector<Undo> entries;
    std::optional<TransactionError> error;
    for (const Edit& e : edits) {
      auto a = plain.apply_edit(e, s2);
      auto u = one.apply_edit_with_undo(e, s1);
      ASSERT_EQ(a.has_value(), u.has_value()) << shown;
      if (!u) {
        error = u.error();
        // A batch stops at its first bad edit, so the loop that applies the edits singly does too.
        // The error kept here is the one the batch must report.
        break;
      }
      entries.push_back(std::move(*u));
    }

    // `apply` gives back the edited editor without a journal. It gets a copy of the batch, since
    // `transact` below uses up the original.
    auto applied = MoleculeEditor(m).apply(Edits(batch));
    MoleculeEditor ed(m);
    auto t = ed.transact(std::move(batch));
    if (error) {
      ++failed;
      ASSERT_FALSE(applied) << shown;
      EXPECT_EQ(applied.error(), *error) << shown;
      ASSERT_FALSE(t) << shown;
      EXPECT_EQ(t.error(), *error) << shown;
      EXPECT_EQ(Built(ed), m) << shown;
      continue;
    }
    ++journaled;
    ASSERT_TRUE(applied) << applied.error().message() << "\n" << shown;
    EXPECT_EQ(vesk::ir::editor_digest(*applied), vesk::ir::editor_digest(plain)) << shown;
    ASSERT_TRUE(t) << t.error().message() << "\n" << shown;
    EXPECT_EQ(vesk::ir::editor_digest(ed), vesk::ir::editor_digest(one)) << shown;
    ASSERT_EQ(t->journal.size(), entries.size()) << shown;
    // Even when removals are handled together, the journal must have one entry for each edit,
    // equal to the entry recorded for that edit alone.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(t->journal[i], entries[i]) << i << "\n" << shown;
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok") << shown;
    ASSERT_EQ(Built(ed), m) << shown;
  }
  EXPECT_GT(journaled, 40);
  EXPECT_GT(failed, 200);
}

}  // namespace

namespace {

bool SameTables(const ApplicationState& a, const ApplicationState& b) {
  // The id passed in is only there to select the table by its type; its value is not used.
  auto same = [&]<class IdT>(IdT) {
    return a.table<IdT>().existing == b.table<IdT>().existing && a.table<IdT>().created == b.table<IdT>().created;
  };
  return same(AtomId{}) && same(BondId{}) && same(DativeBondId{}) && same(AromaticSystemId{}) &&
         same(MulticenterBondId{}) && same(NoncovalentBondId{}) && same(StereoAtomId{}) && same(StereoBondId{});
}

// Edit by edit: the journaling applier gives the same result, content and
// handle tables as the plain one, and its entry, replayed at once, gives back
// exactly the state before the edit.
TEST(TransactProperty, JournalingMatchesPlainApplicationAndEachEntryUndoes) {
  std::mt19937 rng(77);
  int entries = 0;
  for (int round = 0; round < 200; ++round) {
    MoleculeEditor plain(RandomMolecule(rng));
    MoleculeEditor journaled = plain;
    // Both editors start with the same content, so one handle state can be copied for the other.
    ApplicationState s1 = ApplicationState::new_(plain), s2 = s1;
    for (int i = 0; i < 10; ++i) {
      Edit edit = RandomEdit(rng, plain);
      const std::string shown = vesk::debug(edit);
      // The digest stands for the state before the edit. A snapshot would not do, because states
      // along the way may fail the integrity check.
      const std::int64_t before = vesk::ir::editor_digest(journaled);
      auto a = plain.apply_edit(edit, s1);
      auto b = journaled.apply_edit_with_undo(std::move(edit), s2);
      ASSERT_EQ(a.has_value(), b.has_value()) << shown;
      if (!a) {
        ASSERT_EQ(a.error(), b.error()) << shown;
      }
      // This is checked after failed edits too, since both editors go on to the next edit with
      // whatever the failure left.
      ASSERT_EQ(vesk::ir::editor_digest(plain), vesk::ir::editor_digest(journaled)) << shown;
      ASSERT_TRUE(SameTables(s1, s2)) << shown;
      if (!b) continue;
      ++entries;
      // The entry is replayed on a copy, so the journaled editor keeps the edit and stays in step
      // with the plain one.
      MoleculeEditor undone = journaled;
      ASSERT_EQ(Message(undone.apply_undo(*b)), "ok") << shown;
      ASSERT_EQ(vesk::ir::editor_digest(undone), before) << shown;
    }
  }
  EXPECT_GT(entries, 500);
}

}  // namespace

// ---------------------------------------------------------------------------
// The digest a transaction keeps, and what batches leave shared

namespace {

// A batch of random edits, kept only where they apply one after another to
// a copy of `ed`; often two atoms bonded to each other and to the molecule,
// so that added atoms soon outnumber the ones the editor was made from.
Edits ValidBatch(std::mt19937& rng, const MoleculeEditor& ed, bool additions = true) {
  MoleculeEditor scratch = ed;
  ApplicationState st = ApplicationState::new_(scratch);
  Edits batch;
  if (additions && std::uniform_int_distribution<int>(0, 1)(rng)) {
    // The two new atoms hang off the last atom. With six atoms they get ids 6 and 7, and the bonds
    // are 6-7 and 5-6, so repeated batches grow a chain.
    const auto last = static_cast<std::uint32_t>(ed.atom_count() - 1);
    batch.push(Edit::AddAtoms{{Charged(1), GroundCarbon()}});
    batch.push(Edit::AddBonds{{AddBond{New(0), New(1), SingleBond()}, AddBond{Id(last), New(0), SingleBond()}}});
    return batch;
  }
  for (int i = 0; i < 4; ++i) {
    Edit edit = RandomEdit(rng, scratch);
    MoleculeEditor trial = scratch;
    ApplicationState trial_state = st;
    if (!trial.apply_edit(edit, trial_state)) continue;
    scratch = std::move(trial);
    st = std::move(trial_state);
    batch.push(std::move(edit));
  }
  return batch;
}

// Many batches on one editor, some rolled back at once, the others kept and
// rolled back newest first at the end: the digest each transaction keeps
// equals the digest of its state computed from scratch; each rollback gives
// back the state before its batch; snapshots taken on the way and the source
// molecule never change. (States in between may fail the integrity check, so
// they are compared by digest.)
TEST(TransactProperty, StackedBatchesRollBackThroughEveryState) {
  std::mt19937 rng(4136);
  int snapshots_taken = 0;
  for (int round = 0; round < 40; ++round) {
    const Molecule m = RandomMolecule(rng);
    const std::string source = vesk::debug(m);
    MoleculeEditor ed(m);
    std::vector<Transaction> kept;
    std::vector<std::int64_t> before;
    std::vector<std::pair<Molecule, std::string>> snapshots;
    for (int step = 0; step < 30; ++step) {
      Edits batch = ValidBatch(rng, ed);
      const std::string shown = vesk::debug(batch);
      const std::int64_t state = vesk::ir::editor_digest(ed);
      auto t = ed.transact(std::move(batch));
      ASSERT_TRUE(t) << t.error().message() << "\n" << shown;
      ASSERT_EQ(t->digest.value(), vesk::ir::editor_digest(ed)) << shown;
      // Steps 3, 10, 17 and 24 are rolled back at once, so later batches also start from a state
      // that a rollback produced. The other 26 transactions of a round are kept.
      if (step % 7 == 3) {
        ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok") << shown;
        ASSERT_EQ(vesk::ir::editor_digest(ed), state) << shown;
        continue;
      }
      kept.push_back(std::move(*t));
      before.push_back(state);
      // Of every third step, 3 and 24 have already been left by the `continue` above, so a round
      // takes at most eight snapshots. A state that does not build is passed over.
      if (step % 3 == 0)
        if (auto snap = ed.snapshot()) {
          // The text is written down now, before later batches write to the editor. Comparing it
          // at the end shows whether any of them reached into parts the snapshot shares.
          std::string text = vesk::debug(*snap);
          snapshots.emplace_back(std::move(*snap), std::move(text));
        }
    }
    // The oldest transaction fits only the state its batch produced.
    if (kept.size() > 1) {
      const std::int64_t now = vesk::ir::editor_digest(ed);
      EXPECT_EQ(Message(Transaction(kept.front()).rollback(ed)), kMismatch);
      EXPECT_EQ(vesk::ir::editor_digest(ed), now);
    }
    // The newest goes first, as each transaction fits only once all those after it are undone.
    // `before` runs parallel to `kept`, so its last element is the digest to expect.
    while (!kept.empty()) {
      ASSERT_EQ(Message(std::move(kept.back()).rollback(ed)), "ok") << round;
      ASSERT_EQ(vesk::ir::editor_digest(ed), before.back()) << round;
      kept.pop_back();
      before.pop_back();
    }
    EXPECT_EQ(Built(ed), m);
    for (const auto& [snap, text] : snapshots) EXPECT_EQ(vesk::debug(snap), text);
    snapshots_taken += static_cast<int>(snapshots.size());
    EXPECT_EQ(vesk::debug(m), source);
  }
  EXPECT_GT(snapshots_taken, 100);
}

// The first batches on a fresh editor write into parts it still shares with
// its source, whatever the family: the digest stays exact.
TEST(TransactProperty, FirstBatchesKeepTheDigestExact) {
  std::mt19937 rng(25107);
  for (int round = 0; round < 300; ++round) {
    const Molecule m = RandomMolecule(rng);
    MoleculeEditor ed(m);
    std::vector<Transaction> kept;
    for (int step = 0; step < 2; ++step) {
      // Passing false leaves out the fixed batch of two atoms and two bonds, so that the first
      // writes are spread over what RandomEdit can produce.
      Edits batch = ValidBatch(rng, ed, false);
      const std::string shown = vesk::debug(batch);
      auto t = ed.transact(std::move(batch));
      ASSERT_TRUE(t) << t.error().message() << "\n" << shown;
      ASSERT_EQ(t->digest.value(), vesk::ir::editor_digest(ed)) << shown;
      kept.push_back(std::move(*t));
    }
    ASSERT_EQ(Message(std::move(kept[1]).rollback(ed)), "ok");
    ASSERT_EQ(Message(std::move(kept[0]).rollback(ed)), "ok");
    ASSERT_EQ(Built(ed), m);
  }
}

// One edit of each kind that writes into a family, each the first batch of a
// fresh editor that still shares every part with its source: the digest the
// transaction keeps is exact and the rollback gives back the source.
TEST(Transact, FirstWriteIntoEachSharedFamilyKeepsTheDigestExact) {
  const Molecule m = Sample();
  // This editor is never changed. It is there to read the ids, atoms and forms that the edits
  // below must state correctly in order to be accepted.
  const MoleculeEditor source(m);
  const auto dative = source.dative_bond(DativeBondId(0));
  const auto aromatic = source.aromatic_system(AromaticSystemId(0));
  const auto noncovalent = source.noncovalent_bond(NoncovalentBondId(0));
  const auto stereo = source.stereo_atom(StereoAtomId(0));
  std::vector<AtomHandle> dative_atoms, aromatic_atoms;
  for (AtomId a : dative.atom_ids()) dative_atoms.push_back(Id(a.value));
  for (AtomId a : aromatic.members) aromatic_atoms.push_back(Id(a.value));
  std::vector<LigandHandle> ligands;
  for (const StereoLigand& l : stereo.ligands) ligands.push_back(LigandHandle{Id(l.atom_id.value), l.kind});
  const auto charge =
      vesk::ir::AromaticSystemFieldChange{vesk::ir::AromaticSystemFieldChange::Charge{aromatic.form->charge, Lit(1)}};
  const std::vector<Edit> edits = {
      Edit::AddAtoms{{GroundCarbon()}},
      Edit::AddBonds{{AddBond{Id(0), Id(5), SingleBond()}}},
      Edit::ModifyAtomField{Id(2), AtomFieldChange{AtomFieldChange::Charge{Lit(2), Lit(3)}}},
      Edit::ModifyAtomConstraint{Id(0), Valence(Lit(4)), std::nullopt},
      Edit::ModifyBondField{BondHandle::id(BondId(0)), vesk::ir::BondFieldChange{vesk::ir::BondFieldChange::Charge{
                                                           source.bond_form(BondId(0)).charge, Lit(1)}}},
      Edit::AddDativeBond{{Id(3), Id(4)}, DativeBondForm{}},
      Edit::RemoveDativeBonds{{DativeBondRemoval{DativeBondHandle::id(dative.id), dative_atoms, *dative.form}}},
      Edit::ModifyDativeBondConstraint{DativeBondHandle::id(DativeBondId(0)), std::nullopt, DAro(B(false))},
      Edit::AddAromaticSystem{{Id(0), Id(1)}, AromaticSystemForm::from_electrons({1, 1})},
      Edit::RemoveAromaticSystems{
          {AromaticSystemRemoval{AromaticSystemHandle::id(aromatic.id), aromatic_atoms, *aromatic.form}}},
      Edit::ModifyAromaticSystemField{AromaticSystemHandle::id(AromaticSystemId(0)), charge},
      Edit::AddMulticenterBond{{Id(0), Id(1), Id(2)}, vesk::ir::MulticenterBondForm::from_electrons({1, 0, 1})},
      Edit::AddNoncovalentBond{{Id(0), Id(3)}, {}},
      Edit::RemoveNoncovalentBonds{
          {NoncovalentBondRemoval{NoncovalentBondHandle::id(noncovalent.id),
                                  {Id(noncovalent.atoms[0].value), Id(noncovalent.atoms[1].value)},
                                  *noncovalent.form}}},
      Edit::AddStereoAtom{Id(3), {LigandHandle{Id(2), StereoLigandKind::Atom}}, StereoAtomForm{}},
      Edit::RemoveStereoAtoms{
          {StereoAtomRemoval{StereoAtomHandle::id(stereo.id), Id(stereo.site.value), ligands, *stereo.form}}},
      Edit::AddStereoBond{BondHandle::id(BondId(2)), {LigandHandle{Id(1), StereoLigandKind::Atom}}, StereoBondForm{}},
      Edit::AddMoleculeConstraint{ConstraintEdit::from(AtomLeaf(3))},
      Edit::RemoveMoleculeConstraint{ConstraintEdit::from(AtomLeaf(5))},
      Edit::RemoveTopology{{Id(5)}, {}},
  };
  for (const Edit& edit : edits) {
    const std::string shown = vesk::debug(edit);
    // Only the first write into a family meets it while it is still shared, so every edit gets an
    // editor of its own.
    MoleculeEditor ed(m);
    Edits batch;
    batch.push(edit);
    auto t = ed.transact(std::move(batch));
    ASSERT_TRUE(t) << t.error().message() << "\n" << shown;
    EXPECT_EQ(t->digest.value(), vesk::ir::editor_digest(ed)) << shown;
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok") << shown;
    EXPECT_EQ(Built(ed), m) << shown;
  }
}

// A transaction fits an editor of an equal molecule built apart (its digest
// then sums the parts both read), not one whose molecule differs in an atom
// the batch did not touch.
TEST(Transact, RollbackOnAnEditorOfAnEqualMoleculeBuiltApart) {
  const auto batch = [] {
    Edits e;
    e.push(Edit::AddAtoms{{GroundCarbon()}});
    e.push(Edit::AddBonds{{AddBond{Id(5), New(0), SingleBond()}}});
    return e;
  };
  MoleculeEditor ed(Sample());
  auto t = ed.transact(batch());
  ASSERT_TRUE(t);
  MoleculeEditor twin(Sample());
  // The twin has to go through the same batch first, since the transaction fits the state after it
  // and not the molecule it started from.
  ASSERT_TRUE(twin.transact(batch()));
  ASSERT_EQ(Message(Transaction(*t).rollback(twin)), "ok");
  EXPECT_EQ(Built(twin), Sample());

  MoleculeEditor changed(Sample());
  ApplicationState st = ApplicationState::new_(changed);
  ASSERT_TRUE(
      changed.apply_edit(Edit::ModifyAtomField{Id(3), AtomFieldChange{AtomFieldChange::Charge{Lit(3), Lit(7)}}}, st));
  // The changed editor is built into a molecule and a new editor made from that, so the differing
  // charge of atom 3 lies in the source itself and not in an edit made on top of it.
  MoleculeEditor other(Built(changed));
  ASSERT_TRUE(other.transact(batch()));
  const Molecule held = Built(other);
  EXPECT_EQ(Message(Transaction(*t).rollback(other)), kMismatch);
  EXPECT_EQ(Built(other), held);
  // Up to here only copies of the transaction were used, so it can still be rolled back on the
  // editor it came from.
  ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
  EXPECT_EQ(Built(ed), Sample());
}

// Added atoms and bonds do not copy the lists the editor shares with its
// source; a change of one of the source's atoms does.
TEST(Transact, AdditionsLeaveTheSourceListsShared) {
  const Molecule m = Sample();
  MoleculeEditor ed(m);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const AtomId a = ed.add_atom(GroundCarbon());
    (void)ed.add_bond(AtomId(i), a, SingleBond());
  }
  // The source reports whether its lists are still shared, so it shows from outside whether the
  // editor has made its own copy. Three atoms and three bonds have been added by now without
  // causing one.
  EXPECT_TRUE(m.shared_parts().atoms);
  EXPECT_TRUE(m.shared_parts().bonds);
  EXPECT_EQ(ed.atom_count(), 9u);
  // The source has bonds 0 to 3, so the added ones are 4, 5 and 6, and the last joins atom 2 to
  // the third new atom, whose id is 8.
  EXPECT_EQ(ed.bond_atoms(BondId(6)), std::make_pair(AtomId(2), AtomId(8)));
  ApplicationState st = ApplicationState::new_(ed);
  // Atom 7 is one of the added atoms. Writing to it changes nothing in the source's list, so the
  // sharing goes on.
  ASSERT_TRUE(
      ed.apply_edit(Edit::ModifyAtomField{Id(7), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(2)}}}, st));
  EXPECT_TRUE(m.shared_parts().atoms);
  // Atom 0 belongs to the source's list, so the editor needs its own copy before it can write.
  // Otherwise the charge of 2 would appear in `m` as well, which the last line of the test rules
  // out.
  ASSERT_TRUE(
      ed.apply_edit(Edit::ModifyAtomField{Id(0), AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(2)}}}, st));
  EXPECT_FALSE(m.shared_parts().atoms);
  EXPECT_EQ(ed.atom_form(AtomId(7)).charge, Lit(2));
  EXPECT_EQ(ed.atom_form(AtomId(0)).charge, Lit(2));
  const Molecule built = Built(ed);
  EXPECT_EQ(built.atom_count(), 9u);
  EXPECT_EQ(vesk::debug(m), vesk::debug(Sample()));
}

}  // namespace
