/*
 * Turns the EDN layer's error values into readable text, debug output, byte positions and equality
 * results. Each error class keeps its details in a variant named `error`; the message functions
 * for parsing, conversion and writing switch on kind() and then fetch the matching alternative.
 * EdnError wraps those three classes and passes the work on to whichever one it holds.
 */
#include "vesk/edn/error.hpp"

#include <fmt/core.h>

#include <cstdint>

#include "vesk/base/debug.hpp"
#include "vesk/base/utf8.hpp"

namespace vesk::edn {

namespace {

// Encodes one code point as a string so that fmt can print it, since fmt does not format a
// char32_t into char text. U+00E9, for example, becomes the two bytes C3 A9.
std::string utf8(char32_t c) {
  std::string out;
  vesk::append_utf8(out, c);
  return out;
}

}  // namespace

// kind() must agree with the alternative held, because std::get throws std::bad_variant_access on
// a mismatch.
std::string ParseError::message() const {
  switch (kind()) {
    case Kind::UnexpectedEof:
      return fmt::format("unexpected end of input at byte {}", std::get<UnexpectedEof>(error).pos);
    case Kind::UnexpectedToken: {
      const auto& e = std::get<UnexpectedToken>(error);
      return fmt::format("unexpected token '{}' at byte {}", utf8(e.token), e.pos);
    }
    case Kind::InvalidNumber: return fmt::format("invalid number at byte {}", std::get<InvalidNumber>(error).pos);
    case Kind::InvalidEscape:
      return fmt::format("invalid escape sequence at byte {}", std::get<InvalidEscape>(error).pos);
    case Kind::InvalidChar:
      return fmt::format("invalid character literal at byte {}", std::get<InvalidChar>(error).pos);
    case Kind::InvalidSymbol: return fmt::format("invalid symbol at byte {}", std::get<InvalidSymbol>(error).pos);
    case Kind::DuplicateKey: return fmt::format("duplicate map key at byte {}", std::get<DuplicateKey>(error).pos);
    case Kind::InvalidTag: {
      const auto& e = std::get<InvalidTag>(error);
      return fmt::format("invalid tag '{}' at byte {}", e.tag, e.pos);
    }
    // This text and the #uuid one carry the detail message and no byte offset.
    case Kind::InvalidInst: return fmt::format("invalid #inst: {}", std::get<InvalidInst>(error).message);
    case Kind::InvalidUuid: return fmt::format("invalid #uuid: {}", std::get<InvalidUuid>(error).message);
    case Kind::TrailingContent: return fmt::format("trailing content at byte {}", std::get<TrailingContent>(error).pos);
    case Kind::Unsupported: {
      const auto& e = std::get<Unsupported>(error);
      return fmt::format("unsupported feature '{}' at byte {}", e.feature, e.pos);
    }
    case Kind::RecursionLimit:
      return fmt::format("recursion limit exceeded at byte {}", std::get<RecursionLimit>(error).pos);
    case Kind::InvalidUtf8: return fmt::format("invalid UTF-8 at byte {}", std::get<InvalidUtf8>(error).pos);
    case Kind::TagReaderFailed: {
      const auto& e = std::get<TagReaderFailed>(error);
      return fmt::format("tag reader '{}' failed at byte {}: {}", e.tag, e.pos, e.message);
    }
  }
  // Reached only when kind() yields a value without a case above. As the switch has no default
  // label, compilers can warn about a Kind that was left out.
  return "invalid parse error";
}

void ParseError::debug_fmt(DebugOut& out) const { out.value(error); }

// Gives none for alternatives without a `pos` member. The lambda spells out its return type
// because std::visit needs the same type from every alternative.
std::optional<std::size_t> ParseError::pos() const {
  return std::visit(
      [](const auto& e) -> std::optional<std::size_t> {
        if constexpr (requires { e.pos; })
          return e.pos;
        else
          return std::nullopt;
      },
      error);
}

// Rebases an error from a slice onto the enclosing input: position 5 with a delta of 100 becomes
// 105. Alternatives without `pos` pass through unchanged.
ParseError ParseError::shifted(std::size_t delta) && {
  std::visit(
      [delta](auto& e) {
        if constexpr (requires { e.pos; }) e.pos += delta;
      },
      error);
  // *this is an lvalue even in an rvalue-qualified function, so without the move the error would
  // be copied.
  return std::move(*this);
}

// The cheap index test comes first and skips building two strings when the alternatives differ.
// Otherwise the debug texts decide, so equality sees only what debug() prints.
bool operator==(const ParseError& a, const ParseError& b) {
  return a.error.index() == b.error.index() && debug(a) == debug(b);
}

// Segments are joined with no separator, so each must bring its own punctuation: ":a" and "[0]"
// give ":a[0]".
std::string DePath::to_string() const {
  if (segments.empty()) return "<root>";
  std::string out;
  for (const auto& s : segments) out += s;
  return out;
}

std::string DeError::message() const {
  switch (kind()) {
    case Kind::MissingField: {
      const auto& e = std::get<MissingField>(error);
      return fmt::format("missing required field '{}' at {}", e.key, e.path.to_string());
    }
    case Kind::UnknownField: {
      const auto& e = std::get<UnknownField>(error);
      return fmt::format("unknown field '{}' at {}", e.key, e.path.to_string());
    }
    case Kind::TypeMismatch: {
      const auto& e = std::get<TypeMismatch>(error);
      return fmt::format("type mismatch at {}: expected {}, got {}", e.path.to_string(), e.expected, e.got);
    }
    case Kind::OutOfRange: {
      const auto& e = std::get<OutOfRange>(error);
      return fmt::format("value '{}' out of range for {} at {}", e.value, e.target, e.path.to_string());
    }
    case Kind::Unsupported: return fmt::format("unsupported: {}", std::get<Unsupported>(error).what);
    case Kind::Subgrammar: {
      const auto& e = std::get<Subgrammar>(error);
      return fmt::format("{}: {}", e.grammar, e.message);
    }
    // Passed on verbatim, with no prefix or path added.
    case Kind::Custom: return std::get<Custom>(error).message;
  }
  return "invalid deserialisation error";
}

void DeError::debug_fmt(DebugOut& out) const { out.value(error); }

bool operator==(const DeError& a, const DeError& b) {
  return a.error.index() == b.error.index() && debug(a) == debug(b);
}

// Unlike the parse and conversion messages, these never include a position or path.
std::string SerError::message() const {
  switch (kind()) {
    case Kind::Unrepresentable: return fmt::format("EDN cannot represent {}", std::get<Unrepresentable>(error).what);
    case Kind::Unsupported: return fmt::format("unsupported: {}", std::get<Unsupported>(error).what);
    case Kind::OutOfRange: {
      const auto& e = std::get<OutOfRange>(error);
      return fmt::format("value '{}' out of range for {}", e.value, e.target);
    }
    case Kind::Custom: return std::get<Custom>(error).message;
  }
  return "invalid serialisation error";
}

void SerError::debug_fmt(DebugOut& out) const { out.value(error); }

bool operator==(const SerError& a, const SerError& b) {
  return a.error.index() == b.error.index() && debug(a) == debug(b);
}

// Adds no prefix, so the text alone does not tell which stage failed; debug_fmt does name it.
std::string EdnError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, error);
}

void EdnError::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case Kind::Parse: out.tuple("Parse").item(std::get<ParseError>(error)).finish(); return;
    case Kind::De: out.tuple("De").item(std::get<DeError>(error)).finish(); return;
    case Kind::Ser: out.tuple("Ser").item(std::get<SerError>(error)).finish(); return;
  }
}

}  // namespace vesk::edn
