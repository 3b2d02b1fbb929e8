#pragma once
// MoleculeDefaults: the defaults applied while a molecule is built from its
// text notation, as 22 one-byte flags. Flags 0 to 11 are the atom flags, the
// rest the bond flags. A set flag keeps its field or default constraint open;
// the default value has every flag set, so raising a parsed atom under it
// changes nothing.
//
//   atom flag  keeps open
//   0 … 3      isotope_mass, charge, implicit_hydrogens, lone_pairs
//   4, 11      the unpaired electrons
//   5 … 10     one default atom constraint each

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk::ir {

struct MoleculeDefaults {
  static constexpr std::size_t flag_count = 22;
  static constexpr std::size_t atom_flag_count = 12;

  std::array<std::uint8_t, flag_count> flags = all_set();

  // The twelve atom flags.
  std::span<const std::uint8_t, atom_flag_count> atom_flags() const {
    return std::span<const std::uint8_t, flag_count>(flags).first<atom_flag_count>();
  }
  // The bond flags that follow them.
  std::span<const std::uint8_t, flag_count - atom_flag_count> bond_flags() const {
    return std::span<const std::uint8_t, flag_count>(flags).last<flag_count - atom_flag_count>();
  }

  friend bool operator==(const MoleculeDefaults&, const MoleculeDefaults&) = default;
  friend std::strong_ordering operator<=>(const MoleculeDefaults&, const MoleculeDefaults&) = default;
  void hash_feed(Hasher& h) const {
    for (auto f : flags) h.u8(f);
  }
  void debug_fmt(DebugOut& out) const { out.record("MoleculeDefaults").field("flags", flags).finish(); }

 private:
  static constexpr std::array<std::uint8_t, flag_count> all_set() {
    std::array<std::uint8_t, flag_count> a{};
    for (auto& f : a) f = 1;
    return a;
  }
};

}  // namespace vesk::ir
