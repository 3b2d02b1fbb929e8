// Reaction SMILES ingest: parse, check the agents and the atom-map classes,
// interpret both sides, join them.

#include "vesk/chemistry/ingest/reaction_ingest.hpp"

#include <utility>
#include <vector>

#include <fmt/core.h>

#include "ingest_shared.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chemistry/aromaticity/clar.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/smiles/parser.hpp"

namespace vesk::chemistry {

// Each side's failure keeps its own message and gains only a prefix naming the side, so a caller
// can tell which half of the reaction failed.
std::string ReactionInterpretationError::message() const {
  return std::visit(
      Overload{
          [](const Reactants& r) { return fmt::format("reactants: {}", r.error.message()); },
          [](const Products& p) { return fmt::format("products: {}", p.error.message()); },
          [](const UnprojectableAtomMapClass& u) {
            // The counts show which side repeats the class: for [CH3:1][CH3:1]>>[CH3:1] the text
            // names class 1 with 2 reactant atoms and 1 product atom.
            return fmt::format(
                "atom-map class {} cannot be projected into one correspondence (reactant atoms: {}, "
                "product atoms: {})",
                u.class_, u.reactant_atoms, u.product_atoms);
          },
          [](const AgentsPresent&) { return std::string("reaction agents cannot be represented in Reaction"); },
      },
      error);
}

namespace {

// interpret, each side's contradictions explained by the writing of `text`
// (the whole reaction text, which the sides' positions count in) where they
// can be.
std::expected<ir::Reaction, ReactionInterpretationError> interpret_written(smiles::ReactionSmiles reaction,
                                                                           std::string_view text,
                                                                           const ChemistryModel& model,
                                                                           const ResolveConfig& config) {
  using E = ReactionInterpretationError;
  // Tested before either side is interpreted, so a reaction with agents gets this error even when
  // a side is faulty too.
  if (!reaction.agents.atoms.empty()) return std::unexpected(E{E::AgentsPresent{}});

  // One slot per class is an upper bound, since a class found on one side only adds no pair.
  std::vector<std::pair<AtomId, AtomId>> pairs;
  pairs.reserve(reaction.atom_mapping.size());
  for (const auto& [class_, sides] : reaction.atom_mapping) {
    const auto& [reactant_atoms, product_atoms] = sides;
    // A repeated class leaves no single partner to choose. The test looks at each side alone, so
    // counts of 2 and 0 are refused as well as 2 and 1.
    if (reactant_atoms.size() > 1 || product_atoms.size() > 1)
      return std::unexpected(E{E::UnprojectableAtomMapClass{class_, reactant_atoms.size(), product_atoms.size()}});
    // Counts of 1 and 0, or 0 and 1, are no error: the class is dropped and its atom stays
    // unpaired.
    if (reactant_atoms.size() == 1 && product_atoms.size() == 1)
      pairs.emplace_back(AtomId(reactant_atoms.front()), AtomId(product_atoms.front()));
  }

  // Both sides are one reading: the Clar rule's work on them spends one
  // budget.
  const ClarChoiceScope clar_choices;
  // Reactants go first, and a failure returns at once, so when both sides are faulty only the
  // reactant error is reported.
  auto lhs = interpret_written_molecule(std::move(reaction.reactants), text, model, config);
  if (!lhs) return std::unexpected(E{E::Reactants{std::move(lhs.error())}});
  auto rhs = interpret_written_molecule(std::move(reaction.products), text, model, config);
  if (!rhs) return std::unexpected(E{E::Products{std::move(rhs.error())}});

  // The pairs hold atom positions from the parsed sides, so this relies on interpretation keeping
  // each side's atom numbering. The atom counts must be read here, before both molecules are moved
  // into the join below.
  auto atoms = graph::Correspondence<AtomId>::new_(std::move(pairs), lhs->atom_count(), rhs->atom_count());
  check(atoms.has_value(), "correspondence producer preserves partial-bijection invariants");
  auto joined = ir::from_sides(std::move(*lhs), std::move(*rhs), std::move(*atoms));
  check(joined.has_value(), "interpreted reaction sides preserve unique entity incidence");
  return std::move(*joined);
}

}  // namespace

// With no source text to hand over, an empty view is passed and contradictions cannot be explained
// by how the reaction was written.
std::expected<ir::Reaction, ReactionInterpretationError> interpret(smiles::ReactionSmiles reaction,
                                                                   const ChemistryModel& model,
                                                                   const ResolveConfig& config) {
  return interpret_written(std::move(reaction), {}, model, config);
}

std::expected<ir::Reaction, ReactionSmilesIngestError> ingest_reaction_smiles_bytes_with(std::string_view bytes,
                                                                                         smiles::SmilesIoConfig io,
                                                                                         const ChemistryModel& model,
                                                                                         const ResolveConfig& config) {
  using E = ReactionSmilesIngestError;
  auto parsed = smiles::ReactionSmiles::parse_bytes_with(bytes, io);
  if (!parsed) return std::unexpected(E{E::Parse{detail::with_document_reader(std::move(parsed.error()), bytes)}});
  // Agents are included although interpret_written refuses them later, so a ring closure fault
  // among the agents is reported as a Parse error, not as AgentsPresent. The first fault in the
  // order reactants, agents, products wins.
  for (const smiles::Molecule* side : {&parsed->reactants, &parsed->agents, &parsed->products})
    if (auto ring = smiles::ring_closure_fault(*side, bytes)) return std::unexpected(E{E::Parse{*ring}});
  // This gives up the parsed reaction, so the ring check has to come before it.
  auto reaction = interpret_written(std::move(*parsed), bytes, model, config);
  if (!reaction) return std::unexpected(E{E::Interpretation{std::move(reaction.error())}});
  return std::move(*reaction);
}

std::expected<ir::Reaction, ReactionSmilesIngestError> ingest_reaction_smiles_with(std::string_view text,
                                                                                   smiles::SmilesIoConfig io,
                                                                                   const ChemistryModel& model,
                                                                                   const ResolveConfig& config) {
  // The view is passed on uncopied, so positions in errors count bytes of the caller's text.
  return ingest_reaction_smiles_bytes_with(text, io, model, config);
}

}  // namespace vesk::chemistry
