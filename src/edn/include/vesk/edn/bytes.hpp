#pragma once
// Byte classes of EDN text (whitespace, symbol characters, digits).

#include <bit>
#include <cstdint>
#include <string_view>

namespace vesk::edn::detail {

// Bit 0: whitespace; bit 1: symbol character; bit 2: symbol start;
// bit 3: keyword start (symbol start but '/'); bit 4: digit; bit 5: hex digit;
// bit 6: may begin something to skip (whitespace, ';', '#'); bit 7: symbol
// character but '/'; bit 8: may follow the digits of a number that is not a
// plain integer (digit, '.', 'e', 'E', 'M', 'N').
struct ByteClasses {
  std::uint16_t c[256] = {};
  constexpr ByteClasses() {
    for (int b : {9, 10, 13, 32, 44}) c[b] |= 1 | 64;
    c[static_cast<unsigned char>(';')] |= 64;
    c[static_cast<unsigned char>('#')] |= 64;
    for (int b = 'a'; b <= 'z'; ++b) c[b] |= 2 | 4 | 8;
    for (int b = 'A'; b <= 'Z'; ++b) c[b] |= 2 | 4 | 8;
    for (int b = '0'; b <= '9'; ++b) c[b] |= 2 | 16 | 32;
    for (int b = 'a'; b <= 'f'; ++b) c[b] |= 32;
    for (int b = 'A'; b <= 'F'; ++b) c[b] |= 32;
    for (char b : std::string_view("!$%&*+-./<=>?_#':")) c[static_cast<unsigned char>(b)] |= 2;
    for (char b : std::string_view("!$%&*+-./<=>?_")) c[static_cast<unsigned char>(b)] |= 4;
    for (char b : std::string_view("!$%&*+-.<=>?_")) c[static_cast<unsigned char>(b)] |= 8;
    for (int b = 0; b < 256; ++b)
      if ((c[b] & 2) && b != '/') c[b] |= 128;
    for (char b : std::string_view("0123456789.eEMN")) c[static_cast<unsigned char>(b)] |= 256;
  }
};
inline constexpr ByteClasses kBytes{};

inline bool is_ws(unsigned char b) { return kBytes.c[b] & 1; }
inline bool is_symbol_char(unsigned char b) { return kBytes.c[b] & 2; }
inline bool is_symbol_start(unsigned char b) { return kBytes.c[b] & 4; }
inline bool is_keyword_start(unsigned char b) { return kBytes.c[b] & 8; }
inline bool is_digit(unsigned char b) { return kBytes.c[b] & 16; }
inline bool is_hex(unsigned char b) { return kBytes.c[b] & 32; }
inline bool may_skip(unsigned char b) { return kBytes.c[b] & 64; }
inline bool is_name_char(unsigned char b) { return kBytes.c[b] & 128; }
inline bool continues_number(unsigned char b) { return kBytes.c[b] & 256; }
inline unsigned hex_value(unsigned char b) { return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10; }

// The eight-byte scanners below read words with memcpy and take the first
// byte as the lowest.
static_assert(std::endian::native == std::endian::little, "the digit scanners assume little-endian words");

// The number of leading ASCII digits in the eight bytes of `w` (first byte
// lowest), 8 when all are digits; `t` receives the bytes minus '0', which are
// the digit values up to the first byte that is not a digit. A borrow or a
// carry only crosses from a byte that is not a digit into later bytes.
[[gnu::always_inline]] inline unsigned leading_digits(std::uint64_t w, std::uint64_t& t) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  t = w - ones * '0';
  const std::uint64_t high = ((t + ones * (0x80 - 10)) | t) & (ones * 0x80);
  return high ? static_cast<unsigned>(__builtin_ctzll(high)) >> 3 : 8;
}

// The number whose decimal digits are the eight bytes of `w`, one value 0-9
// each, in text order (lowest byte first, most significant).
[[gnu::always_inline]] inline std::uint64_t digits_value(std::uint64_t w) {
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFULL;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFULL;
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFFULL;
}

}  // namespace vesk::edn::detail
