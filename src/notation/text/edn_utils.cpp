/*
 * Holds the small steps that EDN readers share: taking apart maps and vectors, and wording the
 * failures. The tree helpers check the shape of an Edn value and return pointers or views into it,
 * so that value has to outlive the results. The stream helpers come as a pair around a value:
 * read_single_key_map_header takes the brace and the key, the caller reads the value, then
 * consume_single_key_map_close demands the closing brace. Errors that carry a byte position are
 * flattened into Custom messages.
 */
#include "vesk/notation/edn_utils.hpp"

#include <fmt/format.h>

namespace vesk::notation {

using edn::DeError;
using edn::Edn;
using edn::EdnMap;

DeError missing(std::string_view key, std::string_view what) {
  return DeError::MissingField{std::string(key), path_of(what)};
}

DeError eof_err() { return DeError::Custom{"unexpected end of input"}; }

DeError eof_err(const edn::EdnStreamDeserializer& stream) {
  return DeError::Custom{fmt::format("unexpected end of input at byte {}", stream.position())};
}

// Keeps the wording of the error but not its variant: the result is Custom, so a caller can no
// longer tell a type mismatch from a missing field. The position is where the stream stands at the
// time of the call, so call this before reading on.
DeError found_at(const DeError& e, const edn::EdnStreamDeserializer& stream) {
  return DeError::Custom{fmt::format("{} (at byte {})", e.message(), stream.position())};
}

DeError not_a_vector(const Edn& value, std::string_view what) {
  return DeError::TypeMismatch{"vector", value.kind_name(), path_of(what)};
}

// On success the pointer is not null and points into the map; an absent key is the error case.
std::expected<const Edn*, DeError> required_key(const EdnMap& map, std::string_view key, std::string_view what) {
  const Edn* v = map.get_keyword(key);
  if (!v) return std::unexpected(missing(key, what));
  return v;
}

// Has three outcomes: no :id gives an empty optional, which is not an error; an :id that is not a
// keyword is a type mismatch; a keyword gives its name as a string of its own.
std::expected<std::optional<std::string>, DeError> optional_id_keyword(const EdnMap& map) {
  const Edn* v = map.get_keyword("id");
  if (!v) return std::optional<std::string>();
  const auto* k = v->get_if<edn::EdnKeyword>();
  if (!k) return std::unexpected(DeError(DeError::TypeMismatch{"keyword", v->kind_name(), path_of(":id")}));
  return std::optional<std::string>(std::string(k->name()));
}

std::expected<std::pair<const Edn*, const Edn*>, DeError> pair(const Edn& value, std::string_view what) {
  const auto* vec = value.get_if<edn::EdnVector>();
  // A value of another type and a vector of the wrong length, such as [1] or [1 2 3], get the same
  // message.
  if (!vec || vec->items.size() != 2)
    return std::unexpected(DeError(DeError::Custom{fmt::format("{} expects [left right]", what)}));
  return std::pair(&vec->items[0], &vec->items[1]);
}

std::expected<std::pair<std::string_view, const Edn*>, DeError> parse_single_key_map(const Edn& value,
                                                                                     std::string_view what) {
  const auto* map = value.get_if<EdnMap>();
  if (!map) return std::unexpected(DeError(DeError::TypeMismatch{"single-key map", value.kind_name(), path_of(what)}));
  // This test has to come before front(), which needs an entry to exist. It reports the size, so
  // an empty map reads "got 0".
  if (map->size() != 1)
    return std::unexpected(
        DeError(DeError::Custom{fmt::format("{} must have exactly one key, got {}", what, map->size())}));
  const auto& [key, val] = map->entries().front();
  const auto* k = key.get_if<edn::EdnKeyword>();
  if (!k) return std::unexpected(DeError(DeError::TypeMismatch{"keyword key", key.kind_name(), path_of(what)}));
  return std::pair(k->name(), &val);
}

std::expected<const EdnMap*, DeError> expect_map(const Edn& value, std::string_view what) {
  const auto* map = value.get_if<EdnMap>();
  if (!map) return std::unexpected(DeError(DeError::TypeMismatch{"map", value.kind_name(), path_of(what)}));
  return map;
}

// Leaves the stream just before the value. The caller must read exactly one value before asking
// for the closing brace.
std::expected<std::string, edn::EdnError> read_single_key_map_header(edn::EdnStreamDeserializer& stream) {
  if (auto r = stream.consume_byte('{'); !r) return std::unexpected(edn::EdnError(std::move(r.error())));
  auto name = stream.read_keyword_name();
  if (!name) return std::unexpected(edn::EdnError(std::move(name.error())));
  return std::string(*name);
}

std::expected<void, edn::EdnError> consume_single_key_map_close(edn::EdnStreamDeserializer& stream,
                                                                std::string_view what) {
  auto close = stream.try_consume_byte('}');
  // A failure to read and a readable byte other than the brace are different results: the first is
  // passed on, the second means that the map goes on or is cut short.
  if (!close) return std::unexpected(edn::EdnError(std::move(close.error())));
  if (!*close) return std::unexpected(edn::EdnError(more_than_one_key(stream, what)));
  return {};
}

// The position is a parameter because the stream has usually moved past the key by the time the
// key is known to be unknown.
DeError unknown_field_at(std::string_view key, std::string_view what, std::size_t at) {
  const DeError unknown = DeError::UnknownField{std::string(key), path_of(what)};
  return placed_error(unknown.message(), "key", at);
}

// Looks at the stream to say what stands in place of the brace, so it must be called before
// anything else is consumed.
DeError more_than_one_key(edn::EdnStreamDeserializer& stream, std::string_view what) {
  return DeError::Custom{fmt::format("{} must have exactly one key{}", what, where_it_goes_on(stream, "another key"))};
}

std::string where_it_goes_on(edn::EdnStreamDeserializer& stream, std::string_view another) {
  // Its next key or element, the end of the text, or whatever else stands
  // where the closing bracket should.
  auto next = stream.peek();
  // The wording doubles as a switch: exactly "another key" means a map is being read, so changing
  // that text in more_than_one_key would also change the choice below.
  const bool keyed = another == "another key";
  // The failed peek is tested first because its value may not be read. In a map only a colon
  // counts as another key, so a stray 5 is reported as "found"; outside a map whatever byte comes
  // next counts as the other element.
  const std::string_view found = !next                    ? "reading stopped"
                                 : *next < 0              ? "the text ends"
                                 : !keyed || *next == ':' ? another
                                                          : "found";
  return fmt::format(" ({} at byte {})", found, stream.position());
}

DeError placed_error(std::string_view message, std::string_view what, std::size_t at) {
  return DeError::Custom{fmt::format("{} (the {} starts at byte {})", message, what, at)};
}

// The counterpart of parse_single_key_map: the result has exactly one keyword key, which is what
// that reader requires.
Edn single_key_map(std::string_view key, Edn value) {
  auto map = EdnMap::with_capacity(1);
  map.insert(Edn::keyword(key), std::move(value));
  return Edn(std::move(map));
}

}  // namespace vesk::notation
