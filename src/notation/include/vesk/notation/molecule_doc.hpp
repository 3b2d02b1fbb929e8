#pragma once
// The molecule document: one EDN map of entity sections, atom aliases and
// molecule-level constraints.
//
//   {:atoms [[:c1 "C"] "O" :ox] :bonds [[:c1 1 :double] {:id :b :atoms [1 2] :attrs "1"}]
//    :atom-aliases [:ox "O"] :constraints [...]}
//
// Reading is two-staged: the text is read whole, in one pass through the
// EDN pull reader and without an EDN tree of the document, into
// `MoleculeInput` (nothing resolved; a repeated top-level key or entry key
// replaces the earlier value whole); then `MoleculeInput::into_ir` numbers
// the entities (atoms first, so any atom reference may point forwards),
// records atom aliases, resolves specs and references family by family in a
// fixed order (bonds, dative bonds, aromatic systems, multicenter bonds,
// noncovalent bonds, stereo atoms, stereo bonds), then the constraints, and
// builds the molecule with its integrity check.
//
// Each entry has a stream reader (`read_*_entry`, EdnError) and a tree
// parser (`parse_*_entry`, DeError, for entries already parsed as EDN).
//
// Writing (`render_molecule_edn`, `MoleculeDsl::to_string`) never fails and
// nests no call per nesting level: keys print sorted, entities in id order,
// an entity as its keyword when the metadata holds one, else as its id, an
// atom equal to an aliased value as the alias keyword. A constraint tree
// built by a program may be nested deeper than the readers' nesting limit
// (edn::kNestingLimit collections); it is written in full all the same, and
// reading that text back fails with the reader's nesting error.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/refs.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

// --- Entries as read ----------------------------------------------------------

// An atom's value: inline (the parsed atom string) or an alias name.
struct AtomSpecInput {
  std::variant<AtomDsl, std::string> node;
  static AtomSpecInput inline_(AtomDsl atom) { return {std::move(atom)}; }
  static AtomSpecInput alias(std::string name) { return {std::move(name)}; }
  const AtomDsl* as_inline() const { return std::get_if<AtomDsl>(&node); }
  const std::string* as_alias() const { return std::get_if<std::string>(&node); }
  friend bool operator==(const AtomSpecInput&, const AtomSpecInput&) = default;
};

struct AtomEntryInput {
  std::optional<std::string> id;
  AtomSpecInput spec;
  friend bool operator==(const AtomEntryInput&, const AtomEntryInput&) = default;
};
struct BondEntryInput {
  std::optional<std::string> id;
  std::array<AtomRef, 2> atoms;
  BondDsl attrs;
  friend bool operator==(const BondEntryInput&, const BondEntryInput&) = default;
};
struct DativeBondEntryInput {
  std::optional<std::string> id;
  std::vector<AtomRef> donors;
  AtomRef acceptor;
  DativeBondDsl attrs;
  friend bool operator==(const DativeBondEntryInput&, const DativeBondEntryInput&) = default;
};
struct StereoAtomEntryInput {
  std::optional<std::string> id;
  AtomRef site;
  std::vector<StereoLigandRef> ligands;
  StereoAtomDsl attrs;
  friend bool operator==(const StereoAtomEntryInput&, const StereoAtomEntryInput&) = default;
};
struct StereoBondEntryInput {
  std::optional<std::string> id;
  BondRef site;
  std::vector<StereoLigandRef> ligands;
  StereoBondDsl attrs;
  friend bool operator==(const StereoBondEntryInput&, const StereoBondEntryInput&) = default;
};
struct AromaticSystemEntryInput {
  std::optional<std::string> id;
  std::vector<AtomRef> atoms;
  AromaticSystemDsl attrs;
  friend bool operator==(const AromaticSystemEntryInput&, const AromaticSystemEntryInput&) = default;
};
struct MulticenterBondEntryInput {
  std::optional<std::string> id;
  std::vector<AtomRef> atoms;
  MulticenterBondDsl attrs;
  friend bool operator==(const MulticenterBondEntryInput&, const MulticenterBondEntryInput&) = default;
};
struct NoncovalentBondEntryInput {
  std::optional<std::string> id;
  std::array<AtomRef, 2> atoms;
  NoncovalentBondDsl attrs;
  friend bool operator==(const NoncovalentBondEntryInput&, const NoncovalentBondEntryInput&) = default;
};

// Stream readers: the reader may stand before whitespace, comments or
// discards; exactly the entry is consumed.
std::expected<AtomSpecInput, edn::EdnError> read_atom_spec(edn::EdnStreamDeserializer& reader);
std::expected<AtomEntryInput, edn::EdnError> read_atom_entry(edn::EdnStreamDeserializer& reader);
std::expected<BondEntryInput, edn::EdnError> read_bond_entry(edn::EdnStreamDeserializer& reader);
std::expected<DativeBondEntryInput, edn::EdnError> read_dative_bond_entry(edn::EdnStreamDeserializer& reader);
std::expected<StereoAtomEntryInput, edn::EdnError> read_stereo_atom_entry(edn::EdnStreamDeserializer& reader);
std::expected<StereoBondEntryInput, edn::EdnError> read_stereo_bond_entry(edn::EdnStreamDeserializer& reader);
std::expected<AromaticSystemEntryInput, edn::EdnError> read_aromatic_system_entry(edn::EdnStreamDeserializer& reader);
std::expected<MulticenterBondEntryInput, edn::EdnError> read_multicenter_bond_entry(edn::EdnStreamDeserializer& reader);
std::expected<NoncovalentBondEntryInput, edn::EdnError> read_noncovalent_bond_entry(edn::EdnStreamDeserializer& reader);
// `:attrs` values with their keyword shortcuts (:single :double :triple
// :quadruple, bonds also :aromatic; :ccw :cw; :z :e).
std::expected<BondDsl, edn::EdnError> read_bond_dsl(edn::EdnStreamDeserializer& reader);
std::expected<DativeBondDsl, edn::EdnError> read_dative_dsl(edn::EdnStreamDeserializer& reader);
std::expected<StereoAtomDsl, edn::EdnError> read_stereo_atom_dsl(edn::EdnStreamDeserializer& reader);
std::expected<StereoBondDsl, edn::EdnError> read_stereo_bond_dsl(edn::EdnStreamDeserializer& reader);
// The flat `[:name "atom" ...]` vector of `:atom-aliases`, in written order.
std::expected<std::vector<std::pair<std::string, AtomDsl>>, edn::EdnError> read_atom_aliases(
    edn::EdnStreamDeserializer& reader);

// Tree parsers.
std::expected<AtomSpecInput, edn::DeError> parse_atom_spec(const edn::Edn& value);
std::expected<AtomEntryInput, edn::DeError> parse_atom_entry(const edn::Edn& value);
std::expected<BondEntryInput, edn::DeError> parse_bond_entry(const edn::Edn& value);
std::expected<DativeBondEntryInput, edn::DeError> parse_dative_bond_entry(const edn::Edn& value);
std::expected<StereoAtomEntryInput, edn::DeError> parse_stereo_atom_entry(const edn::Edn& value);
std::expected<StereoBondEntryInput, edn::DeError> parse_stereo_bond_entry(const edn::Edn& value);
std::expected<AromaticSystemEntryInput, edn::DeError> parse_aromatic_system_entry(const edn::Edn& value);
std::expected<MulticenterBondEntryInput, edn::DeError> parse_multicenter_bond_entry(const edn::Edn& value);
std::expected<NoncovalentBondEntryInput, edn::DeError> parse_noncovalent_bond_entry(const edn::Edn& value);

// --- The document as read ----------------------------------------------------

struct MoleculeInput {
  std::vector<AtomEntryInput> atoms;
  std::vector<BondEntryInput> bonds;
  std::vector<DativeBondEntryInput> dative_bonds;
  std::vector<AromaticSystemEntryInput> aromatic_systems;
  std::vector<MulticenterBondEntryInput> multicenter_bonds;
  std::vector<NoncovalentBondEntryInput> noncovalent_bonds;
  std::vector<StereoAtomEntryInput> stereo_atoms;
  std::vector<StereoBondEntryInput> stereo_bonds;
  std::vector<std::pair<std::string, AtomDsl>> atom_aliases;
  std::vector<ConstraintDsl> constraints;

  struct Built;
  // Builds the molecule; returns it with the filled context.
  static std::expected<Built, ParseError> into_ir(MoleculeInput input);
};
struct MoleculeInput::Built {
  ir::Molecule molecule;
  MoleculeContext context;
};

// Reads one document map; the reader is left just after its `}`. `depth`:
// the EDN collections open around the map (1 for the `:lhs` of a reaction
// document), so that constraint trees are bounded as the EDN reader bounds
// nesting.
std::expected<MoleculeInput, edn::EdnError> read_molecule_input(edn::EdnStreamDeserializer& reader,
                                                                std::size_t depth = 0);

// An atom spec's form: the inline value, or a copy of the alias's value
// (InvalidValue "unknown atom alias :{}" when none).
std::expected<ir::AtomForm, ParseError> resolve_atom_spec(const AtomSpecInput& spec, const Namespace& names);

// --- The document value -------------------------------------------------------

struct MoleculeDsl {
  ir::Molecule molecule;
  MoleculeMetadata metadata;

  // The whole text is one document.
  static std::expected<MoleculeDsl, edn::EdnError> from_edn_str(std::string_view text);
  // As from_edn_str, every failure as ParseError EdnParse ("EDN parse: ...").
  static std::expected<MoleculeDsl, ParseError> from_str(std::string_view text);
  // Joins a molecule with detached metadata: every keyed entity must exist
  // (else EntityOutOfRange for the first one, in entity order).
  static std::expected<MoleculeDsl, MetadataError> new_(ir::Molecule molecule, MoleculeMetadata metadata);
  // The molecule with lowered forms (values equal to the defaults whose
  // switches are off removed) and empty metadata; the source is unchanged.
  static MoleculeDsl from_ir(const ir::Molecule& molecule, const ir::MoleculeDefaults& defaults);
  // The concrete molecule under the defaults; the metadata is dropped.
  ir::Molecule into_ir(const ir::MoleculeDefaults& defaults) &&;

  // The document text (render_molecule_edn, printed canonically).
  std::string to_string() const;
  void display(std::string& out) const;

  friend bool operator==(const MoleculeDsl&, const MoleculeDsl&) = default;
};

// The number of entities of a family in the molecule: the first id past them.
std::size_t family_count(const ir::Molecule& molecule, ir::EntityKind family);

// The molecule of a document text, forms as written (not made concrete).
std::expected<ir::Molecule, ParseError> molecule_from_str(std::string_view text);

// --- Writing -----------------------------------------------------------------

// The document map.
edn::Edn render_molecule_edn(const ir::Molecule& molecule, const MoleculeMetadata& metadata);

// Entry renderers; `metadata` gives the naming mode (MoleculeMetadata, or
// ReactionMetadata: delta keywords first, then the left-hand keywords).
edn::Edn render_atom_value(const ir::AtomForm& form, const MoleculeMetadata& metadata);
edn::Edn render_atom_entry(AtomId id, const ir::AtomForm& form, const MoleculeMetadata& metadata);
edn::Edn render_atom_ref(AtomId id, const MoleculeMetadata& metadata);
edn::Edn render_atom_ref(AtomId id, const ReactionMetadata& metadata);
edn::Edn render_bond_entry(BondId id, AtomId a, AtomId b, edn::Edn attrs, const MoleculeMetadata& metadata);
edn::Edn render_dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, edn::Edn attrs,
                             const MoleculeMetadata& metadata);
edn::Edn render_dative_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor, edn::Edn attrs,
                             const ReactionMetadata& metadata);
edn::Edn render_aromatic_entry(AromaticSystemId id, std::span<const AtomId> atoms, edn::Edn attrs,
                               const MoleculeMetadata& metadata);
edn::Edn render_aromatic_entry(AromaticSystemId id, std::span<const AtomId> atoms, edn::Edn attrs,
                               const ReactionMetadata& metadata);
edn::Edn render_multicenter_entry(MulticenterBondId id, std::span<const AtomId> atoms, edn::Edn attrs,
                                  const MoleculeMetadata& metadata);
edn::Edn render_multicenter_entry(MulticenterBondId id, std::span<const AtomId> atoms, edn::Edn attrs,
                                  const ReactionMetadata& metadata);
edn::Edn render_noncovalent_entry(NoncovalentBondId id, AtomId a, AtomId b, edn::Edn attrs,
                                  const MoleculeMetadata& metadata);
edn::Edn render_noncovalent_entry(NoncovalentBondId id, AtomId a, AtomId b, edn::Edn attrs,
                                  const ReactionMetadata& metadata);
edn::Edn render_stereo_ligand(AtomId atom, graph::StereoLigandKind kind, const MoleculeMetadata& metadata);
edn::Edn render_stereo_ligand(AtomId atom, graph::StereoLigandKind kind, const ReactionMetadata& metadata);
edn::Edn render_stereo_atom_entry(StereoAtomId id, AtomId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const MoleculeMetadata& metadata);
edn::Edn render_stereo_atom_entry(StereoAtomId id, AtomId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const ReactionMetadata& metadata);
edn::Edn render_stereo_bond_entry(StereoBondId id, BondId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const MoleculeMetadata& metadata);
edn::Edn render_stereo_bond_entry(StereoBondId id, BondId site, std::vector<edn::Edn> ligands, edn::Edn attrs,
                                  const ReactionMetadata& metadata);

// The document text: the printed form of render_molecule_edn, written
// straight from the molecule.
void write_molecule_text(std::string& out, const ir::Molecule& molecule, const MoleculeMetadata& metadata);

// The canonical text of an EDN value (map keys and set members sorted),
// written with an explicit stack and without the printer's nesting bound:
// a value nested deeper than the reader's limit is written in full. The
// call stops on a value that has no text (a NaN float, an invalid tag).
void write_edn_unbounded(std::string& sink, const edn::Edn& value);

}  // namespace vesk::notation
