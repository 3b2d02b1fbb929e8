// Handle resolution and check-first application of edits.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "journal_capture.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/base/try.hpp"
#include "vesk/graph/ids.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"
#include "vesk/ir/editor/editor.hpp"
#include "vesk/ir/editor/journal.hpp"
#include "vesk/ir/entity/family.hpp"

namespace vesk::ir {

namespace {

using Result = std::expected<void, TransactionError>;

// Applies edits to a molecule editor, resolving each handle to the entity's present id and
// comparing recorded old values with the stored ones before they are replaced. `apply` walks the
// batch in order through `apply_edit_impl` and hands runs of topology removals to
// `apply_removal_run`. Both share one `ApplicationState`: creations are recorded in it and
// removals renumber it, so later handles still find their entities. Field and constraint writes
// pass through `tracked_change`, which keeps the digest sums in step with the content. Failed
// checks come back as a `TransactionError`, and a non-null `Undo` pointer makes the same path
// record how to reverse the edit.
TransactionError precondition_failed() { return TransactionError{TransactionError::PreconditionFailed{}}; }

// Renumbers one family's table after a removal. Slots keep their positions, because a handle's
// number is the position; just the id inside changes. With 4 entities and id 1 removed, the slots
// 0, 1, 2, 3 become 0, none, 1, 2, so the handle for id 3 now resolves to 2.
template <class IdT>
void compact_table(HandleTable<IdT>& t, const IdCompaction& c) {
  // Until the first compaction each existing id maps to itself and `identity` alone stands for the
  // table. The slots must be written out before the loop below, or the renumbering would have
  // nothing to act on.
  if (!t.existing_written) {
    t.existing.reserve(t.identity);
    for (std::size_t i = 0; i < t.identity; ++i) t.existing.emplace_back(IdT(static_cast<std::uint32_t>(i)));
    t.existing_written = true;
  }
  // An emptied slot is skipped, so a removed entity stays removed through later compactions and
  // does not take over another entity's id.
  for (auto* slots : {&t.existing, &t.created})
    for (auto& slot : *slots)
      if (slot) slot = c.compact(*slot);
}

}  // namespace

// ---------------------------------------------------------------------------
// Application state

ApplicationState ApplicationState::new_(const MoleculeEditor& e) {
  ApplicationState s;
  for_each_family([&](auto fam) {
    using Fam = decltype(fam);
    // Fixes the range of `Id` handles at the count before the first edit. Entities the batch
    // creates are outside this table and are reached through `New` handles.
    std::get<HandleTable<typename Fam::Id>>(s.tables_).identity = Fam::count(e);
  });
  return s;
}

// Turns a handle into the entity's id as of now. An `Id` handle before any compaction needs just a
// range check; after one, and for each `New` handle, the slot at the handle's number holds the
// answer. A result is good until the next removal renumbers the family, so it should not be kept
// across edits.
template <class IdT>
std::expected<IdT, TransactionError> ApplicationState::resolve(const EditHandle<IdT>& h) const {
  const HandleTable<IdT>& t = table<IdT>();
  const std::uint64_t index = h.number();
  if (h.kind() != EditHandle<IdT>::Kind::New && !t.existing_written) {
    // The comparison is made on the 64-bit number before it is narrowed, so a huge number cannot
    // wrap round to a valid id. Handle 7 with 5 entities reports handle 7 and length 5.
    if (index >= t.identity)
      return std::unexpected(
          TransactionError{TransactionError::HandleOutOfRange{FamilyOf<IdT>::kind, index, t.identity}});
    return IdT(static_cast<std::uint32_t>(index));
  }
  // For a `New` handle the length in the error is the number of entities created so far, so a
  // handle to something a later edit creates is out of range at this point.
  const auto& slots = h.kind() == EditHandle<IdT>::Kind::New ? t.created : t.existing;
  if (index >= slots.size())
    return std::unexpected(
        TransactionError{TransactionError::HandleOutOfRange{FamilyOf<IdT>::kind, index, slots.size()}});
  // The slot exists but was emptied by a compaction: the entity was there and has been removed,
  // which is a different error from a number that was never valid.
  if (!slots[index])
    return std::unexpected(TransactionError{TransactionError::RemovedHandle{FamilyOf<IdT>::kind, index}});
  return *slots[index];
}

// `resolve` is defined in this source file, so these instantiations are what other translation
// units link against. A new family needs its own line here.
template std::expected<AtomId, TransactionError> ApplicationState::resolve(const AtomHandle&) const;
template std::expected<BondId, TransactionError> ApplicationState::resolve(const BondHandle&) const;
template std::expected<DativeBondId, TransactionError> ApplicationState::resolve(const DativeBondHandle&) const;
template std::expected<AromaticSystemId, TransactionError> ApplicationState::resolve(const AromaticSystemHandle&) const;
template std::expected<MulticenterBondId, TransactionError> ApplicationState::resolve(
    const MulticenterBondHandle&) const;
template std::expected<NoncovalentBondId, TransactionError> ApplicationState::resolve(
    const NoncovalentBondHandle&) const;
template std::expected<StereoAtomId, TransactionError> ApplicationState::resolve(const StereoAtomHandle&) const;
template std::expected<StereoBondId, TransactionError> ApplicationState::resolve(const StereoBondHandle&) const;

// Keeps the order and kind of the ligands and replaces each atom handle by its present id. The
// first handle that fails ends the call and its error is returned; no partial list gets out.
std::expected<std::vector<StereoLigand>, TransactionError> ApplicationState::stereo_ligands(
    std::span<const LigandHandle> ligands) const {
  std::vector<StereoLigand> out;
  out.reserve(ligands.size());
  for (const auto& [h, kind] : ligands) {
    auto a = atom(h);
    if (!a) return std::unexpected(std::move(a.error()));
    out.push_back(StereoLigand{*a, kind});
  }
  return out;
}

// Lends this state's `resolve` to the constraint as a callback, so handles inside a constraint go
// through the same lookup as those of any other edit.
std::expected<Constraint, TransactionError> ApplicationState::resolve_constraint(ConstraintEdit c) const {
  return std::move(c).resolve<TransactionError>([this](const auto& h) { return resolve(h); });
}

// Has to run once after each removal, with the compaction of that removal. Left out, later handles
// would resolve to old numbers; run twice, they would be shifted twice. All families are visited
// because one compaction carries removed ids for each of them.
void ApplicationState::compact(const IdCompaction& c) {
  std::apply([&c](auto&... t) { (compact_table(t, c), ...); }, tables_);
}

// Works on resolved ids, so callers resolve first. `insert` reports false for an id already seen:
// with 4, 7, 4 the third one fails. An empty list passes.
template <class IdT>
std::expected<void, TransactionError> ensure_unique(std::span<const IdT> ids) {
  std::unordered_set<std::uint32_t> seen;
  seen.reserve(ids.size());
  for (IdT id : ids)
    if (!seen.insert(id.value).second)
      return std::unexpected(TransactionError{TransactionError::DuplicateRemoval{FamilyOf<IdT>::kind}});
  return {};
}
template Result ensure_unique(std::span<const AtomId>);
template Result ensure_unique(std::span<const BondId>);
template Result ensure_unique(std::span<const DativeBondId>);
template Result ensure_unique(std::span<const AromaticSystemId>);
template Result ensure_unique(std::span<const MulticenterBondId>);
template Result ensure_unique(std::span<const NoncovalentBondId>);
template Result ensure_unique(std::span<const StereoAtomId>);
template Result ensure_unique(std::span<const StereoBondId>);

// ---------------------------------------------------------------------------
// Checked field and constraint changes

namespace {

// Sets the field to the change's new value when it matches the old one.
template <class Field, class Case>
bool set_if_equiv(Field& field, Case& c) {
  // Both values are left untouched on a mismatch; `c.new_` is moved from after the match has been
  // established.
  if (!equiv(field, c.old)) return false;
  field = std::move(c.new_);
  return true;
}
template <class Field, class Case>
bool set_if_equal(Field& field, Case& c) {
  // Used for electron counts and noncovalent kinds, which have to match as written: an equivalent
  // value in another spelling does not pass as the expected old one.
  if (!(field == c.old)) return false;
  field = std::move(c.new_);
  return true;
}

// Serves aromatic systems and multicenter bonds, whose change types have the same three cases.
// Electrons are matched by equality, the other two by equivalence, in line with how
// `update_changes` compares them.
template <class Form, class Change>
bool change_electron_system(Form& f, Change& change) {
  using C = Change;
  return std::visit(Overload{[&f](typename C::Electrons& c) { return set_if_equal(f.electrons, c); },
                             [&f](typename C::Charge& c) { return set_if_equiv(f.charge, c); },
                             [&f](typename C::UnpairedElectrons& c) { return set_if_equiv(f.unpaired_electrons, c); }},
                    change.change);
}

// The set does the comparing and the writing in one call; a false answer becomes a failed
// precondition with no entity named yet, which `modify_at` fills in.
template <class Set, class Entry>
Result compare_and_set(Set& set, std::optional<Entry> old, std::optional<Entry> new_) {
  if (!set.compare_and_set(old, std::move(new_))) return std::unexpected(precondition_failed());
  return {};
}

Result ok_or_precondition(bool ok) {
  if (!ok) return std::unexpected(precondition_failed());
  return {};
}

}  // namespace

// A change that fails leaves the entity as it was, so only a change that
// succeeds moves its term.
template <class Change>
Result MoleculeEditor::tracked_change(EntityKind kind, std::uint32_t id, Change change) {
  // A write into a shared part it defers to sums that part first.
  const bool into_shared = kind == EntityKind::Atom   ? id < atoms_->size()
                           : kind == EntityKind::Bond ? id < bonds_->size()
                                                      : true;
  // Settling comes before the change, since afterwards the shared part could no longer be summed
  // as it was. Atoms and bonds at or beyond the shared size skip this step; the other families
  // take it each time.
  if (into_shared) digest_settle(kind);
  // With no sum kept for this kind there is nothing to adjust, so the two term computations are
  // skipped.
  if (!tracks(kind)) return change();
  // The old term has to be read before `change` runs, because it is computed from the stored
  // entity.
  const std::uint64_t before = digest_term(kind, id);
  Result r = change();
  // Swaps the entity's old term for its new one without summing the others again. The arithmetic
  // is unsigned and may wrap: a sum of 100 with a term going from 30 to 12 still ends at 82. A
  // failed change skips this.
  if (r) digest_sums_[part_of(kind)] += digest_term(kind, id) - before;
  return r;
}

// Dispatches on the case the change holds and returns false, with the form unchanged, when the
// stored value is not equivalent to the old one. A case added to the variant without a lambda here
// does not compile.
bool change_form(AtomForm& f, AtomFieldChange& change) {
  using C = AtomFieldChange;
  return std::visit(Overload{[&f](C::Element& c) { return set_if_equiv(f.element, c); },
                             [&f](C::IsotopeMass& c) { return set_if_equiv(f.isotope_mass, c); },
                             [&f](C::Charge& c) { return set_if_equiv(f.charge, c); },
                             [&f](C::ImplicitHydrogens& c) { return set_if_equiv(f.implicit_hydrogens, c); },
                             [&f](C::LonePairs& c) { return set_if_equiv(f.lone_pairs, c); },
                             [&f](C::UnpairedElectrons& c) { return set_if_equiv(f.unpaired_electrons, c); }},
                    change.change);
}

bool change_form(BondForm& f, BondFieldChange& change) {
  using C = BondFieldChange;
  return std::visit(Overload{[&f](C::Order& c) { return set_if_equiv(f.order, c); },
                             [&f](C::Charge& c) { return set_if_equiv(f.charge, c); },
                             [&f](C::UnpairedElectrons& c) { return set_if_equiv(f.unpaired_electrons, c); }},
                    change.change);
}

Result MoleculeEditor::apply_modify_atom_field(AtomId id, AtomFieldChange change) {
  // The id is expected to be resolved already. Its range is a precondition of the call and is not
  // reported as a `TransactionError`.
  check(id.index() < atom_count(), "atom id must refer to an atom in this molecule");
  // `atom_form_mut` is called inside the callback on purpose: `tracked_change` must settle the
  // digest and read the old term before mutable access is taken. The other modify functions follow
  // the same pattern.
  return tracked_change(EntityKind::Atom, id.value,
                        [&]() -> Result { return ok_or_precondition(change_form(atom_form_mut(id), change)); });
}

// Returns one bit for each field that differs by equivalence, in the form `assign_atom_fields`
// takes. Constraints are not compared, so a result of 0 does not mean that the whole forms agree.
std::uint8_t differing_atom_fields(const AtomForm& current, const AtomForm& target) {
  using namespace atom_field_bits;
  std::uint8_t out = 0;
  if (!equiv(current.element, target.element)) out |= kElement;
  if (!equiv(current.isotope_mass, target.isotope_mass)) out |= kIsotopeMass;
  if (!equiv(current.charge, target.charge)) out |= kCharge;
  if (!equiv(current.implicit_hydrogens, target.implicit_hydrogens)) out |= kImplicitHydrogens;
  if (!equiv(current.lone_pairs, target.lone_pairs)) out |= kLonePairs;
  // Count and multiplicity have separate bits here, whereas an `AtomFieldChange` carries the two
  // together in one case.
  if (!equiv(current.unpaired_electrons.count, target.unpaired_electrons.count)) out |= kUnpairedCount;
  if (!equiv(current.unpaired_electrons.multiplicity, target.unpaired_electrons.multiplicity)) out |= kMultiplicity;
  return out;
}

// Copies the chosen fields from `target` without comparing any old value, unlike the modify
// functions. Whoever calls it must already know that the overwrite is right.
void MoleculeEditor::assign_atom_fields(AtomId id, const AtomForm& target, std::uint8_t fields) {
  check(id.index() < atom_count(), "atom id must refer to an atom in this molecule");
  // An empty mask returns before `tracked_change`, so neither the digest nor the atom storage is
  // touched.
  if (fields == 0) return;
  using namespace atom_field_bits;
  // The callback has no failing path, so the result carries no information; it exists because
  // `tracked_change` expects one.
  [[maybe_unused]] const Result r = tracked_change(EntityKind::Atom, id.value, [&]() -> Result {
    AtomForm& f = atom_form_mut(id);
    // Each bit is tested by itself. A mask of `kCharge | kUnpairedCount` writes those two fields
    // and leaves the multiplicity and everything else as stored.
    if (fields & kElement) f.element = target.element;
    if (fields & kIsotopeMass) f.isotope_mass = target.isotope_mass;
    if (fields & kCharge) f.charge = target.charge;
    if (fields & kImplicitHydrogens) f.implicit_hydrogens = target.implicit_hydrogens;
    if (fields & kLonePairs) f.lone_pairs = target.lone_pairs;
    if (fields & kUnpairedCount) f.unpaired_electrons.count = target.unpaired_electrons.count;
    if (fields & kMultiplicity) f.unpaired_electrons.multiplicity = target.unpaired_electrons.multiplicity;
    return {};
  });
}

// A null pointer means that the value is left alone. The pointed-to values are copied during the
// call and not kept, so they need to live just that long. As in `assign_atom_fields`, no old value
// is checked.
void MoleculeEditor::assign_bond_electrons(BondId id, const NumForm* charge, const NumForm* count,
                                           const NumForm* multiplicity) {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  // With nothing to write, mutable access to the bond is not requested.
  if (charge == nullptr && count == nullptr && multiplicity == nullptr) return;
  [[maybe_unused]] const Result r = tracked_change(EntityKind::Bond, id.value, [&]() -> Result {
    BondForm& f = bond_form_mut(id);
    if (charge != nullptr) f.charge = *charge;
    if (count != nullptr) f.unpaired_electrons.count = *count;
    if (multiplicity != nullptr) f.unpaired_electrons.multiplicity = *multiplicity;
    return {};
  });
}

Result MoleculeEditor::apply_modify_bond_field(BondId id, BondFieldChange change) {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  return tracked_change(EntityKind::Bond, id.value,
                        [&]() -> Result { return ok_or_precondition(change_form(bond_form_mut(id), change)); });
}

Result MoleculeEditor::apply_modify_dative_bond_field(DativeBondId id, DativeBondFieldChange change) {
  check(id.index() < dative_bond_count(), "dative bond id outside the family's entries");
  return tracked_change(EntityKind::DativeBond, id.value, [&]() -> Result {
    DativeBondForm& f = dative_bonds_.form_mut(id.index());
    // `Order` is the case read here; `std::get` throws if the change ever held another one, so a
    // new dative bond field has to be handled at this line.
    return ok_or_precondition(set_if_equiv(f.order, std::get<DativeBondFieldChange::Order>(change.change)));
  });
}

Result MoleculeEditor::apply_modify_aromatic_system_field(AromaticSystemId id, AromaticSystemFieldChange change) {
  check(id.index() < aromatic_system_count(), "aromatic system id outside the family's entries");
  return tracked_change(EntityKind::AromaticSystem, id.value, [&]() -> Result {
    return ok_or_precondition(change_electron_system(aromatic_systems_.form_mut(id.index()), change));
  });
}

Result MoleculeEditor::apply_modify_multicenter_bond_field(MulticenterBondId id, MulticenterBondFieldChange change) {
  check(id.index() < multicenter_bond_count(), "multicenter bond id outside the family's entries");
  return tracked_change(EntityKind::MulticenterBond, id.value, [&]() -> Result {
    return ok_or_precondition(change_electron_system(multicenter_bonds_.form_mut(id.index()), change));
  });
}

Result MoleculeEditor::apply_modify_noncovalent_bond_field(NoncovalentBondId id, NoncovalentBondFieldChange change) {
  check(id.index() < noncovalent_bond_count(), "noncovalent bond id outside the family's entries");
  return tracked_change(EntityKind::NoncovalentBond, id.value, [&]() -> Result {
    NoncovalentBondForm& f = noncovalent_bonds_.form_mut(id.index());
    // The kind is matched by equality, as `update_changes` does when it produces this change; an
    // equivalence test here would accept old values that function treats as different.
    return ok_or_precondition(set_if_equal(f.kind, std::get<NoncovalentBondFieldChange::Kind_>(change.change)));
  });
}

Result MoleculeEditor::apply_modify_stereo_atom_field(StereoAtomId id, StereoAtomFieldChange change) {
  check(id.index() < stereo_atom_count(), "stereo atom id outside the family's entries");
  return tracked_change(EntityKind::StereoAtom, id.value, [&]() -> Result {
    StereoAtomForm& f = stereo_atoms_.form_mut(id.index());
    // The old configuration has to be equivalent to the stored one, not identical, so the edit may
    // spell it differently.
    return ok_or_precondition(
        set_if_equiv(f.configuration, std::get<StereoAtomFieldChange::Configuration>(change.change)));
  });
}

Result MoleculeEditor::apply_modify_stereo_bond_field(StereoBondId id, StereoBondFieldChange change) {
  check(id.index() < stereo_bond_count(), "stereo bond id outside the family's entries");
  return tracked_change(EntityKind::StereoBond, id.value, [&]() -> Result {
    StereoBondForm& f = stereo_bonds_.form_mut(id.index());
    return ok_or_precondition(
        set_if_equiv(f.configuration, std::get<StereoBondFieldChange::Configuration>(change.change)));
  });
}

// An absent `old` stands for a key with no entry and an absent `new_` for its removal, as in
// `EntryChange`. A mismatch comes back as a failed precondition and the digest sum is not
// adjusted.
Result MoleculeEditor::apply_modify_atom_constraint(AtomId id, std::optional<AtomConstraintForm> old,
                                                    std::optional<AtomConstraintForm> new_) {
  check(id.index() < atom_count(), "atom id must refer to an atom in this molecule");
  return tracked_change(EntityKind::Atom, id.value, [&]() -> Result {
    return compare_and_set(atom_form_mut(id).constraints, std::move(old), std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_bond_constraint(BondId id, std::optional<BondConstraintForm> old,
                                                    std::optional<BondConstraintForm> new_) {
  check(id.index() < bond_count(), "bond id must refer to a bond in this molecule");
  return tracked_change(EntityKind::Bond, id.value, [&]() -> Result {
    return compare_and_set(bond_form_mut(id).constraints, std::move(old), std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_dative_bond_constraint(DativeBondId id, std::optional<DativeBondConstraintForm> old,
                                                           std::optional<DativeBondConstraintForm> new_) {
  check(id.index() < dative_bond_count(), "dative bond id outside the family's entries");
  return tracked_change(EntityKind::DativeBond, id.value, [&]() -> Result {
    // `materialize()` is called inside the callback, after the settling and after the old term has
    // been read. The constraint functions of the other relation families do the same.
    return compare_and_set(dative_bonds_.materialize()[id.index()].form.constraints, std::move(old), std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_aromatic_system_constraint(AromaticSystemId id,
                                                               std::optional<AromaticSystemConstraintForm> old,
                                                               std::optional<AromaticSystemConstraintForm> new_) {
  check(id.index() < aromatic_system_count(), "aromatic system id outside the family's entries");
  return tracked_change(EntityKind::AromaticSystem, id.value, [&]() -> Result {
    return compare_and_set(aromatic_systems_.materialize()[id.index()].form.constraints, std::move(old),
                           std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_multicenter_bond_constraint(MulticenterBondId id,
                                                                std::optional<MulticenterBondConstraintForm> old,
                                                                std::optional<MulticenterBondConstraintForm> new_) {
  check(id.index() < multicenter_bond_count(), "multicenter bond id outside the family's entries");
  return tracked_change(EntityKind::MulticenterBond, id.value, [&]() -> Result {
    return compare_and_set(multicenter_bonds_.materialize()[id.index()].form.constraints, std::move(old),
                           std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_noncovalent_bond_constraint(NoncovalentBondId id,
                                                                std::optional<NoncovalentBondConstraintForm> old,
                                                                std::optional<NoncovalentBondConstraintForm> new_) {
  check(id.index() < noncovalent_bond_count(), "noncovalent bond id outside the family's entries");
  return tracked_change(EntityKind::NoncovalentBond, id.value, [&]() -> Result {
    return compare_and_set(noncovalent_bonds_.materialize()[id.index()].form.constraints, std::move(old),
                           std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_stereo_atom_constraint(StereoAtomId id, std::optional<StereoAtomConstraintForm> old,
                                                           std::optional<StereoAtomConstraintForm> new_) {
  check(id.index() < stereo_atom_count(), "stereo atom id outside the family's entries");
  return tracked_change(EntityKind::StereoAtom, id.value, [&]() -> Result {
    return compare_and_set(stereo_atoms_.materialize()[id.index()].form.constraints, std::move(old), std::move(new_));
  });
}
Result MoleculeEditor::apply_modify_stereo_bond_constraint(StereoBondId id, std::optional<StereoBondConstraintForm> old,
                                                           std::optional<StereoBondConstraintForm> new_) {
  check(id.index() < stereo_bond_count(), "stereo bond id outside the family's entries");
  return tracked_change(EntityKind::StereoBond, id.value, [&]() -> Result {
    return compare_and_set(stereo_bonds_.materialize()[id.index()].form.constraints, std::move(old), std::move(new_));
  });
}

// ---------------------------------------------------------------------------
// Removal comparisons

namespace {

// For each current participant, in order, the position of its first
// occurrence among the expected ones; none when the lengths differ or a
// current participant is missing.
template <class P>
std::optional<std::vector<graph::ParticipantPosition>> participant_permutation(std::span<const P> current,
                                                                               std::span<const P> expected) {
  // Different lengths cannot be a reordering, and leaving here spares the search.
  if (current.size() != expected.size()) return std::nullopt;
  std::vector<graph::ParticipantPosition> out;
  out.reserve(current.size());
  for (const P& p : current) {
    // With current 5, 2, 9 and expected 9, 5, 2 the positions are 1, 2, 0. The search is linear
    // for each participant, so the cost grows with the square of the list length.
    const auto it = std::ranges::find(expected, p);
    if (it == expected.end()) return std::nullopt;
    out.push_back(graph::ParticipantPosition(static_cast<std::uint32_t>(it - expected.begin())));
  }
  return out;
}

// Participants are stored as graph nodes, and an atom and its node share the same number, so the
// conversion just rewraps each id in the given order.
std::vector<NodeId> node_list(std::span<const AtomId> atoms) {
  std::vector<NodeId> out;
  out.reserve(atoms.size());
  for (AtomId a : atoms) out.push_back(NodeId(a.value));
  return out;
}

}  // namespace

bool MoleculeEditor::dative_bond_equiv(DativeBondId id, AtomId acceptor, std::span<const AtomId> donors,
                                       const DativeBondForm& form) const {
  const auto e = dative_bonds_.entry(id.index());
  // The acceptor is held apart in the fixed slot and must match exactly, while the donors may be
  // listed in any order. The cheap tests run before the node list is allocated.
  if (e.variable.size() != donors.size() || e.fixed[0] != NodeId(acceptor.value)) return false;
  const auto expected = node_list(donors);
  // Just the existence of a permutation matters here; the positions are dropped because the form
  // is compared without regard to donor order.
  if (!participant_permutation<NodeId>(e.variable, expected)) return false;
  return equiv(form, e.form);
}

bool MoleculeEditor::aromatic_system_equiv(AromaticSystemId id, std::span<const AtomId> members,
                                           const AromaticSystemForm& form) const {
  const auto e = aromatic_systems_.entry(id.index());
  const auto expected = node_list(members);
  const auto positions = participant_permutation<NodeId>(e.participants, expected);
  if (!positions) return false;
  // The members may be listed in another order than the stored one, so the positions go along to
  // relate the two forms. The plain `equiv` used for dative bonds takes no such mapping.
  return equiv_under(form, e.form, std::span<const graph::ParticipantPosition>(*positions));
}

bool MoleculeEditor::multicenter_bond_equiv(MulticenterBondId id, std::span<const AtomId> members,
                                            const MulticenterBondForm& form) const {
  const auto e = multicenter_bonds_.entry(id.index());
  const auto expected = node_list(members);
  const auto positions = participant_permutation<NodeId>(e.participants, expected);
  if (!positions) return false;
  return equiv_under(form, e.form, std::span<const graph::ParticipantPosition>(*positions));
}

bool MoleculeEditor::noncovalent_bond_equiv(NoncovalentBondId id, std::array<AtomId, 2> atoms,
                                            const NoncovalentBondForm& form) const {
  const auto e = noncovalent_bonds_.entry(id.index());
  const auto expected = node_list(atoms);
  // The two ends have no direction: a removal naming atoms 3 and 8 matches a bond stored as 8 and
  // 3.
  if (!participant_permutation<NodeId>(e.participants, expected)) return false;
  return equiv(form, e.form);
}

bool MoleculeEditor::stereo_atom_equiv(StereoAtomId id, AtomId centre, std::span<const StereoLigand> ligands,
                                       const StereoAtomForm& form) const {
  const auto e = stereo_atoms_.entry(id.index());
  // The centre has to be the same atom; the ligands after it may come in another order, each
  // matched as an atom and kind together.
  if (e.variable.size() != ligands.size() || e.fixed[0] != NodeId(centre.value)) return false;
  if (!participant_permutation<StereoLigand>(e.variable, ligands)) return false;
  return equiv(form, e.form);
}

bool MoleculeEditor::stereo_bond_equiv(StereoBondId id, BondId bond, std::span<const StereoLigand> ligands,
                                       const StereoBondForm& form) const {
  const auto e = stereo_bonds_.entry(id.index());
  // The fixed slot of a stereo bond holds a bond and not an atom, hence the comparison with an
  // `EdgeId`.
  if (e.variable.size() != ligands.size() || e.fixed[0] != EdgeId(bond.value)) return false;
  if (!participant_permutation<StereoLigand>(e.variable, ligands)) return false;
  return equiv(form, e.form);
}

// ---------------------------------------------------------------------------
// Applying one edit

namespace {

// The results keep the order of the handles, which callers depend on: for dative bonds the last
// atom is the acceptor. The first failure is returned and the rest is not looked at.
template <class IdT>
std::expected<std::vector<IdT>, TransactionError> resolve_all(const ApplicationState& s,
                                                              const std::vector<EditHandle<IdT>>& hs) {
  std::vector<IdT> out;
  out.reserve(hs.size());
  for (const auto& h : hs) {
    auto r = s.resolve(h);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(*r);
  }
  return out;
}

// `MalformedEdit` stores a `string_view`, so these texts need storage that outlives any error;
// string literals have it.
constexpr std::string_view kAddDativeEmpty = "AddDativeBond requires at least one participant atom";
constexpr std::string_view kRemoveDativeEmpty = "RemoveDativeBond requires at least one participant atom";

TransactionError malformed(std::string_view text) { return TransactionError{TransactionError::MalformedEdit{text}}; }

// The check-first removal of one relation family: every entry resolved and
// compared (check returns the entity's id), then the ids checked for repeats,
// then removed, then the state renumbered.
template <class IdT, class Entries, class Check, class Remove>
Result remove_family(ApplicationState& state, Entries& removes, Check check_entry, Remove remove,
                     const MoleculeEditor& editor, Undo* undo) {
  // Nothing is removed until each entry has passed, so a failure on the last one leaves the
  // molecule and the state as they were. It also means that all entries are resolved against the
  // same numbering.
  std::vector<IdT> ids;
  ids.reserve(removes.size());
  RemovalRecords<IdT> records;
  for (auto& entry : removes) {
    VESK_TRY(id, check_entry(entry));
    ids.push_back(*id);
    // The record is copied while the entity is still stored under this id; after `remove` it would
    // be gone and its number possibly reused.
    if (undo) records.push_back(removed_record(editor, *id));
  }
  VESK_TRY(unique, ensure_unique<IdT>(ids));
  // Built from the ids alone, because `remove` hands nothing back. Just this family's list is
  // filled, so handles of atoms, bonds and other relations keep their numbers.
  IdCompaction c = family_compaction(std::span<const IdT>(ids));
  std::optional<Constraints> before;
  // The constraints are copied before `remove`, and the undo entry is later worked out from that
  // copy. Taken afterwards, the copy would no longer show the state to return to.
  if (undo) before = editor.constraints();
  remove(std::span<const IdT>(ids));
  // Follows the removal at once, so that the next edit resolves its handles in the new numbering.
  state.compact(c);
  if (undo)
    *undo = RelationRemovalUndo<RemovalRecord<IdT>>{std::move(records), UndoCompaction::from(c),
                                                    before->compact_with_update(c)};
  return {};
}

// The checked change behind each field and constraint edit, by its payload.
constexpr auto checked_change(const AtomFieldChange&) { return &MoleculeEditor::apply_modify_atom_field; }
constexpr auto checked_change(const BondFieldChange&) { return &MoleculeEditor::apply_modify_bond_field; }
constexpr auto checked_change(const DativeBondFieldChange&) { return &MoleculeEditor::apply_modify_dative_bond_field; }
constexpr auto checked_change(const AromaticSystemFieldChange&) {
  return &MoleculeEditor::apply_modify_aromatic_system_field;
}
constexpr auto checked_change(const MulticenterBondFieldChange&) {
  return &MoleculeEditor::apply_modify_multicenter_bond_field;
}
constexpr auto checked_change(const NoncovalentBondFieldChange&) {
  return &MoleculeEditor::apply_modify_noncovalent_bond_field;
}
constexpr auto checked_change(const StereoAtomFieldChange&) { return &MoleculeEditor::apply_modify_stereo_atom_field; }
constexpr auto checked_change(const StereoBondFieldChange&) { return &MoleculeEditor::apply_modify_stereo_bond_field; }
// For constraint edits the overload is picked from the static type of the optional. Its value is
// not looked at, so an edit with no old entry selects the right function as well.
constexpr auto checked_change(const std::optional<AtomConstraintForm>&) {
  return &MoleculeEditor::apply_modify_atom_constraint;
}
constexpr auto checked_change(const std::optional<BondConstraintForm>&) {
  return &MoleculeEditor::apply_modify_bond_constraint;
}
constexpr auto checked_change(const std::optional<DativeBondConstraintForm>&) {
  return &MoleculeEditor::apply_modify_dative_bond_constraint;
}
constexpr auto checked_change(const std::optional<AromaticSystemConstraintForm>&) {
  return &MoleculeEditor::apply_modify_aromatic_system_constraint;
}
constexpr auto checked_change(const std::optional<MulticenterBondConstraintForm>&) {
  return &MoleculeEditor::apply_modify_multicenter_bond_constraint;
}
constexpr auto checked_change(const std::optional<NoncovalentBondConstraintForm>&) {
  return &MoleculeEditor::apply_modify_noncovalent_bond_constraint;
}
constexpr auto checked_change(const std::optional<StereoAtomConstraintForm>&) {
  return &MoleculeEditor::apply_modify_stereo_atom_constraint;
}
constexpr auto checked_change(const std::optional<StereoBondConstraintForm>&) {
  return &MoleculeEditor::apply_modify_stereo_bond_constraint;
}

// The snake-case name of the field of a field change's case `index`
// ("implicit_hydrogens").
template <class Change>
std::string_view field_name(std::size_t index) {
  using V = typename Change::Variant;
  // Built once for each change type and kept for the life of the program. The returned view points
  // into these strings and is stored in `PreconditionFailed`, so they must not be temporaries.
  static const auto names = []<std::size_t... I>(std::index_sequence<I...>) {
    const auto snake = [](std::string_view name) {
      std::string out;
      for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
          // Puts an underscore before each capital except at the start: `ImplicitHydrogens` gives
          // "i" for the first letter and "_h" for the later one, hence "implicit_hydrogens".
          if (!out.empty()) out += '_';
          out += static_cast<char>(c - 'A' + 'a');
        } else {
          out += c;
        }
      }
      return out;
    };
    // Names are taken in the order of the variant's alternatives, which is what lets the variant's
    // index be used to look them up.
    return std::array<std::string, sizeof...(I)>{snake(std::variant_alternative_t<I, V>::record_name)...};
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  // There is no range check: `index` has to come from a variant that holds a case, as it does in
  // `modify_at`.
  return names[index];
}

// A field or constraint edit: its entity resolved, then its checked change
// (the kind a stereo constraint edit carries is not used here).
// With `undo` given, the entry reverses the change back to the value stored
// now (not to the edit's `old`, which only had to be equivalent).
// `at` is where the entity is stored, `id` the id the edit sees it under (the
// same, except inside a removal run, whose renumbering waits for its end).
template <class E, class IdT>
Result modify_at(MoleculeEditor& editor, IdT at, IdT id, E& e, Undo* undo) {
  // The inverse is read from the stored value, so it has to be taken before the change overwrites
  // it. If the change then fails, `*undo` has been filled all the same, and the returned result is
  // what tells whether it applies.
  if (undo) {
    // Tells the two edit shapes apart at compile time: field edits have a `change` member,
    // constraint edits have `old` and `new_`.
    if constexpr (requires { e.change; })
      *undo = FieldChangeUndo<IdT, std::remove_cvref_t<decltype(e.change)>>{id, stored_inverse(editor, at, e.change)};
    else
      *undo = Undo::InverseEdit{inverse_constraint_edit(editor, at, e)};
  }
  Result r;
  // This name stands for constraint edits; a field edit replaces it, and just after a failure, so
  // the successful path does no name lookup.
  std::string_view field = "constraint";
  if constexpr (requires { e.change; }) {
    // Named from the case the change holds, before it moves out.
    const std::size_t case_index = e.change.change.index();
    r = (editor.*checked_change(e.change))(at, std::move(e.change));
    if (!r) field = field_name<std::remove_cvref_t<decltype(e.change)>>(case_index);
  } else {
    r = (editor.*checked_change(e.old))(at, std::move(e.old), std::move(e.new_));
  }
  // A failed precondition names the entity and the field it was about.
  if (!r && r.error().kind() == TransactionError::Kind::PreconditionFailed)
    return std::unexpected(
        TransactionError{TransactionError::PreconditionFailed{FamilyOf<IdT>::kind, id.value, field}});
  // Reached on success, and for errors other than a failed precondition, which pass through
  // unchanged.
  return r;
}

// The ordinary path outside a removal run: storage and edit agree on the numbering, so the
// resolved id serves as both `at` and `id`.
template <class E>
Result modify(MoleculeEditor& editor, const ApplicationState& state, E& e, Undo* undo) {
  VESK_TRY(id, state.resolve(e.id));
  return modify_at(editor, *id, *id, e, undo);
}

}  // namespace

// Names the two kinds that `apply_field_edit_at` accepts, so it is the test to make before calling
// that function.
bool is_atom_or_bond_field_edit(const Edit& edit) {
  return edit.kind() == Edit::Kind::ModifyAtomField || edit.kind() == Edit::Kind::ModifyBondField;
}

// Skips handle resolution: the caller supplies both the storage position and the id to report, and
// the handle inside the edit is not read. The payload is moved out, so the edit cannot be applied
// a second time.
Result apply_field_edit_at(MoleculeEditor& editor, Edit& edit, std::uint32_t at, std::uint32_t id, Undo* undo) {
  if (auto* e = std::get_if<Edit::ModifyAtomField>(&edit.edit))
    return modify_at(editor, AtomId(at), AtomId(id), *e, undo);
  // `std::get` throws for any other kind of edit, so the precondition is not ignored silently.
  auto& e = std::get<Edit::ModifyBondField>(edit.edit);
  return modify_at(editor, BondId(at), BondId(id), e, undo);
}

// Takes the edit by value because the implementation moves forms and constraints out of it.
Result MoleculeEditor::apply_edit(Edit edit, ApplicationState& state) { return apply_edit_impl(edit, state, nullptr); }

// With `undo` given, each case also copies what the entry needs; resolution,
// checks, errors and changes are the same (a topology removal of nothing
// does not call `remove` when journaled).
Result MoleculeEditor::apply_edit_impl(Edit& edit, ApplicationState& state, Undo* undo) {
  switch (edit.kind()) {
    case Edit::Kind::AddAtoms: {
      std::vector<AddedAtom> added;
      // Creations are recorded one by one in append order, and that order is what `New` handles
      // count. After an edit adding 2 atoms and another adding 1, `New(2)` is the atom of the
      // second edit.
      for (AtomForm& f : std::get<Edit::AddAtoms>(edit.edit).atoms) {
        if (!undo) {
          state.record_created(add_atom(std::move(f)));
          continue;
        }
        // The form is copied into the editor here, because the original is moved into the undo
        // record just below. Without undo it can be moved straight in.
        const AtomId id = add_atom(f);
        state.record_created(id);
        added.push_back(AddedAtom{id, std::move(f)});
      }
      if (undo) *undo = Undo::AddTopology{std::move(added), {}};
      return {};
    }
    case Edit::Kind::AddBonds: {
      auto& bonds = std::get<Edit::AddBonds>(edit.edit).bonds;
      std::vector<std::pair<AtomId, AtomId>> ends;
      ends.reserve(bonds.size());
      // All ends are resolved before the first bond is added, so a bad handle in the last bond
      // leaves no earlier ones behind.
      for (const AddBond& b : bonds) {
        VESK_TRY(first, state.atom(b.first));
        VESK_TRY(second, state.atom(b.second));
        ends.emplace_back(*first, *second);
      }
      std::vector<AddedBond> added;
      for (std::size_t i = 0; i < bonds.size(); ++i) {
        BondForm& f = bonds[i].attributes;
        if (!undo) {
          state.record_created(add_bond(ends[i].first, ends[i].second, std::move(f)));
          continue;
        }
        const BondId id = add_bond(ends[i].first, ends[i].second, f);
        state.record_created(id);
        added.push_back(AddedBond{id, {ends[i].first, ends[i].second}, std::move(f)});
      }
      if (undo) *undo = Undo::AddTopology{{}, std::move(added)};
      return {};
    }
    case Edit::Kind::RemoveTopology: {
      auto& e = std::get<Edit::RemoveTopology>(edit.edit);
      // Atoms and bonds are both resolved before anything is removed, so the two lists refer to
      // the same numbering.
      VESK_TRY(atoms, resolve_all(state, e.atoms));
      VESK_TRY(bonds, resolve_all(state, e.bonds));
      VESK_TRY(ua, ensure_unique<AtomId>(*atoms));
      VESK_TRY(ub, ensure_unique<BondId>(*bonds));
      if (!undo) {
        // `remove` returns the compaction it caused, and that very value has to renumber the
        // state.
        state.compact(remove(*atoms, *bonds));
        return {};
      }
      // The removed entities and the constraints below are copied while they still exist; after
      // `remove` the old ids no longer lead to them.
      RemovedTopology taken = capture_removed_topology(*atoms, *bonds);
      Constraints before = constraints_;
      IdCompaction c = atoms->empty() && bonds->empty() ? IdCompaction{} : remove(*atoms, *bonds);
      state.compact(c);
      CascadedConstraints cascaded = before.compact_with_update(c);
      // Derived while `c` is still whole, as `c` itself is moved into the undo entry next.
      UndoCompaction uc = UndoCompaction::from(c);
      *undo = Undo::RemoveTopology{std::move(taken.atoms), std::move(taken.bonds), std::move(taken.overlays),
                                   std::move(c),           std::move(uc),          std::move(cascaded)};
      return {};
    }
    case Edit::Kind::ModifyAtomField: return modify(*this, state, std::get<Edit::ModifyAtomField>(edit.edit), undo);
    case Edit::Kind::ModifyBondField: return modify(*this, state, std::get<Edit::ModifyBondField>(edit.edit), undo);
    case Edit::Kind::AddDativeBond: {
      auto& e = std::get<Edit::AddDativeBond>(edit.edit);
      VESK_TRY(atoms, resolve_all(state, e.atoms));
      // Must come before `back()`, which is undefined on an empty vector.
      if (atoms->empty()) return std::unexpected(malformed(kAddDativeEmpty));
      // The last atom is the acceptor and the ones before it are donors: atoms 4, 7, 2 give
      // acceptor 2 with donors 4 and 7.
      const AtomId acceptor = atoms->back();
      atoms->pop_back();
      const DativeBondId id = add_dative_bond(std::move(*atoms), acceptor, std::move(e.attributes));
      state.record_created(id);
      // The atoms and attributes have been moved into the editor by now, so the record is read
      // back from there. This has to happen before another edit renumbers the new bond.
      if (undo) *undo = added_record(*this, id);
      return {};
    }
    case Edit::Kind::RemoveDativeBonds: {
      auto& e = std::get<Edit::RemoveDativeBonds>(edit.edit);
      // The first callback takes one entry from its handles to its checked id; `remove_family`
      // runs it for all entries before it calls the second, which does the removal.
      return remove_family<DativeBondId>(
          state, e.removes,
          [&](const DativeBondRemoval& r) -> std::expected<DativeBondId, TransactionError> {
            VESK_TRY(id, state.dative_bond(r.id));
            VESK_TRY(atoms, resolve_all(state, r.atoms));
            if (atoms->empty()) return std::unexpected(malformed(kRemoveDativeEmpty));
            // Splits the list the same way as the add does, so a removal names its atoms with the
            // acceptor last.
            const AtomId acceptor = atoms->back();
            atoms->pop_back();
            if (!dative_bond_equiv(*id, acceptor, *atoms, r.attributes)) return std::unexpected(precondition_failed());
            return *id;
          },
          [this](std::span<const DativeBondId> ids) { remove_dative_bonds(ids); }, *this, undo);
    }
    case Edit::Kind::ModifyDativeBondField:
      return modify(*this, state, std::get<Edit::ModifyDativeBondField>(edit.edit), undo);
    case Edit::Kind::AddAromaticSystem: {
      auto& e = std::get<Edit::AddAromaticSystem>(edit.edit);
      VESK_TRY(atoms, resolve_all(state, e.atoms));
      const AromaticSystemId id = add_aromatic_system(std::move(*atoms), std::move(e.attributes));
      state.record_created(id);
      if (undo) *undo = added_record(*this, id);
      return {};
    }
    case Edit::Kind::RemoveAromaticSystems: {
      auto& e = std::get<Edit::RemoveAromaticSystems>(edit.edit);
      return remove_family<AromaticSystemId>(
          state, e.removes,
          [&](const AromaticSystemRemoval& r) -> std::expected<AromaticSystemId, TransactionError> {
            VESK_TRY(id, state.aromatic_system(r.id));
            VESK_TRY(atoms, resolve_all(state, r.atoms));
            // The atoms may be listed in any order, but the form has to match too, so a removal
            // prepared against an older form is refused instead of dropping newer data.
            if (!aromatic_system_equiv(*id, *atoms, r.attributes)) return std::unexpected(precondition_failed());
            return *id;
          },
          [this](std::span<const AromaticSystemId> ids) { remove_aromatic_systems(ids); }, *this, undo);
    }
    case Edit::Kind::ModifyAromaticSystemField:
      return modify(*this, state, std::get<Edit::ModifyAromaticSystemField>(edit.edit), undo);
    case Edit::Kind::AddMulticenterBond: {
      auto& e = std::get<Edit::AddMulticenterBond>(edit.edit);
      VESK_TRY(atoms, resolve_all(state, e.atoms));
      const MulticenterBondId id = add_multicenter_bond(std::move(*atoms), std::move(e.attributes));
      state.record_created(id);
      if (undo) *undo = added_record(*this, id);
      return {};
    }
    case Edit::Kind::RemoveMulticenterBonds: {
      auto& e = std::get<Edit::RemoveMulticenterBonds>(edit.edit);
      return remove_family<MulticenterBondId>(
          state, e.removes,
          [&](const MulticenterBondRemoval& r) -> std::expected<MulticenterBondId, TransactionError> {
            VESK_TRY(id, state.multicenter_bond(r.id));
            VESK_TRY(atoms, resolve_all(state, r.atoms));
            if (!multicenter_bond_equiv(*id, *atoms, r.attributes)) return std::unexpected(precondition_failed());
            return *id;
          },
          [this](std::span<const MulticenterBondId> ids) { remove_multicenter_bonds(ids); }, *this, undo);
    }
    case Edit::Kind::ModifyMulticenterBondField:
      return modify(*this, state, std::get<Edit::ModifyMulticenterBondField>(edit.edit), undo);
    case Edit::Kind::AddNoncovalentBond: {
      auto& e = std::get<Edit::AddNoncovalentBond>(edit.edit);
      // Both ends are resolved before the bond is added, so a failure on the second leaves nothing
      // half done.
      VESK_TRY(first, state.atom(e.atoms[0]));
      VESK_TRY(second, state.atom(e.atoms[1]));
      const NoncovalentBondId id = add_noncovalent_bond({*first, *second}, std::move(e.attributes));
      state.record_created(id);
      if (undo) *undo = added_record(*this, id);
      return {};
    }
    case Edit::Kind::RemoveNoncovalentBonds: {
      auto& e = std::get<Edit::RemoveNoncovalentBonds>(edit.edit);
      return remove_family<NoncovalentBondId>(
          state, e.removes,
          [&](const NoncovalentBondRemoval& r) -> std::expected<NoncovalentBondId, TransactionError> {
            VESK_TRY(id, state.noncovalent_bond(r.id));
            VESK_TRY(first, state.atom(r.atoms[0]));
            VESK_TRY(second, state.atom(r.atoms[1]));
            if (!noncovalent_bond_equiv(*id, {*first, *second}, r.attributes))
              return std::unexpected(precondition_failed());
            return *id;
          },
          [this](std::span<const NoncovalentBondId> ids) { remove_noncovalent_bonds(ids); }, *this, undo);
    }
    case Edit::Kind::ModifyNoncovalentBondField:
      return modify(*this, state, std::get<Edit::ModifyNoncovalentBondField>(edit.edit), undo);
    case Edit::Kind::AddStereoAtom: {
      auto& e = std::get<Edit::AddStereoAtom>(edit.edit);
      VESK_TRY(site, state.atom(e.site));
      VESK_TRY(ligands, state.stereo_ligands(e.ligands));
      if (!undo) {
        state.record_created(add_stereo_atom(*site, std::move(*ligands), std::move(e.attributes)));
        return {};
      }
      // The ligands and attributes are passed on without a move, because the undo entry below
      // takes them over.
      const StereoAtomId id = add_stereo_atom(*site, *ligands, e.attributes);
      state.record_created(id);
      *undo = AddedStereoAtom{id, *site, std::move(*ligands), std::move(e.attributes)};
      return {};
    }
    case Edit::Kind::RemoveStereoAtoms: {
      auto& e = std::get<Edit::RemoveStereoAtoms>(edit.edit);
      return remove_family<StereoAtomId>(
          state, e.removes,
          [&](const StereoAtomRemoval& r) -> std::expected<StereoAtomId, TransactionError> {
            VESK_TRY(id, state.stereo_atom(r.id));
            VESK_TRY(site, state.atom(r.site));
            VESK_TRY(ligands, state.stereo_ligands(r.ligands));
            if (!stereo_atom_equiv(*id, *site, *ligands, r.attributes)) return std::unexpected(precondition_failed());
            return *id;
          },
          [this](std::span<const StereoAtomId> ids) { remove_stereo_atoms(ids); }, *this, undo);
    }
    case Edit::Kind::ModifyStereoAtomField:
      return modify(*this, state, std::get<Edit::ModifyStereoAtomField>(edit.edit), undo);
    case Edit::Kind::AddStereoBond: {
      auto& e = std::get<Edit::AddStereoBond>(edit.edit);
      // The site of a stereo bond is a bond handle, while its ligands still name atoms, so two
      // handle tables take part.
      VESK_TRY(site, state.bond(e.site));
      VESK_TRY(ligands, state.stereo_ligands(e.ligands));
      if (!undo) {
        state.record_created(add_stereo_bond(*site, std::move(*ligands), std::move(e.attributes)));
        return {};
      }
      const StereoBondId id = add_stereo_bond(*site, *ligands, e.attributes);
      state.record_created(id);
      *undo = AddedStereoBond{id, *site, std::move(*ligands), std::move(e.attributes)};
      return {};
    }
    case Edit::Kind::RemoveStereoBonds: {
      auto& e = std::get<Edit::RemoveStereoBonds>(edit.edit);
      return remove_family<StereoBondId>(
          state, e.removes,
          [&](const StereoBondRemoval& r) -> std::expected<StereoBondId, TransactionError> {
            VESK_TRY(id, state.stereo_bond(r.id));
            VESK_TRY(site, state.bond(r.site));
            VESK_TRY(ligands, state.stereo_ligands(r.ligands));
            if (!stereo_bond_equiv(*id, *site, *ligands, r.attributes)) return std::unexpected(precondition_failed());
            return *id;
          },
          [this](std::span<const StereoBondId> ids) { remove_stereo_bonds(ids); }, *this, undo);
    }
    case Edit::Kind::ModifyStereoBondField:
      return modify(*this, state, std::get<Edit::ModifyStereoBondField>(edit.edit), undo);
    case Edit::Kind::ModifyAtomConstraint:
      return modify(*this, state, std::get<Edit::ModifyAtomConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyBondConstraint:
      return modify(*this, state, std::get<Edit::ModifyBondConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyDativeBondConstraint:
      return modify(*this, state, std::get<Edit::ModifyDativeBondConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyAromaticSystemConstraint:
      return modify(*this, state, std::get<Edit::ModifyAromaticSystemConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyMulticenterBondConstraint:
      return modify(*this, state, std::get<Edit::ModifyMulticenterBondConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyNoncovalentBondConstraint:
      return modify(*this, state, std::get<Edit::ModifyNoncovalentBondConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyStereoAtomConstraint:
      return modify(*this, state, std::get<Edit::ModifyStereoAtomConstraint>(edit.edit), undo);
    case Edit::Kind::ModifyStereoBondConstraint:
      return modify(*this, state, std::get<Edit::ModifyStereoBondConstraint>(edit.edit), undo);
    case Edit::Kind::AddMoleculeConstraint: {
      auto& e = std::get<Edit::AddMoleculeConstraint>(edit.edit);
      VESK_TRY(c, state.resolve_constraint(std::move(e.constraint)));
      // Built from the resolved constraint before it is moved into the list. The inverse therefore
      // names entities by their present ids and not by the batch's handles.
      if (undo) *undo = Undo::InverseEdit{Edit::RemoveMoleculeConstraint{ConstraintEdit::from(*c)}};
      constraints_.push(std::move(*c));
      // Adds the new entry's term to a known sum. It has to follow the push, because the term is
      // looked up by position and the new entry is the last one. An unknown sum is left alone.
      if (digest_known_[ContentDigest::kConstraintPart])
        digest_sums_[ContentDigest::kConstraintPart] += constraint_term(constraints_.size() - 1);
      return {};
    }
    case Edit::Kind::RemoveMoleculeConstraint: {
      auto& e = std::get<Edit::RemoveMoleculeConstraint>(edit.edit);
      VESK_TRY(c, state.resolve_constraint(std::move(e.constraint)));
      const auto& entries = constraints_.entries();
      // Searches from the back, so of several equal entries the latest goes: in A, B, A a removal
      // of A takes position 2. That also makes this edit undo an add exactly. The loop form copes
      // with an empty list, since the test comes before the decrement.
      for (std::size_t i = entries.size(); i-- > 0;) {
        if (entries[i] == *c) {
          Constraint removed = constraints_.remove_at(i);
          // Gives up the constraint sum instead of adjusting it, unlike the add, which has just
          // one new term to bring in.
          digest_forget_constraints();
          if (undo)
            *undo = Undo::RemoveMoleculeConstraint{CascadedConstraints{{RemovedConstraint{std::move(removed), i}}, {}}};
          // Returns right after the removal: one edit takes out one entry, and `i` and `entries`
          // described the list before it.
          return {};
        }
      }
      // No equal entry was found and nothing has been changed; the comparison is by equality, so
      // an entry that is merely equivalent does not count.
      return std::unexpected(TransactionError{TransactionError::MissingConstraintEntry{}});
    }
  }
  // Each case above returns, so this is reached just for a kind the switch does not list.
  stop("unknown edit kind");
}

// Consumes the editor. No undo is recorded on this path, so if an edit fails the earlier ones are
// not reversed: the caller gets the error in place of an editor and has to keep a copy beforehand
// if the old molecule is still wanted.
std::expected<MoleculeEditor, TransactionError> MoleculeEditor::apply(Edits edits) && {
  // Has to be made before the first edit, since it takes the entity counts that `Id` handles are
  // measured against.
  ApplicationState state = ApplicationState::new_(*this);
  std::vector<Edit> entries = std::move(edits).into_entries();
  for (std::size_t i = 0; i < entries.size();) {
    // Consecutive removals (with the field changes between them) renumber
    // the editor once. A run starts at a removal.
    if (entries[i].kind() != Edit::Kind::RemoveTopology) {
      auto r = apply_edit_impl(entries[i], state, nullptr);
      if (!r) return std::unexpected(std::move(r.error()));
      ++i;
      continue;
    }
    const std::span<Edit> rest = std::span(entries).subspan(i);
    // A run of one gains nothing from shared renumbering and takes the ordinary path below. A
    // longer one is applied as a whole and skipped as a whole: a run of 3 starting at entry 0
    // continues at entry 3.
    if (const std::size_t run = removal_run_length(rest); run >= 2) {
      auto r = apply_removal_run(rest.first(run), state, nullptr);
      if (!r) return std::unexpected(std::move(r.error()));
      i += run;
      continue;
    }
    auto r = apply_edit_impl(entries[i], state, nullptr);
    if (!r) return std::unexpected(std::move(r.error()));
    ++i;
  }
  return std::move(*this);
}

}  // namespace vesk::ir
