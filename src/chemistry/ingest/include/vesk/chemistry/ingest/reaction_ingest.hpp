#pragma once
// Reaction SMILES ingest: reaction SMILES text in, reaction out, in one call.
// The reader parses the text into three table molecules (reactants, agents,
// products) and the atom-map classes; the reactant and the product side are
// each lifted and resolved like a single SMILES (interpret_molecule), and the
// two determined molecules are joined by the atom pairs the classes name.
//
// interpret(reaction, model, config), in this order; the first failure wins:
//   1. any agent atom: AgentsPresent (nothing is resolved);
//   2. the classes in ascending number: one borne by two or more reactant
//      atoms or by two or more product atoms is UnprojectableAtomMapClass;
//      one borne by one atom on each side pairs them; one seen on a single
//      side pairs nothing (those atoms stay unmapped);
//   3. the reactants, then 4. the products through interpret_molecule
//      (Reactants / Products carry its error);
//   5. the pairs become the atom correspondence of the two resolved sides,
//      6. the reaction is built from the sides (from_sides). Both hold by
//      construction: a failure of either is a broken invariant and stops.
//
// ReactionInterpretationError texts:
//   Reactants                  "reactants: {}" (the inner error's text)
//   Products                   "products: {}"
//   UnprojectableAtomMapClass  "atom-map class {} cannot be projected into one
//                              correspondence (reactant atoms: {}, product
//                              atoms: {})"
//   AgentsPresent              "reaction agents cannot be represented in
//                              Reaction"
// ReactionSmilesIngestError: the reader's ParseError or the interpretation
// error, each shown with its own text.
//
// The parsed reaction's interpretation is a free function here rather than a
// member: the reader's layer does not know chemistry models.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/smiles/reaction.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::chemistry {

struct ReactionInterpretationError {
  struct Reactants {
    MoleculeInterpretationError error;
    VESK_TUPLE_RECORD(Reactants, error)
    friend bool operator==(const Reactants&, const Reactants&) = default;
  };
  struct Products {
    MoleculeInterpretationError error;
    VESK_TUPLE_RECORD(Products, error)
    friend bool operator==(const Products&, const Products&) = default;
  };
  struct UnprojectableAtomMapClass {
    std::uint32_t class_ = 0;
    std::uint64_t reactant_atoms = 0;
    std::uint64_t product_atoms = 0;
    VESK_RECORD(UnprojectableAtomMapClass, class_, reactant_atoms, product_atoms)
    friend bool operator==(const UnprojectableAtomMapClass&, const UnprojectableAtomMapClass&) = default;
  };
  struct AgentsPresent {
    VESK_TUPLE_RECORD(AgentsPresent)
    friend bool operator==(const AgentsPresent&, const AgentsPresent&) = default;
  };
  using Variant = std::variant<Reactants, Products, UnprojectableAtomMapClass, AgentsPresent>;
  enum class Kind : std::uint8_t { Reactants, Products, UnprojectableAtomMapClass, AgentsPresent };
  static_assert(std::variant_size_v<Variant> == 4, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ReactionInterpretationError&, const ReactionInterpretationError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// The failure of ingesting one reaction SMILES text.
using ReactionSmilesIngestError = IngestError<ReactionInterpretationError>;

// The parsed reaction (consumed) as a reaction of determined sides: its lhs
// is the resolved reactant side, atom i being reactant table atom i.
std::expected<ir::Reaction, ReactionInterpretationError> interpret(smiles::ReactionSmiles reaction,
                                                                   const ChemistryModel& model,
                                                                   const ResolveConfig& config);

// Parses the bytes (ReactionSmiles::parse_bytes_with under `io`), then
// interpret.
std::expected<ir::Reaction, ReactionSmilesIngestError> ingest_reaction_smiles_bytes_with(std::string_view bytes,
                                                                                         smiles::SmilesIoConfig io,
                                                                                         const ChemistryModel& model,
                                                                                         const ResolveConfig& config);

// The text's bytes through ingest_reaction_smiles_bytes_with.
std::expected<ir::Reaction, ReactionSmilesIngestError> ingest_reaction_smiles_with(std::string_view text,
                                                                                   smiles::SmilesIoConfig io,
                                                                                   const ChemistryModel& model,
                                                                                   const ResolveConfig& config);

}  // namespace vesk::chemistry
