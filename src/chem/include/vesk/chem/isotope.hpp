#pragma once
// Known nuclides with their exact atomic masses.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chem/element.hpp"

namespace vesk::chem {

// The number of nuclides of the mass table.
std::size_t known_isotope_count();
// Whether the mass table holds an entry for (element, mass number). Mass
// numbers of 65536 and more are never in it.
bool has_isotope_data(Element element, std::uint32_t mass_number);

// The mass table: the exact atomic masses of the known nuclides in u, keyed by
// atomic number * 65536 + mass number.
struct IsotopeTable {
  // The key of (element, mass number); none for a mass number of 65536 or
  // more, which has no key of its own (it would alias another element's).
  static constexpr std::optional<std::uint32_t> key(Element element, std::uint32_t mass_number) {
    if (mass_number > 0xFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(element.atomic_number()) << 16 | mass_number;
  }
  std::size_t size() const { return known_isotope_count(); }
  // The mass of the nuclide of `key`, or none.
  std::optional<double> find(std::uint32_t key) const;
  bool contains(std::uint32_t key) const { return find(key).has_value(); }
};
inline constexpr IsotopeTable ISOTOPE_DATA{};

class Isotope {
 public:
  // The isotope when the nuclide is known, otherwise none. For H..Ca and mass
  // numbers 0..59 the light-element bit table decides; otherwise the mass table.
  static std::optional<Isotope> new_(Element element, std::uint32_t mass_number);

  std::uint32_t mass_number() const { return mass_number_; }
  Element element() const { return element_; }
  // The exact atomic mass in u (six decimals).
  double mass() const;

  VESK_RECORD(Isotope, mass_number_, element_)
  friend bool operator==(const Isotope&, const Isotope&) = default;
  friend std::strong_ordering operator<=>(const Isotope&, const Isotope&) = default;

 private:
  Isotope(std::uint32_t mass_number, Element element) : mass_number_(mass_number), element_(element) {}

  std::uint32_t mass_number_;
  Element element_;
};

}  // namespace vesk::chem

template <>
struct std::hash<vesk::chem::Isotope> {
  std::size_t operator()(const vesk::chem::Isotope& i) const noexcept {
    return (static_cast<std::size_t>(i.element().index()) << 32) ^ i.mass_number();
  }
};
