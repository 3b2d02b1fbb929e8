#pragma once
// A pull reader over EDN text for document readers: they ask for exactly the
// item their grammar expects next (a delimiter byte, a keyword name, a string,
// an integer), skip or slice the values they do not interpret, and finish with
// expect_eof. Every operation first skips whitespace, comments and discarded
// forms. Errors carry byte offsets into the whole text.
//
// Keyword names, strings without escapes and slices are views of the text;
// strings with escapes are decoded in one reused buffer and copied out.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/edn/bytes.hpp"
#include "vesk/edn/edn.hpp"
#include "vesk/edn/error.hpp"

namespace vesk::edn {

class EdnStreamDeserializer {
 public:
  explicit EdnStreamDeserializer(std::string_view text) : text_(text) {}
  static EdnStreamDeserializer new_(std::string_view text) { return EdnStreamDeserializer(text); }

  std::size_t position() const noexcept { return pos_; }
  std::string_view text() const noexcept { return text_; }

  // Consumes the ASCII byte `b`, or fails with the byte found (or the end).
  std::expected<void, ParseError> consume_byte(char b) {
    if (auto r = skip(); !r) return r;
    if (pos_ < text_.size() && text_[pos_] == b) {
      ++pos_;
      return {};
    }
    return std::unexpected(token_error());
  }
  // Consumes `b` when it comes next; false at another byte or the end.
  std::expected<bool, ParseError> try_consume_byte(char b) {
    if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
    if (pos_ < text_.size() && text_[pos_] == b) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The text of a keyword after its colon.
  std::expected<std::string_view, ParseError> read_keyword_name() {
    if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
    const std::size_t n = text_.size();
    if (pos_ < n && text_[pos_] == ':') {
      // Inline path: a name without '/' whose first byte may begin a keyword;
      // anything else goes through the full check.
      const std::size_t b = pos_ + 1;
      std::size_t i = b;
      bool slash = false;
      while (i < n) {
        auto c = static_cast<unsigned char>(text_[i]);
        if (!detail::is_symbol_char(c)) break;
        slash |= c == '/';
        ++i;
      }
      if (i > b && !slash) {
        auto c = static_cast<unsigned char>(text_[b]);
        if (detail::is_keyword_start(c) || detail::is_digit(c)) {
          pos_ = i;
          return std::string_view(text_.data() + b, i - b);
        }
      }
      return parse_keyword_name();
    }
    return std::unexpected(token_error());
  }
  // The content of a string.
  std::expected<EdnText, ParseError> read_string();
  // The content of a string or the text of a keyword, whichever comes.
  std::expected<EdnText, ParseError> read_string_or_keyword();
  // A signed 64-bit integer; what follows it is left for the next operation.
  std::expected<std::int64_t, ParseError> read_i64() {
    if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
    // Inline path: an optional '-', up to 18 digits, then a byte that ends a
    // plain integer.
    const std::size_t n = text_.size();
    const bool negative = pos_ < n && text_[pos_] == '-';
    const std::size_t ds = pos_ + (negative ? 1 : 0);
    std::size_t i = ds;
    std::uint64_t acc = 0;
    while (i < n && i - ds < 18) {
      unsigned d = static_cast<unsigned char>(text_[i]) - '0';
      if (d > 9) break;
      acc = acc * 10 + d;
      ++i;
    }
    if (i > ds && (i - ds == 1 || text_[ds] != '0') && (i == n || plain_end(text_[i]))) {
      pos_ = i;
      auto v = static_cast<std::int64_t>(acc);
      return negative ? -v : v;
    }
    return read_i64_slow();
  }
  // Reads past one complete value (checked by the text reader).
  std::expected<void, ParseError> skip_value();
  std::expected<void, ParseError> read_skip_value() { return skip_value(); }
  // The text of the next complete value, without surrounding whitespace.
  std::expected<std::string_view, ParseError> read_value_slice();
  // Succeeds when only whitespace, comments and discards are left.
  std::expected<void, ParseError> expect_eof();
  // At `#_`: skips the discard, its value and the whitespace after them.
  std::expected<void, ParseError> skip_ws_discard();
  // At the opening quote: as read_string without the skipping.
  std::expected<EdnText, ParseError> parse_string();
  // At the colon: as read_keyword_name without the skipping.
  std::expected<std::string_view, ParseError> parse_keyword_name();

 private:
  // Skips whitespace, comments and discards; the common case (spaces, then a
  // byte that needs no skipping) stays inline.
  std::expected<void, ParseError> skip() {
    const std::size_t n = text_.size();
    while (pos_ < n) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == ' ') {
        ++pos_;
        continue;
      }
      if (c == ';' || c == '#' || detail::is_ws(c)) return skip_slow();
      return {};
    }
    return {};
  }
  std::expected<void, ParseError> skip_slow();
  std::expected<std::int64_t, ParseError> read_i64_slow();
  void skip_plain();
  bool at_discard() const {
    return pos_ + 1 < text_.size() && text_[pos_] == '#' && text_[pos_ + 1] == '_';
  }
  ParseError token_error() const;

  // Whether a byte after digits ends a plain integer (no digit, fraction,
  // exponent or bignum suffix).
  static bool plain_end(char c) {
    return !(c >= '0' && c <= '9') && c != '.' && c != 'e' && c != 'E' && c != 'M' && c != 'N';
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
};

}  // namespace vesk::edn
