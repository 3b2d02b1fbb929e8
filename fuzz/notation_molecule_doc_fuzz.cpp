// libFuzzer harness for molecule documents and the canonical form of the
// molecules they hold.
//
// The input is read as a document text. A failure is one error value: the
// EDN-parse kind of the notation error, whose message starts "EDN parse: "
// and carries the reason. An accepted document is read again with the same
// result; its text reads back to the same names, and writing that again gives
// the same text, which reads back to the same molecule (undetermined
// constraint entries, which the writer leaves out, are the one difference
// from the first reading); written without names it reads back to the same
// molecule. For a molecule of at most 256 atoms the canonical form,
// when there is one within a lower search limit, is its own canonical form
// (where that search too ends within it), has the molecule's key, and
// its document reads back to it. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/molecule_doc.hpp"

namespace {

namespace ir = vesk::ir;
using namespace vesk::notation;

using fuzz_property::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = MoleculeDsl::from_str(text);
  if (!doc) {
    fuzz_property::require_edn_parse_failure(doc.error());
    return 0;
  }
  auto again = MoleculeDsl::from_str(text);
  require(again.has_value() && *again == *doc, "reading is deterministic");
  const std::string written = doc->to_string();
  auto back = MoleculeDsl::from_str(written);
  require(back.has_value(), "the written text reads back");
  // The writer leaves out constraint entries whose value is undetermined
  // ("#R*"), the one difference a first reading may have; from the first
  // written text on, values and texts stay the same.
  require(back->metadata == doc->metadata, "the written text reads back to the same names");
  require(back->to_string() == written, "writing what was read back gives the same text");
  auto back2 = MoleculeDsl::from_str(written);
  require(back2.has_value() && back2->molecule == back->molecule, "the written text reads back to the same molecule");
  const std::string bare = MoleculeDsl::from_ir(doc->molecule, ir::MoleculeDefaults{}).to_string();
  auto bare_back = MoleculeDsl::from_str(bare);
  require(bare_back.has_value() && bare_back->molecule == back->molecule,
          "the text written without names reads back to the same molecule");

  if (doc->molecule.atom_count() > 256) return 0;
  // Searches held to 2^23 steps: the budget, up to a few seconds at full
  // speed, passes the fuzzer's time limit under the sanitizers. The search of
  // the canonical form, numbered otherwise, may walk another tree and meet
  // the limit where the first did not: only finished searches are compared.
  const ir::ScopedSearchWorkLimit held(std::uint64_t{1} << 23);
  const auto past_limit = [](const auto& r) {
    return !r.has_value() && r.error().kind() == ir::MoleculeCanonicalizeError::Kind::SearchBudget;
  };
  auto canonical = ir::canonicalize(doc->molecule, false);
  if (!canonical) return 0;
  auto twice = ir::canonicalize(*canonical, false);
  if (past_limit(twice)) return 0;
  require(twice.has_value() && *twice == *canonical, "the canonical form is its own canonical form");
  const auto key = ir::canonical_key_by(doc->molecule, ir::CanonicalizeLevel::Full, false);
  require(key.has_value() && ir::canonical_key_by(*canonical, ir::CanonicalizeLevel::Full, false) == key,
          "the canonical form has the molecule's key");
  auto canonical_back = MoleculeDsl::from_str(MoleculeDsl{*canonical, {}}.to_string());
  require(canonical_back.has_value() && canonical_back->molecule == *canonical,
          "the canonical molecule's document reads back to it");
  return 0;
}
