#include "vesk/notation/grammar.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <string>

#include "vesk/base/utf8.hpp"

namespace vesk::notation {

namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Reads the digits at the cursor (at least one must be there) into a value no
// greater than `max`; false, with the cursor unmoved, when there is no digit
// or the value is greater.
bool digits_upto(Cursor& c, std::uint64_t max, std::uint64_t& out) {
  const std::size_t start = c.pos();
  std::uint64_t v = 0;
  std::size_t n = 0;
  while (c.peek() >= 0 && is_ascii_digit(static_cast<char>(c.peek()))) {
    const auto d = static_cast<std::uint64_t>(c.peek() - '0');
    if (v > (max - d) / 10) {
      c.reset(start);
      return false;
    }
    v = v * 10 + d;
    c.advance(1);
    ++n;
  }
  if (n == 0) {
    c.reset(start);
    return false;
  }
  out = v;
  return true;
}

// The signed value of `magnitude` under a sign; the magnitude fits (checked).
std::int64_t signed_value(bool negative, std::uint64_t magnitude) {
  if (!negative) return static_cast<std::int64_t>(magnitude);
  if (magnitude == kI64Max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

}  // namespace

PResult<std::int64_t> signed_int(Cursor& c) {
  const std::size_t start = c.pos();
  bool negative = false;
  if (c.eat('-'))
    negative = true;
  else
    c.eat('+');
  std::uint64_t m = 0;
  if (!digits_upto(c, negative ? kI64Max + 1 : kI64Max, m)) {
    c.reset(start);
    return soft_syntax();
  }
  return signed_value(negative, m);
}

PResult<std::int64_t> list_int(Cursor& c) {
  const std::size_t start = c.pos();
  if (c.peek() == '0') {
    c.advance(1);
    return 0;
  }
  bool negative = false;
  if (c.eat('-'))
    negative = true;
  else
    c.eat('+');
  const int d = c.peek();
  std::uint64_t m = 0;
  if (d < '1' || d > '9' || !digits_upto(c, negative ? kI64Max + 1 : kI64Max, m)) {
    c.reset(start);
    return soft_syntax();
  }
  return signed_value(negative, m);
}

void more_list_ints(Cursor& c, std::vector<std::int64_t>& items) {
  for (;;) {
    const std::size_t save = c.pos();
    c.skip_ws();
    if (!c.eat(',')) {
      c.reset(save);
      return;
    }
    c.skip_ws();
    auto next = list_int(c);
    if (!next) {
      c.reset(save);
      return;
    }
    items.push_back(*next);
  }
}

PResult<std::uint64_t> unsigned_int(Cursor& c, std::uint64_t max) {
  if (c.peek() == '0') {
    c.advance(1);
    return 0;
  }
  const int d = c.peek();
  std::uint64_t m = 0;
  if (d < '1' || d > '9' || !digits_upto(c, max, m)) return soft_syntax();
  return m;
}

PResult<std::int64_t> digit_run(Cursor& c) {
  std::uint64_t m = 0;
  if (!digits_upto(c, kI64Max, m)) return soft_syntax();
  return static_cast<std::int64_t>(m);
}

PResult<std::uint64_t> digit_run_upto(Cursor& c, std::uint64_t max) {
  std::uint64_t m = 0;
  if (!digits_upto(c, max, m)) return soft_syntax();
  return m;
}

namespace {

bool is_name_byte(char ch) { return is_ascii_letter(ch) || is_ascii_digit(ch) || ch == '_'; }

bool follows_name_rule(std::string_view name) {
  if (name.empty() || !is_ascii_letter(name.front())) return false;
  for (const char ch : name)
    if (!is_name_byte(ch)) return false;
  return true;
}

// The quoted form, the cursor after the opening quote; soft Syntax (the
// cursor back at `start`) without the closing quote or at another escape.
PResult<std::string> quoted_name(Cursor& c, std::size_t start) {
  std::string name;
  for (;;) {
    const int b = c.peek();
    if (b < 0) break;
    c.advance(1);
    if (b == '"') return name;
    if (b == '\\') {
      const int e = c.peek();
      if (e != '"' && e != '\\') break;
      c.advance(1);
      name += static_cast<char>(e);
    } else {
      name += static_cast<char>(b);
    }
  }
  c.reset(start);
  return soft_syntax();
}

}  // namespace

PResult<std::string> variable_name(Cursor& c) {
  const int first = c.peek();
  const std::size_t start = c.pos();
  if (first == '"') {
    c.advance(1);
    return quoted_name(c, start);
  }
  if (first < 0 || !is_ascii_letter(static_cast<char>(first))) return soft_syntax();
  c.advance(1);
  for (int b = c.peek(); b >= 0 && is_name_byte(static_cast<char>(b)); b = c.peek()) c.advance(1);
  return std::string(c.text().substr(start, c.pos() - start));
}

void append_variable_name(std::string& out, std::string_view name) {
  if (follows_name_rule(name)) {
    out += name;
    return;
  }
  out += '"';
  for (const char ch : name) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  out += '"';
}

bool value_terminator(Cursor& c) {
  c.skip_ws();
  return c.at_end() || c.peek() == '#';
}

namespace {

// The digits of the run that starts at `pos` (empty when none does).
std::string_view digits_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  return text.substr(pos, end - pos);
}

// Whether the decimal `digits` (no leading sign) stand for more than `max`.
bool above(std::string_view digits, std::uint64_t max) {
  std::uint64_t v = 0;
  for (const char d : digits) {
    const auto x = static_cast<std::uint64_t>(d - '0');
    if (v > (max - x) / 10) return true;
    v = v * 10 + x;
  }
  return false;
}

// A number where reading stopped that is out of the signed 64-bit range
// every numeric field reads. (The cycle points of stereo values read
// unsigned 64-bit values; a parse that stops at one fails for its own
// reason, which this names no better.)
std::optional<ParseError> number_out_of_range(std::string_view text, std::size_t at) {
  const bool negative = at < text.size() && text[at] == '-';
  const std::size_t start = at < text.size() && (text[at] == '-' || text[at] == '+') ? at + 1 : at;
  const std::string_view digits = digits_at(text, start);
  if (digits.empty() || !above(digits, negative ? kI64Max + 1 : kI64Max)) return std::nullopt;
  return ParseError::invalid_value(
             fmt::format("number {}{} at offset {} is out of the 64-bit range (-9223372036854775808 to "
                         "9223372036854775807)",
                         negative ? "-" : "", digits, at))
      .at(at);
}

// `#R(n)` followed by a count (`+`, `!`, a number...) with n above 255: a
// ring size that no ring has. (`#R(300)` alone is a count of 300 rings.)
std::optional<ParseError> ring_size_out_of_range(std::string_view text) {
  for (std::size_t tag = text.find("#R("); tag != std::string_view::npos; tag = text.find("#R(", tag + 1)) {
    const std::size_t at = tag + 3;
    const std::string_view digits = digits_at(text, at);
    const std::size_t close = at + digits.size();
    if (digits.empty() || close >= text.size() || text[close] != ')' || !above(digits, 255)) continue;
    const std::size_t next = close + 1;
    if (next >= text.size() || text[next] == '#' || is_grammar_ws(text[next])) continue;
    return ParseError::invalid_value(fmt::format("ring size {} at offset {} is above 255", digits, at)).at(at);
  }
  return std::nullopt;
}

// The lowercase symbols that SMILES writes for aromatic atoms.
constexpr std::array<std::string_view, 9> kAromaticSymbols = {"se", "as", "te", "b", "c", "n", "o", "p", "s"};

}  // namespace

ParseError explain_failure(ParseError e, std::string_view text) {
  const std::size_t at = e.offset().value_or(0);
  using K = ParseError::Kind;
  if (e.kind() == K::ExpectedElement && at < text.size()) {
    for (const std::string_view symbol : kAromaticSymbols) {
      if (!text.substr(at).starts_with(symbol)) continue;
      const std::size_t end = at + symbol.size();
      if (end < text.size() && text[end] >= 'a' && text[end] <= 'z') continue;
      std::string upper(symbol);
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
      return std::move(e).noted(fmt::format("aromatic atoms are written {}#a+", upper));
    }
    return e;
  }
  if (e.kind() != K::Syntax && e.kind() != K::TrailingInput) return e;
  if (auto ring = ring_size_out_of_range(text)) return std::move(*ring);
  // Reading stops at the value that did not read, or at the tag before it.
  for (std::size_t p = at; p < text.size() && p <= at + 2; ++p) {
    // A minus sign read before the digits belongs to the number.
    const bool signed_digits = p > 0 && text[p - 1] == '-' && is_ascii_digit(text[p]);
    if (auto n = number_out_of_range(text, signed_digits ? p - 1 : p)) return std::move(*n);
    if (is_ascii_digit(text[p]) || text[p] == '-' || text[p] == '+') break;
  }
  return e;
}

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  char32_t ch = 0;
  const std::size_t n = decode_utf8(text, pos, ch);
  return n == 0 ? 1 : n;
}

}  // namespace vesk::notation
