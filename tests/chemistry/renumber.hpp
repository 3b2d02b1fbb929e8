#pragma once
// Random renumbering of a molecule, for tests of invariance under renumbering.

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/family.hpp"

namespace chemistry_test {

// The molecule with every entity family renumbered by its own random permutation.
inline vesk::ir::Molecule shuffled(const vesk::ir::Molecule& m, std::mt19937& rng) {
  std::array<std::vector<std::uint32_t>, 8> images;
  const auto counts = vesk::ir::family_counts(m);
  for (std::size_t f = 0; f < images.size(); ++f) {
    images[f].resize(counts[f]);
    std::iota(images[f].begin(), images[f].end(), 0u);
    std::ranges::shuffle(images[f], rng);
  }
  auto r = vesk::ir::try_remap(m, vesk::ir::molecule_correspondence(images));
  EXPECT_TRUE(r.has_value());
  return r ? std::move(*r) : vesk::ir::Molecule{};
}

}  // namespace chemistry_test
