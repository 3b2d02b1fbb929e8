// The normaliser: canonical sums, products, signs, division, predicates.

#include <gtest/gtest.h>

#include "forms/forms_test_util.hpp"
#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"

namespace {

using namespace forms_test;
using vesk::debug;
using vesk::ir::canon_arith_expr;
using vesk::ir::PredicateReduction;
using vesk::ir::reduce_pred_expr;

struct ArithCase {
  const char* name;
  ArithExpr input;
  ArithExpr expected;
};

void run(std::vector<ArithCase>& cases) {
  for (auto& c : cases) {
    ArithExpr in = c.input;
    ArithExpr out = canon_arith_expr(std::move(in));
    EXPECT_EQ(out, c.expected) << c.name << ": got " << debug(out);
    // The normal form is a fixed point.
    EXPECT_EQ(canon_arith_expr(ArithExpr(out)), out) << c.name;
    EXPECT_TRUE(vesk::ir::equiv(c.input, c.expected)) << c.name;
  }
}

TEST(FormsCanon, SumsAndSigns) {
  std::vector<ArithCase> cases;
  cases.push_back({"constant first", Sum({V("y"), L(3), V("x")}), Sum({L(3), V("x"), V("y")})});
  cases.push_back({"negative constant after vars", Sum({V("y"), L(-3), V("x")}), Sum({V("x"), V("y"), Neg(L(3))})});
  cases.push_back(
      {"negative constant before other Neg", Sum({Neg(V("a")), L(-3), V("x")}), Sum({V("x"), Neg(L(3)), Neg(V("a"))})});
  cases.push_back({"like terms stay", Sum({V("x"), V("x")}), Sum({V("x"), V("x")})});
  cases.push_back({"nothing cancels", Sum({V("x"), Neg(V("x"))}), Sum({V("x"), Neg(V("x"))})});
  cases.push_back({"empty sum", Sum({}), L(0)});
  cases.push_back({"single term", Sum({V("x")}), V("x")});
  cases.push_back({"zero dropped", Sum({V("x"), L(0)}), V("x")});
  cases.push_back({"constants fold", Sum({L(2), L(-5)}), Neg(L(3))});
  cases.push_back({"nested sums flatten", Sum({L(1), Sum({V("b"), Sum({L(2), V("a")})}), V("c")}),
                   Sum({L(3), V("a"), V("b"), V("c")})});
  cases.push_back(
      {"double negation of a sum flattens", Sum({V("z"), Neg(Neg(Sum({V("a"), L(4)})))}), Sum({L(4), V("a"), V("z")})});
  cases.push_back(
      {"negated sum stays a term", Sum({V("z"), Neg(Sum({V("a"), L(4)}))}), Sum({V("z"), Neg(Sum({L(4), V("a")}))})});
  cases.push_back({"sum overflow wraps", Sum({L(kMax), L(1)}), L(kMin)});
  cases.push_back({"literal", L(-5), Neg(L(5))});
  cases.push_back({"literal min stays", L(kMin), L(kMin)});
  cases.push_back({"neg of negative literal", Neg(L(-5)), L(5)});
  cases.push_back({"neg neg", Neg(Neg(V("x"))), V("x")});
  cases.push_back({"neg zero", Neg(L(0)), L(0)});
  cases.push_back({"neg of positive", Neg(L(7)), Neg(L(7))});
  cases.push_back({"neg of min", Neg(L(kMin)), L(kMin)});
  cases.push_back({"neg neg of min", Neg(Neg(L(kMin))), L(kMin)});
  cases.push_back({"neg of sum kept", Neg(Sum({V("b"), V("a")})), Neg(Sum({V("a"), V("b")}))});
  cases.push_back({"var", V("q"), V("q")});
  run(cases);
}

TEST(FormsCanon, Products) {
  std::vector<ArithCase> cases;
  cases.push_back({"constants fold first", Prod({L(2), V("x"), L(3)}), Prod({L(6), V("x")})});
  cases.push_back({"minus one", Prod({V("x"), L(-1)}), Prod({V("x"), Neg(L(1))})});
  cases.push_back({"zero wipes", Prod({V("x"), L(0), Div(L(5), L(0))}), L(0)});
  cases.push_back({"one dropped", Prod({V("x"), L(1)}), V("x")});
  cases.push_back({"empty product", Prod({}), L(1)});
  cases.push_back({"overflow wraps to zero", Prod({L(int64_t{1} << 62), L(4), V("x")}), L(0)});
  cases.push_back({"nested flatten", Prod({V("b"), Prod({V("a"), L(2)}), L(-2)}), Prod({V("a"), V("b"), Neg(L(4))})});
  cases.push_back(
      {"sum inside product kept", Prod({Sum({V("y"), V("x")}), V("z")}), Prod({V("z"), Sum({V("x"), V("y")})})});
  cases.push_back({"min product", Prod({L(kMin), V("x")}), Prod({L(kMin), V("x")})});
  run(cases);
}

TEST(FormsCanon, DivisionAndRemainder) {
  std::vector<ArithCase> cases;
  cases.push_back({"7 / -2", Div(L(7), L(-2)), Neg(L(3))});
  cases.push_back({"-7 / 2", Div(L(-7), L(2)), Neg(L(3))});
  cases.push_back({"-7 % 2", Rem(L(-7), L(2)), Neg(L(1))});
  cases.push_back({"7 % -2", Rem(L(7), L(-2)), L(1)});
  cases.push_back({"-7 % -2", Rem(L(-7), L(-2)), Neg(L(1))});
  cases.push_back({"x / 0", Div(V("x"), L(0)), Div(V("x"), L(0))});
  cases.push_back({"5 / 0", Div(L(5), L(0)), Div(L(5), L(0))});
  cases.push_back({"5 % 0", Rem(L(5), L(0)), Rem(L(5), L(0))});
  // INT64_MIN / -1 has no 64-bit value: left unevaluated like a zero divisor.
  cases.push_back({"min / -1", Div(L(kMin), L(-1)), Div(L(kMin), Neg(L(1)))});
  cases.push_back({"min % -1", Rem(L(kMin), L(-1)), Rem(L(kMin), Neg(L(1)))});
  cases.push_back({"min / 1", Div(L(kMin), L(1)), L(kMin)});
  cases.push_back({"min / -2", Div(L(kMin), L(-2)), L(int64_t{1} << 62)});
  cases.push_back(
      {"operands canonicalised", Div(Sum({V("b"), V("a")}), Sum({L(1), L(1)})), Div(Sum({V("a"), V("b")}), L(2))});
  cases.push_back({"division by one stays", Div(V("x"), L(1)), Div(V("x"), L(1))});
  cases.push_back({"folded inside a sum", Sum({V("x"), Div(L(9), L(2))}), Sum({L(4), V("x")})});
  run(cases);
}

// The constant of a normal form never alternates: INT64_MIN is a fixed point
// wherever it comes from.
TEST(FormsCanon, SmallestIntegerIsAFixedPoint) {
  for (ArithExpr e :
       {L(kMin), Neg(L(kMin)), Sum({L(kMax), L(1)}), Neg(Neg(L(kMin))), Prod({L(kMin), L(-1)}), Sum({L(kMin), L(0)})}) {
    ArithExpr once = canon_arith_expr(ArithExpr(e));
    EXPECT_EQ(once, L(kMin)) << debug(e);
    EXPECT_EQ(canon_arith_expr(ArithExpr(once)), once);
    auto f = vesk::ir::normalize(AE(e));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(*f, Lit(kMin));
  }
}

struct PredCase {
  const char* name;
  PredExpr input;
  PredicateReduction expected;
};

PredicateReduction P(PredExpr p) { return PredicateReduction::pred(std::move(p)); }
PredicateReduction T() { return PredicateReduction::true_(); }
PredicateReduction F() { return PredicateReduction::false_(); }

void run(std::vector<PredCase>& cases) {
  for (auto& c : cases) {
    PredicateReduction out = reduce_pred_expr(PredExpr(c.input));
    EXPECT_EQ(out, c.expected) << c.name << ": got " << debug(out);
    if (const PredExpr* p = out.get_pred()) {
      EXPECT_EQ(reduce_pred_expr(PredExpr(*p)), out) << c.name << " is not a fixed point";
    }
  }
}

TEST(FormsCanon, Relations) {
  const auto x = V("x");
  std::vector<PredCase> cases;
  cases.push_back({"not le", Not(Rel(x, RelOp::Le, L(3))), P(Rel(L(3), RelOp::Lt, x))});
  cases.push_back({"ge flips", Rel(x, RelOp::Ge, L(3)), P(Rel(L(3), RelOp::Le, x))});
  cases.push_back({"gt flips", Rel(x, RelOp::Gt, L(3)), P(Rel(L(3), RelOp::Lt, x))});
  cases.push_back({"eq smaller left", Rel(x, RelOp::Eq, L(3)), P(Rel(L(3), RelOp::Eq, x))});
  cases.push_back({"ne smaller left", Rel(V("y"), RelOp::Ne, x), P(Rel(x, RelOp::Ne, V("y")))});
  cases.push_back({"le kept", Rel(V("y"), RelOp::Le, x), P(Rel(V("y"), RelOp::Le, x))});
  cases.push_back({"identical operands kept", Rel(x, RelOp::Le, x), P(Rel(x, RelOp::Le, x))});
  cases.push_back({"constants decide", Rel(L(2), RelOp::Lt, L(3)), T()});
  cases.push_back({"constants signed", Rel(L(-1), RelOp::Gt, L(0)), F()});
  cases.push_back({"constant operands folded first", Rel(Sum({L(1), L(2)}), RelOp::Eq, Div(L(9), L(3))), T()});
  cases.push_back(
      {"operands canonicalised", Rel(Sum({x, L(-1)}), RelOp::Ge, L(0)), P(Rel(L(0), RelOp::Le, Sum({x, Neg(L(1))})))});
  cases.push_back({"unfoldable constant division stays", Rel(Div(L(kMin), L(-1)), RelOp::Eq, L(0)),
                   P(Rel(L(0), RelOp::Eq, Div(L(kMin), Neg(L(1)))))});
  for (auto [op, holds] : {std::pair{RelOp::Le, true},
                           {RelOp::Ge, false},
                           {RelOp::Eq, false},
                           {RelOp::Lt, true},
                           {RelOp::Gt, false},
                           {RelOp::Ne, true}}) {
    cases.push_back({"constant table", Rel(L(kMin), op, L(kMax)), holds ? T() : F()});
    cases.push_back({"negated constant table", Not(Rel(L(kMin), op, L(kMax))), holds ? F() : T()});
  }
  run(cases);
}

TEST(FormsCanon, Memberships) {
  const auto x = V("x");
  std::vector<PredCase> cases;
  cases.push_back({"in empty", Mem(x, MemOp::In, {}), F()});
  cases.push_back({"not in empty", Mem(x, MemOp::NotIn, {}), T()});
  cases.push_back({"in single", Mem(x, MemOp::In, {-4}), P(Rel(x, RelOp::Eq, Neg(L(4))))});
  cases.push_back({"not in single", Mem(x, MemOp::NotIn, {4}), P(Rel(L(4), RelOp::Ne, x))});
  cases.push_back({"constant not in", Mem(L(3), MemOp::NotIn, {1, 2}), T()});
  cases.push_back({"constant in", Mem(Neg(L(2)), MemOp::In, {-2, 5}), T()});
  cases.push_back({"kept", Mem(Sum({x, L(0)}), MemOp::In, {1, 2}), P(Mem(x, MemOp::In, {1, 2}))});
  cases.push_back({"negated", Not(Mem(x, MemOp::In, {1, 2})), P(Mem(x, MemOp::NotIn, {1, 2}))});
  run(cases);
}

TEST(FormsCanon, JunctionsAndDeMorgan) {
  const auto x = V("x");
  const auto y = V("y");
  const PredExpr p = Rel(x, RelOp::Le, L(3));    // normal
  const PredExpr q = Rel(y, RelOp::Lt, L(2));    // normal
  const PredExpr r = Mem(x, MemOp::In, {1, 2});  // normal
  std::vector<PredCase> cases;
  cases.push_back({"empty and", And({}), T()});
  cases.push_back({"empty or", Or({}), F()});
  cases.push_back({"and of one", And({p}), P(p)});
  cases.push_back({"and dedup", And({p, p}), P(p)});
  cases.push_back({"and with false", And({p, Rel(L(1), RelOp::Gt, L(2))}), F()});
  cases.push_back({"or with true", Or({p, Rel(L(1), RelOp::Lt, L(2))}), T()});
  cases.push_back({"and with true drops it", And({Rel(L(1), RelOp::Lt, L(2)), p}), P(p)});
  cases.push_back({"or with false drops it", Or({Mem(x, MemOp::In, {}), q}), P(q)});
  cases.push_back({"and flattens and sorts", And({r, And({q, p})}), P(And({p, q, r}))});
  cases.push_back({"and keeps inner or", And({r, Or({q, p})}), P(And({r, Or({p, q})}))});
  cases.push_back({"or flattens", Or({Or({r, q}), p}), P(Or({p, q, r}))});
  cases.push_back({"complements not detected", And({p, Not(p)}), P(And({Rel(L(3), RelOp::Lt, x), p}))});
  cases.push_back({"or with its negation", Or({p, Not(p)}), P(Or({Rel(L(3), RelOp::Lt, x), p}))});
  cases.push_back({"de morgan and", Not(And({Rel(x, RelOp::Lt, L(1)), Rel(y, RelOp::Lt, L(2))})),
                   P(Or({Rel(L(1), RelOp::Le, x), Rel(L(2), RelOp::Le, y)}))});
  cases.push_back({"de morgan or", Not(Or({Rel(x, RelOp::Eq, L(1)), Mem(y, MemOp::NotIn, {5, 6})})),
                   P(And({Rel(L(1), RelOp::Ne, x), Mem(y, MemOp::In, {5, 6})}))});
  cases.push_back({"not not", Not(Not(Rel(x, RelOp::Ge, L(0)))), P(Rel(L(0), RelOp::Le, x))});
  cases.push_back(
      {"negation reaching a constant", Not(And({Rel(L(1), RelOp::Lt, L(2)), p})), P(Rel(L(3), RelOp::Lt, x))});
  cases.push_back({"negated junction flattens into parent", And({q, Not(Or({p, r}))}),
                   P(And({Rel(L(3), RelOp::Lt, x), Rel(y, RelOp::Lt, L(2)), Mem(x, MemOp::NotIn, {1, 2})}))});
  cases.push_back({"not of false-reducing", Not(And({p, Mem(x, MemOp::In, {})})), T()});
  run(cases);
}

// The building blocks on their own: flattening appends to the caller's terms
// and threads the caller's accumulator.
TEST(FormsCanon, FlattenAppendsAndAccumulates) {
  {
    std::vector<ArithExpr> terms;
    terms.push_back(V("z"));
    std::int64_t acc = 1;
    std::vector<ArithExpr> xs;
    xs.push_back(Sum({V("x"), L(2)}));
    xs.push_back(Neg(L(-3)));
    xs.push_back(Sum({Sum({V("y"), L(kMax)})}));
    vesk::ir::flatten_sum(std::move(xs), terms, acc);
    EXPECT_EQ(terms, (std::vector<ArithExpr>{V("z"), V("x"), V("y")}));
    EXPECT_EQ(acc, vesk::wrapping_add(6, kMax));
  }
  {
    std::vector<ArithExpr> factors;
    std::int64_t acc = 3;
    std::vector<ArithExpr> xs;
    xs.push_back(Prod({V("b"), L(-2)}));
    xs.push_back(Sum({V("a")}));
    xs.push_back(Sum({V("a"), V("b")}));
    vesk::ir::flatten_product(std::move(xs), factors, acc);
    EXPECT_EQ(factors, (std::vector<ArithExpr>{V("b"), V("a"), Sum({V("a"), V("b")})}));
    EXPECT_EQ(acc, -6);
  }
  EXPECT_EQ(vesk::ir::canon_div_rem(L(-7), L(2), false), Neg(L(3)));
  EXPECT_EQ(vesk::ir::canon_div_rem(L(-7), L(2), true), Neg(L(1)));
  EXPECT_EQ(vesk::ir::canon_div_rem(V("x"), L(2), true), Rem(V("x"), L(2)));
}

// Negating a predicate in normal form: operators swap, junctions change kind,
// and negating twice gives the predicate back.
TEST(FormsCanon, NegateNormalForms) {
  const auto x = V("x");
  const auto y = V("y");
  struct Case {
    PredExpr normal;
    PredicateReduction negation;
  };
  const Case cases[] = {
      {Rel(x, RelOp::Le, L(3)), P(Rel(L(3), RelOp::Lt, x))},
      {Rel(x, RelOp::Lt, y), P(Rel(y, RelOp::Le, x))},
      {Rel(x, RelOp::Eq, y), P(Rel(x, RelOp::Ne, y))},
      {Rel(L(3), RelOp::Ne, x), P(Rel(L(3), RelOp::Eq, x))},
      {Mem(x, MemOp::In, {1, 2}), P(Mem(x, MemOp::NotIn, {1, 2}))},
      {And({Rel(x, RelOp::Le, L(3)), Mem(y, MemOp::NotIn, {1, 2})}),
       P(Or({Rel(L(3), RelOp::Lt, x), Mem(y, MemOp::In, {1, 2})}))},
      {Or({Rel(x, RelOp::Lt, L(0)), And({Rel(x, RelOp::Ne, y), Rel(y, RelOp::Le, L(1))})}),
       P(And({Rel(L(0), RelOp::Le, x), Or({Rel(L(1), RelOp::Lt, y), Rel(x, RelOp::Eq, y)})}))},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(reduce_pred_expr(PredExpr(c.normal)), P(c.normal)) << debug(c.normal) << " is not normal";
    const auto neg = vesk::ir::negate_pred_expr(PredExpr(c.normal));
    EXPECT_EQ(neg, c.negation) << debug(c.normal) << " gave " << debug(neg);
    EXPECT_EQ(vesk::ir::negate_pred_expr(PredExpr(*neg.get_pred())), P(c.normal)) << debug(c.normal);
  }
}

TEST(FormsCanon, LiftSet) {
  using vesk::ir::lift_set;
  using vesk::ir::litset_or_lit;
  EXPECT_FALSE(lift_set(IntSet{}).has_value());
  EXPECT_EQ(lift_set(IntSet{4}), Lit(4));
  EXPECT_EQ(lift_set(IntSet{4, 1}), Set({1, 4}));
  EXPECT_EQ(litset_or_lit(IntSet{}), U());
  EXPECT_EQ(litset_or_lit(IntSet{-1}), Lit(-1));
  EXPECT_EQ(litset_or_lit(IntSet{1, 2}), Set({1, 2}));
}

TEST(FormsCanon, ArithExprAsAForm) {
  static_assert(vesk::ir::Normalize<ArithExpr>);
  static_assert(vesk::ir::Equiv<ArithExpr>);
  EXPECT_TRUE(vesk::ir::equiv(Sum({V("x"), L(1)}), Sum({L(1), V("x")})));
  EXPECT_NE(Sum({V("x"), L(1)}), Sum({L(1), V("x")}));
  EXPECT_FALSE(vesk::ir::equiv(Sum({V("x"), V("x")}), Prod({L(2), V("x")})));
  ArithExpr lit = L(5);
  auto n = vesk::ir::normalized(lit);
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(n->is_borrowed());
  ArithExpr neg_lit = L(-5);
  auto m = vesk::ir::normalized(neg_lit);
  EXPECT_FALSE(m->is_borrowed());
  EXPECT_EQ(m->get(), Neg(L(5)));
}

}  // namespace
