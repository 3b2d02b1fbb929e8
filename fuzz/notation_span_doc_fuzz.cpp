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
  require(back.has_value(), "the written text reads back");
  // The writer leaves out constraint entries whose value is undetermined
  // ("#v*"), the one difference a first reading may have; from the first
  // written text on, values and texts stay the same.
  require(back->metadata == doc->metadata, "the written text reads back to the same names");
  require(back->to_string() == written, "writing is stable through a read");
  auto back2 = ReactionSpanDsl::from_str(written);
  require(back2.has_value() && *back2 == *back, "the written text reads back to the same span and metadata");
  const std::string bare = ReactionSpanDsl::from_ir(doc->span, vesk::ir::MoleculeDefaults{}).to_string();
  auto bare_back = ReactionSpanDsl::from_str(bare);
  require(bare_back.has_value() && bare_back->span == back->span && bare_back->metadata.empty(),
          "a document written without metadata reads back to the same span");
  return 0;
}
