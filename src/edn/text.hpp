#pragma once
// Byte classes and UTF-8 helpers shared by the readers and the writer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "vesk/base/utf8.hpp"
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

using vesk::append_utf8;

// Decodes one well-formed UTF-8 character at s[i] (i < n). Returns its length,
// or 0 when the bytes there are not well-formed UTF-8.
inline std::size_t decode_utf8(const char* s, std::size_t n, std::size_t i, char32_t& out) {
  return vesk::decode_utf8(std::string_view(s, n), i, out);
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
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace vesk::edn::detail
