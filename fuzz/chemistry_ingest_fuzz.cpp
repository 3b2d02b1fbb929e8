// libFuzzer harness for the path users take most: SMILES text, ingested
// (read, lifted, resolved under the SMILES chemistry model), canonicalised,
// written as a molecule document and read back.
//
// The first byte picks the reader's configuration as smiles_reader_fuzz picks
// its flags (bit 0 the skip flag for unknown CX tags, bits 1 to 3 the three
// dialect bits), with bit 4 refusing a CX block taken for a title as the
// Python reader does; the rest is the SMILES text. Ingest gives a molecule or
// an error with a message. An ingested molecule is concrete; its canonical form exists, is
// its own canonical form and has the molecule's key; the canonical molecule
// written as a document (forms as they are) reads back equal, and written
// under the concrete defaults (defaults left out) reads back, made concrete,
// to a molecule with the same canonical key. Any violation aborts.
//
// The dictionary fuzz/chemistry_ingest_fuzz.dict lists SMILES tokens; the
// seed corpus (tools/fuzz_seeds.py) holds a small sample of real molecules
// and texts other tools write.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace {

namespace ir = vesk::ir;
using vesk::chemistry::ChemistryModel;
using vesk::chemistry::ResolveConfig;

using fuzz_property::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const ChemistryModel model = vesk::chemistry::smiles_chemistry_model();
  static const ResolveConfig config = ResolveConfig::default_();
  const vesk::smiles::SmilesIoConfig io{
      vesk::smiles::SmilesSyntaxFlags{static_cast<std::uint32_t>(data[0] & 0x0E) | ((data[0] & 1u) << 10)},
      (data[0] & 0x10) != 0};
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto m = vesk::chemistry::ingest_smiles_with(text, io, model, config);
  if (!m) {
    require(!m.error().message().empty(), "an ingest failure carries a message");
    return 0;
  }
  require(m->is_concrete(), "an ingested molecule is concrete");

  auto canonical = ir::canonicalize(*m, false);
  require(canonical.has_value(), "an ingested molecule has a canonical form");
  auto again = ir::canonicalize(*canonical, false);
  require(again.has_value() && *again == *canonical, "the canonical form is its own canonical form");
  const auto key = ir::canonical_key_by(*m, ir::CanonicalizeLevel::Full, false);
  require(key.has_value(), "an ingested molecule has a canonical key");
  require(ir::canonical_key_by(*canonical, ir::CanonicalizeLevel::Full, false) == key,
          "the canonical form has the molecule's key");

  // The document of the canonical molecule, forms as they are.
  const std::string written = vesk::notation::MoleculeDsl{*canonical, {}}.to_string();
  auto back = vesk::notation::MoleculeDsl::from_str(written);
  require(back.has_value(), "the written document reads back");
  require(back->molecule == *canonical, "the written document reads back to the canonical molecule");
  require(back->to_string() == written, "the document is written the same after a round trip");

  // Lowered under the concrete defaults and made concrete again.
  const auto concrete = ir::MoleculeDefaults::concrete();
  const std::string lowered = vesk::notation::MoleculeDsl::from_ir(*canonical, concrete).to_string();
  auto raised = vesk::notation::MoleculeDsl::from_str(lowered);
  require(raised.has_value(), "the lowered document reads back");
  const ir::Molecule made = std::move(*raised).into_ir(concrete);
  require(ir::canonical_key_by(made, ir::CanonicalizeLevel::Full, false) == key,
          "the lowered document, made concrete, has the molecule's key");
  return 0;
}
