#pragma once
// The reaction-span document: one EDN map with the molecule document's
// section keys, every entry a molecule-document entry of its family, plain
// (the entity is the same on both sides) or under one verb:
//
//   {:atoms ["C" {:add "O"} [:n {:modify ["N" "N#c+1"]}] {:remove "Cl"}]
//    :bonds [{:add [0 1 :single]} {:modify [0 :n [:single :double]]} {:remove [0 3 :single]}]
//    :constraints [{:add {:atom [0 {:valence 4}]}}] :atom-aliases [:ox "O"]}
//
//   plain entry e     Kept     both sides, one form
//   {:add e}          Added    right side only
//   {:remove e}       Removed  left side only
//   {:modify v}       Changed  both sides, two forms
//
// A verb map holds exactly one entry whose key is the keyword add, remove or
// modify (a namespace is ignored: `:x/add` is `:add`); any other value is a
// plain entry. Atoms are named by an outer `[:name entry]` wrapper, and under
// :modify give two whole atom entries `[left right]`; the other families
// give their participants and `:id` once, with the pair of forms `[left
// right]` where the molecule entry holds its form (the third element of a
// bond vector, the value of `:attrs`). Constraints are kept, added or
// removed, never modified.
//
// Reading streams the document map and its section vectors; each entry is
// cut out whole (`read_value_slice`, so a malformed entry fails at its byte
// offset in the document), parsed on its own into an EDN tree and handed to
// its family's entry parser, which builds on the molecule entry parsers.
// Nothing is resolved until the whole text has been read; then
// `SpanInput::into_ir` numbers the atoms (keywords first), records the
// aliases, resolves atom specs and every family's references in a fixed
// order (a dative bond's acceptor before its donors) and makes the span with
// `ReactionSpan::try_from_entries`, which folds a change between equivalent
// forms into Kept.
//
// Writing (`render_span_edn`) follows the entity states alone: `:atoms` is
// always written, every other section only when it has entries; entities
// are named by their keyword when the metadata holds one, atoms equal to an
// alias value as the alias keyword, also inside verbs.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/span/span.hpp"
#include "vesk/notation/constraint.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/notation/refs.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

using ir::EntitySpan;

// --- Entries as read ----------------------------------------------------------

// One entry of each family: its name (an atom's wrapper keyword, another
// entity's `:id`), its participants once for both sides, and its state with
// the forms as read (atom specs still unresolved).
struct AtomSpanEntryInput {
  std::optional<std::string> name;
  EntitySpan<AtomSpecInput> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const AtomSpanEntryInput&, const AtomSpanEntryInput&) = default;
};
struct BondSpanEntryInput {
  std::optional<std::string> name;
  std::array<AtomRef, 2> atoms;
  EntitySpan<ir::BondForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const BondSpanEntryInput&, const BondSpanEntryInput&) = default;
};
struct DativeBondSpanEntryInput {
  std::optional<std::string> name;
  std::vector<AtomRef> donors;
  AtomRef acceptor;
  EntitySpan<ir::DativeBondForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const DativeBondSpanEntryInput&, const DativeBondSpanEntryInput&) = default;
};
struct AromaticSystemSpanEntryInput {
  std::optional<std::string> name;
  std::vector<AtomRef> atoms;
  EntitySpan<ir::AromaticSystemForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const AromaticSystemSpanEntryInput&, const AromaticSystemSpanEntryInput&) = default;
};
struct MulticenterBondSpanEntryInput {
  std::optional<std::string> name;
  std::vector<AtomRef> atoms;
  EntitySpan<ir::MulticenterBondForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const MulticenterBondSpanEntryInput&, const MulticenterBondSpanEntryInput&) = default;
};
struct NoncovalentBondSpanEntryInput {
  std::optional<std::string> name;
  std::array<AtomRef, 2> atoms;
  EntitySpan<ir::NoncovalentBondForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const NoncovalentBondSpanEntryInput&, const NoncovalentBondSpanEntryInput&) = default;
};
struct StereoAtomSpanEntryInput {
  std::optional<std::string> name;
  AtomRef site;
  std::vector<StereoLigandRef> ligands;
  EntitySpan<ir::StereoAtomForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const StereoAtomSpanEntryInput&, const StereoAtomSpanEntryInput&) = default;
};
struct StereoBondSpanEntryInput {
  std::optional<std::string> name;
  BondRef site;
  std::vector<StereoLigandRef> ligands;
  EntitySpan<ir::StereoBondForm> state;
  // Where the entry starts in the text read (a failure to resolve it says so).
  std::size_t at = ref_place_unknown;
  friend bool operator==(const StereoBondSpanEntryInput&, const StereoBondSpanEntryInput&) = default;
};
// A constraint tree, unresolved, and its side (Kept, Added or Removed).
struct ConstraintSpanInput {
  ir::ConstraintSpan::Kind side;
  ConstraintDsl tree;
  std::size_t at = ref_place_unknown;
  friend bool operator==(const ConstraintSpanInput&, const ConstraintSpanInput&) = default;
};

// A verb map's verb ("add", "remove" or "modify": the keyword's name without
// namespace) and the value under it.
struct VerbWrapper {
  std::string_view verb;
  const edn::Edn* value;
};
// The verb of a map holding exactly one entry whose key is a keyword named
// add, remove or modify; none for every other value.
std::optional<VerbWrapper> verb_wrapper(const edn::Edn& value);

// The value under a bond's :modify split into its frame: `[a b attrs]` (no
// name) or a map read in the order :id, :atoms (exactly two), :attrs.
struct BondFrame {
  std::optional<std::string> name;
  std::array<AtomRef, 2> atoms;
  const edn::Edn* attrs;
};
std::expected<BondFrame, edn::DeError> split_bond_frame(const edn::Edn& value);

// Entry parsers: one EDN tree, one entry.
std::expected<AtomSpanEntryInput, edn::DeError> parse_atom_span_entry(const edn::Edn& value);
std::expected<BondSpanEntryInput, edn::DeError> parse_bond_span_entry(const edn::Edn& value);
std::expected<DativeBondSpanEntryInput, edn::DeError> parse_dative_span_entry(const edn::Edn& value);
std::expected<AromaticSystemSpanEntryInput, edn::DeError> parse_aromatic_span_entry(const edn::Edn& value);
std::expected<MulticenterBondSpanEntryInput, edn::DeError> parse_multicenter_span_entry(const edn::Edn& value);
std::expected<NoncovalentBondSpanEntryInput, edn::DeError> parse_noncovalent_span_entry(const edn::Edn& value);
std::expected<StereoAtomSpanEntryInput, edn::DeError> parse_stereo_atom_span_entry(const edn::Edn& value);
std::expected<StereoBondSpanEntryInput, edn::DeError> parse_stereo_bond_span_entry(const edn::Edn& value);
std::expected<ConstraintSpanInput, edn::DeError> parse_constraint_span_entry(const edn::Edn& value);

// --- The document as read ----------------------------------------------------

struct SpanInput {
  std::vector<AtomSpanEntryInput> atoms;
  std::vector<BondSpanEntryInput> bonds;
  std::vector<DativeBondSpanEntryInput> dative_bonds;
  std::vector<AromaticSystemSpanEntryInput> aromatic_systems;
  std::vector<MulticenterBondSpanEntryInput> multicenter_bonds;
  std::vector<NoncovalentBondSpanEntryInput> noncovalent_bonds;
  std::vector<StereoAtomSpanEntryInput> stereo_atoms;
  std::vector<StereoBondSpanEntryInput> stereo_bonds;
  std::vector<ConstraintSpanInput> constraints;
  std::vector<std::pair<std::string, AtomDsl>> atom_aliases;
  // Where each alias's name starts in the text.
  std::vector<std::size_t> atom_alias_at;
  // The text the map was read from and where the map starts in it, so that
  // a failure of the span built can name the entry at fault.
  std::string_view text;
  std::size_t at = 0;

  struct Built;
  // Resolves every name and reference and makes the span (failures:
  // reference, alias and keyword errors, then "invalid value: {}" around
  // the span's integrity error).
  static std::expected<Built, ParseError> into_ir(SpanInput input);
};
struct SpanInput::Built {
  ir::ReactionSpan span;
  MoleculeMetadata metadata;
};

// Reads one document map (unknown keys fail with "unknown span key :{}",
// compared with their namespace); the reader is left just after its `}`.
std::expected<SpanInput, edn::EdnError> read_span_input(edn::EdnStreamDeserializer& reader);

// --- The document value -------------------------------------------------------

struct ReactionSpanDsl {
  ir::ReactionSpan span;
  MoleculeMetadata metadata;

  // The whole text is one document.
  static std::expected<ReactionSpanDsl, edn::EdnError> from_edn_str(std::string_view text);
  // As from_edn_str, every failure as ParseError EdnParse ("EDN parse: ...").
  static std::expected<ReactionSpanDsl, ParseError> from_str(std::string_view text);
  // Joins a span with detached metadata: every keyed entity must exist in the
  // span (else EntityOutOfRange for the first one, in entity order); aliases
  // are not examined.
  static std::expected<ReactionSpanDsl, MetadataError> new_(ir::ReactionSpan span, MoleculeMetadata metadata);
  // The span with both sides of every entity lowered under the defaults, and
  // empty metadata; the source is unchanged.
  static ReactionSpanDsl from_ir(const ir::ReactionSpan& span, const ir::MoleculeDefaults& defaults);
  // The concrete span: both sides of every entity raised under the defaults,
  // then rebuilt (a change between forms that became equivalent is Kept).
  // The metadata is dropped.
  ir::ReactionSpan into_ir(const ir::MoleculeDefaults& defaults) &&;

  // The document text (render_span_edn, printed canonically).
  std::string to_string() const;
  void display(std::string& out) const;

  friend bool operator==(const ReactionSpanDsl&, const ReactionSpanDsl&) = default;
};

// The state with `convert` applied to each form it holds (left before
// right); the state itself never changes.
template <class F, class Convert>
auto map_span(EntitySpan<F> span, Convert&& convert) -> EntitySpan<std::invoke_result_t<Convert&, F&&>> {
  using G = std::invoke_result_t<Convert&, F&&>;
  using Out = EntitySpan<G>;
  switch (span.kind()) {
    case EntitySpan<F>::Kind::Kept:
      return typename Out::Kept{convert(std::move(std::get<typename EntitySpan<F>::Kept>(span.node_mut()).form))};
    case EntitySpan<F>::Kind::Changed: {
      auto& c = std::get<typename EntitySpan<F>::Changed>(span.node_mut());
      G left = convert(std::move(c.left));
      G right = convert(std::move(c.right));
      return typename Out::Changed{std::move(left), std::move(right)};
    }
    case EntitySpan<F>::Kind::Added:
      return typename Out::Added{convert(std::move(std::get<typename EntitySpan<F>::Added>(span.node_mut()).form))};
    case EntitySpan<F>::Kind::Removed:
      return typename Out::Removed{convert(std::move(std::get<typename EntitySpan<F>::Removed>(span.node_mut()).form))};
  }
  return typename Out::Kept{convert(std::move(std::get<typename EntitySpan<F>::Kept>(span.node_mut()).form))};
}

// --- Writing -----------------------------------------------------------------

// The document map.
edn::Edn render_span_edn(const ir::ReactionSpan& span, const MoleculeMetadata& metadata);

// Entry renderers (molecule naming mode: an entity by its keyword, else by
// its index).
edn::Edn render_atom_span_entry(AtomId id, const ir::AtomSpan& state, const MoleculeMetadata& metadata);
edn::Edn render_bond_span_entry(BondId id, AtomId a, AtomId b, const ir::BondSpan& state,
                                const MoleculeMetadata& metadata);
edn::Edn render_dative_span_entry(DativeBondId id, std::span<const AtomId> donors, AtomId acceptor,
                                  const ir::DativeBondSpan& state, const MoleculeMetadata& metadata);
edn::Edn render_aromatic_span_entry(AromaticSystemId id, std::span<const AtomId> atoms,
                                    const ir::AromaticSystemSpan& state, const MoleculeMetadata& metadata);
edn::Edn render_multicenter_span_entry(MulticenterBondId id, std::span<const AtomId> atoms,
                                       const ir::MulticenterBondSpan& state, const MoleculeMetadata& metadata);
edn::Edn render_noncovalent_span_entry(NoncovalentBondId id, AtomId a, AtomId b, const ir::NoncovalentBondSpan& state,
                                       const MoleculeMetadata& metadata);
edn::Edn render_stereo_atom_span_entry(StereoAtomId id, AtomId site, std::span<const graph::StereoLigand> ligands,
                                       const ir::StereoAtomSpan& state, const MoleculeMetadata& metadata);
edn::Edn render_stereo_bond_span_entry(StereoBondId id, BondId site, std::span<const graph::StereoLigand> ligands,
                                       const ir::StereoBondSpan& state, const MoleculeMetadata& metadata);
edn::Edn render_constraint_span_entry(const ir::ConstraintSpan& constraint, const MoleculeMetadata& metadata);

}  // namespace vesk::notation
