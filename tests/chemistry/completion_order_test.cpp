// The carbanions the completion order holds back in every completion, found
// from the drawing alone: a ring CH- of a pyridinium or a benzene ring drawn
// aromatic and an acyl carbanion are; a cyclopentadienide's, a ring carbon
// whose ring system a ring drawn otherwise joins, and a methyl's (held back
// by its single bonds, found elsewhere) are not.

#include "completion_order.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "chemistry_test_util.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/valence/valence_resolver.hpp"

namespace vesk::chemistry::detail {
namespace {

using chem::Element;
using chemistry_test::Mol;
using chemistry_test::Open;

// Per atom of the skeleton (elements and bonds, every charge and hydrogen
// open), whether its carbanion is held back in every completion.
std::vector<char> Held(const ir::Molecule& m) {
  const auto admitted = ValenceResolver(ChemistryModel::default_().valence).admit(m);
  EXPECT_TRUE(admitted.is_determined());
  if (!admitted.is_determined()) return {};
  return held_back_carbanions(m, admitted.result()->completions);
}

TEST(HeldBackCarbanions, PyridiniumRingCarbonsButNotItsNitrogenOrMethyl) {
  // N-methylpyridinium: ring N0 C1..C5 drawn aromatic, methyl C6 on N0.
  const ir::Molecule m = Mol({Open(Element::N), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C),
                              Open(Element::C), Open(Element::C)},
                             {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 5, -1}, {5, 0, -1}, {0, 6, 1}});
  EXPECT_EQ(Held(m), (std::vector<char>{0, 1, 1, 1, 1, 1, 0}));
}

TEST(HeldBackCarbanions, CyclopentadienideIsNot) {
  // Its six π electrons fill the bonding orbitals of five carbons.
  const ir::Molecule m = Mol({Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C)},
                             {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 0, -1}});
  EXPECT_EQ(Held(m), (std::vector<char>(5, 0)));
}

TEST(HeldBackCarbanions, AcylCarbonBesideItsDoubleBond) {
  // Acetaldehyde: methyl C0, carbonyl C1 (=O2).
  const ir::Molecule m = Mol({Open(Element::C), Open(Element::C), Open(Element::O)}, {{0, 1, 1}, {1, 2, 2}});
  EXPECT_EQ(Held(m), (std::vector<char>{0, 1, 0}));
}

TEST(HeldBackCarbanions, NotWhereARingDrawnOtherwiseJoinsTheSystem) {
  // A benzene ring C0..C5 drawn aromatic fused at C0-C5 to a six-ring C5 C6..C9
  // C0 drawn with plain bonds: a completion's system may hold both rings.
  const ir::Molecule m = Mol({Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C),
                              Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C)},
                             {{0, 1, -1},
                              {1, 2, -1},
                              {2, 3, -1},
                              {3, 4, -1},
                              {4, 5, -1},
                              {5, 0, -1},
                              {5, 6, 1},
                              {6, 7, 2},
                              {7, 8, 1},
                              {8, 9, 2},
                              {9, 0, 1}});
  const std::vector<char> held = Held(m);
  ASSERT_EQ(held.size(), 10u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(held[i], 0) << i;
}

TEST(HeldBackCarbanions, BenzeneRingBesideAChain) {
  // Toluene drawn aromatic: every ring carbon; the methyl not (single bonds).
  const ir::Molecule m = Mol({Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C), Open(Element::C),
                              Open(Element::C), Open(Element::C)},
                             {{0, 1, -1}, {1, 2, -1}, {2, 3, -1}, {3, 4, -1}, {4, 5, -1}, {5, 0, -1}, {0, 6, 1}});
  EXPECT_EQ(Held(m), (std::vector<char>{1, 1, 1, 1, 1, 1, 0}));
}

}  // namespace
}  // namespace vesk::chemistry::detail
