// SMILES ingest: parse, lift, resolve.

#include "vesk/chemistry/ingest.hpp"

#include <utility>

#include "vesk/base/overload.hpp"
#include "vesk/smiles/parser.hpp"

namespace vesk::chemistry {

std::string MoleculeInterpretationError::message() const {
  return std::visit(Overload{
                        [](const Contradiction& c) { return c.contradiction.message(); },
                        [](const Raise& r) { return r.error.message(); },
                        [](const Underdetermined&) { return ResolveUnderdetermined{}.message(); },
                        [](const Resolve& r) { return r.error.message(); },
                    },
                    error);
}

ChemistryModel smiles_chemistry_model() {
  ChemistryModel model = ChemistryModel::default_();
  model.valence = ValenceModel::smiles();
  return model;
}

std::expected<ir::Molecule, MoleculeInterpretationError> interpret_molecule(smiles::Molecule table,
                                                                            const ChemistryModel& model,
                                                                            const ResolveConfig& config) {
  using E = MoleculeInterpretationError;
  auto lifted = smiles::try_into_ir(table);
  if (!lifted) return std::unexpected(E{E::Raise{std::move(lifted.error())}});
  const Resolver resolver = Resolver::with_config(model, config);
  auto outcome = resolver.resolve(*lifted);
  if (!outcome) return std::unexpected(E{E::Resolve{std::move(outcome.error())}});
  switch (outcome->kind()) {
    case ResolveSolution::Kind::Determined: return std::move(*lifted);
    case ResolveSolution::Kind::Underdetermined:
      return std::unexpected(
          E{E::Underdetermined{std::move(std::get<ResolveSolution::Underdetermined>(outcome->value).value)}});
    case ResolveSolution::Kind::Contradictory: break;
  }
  return std::unexpected(E{E::Contradiction{std::move(*outcome->contradiction())}});
}

std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_bytes_with(std::string_view bytes,
                                                                        smiles::SmilesIoConfig io,
                                                                        const ChemistryModel& model,
                                                                        const ResolveConfig& config) {
  auto table = smiles::Smiles::parse_bytes_with(bytes, io);
  if (!table) return std::unexpected(SmilesIngestError{SmilesIngestError::Parse{table.error()}});
  auto molecule = interpret_molecule(std::move(*table), model, config);
  if (!molecule)
    return std::unexpected(SmilesIngestError{SmilesIngestError::Interpretation{std::move(molecule.error())}});
  return std::move(*molecule);
}

std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_with(std::string_view text, smiles::SmilesIoConfig io,
                                                                  const ChemistryModel& model,
                                                                  const ResolveConfig& config) {
  return ingest_smiles_bytes_with(text, io, model, config);
}

}  // namespace vesk::chemistry
