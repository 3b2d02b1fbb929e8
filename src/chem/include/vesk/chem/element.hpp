#pragma once
// The 118 chemical elements.
//
// An Element is one byte holding the atomic number minus one, so the natural
// order of elements is the order of atomic numbers (H < He < ... < Og). Every
// element is reachable by name (Element::C, Element::Cl), from its atomic
// number and from its symbol in any letter case.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/chem/error.hpp"

// clang-format off
// The element symbols in atomic-number order.
#define VESK_CHEM_ELEMENT_LIST(X)                                                                  \
  X(H) X(He) X(Li) X(Be) X(B) X(C) X(N) X(O) X(F) X(Ne) X(Na) X(Mg) X(Al) X(Si) X(P) X(S) X(Cl)   \
  X(Ar) X(K) X(Ca) X(Sc) X(Ti) X(V) X(Cr) X(Mn) X(Fe) X(Co) X(Ni) X(Cu) X(Zn) X(Ga) X(Ge) X(As)   \
  X(Se) X(Br) X(Kr) X(Rb) X(Sr) X(Y) X(Zr) X(Nb) X(Mo) X(Tc) X(Ru) X(Rh) X(Pd) X(Ag) X(Cd) X(In)  \
  X(Sn) X(Sb) X(Te) X(I) X(Xe) X(Cs) X(Ba) X(La) X(Ce) X(Pr) X(Nd) X(Pm) X(Sm) X(Eu) X(Gd) X(Tb)  \
  X(Dy) X(Ho) X(Er) X(Tm) X(Yb) X(Lu) X(Hf) X(Ta) X(W) X(Re) X(Os) X(Ir) X(Pt) X(Au) X(Hg) X(Tl)  \
  X(Pb) X(Bi) X(Po) X(At) X(Rn) X(Fr) X(Ra) X(Ac) X(Th) X(Pa) X(U) X(Np) X(Pu) X(Am) X(Cm) X(Bk)  \
  X(Cf) X(Es) X(Fm) X(Md) X(No) X(Lr) X(Rf) X(Db) X(Sg) X(Bh) X(Hs) X(Mt) X(Ds) X(Rg) X(Cn) X(Nh)  \
  X(Fl) X(Mc) X(Lv) X(Ts) X(Og)
// clang-format on

namespace vesk::chem {

namespace detail {
enum class ElementIndex : std::uint8_t {
#define VESK_CHEM_X(sym) sym,
  VESK_CHEM_ELEMENT_LIST(VESK_CHEM_X)
#undef VESK_CHEM_X
};

// Symbols as two bytes each; a one-letter symbol has a zero second byte.
inline constexpr char kElementSymbols[][2] = {
#define VESK_CHEM_X(sym) {#sym[0], sizeof(#sym) > 2 ? #sym[1] : '\0'},
    VESK_CHEM_ELEMENT_LIST(VESK_CHEM_X)
#undef VESK_CHEM_X
};
}  // namespace detail

class Element {
 public:
  static constexpr std::size_t COUNT = 118;

  // Element::H ... Element::Og.
#define VESK_CHEM_X(sym) static const Element sym;
  VESK_CHEM_ELEMENT_LIST(VESK_CHEM_X)
#undef VESK_CHEM_X

  // The element of atomic number z (1..118), or none.
  static constexpr std::optional<Element> from_atomic_number(std::uint8_t z) {
    if (z < 1 || z > COUNT) return std::nullopt;
    return Element(static_cast<std::uint8_t>(z - 1));
  }
  // As from_atomic_number, reporting failure as InvalidAtomicNumber(z).
  // (Out of line: the error value holds a string.)
  static std::expected<Element, ElementError> try_from_atomic_number(std::uint8_t z);
  // The element at position `index` (atomic number minus one); index < 118.
  static constexpr std::optional<Element> from_index(std::size_t index) {
    if (index >= COUNT) return std::nullopt;
    return Element(static_cast<std::uint8_t>(index));
  }

  // A symbol of one or two ASCII letters, letter case ignored ("cl", "CL",
  // "cL" and "Cl" all give Cl); anything else gives none.
  static std::optional<Element> from_symbol_bytes(std::string_view bytes) noexcept;
  static std::optional<Element> from_symbol_bytes(std::span<const unsigned char> bytes) noexcept {
    return from_symbol_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  static std::optional<Element> from_symbol(std::string_view text) noexcept { return from_symbol_bytes(text); }
  // As from_symbol, reporting failure as InvalidSymbol with a copy of the text.
  static std::expected<Element, ElementError> from_str(std::string_view text);
  static std::expected<Element, ElementError> try_from(std::string_view text) { return from_str(text); }

  // Atomic number minus one (0..117).
  constexpr std::uint8_t index() const { return value_; }
  constexpr std::uint8_t atomic_number() const { return static_cast<std::uint8_t>(value_ + 1); }
  // The IUPAC symbol, first letter capital, second small.
  constexpr std::string_view symbol() const {
    const char* s = detail::kElementSymbols[value_];
    return std::string_view(s, s[1] == '\0' ? 1 : 2);
  }
  // The IUPAC abridged standard atomic weight; for an element without a stable
  // isotope, a representative mass number.
  double standard_atomic_weight() const;

  friend constexpr bool operator==(Element, Element) = default;
  friend constexpr std::strong_ordering operator<=>(Element, Element) = default;

  void debug_fmt(DebugOut& out) const { out.raw(symbol()); }
  void hash_feed(Hasher& h) const { h.variant(value_); }

 private:
  constexpr explicit Element(std::uint8_t value) : value_(value) {}
  constexpr explicit Element(detail::ElementIndex index) : value_(static_cast<std::uint8_t>(index)) {}

  std::uint8_t value_;
};

#define VESK_CHEM_X(sym) inline constexpr Element Element::sym{detail::ElementIndex::sym};
VESK_CHEM_ELEMENT_LIST(VESK_CHEM_X)
#undef VESK_CHEM_X

static_assert(sizeof(Element) == 1);
static_assert(Element::Og.atomic_number() == 118);

namespace detail {
template <std::size_t... I>
constexpr std::array<Element, sizeof...(I)> make_elements(std::index_sequence<I...>) {
  return {*Element::from_index(I)...};
}
}  // namespace detail

// One record of the per-element table.
struct ElementData {
  std::string_view symbol;        // the IUPAC symbol
  double standard_atomic_weight;  // in u; a representative mass number without a stable isotope
  std::uint8_t atomic_number;     // 1..118
};

// The per-element table in element order, looked up by Element::index().
extern const std::array<ElementData, Element::COUNT> ELEMENT_DATA;

// Every element in atomic-number order: entry Z - 1 is the element of atomic number Z.
inline constexpr std::array<Element, Element::COUNT> ELEMENTS =
    detail::make_elements(std::make_index_sequence<Element::COUNT>());

}  // namespace vesk::chem

template <>
struct std::hash<vesk::chem::Element> {
  std::size_t operator()(vesk::chem::Element e) const noexcept { return e.index(); }
};

// Display: the symbol.
template <>
struct fmt::formatter<vesk::chem::Element> : fmt::formatter<fmt::string_view> {
  template <class FormatContext>
  auto format(vesk::chem::Element e, FormatContext& ctx) const {
    auto s = e.symbol();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(s.data(), s.size()), ctx);
  }
};
