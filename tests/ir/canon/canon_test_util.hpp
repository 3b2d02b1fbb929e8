#pragma once
// Helpers shared by the canonical-form tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"

namespace canon_test {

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
