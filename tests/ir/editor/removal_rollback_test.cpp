// Rolling back batches of topology removals: consecutive removal entries of a
// journal are undone together, and must restore exactly what undoing them one
// entry at a time restores (ids, order, forms, stereo, overlays, molecule
// constraints), stop at the same entry when one does not fit and leave the
// same state behind then.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "transforms_test_util.hpp"
#include "vesk/ir/editor/journal.hpp"
#include "vesk/ir/editor/transaction.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::AtomFieldChange;
using vesk::ir::AtomForm;
using vesk::ir::AtomHandle;
using vesk::ir::BondHandle;
using vesk::ir::ConstraintEdit;
using vesk::ir::DativeBondForm;
using vesk::ir::Edit;
using vesk::ir::editor_digest;
using vesk::ir::Edits;
using vesk::ir::MoleculeEditor;
using vesk::ir::TransactionError;
using vesk::ir::Undo;

using Result = std::expected<void, TransactionError>;

// A batch of runs of topology removals against the starting ids of `m`: each
// names up to three atoms and two bonds not taken yet (a bond with one of
// its atoms or with both, atoms that are bonded, nothing at all), now and
// then an atom added in the batch. With `interleave`, other edits stand
// between some removals: an atom added and bonded to a survivor, a charge
// changed, a molecule constraint added.
Edits RemovalBatch(std::mt19937& rng, const Molecule& m, bool interleave) {
  const MoleculeEditor start(m);
  const std::uint32_t atoms = static_cast<std::uint32_t>(start.atom_count());
  const std::uint32_t bonds = static_cast<std::uint32_t>(start.bond_count());
  std::vector<bool> atom_gone(atoms, false), bond_gone(bonds, false);
  std::vector<std::array<AtomId, 2>> ends;
  for (std::uint32_t b = 0; b < bonds; ++b) {
    const auto [x, y] = start.bond_atoms(BondId(b));
    ends.push_back({x, y});
  }
  std::vector<AtomForm> forms;
  for (std::uint32_t a = 0; a < atoms; ++a) forms.push_back(start.atom_form(AtomId(a)));
  std::uint32_t added = 0;
  std::vector<bool> added_gone;
  const auto live_atom = [&]() -> std::optional<std::uint32_t> {
    for (int tries = 0; tries < 8; ++tries)
      if (const std::uint32_t a = Pick(rng, atoms); !atom_gone[a]) return a;
    return std::nullopt;
  };

  Edits e;
  for (std::uint32_t step = 0, steps = 1 + Pick(rng, 12); step < steps; ++step) {
    if (interleave && Pick(rng, 3) == 0) {
      const auto a = live_atom();
      switch (Pick(rng, 3)) {
        case 0: {
          const AtomHandle h = e.add_atom(Tagged(100 + added));
          ++added;
          added_gone.push_back(false);
          if (a) (void)e.add_bond(AtomHandle::id(AtomId(*a)), h, SingleBond());
          break;
        }
        case 1:
          if (a) {
            const vesk::ir::NumForm old = forms[*a].charge;
            forms[*a].charge = Lit(-7 - static_cast<std::int64_t>(step));
            e.push(Edit::ModifyAtomField{AtomHandle::id(AtomId(*a)),
                                         AtomFieldChange{AtomFieldChange::Charge{old, forms[*a].charge}}});
          }
          break;
        default:
          if (a)
            e.add_molecule_constraint(ConstraintEdit{Constraint(Constraint::Atom{AtomId(0), Valence(Lit(3))}),
                                                     {AtomHandle::id(AtomId(*a))},
                                                     {},
                                                     {},
                                                     {},
                                                     {},
                                                     {},
                                                     {},
                                                     {}});
          break;
      }
    }
    std::vector<AtomHandle> atom_handles;
    std::vector<BondHandle> bond_handles;
    std::set<std::uint32_t> named_atoms, named_bonds;
    for (std::uint32_t k = 0, count = Pick(rng, 4); k < count; ++k)
      if (const auto a = live_atom(); a && named_atoms.insert(*a).second)
        atom_handles.push_back(AtomHandle::id(AtomId(*a)));
    // A bond together with its atoms, or alone.
    for (std::uint32_t k = 0, count = bonds == 0 ? 0 : Pick(rng, 3); k < count; ++k) {
      const std::uint32_t b = Pick(rng, bonds);
      if (bond_gone[b] || !named_bonds.insert(b).second) continue;
      bond_handles.push_back(BondHandle::id(BondId(b)));
      if (Pick(rng, 2) == 0)
        for (AtomId x : ends[b])
          if (named_atoms.insert(x.value).second) atom_handles.push_back(AtomHandle::id(x));
    }
    if (added > 0 && Pick(rng, 4) == 0) {
      const std::uint32_t j = Pick(rng, added);
      if (!added_gone[j]) {
        added_gone[j] = true;
        atom_handles.push_back(AtomHandle::new_(j));
      }
    }
    std::shuffle(atom_handles.begin(), atom_handles.end(), rng);
    e.remove_topology(atom_handles, bond_handles);
    for (std::uint32_t a : named_atoms) atom_gone[a] = true;
    for (std::uint32_t b : named_bonds) bond_gone[b] = true;
    for (std::uint32_t b = 0; b < bonds; ++b)
      if (atom_gone[ends[b][0].value] || atom_gone[ends[b][1].value]) bond_gone[b] = true;
  }
  return e;
}

// The journal replayed newest first, one entry at a time.
Result OneByOne(MoleculeEditor& ed, std::vector<Undo> journal) {
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if (auto r = ed.apply_undo(std::move(*it)); !r) return r;
  return {};
}

void ExpectSameState(const MoleculeEditor& a, const MoleculeEditor& b) {
  EXPECT_EQ(editor_digest(a), editor_digest(b));
  EXPECT_EQ(a.atom_count(), b.atom_count());
  EXPECT_EQ(a.bond_count(), b.bond_count());
  auto x = a.snapshot();
  auto y = b.snapshot();
  ASSERT_EQ(x.has_value(), y.has_value());
  if (x) {
    EXPECT_EQ(*x, *y);
  }
}

TEST(RemovalRollback, RestoresExactlyTheStateBeforeTheBatch) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Molecule m = RandomMolecule(rng, 14);
    const Edits batch = RemovalBatch(rng, m, round % 2 == 1);
    MoleculeEditor ed(m);
    const std::int64_t before = editor_digest(ed);
    auto t = ed.transact(batch);
    ASSERT_TRUE(t) << t.error().message();
    MoleculeEditor undone_alone = ed;
    ASSERT_EQ(Message(OneByOne(undone_alone, t->journal)), "ok");
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
    EXPECT_EQ(editor_digest(ed), before);
    auto restored = ed.snapshot();
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, m);
    ExpectSameState(ed, undone_alone);
    // The editor goes on as one that never saw the batch.
    auto again = std::move(ed).apply(batch);
    auto fresh = MoleculeEditor(m).apply(batch);
    ASSERT_EQ(again.has_value(), fresh.has_value());
    if (again) {
      EXPECT_EQ(editor_digest(*again), editor_digest(*fresh));
    }
  }
}

// Undoing the newest entries of a journal, the cut falling anywhere in a run
// of removals, gives the state after the older ones.
TEST(RemovalRollback, AJournalSuffixUndoesToTheStateAfterItsPrefix) {
  std::mt19937 rng(7);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Molecule m = RandomMolecule(rng, 14);
    const Edits batch = RemovalBatch(rng, m, round % 3 == 0);
    MoleculeEditor ed(m);
    auto t = ed.transact(batch);
    ASSERT_TRUE(t) << t.error().message();
    const std::size_t k = Pick(rng, t->journal.size() + 1);
    Edits prefix;
    for (std::size_t i = 0; i < k; ++i) prefix.push(batch.entries()[i]);
    auto expected = MoleculeEditor(m).apply(std::move(prefix));
    ASSERT_TRUE(expected);
    std::vector<Undo> suffix(t->journal.begin() + static_cast<std::ptrdiff_t>(k), t->journal.end());
    ASSERT_EQ(Message(vesk::ir::transact::rollback_journal(ed, std::move(suffix))), "ok");
    ExpectSameState(ed, *expected);
  }
}

// An entry of a run spoiled in one of several ways: the rollback stops at it
// with the mismatch, the newer entries undone and the others not, as undoing
// one entry at a time would.
TEST(RemovalRollback, AnEntryThatDoesNotFitStopsTheRollbackWhereItStands) {
  enum class Spoil { AtomIdOutside, ListsDisagree, ConstraintRecord, BondEndOutside };
  std::mt19937 rng(99);
  int spoiled = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Molecule m = RandomMolecule(rng, 14);
    MoleculeEditor ed(m);
    auto t = ed.transact(RemovalBatch(rng, m, false));
    ASSERT_TRUE(t) << t.error().message();
    std::vector<Undo>& journal = t->journal;
    const std::size_t at = Pick(rng, journal.size());
    auto& u = std::get<Undo::RemoveTopology>(journal[at].entry);
    const auto how = static_cast<Spoil>(Pick(rng, 4));
    switch (how) {
      case Spoil::AtomIdOutside:
        if (u.atoms.empty()) continue;
        u.atoms.front().id = AtomId(1u << 20);
        break;
      case Spoil::ListsDisagree: u.compaction.graph.removed_nodes.push_back(vesk::NodeId(1u << 20)); break;
      case Spoil::ConstraintRecord:
        u.cascaded.modified.push_back(
            vesk::ir::ModifiedConstraint{Constraint(Constraint::Atom{AtomId(0), Valence(Lit(1))}),
                                         Constraint(Constraint::Atom{AtomId(0), Valence(Lit(2))}), 1u << 20});
        break;
      case Spoil::BondEndOutside:
        if (u.bonds.empty()) continue;
        u.bonds.back().atoms[1] = AtomId(1u << 20);
        break;
    }
    ++spoiled;
    MoleculeEditor alone = ed;
    const Result by_entry = OneByOne(alone, journal);
    const Result together = vesk::ir::transact::rollback_journal(ed, std::move(journal));
    EXPECT_EQ(Message(together), "rollback journal does not match editor state");
    EXPECT_EQ(Message(together), Message(by_entry));
    ExpectSameState(ed, alone);
  }
  EXPECT_GT(spoiled, 0);
}

}  // namespace
