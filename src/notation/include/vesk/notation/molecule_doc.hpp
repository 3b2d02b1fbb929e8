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
#include "vesk/notation/molecule_input.hpp"
#include "vesk/notation/namespace.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/notation/refs.hpp"
#include "vesk/notation/stereo.hpp"

namespace vesk::notation {

struct MoleculeInput::Built {
  ir::Molecule molecule;
  MoleculeContext context;
};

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
