// Random expressions, predicates and forms: the normal form is a fixed point,
// keeps the value under every assignment, and the lattice agrees with the sets
// the forms admit.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "forms/forms_test_util.hpp"
#include "vesk/base/arith.hpp"
#include "vesk/base/hash.hpp"

namespace {

using namespace forms_test;
using vesk::debug;
using vesk::ir::canon_arith_expr;
using vesk::ir::PredicateReduction;
using vesk::ir::reduce_pred_expr;

using Env = std::map<std::string, std::int64_t>;

// Checks the canonicaliser, the predicate reduction and the form lattice on random input against
// independent answers. This generator supplies the trees, forms and variable assignments. The eval
// functions compute what a tree means, the ref_ functions rebuild normal forms by plain recursion,
// and admits reads a plain form as a set of integers. All draws come from one engine, so adding or
// reordering a call changes every later input of that test. Seeds are fixed, so a failing round
// comes back when the same build runs again.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1. n must be at least 1, because the distribution needs a non-empty
  // range.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::int64_t constant() {
    // Values at the ends of the 64-bit range provoke wrapping, and kMin together with -1 provokes
    // the division that has no result. Small uniform draws would not reach these cases.
    static constexpr std::int64_t pool[] = {0, 1, -1, 2, -2, 3, 5, -7, 64, kMin, kMax, kMin + 1};
    // One draw in three comes from the pool; the others are uniform in -9 to 9, where constants
    // often fold or coincide.
    if (pick(3) == 0) return pool[pick(std::size(pool))];
    return std::uniform_int_distribution<std::int64_t>(-9, 9)(rng_);
  }

  // Builds a random expression whose nesting is limited by depth.
  ArithExpr arith(int depth) {
    // At depth 0 only the first two cases, constant and variable, can be picked, which ends the
    // recursion.
    const int leaf = depth <= 0 ? 2 : 7;
    switch (pick(leaf)) {
      case 0: return L(constant());
      // Uses just the names that env binds; eval would throw on any other.
      case 1: return V(std::string(1, "abx"[pick(3)]));
      case 2: return Neg(arith(depth - 1));
      case 3:
      // Two labels share this body, so sums and products together get two chances in seven.
      case 4: {
        std::vector<ArithExpr> v;
        // Zero to three children, so empty and single-child nodes occur and exercise the rules
        // that collapse them.
        for (int i = pick(4); i > 0; --i) v.push_back(arith(depth - 1));
        return pick(2) ? Sum(std::move(v)) : Prod(std::move(v));
      }
      case 5: return Div(arith(depth - 1), arith(depth - 1));
      default: return Rem(arith(depth - 1), arith(depth - 1));
    }
  }

  // Up to three draws from a narrow interval, so empty sets, repeated values and overlaps between
  // sets are common.
  IntSet set() {
    std::vector<std::int64_t> v;
    for (int i = pick(4); i > 0; --i) v.push_back(std::uniform_int_distribution<std::int64_t>(-4, 4)(rng_));
    return IntSet(std::move(v));
  }

  // Builds a random predicate. As in arith, depth 0 leaves only the two non-recursive cases.
  PredExpr pred(int depth) {
    switch (pick(depth <= 0 ? 2 : 5)) {
      // The cast covers every operator only while RelOp's six values are numbered 0 to 5; a new
      // operator needs a larger bound here.
      case 0: return Rel(arith(1), static_cast<RelOp>(pick(6)), arith(1));
      case 1: return Mem(arith(1), static_cast<MemOp>(pick(2)), set());
      case 2: return Not(pred(depth - 1));
      // Catches picks 3 and 4. Empty junctions are possible here too.
      default: {
        std::vector<PredExpr> v;
        for (int i = pick(4); i > 0; --i) v.push_back(pred(depth - 1));
        return pick(2) ? And(std::move(v)) : Or(std::move(v));
      }
    }
  }

  // Bounds drawn here stay within -5 to 5. The sample points of the admitted-sets test are chosen
  // around that interval, so widening it means widening them as well.
  std::int64_t small() { return std::uniform_int_distribution<std::int64_t>(-5, 5)(rng_); }

  // Plain forms with small values: every range admits something.
  NumForm plain() {
    switch (pick(5)) {
      case 0: return U();
      case 1: return Lit(small());
      // Keeps the set as written, so empty and one-element sets reach the tests unnormalised.
      case 2: return NumForm::from(set());
      case 3: return From(small());
      default: return To(small());
    }
  }

  // Five picks in seven are plain forms; expressions and predicates get one each.
  NumForm any() {
    switch (pick(7)) {
      case 0: return AE(arith(2));
      case 1: return PE(pred(2));
      default: return plain();
    }
  }

  Env env() {
    Env e;
    // Binds every name arith can produce. A quarter of the values come from constant, so extreme
    // operands also arrive through variables.
    for (const char* name : {"a", "b", "x"}) e[name] = pick(4) == 0 ? constant() : small();
    return e;
  }

 private:
  std::mt19937_64 rng_;
};

// The value under `env`; none when a division has no 64-bit result.
std::optional<std::int64_t> eval(const ArithExpr& e, const Env& env) {
  using A = ArithExpr;
  if (const auto* l = e.get_if<A::Lit>()) return l->value;
  // Throws if the name is unbound, so an assignment must cover every variable in the tree.
  if (const auto* v = e.get_if<A::Var>()) return env.at(v->name);
  if (const auto* n = e.get_if<A::Neg>()) {
    auto x = eval(*n->operand, env);
    // Wrapping makes the negation of kMin kMin again, the same rule the normal form follows.
    return x ? std::optional(vesk::wrapping_neg(*x)) : std::nullopt;
  }
  if (const auto* s = e.get_if<A::Sum>()) {
    // Starting from 0 gives an empty sum the value 0.
    std::int64_t acc = 0;
    for (const auto& t : *s->terms) {
      auto x = eval(t, env);
      // One operand without a value leaves the whole sum without one.
      if (!x) return std::nullopt;
      acc = vesk::wrapping_add(acc, *x);
    }
    return acc;
  }
  if (const auto* p = e.get_if<A::Product>()) {
    std::int64_t acc = 1;
    for (const auto& t : *p->factors) {
      auto x = eval(t, env);
      // Holds even if another factor is 0: 0 * (1 / 0) has no value here, although its normal form
      // is 0. The tests therefore skip assignments under which the original has no value.
      if (!x) return std::nullopt;
      acc = vesk::wrapping_mul(acc, *x);
    }
    return acc;
  }
  // Every other kind has returned by now, so the node is a remainder or a division, and the
  // dereferences below rely on that.
  const bool rem = e.is<A::Rem>();
  const auto& d = rem ? *e.get_if<A::Rem>()->dividend : *e.get_if<A::Div>()->dividend;
  const auto& q = rem ? *e.get_if<A::Rem>()->divisor : *e.get_if<A::Div>()->divisor;
  auto a = eval(d, env);
  auto b = eval(q, env);
  if (!a || !b) return std::nullopt;
  // The checked helpers return an empty optional when there is no result, so that case needs no
  // test here.
  return rem ? vesk::checked_rem(*a, *b) : vesk::checked_div(*a, *b);
}

std::optional<bool> eval(const PredExpr& p, const Env& env) {
  using P = PredExpr;
  if (const auto* r = p.get_if<P::Rel>()) {
    auto a = eval(r->lhs, env);
    auto b = eval(r->rhs, env);
    if (!a || !b) return std::nullopt;
    switch (r->op) {
      case RelOp::Le: return *a <= *b;
      case RelOp::Ge: return *a >= *b;
      case RelOp::Eq: return *a == *b;
      case RelOp::Lt: return *a < *b;
      case RelOp::Gt: return *a > *b;
      case RelOp::Ne: return *a != *b;
    }
  }
  if (const auto* m = p.get_if<P::Mem>()) {
    auto a = eval(m->expr, env);
    if (!a) return std::nullopt;
    // The comparison flips the answer for the negated operator: with 3 in the set, In gives true
    // == true and the other operator true == false.
    return m->set.contains(*a) == (m->op == MemOp::In);
  }
  if (const auto* n = p.get_if<P::Not>()) {
    auto a = eval(*n->operand, env);
    return a ? std::optional(!*a) : std::nullopt;
  }
  const bool conj = p.is<P::And>();
  const auto& kids = conj ? *p.get_if<P::And>()->children : *p.get_if<P::Or>()->children;
  // Starts at the neutral value, true for And and false for Or, which is also the value of an
  // empty junction.
  bool acc = conj;
  for (const auto& k : kids) {
    auto a = eval(k, env);
    // There is no short cut: a child without a value spoils the result even when an earlier child
    // has already settled it.
    if (!a) return std::nullopt;
    acc = conj ? (acc && *a) : (acc || *a);
  }
  return acc;
}

// Extends evaluation to a reduced predicate. The decided cases come first because get_pred has a
// predicate to point to only when the reduction is undecided.
std::optional<bool> eval(const PredicateReduction& r, const Env& env) {
  if (r.is_true()) return true;
  if (r.is_false()) return false;
  return eval(*r.get_pred(), env);
}

// Normalising twice must equal normalising once, and the rewritten tree must give the same value
// as the original under random assignments.
TEST(FormsProperty, ArithmeticNormalFormIsAFixedPointAndKeepsValues) {
  Gen g(0x5eed);
  for (int round = 0; round < 4000; ++round) {
    ArithExpr e = g.arith(4);
    ArithExpr once = canon_arith_expr(ArithExpr(e));
    ArithExpr twice = canon_arith_expr(ArithExpr(once));
    ASSERT_EQ(twice, once) << debug(e);
    ASSERT_TRUE(vesk::ir::equiv(e, once)) << debug(e);
    for (int k = 0; k < 4; ++k) {
      Env env = g.env();
      auto before = eval(e, env);
      // Without a value for the original there is nothing to preserve; folding may even have
      // removed the division that had no result.
      if (!before) continue;
      ASSERT_EQ(eval(once, env), before) << debug(e) << " -> " << debug(once);
    }
  }
}

// The predicate counterpart of the arithmetic test, with a check that negation undoes itself on
// normal forms.
TEST(FormsProperty, PredicateReductionIsAFixedPointAndKeepsTruth) {
  Gen g(0xfeed);
  for (int round = 0; round < 4000; ++round) {
    PredExpr p = g.pred(3);
    PredicateReduction once = reduce_pred_expr(PredExpr(p));
    // A reduction decided as true or false holds no predicate to reduce again or to negate.
    if (const PredExpr* q = once.get_pred()) {
      ASSERT_EQ(reduce_pred_expr(PredExpr(*q)), once) << debug(p);
      // Negating twice gives the normal form back.
      auto neg = vesk::ir::negate_pred_expr(PredExpr(*q));
      if (const PredExpr* nq = neg.get_pred()) {
        ASSERT_EQ(vesk::ir::negate_pred_expr(PredExpr(*nq)), once) << debug(p);
      }
    }
    for (int k = 0; k < 4; ++k) {
      Env env = g.env();
      auto before = eval(p, env);
      if (!before) continue;
      ASSERT_EQ(eval(once, env), before) << debug(p) << " -> " << debug(once);
    }
  }
}

// Ties normalize to the other lattice functions on forms of every kind, contradictions included.
TEST(FormsProperty, NumFormNormalFormAndEquivalence) {
  Gen g(0xabc);
  for (int round = 0; round < 4000; ++round) {
    NumForm f = g.any();
    auto once = vesk::ir::normalize(NumForm(f));
    // A contradiction has no normal form to compare, so this branch checks how the others treat
    // it: U() does not match it, meeting it fails and joining it gives U().
    if (!once) {
      EXPECT_FALSE(vesk::ir::matches(U(), f)) << debug(f);
      EXPECT_FALSE(vesk::ir::meet(f, U()).has_value());
      EXPECT_EQ(vesk::ir::join(f, Lit(1)), U());
      continue;
    }
    auto twice = vesk::ir::normalize(NumForm(*once));
    ASSERT_TRUE(twice.has_value());
    ASSERT_EQ(*twice, *once) << debug(f);
    ASSERT_TRUE(vesk::ir::equiv(f, *once)) << debug(f);
    ASSERT_TRUE(vesk::ir::matches(f, f)) << debug(f);
    // U() restricts nothing, so meeting it leaves f itself, in normal form.
    EXPECT_EQ(vesk::ir::meet(U(), f), *once);
    NumForm copy = f;
    // The copy owns its boxed payload at another address, so equal hashes show that contents are
    // hashed and not pointers.
    EXPECT_EQ(vesk::structural_hash(copy), vesk::structural_hash(f));
  }
}

// Compares 300 random forms pairwise, each with itself too, in both orders: 90,000 ordered pairs.
TEST(FormsProperty, CompatibilityAgreesWithMeetAndOrderIsTotal) {
  Gen g(0x1234);
  std::vector<NumForm> all;
  for (int i = 0; i < 300; ++i) all.push_back(g.any());
  for (const auto& a : all) {
    for (const auto& b : all) {
      // Range bounds come from small, so From(-5) with To(5) lists at most 10 values and no pair
      // reaches the size at which meet stops.
      const auto m = vesk::ir::meet(a, b);
      ASSERT_EQ(vesk::ir::is_compatible(a, b), m.has_value()) << debug(a) << ", " << debug(b);
      ASSERT_EQ(m, vesk::ir::meet(b, a));
      ASSERT_EQ(vesk::ir::join(a, b), vesk::ir::join(b, a));
      ASSERT_EQ(vesk::ir::equiv(a, b), vesk::ir::equiv(b, a));
      const auto c = a <=> b;
      // The ordering must call two forms equal exactly when == does; otherwise sorted and hashed
      // containers would disagree about duplicates.
      ASSERT_EQ(c == 0, a == b);
      ASSERT_EQ(c<0, (b <=> a)> 0);
      // Only this direction is required, since unequal forms may share a hash.
      if (a == b) {
        ASSERT_EQ(vesk::structural_hash(a), vesk::structural_hash(b));
      }
    }
  }
}

// ---- A direct, recursive transcription of the canonicaliser's rules, on
// small trees: the library's work-stack walks must give the same trees. ----

std::optional<std::int64_t> ref_constant(const ArithExpr& e) {
  // A canonical constant has two spellings, a literal or the negation of a literal. Both must be
  // recognised, or -6, written as Neg(L(6)), would not fold.
  if (const auto* l = e.get_if<ArithExpr::Lit>()) return l->value;
  if (const auto* n = e.get_if<ArithExpr::Neg>())
    if (const auto* l = n->operand->get_if<ArithExpr::Lit>()) return vesk::wrapping_neg(l->value);
  return std::nullopt;
}

// The smallest integer is its own negation and stays a literal.
ArithExpr ref_term(std::int64_t c) { return c >= 0 || c == kMin ? L(c) : Neg(L(-c)); }

// Declared ahead because ref_flatten and ref_canon call each other.
ArithExpr ref_canon(const ArithExpr& e);

// Gathers the operands of a sum or product: nested nodes of the same kind are spliced in,
// constants are folded into acc and everything else goes to terms. The caller must start acc at 0
// for a sum and 1 for a product. For 2 + (x + 3) it ends with acc 5 and terms {x}.
void ref_flatten(const std::vector<ArithExpr>& xs, bool sum, std::vector<ArithExpr>& terms, std::int64_t& acc) {
  for (const auto& x : xs) {
    // The child is canonicalised before its kind is tested, because a node such as a double
    // negation may only then turn out to be a sum.
    ArithExpr c = ref_canon(x);
    if (sum ? c.is<ArithExpr::Sum>() : c.is<ArithExpr::Product>()) {
      ref_flatten(sum ? *c.get_if<ArithExpr::Sum>()->terms : *c.get_if<ArithExpr::Product>()->factors, sum, terms, acc);
    } else if (auto k = ref_constant(c)) {
      acc = sum ? vesk::wrapping_add(acc, *k) : vesk::wrapping_mul(acc, *k);
    } else {
      terms.push_back(std::move(c));
    }
  }
}

// Rebuilds the tree from the leaves up, so each rule sees operands that are already canonical.
ArithExpr ref_canon(const ArithExpr& e) {
  using A = ArithExpr;
  if (const auto* l = e.get_if<A::Lit>()) return ref_term(l->value);
  if (e.is<A::Var>()) return e;
  if (const auto* n = e.get_if<A::Neg>()) {
    ArithExpr c = ref_canon(*n->operand);
    // 0 and kMin are their own negations under wrapping, so a Neg around them would give one value
    // two spellings.
    if (c == L(0) || c == L(kMin)) return c;
    // Cancels a double negation. It also handles negative constants: Neg(L(-6)) has the canonical
    // operand Neg(L(6)) and becomes L(6).
    if (const auto* inner = c.get_if<A::Neg>()) return *inner->operand;
    return Neg(std::move(c));
  }
  if (e.is<A::Sum>() || e.is<A::Product>()) {
    const bool sum = e.is<A::Sum>();
    std::vector<ArithExpr> terms;
    std::int64_t acc = sum ? 0 : 1;
    ref_flatten(sum ? *e.get_if<A::Sum>()->terms : *e.get_if<A::Product>()->factors, sum, terms, acc);
    // A zero product drops its other factors, even one that has no value. acc can also reach 0 by
    // wrapping, as 2 * kMin does.
    if (!sum && acc == 0) return L(0);
    // A neutral constant is left out, so x + 0 becomes x. Any other constant joins the terms
    // before sorting and takes its place in the common order.
    if (acc != (sum ? 0 : 1)) terms.push_back(ref_term(acc));
    // Sorting gives y + x and x + y the same tree.
    std::sort(terms.begin(), terms.end());
    // Reached when there were no operands or when they folded to the neutral value, as in 2 +
    // (-2).
    if (terms.empty()) return L(sum ? 0 : 1);
    if (terms.size() == 1) return terms.front();
    return sum ? Sum(std::move(terms)) : Prod(std::move(terms));
  }
  const bool rem = e.is<A::Rem>();
  ArithExpr a = ref_canon(rem ? *e.get_if<A::Rem>()->dividend : *e.get_if<A::Div>()->dividend);
  ArithExpr b = ref_canon(rem ? *e.get_if<A::Rem>()->divisor : *e.get_if<A::Div>()->divisor);
  auto p = ref_constant(a);
  auto q = ref_constant(b);
  // A zero divisor, and the smallest integer by -1, stay unevaluated.
  if (p && q && *q != 0 && !(*p == kMin && *q == -1)) return ref_term(rem ? *p % *q : *p / *q);
  return rem ? Rem(std::move(a), std::move(b)) : Div(std::move(a), std::move(b));
}

// Expects canonical operands. Two constants decide the relation; otherwise it is turned into one
// preferred direction. Equal operands that are not constants, as in x <= x, are left undecided.
PredicateReduction ref_rel(ArithExpr l, RelOp op, ArithExpr r) {
  auto a = ref_constant(l);
  auto b = ref_constant(r);
  if (a && b) {
    bool h = false;
    switch (op) {
      case RelOp::Le: h = *a <= *b; break;
      case RelOp::Ge: h = *a >= *b; break;
      case RelOp::Eq: h = *a == *b; break;
      case RelOp::Lt: h = *a < *b; break;
      case RelOp::Gt: h = *a > *b; break;
      case RelOp::Ne: h = *a != *b; break;
    }
    return h ? PredicateReduction::true_() : PredicateReduction::false_();
  }
  switch (op) {
    // x >= 3 becomes 3 <= x, so no normal form contains Ge, and the next case removes Gt in the
    // same way.
    case RelOp::Ge: return PredicateReduction::pred(Rel(r, RelOp::Le, l));
    case RelOp::Gt: return PredicateReduction::pred(Rel(r, RelOp::Lt, l));
    case RelOp::Eq:
    // Equality and inequality are symmetric, so the smaller operand goes first and a = b and b = a
    // become one tree.
    case RelOp::Ne: return PredicateReduction::pred(r < l ? Rel(r, op, l) : Rel(l, op, r));
    default: return PredicateReduction::pred(Rel(l, op, r));
  }
}

// Reduces a membership test on a canonical expression. A constant expression, an empty set and a
// one-element set each have a simpler form, tried in that order.
PredicateReduction ref_mem(ArithExpr e, MemOp op, const IntSet& set) {
  const bool in = op == MemOp::In;
  if (auto c = ref_constant(e))
    return set.contains(*c) == in ? PredicateReduction::true_() : PredicateReduction::false_();
  if (set.empty()) return in ? PredicateReduction::false_() : PredicateReduction::true_();
  // x in {-2} becomes an equality with -2. ref_term supplies the canonical spelling Neg(L(2)),
  // since ref_rel does not canonicalise its operands.
  if (set.size() == 1) return ref_rel(std::move(e), in ? RelOp::Eq : RelOp::Ne, ref_term(set.front()));
  return PredicateReduction::pred(Mem(std::move(e), op, set));
}

// Combines children that are already reduced: drops neutral ones, stops at a deciding one, splices
// nested junctions of the same kind and removes duplicates.
PredicateReduction ref_junction(std::vector<PredicateReduction> kids, bool conj) {
  std::vector<PredExpr> preds;
  for (auto& k : kids) {
    if (k.is_true()) {
      // True changes nothing in an And, but settles an Or at once; the test for false below
      // mirrors this.
      if (conj) continue;
      return PredicateReduction::true_();
    }
    if (k.is_false()) {
      if (!conj) continue;
      return PredicateReduction::false_();
    }
    const PredExpr& q = *k.get_pred();
    if (conj ? q.is<PredExpr::And>() : q.is<PredExpr::Or>()) {
      const auto& inner = conj ? *q.get_if<PredExpr::And>()->children : *q.get_if<PredExpr::Or>()->children;
      // One level of splicing is enough, because a reduced And holds no And directly, and likewise
      // for Or.
      preds.insert(preds.end(), inner.begin(), inner.end());
    } else {
      preds.push_back(q);
    }
  }
  std::sort(preds.begin(), preds.end());
  // unique removes only adjacent duplicates, so it depends on the sort before it.
  preds.erase(std::unique(preds.begin(), preds.end()), preds.end());
  // Nothing left means that every child was neutral or there were none, so the result is the
  // neutral value.
  if (preds.empty()) return conj ? PredicateReduction::true_() : PredicateReduction::false_();
  if (preds.size() == 1) return PredicateReduction::pred(preds.front());
  return PredicateReduction::pred(conj ? And(std::move(preds)) : Or(std::move(preds)));
}

// Declared ahead because ref_negate and ref_reduce call each other.
PredicateReduction ref_reduce(const PredExpr& p);

// The negation of a predicate in normal form: operands are not canonicalised again.
PredicateReduction ref_negate(const PredExpr& p) {
  // The negation of x <= 3 is x > 3, which ref_rel then turns into 3 < x.
  if (const auto* r = p.get_if<PredExpr::Rel>()) return ref_rel(r->lhs, vesk::ir::negated(r->op), r->rhs);
  if (const auto* m = p.get_if<PredExpr::Mem>()) return ref_mem(m->expr, vesk::ir::negated(m->op), m->set);
  if (const auto* n = p.get_if<PredExpr::Not>()) return ref_reduce(*n->operand);
  const bool conj = p.is<PredExpr::And>();
  std::vector<PredicateReduction> kids;
  for (const auto& k : conj ? *p.get_if<PredExpr::And>()->children : *p.get_if<PredExpr::Or>()->children)
    kids.push_back(ref_negate(k));
  // By De Morgan, negating every child also swaps And and Or, hence the inverted flag.
  return ref_junction(std::move(kids), !conj);
}

// Reduces an arbitrary predicate. Operands are canonicalised here, which is what lets ref_rel,
// ref_mem and ref_negate take them as they are.
PredicateReduction ref_reduce(const PredExpr& p) {
  if (const auto* r = p.get_if<PredExpr::Rel>()) return ref_rel(ref_canon(r->lhs), r->op, ref_canon(r->rhs));
  if (const auto* m = p.get_if<PredExpr::Mem>()) return ref_mem(ref_canon(m->expr), m->op, m->set);
  if (const auto* n = p.get_if<PredExpr::Not>()) {
    PredicateReduction q = ref_reduce(*n->operand);
    if (q.is_true()) return PredicateReduction::false_();
    if (q.is_false()) return PredicateReduction::true_();
    // The operand is reduced first and the negation then pushed down to its leaves, so no Not
    // survives in the result.
    return ref_negate(*q.get_pred());
  }
  const bool conj = p.is<PredExpr::And>();
  std::vector<PredicateReduction> kids;
  for (const auto& k : conj ? *p.get_if<PredExpr::And>()->children : *p.get_if<PredExpr::Or>()->children)
    kids.push_back(ref_reduce(k));
  return ref_junction(std::move(kids), conj);
}

// Requires the same tree as ref_canon, not merely an equivalent one, so a deliberate change to a
// canonical rule must be made in both places.
TEST(FormsProperty, CanonicalisationFollowsTheRulesAndNeverGrowsATree) {
  Gen g(0xc0de);
  for (int round = 0; round < 4000; ++round) {
    const ArithExpr e = g.arith(5);
    const ArithExpr got = canon_arith_expr(ArithExpr(e));
    ASSERT_EQ(got, ref_canon(e)) << debug(e);
    ASSERT_LE(got.height(), e.height()) << debug(e);
  }
}

TEST(FormsProperty, ReductionFollowsTheRulesAndNeverGrowsATree) {
  Gen g(0xbeef);
  for (int round = 0; round < 4000; ++round) {
    // Chains of negations over random predicates.
    PredExpr p = g.pred(4);
    // Adds zero to three negations, so both odd and even chains are covered.
    for (int i = g.pick(4); i > 0; --i) p = Not(std::move(p));
    const PredicateReduction got = reduce_pred_expr(PredExpr(p));
    ASSERT_EQ(got, ref_reduce(p)) << debug(p) << " gave " << debug(got);
    if (const PredExpr* q = got.get_pred()) {
      ASSERT_LE(q->height(), p.height()) << debug(p);
      // Negates the normal form directly, which tests negation apart from the reduction that
      // produced q.
      ASSERT_EQ(vesk::ir::negate_pred_expr(PredExpr(*q)), ref_negate(*q)) << debug(*q);
    }
  }
}

// Says whether a plain form contains v. Expressions and predicates have no such reading here, so
// they record a test failure.
bool admits(const NumForm& f, std::int64_t v) {
  switch (f.kind()) {
    case NumForm::Kind::Undetermined: return true;
    case NumForm::Kind::Lit: return *f.lit_value() == v;
    case NumForm::Kind::LitSet: return f.as_lit_set()->contains(v);
    case NumForm::Kind::RangeFrom: return v >= *f.as_range_from();
    // The upper bound is excluded, so RangeTo(5) ends at 4.
    case NumForm::Kind::RangeTo: return v < *f.as_range_to();
    default: ADD_FAILURE() << "not a plain form"; return false;
  }
}

// The plain forms against the sets they admit, on sample points that expose
// every difference between forms with bounds in [-5, 5].
TEST(FormsProperty, PlainLatticeAgreesWithAdmittedSets) {
  // The extremes stand for the unbounded ends of ranges, and -7 to 7 reaches past every bound
  // small can produce. From(5) and To(5), for example, are told apart at 4 and 5.
  std::vector<std::int64_t> samples{kMin, kMax};
  for (std::int64_t v = -7; v <= 7; ++v) samples.push_back(v);
  Gen g(0x777);
  for (int round = 0; round < 20000; ++round) {
    const NumForm a = g.plain();
    const NumForm b = g.plain();
    const auto m = vesk::ir::meet(a, b);
    const auto j = vesk::ir::join(a, b);
    // b_in_a starts true and is cleared by the first sample that b admits and a does not. It stays
    // true for an empty b, so the matches check also asks for b_nonempty.
    bool common = false, a_nonempty = false, b_nonempty = false, b_in_a = true;
    for (std::int64_t v : samples) {
      const bool in_a = admits(a, v), in_b = admits(b, v);
      common |= in_a && in_b;
      a_nonempty |= in_a;
      b_nonempty |= in_b;
      // Reads as an implication: if b admits v, a must admit it too.
      b_in_a &= !in_b || in_a;
      if (m) {
        ASSERT_EQ(admits(*m, v), in_a && in_b) << debug(a) << " meet " << debug(b) << " at " << v;
      }
      // Only one direction is checked because a join may admit more than its operands: Lit(5) with
      // From(3) gives U().
      if (in_a || in_b) {
        ASSERT_TRUE(admits(*j, v)) << debug(a) << " join " << debug(b) << " at " << v;
      }
    }
    // Forms that admit nothing (an empty set) meet nothing.
    ASSERT_EQ(m.has_value(), common) << debug(a) << " meet " << debug(b);
    ASSERT_EQ(vesk::ir::matches(a, b), b_nonempty && b_in_a) << debug(a) << " matches " << debug(b);
    // Equivalent means both empty, or both non-empty with equal normal forms. The lambda runs only
    // in the second case, because an empty form has no normal form to dereference.
    ASSERT_EQ(vesk::ir::equiv(a, b), a_nonempty == b_nonempty && (!a_nonempty || [&] {
                                       auto na = vesk::ir::normalize(NumForm(a));
                                       auto nb = vesk::ir::normalize(NumForm(b));
                                       return *na == *nb;
                                     }()));
  }
}

}  // namespace
