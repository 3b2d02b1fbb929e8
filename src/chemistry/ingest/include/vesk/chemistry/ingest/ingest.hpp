#pragma once
// SMILES ingest: SMILES text in, determined molecule out, in one call. The
// reader parses the text into its table form, the table form is lifted into
// the molecule model (atom i of the table is AtomId i), and a resolver built
// for the call completes the lifted molecule under the given chemistry model
// and resolve configuration. Only a determined result is accepted.
//
// MoleculeInterpretationError texts (each the inner value's own text):
//   Contradiction    the resolve contradiction's text; when the text read is
//                    known and its writing explains the contradiction, that
//                    explanation first, then "; " and the contradiction's
//                    text. One writing is explained: an aromatic bond ':'
//                    next to an atom written in upper case (which reads as
//                    not aromatic), in no aromatic system: "':' at position
//                    1 is an aromatic bond between atoms written in upper
//                    case, which are not aromatic: write aromatic atoms in
//                    lower case, or a single or double bond" ("next to an
//                    atom ..., which is not aromatic" with one such end),
//                    the position a byte offset from 0 into the whole text
//   Raise            the lifting error's text
//   Underdetermined  "resolution underdetermined; left open: {}" naming
//                    open elements ("element of AtomId(0)"), open bond
//                    orders ("order of BondId(0) between AtomId(0) and
//                    AtomId(1)") and atoms left with several candidates
//                    ("implicit hydrogens of AtomId(2) (3 candidates)"), at
//                    most four, then "; and {} more"; the bare text when
//                    nothing is named
//   Resolve          the resolve error's text
// SmilesIngestError: the reader's ParseError or the interpretation error,
// each shown with its own text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::chemistry {

struct MoleculeInterpretationError {
  struct Contradiction {
    ResolveContradiction contradiction;
    // How the text's writing led to the contradiction and how to write what
    // was meant, for the message; empty when the reading cannot say.
    std::string written = {};
    VESK_TUPLE_RECORD(Contradiction, contradiction, written)
    friend bool operator==(const Contradiction&, const Contradiction&) = default;
  };
  struct Raise {
    smiles::RaiseError error;
    VESK_TUPLE_RECORD(Raise, error)
    friend bool operator==(const Raise&, const Raise&) = default;
  };
  struct Underdetermined {
    ResolveReport report;
    // What the resolution left open, as the message names it ("element of
    // AtomId(0)", ...); empty when nothing could be named.
    std::string open = {};
    VESK_TUPLE_RECORD(Underdetermined, report, open)
    friend bool operator==(const Underdetermined&, const Underdetermined&) = default;
  };
  struct Resolve {
    ResolveError error;
    VESK_TUPLE_RECORD(Resolve, error)
    friend bool operator==(const Resolve&, const Resolve&) = default;
  };
  using Variant = std::variant<Contradiction, Raise, Underdetermined, Resolve>;
  enum class Kind : std::uint8_t { Contradiction, Raise, Underdetermined, Resolve };
  static_assert(std::variant_size_v<Variant> == 4, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const MoleculeInterpretationError&, const MoleculeInterpretationError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// The failure of ingesting one SMILES text (a molecule or a reaction): the
// reader's error, or the interpretation of what it read.
template <class InterpretationError>
struct IngestError {
  struct Parse {
    smiles::ParseError error;
    VESK_TUPLE_RECORD(Parse, error)
    friend bool operator==(const Parse&, const Parse&) = default;
  };
  struct Interpretation {
    InterpretationError error;
    VESK_TUPLE_RECORD(Interpretation, error)
    friend bool operator==(const Interpretation&, const Interpretation&) = default;
  };
  using Variant = std::variant<Parse, Interpretation>;
  enum class Kind : std::uint8_t { Parse, Interpretation };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const {
    return std::visit([](const auto& alt) { return alt.error.message(); }, error);
  }
  friend bool operator==(const IngestError&, const IngestError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

using SmilesIngestError = IngestError<MoleculeInterpretationError>;

// The model of SMILES readers given none: the default chemistry model with
// the SMILES valence model (counts over the SMILES table, MostSaturated).
ChemistryModel smiles_chemistry_model();

// Lifts the table molecule (consumed) and resolves it under a resolver built
// for the call: the determined molecule, or why there is none.
std::expected<ir::Molecule, MoleculeInterpretationError> interpret_molecule(smiles::Molecule table,
                                                                            const ChemistryModel& model,
                                                                            const ResolveConfig& config);

// interpret_molecule of a table read from `text` (whose positions count from
// the text's first byte): a contradiction that the writing explains says
// where and how (Contradiction::written).
std::expected<ir::Molecule, MoleculeInterpretationError> interpret_written_molecule(smiles::Molecule table,
                                                                                    std::string_view text,
                                                                                    const ChemistryModel& model,
                                                                                    const ResolveConfig& config);

// Parses the bytes (Smiles::parse_bytes_with under `io`), then
// interpret_written_molecule.
std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_bytes_with(std::string_view bytes,
                                                                        smiles::SmilesIoConfig io,
                                                                        const ChemistryModel& model,
                                                                        const ResolveConfig& config);

// The text's bytes through ingest_smiles_bytes_with.
std::expected<ir::Molecule, SmilesIngestError> ingest_smiles_with(std::string_view text, smiles::SmilesIoConfig io,
                                                                  const ChemistryModel& model,
                                                                  const ResolveConfig& config);

}  // namespace vesk::chemistry
