// MoleculeDefaults: the two presets over all four records, equality, and the
// one-byte layout of the switches.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/entity/defaults.hpp"

namespace {

using vesk::ir::MoleculeDefaults;
using vesk::ir::UnpairedCountDefault;

// Pins MoleculeDefaults down to its bytes: the bit cast compiles only while the struct is
// trivially copyable and exactly 22 bytes long. The first test compares the concrete preset with a
// byte table and then ties several positions to named fields. The second clears one byte at a time
// and expects equality, hash and debug text to notice.
std::array<std::uint8_t, 22> bytes(const MoleculeDefaults& d) { return std::bit_cast<std::array<std::uint8_t, 22>>(d); }

TEST(MoleculeDefaults, Presets) {
  const MoleculeDefaults open;
  const auto concrete = MoleculeDefaults::concrete();
  EXPECT_EQ(open, MoleculeDefaults());
  EXPECT_NE(concrete, open);
  EXPECT_EQ(concrete, MoleculeDefaults::concrete());
  // Record order: atom (12), bond (4), aromatic system (3), multicenter bond (3).
  const std::array<std::uint8_t, 22> want = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,  // atom
                                             0, 0, 0, 1,                          // bond
                                             0, 0, 0,                             // aromatic system
                                             0, 0, 0};                            // multicenter bond
  // Comparing raw bytes fixes position as well as value, so moving a field that holds 1 in among
  // those that hold 0 fails here.
  EXPECT_EQ(bytes(concrete), want);
  for (auto b : bytes(open)) EXPECT_EQ(b, 1);
  EXPECT_EQ(concrete.atom.unpaired_count, UnpairedCountDefault::Zero);
  EXPECT_EQ(concrete.multicenter_bond.unpaired_count, UnpairedCountDefault::Zero);
  EXPECT_TRUE(concrete.bond.cis_trans_stereo_open);
  EXPECT_TRUE(concrete.atom.tetrahedral_stereo_open);
  EXPECT_FALSE(concrete.aromatic_system.charge_open);
}

TEST(MoleculeDefaults, EqualityHashAndDebugSeeEverySwitch) {
  const MoleculeDefaults base;
  for (std::size_t i = 0; i < 22; ++i) {
    // A fresh copy on each turn keeps the difference to base at exactly one byte, so a failure
    // printed with i names the switch that was overlooked.
    auto raw = bytes(base);
    raw[i] = 0;  // a boolean off, or an unpaired count Zero
    const auto changed = std::bit_cast<MoleculeDefaults>(raw);
    EXPECT_NE(changed, base) << i;
    EXPECT_NE(vesk::structural_hash(changed), vesk::structural_hash(base)) << i;
    EXPECT_NE(vesk::debug(changed), vesk::debug(base)) << i;
  }
  MoleculeDefaults from;
  // The loop above writes only 0, so this third value needs a check of its own.
  from.bond.unpaired_count = UnpairedCountDefault::FromMultiplicity;
  EXPECT_NE(from, base);
  EXPECT_NE(vesk::debug(from).find("unpaired_count: FromMultiplicity"), std::string::npos);
  EXPECT_EQ(vesk::ir::unpaired_count_default(0), UnpairedCountDefault::Zero);
  EXPECT_EQ(vesk::ir::unpaired_count_default(1), UnpairedCountDefault::Open);
  EXPECT_EQ(vesk::ir::unpaired_count_default(9), UnpairedCountDefault::FromMultiplicity);
}

}  // namespace
