#pragma once
// The molecule context shared by the name-resolution and constraint
// conversion tests.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vesk/notation/namespace.hpp"

namespace names_test {

// Six atoms (1 is :c1, 4 is :o1), bonds 0-1 (:b1) and 1-2, dative bond
// donors {1, 2} to 0 (:d), aromatic system {0 1 2} (:ar), multicenter bond
// {3 4 5}, noncovalent bond 4-5, stereo atom at 2 with ligands 5, 4 and the
// hydrogen of 2 (:sa), stereo bond on bond 1 with ligands 0 and 3 (:sb1).
inline vesk::notation::MoleculeContext sample_context() {
  using vesk::AtomId;
  using vesk::BondId;
  using vesk::graph::StereoLigand;
  using vesk::graph::StereoLigandKind;
  vesk::notation::MoleculeContext ctx;
  for (const char* k : {"", "c1", "", "", "o1", ""})
    EXPECT_TRUE(ctx.register_atom(*k ? std::optional<std::string>(k) : std::nullopt));
  EXPECT_TRUE(ctx.register_bond("b1", AtomId(0), AtomId(1)));
  EXPECT_TRUE(ctx.register_bond(std::nullopt, AtomId(1), AtomId(2)));
  const AtomId donors[] = {AtomId(2), AtomId(1)};
  EXPECT_TRUE(ctx.register_dative_bond("d", donors, AtomId(0)));
  const AtomId ring[] = {AtomId(0), AtomId(1), AtomId(2)};
  EXPECT_TRUE(ctx.register_aromatic_system("ar", ring));
  const AtomId three[] = {AtomId(3), AtomId(4), AtomId(5)};
  EXPECT_TRUE(ctx.register_multicenter_bond(std::nullopt, three));
  EXPECT_TRUE(ctx.register_noncovalent_bond(std::nullopt, AtomId(4), AtomId(5)));
  const StereoLigand sa[] = {{AtomId(5)}, {AtomId(4)}, {AtomId(2), StereoLigandKind::ImplicitHydrogen}};
  EXPECT_TRUE(ctx.register_stereo_atom("sa", AtomId(2), sa));
  const StereoLigand sb[] = {{AtomId(0)}, {AtomId(3)}};
  EXPECT_TRUE(ctx.register_stereo_bond("sb1", BondId(1), sb));
  return ctx;
}

}  // namespace names_test
