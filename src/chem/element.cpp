/*
 * Turns element symbols and atomic numbers into Element values and holds the per-element weights.
 * Symbol lookup computes an index into tables built at compile time from the symbol list, so
 * nothing is searched at run time. The symbol list, the weights and ELEMENT_DATA share one order,
 * and a position in it is what an Element is constructed from.
 */
#include "vesk/chem/element.hpp"

#include <array>
#include <string>
#include <utility>

namespace vesk::chem {
namespace {

// Marks a slot with no element. Slots hold element positions in the same byte, so Element::COUNT
// must not exceed 255.
constexpr std::uint8_t kNone = 0xFF;

// Letter-indexed lookup tables built from the symbol list: one slot per capital
// letter for one-letter symbols, one per (capital, small) pair for two-letter ones.
struct SymbolTables {
  std::array<std::uint8_t, 26> one{};
  // Indexed by capital * 26 + small: "He" is 7 * 26 + 4 = 186.
  std::array<std::uint8_t, 26 * 26> two{};
};

constexpr SymbolTables make_symbol_tables() {
  SymbolTables t;
  // Position 0 is a real element, so zeroed slots would read as hits; they are overwritten before
  // filling.
  for (auto& v : t.one) v = kNone;
  for (auto& v : t.two) v = kNone;
  for (std::size_t i = 0; i < Element::COUNT; ++i) {
    const char* s = detail::kElementSymbols[i];
    const auto first = static_cast<std::size_t>(s[0] - 'A');
    if (s[1] == '\0')
      t.one[first] = static_cast<std::uint8_t>(i);
    else
      t.two[first * 26 + static_cast<std::size_t>(s[1] - 'a')] = static_cast<std::uint8_t>(i);
  }
  return t;
}

constexpr SymbolTables kSymbolTables = make_symbol_tables();

// The letter's position in the alphabet (0..25) for an ASCII letter of either
// case, or -1.
constexpr int letter_index(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

// In symbol-list order. A missing last entry would still compile and read as 0.0.
constexpr double kStandardAtomicWeights[Element::COUNT] = {
    1.008,  4.0026, 6.94,   9.0122, 10.81,  12.011, 14.007, 15.999, 18.998, 20.18,  22.99,  24.305, 26.982, 28.085,
    30.974, 32.06,  35.45,  39.95,  39.098, 40.078, 44.956, 47.867, 50.942, 51.996, 54.938, 55.845, 58.933, 58.693,
    63.546, 65.38,  69.723, 72.63,  74.922, 78.971, 79.904, 83.798, 85.468, 87.62,  88.906, 91.224, 92.906, 95.95,
    98.0,   101.07, 102.91, 106.42, 107.87, 112.41, 114.82, 118.71, 121.76, 127.6,  126.9,  131.29, 132.91, 137.33,
    138.91, 140.12, 140.91, 144.24, 145.0,  150.36, 151.96, 157.25, 158.93, 162.5,  164.93, 167.26, 168.93, 173.05,
    174.97, 178.49, 180.95, 183.84, 186.21, 190.23, 192.22, 195.08, 196.97, 200.59, 204.38, 207.2,  208.98, 209.0,
    210.0,  222.0,  223.0,  226.0,  227.0,  232.04, 231.04, 238.03, 237.0,  244.0,  243.0,  247.0,  247.0,  251.0,
    252.0,  257.0,  258.0,  259.0,  266.0,  267.0,  268.0,  269.0,  270.0,  269.0,  277.0,  282.0,  282.0,  286.0,
    286.0,  290.0,  290.0,  293.0,  294.0,  294.0,
};

template <std::size_t... I>
constexpr std::array<ElementData, Element::COUNT> make_element_data(std::index_sequence<I...>) {
  return {ElementData{ELEMENTS[I].symbol(), kStandardAtomicWeights[I], ELEMENTS[I].atomic_number()}...};
}

}  // namespace

// constinit forces compile-time initialisation, so static initialisers in other sources can
// already read the table.
constinit const std::array<ElementData, Element::COUNT> ELEMENT_DATA =
    make_element_data(std::make_index_sequence<Element::COUNT>());

// Case is ignored, so "CL" and "cl" both find slot 2 * 26 + 11 = 63. Other lengths, non-letters
// and unused combinations leave `found` at kNone and give nullopt.
std::optional<Element> Element::from_symbol_bytes(std::string_view bytes) noexcept {
  std::uint8_t found = kNone;
  if (bytes.size() == 1) {
    const int a = letter_index(static_cast<unsigned char>(bytes[0]));
    if (a >= 0) found = kSymbolTables.one[static_cast<std::size_t>(a)];
  } else if (bytes.size() == 2) {
    const int a = letter_index(static_cast<unsigned char>(bytes[0]));
    const int b = letter_index(static_cast<unsigned char>(bytes[1]));
    // Both letters are tested because an index of -1 for the second would land on a neighbouring
    // pair: 1 * 26 - 1 = 25 is the slot of "Az".
    if (a >= 0 && b >= 0) found = kSymbolTables.two[static_cast<std::size_t>(a * 26 + b)];
  }
  if (found == kNone) return std::nullopt;
  return Element(found);
}

std::expected<Element, ElementError> Element::from_str(std::string_view text) {
  if (auto e = from_symbol_bytes(text)) return *e;
  // The error owns a copy of the text, so it may outlive the caller's buffer.
  return std::unexpected(ElementError{ElementError::InvalidSymbol{std::string(text)}});
}

std::expected<Element, ElementError> Element::try_from_atomic_number(std::uint8_t z) {
  if (auto e = from_atomic_number(z)) return *e;
  // Built in place: moving a finished error trips a false uninitialised-use
  // warning of g++ 12 under the sanitizers.
  return std::expected<Element, ElementError>(std::unexpect, ElementError::InvalidAtomicNumber{z});
}

double Element::standard_atomic_weight() const { return ELEMENT_DATA[value_].standard_atomic_weight; }

}  // namespace vesk::chem
