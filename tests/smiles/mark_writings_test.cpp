// Writings of one molecule that place their '/' and '\' marks on other bonds
// lift to one molecule up to renumbering: equal canonical keys at every level
// and one canonical molecule. Marks next to a double bond inside a small ring,
// next to an azo N=N between Kekulé benzene rings, on a bond between two
// aromatic ring atoms next to an exocyclic double bond, and around the double
// bond of a cyclooctene, where they count.

#include <gtest/gtest.h>

#include <string_view>

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/smiles/lift.hpp"
#include "vesk/smiles/parser.hpp"

namespace {

namespace ir = vesk::ir;
using ir::CanonicalizeLevel;

ir::Molecule Lift(std::string_view text) {
  auto table = vesk::smiles::Smiles::parse_bytes_with(text, {});
  EXPECT_TRUE(table.has_value()) << text;
  if (!table) return {};
  auto m = vesk::smiles::try_into_ir(*table);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error().message());
  return m ? std::move(*m) : ir::Molecule{};
}

constexpr CanonicalizeLevel kLevels[] = {CanonicalizeLevel::Topology, CanonicalizeLevel::Constitution,
                                         CanonicalizeLevel::Structure, CanonicalizeLevel::Full};

struct Writings {
  std::string_view one, other;
};

constexpr Writings kOneMolecule[] = {
    // A squaraine: the four-membered ring fixes its C=C; the marks are for the
    // two exocyclic C=N.
    {"C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C/N=C1/C(=N/C)C(O)=C1O"},
    {"C\\N=C/1\\C(\\C(=C1O)O)=N\\[C@@H](Cc2ccc(NC(=O)c3c(Cl)cncc3Cl)cc2)C(=O)O",
     "c1cc(ccc1NC(=O)c1c(cncc1Cl)Cl)C[C@@H](C(=O)O)/N=C1C(O)=C(C\\1=N/C)O"},
    // Azo dyes of the ZINC set written Kekulé in two atom orders.
    {"OC1=CC(/N=N/C2=C(/N=N/C3=CC=C(Br)C=C3)C=CC(O)=C2)=C(/N=N/C2=CC=C(Br)C=C2)C=C1",
     "C1=CC(Br)=CC=C1/N=N/C1=C(/N=N/C2=C(/N=N/C3=CC=C(Br)C=C3)C=CC(O)=C2)C=C(O)C=C1"},
    {"O=S(=O)([O-])C1=CC=C(/N=N/C2=C(/N=N/C3=C(/N=N/C4=CC=C(S(=O)(=O)[O-])C=C4)C=CC(O)=C3)C=C(O)C=C2)C=C1",
     "C1=CC(O)=CC(/N=N/C2=C(/N=N/C3=CC=C(S([O-])(=O)=O)C=C3)C=CC(O)=C2)=C1/N=N/C1=CC=C(S(=O)(=O)[O-])C=C1"},
    // The mark next to an exocyclic double bond on one ring bond or another.
    {"C/N=c1/cccc[nH]1", "c1ccc[nH]/c1=N\\C"},
    {"C/C=c1/cccc[nH]1", "c1ccc[nH]/c1=C\\C"},
    {"CS(=O)(=O)/N=c1/cc(C)cc[nH]1", "Cc1cc[nH]/c(=N\\S(C)(=O)=O)c1"},
    // Cyclooctenes: from eight ring atoms on the marks count.
    {"C1CC/C=C\\CCC1", "C1=C\\CCCCCC/1"},
    {"C1CC/C=C/CCC1", "C1=C/CCCCCC/1"},
};

TEST(SmilesMarkWritings, TwoWritingsOfOneMoleculeLiftAlike) {
  for (const auto& [one, other] : kOneMolecule) {
    const ir::Molecule a = Lift(one), b = Lift(other);
    for (CanonicalizeLevel level : kLevels) {
      const auto ka = ir::canonical_key_by(a, level, false), kb = ir::canonical_key_by(b, level, false);
      ASSERT_TRUE(ka.has_value() && kb.has_value()) << one;
      EXPECT_EQ(*ka, *kb) << one << " vs " << other << " at level " << static_cast<int>(level);
    }
    EXPECT_EQ(ir::canonicalize(a, false), ir::canonicalize(b, false)) << one << " vs " << other;
  }
}

// The marks still tell configurations apart where they count.
TEST(SmilesMarkWritings, OtherConfigurationsStayApart) {
  constexpr Writings kMirrors[] = {
      {"C1CC/C=C\\CCC1", "C1CC/C=C/CCC1"},
      {"C/N=c1/cccc[nH]1", "C/N=c1\\cccc[nH]1"},
      {"C\\N=C/1\\C(\\C(=C1O)O)=N\\C", "C\\N=C/1\\C(\\C(=C1O)O)=N/C"},
      {"C1=CC=CC=C1/N=N/C1=CC=CC=C1", "C1=CC=CC=C1/N=N\\C1=CC=CC=C1"},
  };
  for (const auto& [one, other] : kMirrors) {
    const ir::Molecule a = Lift(one), b = Lift(other);
    EXPECT_TRUE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Constitution, false)) << one << " vs " << other;
    EXPECT_FALSE(ir::canonical_eq_by(a, b, CanonicalizeLevel::Full, false)) << one << " vs " << other;
  }
}

}  // namespace
