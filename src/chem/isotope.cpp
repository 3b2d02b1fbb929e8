#include "vesk/chem/isotope.hpp"

#include "vesk/base/stop.hpp"

namespace vesk::chem {

namespace {

struct IsotopeRange {
  std::uint32_t lo;      // least known mass number
  std::uint32_t hi;      // greatest known mass number
  std::uint32_t offset;  // index of `lo` in kIsotopeMasses
};

#include "isotope_masses.inc"

// The mass table entry of (Z, A), or null. Looking up by element and mass
// number directly (not by a packed 32-bit key) keeps mass numbers of 65536 and
// more from aliasing another element's nuclide.
const double* find_mass(Element element, std::uint32_t mass_number) {
  const IsotopeRange& r = kIsotopeRanges[element.index()];
  if (mass_number < r.lo || mass_number > r.hi) return nullptr;
  const double* m = &kIsotopeMasses[r.offset + (mass_number - r.lo)];
  return *m == 0.0 ? nullptr : m;
}

}  // namespace

std::size_t known_isotope_count() { return kKnownIsotopeCount; }

bool has_isotope_data(Element element, std::uint32_t mass_number) { return find_mass(element, mass_number) != nullptr; }

std::optional<double> IsotopeTable::find(std::uint32_t key) const {
  const std::uint32_t z = key >> 16;
  if (z == 0 || z > Element::COUNT) return std::nullopt;
  if (const double* m = find_mass(*Element::from_index(z - 1), key & 0xFFFFu)) return *m;
  return std::nullopt;
}

std::optional<Isotope> Isotope::new_(Element element, std::uint32_t mass_number) {
  const std::uint8_t z = element.atomic_number();
  if (mass_number <= 59 && z <= 20) {
    if ((kLightIsotopeBits[z - 1] >> mass_number) & 1u) return Isotope(mass_number, element);
    return std::nullopt;
  }
  if (find_mass(element, mass_number)) return Isotope(mass_number, element);
  return std::nullopt;
}

double Isotope::mass() const {
  const double* m = find_mass(element_, mass_number_);
  if (!m) [[unlikely]]
    stop("isotope has no mass table entry");
  return *m;
}

}  // namespace vesk::chem
