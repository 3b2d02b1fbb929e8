#pragma once
// Byte classes and UTF-8 helpers shared by the readers and the writer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "vesk/edn/bytes.hpp"

namespace vesk::edn::detail {

// The symbol rule for texts of symbol characters: one character, or no '/',
// or exactly one '/' that is neither first nor last and is followed by a
// symbol start character that is not a digit.
inline bool validate_symbol(std::string_view s) {
  if (s.size() <= 1) return true;
  auto i = s.find('/');
  if (i == std::string_view::npos) return true;
  if (i == 0 || i + 1 == s.size()) return false;
  auto next = static_cast<unsigned char>(s[i + 1]);
  if (!is_symbol_start(next)) return false;
  return s.find('/', i + 1) == std::string_view::npos;
}

inline void append_utf8(std::string& out, char32_t c) {
  auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Decodes one well-formed UTF-8 character at s[i] (i < n). Returns its length,
// or 0 when the bytes there are not well-formed UTF-8.
inline std::size_t decode_utf8(const char* s, std::size_t n, std::size_t i, char32_t& out) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  std::uint32_t cp;
  std::uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (n - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = static_cast<char32_t>(cp);
  return len;
}

// The first offset from i where s holds '"' or '\\' or a byte >= 0x80, or n.
inline std::size_t scan_string(const char* s, std::size_t n, std::size_t i) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    std::uint64_t q = w ^ (ones * '"');
    std::uint64_t b = w ^ (ones * '\\');
    // Bytes that are zero in q or b, or have their high bit set in w.
    std::uint64_t hit = ((q - ones) & ~q) | ((b - ones) & ~b) | w;
    hit &= highs;
    if (hit) return i + static_cast<std::size_t>(__builtin_ctzll(hit) >> 3);
    i += 8;
  }
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c >= 0x80) return i;
    ++i;
  }
  return n;
}

// The Unicode White_Space characters.
inline bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace vesk::edn::detail
