// ArithExpr's copy, ==, <=>, hash, Debug text and post-order walk: the base tree walker over
// the view below.
#include <compare>
#include <utility>

#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/forms/expr.hpp"

namespace vesk::ir {

// The view tells the generic walkers what is specific to ArithExpr: where a node's children are,
// and how to compare, hash, print and shape one node without them. The functions ending in _local
// look at a single node and leave its children to the walker.
struct ArithExprTree {
  using Tree = ArithExpr;
  using Kind = ArithExpr::Kind;

  // The alternative held, read without a check: kind() names it.
  template <class Alt, class N>
  static auto& alt(N& n) {
    // A wrong Alt would dereference null, so each call belongs under the matching case of a switch
    // on kind().
    return *std::get_if<Alt>(&n);
  }

  template <class E>  // ArithExpr or const ArithExpr
  [[gnu::always_inline]] static TreeChildren<E> children(E& e) {
    TreeChildren<E> c;
    auto& n = e.node_;
    switch (e.kind()) {
      case Kind::Lit:
      case Kind::Var: break;
      case Kind::Neg: c.one(*alt<ArithExpr::Neg>(n).operand); break;
      case Kind::Sum: c.list(*alt<ArithExpr::Sum>(n).terms); break;
      case Kind::Product: c.list(*alt<ArithExpr::Product>(n).factors); break;
      // The dividend goes in before the divisor, so the two operands keep distinct positions in a
      // walk.
      case Kind::Div: c.one(*alt<ArithExpr::Div>(n).dividend).one(*alt<ArithExpr::Div>(n).divisor); break;
      case Kind::Rem: c.one(*alt<ArithExpr::Rem>(n).dividend).one(*alt<ArithExpr::Rem>(n).divisor); break;
    }
    return c;
  }

  static std::size_t index(const ArithExpr& e) { return e.index(); }

  // Both nodes must hold the same alternative, because b's pointer is dereferenced untested. Inner
  // nodes report equal here, which leaves the decision to their children.
  static std::strong_ordering compare_local(const ArithExpr& a, const ArithExpr& b) {
    if (const auto* x = a.get_if<ArithExpr::Lit>()) return x->value <=> b.get_if<ArithExpr::Lit>()->value;
    if (const auto* x = a.get_if<ArithExpr::Var>()) return x->name <=> b.get_if<ArithExpr::Var>()->name;
    return std::strong_ordering::equal;
  }

  static bool equal_local(const ArithExpr& a, const ArithExpr& b) {
    // Height follows from a tree's structure, so different heights already prove the trees unequal
    // without a descent.
    if (a.height_ != b.height_) return false;
    if (const auto* x = a.get_if<ArithExpr::Lit>()) return x->value == b.get_if<ArithExpr::Lit>()->value;
    if (const auto* x = a.get_if<ArithExpr::Var>()) return x->name == b.get_if<ArithExpr::Var>()->name;
    return true;
  }

  static void hash_local(Hasher& h, const ArithExpr& e) {
    // Inner nodes add nothing here, as they have no data besides their children.
    if (const auto* x = e.get_if<ArithExpr::Lit>()) h.i64(x->value);
    if (const auto* x = e.get_if<ArithExpr::Var>()) h.text(x->name);
  }

  // Gives `to` the kind and child count of `from`, with placeholders where the children belong.
  // Leaves are copied whole.
  static void shell(const ArithExpr& from, ArithExpr& to) {
    using Kids = Box<std::vector<ArithExpr>>;
    auto one = [] { return Box<ArithExpr>(ArithExpr::placeholder()); };
    // Default-constructed expressions are placeholder literals; no copies.
    auto many = [](std::size_t k) { return Kids(std::vector<ArithExpr>(k)); };
    // Assigning node_ directly bypasses the constructors that compute a height, so it has to be
    // carried over by hand.
    to.height_ = from.height_;
    switch (from.kind()) {
      case Kind::Lit:
      case Kind::Var: to.node_ = from.node_; break;
      case Kind::Neg: to.node_ = ArithExpr::Neg{one()}; break;
      // A sum of three terms gets a vector of three placeholders, so the slots exist before any
      // term is copied.
      case Kind::Sum: to.node_ = ArithExpr::Sum{many(alt<ArithExpr::Sum>(from.node_).terms->size())}; break;
      case Kind::Product:
        to.node_ = ArithExpr::Product{many(alt<ArithExpr::Product>(from.node_).factors->size())};
        break;
      case Kind::Div: to.node_ = ArithExpr::Div{one(), one()}; break;
      case Kind::Rem: to.node_ = ArithExpr::Rem{one(), one()}; break;
    }
  }

  static void debug_head(DebugOut& out, const ArithExpr& e) {
    // Indexed by the variant index, so the order must follow the alternatives. The first two
    // entries hold their positions although leaves return before the lookup.
    static constexpr const char* names[] = {"Lit", "Var", "Neg", "Sum", "Product", "Div", "Rem"};
    if (const auto* x = e.get_if<ArithExpr::Lit>()) return out.tuple("Lit").item(x->value).finish();
    if (const auto* x = e.get_if<ArithExpr::Var>()) return out.tuple("Var").item(x->name).finish();
    out.raw(names[e.index()]);
  }
};

// The new object starts as a complete literal of height 1, so tree_copy has a valid node to
// overwrite.
ArithExpr::ArithExpr(const ArithExpr& o) : height_(1), node_(Lit{0}) { tree_copy<ArithExprTree>(o, *this); }

bool operator==(const ArithExpr& a, const ArithExpr& b) { return tree_equal<ArithExprTree>(a, b); }

std::strong_ordering operator<=>(const ArithExpr& a, const ArithExpr& b) { return tree_compare<ArithExprTree>(a, b); }

void ArithExpr::hash_feed(Hasher& h) const { tree_hash<ArithExprTree>(h, *this); }

void ArithExpr::debug_fmt(DebugOut& out) const { tree_debug<ArithExprTree>(out, *this); }

bool walk_post_order(const ArithExpr& root, TreeVisitor<const ArithExpr> visit) {
  return tree_post_order<ArithExprTree>(root, visit);
}

}  // namespace vesk::ir
