#pragma once
// The undo journal: one `Undo` entry per applied edit, holding what is needed
// to bring the editor back to the state just before that edit.
//
// Entries of created entities hold the ids the editor gave them; entries of
// removed entities hold, under their old ids, the participants and forms read
// from the editor's storage, the removed-id lists that map the survivors back
// and what the removal did to the molecule constraints. Field changes and
// constraint changes are journaled with the value the editor stored before
// the change (not the edit's expected value, which was only compared by
// equivalence), so replaying an entry gives back exactly what was stored.
//
// An entry fits only the editor state right after its edit (or after every
// later entry has been replayed); `MoleculeEditor::apply_undo` checks the ids
// and counts it names and refuses with JournalMismatch otherwise.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "vesk/base/record.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/edit/field_change.hpp"
#include "vesk/ir/edit/undo_compaction.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

class MoleculeEditor;

#define VESK_JOURNAL_RECORD(Name, ...) \
  VESK_RECORD(Name, __VA_ARGS__)       \
  friend bool operator==(const Name&, const Name&) = default;

// Participant lists have the shapes of the edits that create the entities:
// a dative bond's atoms are its donors in stored order, then the acceptor.
#define VESK_JOURNAL_ENTITY_RECORDS(Family, IdT, Form, AtomsT) \
  struct Added##Family {                                       \
    IdT id;                                                    \
    AtomsT atoms;                                              \
    Form form;                                                 \
    VESK_JOURNAL_RECORD(Added##Family, id, atoms, form)        \
  };                                                           \
  struct Removed##Family {                                     \
    IdT id;                                                    \
    AtomsT atoms;                                              \
    Form form;                                                 \
    VESK_JOURNAL_RECORD(Removed##Family, id, atoms, form)      \
  };

#define VESK_JOURNAL_STEREO_RECORDS(Family, IdT, SiteT, Form)     \
  struct Added##Family {                                          \
    IdT id;                                                       \
    SiteT site;                                                   \
    std::vector<graph::StereoLigand> ligands;                     \
    Form form;                                                    \
    VESK_JOURNAL_RECORD(Added##Family, id, site, ligands, form)   \
  };                                                              \
  struct Removed##Family {                                        \
    IdT id;                                                       \
    SiteT site;                                                   \
    std::vector<graph::StereoLigand> ligands;                     \
    Form form;                                                    \
    VESK_JOURNAL_RECORD(Removed##Family, id, site, ligands, form) \
  };

// Two atoms in stored order.
using AtomPair = std::array<AtomId, 2>;

struct AddedAtom {
  AtomId id;
  AtomForm form;
  VESK_JOURNAL_RECORD(AddedAtom, id, form)
};
struct RemovedAtom {
  AtomId id;
  AtomForm form;
  VESK_JOURNAL_RECORD(RemovedAtom, id, form)
};
VESK_JOURNAL_ENTITY_RECORDS(Bond, BondId, BondForm, AtomPair)
VESK_JOURNAL_ENTITY_RECORDS(DativeBond, DativeBondId, DativeBondForm, std::vector<AtomId>)
VESK_JOURNAL_ENTITY_RECORDS(AromaticSystem, AromaticSystemId, AromaticSystemForm, std::vector<AtomId>)
VESK_JOURNAL_ENTITY_RECORDS(MulticenterBond, MulticenterBondId, MulticenterBondForm, std::vector<AtomId>)
VESK_JOURNAL_ENTITY_RECORDS(NoncovalentBond, NoncovalentBondId, NoncovalentBondForm, AtomPair)
VESK_JOURNAL_STEREO_RECORDS(StereoAtom, StereoAtomId, AtomId, StereoAtomForm)
VESK_JOURNAL_STEREO_RECORDS(StereoBond, StereoBondId, BondId, StereoBondForm)

#undef VESK_JOURNAL_ENTITY_RECORDS
#undef VESK_JOURNAL_STEREO_RECORDS

// The relation entities a topology removal takes away by cascade, each list
// ascending by id.
struct RemovedOverlays {
  std::vector<RemovedDativeBond> dative_bonds;
  std::vector<RemovedAromaticSystem> aromatic_systems;
  std::vector<RemovedMulticenterBond> multicenter_bonds;
  std::vector<RemovedNoncovalentBond> noncovalent_bonds;
  std::vector<RemovedStereoAtom> stereo_atoms;
  std::vector<RemovedStereoBond> stereo_bonds;
  VESK_JOURNAL_RECORD(RemovedOverlays, dative_bonds, aromatic_systems, multicenter_bonds, noncovalent_bonds,
                      stereo_atoms, stereo_bonds)
};

// Everything a topology removal takes away: the atoms in the given order, the
// bonds ascending, the relation entities.
struct RemovedTopology {
  std::vector<RemovedAtom> atoms;
  std::vector<RemovedBond> bonds;
  RemovedOverlays overlays;
  VESK_JOURNAL_RECORD(RemovedTopology, atoms, bonds, overlays)
};

// The removal of entities of one relation family.
template <class Record>
struct RelationRemovalUndo {
  std::vector<Record> removed;  // in the edit's entry order
  UndoCompaction compaction;    // the removed ids as the family's list
  CascadedConstraints cascaded;
  friend bool operator==(const RelationRemovalUndo&, const RelationRemovalUndo&) = default;
};

// A field change on an entity named by its id right after the edit; `change`
// is the one that reverses the edit.
template <class IdT, class Change>
struct FieldChangeUndo {
  IdT id;
  Change change;
  friend bool operator==(const FieldChangeUndo&, const FieldChangeUndo&) = default;
};

struct Undo {
  struct AddTopology {
    std::vector<AddedAtom> atoms;
    std::vector<AddedBond> bonds;
    friend bool operator==(const AddTopology&, const AddTopology&) = default;
  };
  struct RemoveTopology {
    std::vector<RemovedAtom> atoms;
    std::vector<RemovedBond> bonds;
    RemovedOverlays overlays;
    IdCompaction compaction;
    UndoCompaction undo_compaction;
    CascadedConstraints cascaded;
    friend bool operator==(const RemoveTopology&, const RemoveTopology&) = default;
  };
  using AddDativeBond = AddedDativeBond;
  using RemoveDativeBonds = RelationRemovalUndo<RemovedDativeBond>;
  using AddAromaticSystem = AddedAromaticSystem;
  using RemoveAromaticSystems = RelationRemovalUndo<RemovedAromaticSystem>;
  using AddMulticenterBond = AddedMulticenterBond;
  using RemoveMulticenterBonds = RelationRemovalUndo<RemovedMulticenterBond>;
  using AddNoncovalentBond = AddedNoncovalentBond;
  using RemoveNoncovalentBonds = RelationRemovalUndo<RemovedNoncovalentBond>;
  using AddStereoAtom = AddedStereoAtom;
  using RemoveStereoAtoms = RelationRemovalUndo<RemovedStereoAtom>;
  using AddStereoBond = AddedStereoBond;
  using RemoveStereoBonds = RelationRemovalUndo<RemovedStereoBond>;
  using ModifyAtomField = FieldChangeUndo<AtomId, AtomFieldChange>;
  using ModifyBondField = FieldChangeUndo<BondId, BondFieldChange>;
  using ModifyDativeBondField = FieldChangeUndo<DativeBondId, DativeBondFieldChange>;
  using ModifyAromaticSystemField = FieldChangeUndo<AromaticSystemId, AromaticSystemFieldChange>;
  using ModifyMulticenterBondField = FieldChangeUndo<MulticenterBondId, MulticenterBondFieldChange>;
  using ModifyNoncovalentBondField = FieldChangeUndo<NoncovalentBondId, NoncovalentBondFieldChange>;
  using ModifyStereoAtomField = FieldChangeUndo<StereoAtomId, StereoAtomFieldChange>;
  using ModifyStereoBondField = FieldChangeUndo<StereoBondId, StereoBondFieldChange>;
  struct RemoveMoleculeConstraint {
    CascadedConstraints cascaded;
    friend bool operator==(const RemoveMoleculeConstraint&, const RemoveMoleculeConstraint&) = default;
  };
  // The edit that undoes a constraint change or an added molecule
  // constraint, naming entities by Id handles of their current ids.
  struct InverseEdit {
    Edit edit;
    friend bool operator==(const InverseEdit&, const InverseEdit&) = default;
  };

  using Variant = std::variant<AddTopology, RemoveTopology, AddDativeBond, RemoveDativeBonds, AddAromaticSystem,
                               RemoveAromaticSystems, AddMulticenterBond, RemoveMulticenterBonds, AddNoncovalentBond,
                               RemoveNoncovalentBonds, AddStereoAtom, RemoveStereoAtoms, AddStereoBond,
                               RemoveStereoBonds, ModifyAtomField, ModifyBondField, ModifyDativeBondField,
                               ModifyAromaticSystemField, ModifyMulticenterBondField, ModifyNoncovalentBondField,
                               ModifyStereoAtomField, ModifyStereoBondField, RemoveMoleculeConstraint, InverseEdit>;
  enum class Kind : std::uint8_t {
    AddTopology,
    RemoveTopology,
    AddDativeBond,
    RemoveDativeBonds,
    AddAromaticSystem,
    RemoveAromaticSystems,
    AddMulticenterBond,
    RemoveMulticenterBonds,
    AddNoncovalentBond,
    RemoveNoncovalentBonds,
    AddStereoAtom,
    RemoveStereoAtoms,
    AddStereoBond,
    RemoveStereoBonds,
    ModifyAtomField,
    ModifyBondField,
    ModifyDativeBondField,
    ModifyAromaticSystemField,
    ModifyMulticenterBondField,
    ModifyNoncovalentBondField,
    ModifyStereoAtomField,
    ModifyStereoBondField,
    RemoveMoleculeConstraint,
    InverseEdit,
  };
  static_assert(std::variant_size_v<Variant> == 24, "Kind names every alternative of Variant");

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  Undo(T&& v) : entry(std::forward<T>(v)) {}  // NOLINT: a variant converts to its union

  Kind kind() const { return static_cast<Kind>(entry.index()); }
  friend bool operator==(const Undo&, const Undo&) = default;

  Variant entry;
};

#undef VESK_JOURNAL_RECORD

namespace transact {

// Whether the recorded old ids and the survivors' old ids (current ids 0 to
// count-1 through `uncompact`) fill 0 .. count + |recorded| - 1 exactly once.
template <class Uncompact>
bool reconstruction_fits(std::size_t count, std::span<const std::uint32_t> recorded, Uncompact&& uncompact) {
  const std::size_t t = count + recorded.size();
  std::vector<bool> taken(t, false);
  for (std::uint32_t r : recorded) {
    if (r >= t || taken[r]) return false;
    taken[r] = true;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t o = uncompact(static_cast<std::uint32_t>(i));
    if (o >= t || taken[o]) return false;
    taken[o] = true;
  }
  return true;
}

// Whether the six lists of removed relation entities can be rebuilt at their
// old ids, their participants below the atom count `a` and bond count `b`
// the editor will have after the restore.
bool removed_overlays_fit(const MoleculeEditor& e, const RemovedOverlays& o, const UndoCompaction& c, std::size_t a,
                          std::size_t b);
// Whether the participants of the removed relation entities are below the
// atom count `a` and bond count `b` (every dative bond record naming atoms).
bool removed_participants_fit(const RemovedOverlays& o, std::size_t a, std::size_t b);

// The constraint list as it was before the recorded compaction, or none when
// the record does not fit `current`.
std::optional<std::vector<Constraint>> restored_constraints(const CascadedConstraints& record,
                                                            std::span<const Constraint> current);

}  // namespace transact

}  // namespace vesk::ir
