// PredExpr's copy, ==, <=>, hash, Debug text and post-order walk: the base tree walker over
// the view below. The arithmetic operands of a comparison or a membership are
// the node's local data, walked by ArithExpr's own operations.
#include <compare>
#include <utility>

#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/forms/expr.hpp"

namespace vesk::ir {

// Tells the generic walker how to see one PredExpr node: its children, its index and its local
// data. The tree operations at the end of the file all go through it, so a new alternative has to
// be handled in each function here.
struct PredExprTree {
  using Tree = PredExpr;
  using Kind = PredExpr::Kind;

  // The alternative held, read without a check: kind() names it.
  template <class Alt, class N>
  static auto& alt(N& n) {
    // get_if gives null for an alternative that is not held, so callers must have switched on the
    // kind before this dereference.
    return *std::get_if<Alt>(&n);
  }

  // Comparisons and memberships are leaves: their ArithExpr operands are not PredExpr nodes and
  // are not reported as children.
  template <class P>  // PredExpr or const PredExpr
  [[gnu::always_inline]] static TreeChildren<P> children(P& p) {
    TreeChildren<P> c;
    auto& n = p.node_;
    switch (p.kind()) {
      case Kind::Rel:
      case Kind::Mem: break;
      case Kind::Not: c.one(*alt<PredExpr::Not>(n).operand); break;
      case Kind::And: c.list(*alt<PredExpr::And>(n).children); break;
      case Kind::Or: c.list(*alt<PredExpr::Or>(n).children); break;
    }
    return c;
  }

  static std::size_t index(const PredExpr& p) { return p.index(); }

  // Both nodes must hold the same alternative, because b's pointer is dereferenced untested. The
  // field order defines the sort order: left side, operator, then right side.
  static std::strong_ordering compare_local(const PredExpr& a, const PredExpr& b) {
    if (const auto* p = a.get_if<PredExpr::Rel>()) {
      const auto& q = *b.get_if<PredExpr::Rel>();
      if (auto c = p->lhs <=> q.lhs; c != 0) return c;
      if (auto c = p->op <=> q.op; c != 0) return c;
      return p->rhs <=> q.rhs;
    }
    if (const auto* p = a.get_if<PredExpr::Mem>()) {
      const auto& q = *b.get_if<PredExpr::Mem>();
      if (auto c = p->expr <=> q.expr; c != 0) return c;
      if (auto c = p->op <=> q.op; c != 0) return c;
      return p->set <=> q.set;
    }
    // Not, And and Or carry no local data, so any difference between them lies in their children.
    return std::strong_ordering::equal;
  }

  static bool equal_local(const PredExpr& a, const PredExpr& b) {
    // Different heights rule out equality before any operand is compared. The cheap operator test
    // comes first below for the same reason; unlike in compare_local, the order cannot change the
    // answer.
    if (a.height_ != b.height_) return false;
    if (const auto* p = a.get_if<PredExpr::Rel>()) {
      const auto& q = *b.get_if<PredExpr::Rel>();
      return p->op == q.op && p->lhs == q.lhs && p->rhs == q.rhs;
    }
    if (const auto* p = a.get_if<PredExpr::Mem>()) {
      const auto& q = *b.get_if<PredExpr::Mem>();
      return p->op == q.op && p->set == q.set && p->expr == q.expr;
    }
    return true;
  }

  // Feeds the operands and operator that equal_local compares, so nodes equal there feed the same
  // input. Connectives add nothing of their own.
  static void hash_local(Hasher& h, const PredExpr& p) {
    if (const auto* r = p.get_if<PredExpr::Rel>()) {
      r->lhs.hash_feed(h);
      ir::hash_feed(h, r->op);
      r->rhs.hash_feed(h);
    } else if (const auto* m = p.get_if<PredExpr::Mem>()) {
      m->expr.hash_feed(h);
      ir::hash_feed(h, m->op);
      m->set.hash_feed(h);
    }
  }

  // Gives the target the source's alternative and child count, but fills the child slots with
  // placeholders: an And of three children becomes an And of three placeholders. Leaves are copied
  // whole.
  static void shell(const PredExpr& from, PredExpr& to) {
    using Kids = Box<std::vector<PredExpr>>;
    auto many = [](std::size_t k) {
      std::vector<PredExpr> v;
      v.reserve(k);
      for (std::size_t i = 0; i < k; ++i) v.push_back(PredExpr::placeholder());
      return Kids(std::move(v));
    };
    // equal_local compares heights, so a copy without this one would not equal its source.
    to.height_ = from.height_;
    switch (from.kind()) {
      case Kind::Rel:
      case Kind::Mem: to.node_ = from.node_; break;
      case Kind::Not: to.node_ = PredExpr::Not{Box<PredExpr>(PredExpr::placeholder())}; break;
      case Kind::And: to.node_ = PredExpr::And{many(alt<PredExpr::And>(from.node_).children->size())}; break;
      case Kind::Or: to.node_ = PredExpr::Or{many(alt<PredExpr::Or>(from.node_).children->size())}; break;
    }
  }

  static void debug_head(DebugOut& out, const PredExpr& p) {
    // Looked up by index, so the names must stay in the order of the alternatives.
    static constexpr const char* names[] = {"Rel", "Mem", "Not", "And", "Or"};
    if (const auto* r = p.get_if<PredExpr::Rel>())
      return out.tuple("Rel").item(r->lhs).item(r->op).item(r->rhs).finish();
    if (const auto* m = p.get_if<PredExpr::Mem>())
      return out.tuple("Mem").item(m->expr).item(m->op).item(m->set).finish();
    out.raw(names[p.index()]);
  }
};

// Delegating to the placeholder constructor first makes this a complete object, so its destructor
// runs if the copy throws.
PredExpr::PredExpr(const PredExpr& o) : PredExpr(placeholder()) { tree_copy<PredExprTree>(o, *this); }

bool operator==(const PredExpr& a, const PredExpr& b) { return tree_equal<PredExprTree>(a, b); }

std::strong_ordering operator<=>(const PredExpr& a, const PredExpr& b) { return tree_compare<PredExprTree>(a, b); }

void PredExpr::hash_feed(Hasher& h) const { tree_hash<PredExprTree>(h, *this); }

void PredExpr::debug_fmt(DebugOut& out) const { tree_debug<PredExprTree>(out, *this); }

bool walk_post_order(const PredExpr& root, TreeVisitor<const PredExpr> visit) {
  return tree_post_order<PredExprTree>(root, visit);
}

}  // namespace vesk::ir
