#pragma once
// The EDN reading operations every document of the notation shares, with
// fixed failures and words, so that each document reports the same fault the
// same way. Tree helpers read an already parsed Edn value and fail with
// DeError; stream helpers read EDN text through the pull reader and fail with
// EdnError. `what` names the map or value being read and stands verbatim in
// messages and paths. The helpers reading `:atoms` lists (atoms_vec,
// atoms_pair, two_atom_refs) are in refs.hpp, beside AtomRef.

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"
#include "vesk/edn/streaming.hpp"

namespace vesk::notation {

// A path of one piece.
inline edn::DePath path_of(std::string_view piece) { return edn::DePath{{std::string(piece)}}; }

// MissingField with `key` at path [what]: "missing required field '{key}' at {what}".
edn::DeError missing(std::string_view key, std::string_view what);
// Custom "unexpected end of input".
edn::DeError eof_err();
// The end of the text met by the stream reader: Custom "unexpected end of
// input at byte {n}", n the length of the text, as the reader's own end of
// input says it.
edn::DeError eof_err(const edn::EdnStreamDeserializer& stream);
// A failure about what the stream reader stands at: its text, then where,
// as Custom "{text} (at byte {n})".
edn::DeError found_at(const edn::DeError& e, const edn::EdnStreamDeserializer& stream);

// --- Tree helpers ---------------------------------------------------------

// The value under the keyword `key`, or MissingField at [what].
std::expected<const edn::Edn*, edn::DeError> required_key(const edn::EdnMap& map, std::string_view key,
                                                          std::string_view what);
// None when the map has no `:id`; the keyword's name when it holds one; else
// TypeMismatch expected "keyword" at ":id".
std::expected<std::optional<std::string>, edn::DeError> optional_id_keyword(const edn::EdnMap& map);
// The two elements of a vector of exactly two; else Custom "{what} expects [left right]".
std::expected<std::pair<const edn::Edn*, const edn::Edn*>, edn::DeError> pair(const edn::Edn& value,
                                                                              std::string_view what);
// The name of the only key and its value: a map (else TypeMismatch expected
// "single-key map" at [what]) of one entry (else Custom "{what} must have
// exactly one key, got {n}") whose key is a keyword (else TypeMismatch
// expected "keyword key" at [what]).
std::expected<std::pair<std::string_view, const edn::Edn*>, edn::DeError> parse_single_key_map(const edn::Edn& value,
                                                                                               std::string_view what);
// The map, or TypeMismatch expected "map" at [what].
std::expected<const edn::EdnMap*, edn::DeError> expect_map(const edn::Edn& value, std::string_view what);
// TypeMismatch expected "vector", the value's kind, at [what].
edn::DeError not_a_vector(const edn::Edn& value, std::string_view what);

// Appends `value`; where the elements' move may throw, the vector's own
// growth would copy them, so they are moved into the larger storage here.
template <class T>
void push_moving(std::vector<T>& out, T&& value) {
  if constexpr (!std::is_nothrow_move_constructible_v<T>) {
    if (out.size() == out.capacity()) {
      std::vector<T> grown;
      grown.reserve(out.capacity() < 4 ? 4 : 2 * out.capacity());
      for (auto& x : out) grown.push_back(std::move(x));
      out = std::move(grown);
    }
  }
  out.push_back(std::move(value));
}

// The elements of a vector, each read by `parse_element(const Edn&)` (which
// returns std::expected<T, DeError>), stopping at the first failure; a value
// that is no vector fails with TypeMismatch expected "vector" at [what].
template <class F>
auto parse_vec(const edn::Edn& value, std::string_view what, F&& parse_element)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, const edn::Edn&>::value_type>, edn::DeError> {
  using T = typename std::invoke_result_t<F&, const edn::Edn&>::value_type;
  const auto* vec = value.get_if<edn::EdnVector>();
  if (!vec) return std::unexpected(not_a_vector(value, what));
  std::vector<T> out;
  out.reserve(vec->items.size());
  for (const auto& item : vec->items) {
    auto r = parse_element(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// --- Stream helpers -------------------------------------------------------

// Consumes `{` and the first key; returns the key's whole text after the colon.
std::expected<std::string, edn::EdnError> read_single_key_map_header(edn::EdnStreamDeserializer& stream);
// Consumes the `}` closing a single-key map; anything else next (the end of
// the text included) fails with more_than_one_key.
std::expected<void, edn::EdnError> consume_single_key_map_close(edn::EdnStreamDeserializer& stream,
                                                                std::string_view what);
// A single-key map read by the stream reader goes on where `}` should close
// it: Custom "{what} must have exactly one key", then where it goes on,
//   delta must have exactly one key (another key at byte 71)
//   atom delta must have exactly one key (the text ends at byte 40)
//   constraint must have exactly one key (found at byte 12)   (not a keyword)
edn::DeError more_than_one_key(edn::EdnStreamDeserializer& stream, std::string_view what);
// Where a map or vector read by the stream reader goes on where its closing
// bracket should: " ({found} at byte {n})", found being `another` (as
// "another key" or "another element"; a map's next thing that is no key is
// "found"), "the text ends" or "reading stopped".
std::string where_it_goes_on(edn::EdnStreamDeserializer& stream, std::string_view another);

// A failure with where its part of the text starts: Custom "{message} (the
// {what} starts at byte {at})", `what` being "key", "keyword", "entry" and
// the like.
edn::DeError placed_error(std::string_view message, std::string_view what, std::size_t at);
// The byte where the keyword whose name `name` the stream reader just gave
// (a view into its text) starts: its colon.
inline std::size_t keyword_start(const edn::EdnStreamDeserializer& stream, std::string_view name) {
  return static_cast<std::size_t>(name.data() - stream.text().data()) - 1;
}
// The same for the key of a one-key map whose header the stream reader just
// read (read_single_key_map_header, which gives a copy): the reader stands
// right after the keyword.
inline std::size_t header_key_start(const edn::EdnStreamDeserializer& stream, std::string_view key) {
  return stream.position() - key.size() - 1;
}
// A key nobody reads in the map `what`, with where the key starts.
edn::DeError unknown_field_at(std::string_view key, std::string_view what, std::size_t at);

// One vector: `[`, then elements read by `read_element(stream)` (returning
// std::expected<T, EdnError>) until `]`. The first element failure is returned.
template <class F>
auto read_vec(edn::EdnStreamDeserializer& stream, F&& read_element)
    -> std::expected<std::vector<typename std::invoke_result_t<F&, edn::EdnStreamDeserializer&>::value_type>,
                     edn::EdnError> {
  using T = typename std::invoke_result_t<F&, edn::EdnStreamDeserializer&>::value_type;
  if (auto r = stream.consume_byte('['); !r) return std::unexpected(edn::EdnError(std::move(r.error())));
  std::vector<T> out;
  for (;;) {
    auto close = stream.try_consume_byte(']');
    if (!close) return std::unexpected(edn::EdnError(std::move(close.error())));
    if (*close) return out;
    auto e = read_element(stream);
    if (!e) return std::unexpected(std::move(e.error()));
    push_moving(out, std::move(*e));
  }
}

// One map: `{`, then for each key (which must be a keyword)
// `handle_key(name, stream)` (returning std::expected<void, EdnError>), which
// reads the value, fails, or skips it; until `}`. Required keys are the
// caller's to check after the map has closed (with `missing`).
template <class F>
std::expected<void, edn::EdnError> read_map(edn::EdnStreamDeserializer& stream, F&& handle_key) {
  if (auto r = stream.consume_byte('{'); !r) return std::unexpected(edn::EdnError(std::move(r.error())));
  for (;;) {
    auto close = stream.try_consume_byte('}');
    if (!close) return std::unexpected(edn::EdnError(std::move(close.error())));
    if (*close) return {};
    auto name = stream.read_keyword_name();
    if (!name) return std::unexpected(edn::EdnError(std::move(name.error())));
    if (auto h = handle_key(std::string_view(*name), stream); !h) return h;
  }
}

// --- Writer side ----------------------------------------------------------

// The map {:key value}.
edn::Edn single_key_map(std::string_view key, edn::Edn value);

}  // namespace vesk::notation
