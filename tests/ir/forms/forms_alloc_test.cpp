// Substructure matching calls the numeric lattice on every candidate pair: for
// literals and undetermined values (and the plain writings that need no
// normalising) matches, meet, is_compatible and equiv must not allocate.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/forms_test_util.hpp"
#include "vesk_test/counting_new.hpp"

namespace {

using namespace forms_test;
using vesk_test::allocations_of;

TEST(FormsAllocation, CountingIsLive) {
  EXPECT_GT(allocations_of([] { NumForm f = Set({1, 2}); }), 0u);
}

TEST(FormsAllocation, LiteralAndUndeterminedPairsDoNotAllocate) {
  const std::vector<NumForm> scalars{U(), Lit(0), Lit(1), Lit(kMin), Lit(kMax)};
  for (const auto& a : scalars) {
    for (const auto& b : scalars) {
      bool sink = false;
      const std::size_t n = allocations_of([&] {
        sink ^= vesk::ir::matches(a, b);
        sink ^= vesk::ir::is_compatible(a, b);
        sink ^= vesk::ir::meet(a, b).has_value();
        sink ^= vesk::ir::equiv(a, b);
        if (a == b || is_undetermined(a) || is_undetermined(b)) sink ^= vesk::ir::join(a, b).has_value();
      });
      EXPECT_EQ(n, 0u) << vesk::debug(a) << ", " << vesk::debug(b) << (sink ? "" : " ");
    }
  }
}

// A literal or undetermined pattern against the other plain normal writings,
// and the other way round: decided on the writings, without copies.
TEST(FormsAllocation, PlainNormalWritingsDoNotAllocateAgainstScalars) {
  const std::vector<NumForm> scalars{U(), Lit(2), Lit(7)};
  const std::vector<NumForm> others{Set({1, 2, 3}), From(0), To(5), From(kMin), To(kMin)};
  for (const auto& s : scalars) {
    for (const auto& o : others) {
      bool sink = false;
      const std::size_t n = allocations_of([&] {
        sink ^= vesk::ir::matches(s, o);
        sink ^= vesk::ir::matches(o, s);
        sink ^= vesk::ir::is_compatible(s, o);
        sink ^= vesk::ir::is_compatible(o, s);
        sink ^= vesk::ir::equiv(s, o);
        if (!is_undetermined(s)) sink ^= vesk::ir::meet(s, o).has_value();
      });
      EXPECT_EQ(n, 0u) << vesk::debug(s) << ", " << vesk::debug(o) << (sink ? "" : " ");
    }
  }
}

}  // namespace
