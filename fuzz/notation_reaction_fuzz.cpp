// libFuzzer harness for reaction documents.
//
// The input is read as a document text. A failure is one error value: the
// EDN-parse kind of the notation error, whose message starts "EDN parse: "
// and carries the reason; a delta, alias or constraint its closing note
// names by its byte starts at that byte. An accepted document is read again with the same
// result, is a valid reaction, and is written (with and without its names)
// without stopping, as EDN text the strict reader accepts; the text written
// reads back to the same reaction and names, and writing that gives the same
// text. The deltas regrouped by entity, as a program might list them (each
// entity's deltas in their order, the entities in reverse), are written as
// text that reads back as the same change (canonically equal). Any violation aborts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "property.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/edn/all.hpp"
#include "vesk/ir/canon/span_canonicalize.hpp"
#include "vesk/ir/reaction/integrity.hpp"
#include "vesk/notation/reaction_doc.hpp"

namespace {

using namespace vesk::notation;

using fuzz_property::require;

// The parenthesised note a message ends with, where it says where it stands;
// the excerpts of the text it quotes come before it, and no keyword it names
// holds a parenthesis.
std::string_view note_of(std::string_view message) {
  if (!message.ends_with(')')) return {};
  const std::size_t open = message.rfind('(');
  return open == std::string_view::npos ? std::string_view{} : message.substr(open);
}

// Each place the note names as "<mark><byte>" holds `open` in the text.
void check_places(std::string_view message, std::string_view text, std::string_view mark, char open) {
  for (std::size_t at = message.find(mark); at != std::string_view::npos; at = message.find(mark, at + 1)) {
    std::size_t byte = 0;
    std::size_t i = at + mark.size();
    require(i < message.size() && message[i] >= '0' && message[i] <= '9', "a byte follows its mark");
    for (; i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i)
      byte = byte * 10 + static_cast<std::size_t>(message[i] - '0');
    require(byte < text.size() && text[byte] == open, "a part named by its byte starts there");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = ReactionDsl::from_str(text);
  if (!doc) {
    fuzz_property::require_edn_parse_failure(doc.error());
    const std::string message = doc.error().message();
    const std::string_view note = note_of(message);
    check_places(note, text, "the delta starts at byte ", '{');
    check_places(note, text, "added by the delta at byte ", '{');
    check_places(note, text, "the alias starts at byte ", ':');
    check_places(note, text, "the constraint starts at byte ", '{');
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
  require(back->reaction == doc->reaction, "the written text reads back to the same reaction");
  require(back->metadata == doc->metadata, "the written text reads back to the same names");
  require(back->to_string() == written, "writing what was read back gives the same text");
  auto plain_back = ReactionDsl::from_str(plain);
  require(plain_back.has_value() && plain_back->reaction == doc->reaction,
          "the text written without names reads back to the same reaction");

  // A program-built order of the same deltas.
  vesk::ir::Reaction regrouped = doc->reaction;
  auto key = [](const vesk::ir::Delta& d) {
    return std::visit(
        vesk::Overload{
            [](const vesk::ir::ConstraintDelta&) { return std::tuple<std::size_t, std::uint32_t>(9, 0); },
            [&](const auto& f) { return std::tuple<std::size_t, std::uint32_t>(d.node.index(), f.id().value); }},
        d.node);
  };
  std::ranges::stable_sort(regrouped.deltas.entries_mut(),
                           [&](const auto& a, const auto& b) { return key(b) < key(a); });
  if (auto normal = vesk::ir::Deltas(regrouped.deltas).normalize()) {
    const auto text2 = ReactionDsl{regrouped, ReactionMetadata{}}.to_string();
    auto back2 = ReactionDsl::from_str(text2);
    require(back2.has_value(), "a regrouped reaction's text reads back");
    // The reader numbers added entities in text order, so the change is the
    // same up to those ids: canonically equal (small reactions only).
    if (regrouped.lhs.atom_count() + regrouped.deltas.size() <= 64 &&
        vesk::ir::canonical_eq(regrouped, regrouped, false))
      require(vesk::ir::canonical_eq(back2->reaction, regrouped, false),
              "a regrouped reaction's text reads back as the same change");
  }
  return 0;
}
