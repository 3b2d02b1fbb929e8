#pragma once
// Byte classes of EDN text (whitespace, symbol characters, digits).

#include <cstdint>
#include <string_view>

namespace vesk::edn::detail {

// Bit 0: whitespace; bit 1: symbol character; bit 2: symbol start;
// bit 3: keyword start (symbol start but '/'); bit 4: digit; bit 5: hex digit;
// bit 6: may begin something to skip (whitespace, ';', '#').
struct ByteClasses {
  std::uint8_t c[256] = {};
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
inline unsigned hex_value(unsigned char b) {
  return b <= '9' ? b - '0' : (b | 0x20) - 'a' + 10;
}

}  // namespace vesk::edn::detail
