#pragma once
// Edit documents: the text form of an edit batch. A document is one EDN
// vector of edit maps {kind {op payload}}, in batch order:
//
//   [{:atom {:add "C"}}
//    {:bond {:add [0 {:new 0} :single]}}
//    {:atom {:modify [3 {:expect "#c0" :update "#c+"}]}}
//    {:dative-bond {:add {:donors [1] :acceptor 2 :attrs "1"}}}
//    {:stereo-atoms {:remove [{:id 0 :site 1 :ligands [0 [:h 1] 2 3] :attrs :cw}]}}
//    {:topology {:remove {:atoms [4] :bonds []}}}]
//
// Kinds and ops are keyword names compared after dropping the namespace
// (:x/atom reads as atom). The six relation families have a singular kind
// (ops add and modify) and a plural one (op remove, a vector of removal
// maps); atom and bond have add, remove and modify; topology has remove;
// constraint has add and remove. Every modify is [handle {:expect u
// :update u}], two update strings that address the same fields and
// constraint keys. Entity values and updates are the one-string forms, held
// as read: molecule defaults are applied when the document becomes a batch.
//
// Readers check shape only and fail with a DeError; `EditsDsl::from_str`
// returns it as ParseError::edn_parse, shown "EDN parse: {message}".
// Nothing recurses per element of the input.
//
// `EditsDsl::into_ir` turns a document into an `ir::Edits` batch and
// `EditsDsl::from_ir` a batch into a document (one input or one edit at a
// time: `EditInput::append_to`, `EditInput::from_edit`). The two are not
// inverse everywhere: a modify of several fields or keys comes back as one
// modify each, a topology removal of one atom only (one bond only) as the
// singular removal, additions of several atoms or bonds as one addition
// each, values pass through the defaults' raising and lowering, and a
// modify entry undetermined on both sides (or a modify addressing nothing)
// gives no edit and does not come back. Every batch made from a document
// has a document again.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/ir/edit/constraint_edit.hpp"
#include "vesk/ir/edit/handles.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/edit_handle.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::ir {
struct Edit;
class Edits;
struct MoleculeDefaults;
}  // namespace vesk::ir

namespace vesk::notation {

// Removal entries: the entity, the participants and the value it is expected
// to have. A dative bond's atoms are its donors, then its acceptor last.
struct DativeBondRemovalDsl {
  ir::DativeBondHandle id;
  std::vector<ir::AtomHandle> atoms;
  DativeBondDsl attrs;
  friend bool operator==(const DativeBondRemovalDsl&, const DativeBondRemovalDsl&) = default;
};
template <class Handle, class Dsl>
struct MemberRemovalDsl {
  Handle id;
  std::vector<ir::AtomHandle> atoms;
  Dsl attrs;
  friend bool operator==(const MemberRemovalDsl&, const MemberRemovalDsl&) = default;
};
using AromaticSystemRemovalDsl = MemberRemovalDsl<ir::AromaticSystemHandle, AromaticSystemDsl>;
using MulticenterBondRemovalDsl = MemberRemovalDsl<ir::MulticenterBondHandle, MulticenterBondDsl>;
struct NoncovalentBondRemovalDsl {
  ir::NoncovalentBondHandle id;
  std::array<ir::AtomHandle, 2> atoms;
  NoncovalentBondDsl attrs;
  friend bool operator==(const NoncovalentBondRemovalDsl&, const NoncovalentBondRemovalDsl&) = default;
};
template <class Handle, class SiteHandle, class Dsl>
struct StereoRemovalDsl {
  Handle id;
  SiteHandle site;
  std::vector<ir::LigandHandle> ligands;
  Dsl attrs;
  friend bool operator==(const StereoRemovalDsl&, const StereoRemovalDsl&) = default;
};
using StereoAtomRemovalDsl = StereoRemovalDsl<ir::StereoAtomHandle, ir::AtomHandle, StereoAtomDsl>;
using StereoBondRemovalDsl = StereoRemovalDsl<ir::StereoBondHandle, ir::BondHandle, StereoBondDsl>;

// A modify: the entity and the two halves of the change.
template <class Handle, class Update>
struct ModifyDsl {
  Handle handle;
  Update expect;
  Update update;
  friend bool operator==(const ModifyDsl&, const ModifyDsl&) = default;
};

// One edit of a document.
struct EditInput {
  struct AddAtom {
    AtomDsl atom;
    friend bool operator==(const AddAtom&, const AddAtom&) = default;
  };
  struct RemoveAtom {
    ir::AtomHandle id;
    friend bool operator==(const RemoveAtom&, const RemoveAtom&) = default;
  };
  struct ModifyAtom : ModifyDsl<ir::AtomHandle, ir::AtomUpdate> {};
  struct AddBond {
    ir::AtomHandle first;
    ir::AtomHandle second;
    BondDsl bond;
    friend bool operator==(const AddBond&, const AddBond&) = default;
  };
  struct RemoveBond {
    ir::BondHandle id;
    friend bool operator==(const RemoveBond&, const RemoveBond&) = default;
  };
  struct ModifyBond : ModifyDsl<ir::BondHandle, ir::BondUpdate> {};
  struct AddDativeBond {
    std::vector<ir::AtomHandle> donors;
    ir::AtomHandle acceptor;
    DativeBondDsl attrs;
    friend bool operator==(const AddDativeBond&, const AddDativeBond&) = default;
  };
  struct RemoveDativeBonds {
    std::vector<DativeBondRemovalDsl> entries;
    friend bool operator==(const RemoveDativeBonds&, const RemoveDativeBonds&) = default;
  };
  struct ModifyDativeBond : ModifyDsl<ir::DativeBondHandle, ir::DativeBondUpdate> {};
  struct AddAromaticSystem {
    std::vector<ir::AtomHandle> atoms;
    AromaticSystemDsl attrs;
    friend bool operator==(const AddAromaticSystem&, const AddAromaticSystem&) = default;
  };
  struct RemoveAromaticSystems {
    std::vector<AromaticSystemRemovalDsl> entries;
    friend bool operator==(const RemoveAromaticSystems&, const RemoveAromaticSystems&) = default;
  };
  struct ModifyAromaticSystem : ModifyDsl<ir::AromaticSystemHandle, ir::AromaticSystemUpdate> {};
  struct AddMulticenterBond {
    std::vector<ir::AtomHandle> atoms;
    MulticenterBondDsl attrs;
    friend bool operator==(const AddMulticenterBond&, const AddMulticenterBond&) = default;
  };
  struct RemoveMulticenterBonds {
    std::vector<MulticenterBondRemovalDsl> entries;
    friend bool operator==(const RemoveMulticenterBonds&, const RemoveMulticenterBonds&) = default;
  };
  struct ModifyMulticenterBond : ModifyDsl<ir::MulticenterBondHandle, ir::MulticenterBondUpdate> {};
  struct AddNoncovalentBond {
    std::array<ir::AtomHandle, 2> atoms;
    NoncovalentBondDsl attrs;
    friend bool operator==(const AddNoncovalentBond&, const AddNoncovalentBond&) = default;
  };
  struct RemoveNoncovalentBonds {
    std::vector<NoncovalentBondRemovalDsl> entries;
    friend bool operator==(const RemoveNoncovalentBonds&, const RemoveNoncovalentBonds&) = default;
  };
  struct ModifyNoncovalentBond : ModifyDsl<ir::NoncovalentBondHandle, ir::NoncovalentBondUpdate> {};
  struct AddStereoAtom {
    ir::AtomHandle site;
    std::vector<ir::LigandHandle> ligands;
    StereoAtomDsl attrs;
    friend bool operator==(const AddStereoAtom&, const AddStereoAtom&) = default;
  };
  struct RemoveStereoAtoms {
    std::vector<StereoAtomRemovalDsl> entries;
    friend bool operator==(const RemoveStereoAtoms&, const RemoveStereoAtoms&) = default;
  };
  struct ModifyStereoAtom : ModifyDsl<ir::StereoAtomHandle, StereoAtomUpdateDsl> {};
  struct AddStereoBond {
    ir::BondHandle site;
    std::vector<ir::LigandHandle> ligands;
    StereoBondDsl attrs;
    friend bool operator==(const AddStereoBond&, const AddStereoBond&) = default;
  };
  struct RemoveStereoBonds {
    std::vector<StereoBondRemovalDsl> entries;
    friend bool operator==(const RemoveStereoBonds&, const RemoveStereoBonds&) = default;
  };
  struct ModifyStereoBond : ModifyDsl<ir::StereoBondHandle, StereoBondUpdateDsl> {};
  struct RemoveTopology {
    std::vector<ir::AtomHandle> atoms;
    std::vector<ir::BondHandle> bonds;
    friend bool operator==(const RemoveTopology&, const RemoveTopology&) = default;
  };
  struct AddConstraint {
    ir::ConstraintEdit edit;
    friend bool operator==(const AddConstraint&, const AddConstraint&) = default;
  };
  struct RemoveConstraint {
    ir::ConstraintEdit edit;
    friend bool operator==(const RemoveConstraint&, const RemoveConstraint&) = default;
  };

  using Variant =
      std::variant<AddAtom, RemoveAtom, ModifyAtom, AddBond, RemoveBond, ModifyBond, AddDativeBond, RemoveDativeBonds,
                   ModifyDativeBond, AddAromaticSystem, RemoveAromaticSystems, ModifyAromaticSystem, AddMulticenterBond,
                   RemoveMulticenterBonds, ModifyMulticenterBond, AddNoncovalentBond, RemoveNoncovalentBonds,
                   ModifyNoncovalentBond, AddStereoAtom, RemoveStereoAtoms, ModifyStereoAtom, AddStereoBond,
                   RemoveStereoBonds, ModifyStereoBond, RemoveTopology, AddConstraint, RemoveConstraint>;
  enum class Kind : std::uint8_t {
    AddAtom,
    RemoveAtom,
    ModifyAtom,
    AddBond,
    RemoveBond,
    ModifyBond,
    AddDativeBond,
    RemoveDativeBonds,
    ModifyDativeBond,
    AddAromaticSystem,
    RemoveAromaticSystems,
    ModifyAromaticSystem,
    AddMulticenterBond,
    RemoveMulticenterBonds,
    ModifyMulticenterBond,
    AddNoncovalentBond,
    RemoveNoncovalentBonds,
    ModifyNoncovalentBond,
    AddStereoAtom,
    RemoveStereoAtoms,
    ModifyStereoAtom,
    AddStereoBond,
    RemoveStereoBonds,
    ModifyStereoBond,
    RemoveTopology,
    AddConstraint,
    RemoveConstraint
  };
  static_assert(std::variant_size_v<Variant> == 27, "Kind names every alternative of Variant");

  Variant edit;

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  EditInput(T&& v) : edit(std::forward<T>(v)) {}  // NOLINT: a variant converts to its union

  Kind kind() const { return static_cast<Kind>(edit.index()); }

  // One edit map {kind {op payload}}.
  static std::expected<EditInput, edn::DeError> from_edn(const edn::Edn& value);
  // The edit map again (keys come out sorted through the canonical writer).
  // Entity values of atoms, aromatic systems, multicenter bonds and
  // noncovalent bonds are written as strings, the others in their EDN form;
  // updates as strings. Inputs that break the rules every read or converted
  // input keeps have no edit map and stop the call: a dative-bond removal
  // entry without atoms ("dative edit always has an acceptor"), a stereo
  // update that changes constraints without naming a kind ("a stereo update
  // without a kind cannot carry constraint changes"), a constraint id past
  // its handle list.
  edn::Edn to_edn() const;

  // Appends the batch edits of this input. Atom and bond values, and the
  // aromatic-system and multicenter-bond values of additions and removals,
  // are raised under `defaults`; other values are taken as they stand. A
  // modify becomes one field edit per field both sides address (field
  // order), then one constraint edit per entry, paired by position (an
  // undetermined entry stands for no constraint; a pair of two undetermined
  // entries names no key and gives no edit). Equal sides still give their
  // edits. A singular removal becomes a topology removal; a dative bond's
  // acceptor goes last in its atoms.
  // Fails only on a modify whose sides do not pair up (the pair rule's
  // Custom text), before anything is appended.
  std::expected<void, edn::DeError> append_to(ir::Edits& edits, const ir::MoleculeDefaults& defaults) &&;
  // The inputs that write one batch edit, values lowered under `defaults`:
  // an atom or bond addition gives one input per entity (none when empty); a
  // topology removal of one atom only, or of one bond only, the singular
  // removal; every field change and constraint change a modify whose sides
  // address just that field or key. Custom failures: "dative-bond addition
  // has no acceptor", "dative-bond removal has no acceptor", "{family}
  // constraint edit must address one constraint key", "stereo-atom (-bond)
  // constraint edit requires a stereo kind".
  static std::expected<std::vector<EditInput>, edn::DeError> from_edit(const ir::Edit& edit,
                                                                       const ir::MoleculeDefaults& defaults);

  friend bool operator==(const EditInput&, const EditInput&) = default;
};

// A whole document: the edits in batch order (possibly none).
struct EditsDsl {
  std::vector<EditInput> edits;

  // The document text; every failure is ParseError::edn_parse with the
  // message of the EDN or reading error.
  static std::expected<EditsDsl, ParseError> from_str(std::string_view text);
  // An already read document value; not a vector: TypeMismatch expected
  // "vector of edits" at the root.
  static std::expected<EditsDsl, edn::DeError> from_edn(const edn::Edn& value);
  // The vector of edit maps, and its canonical text (never fails; a
  // constraint tree deeper than the reader's nesting limit is written in
  // full, and that text does not read back).
  edn::Edn to_edn() const;
  std::string to_string() const;

  // The batch: the inputs appended in order to an empty batch. A document
  // holds only inputs that convert; one that does not stops the call.
  ir::Edits into_ir(const ir::MoleculeDefaults& defaults) &&;
  // The document of a batch, edit by edit; the first edit without a document
  // form ends it with that edit's error.
  static std::expected<EditsDsl, edn::DeError> from_ir(const ir::Edits& edits, const ir::MoleculeDefaults& defaults);

  friend bool operator==(const EditsDsl&, const EditsDsl&) = default;
};

// --- Payload readers ---------------------------------------------------------
// Each takes the op map of its kind ({op payload}) and reads it under the
// context "{kind} edit".

std::expected<EditInput, edn::DeError> parse_atom_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_bond_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_dative_bond_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_dative_bonds_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_aromatic_system_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_aromatic_systems_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_multicenter_bond_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_multicenter_bonds_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_noncovalent_bond_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_noncovalent_bonds_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_stereo_atom_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_stereo_atoms_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_stereo_bond_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_stereo_bonds_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_topology_edit(const edn::Edn& op_map);
std::expected<EditInput, edn::DeError> parse_constraint_edit(const edn::Edn& op_map);

// One removal map of a plural kind.
std::expected<DativeBondRemovalDsl, edn::DeError> parse_dative_bond_removal(const edn::Edn& value);
std::expected<AromaticSystemRemovalDsl, edn::DeError> parse_aromatic_system_removal(const edn::Edn& value);
std::expected<MulticenterBondRemovalDsl, edn::DeError> parse_multicenter_bond_removal(const edn::Edn& value);
std::expected<NoncovalentBondRemovalDsl, edn::DeError> parse_noncovalent_bond_removal(const edn::Edn& value);
std::expected<StereoAtomRemovalDsl, edn::DeError> parse_stereo_atom_removal(const edn::Edn& value);
std::expected<StereoBondRemovalDsl, edn::DeError> parse_stereo_bond_removal(const edn::Edn& value);

// One element of a :ligands list: a handle (the atom itself), or [:h handle]
// (its implicit hydrogen) or [:lp handle] (a lone pair of it).
namespace edit {
std::expected<ir::LigandHandle, edn::DeError> parse_stereo_ligand(const edn::Edn& value);
}

// --- Pair rules ----------------------------------------------------------
// The expect and the update of a modify address the same fields and the same
// constraint keys in the same order (the forms are never compared); where the
// family has unpaired electrons, a change of them gives both #u and #s. The
// stereo rule reads "field": a configuration is addressed when it is
// Undetermined or Kinded with a coset, and constraint changes need the same
// stereo kind on both sides. Failures are Custom texts.

std::expected<void, edn::DeError> validate_atom_update_pair(const ir::AtomUpdate& expect, const ir::AtomUpdate& update);
std::expected<void, edn::DeError> validate_bond_update_pair(const ir::BondUpdate& expect, const ir::BondUpdate& update);
std::expected<void, edn::DeError> validate_dative_bond_update_pair(const ir::DativeBondUpdate& expect,
                                                                   const ir::DativeBondUpdate& update);
std::expected<void, edn::DeError> validate_aromatic_system_update_pair(const ir::AromaticSystemUpdate& expect,
                                                                       const ir::AromaticSystemUpdate& update);
std::expected<void, edn::DeError> validate_multicenter_bond_update_pair(const ir::MulticenterBondUpdate& expect,
                                                                        const ir::MulticenterBondUpdate& update);
std::expected<void, edn::DeError> validate_noncovalent_bond_update_pair(const ir::NoncovalentBondUpdate& expect,
                                                                        const ir::NoncovalentBondUpdate& update);
std::expected<void, edn::DeError> validate_stereo_atom_update_pair(const ir::StereoAtomUpdate& expect,
                                                                   const ir::StereoAtomUpdate& update);
std::expected<void, edn::DeError> validate_stereo_bond_update_pair(const ir::StereoBondUpdate& expect,
                                                                   const ir::StereoBondUpdate& update);

}  // namespace vesk::notation
