#pragma once
// The molecule document as read, before anything is resolved: the entries of
// each section (`*EntryInput`), their stream readers and tree parsers, and
// `MoleculeInput`, the whole document map. Building the molecule from it
// (`MoleculeInput::into_ir`, giving `MoleculeInput::Built`) and the document
// value are in molecule_doc.hpp; this header does not need the molecule, so
// readers of entries (deltas) include it alone.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/notation/constraint.hpp"
#include "vesk/notation/error.hpp"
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
// The flat `[:name "atom" ...]` vector of `:atom-aliases`, in written order;
// `places`, when given, gets the byte where each alias's name starts.
std::expected<std::vector<std::pair<std::string, AtomDsl>>, edn::EdnError> read_atom_aliases(
    edn::EdnStreamDeserializer& reader, std::vector<std::size_t>* places = nullptr);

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
  // Where each alias's name starts in the text.
  std::vector<std::size_t> atom_alias_at;
  std::vector<ConstraintDsl> constraints;
  // The text the map was read from and where the map starts in it, so that
  // a failure of the molecule built can name the entry at fault.
  std::string_view text;
  std::size_t at = 0;

  struct Built;
  // Builds the molecule; returns it with the filled context.
  static std::expected<Built, ParseError> into_ir(MoleculeInput input);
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

}  // namespace vesk::notation
