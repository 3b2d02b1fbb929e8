#pragma once
// The chemistry classes as the molecule and reaction classes use them: the
// settings of a SMILES reader call from its optional arguments, the Python
// objects of resolution outcomes, and the exceptions of failed ingestion.

#include <cstdint>
#include <optional>
#include <variant>

#include "chemistry/classes.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/py/ref.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::py::chemistry {

// The value of a Solution object: one record per variant.
struct SolutionDetermined {
  ir::Molecule molecule;
  vesk::chemistry::ResolveReport report;
  friend bool operator==(const SolutionDetermined&, const SolutionDetermined&) = default;
};
struct SolutionUnderdetermined {
  vesk::chemistry::ResolveReport report;
  friend bool operator==(const SolutionUnderdetermined&, const SolutionUnderdetermined&) = default;
};
struct SolutionContradictory {
  vesk::chemistry::ResolveContradiction contradiction;
  friend bool operator==(const SolutionContradictory&, const SolutionContradictory&) = default;
};
using SolutionValue = std::variant<SolutionDetermined, SolutionUnderdetermined, SolutionContradictory>;
enum class SolutionKind : std::uint8_t { Determined, Underdetermined, Contradictory };
static_assert(std::variant_size_v<SolutionValue> == 3, "SolutionKind names every alternative of SolutionValue");

// A new Solution object of the outcome's variant; `molecule` is the resolved
// molecule of a determined outcome. The outcome must not be a resolver error.
Ref solution_object(ir::Molecule molecule, vesk::chemistry::ResolveOutcome outcome);
// A new ResolveReport object.
Ref resolve_report_object(vesk::chemistry::ResolveReport report);

// What a SMILES reader call reads under, from its optional arguments: the
// syntax flags (none: OpenSMILES), the chemistry model (none: the default
// model with the SMILES valence model) and the resolve configuration (none:
// the default). The defaults are built once per process.
struct SmilesReadSettings {
  smiles::SmilesIoConfig io;
  std::optional<vesk::chemistry::ChemistryModel> model_arg;
  std::optional<vesk::chemistry::ResolveConfig> config_arg;

  const vesk::chemistry::ChemistryModel& model() const;
  const vesk::chemistry::ResolveConfig& config() const;
};
SmilesReadSettings smiles_read_settings(std::optional<smiles::SmilesIoConfig> io_config,
                                        std::optional<vesk::chemistry::ChemistryModel> chemistry_model,
                                        std::optional<vesk::chemistry::ResolveConfig> resolve_config);

// Raises the exception of an interpretation failure: ModelConversionError
// (lifting), ContradictionError, UnderdeterminedError with the `report`
// attribute, RuntimeError (the resolver failed).
[[noreturn]] void raise_interpretation_error(const vesk::chemistry::MoleculeInterpretationError& error);
// ParseError for the reader's error, else as raise_interpretation_error.
[[noreturn]] void raise_ingest_error(const vesk::chemistry::SmilesIngestError& error);

}  // namespace vesk::py::chemistry
