// libFuzzer harness for edit documents.
//
// The input is read as a document text. A failure is one error value: the
// EDN-parse kind of the notation error, whose message starts "EDN parse: "
// and carries the reason; in a document that is an EDN vector, also the byte
// where the refused edit map or its part stands. An accepted document is read again with the same
// result, and each of its edit maps, read alone, gives the edit the document
// holds. The document converts to a batch under both kinds of molecule
// defaults; that batch always has a document, whose text reads back and
// after one more round through a batch is written unchanged. Any violation
// aborts.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "property.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/notation/edit_document.hpp"

namespace {

using namespace vesk::notation;

using fuzz_property::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = EditsDsl::from_str(text);
  if (!doc) {
    fuzz_property::require_edn_parse_failure(doc.error());
    // An EDN vector is refused at one of its edit maps, which says where.
    if (auto v = vesk::edn::read_string(text); v && v->get_if<vesk::edn::EdnVector>() != nullptr)
      require(doc.error().message().find(" at byte ") != std::string::npos, "a refused edit map says where it stands");
    return 0;
  }
  auto again = EditsDsl::from_str(text);
  require(again.has_value() && *again == *doc, "reading is deterministic");
  auto value = vesk::edn::read_string(text);
  require(value.has_value(), "an accepted document is EDN");
  const auto* items = value->get_if<vesk::edn::EdnVector>();
  require(items != nullptr && items->items.size() == doc->edits.size(), "one edit per element");
  for (std::size_t i = 0; i < doc->edits.size(); ++i) {
    auto one = EditInput::from_edn(items->items[i]);
    require(one.has_value() && *one == doc->edits[i], "an edit map reads alone as in its document");
  }
  for (const auto& defaults : {vesk::ir::MoleculeDefaults{}, vesk::ir::MoleculeDefaults::concrete()}) {
    const vesk::ir::Edits batch = EditsDsl(*doc).into_ir(defaults);
    auto back = EditsDsl::from_ir(batch, defaults);
    require(back.has_value(), "every batch made from a document has a document");
    const std::string written = back->to_string();
    auto reread = EditsDsl::from_str(written);
    require(reread.has_value(), "the document of a batch reads back");
    // Written documents settle after one round: the batch of a written text
    // writes a text that, read and converted again, is written unchanged and
    // gives the same batch. (One round may change the text: values read with
    // undetermined constraint entries keep them in the batch, which the value
    // writers leave out, and such a value is never written as a keyword.)
    auto reread_doc = EditsDsl::from_ir(EditsDsl(*reread).into_ir(defaults), defaults);
    require(reread_doc.has_value(), "the batch of a written document has a document");
    const std::string settled = reread_doc->to_string();
    auto settled_doc = EditsDsl::from_str(settled);
    require(settled_doc.has_value(), "a settled document reads back");
    const vesk::ir::Edits settled_batch = EditsDsl(*settled_doc).into_ir(defaults);
    auto again = EditsDsl::from_ir(settled_batch, defaults);
    require(again.has_value() && again->to_string() == settled, "a settled document comes back as its text");
    require(EditsDsl(*again).into_ir(defaults) == settled_batch, "the batch of a settled document comes back");
  }
  return 0;
}
