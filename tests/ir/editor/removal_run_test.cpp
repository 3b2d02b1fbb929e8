// Topology removals with field changes of atoms and bonds between them: a
// batch takes them together, renumbering the editor once, and must give what
// applying and undoing its edits one at a time gives (errors with their ids,
// journal entries, states), also where an edit or an entry does not fit.

#include <gtest/gtest.h>

#include <random>

#include "transforms_test_util.hpp"
#include "vesk/ir/editor/journal.hpp"
#include "vesk/ir/editor/transaction.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::ApplicationState;
using vesk::ir::AtomFieldChange;
using vesk::ir::AtomHandle;
using vesk::ir::BondFieldChange;
using vesk::ir::BondHandle;
using vesk::ir::Edit;
using vesk::ir::editor_digest;
using vesk::ir::Edits;
using vesk::ir::MoleculeEditor;
using vesk::ir::TransactionError;
using vesk::ir::Undo;

using Result = std::expected<void, TransactionError>;

// Removals of one or two atoms or a bond, each followed now and then by a
// field change of an atom or a bond named by its id at the start of the
// batch (atom i of RandomEntries has charge i, every bond order 1): mostly
// of an entity still there and with the right old value, sometimes with a
// wrong one, of an entity already removed or with an id past the end; and
// now and then an atom added first, to be changed or removed by its new
// handle.
std::vector<Edit> MixedBatch(std::mt19937& rng, const Molecule& m) {
  const auto atoms = static_cast<std::uint32_t>(m.atom_count());
  const auto bonds = static_cast<std::uint32_t>(m.bond_count());
  std::vector<Edit> edits;
  const std::uint32_t added = Pick(rng, 3) == 0 ? 1 : 0;
  if (added) edits.push_back(Edit::AddAtoms{{Tagged(50)}});
  std::vector<std::int64_t> charge(atoms + added);
  for (std::uint32_t a = 0; a < atoms; ++a) charge[a] = a;
  if (added) charge[atoms] = 50;
  std::vector<std::int64_t> order(bonds, 1);
  std::vector<bool> atom_gone(atoms + added, false), bond_gone(bonds, false);
  const auto atom_handle = [&](std::uint32_t a) {
    return a >= atoms && a < atoms + added ? AtomHandle::new_(a - atoms) : AtomHandle::id(AtomId(a));
  };
  // An entity still there, or now and then any (removed ones included).
  const auto pick_live = [&](const std::vector<bool>& gone) -> std::optional<std::uint32_t> {
    const bool any = Pick(rng, 10) == 0;
    for (int tries = 0; tries < 8; ++tries)
      if (const std::uint32_t x = Pick(rng, gone.size()); any || !gone[x]) return x;
    return std::nullopt;
  };
  const auto ends = [&](std::uint32_t b) { return m.graph().edge_endpoints(vesk::EdgeId(b)); };
  for (std::uint32_t k = 0, count = 2 + Pick(rng, 6); k < count; ++k) {
    Edit::RemoveTopology r;
    if (bonds > 0 && Pick(rng, 4) == 0) {
      if (const auto b = pick_live(bond_gone)) {
        r.bonds.push_back(BondHandle::id(BondId(*b)));
        bond_gone[*b] = true;
      }
    } else {
      for (std::uint32_t i = 1 + Pick(rng, 2); i > 0; --i)
        if (const auto a = pick_live(atom_gone); a && !(r.atoms.size() == 1 && r.atoms[0] == atom_handle(*a))) {
          r.atoms.push_back(atom_handle(*a));
          atom_gone[*a] = true;
        }
    }
    for (std::uint32_t b = 0; b < bonds; ++b)
      if (atom_gone[ends(b).first.value] || atom_gone[ends(b).second.value]) bond_gone[b] = true;
    edits.push_back(std::move(r));
    for (std::uint32_t f = Pick(rng, 3); f > 0; --f) {
      const bool wrong = Pick(rng, 12) == 0;
      const bool past = Pick(rng, 25) == 0;
      if (bonds > 0 && Pick(rng, 3) == 0) {
        const std::optional<std::uint32_t> b = past ? std::optional(bonds + Pick(rng, 2)) : pick_live(bond_gone);
        if (!b) continue;
        const std::int64_t old = *b < bonds ? order[*b] : 1;
        const std::int64_t now = old == 1 ? 2 : 1;
        if (*b < bonds && !wrong) order[*b] = now;
        edits.push_back(Edit::ModifyBondField{BondHandle::id(BondId(*b)),
                                              BondFieldChange{BondFieldChange::Order{Lit(wrong ? 9 : old), Lit(now)}}});
      } else {
        const std::optional<std::uint32_t> a =
            past ? std::optional(atoms + added + Pick(rng, 2)) : pick_live(atom_gone);
        if (!a) continue;
        const std::int64_t old = *a < charge.size() ? charge[*a] : 0;
        const std::int64_t now = old + 100;
        if (*a < charge.size() && !wrong) charge[*a] = now;
        edits.push_back(Edit::ModifyAtomField{
            atom_handle(*a), AtomFieldChange{AtomFieldChange::Charge{Lit(wrong ? -1 : old), Lit(now)}}});
      }
    }
  }
  return edits;
}

// The edits one by one, plain and journaled: the first error, or the
// journal; both editors are left where the edits left them.
std::optional<TransactionError> OneByOne(MoleculeEditor& plain, MoleculeEditor& journaled,
                                         const std::vector<Edit>& edits, std::vector<Undo>& journal) {
  ApplicationState s1 = ApplicationState::new_(plain), s2 = ApplicationState::new_(journaled);
  for (const Edit& e : edits) {
    auto a = plain.apply_edit(e, s1);
    auto u = journaled.apply_edit_with_undo(e, s2);
    EXPECT_EQ(a.has_value(), u.has_value());
    if (!u) return u.error();
    journal.push_back(std::move(*u));
  }
  return std::nullopt;
}

Result UndoOneByOne(MoleculeEditor& ed, std::vector<Undo> journal) {
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if (auto r = ed.apply_undo(std::move(*it)); !r) return r;
  return {};
}

TEST(RemovalRunFields, ABatchActsAsItsEditsOneByOne) {
  std::mt19937 rng(111);
  int journaled = 0, failed = 0, preconditions = 0;
  for (int round = 0; round < 1500; ++round) {
    const Molecule m = Molecule::from_entries(RandomEntries(rng, 12));
    const std::vector<Edit> edits = MixedBatch(rng, m);
    Edits batch;
    for (const Edit& e : edits) batch.push(e);
    const std::string shown = vesk::debug(batch);
    SCOPED_TRACE(shown);

    MoleculeEditor plain(m), one(m);
    std::vector<Undo> entries;
    const std::optional<TransactionError> error = OneByOne(plain, one, edits, entries);
    auto applied = MoleculeEditor(m).apply(Edits(batch));
    MoleculeEditor ed(m);
    auto t = ed.transact(std::move(batch));
    if (error) {
      ++failed;
      if (error->kind() == TransactionError::Kind::PreconditionFailed) ++preconditions;
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), *error);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), *error);  // a failed precondition names the id the edit saw
      auto built = ed.snapshot();
      ASSERT_TRUE(built);
      EXPECT_EQ(*built, m);
      continue;
    }
    ++journaled;
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ(editor_digest(*applied), editor_digest(plain));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(editor_digest(ed), editor_digest(one));
    ASSERT_EQ(t->journal.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(t->journal[i], entries[i]) << i;
    MoleculeEditor alone = ed;
    ASSERT_EQ(Message(UndoOneByOne(alone, t->journal)), "ok");
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
    EXPECT_EQ(editor_digest(ed), editor_digest(alone));
    auto restored = ed.snapshot();
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, m);
  }
  EXPECT_GT(journaled, 300);
  EXPECT_GT(failed, 300);
  EXPECT_GT(preconditions, 50);
}

// A field change entry of a journaled run spoiled (an old value the entity
// does not hold when its turn comes, an id past the end) or a removal entry
// spoiled: the rollback stops there with the mismatch, the newer entries
// undone and the older not, as undoing one entry at a time does.
TEST(RemovalRunFields, AnEntryThatDoesNotFitStopsTheRollbackWhereItStands) {
  std::mt19937 rng(112);
  int spoiled = 0;
  for (int round = 0; round < 600; ++round) {
    const Molecule m = Molecule::from_entries(RandomEntries(rng, 12));
    const std::vector<Edit> edits = MixedBatch(rng, m);
    Edits batch;
    for (const Edit& e : edits) batch.push(e);
    MoleculeEditor ed(m);
    auto t = ed.transact(std::move(batch));
    if (!t) continue;
    std::vector<Undo>& journal = t->journal;
    const std::size_t at = Pick(rng, journal.size());
    Undo& entry = journal[at];
    if (auto* a = std::get_if<Undo::ModifyAtomField>(&entry.entry)) {
      if (Pick(rng, 2) == 0)
        a->id = AtomId(1u << 20);
      else
        a->change = AtomFieldChange{AtomFieldChange::Charge{Lit(-5), Lit(0)}};
    } else if (auto* b = std::get_if<Undo::ModifyBondField>(&entry.entry)) {
      if (Pick(rng, 2) == 0)
        b->id = BondId(1u << 20);
      else
        b->change = BondFieldChange{BondFieldChange::Order{Lit(7), Lit(1)}};
    } else if (auto* u = std::get_if<Undo::RemoveTopology>(&entry.entry); u && !u->atoms.empty()) {
      u->atoms.front().id = AtomId(1u << 20);
    } else {
      continue;
    }
    ++spoiled;
    SCOPED_TRACE(testing::Message() << "round " << round << ", entry " << at << " of " << journal.size());
    MoleculeEditor alone = ed;
    const Result by_entry = UndoOneByOne(alone, journal);
    const Result together = vesk::ir::transact::rollback_journal(ed, std::move(journal));
    EXPECT_EQ(Message(together), "rollback journal does not match editor state");
    EXPECT_EQ(Message(together), Message(by_entry));
    EXPECT_EQ(editor_digest(ed), editor_digest(alone));
    auto x = ed.snapshot();
    auto y = alone.snapshot();
    ASSERT_EQ(x.has_value(), y.has_value());
    if (x) {
      EXPECT_EQ(*x, *y);
    }
  }
  EXPECT_GT(spoiled, 150);
}

// The alternating batch of the benchmark at a small size: single atoms of a
// chain removed, each followed by a charge change of the next atom, applied
// and rolled back; every changed atom ends with its new charge.
TEST(RemovalRunFields, AlternatingRemovalsAndChargesOnAChain) {
  const std::uint32_t n = 400;
  const Molecule m = Molecule::from_entries(ChainEntries(n));
  Edits batch;
  for (std::uint32_t k = 0; k < n / 4; ++k) {
    batch.push(Edit::RemoveTopology{{AtomHandle::id(AtomId(4 * k))}, {}});
    batch.push(Edit::ModifyAtomField{AtomHandle::id(AtomId(4 * k + 1)),
                                     AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}});
  }
  MoleculeEditor ed(m);
  auto t = ed.transact(batch);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_EQ(ed.atom_count(), 3 * n / 4);
  for (std::uint32_t k = 0; k < n / 4; ++k) {
    EXPECT_EQ(ed.atom_form(AtomId(3 * k)).charge, Lit(1)) << k;
    EXPECT_EQ(ed.atom_form(AtomId(3 * k + 1)).charge, Lit(0)) << k;
  }
  ASSERT_EQ(t->journal.size(), n / 2);
  EXPECT_EQ(std::get<Undo::ModifyAtomField>(t->journal[3].entry).id, AtomId(3));  // atom 5 after two removals
  ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
  auto restored = ed.snapshot();
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, m);
}

}  // namespace
