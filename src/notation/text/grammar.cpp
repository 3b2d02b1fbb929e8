#include "vesk/notation/grammar.hpp"

#include <limits>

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

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  char32_t ch = 0;
  const std::size_t n = decode_utf8(text, pos, ch);
  return n == 0 ? 1 : n;
}

}  // namespace vesk::notation
