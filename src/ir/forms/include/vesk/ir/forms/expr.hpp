#pragma once
// Integer expressions over named variables (ArithExpr) and predicates over
// them (PredExpr).
//
// Both are tagged unions whose nodes own their children; `kind()` names the
// alternative. A node is built
// through its constructors, which record the tree's height; a tree higher than
// `max_expr_depth` is refused (the call stops), so that code walking a tree
// recursively has a bound. The operations here (copying, comparing, hashing,
// Debug text, normalising, folding) walk trees with explicit stacks (copying,
// comparing, hashing, Debug text and vesk::tree_fold through
// vesk/base/tree_walk.hpp, in arith_expr_tree.cpp and pred_expr_tree.cpp), and
// every child is held through a Box, so destroying a tree never recurses either.
//
// Order: by variant index first, then the payload member by member (integers
// signed, names by their bytes, vectors lexicographically with a proper prefix
// first). Equality is structural: Sum(x, 1) and Sum(1, x) differ; `equiv`
// compares normal forms.
//
// Hash stream (integers as 8 bytes little-endian): the variant index, then
//   ArithExpr  Lit the value; Var the name's bytes then 0xFF; Neg the operand;
//              Sum/Product the count then each element; Div/Rem dividend, divisor
//   PredExpr   Rel left, operator index, right; Mem expression, operator index,
//              set count and members; Not the operand; And/Or count, children.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/tree.hpp"
#include "vesk/ir/forms/int_set.hpp"
#include "vesk/ir/forms/operators.hpp"

namespace vesk::ir {

// The highest expression or predicate tree that can be built (a leaf has
// height 1). A negated literal, Neg(Lit(n)), is how a negative constant is
// written and counts as a leaf too, so normalising never makes a tree higher:
// every tree that can be built can be normalised. PredExpr counts the levels
// of its arithmetic operands.
inline constexpr std::uint32_t max_expr_depth = 10'000;

// The tree walker's view of each tree type (arith_expr_tree.cpp, pred_expr_tree.cpp).
struct ArithExprTree;
struct PredExprTree;

class ArithExpr : public TreeNodeAccess<ArithExpr> {
 public:
  struct Lit {
    std::int64_t value;
  };
  struct Var {
    std::string name;
  };
  struct Neg {
    Box<ArithExpr> operand;
  };
  struct Sum {
    Box<std::vector<ArithExpr>> terms;
  };
  struct Product {
    Box<std::vector<ArithExpr>> factors;
  };
  // Quotient truncated towards zero.
  struct Div {
    Box<ArithExpr> dividend;
    Box<ArithExpr> divisor;
  };
  // Remainder of the truncated division; it takes the sign of the dividend.
  struct Rem {
    Box<ArithExpr> dividend;
    Box<ArithExpr> divisor;
  };
  using Node = std::variant<Lit, Var, Neg, Sum, Product, Div, Rem>;
  enum class Kind : std::uint8_t { Lit, Var, Neg, Sum, Product, Div, Rem };
  static_assert(std::variant_size_v<Node> == 7, "Kind names every alternative of Node");

  ArithExpr() : ArithExpr(Lit{0}) {}
  ArithExpr(const ArithExpr& o);
  ArithExpr(ArithExpr&&) noexcept = default;
  ArithExpr& operator=(const ArithExpr& o);
  ArithExpr& operator=(ArithExpr&&) noexcept = default;
  ~ArithExpr() = default;
  ArithExpr(Lit n) : height_(1), node_(n) {}             // NOLINT: a variant converts to its union
  ArithExpr(Var n) : height_(1), node_(std::move(n)) {}  // NOLINT
  ArithExpr(Neg n);                                      // NOLINT
  ArithExpr(Sum n);                                      // NOLINT
  ArithExpr(Product n);                                  // NOLINT
  ArithExpr(Div n);                                      // NOLINT
  ArithExpr(Rem n);                                      // NOLINT

  static ArithExpr lit(std::int64_t value) { return Lit{value}; }
  static ArithExpr var(std::string name) { return Var{std::move(name)}; }
  static ArithExpr neg(ArithExpr operand);
  static ArithExpr sum(std::vector<ArithExpr> terms);
  static ArithExpr product(std::vector<ArithExpr> factors);
  static ArithExpr div(ArithExpr dividend, ArithExpr divisor);
  static ArithExpr rem(ArithExpr dividend, ArithExpr divisor);

  // node(), take() &&, index(), kind(), get_if<T>(), is<T>() and height()
  // (1 for a leaf: a literal, a variable or a negated literal) come from
  // TreeNodeAccess.
  static Kind kind_of(const Node& n) { return static_cast<Kind>(n.index()); }

  friend bool operator==(const ArithExpr& a, const ArithExpr& b);
  friend std::strong_ordering operator<=>(const ArithExpr& a, const ArithExpr& b);
  // The post-order walk behind vesk::tree_fold (arith_expr_tree.cpp).
  friend bool walk_post_order(const ArithExpr& root, TreeVisitor<const ArithExpr> visit);

  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

 private:
  friend struct ArithExprTree;
  friend class TreeNodeAccess<ArithExpr>;
  // A leaf standing in for a child until a copy fills it in.
  static ArithExpr placeholder();

  std::uint32_t height_;  // first: constructors measure the children before moving them in
  Node node_;
};

class PredExpr : public TreeNodeAccess<PredExpr> {
 public:
  struct Rel {
    ArithExpr lhs;
    RelOp op;
    ArithExpr rhs;
  };
  struct Mem {
    ArithExpr expr;
    MemOp op;
    IntSet set;
  };
  struct Not {
    Box<PredExpr> operand;
  };
  struct And {
    Box<std::vector<PredExpr>> children;
  };
  struct Or {
    Box<std::vector<PredExpr>> children;
  };
  using Node = std::variant<Rel, Mem, Not, And, Or>;
  enum class Kind : std::uint8_t { Rel, Mem, Not, And, Or };
  static_assert(std::variant_size_v<Node> == 5, "Kind names every alternative of Node");

  PredExpr(const PredExpr& o);
  PredExpr(PredExpr&&) noexcept = default;
  PredExpr& operator=(const PredExpr& o);
  PredExpr& operator=(PredExpr&&) noexcept = default;
  ~PredExpr() = default;
  PredExpr(Rel n);  // NOLINT: a variant converts to its union
  PredExpr(Mem n);  // NOLINT
  PredExpr(Not n);  // NOLINT
  PredExpr(And n);  // NOLINT
  PredExpr(Or n);   // NOLINT

  static PredExpr rel(ArithExpr lhs, RelOp op, ArithExpr rhs) { return Rel{std::move(lhs), op, std::move(rhs)}; }
  static PredExpr mem(ArithExpr expr, MemOp op, IntSet set) { return Mem{std::move(expr), op, std::move(set)}; }
  static PredExpr not_(PredExpr operand);
  static PredExpr and_(std::vector<PredExpr> children);
  static PredExpr or_(std::vector<PredExpr> children);

  static Kind kind_of(const Node& n) { return static_cast<Kind>(n.index()); }

  friend bool operator==(const PredExpr& a, const PredExpr& b);
  friend std::strong_ordering operator<=>(const PredExpr& a, const PredExpr& b);
  // The post-order walk behind vesk::tree_fold (pred_expr_tree.cpp).
  friend bool walk_post_order(const PredExpr& root, TreeVisitor<const PredExpr> visit);

  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

 private:
  friend struct PredExprTree;
  friend class TreeNodeAccess<PredExpr>;
  static PredExpr placeholder();

  std::uint32_t height_;  // first: constructors measure the children before moving them in
  Node node_;
};

}  // namespace vesk::ir
