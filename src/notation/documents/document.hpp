#pragma once
// What the document readers share around their builders (molecules,
// reaction spans, reactions): the names of EDN reading, one whole document
// read and built from text, its failures as parse errors, and the check
// that the keywords of metadata name entities the value holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "text/edn_fail.hpp"
#include "vesk/edn/streaming.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/notation/edit_document.hpp"
#include "vesk/notation/error.hpp"
#include "vesk/notation/metadata.hpp"

namespace vesk::notation::detail {

// The failure of an entity string read from a document, under the grammar's
// label: the grammar's message, then the string (an excerpt of a long one),
// the byte offset in the string where reading stopped and, where the stream
// reader knows it, the byte where the string starts in the document:
//   atom: syntax error in "C#c!0" at offset 3 (the string starts at byte 9)
edn::DeError string_text_error(const char* label, std::string_view text, const ParseError& error,
                               std::optional<std::size_t> string_at = std::nullopt);

// The entity string of a text read as a tree (`slice`, at byte `offset` of
// the document) whose failure `error` is, named as string_text_error names
// it with where the string starts; nothing when `error` is no failure of a
// string found there.
std::optional<edn::DeError> named_string_failure(const edn::DeError& error, std::string_view slice, std::size_t offset);

// Reads a map with keyword keys: `{`, then for each key `on_key(name)`
// reads its value (and may refuse the key), until `}`.
template <class OnKey>
std::expected<void, edn::EdnError> read_keyword_map(edn::EdnStreamDeserializer& reader, OnKey&& on_key) {
  if (auto r = reader.consume_byte('{'); !r) return fail(std::move(r.error()));
  for (;;) {
    auto close = reader.try_consume_byte('}');
    if (!close) return fail(std::move(close.error()));
    if (*close) return {};
    auto key = reader.read_keyword_name();
    if (!key) return fail(std::move(key.error()));
    if (auto r = on_key(std::string_view(*key)); !r) return r;
  }
}

// Reads one document from `text` with `read(reader)` (its input), refuses
// anything after it, then builds the value with `build(input)`; a build
// failure (a ParseError) becomes a custom EDN error with its message.
template <class Read, class Build>
auto read_document(std::string_view text, Read&& read, Build&& build) -> std::expected<
    typename std::invoke_result_t<
        Build&, typename std::invoke_result_t<Read&, edn::EdnStreamDeserializer&>::value_type>::value_type,
    edn::EdnError> {
  edn::EdnStreamDeserializer reader(text);
  auto input = read(reader);
  if (!input) return std::unexpected(std::move(input.error()));
  if (auto r = reader.expect_eof(); !r) return fail(std::move(r.error()));
  auto built = build(std::move(*input));
  if (!built) return fail(edn::DeError(edn::DeError::Custom{built.error().message()}));
  return std::move(*built);
}

// A document read from EDN text, its failure as a parse error.
template <class Doc>
std::expected<Doc, ParseError> edn_failure_as_parse_error(std::expected<Doc, edn::EdnError> doc) {
  if (!doc) return std::unexpected(ParseError::edn_parse(doc.error().message()));
  return std::move(*doc);
}

// Whether the SMILES reader (with `reaction`, the reaction SMILES reader)
// reads `text` into at least one atom, as Molecule.from_smiles and
// Reaction.from_reaction_smiles read it: its syntax and ring closures, before
// any chemistry. Runs the reader, so it belongs on an error path.
bool reads_as_smiles(std::string_view text, bool reaction);

// The document readers: Molecule.parse, Reaction.parse, Edits.parse.
enum class DocumentReader : std::uint8_t { Molecule, Reaction, Edits };

// The words a document reader's failure on `text` adds to name the reader
// that takes the text instead (`self`: the reader that failed): SMILES of
// either kind, a document of another kind (read to be sure), or else, when
// the text does not start as a document of the kind, what one is.
// Reads the other documents only on this, the error path.
std::optional<std::string> other_reader_note(std::string_view text, DocumentReader self);

// Whether `text` holds something other than `open` ('{' for a map, '[' for
// a vector) where a document starts: the first value after what EDN skips
// (blanks, commas, comments, discards) starts with another byte. A text
// that ends there, or a discard that does not read, holds nothing else.
bool starts_with_other_than(std::string_view text, char open);

// An edit document read from text without the note that names another
// reader (EditsDsl::from_str adds it).
std::expected<EditsDsl, ParseError> read_edits(std::string_view text);

// Whether every keyword of `metadata` names an entity below the family
// counts of the value it describes.
inline std::expected<void, MetadataError> check_keywords_in_range(
    const MoleculeMetadata& metadata, const std::array<std::size_t, ir::entity_kind_count>& counts) {
  for (const auto& [entity, keyword] : metadata.keywords()) {
    if (entity.number() >= counts[static_cast<std::size_t>(entity.kind())])
      return std::unexpected(MetadataError{MetadataError::EntityOutOfRange{entity}});
  }
  return {};
}

}  // namespace vesk::notation::detail

namespace vesk::notation {

// The names every document reader uses.
using detail::de_fail;
using detail::fail;
using edn::DeError;
using edn::EdnError;
using edn::EdnStreamDeserializer;

}  // namespace vesk::notation
