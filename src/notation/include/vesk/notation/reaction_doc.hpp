#pragma once
// The reaction document: a left-hand molecule document and the ordered
// changes that turn it into the product.
//
//   {:lhs {:atoms ["C" "C" "C"]}
//    :deltas [{:atom {:add "O"}} {:atom {:add [:n "N"]}} {:bond {:add [0 :n :single]}}
//             {:atom {:modify [0 "#c+"]}}]
//    :atom-aliases [:ox "O"]}
//
// `:lhs` (required) is a whole molecule document with its own keywords and
// aliases; `:deltas` (delta_input.hpp) and `:atom-aliases` (the reaction's
// own aliases, kept apart from the lhs's) are optional. A repeated key
// replaces the earlier value; another key fails ("unknown field '{}' at
// reaction"); a missing `:lhs` fails after the map has closed ("missing
// required field 'lhs' at reaction").
//
// Reading is two-staged: the text is read whole into `ReactionInput`, then
// `ReactionInput::into_ir` builds the lhs as a molecule document and
// resolves the deltas in document order in a `ReactionContext`: index
// references reach the lhs entities and those added by earlier deltas,
// keywords are looked up among the delta keywords first, then the lhs
// keywords, structural references among the added entities first. Added
// entities are numbered after the lhs entities of their family, in delta
// order. A removal copies the lhs entity's participants and form; a
// modification becomes the `for_update` deltas of the lhs form (nothing for
// an update that changes nothing); removing or modifying an entity added in
// the same document fails ("cannot remove atom :3 added in the same
// reaction"). Forms are kept as written; `ReactionDsl::into_ir` completes
// them under construction defaults.
//
// Writing (`render_reaction_edn`, `ReactionDsl::to_string`) never fails:
// keys print sorted (`:atom-aliases` only when the reaction has aliases,
// `:deltas` always), the lhs through the molecule writer, each delta as
// {kind {op payload}}, consecutive modifications of one entity folded into
// one update string. Added entities are written as entries without ids, and
// the reader numbers them lhs count + k in delta order; a reaction whose
// added ids are numbered otherwise is written with its added entities
// renumbered so (every reference to them follows), so that the text reads
// back as the same reaction up to that renumbering and never as another.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/notation/delta_input.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/notation/namespace.hpp"

namespace vesk::edn {
class EdnStreamDeserializer;
}

namespace vesk::notation {

struct ReactionDsl;

// The document as read.
struct ReactionInput {
  MoleculeInput lhs;
  std::vector<DeltaInput> deltas;
  std::vector<std::pair<std::string, AtomDsl>> atom_aliases;
  // Where each reaction alias's name starts in the text.
  std::vector<std::size_t> atom_alias_at;

  // Builds the reaction and gathers its metadata; the first failure.
  static std::expected<ReactionDsl, ParseError> into_ir(ReactionInput input);
};

// Reads one document map; the reader is left just after its `}`.
std::expected<ReactionInput, edn::EdnError> read_reaction_input(edn::EdnStreamDeserializer& reader);

// The names of a reaction document while it is built: the lhs context, a
// continuation of it that numbers the added entities, and the reaction's
// atom aliases.
class ReactionContext final : public Namespace {
 public:
  explicit ReactionContext(MoleculeContext lhs);
  ReactionContext(const ReactionContext&) = default;
  ReactionContext(ReactionContext&&) noexcept = default;
  ReactionContext& operator=(const ReactionContext&) = default;
  ReactionContext& operator=(ReactionContext&&) noexcept = default;
  ~ReactionContext() = default;

  // Enters a reaction alias: DuplicateKeyword when the name is a keyword,
  // a reaction alias or an lhs alias; InvalidValue "atom-aliases must be
  // bijective: two names map to the same atom" when the atom value has a
  // name already (checked before the lhs alias names).
  std::expected<void, ParseError> add_atom_alias(std::string name, AtomDsl atom);
  // DuplicateKeyword when the keyword names an lhs entity, a reaction alias
  // or an lhs alias (delta keywords are the continuation's to refuse).
  std::expected<void, ParseError> check_keyword_free(const std::optional<std::string>& keyword) const;

  std::expected<AtomId, ParseError> register_atom(std::optional<std::string> keyword);
  std::expected<BondId, ParseError> register_bond(std::optional<std::string> keyword, AtomId a, AtomId b);
  std::expected<DativeBondId, ParseError> register_dative_bond(std::optional<std::string> keyword,
                                                               std::span<const AtomId> donors, AtomId acceptor);
  std::expected<AromaticSystemId, ParseError> register_aromatic_system(std::optional<std::string> keyword,
                                                                       std::span<const AtomId> atoms);
  std::expected<MulticenterBondId, ParseError> register_multicenter_bond(std::optional<std::string> keyword,
                                                                         std::span<const AtomId> atoms);
  std::expected<NoncovalentBondId, ParseError> register_noncovalent_bond(std::optional<std::string> keyword, AtomId a,
                                                                         AtomId b);
  std::expected<StereoAtomId, ParseError> register_stereo_atom(std::optional<std::string> keyword, AtomId site,
                                                               std::span<const graph::StereoLigand> ligands);
  std::expected<StereoBondId, ParseError> register_stereo_bond(std::optional<std::string> keyword, BondId site,
                                                               std::span<const graph::StereoLigand> ligands);

  // The lhs entities and those registered so far.
  std::size_t count(ir::EntityKind family) const override { return continuation_.count(family); }
  // Delta keywords first, then lhs keywords.
  std::optional<ir::Entity> entity(std::string_view keyword) const override;
  std::optional<ir::Entity> entity_of(ir::EntityKind family, std::string_view keyword) const override;
  bool contains_keyword(std::string_view keyword) const override;
  // The added entities first, then the lhs.
  std::optional<BondId> find_bond_by_participants(AtomId a, AtomId b) const override;
  std::optional<NoncovalentBondId> find_noncovalent_bond_by_participants(AtomId a, AtomId b) const override;
  std::optional<DativeBondId> find_dative_bond_by_participants(std::span<const AtomId> donors,
                                                               AtomId acceptor) const override;
  std::optional<AromaticSystemId> find_aromatic_system_by_participants(std::span<const AtomId> atoms) const override;
  std::optional<MulticenterBondId> find_multicenter_bond_by_participants(std::span<const AtomId> atoms) const override;
  std::optional<StereoAtomId> find_stereo_atom_by_participants(
      AtomId site, std::span<const graph::StereoLigand> ligands) const override;
  std::optional<StereoBondId> find_stereo_bond_by_participants(
      BondId site, std::span<const graph::StereoLigand> ligands) const override;
  // Reaction aliases first, then lhs aliases.
  const AtomDsl* atom_alias(std::string_view name) const override;

  const MoleculeContext& lhs() const { return lhs_; }

  // The lhs metadata widened with the delta keywords and reaction aliases.
  ReactionMetadata into_metadata() &&;

 private:
  MoleculeContext lhs_;
  MoleculeContext continuation_;
  AliasTable aliases_;
};

// --- The document value ---------------------------------------------------------

struct ReactionDsl {
  ir::Reaction reaction;
  ReactionMetadata metadata;

  // The whole text is one document.
  static std::expected<ReactionDsl, edn::EdnError> from_edn_str(std::string_view text);
  // As from_edn_str, every failure as ParseError EdnParse ("EDN parse: ...").
  static std::expected<ReactionDsl, ParseError> from_str(std::string_view text);
  // Joins a reaction with detached metadata: every lhs keyword names an lhs
  // entity (else EntityOutOfRange), then every delta keyword an entity that
  // an add delta of its family introduces (else EntityNotAdded); the first
  // failure in entity order. Aliases are not examined.
  static std::expected<ReactionDsl, MetadataError> new_(ir::Reaction reaction, ReactionMetadata metadata);
  // The reaction with the lhs and the forms of add and remove deltas lowered
  // under the defaults, and empty metadata; ids unchanged.
  static ReactionDsl from_ir(const ir::Reaction& reaction, const ir::MoleculeDefaults& defaults);
  // The concrete reaction: the lhs and the forms of add and remove deltas
  // completed under the defaults (modifications and constraint deltas as
  // they are); the metadata is dropped.
  ir::Reaction into_ir(const ir::MoleculeDefaults& defaults) &&;

  // The document text (render_reaction_edn, printed canonically).
  std::string to_string() const;
  void display(std::string& out) const;

  friend bool operator==(const ReactionDsl&, const ReactionDsl&) = default;
};

// The entity an add delta introduces; none for any other delta.
std::optional<ir::Entity> added_entity(const ir::Delta& delta);

// --- Writing -------------------------------------------------------------------

// The document map. Added entities are renumbered to the lhs count plus
// their position among the adds of their family (see the top of this file).
edn::Edn render_reaction_edn(const ir::Reaction& reaction, const ReactionMetadata& metadata);
// The written deltas in order, one element per add, remove and constraint
// delta and per run of consecutive modifications of one entity; ids as they
// are. A stereo run ends after a change to an undetermined configuration,
// and before a change that would join an undetermined configuration or
// another stereo kind to its constraint changes. A stereo constraint change
// that carries no kind has no update text here (the call stops);
// render_reaction_edn takes the kind of the lhs entity's configuration.
std::vector<edn::Edn> render_deltas(std::span<const ir::Delta> deltas, const ReactionMetadata& metadata);

}  // namespace vesk::notation
