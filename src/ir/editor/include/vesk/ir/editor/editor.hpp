#pragma once
// MoleculeEditor: the mutable working copy of a Molecule. It starts sharing
// every part of its source (the constraint list copied), makes a part its own
// only on the first write to it, and turns back into a checked Molecule with
// try_build / build (snapshot leaves the editor usable). The source is never
// changed.
//
// Relation families are held either as the source's shared set or as an owned
// entry list whose positions are the ids; entries in an owned list stay as
// added (not canonicalised) until try_build builds the set. Added atoms and
// bonds are kept pending and the graph is rebuilt once, when it is next
// needed (a removal or a build), so adding n atoms costs O(n). Their forms go
// after the shared form lists instead of into copies of them: adding to an
// editor costs what is added, whatever the size of its molecule.
//
// The editor keeps a digest of its content current as it changes (for the
// transactions, transaction.hpp), each change at the cost of what it changes;
// the parts it still shares with its source are summed only when first
// written or compared with parts an editor does not share.
//
// Edit application (`apply`, `apply_edit`) checks everything an edit names
// and expects before its first change: an edit that fails leaves the editor's
// content and the ApplicationState as they were.

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/cow.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/edit/field_change.hpp"
#include "vesk/ir/edit/handles.hpp"
#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

// Edit batches (vesk/ir/edit/edits.hpp): the editor takes them by value.
struct ConstraintEdit;
struct Edit;
class Edits;

// One relation family: the shared set, or an owned list of entries.
template <class Set>
class RelationStorage {
 public:
  using Entry = typename Set::Entry;
  using Form = typename Set::Form;

  explicit RelationStorage(Cow<Set> shared) : state_(std::move(shared)) {}

  bool is_owned() const { return state_.index() == 1; }
  std::size_t len() const;
  // Puts the storage into the owned state (moving the entries out of the set
  // when no one else holds it) and returns the list.
  std::vector<Entry>& materialize();
  const Entry* owned_entry(std::size_t i) const;
  const Set* shared_set() const { return std::get_if<Cow<Set>>(&state_) ? &**std::get_if<Cow<Set>>(&state_) : nullptr; }
  const Cow<Set>* shared_part() const { return std::get_if<Cow<Set>>(&state_); }
  const Form& form(std::size_t i) const;
  // The form to change in place, in either state (a shared set is copied
  // first); the family is checked again at the build as if it were owned.
  Form& form_mut(std::size_t i);
  // Whether the build checks the family again: its entries are owned or a
  // form was changed.
  bool changed() const { return is_owned() || forms_changed_; }
  // The entry as a fresh copy, from either state.
  Entry entry(std::size_t i) const;
  // The set, built from an owned list (ids kept) or taken as it is.
  Cow<Set> into_set() &&;
  // Renumbers every entry's participants, dropping those that lose one;
  // returns the ids dropped, ascending.
  std::vector<std::uint32_t> compact(const graph::Compaction& c);
  // Drops the entries with the given ids (sorted, distinct).
  template <class IdT>
  void remove_ids(std::span<const IdT> ids);

 private:
  std::variant<Cow<Set>, std::vector<Entry>> state_;
  bool forms_changed_ = false;
};

struct DativeBondEditorView {
  AtomId acceptor;
  std::vector<AtomId> donors;  // stored order
  const DativeBondForm* form;
  DativeBondId id;
  // The donors in stored order, then the acceptor.
  std::vector<AtomId> atom_ids() const;
};
template <class Form, class IdT>
struct MembersEditorView {
  std::vector<AtomId> members;  // stored order
  const Form* form;
  IdT id;
};
using AromaticSystemEditorView = MembersEditorView<AromaticSystemForm, AromaticSystemId>;
using MulticenterBondEditorView = MembersEditorView<MulticenterBondForm, MulticenterBondId>;
struct NoncovalentBondEditorView {
  std::array<AtomId, 2> atoms;  // stored order
  const NoncovalentBondForm* form;
  NoncovalentBondId id;
};
template <class Form, class SiteId, class IdT>
struct StereoEditorView {
  SiteId site;
  std::vector<StereoLigand> ligands;  // frame order
  const Form* form;
  IdT id;
};
using StereoAtomEditorView = StereoEditorView<StereoAtomForm, AtomId, StereoAtomId>;
using StereoBondEditorView = StereoEditorView<StereoBondForm, BondId, StereoBondId>;

class MoleculeEditor;
struct Undo;
struct Transaction;
struct UndoCompaction;
struct AddedAtom;
struct AddedBond;
struct RemovedAtom;
struct RemovedBond;
struct RemovedDativeBond;
struct RemovedAromaticSystem;
struct RemovedMulticenterBond;
struct RemovedNoncovalentBond;
struct RemovedStereoAtom;
struct RemovedStereoBond;
struct RemovedOverlays;
struct RemovedTopology;

// The shared parts a content digest defers to: those the editor was made
// from that its families still read, unchanged. Each part is summed when a
// comparison first needs it, once for every digest holding this base.
struct DigestBase {
  std::optional<Cow<Graph>> graph;  // the endpoints of the shared bonds
  std::optional<Cow<std::vector<AtomForm>>> atoms;
  std::optional<Cow<std::vector<BondForm>>> bonds;
  std::optional<Cow<DativeBondSet>> dative_bonds;
  std::optional<Cow<AromaticSystemSet>> aromatic_systems;
  std::optional<Cow<MulticenterBondSet>> multicenter_bonds;
  std::optional<Cow<NoncovalentBondSet>> noncovalent_bonds;
  std::optional<Cow<StereoAtomSet>> stereo_atoms;
  std::optional<Cow<StereoBondSet>> stereo_bonds;

  // The sum of the terms of a family's shared part.
  std::uint64_t part_sum(std::size_t part) const;

 private:
  mutable std::array<std::atomic<std::uint64_t>, 8> sums_{};
  mutable std::array<std::atomic<bool>, 8> summed_{};
};

// An editor's content as a transaction keeps it (MoleculeEditor::content_digest):
// per part (the eight entity families in EntityKind order, then the molecule
// constraints) its entity count and the wrapping sum of one hash term per
// entity or constraint; for a deferred family, the terms of the entities
// added after its shared part, which `base` holds.
struct ContentDigest {
  static constexpr std::size_t kFamilies = 8;
  static constexpr std::size_t kParts = 9;
  static constexpr std::size_t kConstraintPart = 8;
  std::array<std::uint64_t, kParts> sums{};
  std::array<std::uint64_t, kParts> counts{};
  std::bitset<kFamilies> deferred;
  std::shared_ptr<const DigestBase> base;

  // The sum of a part, its shared part summed when deferred.
  std::uint64_t full_sum(std::size_t part) const;
  // The digest as one number: editor_digest of the content it was taken from.
  std::int64_t value() const;
  // Equal counts and sums, and deferred parts read from the same shared parts.
  friend bool operator==(const ContentDigest& a, const ContentDigest& b);
};

// Per family, what each handle of a batch names now: `existing` slot i for the
// entity that had id i when the batch began, `created` slot k for the k-th
// creation; an empty slot is a removed entity.
// Until the first compaction of the batch the existing slots are the
// identity, held as their count alone (`identity`, with `existing` empty);
// a compaction writes them out.
template <class IdT>
struct HandleTable {
  std::vector<std::optional<IdT>> existing;
  std::vector<std::optional<IdT>> created;
  std::size_t identity = 0;
  bool existing_written = false;
};

class ApplicationState {
 public:
  static ApplicationState new_(const MoleculeEditor& editor);

  template <class IdT>
  std::expected<IdT, TransactionError> resolve(const EditHandle<IdT>& h) const;
  std::expected<AtomId, TransactionError> atom(const AtomHandle& h) const { return resolve(h); }
  std::expected<BondId, TransactionError> bond(const BondHandle& h) const { return resolve(h); }
  std::expected<DativeBondId, TransactionError> dative_bond(const DativeBondHandle& h) const { return resolve(h); }
  std::expected<AromaticSystemId, TransactionError> aromatic_system(const AromaticSystemHandle& h) const {
    return resolve(h);
  }
  std::expected<MulticenterBondId, TransactionError> multicenter_bond(const MulticenterBondHandle& h) const {
    return resolve(h);
  }
  std::expected<NoncovalentBondId, TransactionError> noncovalent_bond(const NoncovalentBondHandle& h) const {
    return resolve(h);
  }
  std::expected<StereoAtomId, TransactionError> stereo_atom(const StereoAtomHandle& h) const { return resolve(h); }
  std::expected<StereoBondId, TransactionError> stereo_bond(const StereoBondHandle& h) const { return resolve(h); }

  std::expected<std::vector<StereoLigand>, TransactionError> stereo_ligands(
      std::span<const LigandHandle> ligands) const;
  std::expected<Constraint, TransactionError> resolve_constraint(ConstraintEdit c) const;

  template <class IdT>
  void record_created(IdT id) {
    std::get<HandleTable<IdT>>(tables_).created.emplace_back(id);
  }
  void compact(const IdCompaction& c);

  template <class IdT>
  const HandleTable<IdT>& table() const {
    return std::get<HandleTable<IdT>>(tables_);
  }

 private:
  std::tuple<HandleTable<AtomId>, HandleTable<BondId>, HandleTable<DativeBondId>, HandleTable<AromaticSystemId>,
             HandleTable<MulticenterBondId>, HandleTable<NoncovalentBondId>, HandleTable<StereoAtomId>,
             HandleTable<StereoBondId>>
      tables_;
};

// Nothing, or DuplicateRemoval of the family at the first repeated id.
template <class IdT>
std::expected<void, TransactionError> ensure_unique(std::span<const IdT> ids);

// The bits of differing_atom_fields, in AtomFieldChange order; the unpaired
// electrons' count and multiplicity apart.
namespace atom_field_bits {
inline constexpr std::uint8_t kElement = 1;
inline constexpr std::uint8_t kIsotopeMass = 2;
inline constexpr std::uint8_t kCharge = 4;
inline constexpr std::uint8_t kImplicitHydrogens = 8;
inline constexpr std::uint8_t kLonePairs = 16;
inline constexpr std::uint8_t kUnpairedCount = 32;
inline constexpr std::uint8_t kMultiplicity = 64;
}  // namespace atom_field_bits

// The fields of `target` not equivalent to those of `current`, one bit each
// (atom_field_bits); the constraints are not compared.
std::uint8_t differing_atom_fields(const AtomForm& current, const AtomForm& target);

class MoleculeEditor {
 public:
  explicit MoleculeEditor(const Molecule& source);
  // The parts of one built molecule; only the constraint list may be
  // replaced (a build checks the constraints always, but the graph, the
  // bonds and the relation families only where the editor changed them).
  explicit MoleculeEditor(Molecule::SharedParts parts);

  // Entity counts.
  std::size_t atom_count() const { return atoms_->size() + added_atoms_.size(); }
  std::size_t bond_count() const { return bonds_->size() + added_bonds_.size(); }
  std::size_t dative_bond_count() const { return dative_bonds_.len(); }
  std::size_t aromatic_system_count() const { return aromatic_systems_.len(); }
  std::size_t multicenter_bond_count() const { return multicenter_bonds_.len(); }
  std::size_t noncovalent_bond_count() const { return noncovalent_bonds_.len(); }
  std::size_t stereo_atom_count() const { return stereo_atoms_.len(); }
  std::size_t stereo_bond_count() const { return stereo_bonds_.len(); }

  // Adders: no participant checks (try_build reports a broken state), except
  // that a bond's atoms must exist (else the call stops).
  AtomId add_atom(AtomForm form);
  BondId add_bond(AtomId first, AtomId second, BondForm form);
  DativeBondId add_dative_bond(std::vector<AtomId> donors, AtomId acceptor, DativeBondForm form);
  AromaticSystemId add_aromatic_system(std::vector<AtomId> members, AromaticSystemForm form);
  MulticenterBondId add_multicenter_bond(std::vector<AtomId> members, MulticenterBondForm form);
  NoncovalentBondId add_noncovalent_bond(std::array<AtomId, 2> atoms, NoncovalentBondForm form);
  StereoAtomId add_stereo_atom(AtomId centre, std::vector<StereoLigand> ligands, StereoAtomForm form);
  StereoBondId add_stereo_bond(BondId bond, std::vector<StereoLigand> ligands, StereoBondForm form);

  // Read-back; the id must be below the family's count (else the call stops).
  // Views borrow the form until the editor next changes.
  const AtomForm& atom_form(AtomId id) const;
  const BondForm& bond_form(BondId id) const;
  std::pair<AtomId, AtomId> bond_atoms(BondId id) const;
  DativeBondEditorView dative_bond(DativeBondId id) const;
  AromaticSystemEditorView aromatic_system(AromaticSystemId id) const;
  MulticenterBondEditorView multicenter_bond(MulticenterBondId id) const;
  NoncovalentBondEditorView noncovalent_bond(NoncovalentBondId id) const;
  StereoAtomEditorView stereo_atom(StereoAtomId id) const;
  StereoBondEditorView stereo_bond(StereoBondId id) const;
  const Constraints& constraints() const { return constraints_; }
  // Whether a relation family is held as the editor's own list (a test hook).
  bool family_owned(EntityKind k) const;

  // A structural hash of everything the editor holds: every entity with its
  // id, its participants in stored order and its form, and the molecule
  // constraints in order. Equal contents give equal digests, whatever is
  // shared, owned or pending. Computed from scratch.
  std::int64_t digest() const;
  // The same content as kept by a transaction, at the cost of what changed
  // since the editor was made or last asked: a family still reading the part
  // the editor was made from is kept as that part (shared, not read) and the
  // entities added to it since.
  ContentDigest content_digest();
  // Whether the editor holds the content `d` was taken from. Parts that both
  // still read one shared part compare by what was added to it; others are
  // summed, the editor's parts being kept current from then on.
  bool holds(const ContentDigest& d);

  // Removal of atoms and bonds with everything hanging on them; relation
  // entities that lose a participant and constraints naming a removed entity
  // go too. Ids must be current; repeats are tolerated.
  IdCompaction remove(std::span<const AtomId> atoms, std::span<const BondId> bonds);
  // Relation removals: the entities and the constraints naming them.
  void remove_dative_bonds(std::span<const DativeBondId> ids);
  void remove_aromatic_systems(std::span<const AromaticSystemId> ids);
  void remove_multicenter_bonds(std::span<const MulticenterBondId> ids);
  void remove_noncovalent_bonds(std::span<const NoncovalentBondId> ids);
  void remove_stereo_atoms(std::span<const StereoAtomId> ids);
  void remove_stereo_bonds(std::span<const StereoBondId> ids);

  // Ways out.
  std::expected<Molecule, MoleculeIntegrityError> snapshot() const;
  std::expected<Molecule, MoleculeIntegrityError> try_build() &&;
  // Stops with "invalid molecule editor state: {}" on an integrity failure.
  Molecule build() &&;

  // Applying edits.
  std::expected<void, TransactionError> apply_edit(Edit edit, ApplicationState& state);
  std::expected<MoleculeEditor, TransactionError> apply(Edits edits) &&;

  // The undo journal (journal.hpp): apply_edit with one entry recording how
  // to undo the edit; the same resolution, checks, errors and changes.
  std::expected<Undo, TransactionError> apply_edit_with_undo(Edit edit, ApplicationState& state);
  // Everything `remove` with the same (repeat-free) arguments takes away.
  RemovedTopology capture_removed_topology(std::span<const AtomId> atoms, std::span<const BondId> bonds) const;
  // Restoring removed entities at their old ids, the survivors regaining
  // theirs; the caller has checked that the records fit (validate_undo).
  void restore_topology(std::vector<RemovedAtom> atoms, std::vector<RemovedBond> bonds, RemovedOverlays overlays,
                        const UndoCompaction& c);
  void restore_bonds(std::vector<RemovedBond> bonds, const UndoCompaction& c);
  void restore_dative_bonds(std::vector<RemovedDativeBond> records, const UndoCompaction& c);
  void restore_aromatic_systems(std::vector<RemovedAromaticSystem> records, const UndoCompaction& c);
  void restore_multicenter_bonds(std::vector<RemovedMulticenterBond> records, const UndoCompaction& c);
  void restore_noncovalent_bonds(std::vector<RemovedNoncovalentBond> records, const UndoCompaction& c);
  void restore_stereo_atoms(std::vector<RemovedStereoAtom> records, const UndoCompaction& c);
  void restore_stereo_bonds(std::vector<RemovedStereoBond> records, const UndoCompaction& c);
  // Replays one entry; JournalMismatch when it does not fit the editor.
  std::expected<void, TransactionError> apply_undo(Undo entry);
  // Replays a span of topology removal and atom and bond field change
  // entries (in application order), newest first, as apply_undo would one
  // by one: the same checks, errors and final state, the editor renumbered
  // once for the entries that fit. The entries are spent.
  std::expected<void, TransactionError> undo_removal_run(std::span<Undo> run);
  bool validate_undo(const Undo& entry) const;
  void remove_added_topology(std::span<const AddedAtom> atoms, std::span<const AddedBond> bonds);
  // The batch all or nothing (transaction.hpp).
  std::expected<Transaction, TransactionError> transact(Edits edits);

  // Checked changes: PreconditionFailed when the current value does not match
  // `old`; the editor is unchanged then.
  std::expected<void, TransactionError> apply_modify_atom_field(AtomId id, AtomFieldChange change);
  // Gives atom `id` the fields of `target` named in `fields` (bits of
  // differing_atom_fields), its constraints left as they are: the form and
  // digest that the field edits from the atom's stored form to `target`
  // give, applied one by one. Those edits' preconditions compare each field
  // with itself, so there is nothing to check; for callers that compared the
  // stored form with `target` themselves.
  void assign_atom_fields(AtomId id, const AtomForm& target, std::uint8_t fields);
  // Gives bond `id` each of the charge, unpaired electron count and
  // multiplicity given (not null), unchecked in the same way.
  void assign_bond_electrons(BondId id, const NumForm* charge, const NumForm* count, const NumForm* multiplicity);
  std::expected<void, TransactionError> apply_modify_bond_field(BondId id, BondFieldChange change);
  std::expected<void, TransactionError> apply_modify_dative_bond_field(DativeBondId id, DativeBondFieldChange change);
  std::expected<void, TransactionError> apply_modify_aromatic_system_field(AromaticSystemId id,
                                                                           AromaticSystemFieldChange change);
  std::expected<void, TransactionError> apply_modify_multicenter_bond_field(MulticenterBondId id,
                                                                            MulticenterBondFieldChange change);
  std::expected<void, TransactionError> apply_modify_noncovalent_bond_field(NoncovalentBondId id,
                                                                            NoncovalentBondFieldChange change);
  std::expected<void, TransactionError> apply_modify_stereo_atom_field(StereoAtomId id, StereoAtomFieldChange change);
  std::expected<void, TransactionError> apply_modify_stereo_bond_field(StereoBondId id, StereoBondFieldChange change);

  std::expected<void, TransactionError> apply_modify_atom_constraint(AtomId id, std::optional<AtomConstraintForm> old,
                                                                     std::optional<AtomConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_bond_constraint(BondId id, std::optional<BondConstraintForm> old,
                                                                     std::optional<BondConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_dative_bond_constraint(
      DativeBondId id, std::optional<DativeBondConstraintForm> old, std::optional<DativeBondConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_aromatic_system_constraint(
      AromaticSystemId id, std::optional<AromaticSystemConstraintForm> old,
      std::optional<AromaticSystemConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_multicenter_bond_constraint(
      MulticenterBondId id, std::optional<MulticenterBondConstraintForm> old,
      std::optional<MulticenterBondConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_noncovalent_bond_constraint(
      NoncovalentBondId id, std::optional<NoncovalentBondConstraintForm> old,
      std::optional<NoncovalentBondConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_stereo_atom_constraint(
      StereoAtomId id, std::optional<StereoAtomConstraintForm> old, std::optional<StereoAtomConstraintForm> new_);
  std::expected<void, TransactionError> apply_modify_stereo_bond_constraint(
      StereoBondId id, std::optional<StereoBondConstraintForm> old, std::optional<StereoBondConstraintForm> new_);

  // Removal comparisons: participants matched as multisets (order ignored),
  // forms by equivalence (electron counts brought into the stored order).
  bool dative_bond_equiv(DativeBondId id, AtomId acceptor, std::span<const AtomId> donors,
                         const DativeBondForm& form) const;
  bool aromatic_system_equiv(AromaticSystemId id, std::span<const AtomId> members,
                             const AromaticSystemForm& form) const;
  bool multicenter_bond_equiv(MulticenterBondId id, std::span<const AtomId> members,
                              const MulticenterBondForm& form) const;
  bool noncovalent_bond_equiv(NoncovalentBondId id, std::array<AtomId, 2> atoms, const NoncovalentBondForm& form) const;
  bool stereo_atom_equiv(StereoAtomId id, AtomId centre, std::span<const StereoLigand> ligands,
                         const StereoAtomForm& form) const;
  bool stereo_bond_equiv(StereoBondId id, BondId bond, std::span<const StereoLigand> ligands,
                         const StereoBondForm& form) const;

 private:
  // apply_edit, journaling into `undo` when it is given. The edit's payload
  // is moved from (the caller's edit is spent), so a batch is applied
  // without moving each whole edit again.
  std::expected<void, TransactionError> apply_edit_impl(Edit& edit, ApplicationState& state, Undo* undo);
  // Topology removals of a batch (a run of two or more, with the atom and
  // bond field changes between them) applied as one by one, resolving,
  // checking, failing and journaling (into `journal` when given) alike, but
  // renumbering the editor and `state` once. On an error, the edits before
  // the failing one are applied and journaled.
  std::expected<void, TransactionError> apply_removal_run(std::span<Edit> run, ApplicationState& state,
                                                          std::vector<Undo>* journal);
  // How many edits from the front of `edits` make a removal run: from a
  // topology removal to the last one before an edit that is neither a
  // removal nor an atom or bond field change; below 2 when it holds fewer
  // than two removals.
  static std::size_t removal_run_length(std::span<const Edit> edits);
  // Rebuilds the graph once from its edges and the pending ones.
  void flush_graph();
  std::vector<graph::Endpoints> all_edges() const;
  void compact_constraints(const IdCompaction& c) { constraints_.compact(c); }

  // Added atoms and bonds go to the editor's own lists after the shared ones
  // (ids from atoms_->size() and bonds_->size()); the shared lists are not
  // copied for an addition. Joined into one list where the whole list is
  // rebuilt (a removal, a restore, a build).
  AtomForm& atom_form_mut(AtomId id);
  BondForm& bond_form_mut(BondId id);
  void join_forms();
  // Appends a form: in place into an own list, else after the shared one,
  // the two joined once the added ones are as many as the shared ones.
  template <class Form>
  void append_form(EntityKind kind, Cow<std::vector<Form>>& shared, std::vector<Form>& added, Form&& form);

  // The content digest's parts: the eight entity families in EntityKind
  // order, then the molecule constraints. A part is the wrapping sum of one
  // term per entity (family, id, participants, form) or per constraint
  // (position, tree). A family is deferred while it still reads the part the
  // editor was made from: its sum then holds the terms of the entities added
  // after that part only, and the part itself is summed when it is first
  // written (or never). A part is unknown until `content_digest` first sums
  // it; a known part follows every change at the cost of the change, and a
  // change that renumbers or rebuilds a part (a removal, a restore, a
  // compaction of the constraints) leaves it unknown again.
  std::array<std::uint64_t, ContentDigest::kParts> counts() const;
  std::uint64_t digest_term(EntityKind kind, std::uint32_t id) const;
  std::uint64_t constraint_term(std::size_t at) const;
  // The sum of the part from scratch; of the entities added after a deferred
  // family's shared part.
  std::uint64_t digest_part(std::size_t part) const;
  std::uint64_t added_sum(EntityKind kind) const;
  // A deferred family's shared part summed into its known sum, before the
  // part is first written.
  void digest_settle(EntityKind kind);
  static std::size_t part_of(EntityKind kind) { return static_cast<std::size_t>(kind); }
  bool tracks(EntityKind kind) const { return digest_known_[part_of(kind)]; }
  // The entity's term enters or leaves its known part (of a deferred family,
  // only entities added after the shared part).
  void digest_add(EntityKind kind, std::uint32_t id) {
    if (tracks(kind)) digest_sums_[part_of(kind)] += digest_term(kind, id);
  }
  void digest_take(EntityKind kind, std::uint32_t id) {
    if (tracks(kind)) digest_sums_[part_of(kind)] -= digest_term(kind, id);
  }
  void digest_forget(EntityKind kind) {
    digest_known_.reset(part_of(kind));
    if (digest_deferred_[part_of(kind)]) {
      digest_deferred_.reset(part_of(kind));
      digest_base_.reset();
    }
  }
  void digest_forget_constraints() { digest_known_.reset(ContentDigest::kConstraintPart); }
  void digest_forget_all() {
    digest_known_.reset();
    digest_deferred_.reset();
    digest_base_.reset();
  }
  template <class Set, class IdT>
  void remove_relations(RelationStorage<Set>& storage, EntityKind kind, std::span<const IdT> ids);
  // Runs a checked change of one entity, its term following the change.
  template <class Change>
  std::expected<void, TransactionError> tracked_change(EntityKind kind, std::uint32_t id, Change change);

  Constraints constraints_;
  Cow<Graph> graph_;
  // Whether graph_ was replaced since the editor was made (a build then
  // checks the bonds and every relation family again).
  bool graph_rebuilt_ = false;
  // Bonds added since the graph was last built (ids from graph_->edge_count()).
  std::vector<graph::Endpoints> pending_edges_;
  Cow<std::vector<AtomForm>> atoms_;
  std::vector<AtomForm> added_atoms_;
  Cow<std::vector<BondForm>> bonds_;
  std::vector<BondForm> added_bonds_;
  RelationStorage<DativeBondSet> dative_bonds_;
  RelationStorage<AromaticSystemSet> aromatic_systems_;
  RelationStorage<MulticenterBondSet> multicenter_bonds_;
  RelationStorage<NoncovalentBondSet> noncovalent_bonds_;
  RelationStorage<StereoAtomSet> stereo_atoms_;
  RelationStorage<StereoBondSet> stereo_bonds_;
  std::array<std::uint64_t, ContentDigest::kParts> digest_sums_{};
  // Every entity family starts deferred, and every part unknown: an editor
  // never asked for a digest spends nothing on it.
  std::bitset<ContentDigest::kParts> digest_known_;
  std::bitset<ContentDigest::kFamilies> digest_deferred_{0xFF};
  // The deferred families' shared parts, once a digest was taken; dropped
  // when a family stops deferring, so that the editor's own parts are not
  // held for nothing.
  std::shared_ptr<DigestBase> digest_base_;
};

// The molecule operations that go through the editor.
MoleculeEditor edit(const Molecule& m);

struct MoleculeApplyError {
  struct Transaction {
    TransactionError error;
    VESK_TUPLE_RECORD(Transaction, error)
    friend bool operator==(const Transaction&, const Transaction&) = default;
  };
  struct Integrity {
    MoleculeIntegrityError error;
    VESK_TUPLE_RECORD(Integrity, error)
    friend bool operator==(const Integrity&, const Integrity&) = default;
  };
  using Variant = std::variant<Transaction, Integrity>;
  enum class Kind : std::uint8_t { Transaction, Integrity };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");
  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  // The held error's message.
  std::string message() const;
  friend bool operator==(const MoleculeApplyError&, const MoleculeApplyError&) = default;
  void debug_fmt(DebugOut& out) const;
};

// Applies the batch to a fresh editor over `m` and builds the result; `m` is
// unchanged.
std::expected<Molecule, MoleculeApplyError> apply(const Molecule& m, Edits edits);

}  // namespace vesk::ir
