#include "vesk/ir/forms/expr.hpp"

#include <algorithm>
#include <compare>

#include "vesk/base/stop.hpp"
#include "vesk/base/tree.hpp"

namespace vesk::ir {

namespace {

// The height of a node over children of height `below`; stops above the limit.
std::uint32_t over(std::uint32_t below) { return tree_height_over(below, max_expr_depth, "expression"); }

template <class T>
std::uint32_t max_height(const std::vector<T>& items) {
  std::uint32_t h = 0;
  for (const auto& x : items) h = std::max(h, x.height());
  return h;
}

}  // namespace

// ---- ArithExpr ----

ArithExpr::ArithExpr(Neg n)
    : height_(n.operand->is<Lit>() ? 1 : over(n.operand->height())), node_(std::move(n)) {}
ArithExpr::ArithExpr(Sum n) : height_(over(max_height(*n.terms))), node_(std::move(n)) {}
ArithExpr::ArithExpr(Product n) : height_(over(max_height(*n.factors))), node_(std::move(n)) {}
ArithExpr::ArithExpr(Div n)
    : height_(over(std::max(n.dividend->height(), n.divisor->height()))), node_(std::move(n)) {}
ArithExpr::ArithExpr(Rem n)
    : height_(over(std::max(n.dividend->height(), n.divisor->height()))), node_(std::move(n)) {}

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
  if (this != &o) *this = ArithExpr(o);
  return *this;
}

// ---- PredExpr ----

PredExpr::PredExpr(Rel n) : height_(over(std::max(n.lhs.height(), n.rhs.height()))), node_(std::move(n)) {}
PredExpr::PredExpr(Mem n) : height_(over(n.expr.height())), node_(std::move(n)) {}
PredExpr::PredExpr(Not n) : height_(over(n.operand->height())), node_(std::move(n)) {}
PredExpr::PredExpr(And n) : height_(over(max_height(*n.children))), node_(std::move(n)) {}
PredExpr::PredExpr(Or n) : height_(over(max_height(*n.children))), node_(std::move(n)) {}

PredExpr PredExpr::not_(PredExpr operand) { return Not{Box<PredExpr>(std::move(operand))}; }
PredExpr PredExpr::and_(std::vector<PredExpr> children) {
  return And{Box<std::vector<PredExpr>>(std::move(children))};
}
PredExpr PredExpr::or_(std::vector<PredExpr> children) { return Or{Box<std::vector<PredExpr>>(std::move(children))}; }

// A comparison of two literals: it holds no heap storage, unlike an empty
// junction, so a copy allocates only what the copied tree holds.
PredExpr PredExpr::placeholder() { return Rel{ArithExpr::lit(0), RelOp::Le, ArithExpr::lit(0)}; }

PredExpr& PredExpr::operator=(const PredExpr& o) {
  if (this != &o) *this = PredExpr(o);
  return *this;
}

// ---- operators and sets ----

const char* symbol(RelOp op) {
  switch (op) {
    case RelOp::Le: return "<=";
    case RelOp::Ge: return ">=";
    case RelOp::Eq: return "==";
    case RelOp::Lt: return "<";
    case RelOp::Gt: return ">";
    case RelOp::Ne: return "!=";
  }
  stop("invalid relation operator");
}

RelOp negated(RelOp op) {
  switch (op) {
    case RelOp::Le: return RelOp::Gt;
    case RelOp::Ge: return RelOp::Lt;
    case RelOp::Eq: return RelOp::Ne;
    case RelOp::Lt: return RelOp::Ge;
    case RelOp::Gt: return RelOp::Le;
    case RelOp::Ne: return RelOp::Eq;
  }
  stop("invalid relation operator");
}

MemOp negated(MemOp op) { return op == MemOp::In ? MemOp::NotIn : MemOp::In; }

IntSet IntSet::from_sorted_unique(std::vector<std::int64_t> values) {
  check(std::ranges::adjacent_find(values, std::ranges::greater_equal{}) == values.end(),
        "set members out of order");
  IntSet s;
  s.v_ = std::move(values);
  return s;
}

bool IntSet::insert(std::int64_t x) {
  auto it = std::ranges::lower_bound(v_, x);
  if (it != v_.end() && *it == x) return false;
  v_.insert(it, x);
  return true;
}

void IntSet::debug_fmt(DebugOut& out) const {
  out.raw("{");
  for (std::size_t i = 0; i < v_.size(); ++i) {
    if (i) out.raw(", ");
    out.signed_integer(v_[i]);
  }
  out.raw("}");
}

IntSet intersection(const IntSet& a, const IntSet& b) {
  std::vector<std::int64_t> out;
  std::ranges::set_intersection(a, b, std::back_inserter(out));
  return IntSet::from_sorted_unique(std::move(out));
}

IntSet set_union(const IntSet& a, const IntSet& b) {
  std::vector<std::int64_t> out;
  out.reserve(a.size() + b.size());
  std::ranges::set_union(a, b, std::back_inserter(out));
  return IntSet::from_sorted_unique(std::move(out));
}

bool intersects(const IntSet& a, const IntSet& b) {
  auto i = a.begin(), j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j)
      ++i;
    else if (*j < *i)
      ++j;
    else
      return true;
  }
  return false;
}

bool is_subset(const IntSet& a, const IntSet& b) { return std::ranges::includes(b, a); }

}  // namespace vesk::ir
