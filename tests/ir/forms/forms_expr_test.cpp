// Expression trees and numeric forms: order, equality, Debug text, hash
// streams and the depth limit.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "vesk_test/hex.hpp"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "forms/forms_test_util.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/stop.hpp"

namespace {

using namespace forms_test;
using vesk::debug;

// Every element strictly before the next; also checks == and != along the way.
template <class T>
void expect_ascending(const std::vector<T>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      auto c = v[i] <=> v[j];
      EXPECT_EQ(c < 0, i < j) << debug(v[i]) << " vs " << debug(v[j]);
      EXPECT_EQ(c == 0, i == j) << debug(v[i]) << " vs " << debug(v[j]);
      EXPECT_EQ(v[i] == v[j], i == j);
    }
  }
}

TEST(FormsOrder, ArithExprVariantThenPayload) {
  std::vector<ArithExpr> v;
  v.push_back(L(-1));
  v.push_back(L(0));
  v.push_back(L(kMax));
  v.push_back(V(""));
  v.push_back(V("Z"));  // upper case sorts before lower case
  v.push_back(V("a"));
  v.push_back(V("ab"));
  v.push_back(V("b"));
  v.push_back(V("\xc3\xa9"));  // bytes compare unsigned: 0xC3 after every ASCII byte
  v.push_back(Neg(L(1)));
  v.push_back(Neg(V("a")));
  v.push_back(Sum({}));
  v.push_back(Sum({V("x")}));
  v.push_back(Sum({V("x"), V("y")}));
  v.push_back(Sum({V("y")}));
  v.push_back(Prod({}));
  v.push_back(Div(V("x"), L(2)));
  v.push_back(Div(V("x"), L(3)));
  v.push_back(Div(V("y"), L(0)));
  v.push_back(Rem(L(0), L(0)));
  expect_ascending(v);
}

TEST(FormsOrder, PredExprVariantThenPayload) {
  std::vector<PredExpr> v;
  v.push_back(Rel(V("x"), RelOp::Le, L(1)));
  v.push_back(Rel(V("x"), RelOp::Ge, L(1)));
  v.push_back(Rel(V("x"), RelOp::Eq, L(1)));
  v.push_back(Rel(V("x"), RelOp::Lt, L(1)));
  v.push_back(Rel(V("x"), RelOp::Gt, L(1)));
  v.push_back(Rel(V("x"), RelOp::Ne, L(1)));
  v.push_back(Rel(V("y"), RelOp::Le, L(0)));  // left operand decides before the operator
  v.push_back(Mem(V("x"), MemOp::In, {1, 2}));
  v.push_back(Mem(V("x"), MemOp::In, {1, 2, 3}));
  v.push_back(Mem(V("x"), MemOp::In, {1, 3}));
  v.push_back(Mem(V("x"), MemOp::NotIn, {}));
  v.push_back(Not(Rel(V("x"), RelOp::Le, L(1))));
  v.push_back(And({}));
  v.push_back(And({Rel(V("x"), RelOp::Le, L(1))}));
  v.push_back(Or({}));
  expect_ascending(v);
}

TEST(FormsOrder, NumFormVariantThenPayload) {
  std::vector<NumForm> v;
  v.push_back(U());
  v.push_back(Lit(kMin));
  v.push_back(Lit(-1));
  v.push_back(Lit(kMax));
  v.push_back(Set({}));
  v.push_back(Set({kMin}));
  v.push_back(Set({1}));
  v.push_back(Set({1, 2}));
  v.push_back(Set({2}));
  v.push_back(From(kMin));
  v.push_back(From(kMax));  // every RangeTo after every RangeFrom
  v.push_back(To(kMin));
  v.push_back(To(kMax));
  v.push_back(AE(L(0)));
  v.push_back(AE(V("a")));
  v.push_back(PE(Rel(L(0), RelOp::Le, L(0))));
  expect_ascending(v);
}

TEST(FormsOrder, BooleanForm) {
  using vesk::ir::BooleanForm;
  expect_ascending(
      std::vector<BooleanForm>{BooleanForm::undetermined(), BooleanForm::lit(false), BooleanForm::lit(true)});
}

TEST(FormsDebug, Texts) {
  EXPECT_EQ(debug(U()), "Undetermined");
  EXPECT_EQ(debug(Lit(-3)), "Lit(-3)");
  EXPECT_EQ(debug(Set({2, 1})), "LitSet({1, 2})");
  EXPECT_EQ(debug(Set({})), "LitSet({})");
  EXPECT_EQ(debug(From(0)), "RangeFrom(0)");
  EXPECT_EQ(debug(To(kMin)), "RangeTo(-9223372036854775808)");
  EXPECT_EQ(debug(AE(Sum({L(1), V("x")}))), "ArithExpr(Sum([Lit(1), Var(\"x\")]))");
  EXPECT_EQ(debug(AE(Div(Neg(V("a\"b")), Rem(L(1), L(2))))),
            "ArithExpr(Div(Neg(Var(\"a\\\"b\")), Rem(Lit(1), Lit(2))))");
  EXPECT_EQ(debug(AE(Prod({}))), "ArithExpr(Product([]))");
  EXPECT_EQ(debug(PE(Or({Not(Rel(V("x"), RelOp::Ge, L(3))), And({Mem(V("y"), MemOp::NotIn, {4, 5})})}))),
            "PredExpr(Or([Not(Rel(Var(\"x\"), Ge, Lit(3))), And([Mem(Var(\"y\"), NotIn, {4, 5})])]))");
  EXPECT_EQ(debug(vesk::ir::BooleanForm::lit(true)), "Lit(true)");
  EXPECT_EQ(debug(vesk::ir::BooleanForm::undetermined()), "Undetermined");
}

TEST(FormsOperators, NamesSymbolsAndNegations) {
  using vesk::ir::negated;
  struct Case {
    RelOp op;
    const char* name;
    const char* symbol;
    RelOp negation;
  };
  const Case cases[] = {
      {RelOp::Le, "Le", "<=", RelOp::Gt}, {RelOp::Ge, "Ge", ">=", RelOp::Lt}, {RelOp::Eq, "Eq", "==", RelOp::Ne},
      {RelOp::Lt, "Lt", "<", RelOp::Ge},  {RelOp::Gt, "Gt", ">", RelOp::Le},  {RelOp::Ne, "Ne", "!=", RelOp::Eq},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(debug(c.op), c.name);
    EXPECT_STREQ(vesk::ir::symbol(c.op), c.symbol);
    EXPECT_EQ(negated(c.op), c.negation) << c.name;
    EXPECT_EQ(negated(negated(c.op)), c.op) << c.name;
  }
  EXPECT_EQ(debug(MemOp::In), "In");
  EXPECT_EQ(debug(MemOp::NotIn), "NotIn");
  EXPECT_EQ(negated(MemOp::In), MemOp::NotIn);
  EXPECT_EQ(negated(MemOp::NotIn), MemOp::In);
  EXPECT_LT(MemOp::In, MemOp::NotIn);
}

using vesk_test::from_hex;

// Expected values: CPython 3.11 hash(bytes.fromhex(stream)) under PYTHONHASHSEED=0.
TEST(FormsHash, StreamsMatchCPython) {
  using vesk::ir::BooleanForm;
  struct Case {
    std::string name;
    std::int64_t hash;
    std::string stream;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"Undetermined", vesk::structural_hash(U()), "0000000000000000", -4800647303603446203},
      {"Lit(5)", vesk::structural_hash(Lit(5)), "01000000000000000500000000000000", -9060353652674724865},
      {"LitSet({1, -2})", vesk::structural_hash(Set({1, -2})),
       "02000000000000000200000000000000feffffffffffffff0100000000000000", -3277798444689774468},
      {"RangeFrom(min)", vesk::structural_hash(From(kMin)), "03000000000000000000000000000080", 3815615010955827694},
      {"RangeTo(-1)", vesk::structural_hash(To(-1)), "0400000000000000ffffffffffffffff", -7956717042199946378},
      {"Sum", vesk::structural_hash(AE(Sum({L(1), V("x")}))),
       "05000000000000000300000000000000020000000000000000000000000000000100000000000000010000000000000078ff",
       4743169659420825657},
      {"Div", vesk::structural_hash(AE(Div(Neg(V("y")), L(7)))),
       "050000000000000005000000000000000200000000000000010000000000000079ff0000000000000000070000000000000"
       "0",
       2982717629629327090},
      {"Rel", vesk::structural_hash(PE(Rel(V("ab"), RelOp::Le, L(3)))),
       "0600000000000000000000000000000001000000000000006162ff0000000000000000000000000000000003000000000000"
       "00",
       3331506138623601910},
      {"Or", vesk::structural_hash(PE(Or({Mem(V("x"), MemOp::NotIn, {2, 1}), Not(Rel(V(""), RelOp::Ne, L(0)))}))),
       "0600000000000000040000000000000002000000000000000100000000000000010000000000000078ff0100000000000000"
       "020000000000000001000000000000000200000000000000020000000000000000000000000000000100000000000000ff05"
       "0000000000000000000000000000000000000000000000",
       4572169850312484219},
      {"Bool Undetermined", vesk::structural_hash(BooleanForm::undetermined()), "0000000000000000",
       -4800647303603446203},
      {"Bool true", vesk::structural_hash(BooleanForm::lit(true)), "010000000000000001", -3952383319916594572},
      {"Bool false", vesk::structural_hash(BooleanForm::lit(false)), "010000000000000000", -2569024573894444354},
  };
  for (const auto& c : cases) {
    auto bytes = from_hex(c.stream);
    EXPECT_EQ(vesk::hash_bytes(bytes.data(), bytes.size()), c.expected) << c.name;
    EXPECT_EQ(c.hash, c.expected) << c.name;
  }
}

TEST(FormsExpr, CopiesAreDeepAndEqual) {
  ArithExpr e = Sum({V("x"), Neg(Div(V("y"), L(2))), Prod({L(3), V("z")})});
  ArithExpr copy = e;
  EXPECT_EQ(copy, e);
  EXPECT_EQ(vesk::structural_hash(copy), vesk::structural_hash(e));
  ArithExpr changed = Sum({V("x"), Neg(Div(V("y"), L(3))), Prod({L(3), V("z")})});
  EXPECT_NE(changed, e);
  EXPECT_NE(vesk::structural_hash(changed), vesk::structural_hash(e));
  // Sum(x, 1) and Sum(1, x) differ structurally.
  EXPECT_NE(Sum({V("x"), L(1)}), Sum({L(1), V("x")}));

  NumForm f = Set({3, 1});
  NumForm g = f;
  EXPECT_EQ(f, g);
  EXPECT_NE(Set({1}), Lit(1));
}

// A chain of `depth` levels: Neg(Neg(...(x))).
ArithExpr neg_chain(std::uint32_t depth) {
  ArithExpr e = V("x");
  for (std::uint32_t i = 1; i < depth; ++i) e = Neg(std::move(e));
  return e;
}

TEST(FormsDepth, BuildingBeyondTheLimitStops) {
  const auto limit = vesk::ir::max_expr_depth;
  ArithExpr top = neg_chain(limit);
  EXPECT_EQ(top.height(), limit);
  const std::string msg = "expression nested deeper than 10000 levels";
  try {
    (void)Neg(top);
    FAIL() << "no stop";
  } catch (const vesk::Stop& e) {
    EXPECT_EQ(std::string(e.what()), msg);
  }
  EXPECT_THROW((void)Sum({L(1), top}), vesk::Stop);
  EXPECT_THROW((void)Div(L(1), top), vesk::Stop);
  EXPECT_THROW((void)Rel(top, RelOp::Le, L(0)), vesk::Stop);
  EXPECT_THROW((void)Mem(top, MemOp::In, {}), vesk::Stop);
  // The predicate counts its arithmetic levels.
  PredExpr p = Rel(neg_chain(limit - 1), RelOp::Le, L(0));
  EXPECT_EQ(p.height(), limit);
  EXPECT_THROW((void)Not(p), vesk::Stop);
  EXPECT_THROW((void)And({p}), vesk::Stop);

  PredExpr nots = Rel(V("x"), RelOp::Le, L(0));
  for (std::uint32_t i = 3; i <= limit; ++i) nots = Not(std::move(nots));
  EXPECT_EQ(nots.height(), limit);
  EXPECT_THROW((void)Or({std::move(nots)}), vesk::Stop);
}

// Trees at the limit are copied, compared, hashed, printed, normalised and
// destroyed within the stack.
TEST(FormsDepth, TreesAtTheLimitWork) {
  const auto limit = vesk::ir::max_expr_depth;
  ArithExpr chain = neg_chain(limit);  // an odd number of Neg levels: normal form Neg(x)
  ArithExpr copy = chain;
  EXPECT_EQ(copy, chain);
  EXPECT_EQ(copy <=> chain, std::strong_ordering::equal);
  EXPECT_EQ(vesk::structural_hash(copy), vesk::structural_hash(chain));
  EXPECT_GT(debug(chain).size(), 4 * static_cast<std::size_t>(limit));
  EXPECT_EQ(vesk::ir::canon_arith_expr(std::move(copy)), Neg(V("x")));

  // Nested sums: Sum(x0, Sum(x1, Sum(...))).
  ArithExpr sums = V("leaf");
  for (std::uint32_t i = 1; i < limit; ++i) {
    std::vector<ArithExpr> terms;  // not an initializer list: that would copy the tree
    terms.push_back(V(fmt::format("v{}", i)));
    terms.push_back(std::move(sums));
    sums = Sum(std::move(terms));
  }
  EXPECT_EQ(sums.height(), limit);
  ArithExpr flat = vesk::ir::canon_arith_expr(ArithExpr(sums));
  ASSERT_TRUE(flat.is<ArithExpr::Sum>());
  EXPECT_EQ(flat.get_if<ArithExpr::Sum>()->terms->size(), limit);
  EXPECT_EQ(flat.height(), 2u);

  // 9997 negations over x >= 3 (height 2): the negation, x < 3.
  PredExpr nots = Rel(V("x"), RelOp::Ge, L(3));
  for (std::uint32_t i = 4; i <= limit; ++i) nots = Not(std::move(nots));
  EXPECT_EQ(nots.height(), limit - 1);
  NumForm pf = PE(nots);
  NumForm pf2 = pf;
  EXPECT_EQ(pf, pf2);
  EXPECT_EQ(vesk::structural_hash(pf), vesk::structural_hash(pf2));
  auto n = vesk::ir::normalize(std::move(pf2));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, PE(Rel(V("x"), RelOp::Lt, L(3))));
  EXPECT_TRUE(vesk::ir::equiv(pf, *n));
}

// Runs `work` on a thread with a small stack (256 KiB): the walks over trees
// of the highest allowed height must not recurse per level.
void on_small_stack(const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(FormsDepth, DeepTreesNeedNoDeepStack) {
  on_small_stack([] {
    const auto limit = vesk::ir::max_expr_depth;
    // Chains that differ only at the leaf: comparison walks the whole height.
    ArithExpr a = V("x");
    ArithExpr b = V("y");
    for (std::uint32_t i = 1; i < limit; ++i) {
      a = Div(L(1), std::move(a));
      b = Div(L(1), std::move(b));
    }
    ArithExpr a2 = a;
    EXPECT_EQ(a2, a);
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    EXPECT_NE(vesk::structural_hash(a), vesk::structural_hash(b));
    EXPECT_EQ(debug(a).size(), debug(a2).size());
    EXPECT_EQ(vesk::ir::canon_arith_expr(std::move(a2)), a);  // already canonical

    // Double negations around sums, all the way down.
    ArithExpr sums = V("leaf");
    while (sums.height() + 3 <= limit) {
      std::vector<ArithExpr> terms;
      terms.push_back(L(1));
      terms.push_back(Neg(Neg(std::move(sums))));
      sums = Sum(std::move(terms));
    }
    ArithExpr folded = vesk::ir::canon_arith_expr(std::move(sums));
    ASSERT_TRUE(folded.is<ArithExpr::Sum>());
    EXPECT_EQ(folded.get_if<ArithExpr::Sum>()->terms->size(), 2u);  // Lit(n) and leaf

    // Conjunctions and disjunctions alternating down to the limit, and the
    // negation of it all.
    PredExpr p = Rel(V("x"), RelOp::Le, L(0));
    for (std::uint32_t i = 0; p.height() < limit; ++i) {
      std::vector<PredExpr> kids;
      kids.push_back(Rel(V(fmt::format("v{}", i % 7)), RelOp::Lt, L(i)));
      kids.push_back(std::move(p));
      p = i % 2 ? And(std::move(kids)) : Or(std::move(kids));
    }
    PredExpr p2 = p;
    EXPECT_EQ(p2, p);
    EXPECT_EQ(vesk::structural_hash(p2), vesk::structural_hash(p));
    auto reduced = vesk::ir::reduce_pred_expr(std::move(p2));
    ASSERT_NE(reduced.get_pred(), nullptr);
    auto negated = vesk::ir::negate_pred_expr(PredExpr(*reduced.get_pred()));
    ASSERT_NE(negated.get_pred(), nullptr);
    EXPECT_EQ(vesk::ir::negate_pred_expr(PredExpr(*negated.get_pred())), reduced);
    EXPECT_TRUE(vesk::ir::equiv(PE(Not(Not(Rel(L(0), RelOp::Le, L(0))))), U()));
    NumForm deep = PE(std::move(p));
    EXPECT_TRUE(vesk::ir::matches(deep, deep));
  });
}

// Normalising never makes a tree higher, so every tree that can be built can
// be normalised: a negative literal becomes Neg(Lit(n)), which counts as a
// leaf, and a membership of one value becomes a comparison of the same height.
TEST(FormsDepth, TreesAtTheLimitNormaliseWithinIt) {
  on_small_stack([] {
    const auto limit = vesk::ir::max_expr_depth;
    ArithExpr e = L(-1);
    ArithExpr expected = Neg(L(1));
    for (std::uint32_t i = 1; i < limit; ++i) {
      e = Div(std::move(e), V("y"));
      expected = Div(std::move(expected), V("y"));
    }
    ASSERT_EQ(e.height(), limit);
    EXPECT_EQ(expected.height(), limit);
    EXPECT_EQ(vesk::ir::canon_arith_expr(ArithExpr(e)), expected);
    auto n = vesk::ir::normalize(AE(e));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, AE(expected));

    PredExpr p = Mem(V("x"), MemOp::In, {-4});
    while (p.height() < limit) p = Not(std::move(p));  // an even number of Nots
    EXPECT_EQ(vesk::ir::reduce_pred_expr(std::move(p)),
              vesk::ir::PredicateReduction::pred(Rel(V("x"), RelOp::Eq, Neg(L(4)))));
  });
}

// Negations are carried down to the comparisons in one pass: a long chain of
// Nots over a wide conjunction, and Nots alternating with conjunctions all the
// way down, reduce in time linear in the tree.
TEST(FormsDepth, NestedNegationsReduceInOnePass) {
  on_small_stack([] {
    const auto limit = vesk::ir::max_expr_depth;
    constexpr int width = 50'000;
    std::vector<PredExpr> kids;
    for (int i = 0; i < width; ++i) kids.push_back(Rel(V(fmt::format("v{}", i)), RelOp::Lt, L(i)));
    PredExpr wide = And(std::move(kids));
    while (wide.height() < limit) wide = Not(std::move(wide));  // 9997 Nots: the negation
    auto r = vesk::ir::reduce_pred_expr(std::move(wide));
    ASSERT_NE(r.get_pred(), nullptr);
    const auto* orr = r.get_pred()->get_if<PredExpr::Or>();
    ASSERT_NE(orr, nullptr);
    ASSERT_EQ(orr->children->size(), static_cast<std::size_t>(width));
    EXPECT_EQ(orr->children->front(), Rel(L(0), RelOp::Le, V("v0")));
    EXPECT_EQ(orr->children->back(), Rel(L(width - 1), RelOp::Le, V(fmt::format("v{}", width - 1))));

    // P(0) = x < 0 and P(i) = Not(And(A(i), P(i - 1))) with A(i) = v(i % 5) < i.
    // Its reduction E(i) is Or(not A(i), And(A(i - 1), E(i - 2))), children
    // sorted: the negation of E(i - 1) is And(A(i - 1), E(i - 2)).
    auto a = [](std::uint32_t i) { return Rel(V(fmt::format("v{}", i % 5)), RelOp::Lt, L(i)); };
    auto not_a = [](std::uint32_t i) { return Rel(L(i), RelOp::Le, V(fmt::format("v{}", i % 5))); };
    auto sorted = [](PredExpr x, PredExpr y) {
      std::vector<PredExpr> v;
      v.push_back(std::move(x));
      v.push_back(std::move(y));
      std::sort(v.begin(), v.end());
      return v;
    };
    PredExpr p = Rel(V("x"), RelOp::Lt, L(0));
    PredExpr e2 = p;                                                   // E(i - 2)
    PredExpr e1 = Or(sorted(not_a(1), Rel(L(0), RelOp::Le, V("x"))));  // E(i - 1)
    std::uint32_t levels = 0;
    while (p.height() + 2 <= limit) {
      ++levels;
      p = Not(And(sorted(a(levels), std::move(p))));
      if (levels >= 2) {
        PredExpr e = Or(sorted(not_a(levels), And(sorted(a(levels - 1), std::move(e2)))));
        e2 = std::move(e1);
        e1 = std::move(e);
      }
    }
    ASSERT_EQ(levels, (limit - 2) / 2);
    EXPECT_EQ(vesk::ir::reduce_pred_expr(PredExpr(p)), vesk::ir::PredicateReduction::pred(e1));
    EXPECT_TRUE(vesk::ir::equiv(PE(std::move(p)), PE(std::move(e1))));
  });
}

TEST(FormsDepth, WideTreesAreFine) {
  std::vector<ArithExpr> terms;
  for (int i = 0; i < 200000; ++i) terms.push_back(Neg(V("x")));
  ArithExpr wide = Sum(std::move(terms));
  EXPECT_EQ(wide.height(), 3u);
  ArithExpr copy = wide;
  EXPECT_EQ(copy, wide);
}

}  // namespace
