#pragma once
// MoleculeDefaults: the construction defaults of a molecule read from its
// text notation, 22 one-byte switches in four member records (atom, bond,
// aromatic system, multicenter bond). A boolean switch that is on keeps its
// field open in both directions; one that is off applies the default: making
// a document concrete replaces an undetermined value by the default, and
// lowering a form for writing resets a value equal to the default to
// undetermined, so that it is not written.
//
//   record            switches, in order
//   atom              isotope_mass_open, charge_open, implicit_hydrogens_open,
//                     lone_pairs_open, unpaired_multiplicity_open,
//                     unpaired_count, valence_open, donated_pairs_open,
//                     accepted_pairs_open, aromatic_valence_open,
//                     multicenter_valence_open, tetrahedral_stereo_open
//   bond              charge_open, unpaired_multiplicity_open, unpaired_count,
//                     cis_trans_stereo_open
//   aromatic_system,  charge_open, unpaired_multiplicity_open, unpaired_count
//   multicenter_bond
//
// Defaults governed: isotope mass natural, charge 0, implicit hydrogens 0,
// lone pairs 0, unpaired-electron multiplicity = count + 1, the unpaired count
// by `unpaired_count`, and the default constraints (valence, donated and
// accepted pairs 0; not aromatic, not multicenter, no stereo).
//
// `MoleculeDefaults()` has every switch on and every `unpaired_count` Open:
// nothing is filled in or dropped. `concrete()` turns off every switch of an
// ordinary field and sets `unpaired_count` to Zero in all four records, and
// leaves the seven constraint switches on.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk::ir {

// How an undetermined unpaired-electron count is completed, stored as one
// byte: Zero (0) fills 0, Open (1) keeps it open, FromMultiplicity (2) takes
// m - 1 from a literal multiplicity m. Any byte of 2 or more reads as
// FromMultiplicity (`unpaired_count_default`).
enum class UnpairedCountDefault : std::uint8_t { Zero = 0, Open = 1, FromMultiplicity = 2 };

constexpr UnpairedCountDefault unpaired_count_default(std::uint8_t byte) {
  return byte == 0   ? UnpairedCountDefault::Zero
         : byte == 1 ? UnpairedCountDefault::Open
                     : UnpairedCountDefault::FromMultiplicity;
}
std::string_view enum_name(UnpairedCountDefault d);
void debug_fmt(DebugOut& out, UnpairedCountDefault d);

struct AtomDefaults {
  bool isotope_mass_open = true;
  bool charge_open = true;
  bool implicit_hydrogens_open = true;
  bool lone_pairs_open = true;
  bool unpaired_multiplicity_open = true;
  UnpairedCountDefault unpaired_count = UnpairedCountDefault::Open;
  bool valence_open = true;
  bool donated_pairs_open = true;
  bool accepted_pairs_open = true;
  bool aromatic_valence_open = true;
  bool multicenter_valence_open = true;
  bool tetrahedral_stereo_open = true;

  static constexpr std::size_t switch_count = 12;
  friend bool operator==(const AtomDefaults&, const AtomDefaults&) = default;
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

struct BondDefaults {
  bool charge_open = true;
  bool unpaired_multiplicity_open = true;
  UnpairedCountDefault unpaired_count = UnpairedCountDefault::Open;
  bool cis_trans_stereo_open = true;

  static constexpr std::size_t switch_count = 4;
  friend bool operator==(const BondDefaults&, const BondDefaults&) = default;
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

// The record of aromatic systems and of multicenter bonds.
struct ElectronSystemDefaults {
  bool charge_open = true;
  bool unpaired_multiplicity_open = true;
  UnpairedCountDefault unpaired_count = UnpairedCountDefault::Open;

  static constexpr std::size_t switch_count = 3;
  friend bool operator==(const ElectronSystemDefaults&, const ElectronSystemDefaults&) = default;
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

struct MoleculeDefaults {
  AtomDefaults atom;
  BondDefaults bond;
  ElectronSystemDefaults aromatic_system;
  ElectronSystemDefaults multicenter_bond;

  static constexpr std::size_t switch_count =
      AtomDefaults::switch_count + BondDefaults::switch_count + 2 * ElectronSystemDefaults::switch_count;

  // Every ordinary field filled in, unpaired counts Zero, constraints open.
  static constexpr MoleculeDefaults concrete() {
    MoleculeDefaults d;
    d.atom.isotope_mass_open = d.atom.charge_open = d.atom.implicit_hydrogens_open = d.atom.lone_pairs_open = false;
    d.atom.unpaired_multiplicity_open = false;
    d.atom.unpaired_count = UnpairedCountDefault::Zero;
    d.bond.charge_open = d.bond.unpaired_multiplicity_open = false;
    d.bond.unpaired_count = UnpairedCountDefault::Zero;
    for (ElectronSystemDefaults* s : {&d.aromatic_system, &d.multicenter_bond}) {
      s->charge_open = s->unpaired_multiplicity_open = false;
      s->unpaired_count = UnpairedCountDefault::Zero;
    }
    return d;
  }

  // Every switch compared.
  friend bool operator==(const MoleculeDefaults&, const MoleculeDefaults&) = default;
  // The 22 switches as bytes, in record order.
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;
};

static_assert(sizeof(MoleculeDefaults) == MoleculeDefaults::switch_count, "22 one-byte switches");

}  // namespace vesk::ir
