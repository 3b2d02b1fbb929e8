// libFuzzer harness for reaction-span documents.
//
// The input is read as a document text. A failure is one error value: the
// EDN-parse kind of the notation error, whose message starts "EDN parse: "
// and carries the reason. An accepted document is read again with the same
// result; its text (with and without its metadata) reads back to the same
// span, and writing that again gives the same text. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/ir/entity/defaults.hpp"
#include "vesk/notation/span_doc.hpp"

namespace {

using namespace vesk::notation;

using fuzz_property::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = ReactionSpanDsl::from_str(text);
  if (!doc) {
    fuzz_property::require_edn_parse_failure(doc.error());
    return 0;
  }
  auto again = ReactionSpanDsl::from_str(text);
  require(again.has_value() && *again == *doc, "reading is deterministic");
  const std::string written = doc->to_string();
  auto back = ReactionSpanDsl::from_str(written);
  require(back.has_value() && *back == *doc, "a written document reads back to the same span and metadata");
  require(back->to_string() == written, "writing is stable through a read");
  const std::string bare = ReactionSpanDsl::from_ir(doc->span, vesk::ir::MoleculeDefaults{}).to_string();
  auto bare_back = ReactionSpanDsl::from_str(bare);
  require(bare_back.has_value() && bare_back->span == doc->span && bare_back->metadata.empty(),
          "a document written without metadata reads back to the same span");
  return 0;
}
