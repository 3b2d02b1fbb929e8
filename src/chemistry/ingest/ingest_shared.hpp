#pragma once
// The pieces of the SMILES reading that its files share.

#include "vesk/chemistry/ingest/ingest.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kekule_reading.hpp"

namespace vesk::chemistry::detail {

// The resolver's outcomes (ingest.cpp).
bool determined(const std::expected<ResolveSolution, ResolveError>& outcome);
bool hydrogens_differ(const detail::KekuleReading& reading, const ir::Molecule& resolved);
bool has_aromatic_radical(const ir::Molecule& m);
bool fewer_unpaired(const ir::Molecule& m, const ir::Molecule& than);

// Unwritten hydrogens and bonds (ingest_unwritten.cpp).
void pin_implied_hydrogens(const smiles::Molecule& table, ir::Molecule& m, const ValenceTable* counted,
                           detail::KekuleReading* reading);
const smiles::Bond* table_bond(const smiles::Molecule& table, BondId id);
void unwritten_bonds_outside_marked_rings_single(const smiles::Molecule& table, ir::Molecule& m, bool sextets);
bool refuses_unwritten_bond(const std::expected<ResolveSolution, ResolveError>& outcome, const smiles::Molecule& table);
std::optional<ir::Molecule> read_unheld_bonds_single(const smiles::Molecule& table, const ChemistryModel& model,
                                                     const ResolveConfig& config, const ValenceTable& valences,
                                                     const detail::KekuleReading* reading);

// The Kekulé reading of the marks (ingest_kekule.cpp). `open`, when given,
// receives the report where the reading was built and its resolution stayed
// open (for what lies outside the marks).
std::optional<ir::Molecule> read_kekule(const ir::Molecule& lifted, detail::KekuleReading& reading,
                                        const ChemistryModel& model, const ResolveConfig& config,
                                        const ValenceTable& valences, ir::Molecule* unresolved = nullptr,
                                        std::optional<ResolveReport>* open = nullptr);
std::optional<ir::Molecule> read_parts_apart(const ir::Molecule& lifted, const detail::KekuleReading& reading,
                                             const ChemistryModel& model, const ResolveConfig& config,
                                             const ValenceTable& valences);

// The text of an error (ingest_report.cpp).
bool is_budget(OpenReason reason);
std::string left_open(const ir::Molecule& m, const smiles::Molecule& table, const ResolveReport& report);
std::string written_cause(const smiles::Molecule& table, std::string_view text, const ResolveContradiction& c);
// `error`, the SMILES reader's refusal of `text`, naming the document reader
// that reads the text when one does and the SMILES readers named no other.
smiles::ParseError with_document_reader(smiles::ParseError error, std::string_view text);

}  // namespace vesk::chemistry::detail
