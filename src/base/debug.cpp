#include "vesk/base/debug.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vesk/base/utf8.hpp"

namespace vesk {

namespace {
// Appends `c` as it appears between `quote`s: the common escapes, control
// characters (C0, DEL and C1) as \u{hex}, everything else as UTF-8.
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
  if (c < 0x20 || (c >= 0x7f && c < 0xa0) || !is_scalar_value(c)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

// Shortest round-trip text of a finite float: plain decimals with at least one
// fractional digit ("1.0", "0.001") from 1e-4 below 1e16, scientific outside
// ("1e16", "1.5e-7").
template <class F>
void append_float(std::string& buf, F v) {
  if (std::isnan(v)) {
    buf += "NaN";
    return;
  }
  if (std::isinf(v)) {
    buf += v < 0 ? "-inf" : "inf";
    return;
  }
  if (std::signbit(v)) buf += '-';
  if (v == 0) {
    buf += "0.0";
    return;
  }
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  auto e = text.find('e');
  char digits[32];
  std::size_t n = 0;
  for (char c : text.substr(0, e))
    if (c != '.') digits[n++] = c;
  int exp = 0;
  auto exp_text = text.substr(e + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const std::string_view d(digits, n);
  if (exp < -4 || exp >= 16) {
    buf += d[0];
    if (n > 1) {
      buf += '.';
      buf.append(d.substr(1));
    }
    fmt::format_to(std::back_inserter(buf), "e{}", exp);
    return;
  }
  if (exp < 0) {
    buf += "0.";
    buf.append(static_cast<std::size_t>(-exp - 1), '0');
    buf.append(d);
    return;
  }
  auto int_len = static_cast<std::size_t>(exp) + 1;
  if (n <= int_len) {
    buf.append(d);
    buf.append(int_len - n, '0');
    buf += ".0";
  } else {
    buf.append(d.substr(0, int_len));
    buf += '.';
    buf.append(d.substr(int_len));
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

// Well-formed UTF-8 passes through (control characters escaped); a byte that
// does not start a well-formed character is written as \xHH, so the text is
// always valid UTF-8.
void DebugOut::value(std::string_view s) {
  buf_ += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    if (std::size_t len = decode_utf8(s, i, c)) {
      if (len > 1 && c >= 0xa0)
        buf_.append(s.substr(i, len));
      else
        escape_char(buf_, c, U'"');
      i += len;
    } else {
      fmt::format_to(std::back_inserter(buf_), "\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
    }
  }
  buf_ += '"';
}

void DebugOut::value(double v) { append_float(buf_, v); }
void DebugOut::value(float v) { append_float(buf_, v); }

}  // namespace vesk
