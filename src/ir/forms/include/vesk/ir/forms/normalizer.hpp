#pragma once
// The normaliser of numeric expressions and predicates.
//
// canon_arith_expr flattens nested sums and products, folds constants (64-bit,
// wrapping) and sorts terms; reduce_pred_expr decides constant comparisons and
// memberships, pushes negation down to the comparisons and memberships, and
// flattens, sorts and deduplicates junctions. Nothing else: like terms are not
// collected (x + x stays), nothing cancels (x - x stays), negation and products
// are not distributed over sums, division by one stays, relations are not
// merged.
//
// Normal form of ArithExpr:
// - a constant c is Lit(c) for c >= 0 and for the one constant that cannot be
//   negated, INT64_MIN; Neg(Lit(-c)) for every other c < 0;
// - a Neg holds neither Lit(0), nor Lit(INT64_MIN), nor another Neg: the only
//   constant it holds is a positive literal, as the writing of a negative one;
// - a Sum has at least two terms, no Sum among them, at most one constant and
//   not zero; a Product at least two factors, no Product among them, at most
//   one constant and neither 0 nor 1; both sorted ascending;
// - Div and Rem hold canonical operands that are not both constant, unless the
//   divisor is 0 or the pair is INT64_MIN / -1: these stay unevaluated.
//
// Normal form of a predicate: no Not; Rel only with Le, Lt, Eq, Ne, operands
// not both constant, and for Eq and Ne the smaller operand on the left; Mem of
// a non-constant expression and a set of two or more; And and Or of two or more
// children, none a junction of the same kind, sorted and without duplicates.
//
// Every function consumes its arguments and builds the result from their parts.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/ir/forms/expr.hpp"
#include "vesk/ir/forms/int_set.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/operators.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

// A reduced predicate: always true, never true, or a predicate in normal form.
struct PredicateReduction {
  struct True {};
  struct False {};
  struct Pred {
    PredExpr pred;
  };
  std::variant<True, False, Pred> v;

  static PredicateReduction true_() { return {True{}}; }
  static PredicateReduction false_() { return {False{}}; }
  static PredicateReduction pred(PredExpr p) { return {Pred{std::move(p)}}; }

  bool is_true() const { return std::holds_alternative<True>(v); }
  bool is_false() const { return std::holds_alternative<False>(v); }
  const PredExpr* get_pred() const {
    const auto* p = std::get_if<Pred>(&v);
    return p ? &p->pred : nullptr;
  }

  friend bool operator==(const PredicateReduction& a, const PredicateReduction& b);
  void debug_fmt(DebugOut& out) const;
};

// The value of a canonical constant: Lit(v) is v, Neg(Lit(v)) is -v (wrapping).
std::optional<std::int64_t> constant_value(const ArithExpr& e);
// The canonical writing of the constant c.
ArithExpr constant_term(std::int64_t c);

ArithExpr canon_arith_expr(ArithExpr&& e);
// Appends the non-constant canonical terms of `elements` to `terms`, flattening
// nested sums, and adds the constants to `acc` (wrapping).
void flatten_sum(std::vector<ArithExpr>&& elements, std::vector<ArithExpr>& terms, std::int64_t& acc);
// The same for products, multiplying the constants into `acc`.
void flatten_product(std::vector<ArithExpr>&& elements, std::vector<ArithExpr>& factors, std::int64_t& acc);
// Quotient (remainder false) or remainder (true) of canonical operands.
ArithExpr canon_div_rem(ArithExpr&& dividend, ArithExpr&& divisor, bool remainder);

PredicateReduction reduce_pred_expr(PredExpr&& p);
// The reduction of the negation of a predicate in normal form.
PredicateReduction negate_pred_expr(PredExpr&& p);
PredicateReduction canon_rel(ArithExpr&& lhs, RelOp op, ArithExpr&& rhs);
PredicateReduction canon_mem(ArithExpr&& expr, MemOp op, IntSet&& set);
// A conjunction (true) or disjunction (false) of reduced children.
PredicateReduction canon_junction_forms(std::vector<PredicateReduction>&& children, bool conjunction);

// Empty: none; one member: Lit; more: LitSet.
std::optional<NumForm> lift_set(IntSet&& set);
// Empty: Undetermined; one member: Lit; more: LitSet.
NumForm litset_or_lit(IntSet&& set);

// ArithExpr as a form on its own: normalising never fails.
Normalized<ArithExpr> normalize(ArithExpr&& e);
// A literal (or a Var) comes back borrowed when already canonical.
Normalized<MaybeOwned<ArithExpr>> normalized(const ArithExpr& e);
bool equiv(const ArithExpr& a, const ArithExpr& b);

}  // namespace vesk::ir
