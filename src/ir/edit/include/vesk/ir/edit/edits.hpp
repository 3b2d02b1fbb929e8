/*
 * Records a batch of molecule changes as plain values, so that later changes can refer to entities
 * that earlier ones create. A builder on `Edits` wraps its arguments in one of the structs nested
 * in `Edit`, and `push` stores it in the entry list and then adjusts the creation counters. The
 * handle a builder returns can go straight into the next builder call, which makes the order of
 * calls part of the batch's meaning. A consumer walks `entries()` in that order, or takes the list
 * with `into_entries()`, and picks its action by `kind()`. Changes and removals carry expected old
 * values beside the handles, `RemoveTopology` excepted, so a batch describes the state it starts
 * from as well as the result.
 */
#pragma once
// Edit batches. An `Edit` is one change to a host molecule, naming entities by
// edit handles; `Edits` is an append-only list of them with one creation
// counter per family (the index the next New handle of that family gets).
// Every entry enters through `push`, which advances the counters and never
// rewrites a handle. Nothing here checks anything: the editor does when it
// applies the batch.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/all.hpp"
#include "vesk/ir/edit/constraint_edit.hpp"
#include "vesk/ir/edit/field_change.hpp"
#include "vesk/ir/edit/handles.hpp"
#include "vesk/ir/entity/all.hpp"
#include "vesk/ir/entity/family.hpp"

namespace vesk::ir {

// The additions of bonds and stereo entities carry the family's entry record
// over edit handles: `AddBond`, `Edit::AddStereoAtom`, `Edit::AddStereoBond`.
struct AdditionSpace {
  using Atom = AtomHandle;
  using Bond = BondHandle;
  using Ligand = LigandHandle;
  // An identity alias: an entry in this space carries the family's form itself, with no wrapper
  // such as an old/new pair around it.
  template <class Form>
  using Value = Form;
  static constexpr std::string_view prefix = "Add";
  static constexpr std::string_view suffix = "";
};

using AddBond = FamilyEntry<EntityKind::Bond, AdditionSpace>;

// Removal entries: the entity and the participants and value it is expected
// to have. Dative bond atoms are the donors followed by the acceptor.
struct DativeBondRemoval {
  DativeBondHandle id;
  // One flat list with no stored donor count: donors a and b with acceptor c are {a, b, c}, so the
  // acceptor is the last element and reordering the list changes which atom accepts.
  std::vector<AtomHandle> atoms;
  DativeBondForm attributes;
  VESK_RECORD(DativeBondRemoval, id, atoms, attributes)
  friend bool operator==(const DativeBondRemoval&, const DativeBondRemoval&) = default;
};
struct AromaticSystemRemoval {
  AromaticSystemHandle id;
  std::vector<AtomHandle> atoms;
  AromaticSystemForm attributes;
  VESK_RECORD(AromaticSystemRemoval, id, atoms, attributes)
  friend bool operator==(const AromaticSystemRemoval&, const AromaticSystemRemoval&) = default;
};
struct MulticenterBondRemoval {
  MulticenterBondHandle id;
  std::vector<AtomHandle> atoms;
  MulticenterBondForm attributes;
  VESK_RECORD(MulticenterBondRemoval, id, atoms, attributes)
  friend bool operator==(const MulticenterBondRemoval&, const MulticenterBondRemoval&) = default;
};
struct NoncovalentBondRemoval {
  NoncovalentBondHandle id;
  // The pair is fixed by the type, so a noncovalent bond with one or three atoms cannot be
  // expressed; the dative, aromatic and multicenter entries take a vector, whose length is open.
  std::array<AtomHandle, 2> atoms;
  NoncovalentBondForm attributes;
  VESK_RECORD(NoncovalentBondRemoval, id, atoms, attributes)
  friend bool operator==(const NoncovalentBondRemoval&, const NoncovalentBondRemoval&) = default;
};
struct StereoAtomRemoval {
  StereoAtomHandle id;
  AtomHandle site;
  // Compared element by element, so the same ligands in another order make an unequal record.
  std::vector<LigandHandle> ligands;
  StereoAtomForm attributes;
  VESK_RECORD(StereoAtomRemoval, id, site, ligands, attributes)
  friend bool operator==(const StereoAtomRemoval&, const StereoAtomRemoval&) = default;
};
struct StereoBondRemoval {
  StereoBondHandle id;
  // The site is a bond here, where `StereoAtomRemoval` has an atom; the two records are otherwise
  // built alike.
  BondHandle site;
  std::vector<LigandHandle> ligands;
  StereoBondForm attributes;
  VESK_RECORD(StereoBondRemoval, id, site, ligands, attributes)
  friend bool operator==(const StereoBondRemoval&, const StereoBondRemoval&) = default;
};

// Gives a payload its record support and memberwise equality. The member list has to be kept in
// step with the struct by hand: the defaulted `==` covers each member anyway, while the record is
// told only about those listed. The expansion ends in its own semicolon, so uses need none.
#define VESK_EDIT_CASE(Name, ...) \
  VESK_RECORD(Name, __VA_ARGS__)  \
  friend bool operator==(const Name&, const Name&) = default;

// One change, held as a variant of the payload structs below. Adding an alternative means adding
// it to `Variant` and, at the same position, to `Kind`, and raising the asserted count; one that
// creates entities must also be known to `Edits::note_created`.
struct Edit {
  // One edit may create many atoms. For the atom counter to remain the next New index it has to
  // count list elements, not edits: an `AddAtoms` with three forms on a fresh batch takes indices
  // 0, 1 and 2, and the next atom gets 3.
  struct AddAtoms {
    std::vector<AtomForm> atoms;
    VESK_EDIT_CASE(AddAtoms, atoms)
  };
  struct AddBonds {
    std::vector<AddBond> bonds;
    VESK_EDIT_CASE(AddBonds, bonds)
  };
  // Atoms and bonds go in a single edit. Unlike the other removals this one holds handles alone,
  // with no expected participants or values to compare with the host.
  struct RemoveTopology {
    std::vector<AtomHandle> atoms;
    std::vector<BondHandle> bonds;
    VESK_EDIT_CASE(RemoveTopology, atoms, bonds)
  };
  // Changes exactly one field, because the field change is itself a variant with one old/new pair.
  // Changing both charge and element of an atom takes two of these edits.
  struct ModifyAtomField {
    AtomHandle id;
    AtomFieldChange change;
    VESK_EDIT_CASE(ModifyAtomField, id, change)
  };
  struct ModifyBondField {
    BondHandle id;
    BondFieldChange change;
    VESK_EDIT_CASE(ModifyBondField, id, change)
  };
  // Creates a single bond, where `AddBonds` carries a list; the remaining families below follow
  // this one-entity form.
  struct AddDativeBond {
    std::vector<AtomHandle> atoms;
    DativeBondForm attributes;
    VESK_EDIT_CASE(AddDativeBond, atoms, attributes)
  };
  struct RemoveDativeBonds {
    std::vector<DativeBondRemoval> removes;
    VESK_EDIT_CASE(RemoveDativeBonds, removes)
  };
  struct ModifyDativeBondField {
    DativeBondHandle id;
    DativeBondFieldChange change;
    VESK_EDIT_CASE(ModifyDativeBondField, id, change)
  };
  struct AddAromaticSystem {
    std::vector<AtomHandle> atoms;
    AromaticSystemForm attributes;
    VESK_EDIT_CASE(AddAromaticSystem, atoms, attributes)
  };
  struct RemoveAromaticSystems {
    std::vector<AromaticSystemRemoval> removes;
    VESK_EDIT_CASE(RemoveAromaticSystems, removes)
  };
  struct ModifyAromaticSystemField {
    AromaticSystemHandle id;
    AromaticSystemFieldChange change;
    VESK_EDIT_CASE(ModifyAromaticSystemField, id, change)
  };
  struct AddMulticenterBond {
    std::vector<AtomHandle> atoms;
    MulticenterBondForm attributes;
    VESK_EDIT_CASE(AddMulticenterBond, atoms, attributes)
  };
  struct RemoveMulticenterBonds {
    std::vector<MulticenterBondRemoval> removes;
    VESK_EDIT_CASE(RemoveMulticenterBonds, removes)
  };
  struct ModifyMulticenterBondField {
    MulticenterBondHandle id;
    MulticenterBondFieldChange change;
    VESK_EDIT_CASE(ModifyMulticenterBondField, id, change)
  };
  struct AddNoncovalentBond {
    std::array<AtomHandle, 2> atoms;
    NoncovalentBondForm attributes;
    VESK_EDIT_CASE(AddNoncovalentBond, atoms, attributes)
  };
  struct RemoveNoncovalentBonds {
    std::vector<NoncovalentBondRemoval> removes;
    VESK_EDIT_CASE(RemoveNoncovalentBonds, removes)
  };
  struct ModifyNoncovalentBondField {
    NoncovalentBondHandle id;
    NoncovalentBondFieldChange change;
    VESK_EDIT_CASE(ModifyNoncovalentBondField, id, change)
  };
  using AddStereoAtom = FamilyEntry<EntityKind::StereoAtom, AdditionSpace>;
  struct RemoveStereoAtoms {
    std::vector<StereoAtomRemoval> removes;
    VESK_EDIT_CASE(RemoveStereoAtoms, removes)
  };
  struct ModifyStereoAtomField {
    StereoAtomHandle id;
    StereoAtomFieldChange change;
    VESK_EDIT_CASE(ModifyStereoAtomField, id, change)
  };
  using AddStereoBond = FamilyEntry<EntityKind::StereoBond, AdditionSpace>;
  struct RemoveStereoBonds {
    std::vector<StereoBondRemoval> removes;
    VESK_EDIT_CASE(RemoveStereoBonds, removes)
  };
  struct ModifyStereoBondField {
    StereoBondHandle id;
    StereoBondFieldChange change;
    VESK_EDIT_CASE(ModifyStereoBondField, id, change)
  };
  // Either side of the pair may be empty, so one type can express a constraint that appears (no
  // `old`), disappears (no `new_`) or is replaced (both set). The trailing underscore is there
  // because `new` is a keyword.
  struct ModifyAtomConstraint {
    AtomHandle id;
    std::optional<AtomConstraintForm> old;
    std::optional<AtomConstraintForm> new_;
    VESK_EDIT_CASE(ModifyAtomConstraint, id, old, new_)
  };
  struct ModifyBondConstraint {
    BondHandle id;
    std::optional<BondConstraintForm> old;
    std::optional<BondConstraintForm> new_;
    VESK_EDIT_CASE(ModifyBondConstraint, id, old, new_)
  };
  struct ModifyDativeBondConstraint {
    DativeBondHandle id;
    std::optional<DativeBondConstraintForm> old;
    std::optional<DativeBondConstraintForm> new_;
    VESK_EDIT_CASE(ModifyDativeBondConstraint, id, old, new_)
  };
  struct ModifyAromaticSystemConstraint {
    AromaticSystemHandle id;
    std::optional<AromaticSystemConstraintForm> old;
    std::optional<AromaticSystemConstraintForm> new_;
    VESK_EDIT_CASE(ModifyAromaticSystemConstraint, id, old, new_)
  };
  struct ModifyMulticenterBondConstraint {
    MulticenterBondHandle id;
    std::optional<MulticenterBondConstraintForm> old;
    std::optional<MulticenterBondConstraintForm> new_;
    VESK_EDIT_CASE(ModifyMulticenterBondConstraint, id, old, new_)
  };
  struct ModifyNoncovalentBondConstraint {
    NoncovalentBondHandle id;
    std::optional<NoncovalentBondConstraintForm> old;
    std::optional<NoncovalentBondConstraintForm> new_;
    VESK_EDIT_CASE(ModifyNoncovalentBondConstraint, id, old, new_)
  };
  // Carries an optional `StereoKind` next to the old/new pair, as `ModifyStereoBondConstraint`
  // does; the constraint edits of the other six families have no such member.
  struct ModifyStereoAtomConstraint {
    StereoAtomHandle id;
    std::optional<StereoKind> kind;
    std::optional<StereoAtomConstraintForm> old;
    std::optional<StereoAtomConstraintForm> new_;
    VESK_EDIT_CASE(ModifyStereoAtomConstraint, id, kind, old, new_)
  };
  struct ModifyStereoBondConstraint {
    StereoBondHandle id;
    std::optional<StereoKind> kind;
    std::optional<StereoBondConstraintForm> old;
    std::optional<StereoBondConstraintForm> new_;
    VESK_EDIT_CASE(ModifyStereoBondConstraint, id, kind, old, new_)
  };
  // Has no handle of its own: the entities are named by the handle lists inside the
  // `ConstraintEdit`, which lets the constraint refer to atoms or bonds created earlier in the
  // same batch.
  struct AddMoleculeConstraint {
    ConstraintEdit constraint;
    VESK_EDIT_CASE(AddMoleculeConstraint, constraint)
  };
  // Molecule-wide constraints have no handle type here, so the one to remove is described by its
  // whole content.
  struct RemoveMoleculeConstraint {
    ConstraintEdit constraint;
    VESK_EDIT_CASE(RemoveMoleculeConstraint, constraint)
  };

  using Variant = std::variant<
      AddAtoms, AddBonds, RemoveTopology, ModifyAtomField, ModifyBondField, AddDativeBond, RemoveDativeBonds,
      ModifyDativeBondField, AddAromaticSystem, RemoveAromaticSystems, ModifyAromaticSystemField, AddMulticenterBond,
      RemoveMulticenterBonds, ModifyMulticenterBondField, AddNoncovalentBond, RemoveNoncovalentBonds,
      ModifyNoncovalentBondField, AddStereoAtom, RemoveStereoAtoms, ModifyStereoAtomField, AddStereoBond,
      RemoveStereoBonds, ModifyStereoBondField, ModifyAtomConstraint, ModifyBondConstraint, ModifyDativeBondConstraint,
      ModifyAromaticSystemConstraint, ModifyMulticenterBondConstraint, ModifyNoncovalentBondConstraint,
      ModifyStereoAtomConstraint, ModifyStereoBondConstraint, AddMoleculeConstraint, RemoveMoleculeConstraint>;
  // The enumerators must stand in the same order as the alternatives of `Variant`, since `kind()`
  // converts the index directly. `ModifyAtomConstraint`, for example, is alternative 23 counted
  // from 0 and must be enumerator 23.
  enum class Kind : std::uint8_t {
    AddAtoms,
    AddBonds,
    RemoveTopology,
    ModifyAtomField,
    ModifyBondField,
    AddDativeBond,
    RemoveDativeBonds,
    ModifyDativeBondField,
    AddAromaticSystem,
    RemoveAromaticSystems,
    ModifyAromaticSystemField,
    AddMulticenterBond,
    RemoveMulticenterBonds,
    ModifyMulticenterBondField,
    AddNoncovalentBond,
    RemoveNoncovalentBonds,
    ModifyNoncovalentBondField,
    AddStereoAtom,
    RemoveStereoAtoms,
    ModifyStereoAtomField,
    AddStereoBond,
    RemoveStereoBonds,
    ModifyStereoBondField,
    ModifyAtomConstraint,
    ModifyBondConstraint,
    ModifyDativeBondConstraint,
    ModifyAromaticSystemConstraint,
    ModifyMulticenterBondConstraint,
    ModifyNoncovalentBondConstraint,
    ModifyStereoAtomConstraint,
    ModifyStereoBondConstraint,
    AddMoleculeConstraint,
    RemoveMoleculeConstraint,
  };
  // Stops the build when an alternative is added or dropped without a visit to this place. It
  // checks the number alone; matching order is left to whoever edits the two lists.
  static_assert(std::variant_size_v<Variant> == 33, "Kind names every alternative of Variant");

  // Left implicit so that a payload can be passed wherever an `Edit` is expected. The constraint
  // keeps the template from taking a non-const `Edit` lvalue, for which it would otherwise be a
  // better match than the copy constructor.
  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  Edit(T&& v) : edit(std::forward<T>(v)) {}  // NOLINT: a variant converts to its union

  Kind kind() const { return static_cast<Kind>(edit.index()); }
  friend bool operator==(const Edit&, const Edit&) = default;
  // The alternative's record (out of line: it instantiates the Debug text of
  // every payload).
  void debug_fmt(DebugOut& out) const;

  Variant edit;
};

#undef VESK_EDIT_CASE

// An ordered batch whose counters must agree with its entries: they are private, and no accessor
// hands out a mutable reference to either, so code outside cannot change one without the other.
class Edits {
 public:
  Edits() = default;
  // Replays the elements through `push`, starting from zero counters, so the counters are rebuilt
  // from the entries instead of being passed in. Elements may be whole edits or single payloads.
  template <class Range>
  static Edits from_iter(Range&& edits) {
    Edits out;
    // Forwarding follows what the iterator yields: elements of a vector arrive as lvalues and are
    // copied, even if the vector itself was passed as a temporary, while a range that yields
    // rvalues has them moved.
    for (auto&& e : edits) out.push(Edit(std::forward<decltype(e)>(e)));
    return out;
  }

  // Advances the counter of the family the edit creates, then appends it.
  void push(Edit e);
  // The same for one alternative, built straight into the list (no Edit in
  // between to move).
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Edit> && std::is_constructible_v<Edit::Variant, T &&>)
  void push(T&& alternative) {
    // The counting reads the stored entry, through the reference `emplace_back` returns, because
    // `alternative` may already have been moved from. Storing first also means that a failed
    // allocation leaves the counters untouched.
    note_created(entries_.emplace_back(std::forward<T>(alternative)));
  }

  // References to single entries do not survive a later `push` or `reserve` that reallocates the
  // list.
  const std::vector<Edit>& entries() const { return entries_; }
  // Room for n more edits without reallocation. The room grows at least
  // geometrically, so that a batch built by many small appends, each
  // reserving its own size, is copied a bounded number of times overall.
  void reserve(std::size_t n) {
    // With 10 entries and capacity 10, `reserve(1)` wants 11 and gets room for 20, while
    // `reserve(30)` wants 40 and gets 40. With capacity 0 the request itself decides.
    const std::size_t wanted = entries_.size() + n;
    if (wanted > entries_.capacity())
      entries_.reserve(wanted > 2 * entries_.capacity() ? wanted : 2 * entries_.capacity());
  }
  // Callable on an rvalue only, because it empties the list but leaves the counters as they were;
  // the batch should not be extended afterwards.
  std::vector<Edit> into_entries() && { return std::move(entries_); }
  std::size_t size() const { return entries_.size(); }
  // Unchecked: `i` must be below `size()`.
  const Edit& operator[](std::size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // These accessors fix which slot of `created_` belongs to which family, so the code that
  // advances a counter must use the same numbering. The values count creations in this batch, not
  // entities of the host.
  std::uint64_t created_atoms() const { return created_[0]; }
  std::uint64_t created_bonds() const { return created_[1]; }
  std::uint64_t created_dative_bonds() const { return created_[2]; }
  std::uint64_t created_aromatic_systems() const { return created_[3]; }
  std::uint64_t created_multicenter_bonds() const { return created_[4]; }
  std::uint64_t created_noncovalent_bonds() const { return created_[5]; }
  std::uint64_t created_stereo_atoms() const { return created_[6]; }
  std::uint64_t created_stereo_bonds() const { return created_[7]; }

  // Creation builders: the handles of what they create.
  AtomHandle add_atom(AtomForm attributes);
  std::vector<AtomHandle> add_atoms(std::vector<AtomForm> atoms);
  // Accepts handles from earlier calls: on a fresh batch two `add_atom` calls yield New atoms 0
  // and 1, and a bond between them can be added at once, before the host has either atom.
  BondHandle add_bond(AtomHandle first, AtomHandle second, BondForm attributes);
  std::vector<BondHandle> add_bonds(std::vector<AddBond> bonds);
  DativeBondHandle add_dative_bond(std::vector<AtomHandle> atoms, DativeBondForm attributes);
  AromaticSystemHandle add_aromatic_system(std::vector<AtomHandle> atoms, AromaticSystemForm attributes);
  MulticenterBondHandle add_multicenter_bond(std::vector<AtomHandle> atoms, MulticenterBondForm attributes);
  NoncovalentBondHandle add_noncovalent_bond(std::array<AtomHandle, 2> atoms, NoncovalentBondForm attributes);
  StereoAtomHandle add_stereo_atom(AtomHandle site, std::vector<LigandHandle> ligands, StereoAtomForm attributes);
  StereoBondHandle add_stereo_bond(BondHandle site, std::vector<LigandHandle> ligands, StereoBondForm attributes);
  // No alternative holds several dative bonds, so each pair needs an `AddDativeBond` edit of its
  // own: three pairs make three entries. The same goes for the plural builders below, in contrast
  // to `add_bonds`.
  std::vector<DativeBondHandle> add_dative_bonds(std::vector<std::pair<std::vector<AtomHandle>, DativeBondForm>> v);
  std::vector<AromaticSystemHandle> add_aromatic_systems(
      std::vector<std::pair<std::vector<AtomHandle>, AromaticSystemForm>> v);
  std::vector<MulticenterBondHandle> add_multicenter_bonds(
      std::vector<std::pair<std::vector<AtomHandle>, MulticenterBondForm>> v);
  std::vector<NoncovalentBondHandle> add_noncovalent_bonds(
      std::vector<std::pair<std::array<AtomHandle, 2>, NoncovalentBondForm>> v);
  std::vector<StereoAtomHandle> add_stereo_atoms(
      std::vector<std::tuple<AtomHandle, std::vector<LigandHandle>, StereoAtomForm>> v);
  std::vector<StereoBondHandle> add_stereo_bonds(
      std::vector<std::tuple<BondHandle, std::vector<LigandHandle>, StereoBondForm>> v);

  // Removal and molecule-constraint builders: one edit each.
  void remove_topology(std::vector<AtomHandle> atoms, std::vector<BondHandle> bonds);
  void remove_dative_bonds(std::vector<DativeBondRemoval> removes);
  void remove_aromatic_systems(std::vector<AromaticSystemRemoval> removes);
  void remove_multicenter_bonds(std::vector<MulticenterBondRemoval> removes);
  void remove_noncovalent_bonds(std::vector<NoncovalentBondRemoval> removes);
  void remove_stereo_atoms(std::vector<StereoAtomRemoval> removes);
  void remove_stereo_bonds(std::vector<StereoBondRemoval> removes);
  void add_molecule_constraint(ConstraintEdit c);
  void remove_molecule_constraint(ConstraintEdit c);

  // Update builders: the minimal field edits (field order) and then the
  // constraint edits (key order) that turn `current` into `current` updated.
  void update_atom(AtomHandle id, const AtomForm& current, const AtomUpdate& update);
  // The batch does not know the host's values, so `current` must be the form the entity has at
  // this point of the batch. A second update of the same bond needs the form left by the first, or
  // its expected old values will be out of date.
  void update_bond(BondHandle id, const BondForm& current, const BondUpdate& update);
  void update_dative_bond(DativeBondHandle id, const DativeBondForm& current, const DativeBondUpdate& update);
  void update_aromatic_system(AromaticSystemHandle id, const AromaticSystemForm& current,
                              const AromaticSystemUpdate& update);
  void update_multicenter_bond(MulticenterBondHandle id, const MulticenterBondForm& current,
                               const MulticenterBondUpdate& update);
  void update_noncovalent_bond(NoncovalentBondHandle id, const NoncovalentBondForm& current,
                               const NoncovalentBondUpdate& update);
  void update_stereo_atom(StereoAtomHandle id, const StereoAtomForm& current, const StereoAtomUpdate& update);
  void update_stereo_bond(StereoBondHandle id, const StereoBondForm& current, const StereoBondUpdate& update);

  // Compares entries in order and counters too, so the same edits pushed in a different order give
  // unequal batches.
  friend bool operator==(const Edits&, const Edits&) = default;
  void debug_fmt(DebugOut& out) const;

 private:
  // Advances the counter of the family `e` creates, if any.
  void note_created(const Edit& e);

  std::vector<Edit> entries_;
  // One slot per entity family. The braces matter: without them a default-constructed batch would
  // start from indeterminate counts instead of zero.
  std::array<std::uint64_t, entity_kind_count> created_{};
};

}  // namespace vesk::ir
