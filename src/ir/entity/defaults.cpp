/*
 * Hashes and prints the settings that say which properties count as open by default, for atoms,
 * bonds, electron systems and the molecule that groups them. Each structure feeds its flags to the
 * hasher in a fixed order and prints them by name in that same order. The molecule level holds no
 * flags of its own in these functions and passes the same hasher to its four parts in turn.
 */
#include "vesk/ir/entity/defaults.hpp"

namespace vesk::ir {

std::string_view enum_name(UnpairedCountDefault d) {
  switch (d) {
    case UnpairedCountDefault::Zero: return "Zero";
    case UnpairedCountDefault::Open: return "Open";
    case UnpairedCountDefault::FromMultiplicity: return "FromMultiplicity";
  }
  // Reached only by a value outside the three enumerators, for instance one cast from an integer.
  // Leaving default out of the switch lets compilers warn when a new enumerator has no case.
  return "FromMultiplicity";
}

void debug_fmt(DebugOut& out, UnpairedCountDefault d) { out.raw(enum_name(d)); }

namespace {
// The hash depends on the enumerator's number, not its name, so renumbering the enumerators
// changes it. The cast keeps one byte, so values must stay below 256 to remain distinct.
void feed(Hasher& h, UnpairedCountDefault d) { h.u8(static_cast<std::uint8_t>(d)); }
}  // namespace

// Feeds twelve values: five flags, the unpaired count, then six flags. Only position tells one
// flag from another, so a new flag needs its own place in the list.
void AtomDefaults::hash_feed(Hasher& h) const {
  for (bool b : {isotope_mass_open, charge_open, implicit_hydrogens_open, lone_pairs_open, unpaired_multiplicity_open})
    h.boolean(b);
  feed(h, unpaired_count);
  for (bool b : {valence_open, donated_pairs_open, accepted_pairs_open, aromatic_valence_open, multicenter_valence_open,
                 tetrahedral_stereo_open})
    h.boolean(b);
}

void AtomDefaults::debug_fmt(DebugOut& out) const {
  out.record("AtomDefaults")
      .field("isotope_mass_open", isotope_mass_open)
      .field("charge_open", charge_open)
      .field("implicit_hydrogens_open", implicit_hydrogens_open)
      .field("lone_pairs_open", lone_pairs_open)
      .field("unpaired_multiplicity_open", unpaired_multiplicity_open)
      .field("unpaired_count", unpaired_count)
      .field("valence_open", valence_open)
      .field("donated_pairs_open", donated_pairs_open)
      .field("accepted_pairs_open", accepted_pairs_open)
      .field("aromatic_valence_open", aromatic_valence_open)
      .field("multicenter_valence_open", multicenter_valence_open)
      .field("tetrahedral_stereo_open", tetrahedral_stereo_open)
      .finish();
}

void BondDefaults::hash_feed(Hasher& h) const {
  h.boolean(charge_open);
  h.boolean(unpaired_multiplicity_open);
  feed(h, unpaired_count);
  h.boolean(cis_trans_stereo_open);
}

void BondDefaults::debug_fmt(DebugOut& out) const {
  out.record("BondDefaults")
      .field("charge_open", charge_open)
      .field("unpaired_multiplicity_open", unpaired_multiplicity_open)
      .field("unpaired_count", unpaired_count)
      .field("cis_trans_stereo_open", cis_trans_stereo_open)
      .finish();
}

void ElectronSystemDefaults::hash_feed(Hasher& h) const {
  h.boolean(charge_open);
  h.boolean(unpaired_multiplicity_open);
  feed(h, unpaired_count);
}

void ElectronSystemDefaults::debug_fmt(DebugOut& out) const {
  out.record("ElectronSystemDefaults")
      .field("charge_open", charge_open)
      .field("unpaired_multiplicity_open", unpaired_multiplicity_open)
      .field("unpaired_count", unpaired_count)
      .finish();
}

// No separator goes in between the parts. The boundaries hold because each structure above feeds a
// fixed number of values whatever its content, such as twelve for AtomDefaults and four for
// BondDefaults.
void MoleculeDefaults::hash_feed(Hasher& h) const {
  atom.hash_feed(h);
  bond.hash_feed(h);
  aromatic_system.hash_feed(h);
  multicenter_bond.hash_feed(h);
}

void MoleculeDefaults::debug_fmt(DebugOut& out) const {
  out.record("MoleculeDefaults")
      .field("atom", atom)
      .field("bond", bond)
      .field("aromatic_system", aromatic_system)
      .field("multicenter_bond", multicenter_bond)
      .finish();
}

}  // namespace vesk::ir
