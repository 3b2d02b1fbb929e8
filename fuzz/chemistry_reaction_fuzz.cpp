// libFuzzer harness for reaction SMILES as other tools write them: read,
// resolved side by side, and applied to a small host.
//
// The first byte picks the syntax flags as smiles_reader_fuzz does (bit 0 the
// skip flag for unknown CX tags, bits 1 to 3 the three dialect bits); the
// rest is the text. Up to its first line feed the text is the reaction
// SMILES; what follows, if anything, is the host's SMILES, read under the
// same flags. Without one (or when it does not read) the host is the
// reaction's own left-hand side, which it always matches.
//
// Every outcome is a named error with a message (the reader's, the
// interpretation's, the application's precondition or the application's) or
// products. A read reaction renders as a reaction document that reads back
// to it. Hosts and left-hand sides over 64 atoms are not applied (the
// matches of a large pattern in itself are many), and at most four matches
// are followed. Each product component renders as a molecule document that
// reads back to the same molecule and is written the same again. Any
// violation aborts.
//
// Seeds: fuzz/corpus/chemistry_reaction_fuzz (tools/fuzz_seeds.py), from the
// atom-mapped patent reactions of the shared data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/chemistry/ingest/ingest.hpp"
#include "vesk/chemistry/ingest/reaction_ingest.hpp"
#include "vesk/ir/reaction/react.hpp"
#include "vesk/notation/molecule_doc.hpp"
#include "vesk/notation/reaction_doc.hpp"

namespace {

namespace ir = vesk::ir;
using vesk::chemistry::ChemistryModel;
using vesk::chemistry::ResolveConfig;
using vesk::smiles::SmilesIoConfig;
using vesk::smiles::SmilesSyntaxFlags;

using fuzz_property::require;

constexpr std::size_t kMostAtoms = 64;
constexpr int kMostMatches = 4;

void check_product(const ir::Molecule& product) {
  const std::string written = vesk::notation::MoleculeDsl{product, {}}.to_string();
  auto back = vesk::notation::MoleculeDsl::from_str(written);
  require(back.has_value(), "a product's document reads back");
  require(back->molecule == product, "a product's document reads back to the product");
  require(back->to_string() == written, "a product's document is written the same after a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const ChemistryModel model = vesk::chemistry::smiles_chemistry_model();
  static const ResolveConfig config = ResolveConfig::default_();
  const SmilesIoConfig io{SmilesSyntaxFlags{static_cast<std::uint32_t>(data[0] & 0x0E) | ((data[0] & 1u) << 10)}};
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t line_end = input.find('\n');
  const std::string_view text = input.substr(0, line_end);

  auto reaction = vesk::chemistry::ingest_reaction_smiles_with(text, io, model, config);
  if (!reaction) {
    require(!reaction.error().message().empty(), "a reaction ingest failure carries a message");
    return 0;
  }
  require(reaction->lhs.is_concrete(), "an ingested reaction's left-hand side is concrete");
  const std::string document = vesk::notation::ReactionDsl{*reaction, {}}.to_string();
  auto read_back = vesk::notation::ReactionDsl::from_str(document);
  require(read_back.has_value(), "the reaction's document reads back");
  require(read_back->reaction == *reaction, "the reaction's document reads back to the reaction");

  std::optional<ir::Molecule> given;
  if (line_end != std::string_view::npos) {
    auto host = vesk::chemistry::ingest_smiles_with(input.substr(line_end + 1), io, model, config);
    if (host) {
      given = std::move(*host);
    } else {
      require(!host.error().message().empty(), "a host ingest failure carries a message");
    }
  }
  const ir::Molecule& host = given ? *given : reaction->lhs;
  if (host.atom_count() > kMostAtoms || reaction->lhs.atom_count() > kMostAtoms) return 0;

  const ir::Molecule hosts[] = {host};
  auto products = ir::react_all(hosts, *reaction);
  if (!products) {
    require(!products.error().message().empty(), "an application precondition failure carries a message");
    return 0;
  }
  // The left-hand side matches itself: applied to it, at least one match.
  if (!given) require(products->inner().remaining() > 0, "a reaction matches its own left-hand side");
  for (int k = 0; k < kMostMatches; ++k) {
    auto item = products->next();
    if (!item) break;
    if (!*item) {
      require(!item->error().message().empty(), "an application failure carries a message");
      break;
    }
    for (const ir::Molecule& product : **item) check_product(product);
  }
  return 0;
}
