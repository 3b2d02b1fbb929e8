#include "vesk/base/debug.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vesk {

namespace {
void escape_char(std::string& out, char32_t c, char32_t quote) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\\': out += "\\\\"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c == quote) {
    out += '\\';
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x20 || c == 0x7f) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  // Encode as UTF-8.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}
}  // namespace

void DebugOut::signed_integer(std::int64_t v) { fmt::format_to(std::back_inserter(buf_), "{}", v); }
void DebugOut::unsigned_integer(std::uint64_t v) { fmt::format_to(std::back_inserter(buf_), "{}", v); }

void DebugOut::value(char32_t c) {
  buf_ += '\'';
  escape_char(buf_, c, U'\'');
  buf_ += '\'';
}

void DebugOut::value(std::string_view s) {
  buf_ += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      escape_char(buf_, b, U'"');
    } else {
      buf_ += static_cast<char>(b);  // multi-byte UTF-8 passes through
    }
  }
  buf_ += '"';
}

// Floats as the shortest text that reads back to the same value: plain
// decimals with at least one fractional digit ("1.0", "0.001") from 1e-4 below
// 1e16, scientific outside ("1e16", "1.5e-7").
void DebugOut::value(double v) {
  if (std::isnan(v)) {
    raw("NaN");
    return;
  }
  if (std::isinf(v)) {
    raw(v < 0 ? "-inf" : "inf");
    return;
  }
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  auto e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(text.substr(e + 1)).c_str());
  if (negative) buf_ += '-';
  if (v != 0 && (exp < -4 || exp >= 16)) {
    buf_ += digits[0];
    if (digits.size() > 1) {
      buf_ += '.';
      buf_.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(buf_), "e{}", exp);
    return;
  }
  if (v == 0) {
    buf_ += "0.0";
    return;
  }
  if (exp < 0) {
    buf_ += "0.";
    buf_.append(static_cast<std::size_t>(-exp - 1), '0');
    buf_ += digits;
    return;
  }
  auto int_len = static_cast<std::size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    buf_ += digits;
    buf_.append(int_len - digits.size(), '0');
    buf_ += ".0";
  } else {
    buf_.append(digits, 0, int_len);
    buf_ += '.';
    buf_.append(digits, int_len);
  }
}

}  // namespace vesk
