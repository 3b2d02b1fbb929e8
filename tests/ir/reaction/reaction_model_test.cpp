// The reaction value: structural equality over the pattern and the delta list.

#include <gtest/gtest.h>

#include "delta/delta_test_util.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace {

using namespace delta_test;
using vesk::ir::Reaction;

Molecule Chain(std::uint32_t n) { return Molecule::from_entries(ChainEntries(n)); }

TEST(ReactionModel, EqualityIsStructuralAndOrderSensitive) {
  Molecule lhs = Chain(3);
  Reaction a{lhs, Deltas({ACharge(0, Lit(0), Lit(1)), ACharge(1, Lit(0), Lit(-1))})};
  Reaction same_parts{lhs, a.deltas};  // shares every molecule part with `a`
  Reaction rebuilt{Chain(3), a.deltas};
  Reaction reordered{lhs, Deltas({ACharge(1, Lit(0), Lit(-1)), ACharge(0, Lit(0), Lit(1))})};

  EXPECT_EQ(a, same_parts);
  EXPECT_EQ(a, rebuilt);
  // Equal normal forms, different lists: different reactions.
  EXPECT_TRUE(Deltas::equiv(a.deltas, reordered.deltas));
  EXPECT_NE(a, reordered);
  EXPECT_NE(a, (Reaction{Chain(4), a.deltas}));
  EXPECT_NE(a, (Reaction{lhs, Deltas({ACharge(0, Lit(0), Lit(1))})}));
}

TEST(ReactionModel, CopiesAreIndependentValues) {
  Reaction a{Chain(2), Deltas({ACharge(0, Lit(0), Lit(1))})};
  Reaction b = a;
  b.deltas.push(ACharge(1, Lit(0), Lit(1)));
  EXPECT_EQ(a.deltas.size(), 1u);
  EXPECT_NE(a, b);
  EXPECT_EQ(vesk::debug(a).rfind("Reaction { lhs: Molecule {", 0), 0u) << vesk::debug(a);
}

}  // namespace
