// libFuzzer harness for reaction documents.
//
// The input is read as a document text. A failure is one error value: the
// EDN-parse kind of the notation error, whose message starts "EDN parse: "
// and carries the reason. An accepted document is read again with the same
// result, is a valid reaction, and is written (with and without its names)
// without stopping, as EDN text the strict reader accepts; the text written
// reads back, and writing that gives the same text. Any violation aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vesk/edn/all.hpp"
#include "vesk/ir/reaction/integrity.hpp"
#include "vesk/notation/reaction_doc.hpp"

namespace {

using namespace vesk::notation;

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) violated(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = ReactionDsl::from_str(text);
  if (!doc) {
    require(doc.error().kind() == ParseError::Kind::EdnParse, "every failure is an EDN-parse error");
    const auto message = doc.error().message();
    require(message.starts_with("EDN parse: ") && message.size() > 11, "a failure carries its reason");
    return 0;
  }
  auto again = ReactionDsl::from_str(text);
  require(again.has_value() && *again == *doc, "reading is deterministic");
  require(vesk::ir::ReactionIntegrityCheck::check(doc->reaction).has_value(), "a document reads as a valid reaction");
  const auto written = doc->to_string();
  require(vesk::edn::read_string(written).has_value(), "the written text is EDN");
  const auto plain = ReactionDsl{doc->reaction, ReactionMetadata{}}.to_string();
  require(vesk::edn::read_string(plain).has_value(), "the written text without names is EDN");
  auto back = ReactionDsl::from_str(written);
  require(back.has_value(), "the written text reads back");
  require(back->to_string() == written, "writing what was read back gives the same text");
  return 0;
}
