#include "vesk/edn/error.hpp"

#include <fmt/core.h>

#include <cstdint>

#include "vesk/base/debug.hpp"
#include "vesk/base/overload.hpp"
#include "vesk/base/utf8.hpp"

namespace vesk::edn {

namespace {

using vesk::Overload;

std::string utf8(char32_t c) {
  std::string out;
  vesk::append_utf8(out, c);
  return out;
}

}  // namespace

std::string ParseError::message() const {
  using P = ParseError;
  return std::visit(
      Overload{
          [](const P::UnexpectedEof& e) { return fmt::format("unexpected end of input at byte {}", e.pos); },
          [](const P::UnexpectedToken& e) {
            return fmt::format("unexpected token '{}' at byte {}", utf8(e.token), e.pos);
          },
          [](const P::InvalidNumber& e) { return fmt::format("invalid number at byte {}", e.pos); },
          [](const P::InvalidEscape& e) { return fmt::format("invalid escape sequence at byte {}", e.pos); },
          [](const P::InvalidChar& e) { return fmt::format("invalid character literal at byte {}", e.pos); },
          [](const P::InvalidSymbol& e) { return fmt::format("invalid symbol at byte {}", e.pos); },
          [](const P::DuplicateKey& e) { return fmt::format("duplicate map key at byte {}", e.pos); },
          [](const P::InvalidTag& e) { return fmt::format("invalid tag '{}' at byte {}", e.tag, e.pos); },
          [](const P::InvalidInst& e) { return fmt::format("invalid #inst: {}", e.message); },
          [](const P::InvalidUuid& e) { return fmt::format("invalid #uuid: {}", e.message); },
          [](const P::TrailingContent& e) { return fmt::format("trailing content at byte {}", e.pos); },
          [](const P::Unsupported& e) { return fmt::format("unsupported feature '{}' at byte {}", e.feature, e.pos); },
          [](const P::RecursionLimit& e) { return fmt::format("recursion limit exceeded at byte {}", e.pos); },
          [](const P::InvalidUtf8& e) { return fmt::format("invalid UTF-8 at byte {}", e.pos); },
          [](const P::TagReaderFailed& e) {
            return fmt::format("tag reader '{}' failed at byte {}: {}", e.tag, e.pos, e.message);
          },
      },
      v);
}

void ParseError::debug_fmt(DebugOut& out) const {
  using P = ParseError;
  std::visit(Overload{
                 [&](const P::UnexpectedEof& e) { out.record("UnexpectedEof").field("pos", e.pos).finish(); },
                 [&](const P::UnexpectedToken& e) {
                   out.record("UnexpectedToken").field("token", e.token).field("pos", e.pos).finish();
                 },
                 [&](const P::InvalidNumber& e) { out.record("InvalidNumber").field("pos", e.pos).finish(); },
                 [&](const P::InvalidEscape& e) { out.record("InvalidEscape").field("pos", e.pos).finish(); },
                 [&](const P::InvalidChar& e) { out.record("InvalidChar").field("pos", e.pos).finish(); },
                 [&](const P::InvalidSymbol& e) { out.record("InvalidSymbol").field("pos", e.pos).finish(); },
                 [&](const P::DuplicateKey& e) { out.record("DuplicateKey").field("pos", e.pos).finish(); },
                 [&](const P::InvalidTag& e) { out.record("InvalidTag").field("tag", e.tag).field("pos", e.pos).finish(); },
                 [&](const P::InvalidInst& e) { out.tuple("InvalidInst").item(e.message).finish(); },
                 [&](const P::InvalidUuid& e) { out.tuple("InvalidUuid").item(e.message).finish(); },
                 [&](const P::TrailingContent& e) { out.record("TrailingContent").field("pos", e.pos).finish(); },
                 [&](const P::Unsupported& e) {
                   out.record("Unsupported").field("feature", e.feature).field("pos", e.pos).finish();
                 },
                 [&](const P::RecursionLimit& e) { out.record("RecursionLimit").field("pos", e.pos).finish(); },
                 [&](const P::InvalidUtf8& e) { out.record("InvalidUtf8").field("pos", e.pos).finish(); },
                 [&](const P::TagReaderFailed& e) {
                   out.record("TagReaderFailed")
                       .field("tag", e.tag)
                       .field("message", e.message)
                       .field("pos", e.pos)
                       .finish();
                 },
             },
             v);
}

std::optional<std::size_t> ParseError::pos() const {
  return std::visit(
      [](const auto& e) -> std::optional<std::size_t> {
        if constexpr (requires { e.pos; })
          return e.pos;
        else
          return std::nullopt;
      },
      v);
}

ParseError ParseError::shifted(std::size_t delta) && {
  std::visit(
      [delta](auto& e) {
        if constexpr (requires { e.pos; }) e.pos += delta;
      },
      v);
  return std::move(*this);
}

bool operator==(const ParseError& a, const ParseError& b) {
  return a.v.index() == b.v.index() && debug(a) == debug(b);
}

std::string DePath::to_string() const {
  if (segments.empty()) return "<root>";
  std::string out;
  for (const auto& s : segments) out += s;
  return out;
}

std::string DeError::message() const {
  using D = DeError;
  return std::visit(
      Overload{
          [](const D::MissingField& e) {
            return fmt::format("missing required field '{}' at {}", e.key, e.path.to_string());
          },
          [](const D::UnknownField& e) { return fmt::format("unknown field '{}' at {}", e.key, e.path.to_string()); },
          [](const D::TypeMismatch& e) {
            return fmt::format("type mismatch at {}: expected {}, got {}", e.path.to_string(), e.expected, e.got);
          },
          [](const D::OutOfRange& e) {
            return fmt::format("value '{}' out of range for {} at {}", e.value, e.target, e.path.to_string());
          },
          [](const D::Unsupported& e) { return fmt::format("unsupported: {}", e.what); },
          [](const D::Subgrammar& e) { return fmt::format("{}: {}", e.grammar, e.message); },
          [](const D::Custom& e) { return e.message; },
      },
      v);
}

void DeError::debug_fmt(DebugOut& out) const {
  using D = DeError;
  std::visit(Overload{
                 [&](const D::MissingField& e) {
                   out.record("MissingField").field("key", e.key).field("path", e.path.segments).finish();
                 },
                 [&](const D::UnknownField& e) {
                   out.record("UnknownField").field("key", e.key).field("path", e.path.segments).finish();
                 },
                 [&](const D::TypeMismatch& e) {
                   out.record("TypeMismatch")
                       .field("expected", e.expected)
                       .field("got", e.got)
                       .field("path", e.path.segments)
                       .finish();
                 },
                 [&](const D::OutOfRange& e) {
                   out.record("OutOfRange")
                       .field("value", e.value)
                       .field("target", e.target)
                       .field("path", e.path.segments)
                       .finish();
                 },
                 [&](const D::Unsupported& e) { out.tuple("Unsupported").item(e.what).finish(); },
                 [&](const D::Subgrammar& e) {
                   out.record("Subgrammar")
                       .field("grammar", e.grammar)
                       .field("message", e.message)
                       .field("path", e.path.segments)
                       .finish();
                 },
                 [&](const D::Custom& e) { out.tuple("Custom").item(e.message).finish(); },
             },
             v);
}

bool operator==(const DeError& a, const DeError& b) { return a.v.index() == b.v.index() && debug(a) == debug(b); }

std::string SerError::message() const {
  using S = SerError;
  return std::visit(Overload{
                        [](const S::Unrepresentable& e) { return fmt::format("EDN cannot represent {}", e.what); },
                        [](const S::Unsupported& e) { return fmt::format("unsupported: {}", e.what); },
                        [](const S::OutOfRange& e) {
                          return fmt::format("value '{}' out of range for {}", e.value, e.target);
                        },
                        [](const S::Custom& e) { return e.message; },
                    },
                    v);
}

void SerError::debug_fmt(DebugOut& out) const {
  using S = SerError;
  std::visit(Overload{
                 [&](const S::Unrepresentable& e) { out.tuple("Unrepresentable").item(e.what).finish(); },
                 [&](const S::Unsupported& e) { out.tuple("Unsupported").item(e.what).finish(); },
                 [&](const S::OutOfRange& e) {
                   out.record("OutOfRange").field("value", e.value).field("target", e.target).finish();
                 },
                 [&](const S::Custom& e) { out.tuple("Custom").item(e.message).finish(); },
             },
             v);
}

bool operator==(const SerError& a, const SerError& b) {
  return a.v.index() == b.v.index() && debug(a) == debug(b);
}

std::string EdnError::message() const {
  return std::visit([](const auto& e) { return e.message(); }, v);
}

void EdnError::debug_fmt(DebugOut& out) const {
  switch (v.index()) {
    case 0: out.tuple("Parse").item(std::get<0>(v)).finish(); break;
    case 1: out.tuple("De").item(std::get<1>(v)).finish(); break;
    default: out.tuple("Ser").item(std::get<2>(v)).finish(); break;
  }
}

}  // namespace vesk::edn
