#pragma once
// A pull reader over EDN text for document readers: they ask for exactly the
// item their grammar expects next (a delimiter byte, a keyword name, a string,
// an integer), skip or slice the values they do not interpret, and finish with
// expect_eof. Every operation first skips whitespace, comments and discarded
// forms. Errors carry byte offsets into the whole text.
//
// Keyword names, strings without escapes and slices are views of the text;
// strings with escapes are decoded in one reused buffer and copied out.

#include <bit>
#include <cstdint>
#include <cstring>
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
  [[gnu::always_inline]] std::expected<void, ParseError> consume_byte(char b) {
    if (next_plain() == static_cast<unsigned char>(b)) [[likely]] {
      ++pos_;
      return {};
    }
    return consume_byte_slow(b);
  }
  // Consumes `b` when it comes next; false at another byte or the end.
  [[gnu::always_inline]] std::expected<bool, ParseError> try_consume_byte(char b) {
    const int c = next_plain();
    if (c == static_cast<unsigned char>(b)) {
      ++pos_;
      return true;
    }
    if (c != kSkipMore) [[likely]]
      return false;
    return try_consume_byte_slow(b);
  }
  // The text of a keyword after its colon.
  [[gnu::always_inline]] std::expected<std::string_view, ParseError> read_keyword_name() {
    if (next_plain() == ':') [[likely]] {
      // Inline path: a name without '/' whose first byte may begin a keyword;
      // anything else goes through the full check.
      const char* s = text_.data();
      const std::size_t n = text_.size();
      const std::size_t b = pos_ + 1;
      std::size_t i = b;
      while (i < n && detail::is_name_char(static_cast<unsigned char>(s[i]))) ++i;
      if (i > b && (i == n || s[i] != '/')) [[likely]] {
        auto c = static_cast<unsigned char>(s[b]);
        if (detail::is_keyword_start(c) || detail::is_digit(c)) [[likely]] {
          pos_ = i;
          return std::string_view(s + b, i - b);
        }
      }
    }
    return read_keyword_name_slow();
  }
  // The content of a string.
  std::expected<EdnText, ParseError> read_string();
  // The content of a string or the text of a keyword, whichever comes.
  std::expected<EdnText, ParseError> read_string_or_keyword();
  // A signed 64-bit integer; what follows it is left for the next operation.
  [[gnu::always_inline]] std::expected<std::int64_t, ParseError> read_i64() {
    // Inline path: an optional '-' and one to seven digits (no leading zero)
    // read eight bytes at a time, then a byte that ends a plain integer.
    if constexpr (std::endian::native == std::endian::little) {
      if (next_plain() >= 0) [[likely]] {
        const char* s = text_.data();
        const std::size_t n = text_.size();
        const bool negative = s[pos_] == '-';
        const std::size_t ds = pos_ + (negative ? 1 : 0);
        if (ds + 8 <= n) [[likely]] {
          std::uint64_t w, t;
          std::memcpy(&w, s + ds, 8);
          const unsigned k = detail::leading_digits(w, t);
          if (k - 1 < 7 && (k == 1 || s[ds] != '0') && !detail::continues_number(static_cast<unsigned char>(s[ds + k])))
              [[likely]] {
            pos_ = ds + k;
            const auto v = static_cast<std::int64_t>(detail::digits_value(t << (64 - 8 * k)));
            return negative ? -v : v;
          }
        }
      }
    }
    return read_i64_slow();
  }
  // Skips whitespace, comments and discards; the next byte (0 to 255), or -1
  // at the end of the text. Consumes nothing else.
  std::expected<int, ParseError> peek() {
    if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
    return pos_ < text_.size() ? static_cast<int>(static_cast<unsigned char>(text_[pos_])) : -1;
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
  static constexpr int kSkipMore = -2;
  // Skips whitespace and returns the byte then at the position, -1 at the
  // end, or kSkipMore at a comment or '#' (which may begin a discard), for
  // which the full skipping has to run.
  [[gnu::always_inline]] int next_plain() {
    const char* s = text_.data();
    const std::size_t n = text_.size();
    std::size_t p = pos_;
    while (p < n && detail::is_ws(static_cast<unsigned char>(s[p]))) ++p;
    pos_ = p;
    if (p == n) [[unlikely]]
      return -1;
    const auto c = static_cast<unsigned char>(s[p]);
    return detail::may_skip(c) ? kSkipMore : c;
  }
  // Skips whitespace, comments and discards.
  std::expected<void, ParseError> skip() {
    if (next_plain() != kSkipMore) return {};
    return skip_slow();
  }
  std::expected<void, ParseError> skip_slow();
  std::expected<void, ParseError> consume_byte_slow(char b);
  std::expected<bool, ParseError> try_consume_byte_slow(char b);
  std::expected<std::string_view, ParseError> read_keyword_name_slow();
  std::expected<std::int64_t, ParseError> read_i64_slow();
  void skip_plain();
  bool at_discard() const { return pos_ + 1 < text_.size() && text_[pos_] == '#' && text_[pos_ + 1] == '_'; }
  ParseError token_error() const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
};

}  // namespace vesk::edn
