// The numeric lattice: normalize, meet, join, matches, equiv, is_compatible.

#include <gtest/gtest.h>

#include <optional>

#include "forms/forms_test_util.hpp"
#include "vesk/base/stop.hpp"

namespace {

using namespace forms_test;
using vesk::debug;
using vesk::ir::equiv;
using vesk::ir::is_compatible;
using vesk::ir::is_ground;
using vesk::ir::is_undetermined;
using vesk::ir::join;
using vesk::ir::matches;
using vesk::ir::meet;
using vesk::ir::normalize;
using vesk::ir::normalized;

// Runs NumForm values through the lattice functions and compares each result with a hand-written
// expectation, mostly row by row from a table. A row holds operands and an expected form, with an
// empty optional where no value can satisfy them. The tests share nothing but that empty optional
// and the small predicate helpers, so they can run in any order. The later tables lean on what the
// Normalize table states, since meet, join, matches and equiv also take unnormalised operands
// there. The assertion here stops the build if NumForm no longer satisfies the three concepts.
static_assert(vesk::ir::Lattice<NumForm> && vesk::ir::Normalize<NumForm> && vesk::ir::Equiv<NumForm>);

// Typed as an optional form so that it can sit in the same table column as ordinary expected
// forms.
const std::optional<NumForm> none = std::nullopt;

// A predicate that always holds, one that never holds, and a plain one.
PredExpr always() { return Rel(L(1), RelOp::Lt, L(2)); }
// Membership in the empty set fails whatever x is, so this folds to false even though it mentions
// a variable.
PredExpr never() { return Mem(V("x"), MemOp::In, {}); }
// The outcome depends on x, so normalising keeps it as a predicate instead of folding it.
PredExpr x_le_3() { return Rel(V("x"), RelOp::Le, L(3)); }

// Checks three things per row: the normal form itself, that normalising it again changes nothing,
// and that normalized, which can borrow its input, reaches the same answer as normalize.
TEST(FormsNum, Normalize) {
  struct Case {
    const char* name;
    NumForm input;
    std::optional<NumForm> expected;  // none: Contradiction
  };
  // An empty set is a contradiction, yet To(kMin), which admits nothing either, is kept as
  // written. Negating kMin wraps back to kMin. Dividing kMin by -1 has no 64-bit result, so that
  // division stays, with -1 respelled as the negation of 1.
  const Case cases[] = {
      {"undetermined", U(), U()},
      {"lit", Lit(-4), Lit(-4)},
      {"single set", Set({7}), Lit(7)},
      {"empty set", Set({}), none},
      {"set kept", Set({2, 1}), Set({1, 2})},
      {"empty range kept", To(kMin), To(kMin)},
      {"full range kept", From(kMin), From(kMin)},
      {"constant expression", AE(Sum({L(2), L(3)})), Lit(5)},
      {"negative constant expression", AE(L(-6)), Lit(-6)},
      {"min constant expression", AE(Neg(L(kMin))), Lit(kMin)},
      {"expression", AE(Sum({V("y"), V("x")})), AE(Sum({V("x"), V("y")}))},
      {"expression with unfoldable division", AE(Div(L(kMin), L(-1))), AE(Div(L(kMin), Neg(L(1))))},
      {"always true", PE(always()), U()},
      {"never true", PE(never()), none},
      {"predicate", PE(Rel(V("x"), RelOp::Ge, L(3))), PE(Rel(L(3), RelOp::Le, V("x")))},
  };
  for (const auto& c : cases) {
    // Working on a copy keeps c.input intact for the normalized calls further down.
    auto n = normalize(NumForm(c.input));
    if (!c.expected) {
      EXPECT_FALSE(n.has_value()) << c.name;
      EXPECT_EQ(n.error().message(), "reached a contradiction");
      EXPECT_FALSE(normalized(c.input).has_value()) << c.name;
      // The remaining checks dereference c.expected, which is empty for a contradiction.
      continue;
    }
    ASSERT_TRUE(n.has_value()) << c.name;
    EXPECT_EQ(*n, *c.expected) << c.name << ": got " << debug(*n);
    auto again = normalize(NumForm(*n));
    EXPECT_EQ(*again, *n) << c.name << " is not a fixed point";
    auto borrowed = normalized(c.input);
    ASSERT_TRUE(borrowed.has_value());
    EXPECT_EQ(borrowed->get(), *c.expected) << c.name;
  }
}

// A form that is already normal must come back by reference. Comparing addresses proves that no
// copy was made, which comparing values could not show.
TEST(FormsNum, NormalizedBorrowsNormalPlainForms) {
  for (const NumForm& f : {U(), Lit(3), From(1), To(2), Set({1, 2})}) {
    auto n = normalized(f);
    ASSERT_TRUE(n.has_value());
    EXPECT_TRUE(n->is_borrowed()) << debug(f);
    EXPECT_EQ(&n->get(), &f);
  }
  // Set({1}) normalises to Lit(1), a different form, so there is nothing in the input to borrow
  // and the result must own its value.
  NumForm single = Set({1});
  EXPECT_FALSE(normalized(single)->is_borrowed());
}

// These queries look at the kind as written and do not normalise first. PE(always()) would
// normalise to U() and Set({7}) to Lit(7), yet neither counts as undetermined or ground here.
TEST(FormsNum, UndeterminedAndGroundReadTheWriting) {
  EXPECT_TRUE(is_undetermined(U()));
  EXPECT_FALSE(is_undetermined(PE(always())));
  EXPECT_FALSE(is_undetermined(From(kMin)));
  EXPECT_TRUE(is_ground(Lit(0)));
  EXPECT_FALSE(is_ground(Set({7})));
  EXPECT_FALSE(is_ground(AE(L(7))));
}

// Rows hold for both orders of the operands; is_compatible agrees with meet.
TEST(FormsNum, MeetTable) {
  struct Case {
    NumForm a, b;
    std::optional<NumForm> expected;
  };
  // Ranges are half open: From(5) includes 5 and To(5) excludes it. So From(4) with To(5) leaves
  // just 4 and collapses to Lit(4), while From(5) with To(5) leaves nothing. An expression or
  // predicate that does not fold meets only U() or a form with the same normal form; x against
  // Lit(5) is a conflict, not a binding.
  const Case cases[] = {
      {U(), U(), U()},
      {U(), Set({3}), Lit(3)},
      {U(), Set({}), none},
      {U(), PE(never()), none},
      {U(), AE(Sum({V("b"), V("a")})), AE(Sum({V("a"), V("b")}))},
      {Lit(3), Lit(3), Lit(3)},
      {Lit(3), Lit(4), none},
      {Lit(3), Set({1, 3}), Lit(3)},
      {Lit(2), Set({1, 3}), none},
      {Lit(5), From(5), Lit(5)},
      {Lit(4), From(5), none},
      {Lit(5), To(5), none},
      {Lit(4), To(5), Lit(4)},
      {Set({1, 2, 3}), Set({2, 3, 4}), Set({2, 3})},
      {Set({1, 2}), Set({2, 5}), Lit(2)},
      {Set({1, 2}), Set({3}), none},
      {Set({1, 5, 9}), From(5), Set({5, 9})},
      {Set({1, 5, 9}), To(5), Lit(1)},
      {Set({1, 5, 9}), From(10), none},
      {From(2), From(7), From(7)},
      {To(2), To(7), To(2)},
      {To(kMin), To(7), To(kMin)},
      {From(2), To(5), Set({2, 3, 4})},
      {From(4), To(5), Lit(4)},
      {From(5), To(5), none},
      {From(kMax), To(kMin), none},
      {From(kMax), To(kMax), none},
      {From(kMax - 1), To(kMax), Lit(kMax - 1)},
      {From(-32768), To(32768), NumForm::from(IntSet([] {
         std::vector<std::int64_t> v;
         // The loop yields -32768 to 32767, which is 65536 values: the most a set may list, as the
         // wide range test below confirms.
         for (std::int64_t i = -32768; i < 32768; ++i) v.push_back(i);
         return v;
       }()))},
      {AE(Sum({L(2), L(3)})), Lit(5), Lit(5)},
      {AE(V("x")), Lit(5), none},
      {AE(V("x")), AE(Sum({V("x")})), AE(V("x"))},
      {AE(V("x")), AE(V("y")), none},
      {AE(V("x")), From(0), none},
      {PE(x_le_3()), PE(x_le_3()), PE(x_le_3())},
      {PE(x_le_3()), PE(Rel(V("x"), RelOp::Le, L(4))), none},
      {PE(x_le_3()), Lit(3), none},
      {PE(always()), Lit(3), Lit(3)},
      {PE(x_le_3()), AE(V("x")), none},
      {PE(never()), PE(never()), none},
  };
  for (const auto& c : cases) {
    // The second pass swaps the operands, so one row checks both directions.
    for (int flip = 0; flip < 2; ++flip) {
      const NumForm& a = flip ? c.b : c.a;
      const NumForm& b = flip ? c.a : c.b;
      // Comparing whole optionals lets a single check cover both a wrong form and a missing or
      // unexpected conflict.
      auto m = meet(a, b);
      EXPECT_EQ(m, c.expected) << debug(a) << " meet " << debug(b) << " gave " << debug(m);
      EXPECT_EQ(is_compatible(a, b), c.expected.has_value()) << debug(a) << ", " << debug(b);
    }
  }
}

// A bounded meet of two ranges has to be listed as a set, so it stops above 65536 values.
// is_compatible only says whether a common value exists and must answer for ranges of any width.
TEST(FormsNum, WideRangeMeetStopsButCompatibilityAnswers) {
  EXPECT_TRUE(is_compatible(From(0), To(kMax)));
  EXPECT_TRUE(is_compatible(From(kMin), To(kMax)));
  EXPECT_FALSE(is_compatible(From(kMax), To(kMin)));
  // The values 0 to 65535 make exactly 65536, the last size that is still allowed.
  EXPECT_EQ(meet(From(0), To(65536))->as_lit_set()->size(), 65536u);
  try {
    (void)meet(To(65537), From(0));
    FAIL() << "no stop";
  } catch (const vesk::Stop& e) {
    // The call passes To first, but the message names RangeFrom first, so its wording does not
    // depend on operand order. The values 0 to 65536 number 65537, one too many.
    EXPECT_EQ(std::string(e.what()),
              "the meet of RangeFrom(0) and RangeTo(65537) admits 65537 values, more than the 65536 a set may list");
  }
  try {
    (void)meet(From(kMin), To(kMax));
    FAIL() << "no stop";
  } catch (const vesk::Stop& e) {
    // The count is kMax - kMin, or 2^64 - 1. It does not fit a signed 64-bit integer, so this row
    // also guards the width of the counting arithmetic.
    EXPECT_EQ(std::string(e.what()),
              "the meet of RangeFrom(-9223372036854775808) and RangeTo(9223372036854775807) admits "
              "18446744073709551615 values, more than the 65536 a set may list");
  }
}

// Join looks for a form covering both operands and falls back to U() when it has no closer one.
TEST(FormsNum, JoinTable) {
  struct Case {
    NumForm a, b;
    // Not optional, unlike in the meet table: joining yields a form even when one side is a
    // contradiction.
    NumForm expected;
  };
  // Literals and sets merge into a set, and two ranges facing the same way give the wider one.
  // Mixing a range with a literal or set gives U(), even for Set({4, 5}) and From(3), where the
  // range already covers both values. A contradictory side also gives U() and not the other
  // operand. Operands are normalised first: 1 + 1 becomes 2, which joins with 3 to {2, 3}.
  const Case cases[] = {
      {U(), Lit(1), U()},
      {U(), Set({}), U()},
      {Lit(1), Lit(1), Lit(1)},
      {Lit(1), Lit(2), Set({1, 2})},
      {Lit(1), Set({1}), Lit(1)},
      {Lit(1), Set({2, 3}), Set({1, 2, 3})},
      {Lit(2), Set({2, 3}), Set({2, 3})},
      {Set({1, 2}), Set({2, 3}), Set({1, 2, 3})},
      {Set({}), Lit(3), U()},
      {PE(never()), Lit(3), U()},
      {Lit(5), From(3), U()},
      {Set({4, 5}), From(3), U()},
      {From(3), From(7), From(3)},
      {To(3), To(7), To(7)},
      {From(0), To(0), U()},
      {AE(V("x")), AE(Sum({V("x"), L(0)})), AE(V("x"))},
      {AE(V("x")), AE(V("y")), U()},
      {AE(Sum({L(1), L(1)})), Lit(3), Set({2, 3})},
      {PE(x_le_3()), PE(x_le_3()), PE(x_le_3())},
      {PE(x_le_3()), PE(Not(Not(x_le_3()))), PE(x_le_3())},
      {PE(x_le_3()), Lit(1), U()},
  };
  for (const auto& c : cases) {
    for (int flip = 0; flip < 2; ++flip) {
      const NumForm& a = flip ? c.b : c.a;
      const NumForm& b = flip ? c.a : c.b;
      auto j = join(a, b);
      ASSERT_TRUE(j.has_value());
      EXPECT_EQ(*j, c.expected) << debug(a) << " join " << debug(b) << " gave " << debug(*j);
    }
  }
}

// A pattern matches when it covers everything the target admits, so Lit(3) does not match U().
// Order matters here, hence no swapped second pass.
TEST(FormsNum, MatchesTable) {
  struct Case {
    NumForm pattern, target;
    bool expected;
  };
  // Set({}) is matched by nothing, not even U(), whereas To(kMin) is still matched by U(). In the
  // last row 5 / 3 truncates to 1, which lies in {1, 2}.
  const Case cases[] = {
      // Plain writings, read as they are.
      {U(), U(), true},
      {U(), Lit(1), true},
      {U(), Set({}), false},
      {U(), Set({1}), true},
      {U(), From(0), true},
      {U(), To(kMin), true},
      {Lit(3), U(), false},
      {Lit(3), Lit(3), true},
      {Lit(3), Lit(4), false},
      {Lit(3), Set({3}), true},
      {Lit(3), Set({3, 4}), false},
      {Lit(3), From(3), false},
      {Set({1, 2, 3}), Set({1, 3}), true},
      {Set({1, 2, 3}), Set({1, 4}), false},
      {Set({1, 2, 3}), Set({}), false},
      {Set({1, 2, 3}), Lit(2), true},
      {Set({1, 2, 3}), U(), false},
      {Set({1}), Lit(1), true},
      {From(0), U(), false},
      {From(0), Lit(0), true},
      {From(0), Lit(-1), false},
      {From(0), Set({0, 9}), true},
      {From(0), Set({-1, 9}), false},
      {From(0), From(1), true},
      {From(1), From(0), false},
      {From(0), To(1), false},
      {To(5), To(3), true},
      {To(3), To(5), false},
      {To(3), To(3), true},
      {To(5), Lit(4), true},
      {To(5), Lit(5), false},
      {To(5), Set({1, 4}), true},
      {To(5), Set({1, 5}), false},
      {To(5), From(0), false},
      // Expressions and predicates: the target must be its own meet with the pattern.
      {U(), PE(never()), false},
      {U(), PE(always()), true},
      {Lit(1), PE(always()), false},
      {U(), PE(x_le_3()), true},
      {PE(x_le_3()), PE(x_le_3()), true},
      {PE(x_le_3()), PE(Rel(L(3), RelOp::Ge, V("x"))), true},
      {PE(x_le_3()), Lit(2), false},
      {PE(always()), To(3), true},
      {From(0), PE(always()), false},
      {Lit(5), AE(Sum({L(2), L(3)})), true},
      {AE(Sum({L(2), L(3)})), Lit(5), true},
      {From(0), AE(L(5)), true},
      {To(0), AE(L(5)), false},
      {AE(V("x")), AE(V("x")), true},
      {AE(V("x")), AE(V("y")), false},
      {AE(V("x")), U(), false},
      {U(), AE(V("x")), true},
      {Set({1, 2}), AE(Div(L(5), L(3))), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matches(c.pattern, c.target), c.expected) << debug(c.pattern) << " matches " << debug(c.target);
}

// Two forms are equivalent when their normal forms agree or when both are contradictions.
TEST(FormsNum, Equiv) {
  struct Case {
    NumForm a, b;
    bool expected;
  };
  // Normalising does not collect like terms, so x + x and 2 * x stay different although they have
  // the same value for every x.
  const Case cases[] = {
      {Lit(7), Set({7}), true},
      {Set({}), Set({}), true},
      {Set({}), PE(never()), true},
      {Set({}), U(), false},
      {U(), PE(always()), true},
      {AE(L(4)), Lit(4), true},
      {AE(Sum({V("x"), L(1)})), AE(Sum({L(1), V("x")})), true},
      {AE(Sum({V("x"), V("x")})), AE(Prod({L(2), V("x")})), false},
      {From(0), Set({0, 1}), false},
      {PE(Not(x_le_3())), PE(Rel(V("x"), RelOp::Gt, L(3))), true},
      {AE(Neg(L(kMin))), Lit(kMin), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equiv(c.a, c.b), c.expected) << debug(c.a) << " equiv " << debug(c.b);
    EXPECT_EQ(equiv(c.b, c.a), c.expected) << debug(c.b) << " equiv " << debug(c.a);
  }
  // arith_expr of a literal is not the literal, but equivalent to it.
  EXPECT_NE(AE(L(4)), Lit(4));
}

// Only two literals add up to a literal; any other pairing gives U(). Operands are not normalised
// first, so Set({3}) counts as a set and not as 3. Overflow wraps, taking kMax + 1 to kMin.
TEST(FormsNum, Addition) {
  EXPECT_EQ(Lit(2) + Lit(3), Lit(5));
  EXPECT_EQ(Lit(2) + U(), U());
  EXPECT_EQ(Lit(2) + Set({3}), U());
  EXPECT_EQ(Lit(1) + From(0), U());
  EXPECT_EQ(Lit(kMax) + Lit(1), Lit(kMin));
  const NumForm three = Lit(3);
  EXPECT_EQ(Lit(4) + three, Lit(7));
  EXPECT_EQ(AE(L(1)) + three, U());
  NumForm total = Lit(0);
  // Moves the running total into each addition and assigns the result back: 0, 1, 3, 6, 10.
  for (int i = 1; i <= 4; ++i) total = std::move(total) + Lit(i);
  EXPECT_EQ(total, Lit(10));
}

// Constructors keep the writing they are given: a one-element set stays a LitSet and a constant
// expression stays an ArithExpr until something normalises them.
TEST(FormsNum, Construction) {
  EXPECT_EQ(NumForm::from(IntSet{}).kind(), NumForm::Kind::LitSet);
  EXPECT_EQ(NumForm::from(IntSet{1}).kind(), NumForm::Kind::LitSet);
  EXPECT_EQ(NumForm::arith_expr(L(4)).kind(), NumForm::Kind::ArithExpr);
  EXPECT_EQ(*NumForm::arith_expr(L(4)).as_arith_expr(), L(4));
  EXPECT_EQ(From(-2).as_range_from(), -2);
  // An accessor for another kind answers with an empty optional instead of stopping.
  EXPECT_EQ(To(-2).as_range_from(), std::nullopt);
  EXPECT_EQ(To(-2).as_range_to(), -2);
  NumForm f = NumForm::RangeTo{7};
  EXPECT_EQ(f, To(7));
  // Moving leaves the source undetermined; taking a payload too.
  NumForm s = Set({1, 2});
  NumForm moved = std::move(s);
  EXPECT_EQ(s, U());  // NOLINT: reading a moved-from form is defined
  // The take call hands the payload out of the form, which is why the next line finds it
  // undetermined.
  EXPECT_EQ(std::move(moved).take_lit_set(), (IntSet{1, 2}));
  EXPECT_EQ(moved, U());
  // Unlike the as_ accessors, taking a payload of the wrong kind stops. The form is undetermined
  // by now, so it has no expression to give.
  EXPECT_THROW((void)std::move(moved).take_arith_expr(), vesk::Stop);
  EXPECT_THROW((void)moved.inline_value(), vesk::Stop);
  EXPECT_THROW((void)IntSet{}.front(), vesk::Stop);
  // Copies are deep; assignment over a boxed payload frees it.
  NumForm e = AE(Sum({V("x"), L(1)}));
  NumForm e2 = e;
  const NumForm& alias = e2;
  // Self-assignment through a reference must not free the payload before copying it.
  e2 = alias;
  EXPECT_EQ(e2, e);
  // The expressions are equal, so this holds only because addresses are compared: each copy owns
  // its own tree.
  EXPECT_NE(e2.as_arith_expr(), e.as_arith_expr());
  // Replaces one boxed payload with another of a different kind; the assignment of Lit(1) below
  // then replaces a boxed payload with an inline value.
  e2 = PE(x_le_3());
  EXPECT_EQ(e2, PE(x_le_3()));
  e2 = Lit(1);
  EXPECT_EQ(e2, Lit(1));
  EXPECT_EQ(NumForm().kind(), NumForm::Kind::Undetermined);
  EXPECT_EQ(Lit(3).lit_value(), 3);
  EXPECT_EQ(From(3).lit_value(), std::nullopt);
}

}  // namespace
