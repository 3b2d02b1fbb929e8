// Batches that mix every kind of edit, with runs of topology removals and
// atom and bond field changes among them, each edit made for the state the
// edits before it leave (now and then one that does not fit): applied,
// journaled and rolled back as a batch they must give what their edits give
// one at a time, with the same errors, journal entries and states, and what
// is rolled back must be the state each transaction started from, whichever
// editor holding that state it is rolled back on.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "transforms_test_util.hpp"
#include "vesk/ir/editor/journal.hpp"
#include "vesk/ir/editor/transaction.hpp"

namespace {

using namespace transforms_test;
using vesk::ir::ApplicationState;
using vesk::ir::AromaticSystemFieldChange;
using vesk::ir::AromaticSystemRemoval;
using vesk::ir::AtomFieldChange;
using vesk::ir::AtomHandle;
using vesk::ir::BondFieldChange;
using vesk::ir::BondHandle;
using vesk::ir::ConstraintEdit;
using vesk::ir::DativeBondFieldChange;
using vesk::ir::DativeBondRemoval;
using vesk::ir::Edit;
using vesk::ir::EditHandle;
using vesk::ir::editor_digest;
using vesk::ir::Edits;
using vesk::ir::LigandHandle;
using vesk::ir::MoleculeEditor;
using vesk::ir::MulticenterBondFieldChange;
using vesk::ir::MulticenterBondRemoval;
using vesk::ir::NoncovalentBondFieldChange;
using vesk::ir::NoncovalentBondKind;
using vesk::ir::NoncovalentBondKindForm;
using vesk::ir::NoncovalentBondRemoval;
using vesk::ir::StereoAtomFieldChange;
using vesk::ir::StereoAtomRemoval;
using vesk::ir::StereoBondFieldChange;
using vesk::ir::StereoBondRemoval;
using vesk::ir::StereoConfigurationForm;
using vesk::ir::Transaction;
using vesk::ir::TransactionError;
using vesk::ir::Undo;

using Result = std::expected<void, TransactionError>;

// Makes a batch edit by edit against a reference editor that applies each
// one alone (journaled), naming every entity by the handle the batch knows
// it by: the id it had when the batch began, or its creation ordinal.
class BatchMaker {
 public:
  // `others` in 0..100: the share of edits that are neither topology
  // removals nor atom or bond field changes.
  BatchMaker(std::mt19937& rng, const MoleculeEditor& start, std::uint32_t others)
      : rng_(rng), ref_(start), state_(ApplicationState::new_(ref_)), others_(others) {}

  // Up to `count` edits; after the first that fails, at most two more.
  void make(std::size_t count) {
    // Counts the first failing edit and the ones made after it. The failure sets it to 1 and two
    // more edits bring it to 3, which ends the loop, so a failing batch still carries a short tail
    // that must have no effect.
    std::size_t after_error = 0;
    for (std::size_t i = 0; i < count && after_error < 3; ++i) {
      // A draw gives no edit when the molecule lacks what the chosen kind needs, such as a bond to
      // change. It still uses up one of the `count` turns, so a batch can come out shorter than
      // asked, or empty.
      std::optional<Edit> e = next();
      if (!e) continue;
      edits_.push_back(*e);
      // Edits after the first failure are recorded but not applied, so ref_, state_ and journal_
      // stop at the failing edit. That is the point where a batch has to stop too.
      if (error_) {
        ++after_error;
        continue;
      }
      // Applying the edit here moves both ref_ and state_ on, so the next draw sees the ids, forms
      // and handles this edit leaves.
      auto u = ref_.apply_edit_with_undo(*e, state_);
      if (!u) {
        error_ = u.error();
        after_error = 1;
        continue;
      }
      journal_.push_back(std::move(*u));
    }
  }

  const std::vector<Edit>& edits() const { return edits_; }
  // Holds every recorded edit in order, including the failing one and those after it, so the batch
  // meets the error at the same place as the reference.
  Edits batch() const {
    Edits out;
    for (const Edit& e : edits_) out.push(e);
    return out;
  }
  // The error of the first edit that failed alone, or none.
  const std::optional<TransactionError>& error() const { return error_; }
  // The entries of the edits applied alone, and the editor they left.
  const std::vector<Undo>& journal() const { return journal_; }
  const MoleculeEditor& editor() const { return ref_; }

 private:
  // A uniform draw from 0 to n - 1. `n` must be at least 1: for 0 the unsigned subtraction wraps
  // and the draw covers the whole 32-bit range, which is why callers test for an empty family or
  // list first.
  std::uint32_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(n) - 1)(rng_);
  }
  // True about once in `in` draws, so chance(2) is an even coin and chance(60) is rare.
  bool chance(std::uint32_t in) { return pick(in) == 0; }

  template <class IdT>
  std::size_t existing(const vesk::ir::HandleTable<IdT>& t) const {
    // The table lists its start ids one by one only once existing_written is set. Until then
    // `identity` alone gives how many there were.
    return t.existing_written ? t.existing.size() : t.identity;
  }
  // The handle the batch names the entity with current id `id` by.
  template <class IdT>
  EditHandle<IdT> handle(IdT id) const {
    // Searches by resolving every handle the batch could use and comparing the result with the
    // current id. Start ids come first, creation ordinals second. After atom 0 of a start molecule
    // is removed, current atom 1 is found under handle id 2, because later ids have moved down by
    // one.
    const auto& t = state_.table<IdT>();
    for (std::size_t i = 0; i < existing(t); ++i) {
      const auto h = EditHandle<IdT>::id(IdT(static_cast<std::uint32_t>(i)));
      if (const auto r = state_.resolve(h); r && *r == id) return h;
    }
    // Entities made in the batch have no start id, so they are found by the order in which they
    // were created.
    for (std::size_t k = 0; k < t.created.size(); ++k) {
      const auto h = EditHandle<IdT>::new_(k);
      if (const auto r = state_.resolve(h); r && *r == id) return h;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. Reaching this point means state_ and ref_ no longer agree about which entities
    // live.
    ADD_FAILURE() << "no handle names the entity";
    return EditHandle<IdT>::id(id);
  }
  // A handle that names nothing now: a removed entity or one past the end.
  template <class IdT>
  EditHandle<IdT> dead() {
    // Gathers the handles that once named something and no longer resolve, from the start ids and
    // from the created entities.
    const auto& t = state_.table<IdT>();
    std::vector<EditHandle<IdT>> removed;
    for (std::size_t i = 0; i < existing(t); ++i)
      if (const auto h = EditHandle<IdT>::id(IdT(static_cast<std::uint32_t>(i))); !state_.resolve(h))
        removed.push_back(h);
    for (std::size_t k = 0; k < t.created.size(); ++k)
      if (const auto h = EditHandle<IdT>::new_(k); !state_.resolve(h)) removed.push_back(h);
    // With removed entities at hand, two draws in three take one of them. The rest, and all draws
    // when nothing was removed, go past the end, so both kinds of handle error turn up.
    if (!removed.empty() && !chance(3)) return removed[pick(removed.size())];
    // The next creation ordinal is one past the last one made. The id form below lands on the
    // first or second id after the start range: with 6 start atoms it gives 6 or 7.
    if (chance(2)) return EditHandle<IdT>::new_(t.created.size());
    return EditHandle<IdT>::id(IdT(static_cast<std::uint32_t>(existing(t) + pick(2))));
  }
  // A live entity of a family with `count` entities, by its handle; now and
  // then (`spoil`) a dead handle instead.
  template <class IdT>
  std::optional<std::pair<IdT, EditHandle<IdT>>> live(std::size_t count, bool spoil) {
    // Id 0 is only a placeholder beside a dead handle, and it may not exist, since this branch
    // comes before the empty check. A caller that passes a true `spoil` must check the id against
    // the family's count before reading the entity.
    if (spoil) return std::pair{IdT(0), dead<IdT>()};
    if (count == 0) return std::nullopt;
    const IdT id(pick(count));
    return std::pair{id, handle(id)};
  }
  std::vector<AtomHandle> atoms(const std::vector<AtomId>& ids) const {
    std::vector<AtomHandle> out;
    for (AtomId a : ids) out.push_back(handle(a));
    return out;
  }
  std::vector<LigandHandle> ligands(const std::vector<StereoLigand>& ls) const {
    std::vector<LigandHandle> out;
    for (const StereoLigand& l : ls) out.emplace_back(handle(l.atom_id), l.kind);
    return out;
  }
  // Up to `n` distinct live atoms.
  std::vector<AtomId> some_atoms(std::size_t n) {
    // The set drops repeated draws, so fewer than `n` atoms may come back, and none from an empty
    // molecule. Callers that need two or more check the size.
    std::set<std::uint32_t> out;
    for (std::size_t k = 0; k < n && ref_.atom_count() > 0; ++k) out.insert(pick(ref_.atom_count()));
    std::vector<AtomId> ids;
    for (std::uint32_t a : out) ids.push_back(AtomId(a));
    // The set yields ascending ids; shuffling makes the order in which an edit names its atoms
    // arbitrary.
    std::shuffle(ids.begin(), ids.end(), rng_);
    return ids;
  }
  bool bonded(AtomId a, AtomId b) const {
    // Looks for the pair in either direction, since a bond's atoms may be stored either way round.
    for (std::uint32_t i = 0; i < ref_.bond_count(); ++i) {
      const auto [x, y] = ref_.bond_atoms(BondId(i));
      if ((x == a && y == b) || (x == b && y == a)) return true;
    }
    return false;
  }
  // The value an old field is expected to hold: the stored one, or (one
  // in `wrong`) another.
  NumForm old_num(const NumForm& stored, std::uint32_t wrong = 30) { return chance(wrong) ? Lit(77) : stored; }
  // Gives -2 to 2. This range stays clear of 77, the wrong old value, and of the 55 and -50 the
  // tests below use as marks.
  NumForm some_num() { return Lit(static_cast<std::int64_t>(pick(5)) - 2); }
  bool spoil_handle() { return chance(50); }

  std::optional<Edit> next() {
    // The first roll splits by `others_`: with 5, about 95 in 100 edits are topology removals,
    // atom fields or bond fields, in the ratio 4 to 4 to 2. The remaining 5 go to the switch over
    // the other kinds.
    const std::uint32_t roll = pick(100);
    if (roll >= others_) {
      const std::uint32_t kind = pick(10);
      if (kind < 4) return remove_topology();
      if (kind < 8) return atom_field();
      return bond_field();
    }
    // Draws 0 to 30. Cases 28 and 29 share one body, so adding a molecule constraint is twice as
    // likely as any other kind here, and 30 falls to the default case.
    switch (pick(31)) {
      case 0: {
        std::vector<AtomForm> forms;
        // Adds zero, one or two atoms. An edit with an empty list is kept, since it still has to
        // give one journal entry like any other edit.
        for (std::uint32_t k = pick(3); k > 0; --k) forms.push_back(Tagged(200 + pick(50)));
        return Edit::AddAtoms{std::move(forms)};
      }
      case 1: {
        const auto ab = some_atoms(2);
        // some_atoms gives distinct atoms but knows nothing of bonds, so a pair that is already
        // joined is dropped here.
        if (ab.size() < 2 || bonded(ab[0], ab[1])) return std::nullopt;
        return Edit::AddBonds{{vesk::ir::AddBond{handle(ab[0]), handle(ab[1]), SingleBond()}}};
      }
      case 2: {
        const auto as = some_atoms(1 + pick(3));
        // One edit in 15 passes an empty list. Otherwise the list has one to three atoms, fewer
        // when draws repeat, so lists of several lengths reach the editor.
        return Edit::AddDativeBond{chance(15) ? std::vector<AtomHandle>{} : atoms(as), DativeBondForm{}};
      }
      case 3: {
        const auto d = live<DativeBondId>(ref_.dative_bond_count(), false);
        if (!d) return std::nullopt;
        const auto v = ref_.dative_bond(d->first);
        auto as = atoms(v.donors);
        // Only the donors are shuffled. The acceptor is appended afterwards and so stays last,
        // which keeps its role in the single list of atoms.
        std::shuffle(as.begin(), as.end(), rng_);
        as.push_back(handle(v.acceptor));
        DativeBondForm form = *v.form;
        // One removal in ten claims an order of 9 in place of the stored one. The order changes
        // drawn in the next case write only -2 to 2.
        if (chance(10)) form.order = Lit(9);
        return Edit::RemoveDativeBonds{{DativeBondRemoval{d->second, std::move(as), std::move(form)}}};
      }
      case 4: {
        const auto d = live<DativeBondId>(ref_.dative_bond_count(), spoil_handle());
        if (!d) return std::nullopt;
        // With a spoiled handle the id is the placeholder 0, which is past the end when there are
        // no dative bonds. The check avoids reading a missing form and uses 0 as the old value.
        const NumForm old =
            d->first.index() < ref_.dative_bond_count() ? ref_.dative_bond(d->first).form->order : Lit(0);
        return Edit::ModifyDativeBondField{
            d->second, DativeBondFieldChange{DativeBondFieldChange::Order{old_num(old), some_num()}}};
      }
      case 5: {
        const auto as = some_atoms(2 + pick(2));
        if (as.size() < 2) return std::nullopt;
        return Edit::AddAromaticSystem{atoms(as), AromaticSystemForm{}};
      }
      case 6: {
        const auto s = live<AromaticSystemId>(ref_.aromatic_system_count(), false);
        if (!s) return std::nullopt;
        const auto v = ref_.aromatic_system(s->first);
        return Edit::RemoveAromaticSystems{{AromaticSystemRemoval{s->second, atoms(v.members), *v.form}}};
      }
      case 7: {
        const auto s = live<AromaticSystemId>(ref_.aromatic_system_count(), false);
        if (!s) return std::nullopt;
        return Edit::ModifyAromaticSystemField{s->second,
                                               AromaticSystemFieldChange{AromaticSystemFieldChange::Charge{
                                                   old_num(ref_.aromatic_system(s->first).form->charge), some_num()}}};
      }
      case 8: {
        const auto as = some_atoms(2 + pick(2));
        if (as.size() < 2) return std::nullopt;
        return Edit::AddMulticenterBond{atoms(as), MulticenterBondForm{}};
      }
      case 9: {
        const auto s = live<MulticenterBondId>(ref_.multicenter_bond_count(), false);
        if (!s) return std::nullopt;
        const auto v = ref_.multicenter_bond(s->first);
        return Edit::RemoveMulticenterBonds{{MulticenterBondRemoval{s->second, atoms(v.members), *v.form}}};
      }
      case 10: {
        const auto s = live<MulticenterBondId>(ref_.multicenter_bond_count(), false);
        if (!s) return std::nullopt;
        return Edit::ModifyMulticenterBondField{
            s->second, MulticenterBondFieldChange{MulticenterBondFieldChange::Charge{
                           old_num(ref_.multicenter_bond(s->first).form->charge), some_num()}}};
      }
      case 11: {
        const auto ab = some_atoms(2);
        if (ab.size() < 2) return std::nullopt;
        return Edit::AddNoncovalentBond{{handle(ab[0]), handle(ab[1])}, {}};
      }
      case 12: {
        const auto s = live<NoncovalentBondId>(ref_.noncovalent_bond_count(), false);
        if (!s) return std::nullopt;
        const auto v = ref_.noncovalent_bond(s->first);
        // Names the two atoms in the reverse of their stored order, so the removal has to
        // recognise the pair either way round.
        return Edit::RemoveNoncovalentBonds{
            {NoncovalentBondRemoval{s->second, {handle(v.atoms[1]), handle(v.atoms[0])}, *v.form}}};
      }
      case 13: {
        const auto s = live<NoncovalentBondId>(ref_.noncovalent_bond_count(), false);
        if (!s) return std::nullopt;
        const auto kind = static_cast<NoncovalentBondKind>(pick(5));
        return Edit::ModifyNoncovalentBondField{
            s->second, NoncovalentBondFieldChange{NoncovalentBondFieldChange::Kind_{
                           ref_.noncovalent_bond(s->first).form->kind, NoncovalentBondKindForm::lit(kind)}}};
      }
      case 14: {
        if (ref_.atom_count() == 0) return std::nullopt;
        const AtomId site(pick(ref_.atom_count()));
        // Collects one ligand for each bond at the site. On a chain, site 2 gets atoms 1 and 3
        // from bonds 1 and 2. A site without bonds gets only the hydrogen added below.
        std::vector<StereoLigand> ls;
        for (std::uint32_t b = 0; b < ref_.bond_count(); ++b) {
          const auto [x, y] = ref_.bond_atoms(BondId(b));
          if (x == site) ls.push_back(StereoLigand{y, StereoLigandKind::Atom});
          if (y == site) ls.push_back(StereoLigand{x, StereoLigandKind::Atom});
        }
        // An implicit hydrogen has no atom of its own, so the ligand names the centre instead.
        ls.push_back(StereoLigand{site, StereoLigandKind::ImplicitHydrogen});
        return Edit::AddStereoAtom{handle(site), ligands(ls), StereoAtomForm{}};
      }
      case 15: {
        const auto s = live<StereoAtomId>(ref_.stereo_atom_count(), false);
        if (!s) return std::nullopt;
        const auto v = ref_.stereo_atom(s->first);
        auto ls = ligands(v.ligands);
        // The removal lists the ligands in a shuffled order, while the site and form are given as
        // stored.
        std::shuffle(ls.begin(), ls.end(), rng_);
        return Edit::RemoveStereoAtoms{{StereoAtomRemoval{s->second, handle(v.site), std::move(ls), *v.form}}};
      }
      case 16: {
        const auto s = live<StereoAtomId>(ref_.stereo_atom_count(), false);
        if (!s) return std::nullopt;
        return Edit::ModifyStereoAtomField{
            s->second, StereoAtomFieldChange{StereoAtomFieldChange::Configuration{
                           ref_.stereo_atom(s->first).form->configuration, StereoConfigurationForm::undetermined()}}};
      }
      case 17: {
        const auto b = live<BondId>(ref_.bond_count(), false);
        if (!b) return std::nullopt;
        const auto [x, y] = ref_.bond_atoms(b->first);
        return Edit::AddStereoBond{b->second, ligands({StereoLigand{chance(2) ? x : y, StereoLigandKind::Atom}}),
                                   StereoBondForm{}};
      }
      case 18: {
        const auto s = live<StereoBondId>(ref_.stereo_bond_count(), false);
        if (!s) return std::nullopt;
        const auto v = ref_.stereo_bond(s->first);
        return Edit::RemoveStereoBonds{{StereoBondRemoval{s->second, handle(v.site), ligands(v.ligands), *v.form}}};
      }
      case 19: {
        const auto s = live<StereoBondId>(ref_.stereo_bond_count(), false);
        if (!s) return std::nullopt;
        return Edit::ModifyStereoBondField{
            s->second, StereoBondFieldChange{StereoBondFieldChange::Configuration{
                           ref_.stereo_bond(s->first).form->configuration, StereoConfigurationForm::undetermined()}}};
      }
      case 20: {
        const auto a = live<AtomId>(ref_.atom_count(), false);
        if (!a) return std::nullopt;
        const auto& set = ref_.atom_form(a->first).constraints;
        // A constraint edit is a pair of old and new: old without new removes, new without old
        // adds. An atom that has constraints loses its first one three times in four; otherwise a
        // degree of 0 to 3 is added. The other constraint kinds below follow the same pattern.
        if (!set.empty() && !chance(4)) return Edit::ModifyAtomConstraint{a->second, set.iter()[0], std::nullopt};
        return Edit::ModifyAtomConstraint{a->second, std::nullopt, Degree(Lit(pick(4)))};
      }
      case 21: {
        const auto b = live<BondId>(ref_.bond_count(), false);
        if (!b) return std::nullopt;
        const auto& set = ref_.bond_form(b->first).constraints;
        if (!set.empty() && !chance(4)) return Edit::ModifyBondConstraint{b->second, set.iter()[0], std::nullopt};
        return Edit::ModifyBondConstraint{b->second, std::nullopt, BAro(B(chance(2)))};
      }
      case 22: {
        const auto d = live<DativeBondId>(ref_.dative_bond_count(), false);
        if (!d) return std::nullopt;
        const auto& set = ref_.dative_bond(d->first).form->constraints;
        if (!set.empty()) return Edit::ModifyDativeBondConstraint{d->second, set.iter()[0], std::nullopt};
        return Edit::ModifyDativeBondConstraint{d->second, std::nullopt, DAro(B(true))};
      }
      case 23: {
        const auto s = live<AromaticSystemId>(ref_.aromatic_system_count(), false);
        if (!s) return std::nullopt;
        const auto& set = ref_.aromatic_system(s->first).form->constraints;
        if (!set.empty()) return Edit::ModifyAromaticSystemConstraint{s->second, set.iter()[0], std::nullopt};
        return Edit::ModifyAromaticSystemConstraint{s->second, std::nullopt, ECount(Lit(6))};
      }
      case 24: {
        const auto s = live<MulticenterBondId>(ref_.multicenter_bond_count(), false);
        if (!s) return std::nullopt;
        const auto& set = ref_.multicenter_bond(s->first).form->constraints;
        if (!set.empty()) return Edit::ModifyMulticenterBondConstraint{s->second, set.iter()[0], std::nullopt};
        return Edit::ModifyMulticenterBondConstraint{s->second, std::nullopt,
                                                     vesk::ir::MulticenterBondConstraintFamily::ElectronCount{Lit(2)}};
      }
      case 25: {
        const auto s = live<NoncovalentBondId>(ref_.noncovalent_bond_count(), false);
        if (!s) return std::nullopt;
        const auto& set = ref_.noncovalent_bond(s->first).form->constraints;
        if (!set.empty()) return Edit::ModifyNoncovalentBondConstraint{s->second, set.iter()[0], std::nullopt};
        return Edit::ModifyNoncovalentBondConstraint{
            s->second, std::nullopt, vesk::ir::NoncovalentBondConstraintFamily::Intramolecular{B(chance(2))}};
      }
      case 26: {
        // Both sides absent: a constraint edit that changes nothing.
        const auto s = live<StereoAtomId>(ref_.stereo_atom_count(), false);
        if (!s) return std::nullopt;
        return Edit::ModifyStereoAtomConstraint{s->second, std::nullopt, std::nullopt, std::nullopt};
      }
      case 27: {
        const auto s = live<StereoBondId>(ref_.stereo_bond_count(), false);
        if (!s) return std::nullopt;
        return Edit::ModifyStereoBondConstraint{s->second, std::nullopt, std::nullopt, std::nullopt};
      }
      case 28:
      case 29: {
        // The ids inside a molecule constraint are positions in the handle list beside it, not
        // atoms of the molecule. Ids 0 and 1 of the charge sum therefore mean the first and second
        // handle, whichever atoms those name.
        const auto as = some_atoms(2);
        if (as.empty()) return std::nullopt;
        if (as.size() == 2 && chance(2))
          return Edit::AddMoleculeConstraint{
              ConstraintEdit{ChargeSum(std::vector{AtomId(0), AtomId(1)}, 0), atoms(as), {}, {}, {}, {}, {}, {}, {}}};
        return Edit::AddMoleculeConstraint{ConstraintEdit{
            Constraint(Constraint::Atom{AtomId(0), Valence(Lit(3))}), {handle(as[0])}, {}, {}, {}, {}, {}, {}, {}}};
      }
      default: {
        // An atom leaf of the list, named through its atom's handle; now and
        // then one the list does not hold.
        std::vector<Constraint::Atom> leaves;
        // Looks only at top-level entries that are atom constraints; entries of other kinds are
        // passed over.
        for (const Constraint& c : ref_.constraints().entries())
          if (const auto* leaf = c.get_if<Constraint::Atom>()) leaves.push_back(*leaf);
        if (leaves.empty()) return std::nullopt;
        const Constraint::Atom leaf = leaves[pick(leaves.size())];
        // One time in eight the form is replaced by a valence of 99, so the edit names a
        // constraint the list is not expected to hold.
        const AtomConstraintForm form = chance(8) ? Valence(Lit(99)) : leaf.form;
        return Edit::RemoveMoleculeConstraint{ConstraintEdit{
            Constraint(Constraint::Atom{AtomId(0), form}), {handle(leaf.id)}, {}, {}, {}, {}, {}, {}, {}}};
      }
    }
  }

  std::optional<Edit> remove_topology() {
    // Builds a removal of up to two random atoms and perhaps one bond, then rarely spoils it. Each
    // list may stay empty.
    Edit::RemoveTopology r;
    if (chance(12)) return r;  // names nothing
    for (AtomId a : some_atoms(pick(3))) r.atoms.push_back(handle(a));
    if (ref_.bond_count() > 0 && chance(3)) {
      const BondId b(pick(ref_.bond_count()));
      r.bonds.push_back(handle(b));
      // A bond and one of its atoms together.
      const AtomHandle end = handle(ref_.bond_atoms(b).first);
      // An end that is already listed is not added again. Repeats are drawn on their own below at
      // a much lower rate, and without this check they would be more common than that.
      if (chance(3) && std::ranges::find(r.atoms, end) == r.atoms.end()) r.atoms.push_back(end);
    }
    if (chance(60)) r.atoms.push_back(dead<AtomId>());
    if (chance(60) && !r.atoms.empty()) r.atoms.push_back(r.atoms.front());  // a repeat
    if (chance(60)) r.bonds.push_back(dead<BondId>());
    return r;
  }

  std::optional<Edit> atom_field() {
    const auto a = live<AtomId>(ref_.atom_count(), spoil_handle());
    if (!a) return std::nullopt;
    // A spoiled handle comes with placeholder id 0, which may lie past the end or name an
    // unrelated atom. No form is read then, and the old and new charges are arbitrary, because the
    // handle itself should be refused.
    if (a->first.index() >= ref_.atom_count() || !state_.resolve(a->second))
      return Edit::ModifyAtomField{a->second, AtomFieldChange{AtomFieldChange::Charge{Lit(0), Lit(1)}}};
    // The charge, hydrogen and lone pair changes take their old value through old_num and so are
    // wrong about once in 30. Element, isotope mass and unpaired electrons give the stored value.
    // The new value may equal the old, so some edits change nothing.
    const AtomForm& f = ref_.atom_form(a->first);
    switch (pick(6)) {
      case 0:
        return Edit::ModifyAtomField{
            a->second, AtomFieldChange{AtomFieldChange::Element{f.element, El(chance(2) ? Element::N : Element::C)}}};
      case 1:
        return Edit::ModifyAtomField{a->second, AtomFieldChange{AtomFieldChange::IsotopeMass{
                                                    f.isotope_mass, chance(2) ? IsotopeMassForm::natural()
                                                                              : IsotopeMassForm::lit(12 + pick(3))}}};
      case 2:
        return Edit::ModifyAtomField{a->second,
                                     AtomFieldChange{AtomFieldChange::Charge{old_num(f.charge), some_num()}}};
      case 3:
        return Edit::ModifyAtomField{a->second, AtomFieldChange{AtomFieldChange::ImplicitHydrogens{
                                                    old_num(f.implicit_hydrogens), Lit(pick(4))}}};
      case 4:
        return Edit::ModifyAtomField{a->second,
                                     AtomFieldChange{AtomFieldChange::LonePairs{old_num(f.lone_pairs), Lit(pick(3))}}};
      default: {
        // The second number is kept one above the first: 0 goes with 1, and 2 with 3.
        const std::int64_t n = pick(3);
        return Edit::ModifyAtomField{a->second, AtomFieldChange{AtomFieldChange::UnpairedElectrons{
                                                    f.unpaired_electrons, UnpairedElectronsForm{Lit(n), Lit(n + 1)}}}};
      }
    }
  }

  std::optional<Edit> bond_field() {
    const auto b = live<BondId>(ref_.bond_count(), spoil_handle());
    if (!b) return std::nullopt;
    // The same guard as for atoms: a dead handle gets a fixed order change from 1 to 2 instead of
    // one read from a bond.
    if (b->first.index() >= ref_.bond_count() || !state_.resolve(b->second))
      return Edit::ModifyBondField{b->second, BondFieldChange{BondFieldChange::Order{Lit(1), Lit(2)}}};
    const BondForm& f = ref_.bond_form(b->first);
    switch (pick(3)) {
      case 0:
        return Edit::ModifyBondField{b->second,
                                     BondFieldChange{BondFieldChange::Order{old_num(f.order), Lit(1 + pick(3))}}};
      case 1:
        return Edit::ModifyBondField{b->second,
                                     BondFieldChange{BondFieldChange::Charge{old_num(f.charge), some_num()}}};
      default: {
        const std::int64_t n = pick(3);
        return Edit::ModifyBondField{b->second, BondFieldChange{BondFieldChange::UnpairedElectrons{
                                                    f.unpaired_electrons, UnpairedElectronsForm{Lit(n), Lit(n + 1)}}}};
      }
    }
  }

  // A reference to the caller's generator, which must outlive the maker. Draws made here advance
  // the sequence the test itself uses afterwards.
  std::mt19937& rng_;
  // A copy of the start editor, so making a batch leaves the caller's editor alone. It must stay
  // declared before state_, since members are initialised in declaration order and state_ is built
  // from it.
  MoleculeEditor ref_;
  // Maps the batch's handles to current ids. It is passed to every apply on ref_, and a fresh one
  // in between would lose the created entities and the shifts from removals.
  ApplicationState state_;
  std::uint32_t others_;
  std::vector<Edit> edits_;
  // One entry for each edit that succeeded, in order. Without an error, entry i belongs to edit i,
  // and the suffix check below relies on that.
  std::vector<Undo> journal_;
  std::optional<TransactionError> error_;
};

// Both editors hold the same content, and build to the same molecule (or
// fail to build alike).
void ExpectSameState(const MoleculeEditor& a, const MoleculeEditor& b) {
  // Compares the digests first, then the molecules built from each editor, so a difference the
  // digest misses can still show.
  EXPECT_EQ(editor_digest(a), editor_digest(b));
  auto x = a.snapshot();
  auto y = b.snapshot();
  // Must hold before the values are read: if only one editor built, the other would have no
  // molecule to compare. A fatal failure leaves this helper only, and the calling test goes on.
  ASSERT_EQ(x.has_value(), y.has_value());
  if (x) {
    EXPECT_EQ(*x, *y);
  }
}

Result UndoOneByOne(MoleculeEditor& ed, std::vector<Undo> journal) {
  // Newest entry first, because an entry fits only the state right after its own edit. The first
  // refusal ends the loop, with the newer entries undone and the older ones still in place.
  for (auto it = journal.rbegin(); it != journal.rend(); ++it)
    if (auto r = ed.apply_undo(std::move(*it)); !r) return r;
  return {};
}

// The edits applied alone without a journal: the first error, or none.
std::optional<TransactionError> ApplyOneByOne(MoleculeEditor& ed, const std::vector<Edit>& edits) {
  // One state serves the whole list, as in a batch, so handles keep their meaning from the first
  // edit to the last.
  ApplicationState s = ApplicationState::new_(ed);
  for (const Edit& e : edits)
    if (auto r = ed.apply_edit(e, s); !r) return r.error();
  return std::nullopt;
}

Molecule MixedMolecule(std::mt19937& rng) { return RandomMolecule(rng, 10); }

// Names an atom by its id at the start of the batch, whatever its current id has become.
AtomHandle A(std::uint32_t i) { return AtomHandle::id(AtomId(i)); }
BondHandle Bd(std::uint32_t i) { return BondHandle::id(BondId(i)); }
// The edit holds only if the atom's charge equals `old` when its turn comes, so successive changes
// have to chain: 0 to 1, then 1 to 2.
Edit Charge(AtomHandle a, std::int64_t old, std::int64_t now) {
  return Edit::ModifyAtomField{a, AtomFieldChange{AtomFieldChange::Charge{Lit(old), Lit(now)}}};
}
Edit Order(BondHandle b, std::int64_t old, std::int64_t now) {
  return Edit::ModifyBondField{b, BondFieldChange{BondFieldChange::Order{Lit(old), Lit(now)}}};
}
Edit Remove(std::vector<AtomHandle> atoms, std::vector<BondHandle> bonds = {}) {
  return Edit::RemoveTopology{std::move(atoms), std::move(bonds)};
}

// Named cases on a chain of six neutral carbons (bond i joins atoms i and
// i + 1): runs whose field changes name entities created in the batch, taken
// by the run, past the batch's start or not holding the old value. Each
// batch gives the named outcome, as its edits one at a time do.
TEST(MixedBatches, FieldChangesInsideRunsNameEntitiesAsTheBatchSeesThem) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    std::string outcome;
  };
  // Ordinal 0 is the first atom or bond the batch creates. The handle can be written down before
  // the edit that makes it, and it fails to resolve if used earlier.
  const AtomHandle new_atom = AtomHandle::new_(0);
  const BondHandle new_bond = BondHandle::new_(0);
  const Edit add_atom = Edit::AddAtoms{{Tagged(9)}};
  const Edit add_bond = Edit::AddBonds{{vesk::ir::AddBond{A(5), new_atom, SingleBond()}}};
  // Handle errors print the batch's handle, while precondition errors print the current id. Bond 4
  // becomes bond 1 once atoms 0 and 2 have taken bonds 0, 1 and 2. The added atom starts as 6 and
  // becomes 5, then 4, as atoms 0 and 3 go. The range of 6 counts the start atoms, even after one
  // was removed.
  const std::vector<Case> cases = {
      {"a bond added in the batch changed, then taken with its new atom",
       {add_atom, add_bond, Remove({A(0)}), Order(new_bond, 1, 2), Remove({new_atom}), Charge(A(5), 0, 3)},
       "ok"},
      {"a new atom changed after the run took it",
       {add_atom, Remove({A(1)}), Remove({new_atom}), Charge(new_atom, 9, 1)},
       "atom handle 0 refers to a removed entity"},
      {"a bond the run took with its atom",
       {Remove({A(2)}), Charge(A(3), 0, 1), Remove({A(4)}), Order(Bd(1), 1, 2)},
       "bond handle 1 refers to a removed entity"},
      {"an atom past the batch's start",
       {Remove({A(0)}), Charge(A(6), 0, 1), Remove({A(1)})},
       "atom handle 6 is out of range for 6 entries"},
      {"a new bond not made yet",
       {Remove({A(0)}), Order(new_bond, 1, 2), Remove({A(1)})},
       "bond handle 0 is out of range for 0 entries"},
      {"an old value the bond does not hold, named by its id after two removals",
       {Remove({A(0)}), Remove({A(2)}),
        Edit::ModifyBondField{Bd(4), BondFieldChange{BondFieldChange::Charge{Lit(5), Lit(0)}}}},
       "precondition failed: old state does not match current (bond 1, field charge)"},
      {"an old value the new atom does not hold, after the run changed it",
       {add_atom, Remove({A(0)}), Charge(new_atom, 9, 4), Remove({A(3)}), Charge(new_atom, 9, 5)},
       "precondition failed: old state does not match current (atom 4, field charge)"},
      {"an atom changed twice and taken, its neighbour's bond changed and taken after it",
       {Remove({A(0)}), Charge(A(2), 0, 1), Charge(A(2), 1, 2), Order(Bd(2), 1, 3), Remove({A(2)}), Remove({}, {}),
        Remove({}, {Bd(4)})},
       "ok"},
  };
  const Molecule m = Molecule::from_entries(ChainEntries(6));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Edits batch;
    for (const Edit& e : c.edits) batch.push(e);
    // The reference run, one journaled edit at a time. Its entries and final state are what the
    // transaction has to match.
    MoleculeEditor one(m);
    std::vector<Undo> entries;
    std::optional<TransactionError> alone;
    {
      ApplicationState s = ApplicationState::new_(one);
      for (const Edit& e : c.edits) {
        auto u = one.apply_edit_with_undo(e, s);
        if (!u) {
          alone = u.error();
          break;
        }
        entries.push_back(std::move(*u));
      }
    }
    EXPECT_EQ(alone ? alone->message() : "ok", c.outcome);
    // Each way of applying starts from a fresh editor on the same molecule, so no run sees the
    // changes of another.
    auto applied = MoleculeEditor(m).apply(batch);
    EXPECT_EQ(applied ? "ok" : applied.error().message(), c.outcome);
    MoleculeEditor ed(m);
    auto t = ed.transact(batch);
    EXPECT_EQ(t ? "ok" : t.error().message(), c.outcome);
    // A failed transaction must leave the editor as it was, including the edits before the failing
    // one. There is nothing to roll back, so the case ends here.
    if (!t) {
      ExpectSameState(ed, MoleculeEditor(m));
      continue;
    }
    EXPECT_EQ(t->journal, entries);
    ExpectSameState(ed, one);
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
    ExpectSameState(ed, MoleculeEditor(m));
  }
}

TEST(MixedBatches, ActAsTheirEditsOneByOneAndRollBackAsTheirEntries) {
  // The seed is fixed, so a failing round comes back on a rerun. The standard fixes the
  // generator's output but not that of the distributions, so another standard library may draw
  // other batches.
  std::mt19937 rng(20261216);
  int succeeded = 0, failed = 0;
  for (int round = 0; round < 700; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Molecule m = MixedMolecule(rng);
    const MoleculeEditor start(m);
    const std::int64_t before = editor_digest(start);
    // One round in three draws only 5 in 100 edits from the other kinds, which leaves long runs of
    // removals and field changes. The other rounds mix in 35 in 100 and break those runs up.
    BatchMaker maker(rng, start, round % 3 == 0 ? 5 : 35);
    maker.make(4 + std::uniform_int_distribution<std::size_t>(0, 24)(rng));
    const Edits batch = maker.batch();
    SCOPED_TRACE(vesk::debug(batch));

    // Without a journal.
    MoleculeEditor plain(m);
    // Applies the edits without journaling, while the maker applied them with it. Both ways must
    // stop at the same error.
    const std::optional<TransactionError> plain_error = ApplyOneByOne(plain, maker.edits());
    ASSERT_EQ(plain_error, maker.error());
    auto applied = MoleculeEditor(m).apply(batch);
    if (maker.error()) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error(), *maker.error());
    } else {
      ASSERT_TRUE(applied) << applied.error().message();
      ExpectSameState(*applied, plain);
    }

    // Journaled: the same error (the editor back where it was), or the
    // same entries and state.
    MoleculeEditor ed(m);
    auto t = ed.transact(batch);
    if (maker.error()) {
      ++failed;
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), *maker.error());
      // The digest and the built molecule must both be those of the start, so no edit made before
      // the failing one may remain.
      EXPECT_EQ(editor_digest(ed), before);
      ExpectSameState(ed, start);
      continue;
    }
    ++succeeded;
    ASSERT_TRUE(t) << t.error().message();
    // Checked before the loop, which indexes both journals by the same position.
    ASSERT_EQ(t->journal.size(), maker.journal().size());
    for (std::size_t i = 0; i < t->journal.size(); ++i) EXPECT_EQ(t->journal[i], maker.journal()[i]) << "entry " << i;
    ExpectSameState(ed, maker.editor());
    // Taken before any rollback of `ed` and compared at the end, to show that undoing the batch
    // does not reach into a molecule already built.
    const auto built = ed.snapshot();

    // Either journal, with the digest of either editor, rolls back either
    // editor (they hold one content).
    const Transaction alone{maker.journal(), MoleculeEditor(maker.editor()).content_digest(), false};
    {
      // Editor and transaction are both copied, because the rollback changes the one and uses up
      // the other, and `ed` and `t` are needed again below.
      MoleculeEditor other = maker.editor();
      ASSERT_EQ(Message(Transaction(*t).rollback(other)), "ok");
      ExpectSameState(other, start);
      MoleculeEditor mine = ed;
      ASSERT_EQ(Message(Transaction(alone).rollback(mine)), "ok");
      ExpectSameState(mine, start);
    }

    // A suffix of the journal undoes to the state after the prefix.
    {
      // Both ends are included: 0 undoes the whole journal, and the full size leaves an empty
      // suffix that must change nothing.
      const std::size_t k = std::uniform_int_distribution<std::size_t>(0, t->journal.size())(rng);
      MoleculeEditor prefix(m);
      // Entry k belongs to edit k, so undoing the entries from k on must give the state left by
      // the first k edits. For k = 3 the prefix applies edits 0 to 2.
      ASSERT_FALSE(ApplyOneByOne(
          prefix, std::vector<Edit>(maker.edits().begin(), maker.edits().begin() + static_cast<std::ptrdiff_t>(k))));
      MoleculeEditor cut = ed;
      std::vector<Undo> suffix(t->journal.begin() + static_cast<std::ptrdiff_t>(k), t->journal.end());
      ASSERT_EQ(Message(vesk::ir::transact::rollback_journal(cut, std::move(suffix))), "ok");
      ExpectSameState(cut, prefix);
    }

    // An edit in between: the rollback is refused and changes nothing; once
    // it is undone the same transaction rolls back.
    if (ed.atom_count() > 0) {
      const AtomId a(0);
      const NumForm charge = ed.atom_form(a).charge;
      // The old value is read from the atom, so this change is accepted, and it moves the editor
      // away from the content the transaction recorded.
      ASSERT_TRUE(ed.apply_modify_atom_field(a, AtomFieldChange{AtomFieldChange::Charge{charge, Lit(55)}}));
      const std::int64_t changed = editor_digest(ed);
      // The refusal must leave the transaction whole as well as the editor, since the same `t` is
      // rolled back further down.
      EXPECT_EQ(Message(t->rollback(ed)), "rollback journal does not match editor state");
      EXPECT_EQ(editor_digest(ed), changed);
      // Putting the old charge back restores the content, and the digest with it, so the
      // transaction fits again.
      ASSERT_TRUE(ed.apply_modify_atom_field(a, AtomFieldChange{AtomFieldChange::Charge{Lit(55), charge}}));
    }
    // Undone entry by entry on a copy, to compare with the rollback of the whole transaction on
    // `ed`.
    MoleculeEditor undone = ed;
    ASSERT_EQ(Message(UndoOneByOne(undone, t->journal)), "ok");
    ASSERT_EQ(Message(std::move(*t).rollback(ed)), "ok");
    EXPECT_EQ(editor_digest(ed), before);
    ExpectSameState(ed, undone);
    ExpectSameState(ed, start);
    // Neither the molecule the editor was made from nor what the batch built
    // is touched by the batch or its rollback.
    EXPECT_EQ(editor_digest(MoleculeEditor(m)), before);
    const auto again = maker.editor().snapshot();
    ASSERT_EQ(built.has_value(), again.has_value());
    if (built) {
      EXPECT_EQ(*built, *again);
    }
  }
  // Floors on both outcomes: should the maker's batches come to nearly always succeed or nearly
  // always fail, the test would fail rather than pass while checking one side only.
  EXPECT_GT(succeeded, 200);
  EXPECT_GT(failed, 100);
}

// Two batches stacked on one editor (the second made for the state the
// first leaves, its field changes tracked by a digest taken already), rolled
// back newest first, each to the state its batch started from.
TEST(MixedBatches, StackedTransactionsRollBackNewestFirst) {
  std::mt19937 rng(4242);
  int stacked = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const Molecule m = MixedMolecule(rng);
    MoleculeEditor ed(m);
    // Taking the digest here, before the first batch, means the batches that follow run on an
    // editor whose digest was already asked for.
    const std::int64_t first_start = editor_digest(ed);
    BatchMaker first(rng, ed, 20);
    first.make(10);
    // Only rounds whose first batch succeeds are of use, since the second needs a standing
    // transaction beneath it.
    if (first.error()) continue;
    auto t1 = ed.transact(first.batch());
    ASSERT_TRUE(t1) << t1.error().message();
    const MoleculeEditor middle = ed;
    // Made from the editor as the first batch left it, so its handles start afresh: an atom the
    // first batch created is now named by a plain id.
    BatchMaker second(rng, ed, 10);
    second.make(12);
    SCOPED_TRACE(vesk::debug(second.batch()));
    auto t2 = ed.transact(second.batch());
    if (second.error()) {
      ASSERT_FALSE(t2);
      EXPECT_EQ(t2.error(), *second.error());
      ExpectSameState(ed, middle);
    } else {
      ++stacked;
      ASSERT_TRUE(t2) << t2.error().message();
      ExpectSameState(ed, second.editor());
      // The older transaction is refused while the newer one stands (and
      // changed something).
      if (editor_digest(ed) != editor_digest(middle)) {
        EXPECT_EQ(Message(t1->rollback(ed)), "rollback journal does not match editor state");
      }
      ASSERT_EQ(Message(std::move(*t2).rollback(ed)), "ok");
      ExpectSameState(ed, middle);
    }
    // Runs in both cases. Whether the second batch failed or was rolled back, the editor is back
    // at `middle`, which is the state the first transaction expects.
    ASSERT_EQ(Message(std::move(*t1).rollback(ed)), "ok");
    EXPECT_EQ(editor_digest(ed), first_start);
    auto restored = ed.snapshot();
    // The restored editor must also build, and the molecule must equal the one the round began
    // with.
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, m);
  }
  EXPECT_GT(stacked, 100);
}

// A journal with one entry spoiled (a field change's id past the end or an
// old value its entity does not hold then, a removal record outside the
// restored range, a constraint record that does not fit): rolled back
// together it stops where undoing one entry at a time stops, with the same
// error and state.
TEST(MixedBatches, ASpoiledEntryStopsTheRollbackWhereItStands) {
  std::mt19937 rng(777);
  int spoiled = 0;
  for (int round = 0; round < 500; ++round) {
    const Molecule m = MixedMolecule(rng);
    BatchMaker maker(rng, MoleculeEditor(m), 10);
    maker.make(16);
    // A failed batch has no transaction, and an empty journal has no entry to spoil. Such rounds
    // are passed over and not counted.
    if (maker.error() || maker.journal().empty()) continue;
    MoleculeEditor ed(m);
    auto t = ed.transact(maker.batch());
    ASSERT_TRUE(t);
    std::vector<Undo> journal = t->journal;
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, journal.size() - 1)(rng);
    // Chooses between the two ways to spoil an entry: an id far past the end (1 << 20 is 1048576)
    // or contents that do not match.
    const bool far = std::uniform_int_distribution<int>(0, 1)(rng) == 0;
    Undo& entry = journal[at];
    // Charge -50 lies outside what the maker writes, so the entry's claim about the current value
    // does not hold.
    if (auto* a = std::get_if<Undo::ModifyAtomField>(&entry.entry)) {
      if (far)
        a->id = AtomId(1u << 20);
      else
        a->change = AtomFieldChange{AtomFieldChange::Charge{Lit(-50), Lit(0)}};
    } else if (auto* b = std::get_if<Undo::ModifyBondField>(&entry.entry)) {
      if (far)
        b->id = BondId(1u << 20);
      else
        b->change = BondFieldChange{BondFieldChange::Charge{Lit(-50), Lit(0)}};
    } else if (auto* u = std::get_if<Undo::RemoveTopology>(&entry.entry)) {
      // An entry that removed no atoms has no record to push out of range, so it takes the other
      // way: a constraint record whose position, 1048576, is far beyond the list.
      if (far && !u->atoms.empty())
        u->atoms.back().id = AtomId(1u << 20);
      else
        u->cascaded.removed.push_back(
            vesk::ir::RemovedConstraint{Constraint(Constraint::Atom{AtomId(0), Valence(Lit(1))}), 1u << 20});
    } else {
      // Entries of other kinds are left alone and the round is not counted, so the total below
      // covers spoiled journals only.
      continue;
    }
    ++spoiled;
    SCOPED_TRACE(testing::Message() << "round " << round << ", entry " << at << " of " << journal.size());
    // Copied before the joint rollback changes `ed`, so both ways start from the same state.
    MoleculeEditor alone = ed;
    const Result by_entry = UndoOneByOne(alone, journal);
    const Result together = vesk::ir::transact::rollback_journal(ed, std::move(journal));
    EXPECT_EQ(Message(together), "rollback journal does not match editor state");
    EXPECT_EQ(Message(together), Message(by_entry));
    // Neither editor is back at its start. The entries newer than the spoiled one are undone and
    // the older ones are not, and both ways must stop in that same partial state.
    ExpectSameState(ed, alone);
  }
  // Makes sure that enough rounds reached the comparison, since many are skipped above.
  EXPECT_GT(spoiled, 150);
}

}  // namespace
