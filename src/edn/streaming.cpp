/*
 * Reads EDN from text_ one token at a time, moving the byte cursor pos_ forward and returning a
 * typed value or a ParseError. The string and keyword readers first skip whitespace, comments and
 * `#_` discards, then go by the next byte to a parse method that expects the cursor on the opening
 * quote or colon. Keyword names and strings without escapes are views into the input and depend on
 * its buffer; strings with escapes are decoded in scratch_, which each of them overwrites.
 */
#include "vesk/edn/streaming.hpp"

#include <charconv>
#include <cstring>

#include "text.hpp"
#include "vesk/edn/reader.hpp"

namespace vesk::edn {

using namespace detail;
using PE = ParseError;

namespace {
bool valid_utf8(const char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t len = decode_utf8(s, n, i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Where the first character that is no well-formed UTF-8 starts in the raw
// string s[from, to) (escapes are ASCII, so a string whose read value is no
// UTF-8 has such a character in its raw bytes); `from` when there is none.
std::size_t first_invalid_utf8(const char* s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to;) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    const std::size_t len = decode_utf8(s, to, i, c);
    if (len == 0) return i;
    i += len;
  }
  return from;
}
}  // namespace

namespace {
// The character at `at` as written (all its bytes), or InvalidUtf8 where
// the bytes there are no well-formed UTF-8.
ParseError token_at(std::string_view text, std::size_t at) {
  char32_t c = 0;
  if (decode_utf8(text.data(), text.size(), at, c) == 0) return PE::InvalidUtf8{at};
  return PE::UnexpectedToken{c, at};
}
}  // namespace

ParseError EdnStreamDeserializer::token_error() const {
  if (pos_ >= text_.size()) return PE::UnexpectedEof{text_.size()};
  return token_at(text_, pos_);
}

// Stops at a `#_`, since skip_ws_discard has to count those itself. A comment with no newline runs
// to the end of the text.
void EdnStreamDeserializer::skip_plain() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (is_ws(c)) {
      ++pos_;
    } else if (c == ';') {
      const void* nl = std::memchr(text_.data() + pos_, '\n', n - pos_);
      pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1 : n;
    } else {
      return;
    }
  }
}

std::expected<void, ParseError> EdnStreamDeserializer::consume_byte_slow(char b) {
  if (auto r = skip_slow(); !r) return r;
  if (pos_ < text_.size() && text_[pos_] == b) {
    ++pos_;
    return {};
  }
  return std::unexpected(token_error());
}

// A different byte or the end of the text gives false, with the skipped whitespace still consumed;
// errors come only from the skipping.
std::expected<bool, ParseError> EdnStreamDeserializer::try_consume_byte_slow(char b) {
  if (auto r = skip_slow(); !r) return std::unexpected(std::move(r.error()));
  if (pos_ < text_.size() && text_[pos_] == b) {
    ++pos_;
    return true;
  }
  return false;
}

std::expected<std::string_view, ParseError> EdnStreamDeserializer::read_keyword_name_slow() {
  if (auto r = skip_slow(); !r) return std::unexpected(std::move(r.error()));
  if (pos_ < text_.size() && text_[pos_] == ':') return parse_keyword_name();
  return std::unexpected(token_error());
}

std::expected<void, ParseError> EdnStreamDeserializer::skip_slow() {
  const std::size_t n = text_.size();
  while (pos_ < n) {
    auto c = static_cast<unsigned char>(text_[pos_]);
    // '#' (0x23) sorts below ';' (0x3B), so a byte above ';' opens neither a comment nor a discard
    // and ends the skip after one comparison.
    if (c > ';') return {};
    if (is_ws(c)) {
      ++pos_;
    } else if (c == ';') {
      const void* nl = std::memchr(text_.data() + pos_, '\n', n - pos_);
      pos_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1 : n;
    } else if (at_discard()) {
      return skip_ws_discard();
    } else {
      return {};
    }
  }
  return {};
}

// Each `#_` discards one value; a run of them is counted rather than nested.
std::expected<void, ParseError> EdnStreamDeserializer::skip_ws_discard() {
  std::size_t pending = 0;
  while (at_discard()) {
    pos_ += 2;
    ++pending;
    skip_plain();
    // Values are dropped only once no further `#_` stands in the way. For `#_ #_ a b c` pending
    // reaches 2, a and b are skipped, and the cursor stops at c.
    while (pending > 0 && !at_discard()) {
      if (auto r = skip_value(); !r) return r;
      --pending;
      skip_plain();
    }
  }
  return {};
}

// Expects the cursor on ':' and returns the name without it.
std::expected<std::string_view, ParseError> EdnStreamDeserializer::parse_keyword_name() {
  const std::size_t n = text_.size();
  const std::size_t b = pos_ + 1;
  pos_ = b;
  if (b >= n) return std::unexpected(PE::UnexpectedEof{b});
  auto c = static_cast<unsigned char>(text_[b]);
  if (!is_keyword_start(c) && !is_digit(c)) return std::unexpected(token_at(text_, b));
  std::size_t i = b + 1;
  while (i < n && is_symbol_char(static_cast<unsigned char>(text_[i]))) ++i;
  pos_ = i;
  std::string_view name = text_.substr(b, i - b);
  // Checks where a '/' may stand: a/b passes, while a/, a/1 and a/b/c do not.
  if (!validate_symbol(name)) return std::unexpected(PE::InvalidSymbol{b});
  return name;
}

std::expected<EdnText, ParseError> EdnStreamDeserializer::read_string() {
  if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
  if (pos_ < text_.size() && text_[pos_] == '"') return parse_string();
  return std::unexpected(token_error());
}

// Both spellings give the same text, `"a"` and `:a` alike yielding a, so the result does not tell
// which was written.
std::expected<EdnText, ParseError> EdnStreamDeserializer::read_string_or_keyword() {
  if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
  if (pos_ < text_.size()) {
    if (text_[pos_] == '"') return parse_string();
    if (text_[pos_] == ':') {
      auto k = parse_keyword_name();
      if (!k) return std::unexpected(std::move(k.error()));
      return EdnText::view(*k);
    }
  }
  return std::unexpected(token_error());
}

// If the closing quote comes before any backslash, the raw bytes are the value and are returned as
// a view. pos_ passes the closing quote only on success.
std::expected<EdnText, ParseError> EdnStreamDeserializer::parse_string() {
  const char* s = text_.data();
  const std::size_t n = text_.size();
  const std::size_t w = pos_ + 1;
  pos_ = w;
  bool wide = false;  // saw a byte above 127
  std::size_t i = w;
  for (;;) {
    i = scan_string(s, n, i);
    if (i >= n) return std::unexpected(PE::UnexpectedEof{w});
    if (s[i] == '"' || s[i] == '\\') break;
    // A byte above 127 is neither quote nor backslash, so it is only noted here; UTF-8 is checked
    // once the end is known, and pure ASCII skips that check.
    wide = true;
    ++i;
  }
  if (s[i] == '"') {
    if (wide && !valid_utf8(s + w, i - w)) return std::unexpected(PE::InvalidUtf8{first_invalid_utf8(s, w, i)});
    pos_ = i + 1;
    return EdnText::view(text_.substr(w, i - w));
  }
  // From here scratch_ holds the decoded form of s[w, i), and each round adds one escape and the
  // plain run after it.
  scratch_.assign(s + w, i - w);
  for (;;) {
    // s[i] is a backslash.
    if (i + 1 >= n) return std::unexpected(PE::InvalidEscape{i});
    switch (s[i + 1]) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        if (i + 6 > n) return std::unexpected(PE::InvalidEscape{i});
        unsigned code = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          auto h = static_cast<unsigned char>(s[k]);
          if (!is_hex(h)) return std::unexpected(PE::InvalidEscape{i});
          code = code * 16 + hex_value(h);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return std::unexpected(PE::InvalidEscape{i});
        append_utf8(scratch_, static_cast<char32_t>(code));
        i += 4;
        break;
      }
      default: return std::unexpected(PE::InvalidEscape{i});
    }
    i += 2;
    std::size_t j = i;
    for (;;) {
      j = scan_string(s, n, j);
      if (j >= n) return std::unexpected(PE::UnexpectedEof{w});
      if (s[j] == '"' || s[j] == '\\') break;
      wide = true;
      ++j;
    }
    scratch_.append(s + i, j - i);
    i = j;
    if (s[i] == '"') {
      if (wide && !valid_utf8(scratch_.data(), scratch_.size()))
        return std::unexpected(PE::InvalidUtf8{first_invalid_utf8(s, w, i)});
      pos_ = i + 1;
      return EdnText::owned(scratch_);
    }
  }
}

std::expected<std::int64_t, ParseError> EdnStreamDeserializer::read_i64_slow() {
  if (auto r = skip_slow(); !r) return std::unexpected(std::move(r.error()));
  const char* s = text_.data();
  const std::size_t n = text_.size();
  const std::size_t start = pos_;
  std::size_t i = start;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  if (i >= n) return std::unexpected(PE::UnexpectedEof{start});
  if (!is_digit(static_cast<unsigned char>(s[i]))) return std::unexpected(PE::InvalidNumber{start});
  // acc takes at most 18 digits, so it cannot overflow (the largest is 10^18 - 1); the second loop
  // only finds the end of a longer run.
  const std::size_t ds = i;
  // Fast path for short plain integers.
  std::uint64_t acc = 0;
  while (i < n && is_digit(static_cast<unsigned char>(s[i])) && i - ds < 18) acc = acc * 10 + (s[i++] - '0');
  while (i < n && is_digit(static_cast<unsigned char>(s[i]))) ++i;
  const std::size_t de = i;
  // Refuses 007 but keeps a lone 0. Digits before a '.' pass, as the code below picks their error.
  if (de - ds > 1 && s[ds] == '0' && !(i < n && s[i] == '.')) return std::unexpected(PE::InvalidNumber{start});
  bool fraction = false;
  if (i < n && s[i] == '.') {
    fraction = true;
    ++i;
    while (i < n && is_digit(static_cast<unsigned char>(s[i]))) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    fraction = true;
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < n && is_digit(static_cast<unsigned char>(s[i]))) ++i;
  }
  // Fraction and exponent are scanned only to reach this suffix, which is tested first: 1.5M and
  // 12N are Unsupported, 1.5 and 1e3 InvalidNumber.
  if (i < n && (s[i] == 'M' || s[i] == 'N')) return std::unexpected(PE::Unsupported{"bignum", start});
  if (fraction) return std::unexpected(PE::InvalidNumber{start});
  std::int64_t value;
  if (de - ds <= 18) {
    value = static_cast<std::int64_t>(acc);
    if (s[start] == '-') value = -value;
  } else {
    // from_chars takes a leading '-' but no '+', so a plus is stepped over. Parsing with the minus
    // lets -9223372036854775808 through, while 9223372036854775808 is out of range and becomes
    // InvalidNumber.
    const char* first = s + (s[start] == '+' ? start + 1 : start);
    auto r = std::from_chars(first, s + de, value);
    if (r.ec != std::errc() || r.ptr != s + de) return std::unexpected(PE::InvalidNumber{start});
  }
  pos_ = i;
  return value;
}

std::expected<void, ParseError> EdnStreamDeserializer::skip_value() { return detail::skip_one_value(text_, pos_); }

// The start is taken after skipping, so the slice is the value's raw text without the whitespace,
// comments or discards before it.
std::expected<std::string_view, ParseError> EdnStreamDeserializer::read_value_slice() {
  if (auto r = skip(); !r) return std::unexpected(std::move(r.error()));
  const std::size_t start = pos_;
  if (auto r = skip_value(); !r) return std::unexpected(std::move(r.error()));
  return text_.substr(start, pos_ - start);
}

// Trailing whitespace, comments and discards are allowed; the first other byte is reported as
// TrailingContent.
std::expected<void, ParseError> EdnStreamDeserializer::expect_eof() {
  if (auto r = skip(); !r) return r;
  if (pos_ < text_.size()) return std::unexpected(PE::TrailingContent{pos_});
  return {};
}

}  // namespace vesk::edn
