/*
 * Checks how superimpose turns the optional left and right forms of an entity into one span, and
 * how spans then expose their sides, compare and print. A missing left side gives Added, a missing
 * right side Removed, and two present sides give Kept or Changed depending on equivalence.
 */
#include <gtest/gtest.h>

#include "forms_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/ir/forms/entity_span.hpp"

namespace {

using namespace forms_test;
using Span = vesk::ir::EntitySpan<NumForm>;

TEST(EntitySpan, SuperimposeGivesEachState) {
  // With neither side present there is nothing to describe, so no span comes back.
  EXPECT_FALSE(Span::superimpose(std::nullopt, std::nullopt));
  EXPECT_EQ(*Span::superimpose(std::nullopt, Lit(2)), Span(Span::Added{Lit(2)}));
  EXPECT_EQ(*Span::superimpose(Lit(1), std::nullopt), Span(Span::Removed{Lit(1)}));
  EXPECT_EQ(*Span::superimpose(Lit(1), Lit(2)), Span(Span::Changed{Lit(1), Lit(2)}));
  // Equivalent but not equal forms: kept with the left form.
  const auto kept = Span::superimpose(Set({3}), Lit(3));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->kind(), Span::Kind::Kept);
  EXPECT_EQ(*kept->left(), Set({3}));
}

TEST(EntitySpan, SidesEqualityAndDebug) {
  const Span c(Span::Changed{Lit(1), Lit(2)});
  EXPECT_EQ(*c.left(), Lit(1));
  EXPECT_EQ(*c.right(), Lit(2));
  // An absent side is a null pointer, so callers must test it before reading.
  EXPECT_EQ(Span(Span::Added{Lit(1)}).left(), nullptr);
  EXPECT_EQ(Span(Span::Removed{Lit(1)}).right(), nullptr);
  // Same form, different state: not equal.
  EXPECT_NE(Span(Span::Added{Lit(1)}), Span(Span::Removed{Lit(1)}));
  EXPECT_NE(c, Span(Span::Changed{Lit(2), Lit(1)}));
  // The state is compared before the forms: Kept with 9 still precedes Changed with 0.
  EXPECT_LT(Span(Span::Kept{Lit(9)}), Span(Span::Changed{Lit(0), Lit(0)}));
  EXPECT_EQ(vesk::debug(Span(Span::Added{Lit(1)})).substr(0, 6), "Added(");
}

}  // namespace
