#pragma once
// Helpers shared by the canonical-form tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "molecule/molecule_test_util.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"

namespace canon_test {

// A ground carbon with `h` implicit hydrogens.
inline vesk::ir::AtomForm CarbonH(std::int64_t h) {
  vesk::ir::AtomForm a = molecule_test::GroundCarbon();
  a.implicit_hydrogens = molecule_test::Lit(h);
  return a;
}
inline vesk::ir::BondEntry Single(std::uint32_t a, std::uint32_t b) {
  return {vesk::AtomId(a), vesk::AtomId(b), molecule_test::SingleBond()};
}
// A ring of n CH2 carbons, bond i from atom i to atom i + 1.
inline vesk::ir::MoleculeEntries Ring(std::uint32_t n) {
  vesk::ir::MoleculeEntries e;
  e.atoms.assign(n, CarbonH(2));
  for (std::uint32_t i = 0; i < n; ++i) e.bonds.push_back(Single(i, (i + 1) % n));
  return e;
}

// The molecule with every family renumbered by a random permutation.
inline vesk::ir::Molecule Shuffled(const vesk::ir::Molecule& m, std::mt19937& rng) {
  std::array<std::vector<std::uint32_t>, 8> images;
  const auto counts = vesk::ir::family_counts(m);
  for (std::size_t f = 0; f < 8; ++f) {
    images[f].resize(counts[f]);
    std::iota(images[f].begin(), images[f].end(), 0u);
    std::ranges::shuffle(images[f], rng);
  }
  // A permutation of every family renumbers any molecule.
  return vesk::ir::try_remap(m, vesk::ir::molecule_correspondence(images)).value();
}

}  // namespace canon_test
