/*
 * Builds arithmetic and predicate expression nodes and bounds their nesting. The static factories
 * box the operands and convert the node to an expression; the constructor chosen by that
 * conversion derives the height from the children's stored heights, so no subtree is walked again.
 * Copy assignment goes through a full temporary copy.
 */
#include "vesk/ir/forms/expr.hpp"

#include <algorithm>
#include <compare>

#include "vesk/base/stop.hpp"
#include "vesk/base/tree.hpp"

namespace vesk::ir {

namespace {

// The height of a node over children of height `below`; stops above the limit.
std::uint32_t over(std::uint32_t below) { return tree_height_over(below, max_expr_depth, "expression"); }

// An empty list gives 0, so a sum without terms is measured as a node over nothing.
template <class T>
std::uint32_t max_height(const std::vector<T>& items) {
  std::uint32_t h = 0;
  for (const auto& x : items) h = std::max(h, x.height());
  return h;
}

}  // namespace

// ---- ArithExpr ----

ArithExpr::ArithExpr(Neg n) : height_(n.operand->is<Lit>() ? 1 : over(n.operand->height())), node_(std::move(n)) {}
// The height is read from n before n is moved into node_. Members are initialised in declaration
// order, so height_ has to be declared ahead of node_.
ArithExpr::ArithExpr(Sum n) : height_(over(max_height(*n.terms))), node_(std::move(n)) {}
ArithExpr::ArithExpr(Product n) : height_(over(max_height(*n.factors))), node_(std::move(n)) {}
ArithExpr::ArithExpr(Div n) : height_(over(std::max(n.dividend->height(), n.divisor->height()))), node_(std::move(n)) {}
ArithExpr::ArithExpr(Rem n) : height_(over(std::max(n.dividend->height(), n.divisor->height()))), node_(std::move(n)) {}

// Negating a literal keeps height 1, so Neg(Lit(5)) is no deeper than Lit(5); a second Neg around
// it does add a level.
ArithExpr ArithExpr::neg(ArithExpr operand) { return Neg{Box<ArithExpr>(std::move(operand))}; }
ArithExpr ArithExpr::sum(std::vector<ArithExpr> terms) { return Sum{Box<std::vector<ArithExpr>>(std::move(terms))}; }
ArithExpr ArithExpr::product(std::vector<ArithExpr> factors) {
  return Product{Box<std::vector<ArithExpr>>(std::move(factors))};
}
ArithExpr ArithExpr::div(ArithExpr dividend, ArithExpr divisor) {
  return Div{Box<ArithExpr>(std::move(dividend)), Box<ArithExpr>(std::move(divisor))};
}
ArithExpr ArithExpr::rem(ArithExpr dividend, ArithExpr divisor) {
  return Rem{Box<ArithExpr>(std::move(dividend)), Box<ArithExpr>(std::move(divisor))};
}

ArithExpr ArithExpr::placeholder() { return Lit{0}; }

ArithExpr& ArithExpr::operator=(const ArithExpr& o) {
  // The copy is finished before the old tree is replaced, so o may be a part of this very
  // expression, such as its own operand.
  if (this != &o) *this = ArithExpr(o);
  return *this;
}

// ---- PredExpr ----

PredExpr::PredExpr(Rel n) : height_(over(std::max(n.lhs.height(), n.rhs.height()))), node_(std::move(n)) {}
// Predicate heights build on the arithmetic heights below them, so the depth limit covers the
// whole mixed tree.
PredExpr::PredExpr(Mem n) : height_(over(n.expr.height())), node_(std::move(n)) {}
// Unlike Neg over a literal, Not has no exemption and adds a level each time.
PredExpr::PredExpr(Not n) : height_(over(n.operand->height())), node_(std::move(n)) {}
PredExpr::PredExpr(And n) : height_(over(max_height(*n.children))), node_(std::move(n)) {}
PredExpr::PredExpr(Or n) : height_(over(max_height(*n.children))), node_(std::move(n)) {}

PredExpr PredExpr::not_(PredExpr operand) { return Not{Box<PredExpr>(std::move(operand))}; }
PredExpr PredExpr::and_(std::vector<PredExpr> children) { return And{Box<std::vector<PredExpr>>(std::move(children))}; }
PredExpr PredExpr::or_(std::vector<PredExpr> children) { return Or{Box<std::vector<PredExpr>>(std::move(children))}; }

// A comparison of two literals: it holds no heap storage, unlike an empty
// junction, so a copy allocates only what the copied tree holds.
PredExpr PredExpr::placeholder() { return Rel{ArithExpr::lit(0), RelOp::Le, ArithExpr::lit(0)}; }

PredExpr& PredExpr::operator=(const PredExpr& o) {
  // As in ArithExpr, copying first lets o be a child of this predicate.
  if (this != &o) *this = PredExpr(o);
  return *this;
}

}  // namespace vesk::ir
