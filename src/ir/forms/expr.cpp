#include "vesk/ir/forms/expr.hpp"

#include <algorithm>
#include <compare>

#include <boost/container/small_vector.hpp>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

// Work stacks of the tree walks: inline for the common small trees.
template <class T>
using Stack = boost::container::small_vector<T, 16>;

// The height of a node over children of height `below`; stops above the limit.
std::uint32_t over(std::uint32_t below) {
  if (below >= max_expr_depth) [[unlikely]]
    stopf("expression nested deeper than {} levels", max_expr_depth);
  return below + 1;
}

template <class T>
std::uint32_t max_height(const std::vector<T>& items) {
  std::uint32_t h = 0;
  for (const auto& x : items) h = std::max(h, x.height());
  return h;
}

// A lexicographic comparison of two sequences, run on a work stack: the pairs
// of common elements are pushed last-first, under a marker that compares the
// lengths once every common pair is equal (a proper prefix is smaller).
template <class T>
struct CompareItem {
  const T* x = nullptr;  // null: compare the lengths
  const T* y = nullptr;
  std::size_t len_x = 0, len_y = 0;
};

template <class T>
void push_sequence(Stack<CompareItem<T>>& todo, const std::vector<T>& a, const std::vector<T>& b) {
  todo.push_back({nullptr, nullptr, a.size(), b.size()});
  for (std::size_t i = std::min(a.size(), b.size()); i-- > 0;) todo.push_back({&a[i], &b[i]});
}

// Placeholder children for a node under copy; the walk fills them in.
template <class T>
Box<std::vector<T>> placeholders(std::size_t n, const T& leaf) {
  std::vector<T> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) v.push_back(leaf);
  return Box<std::vector<T>>(std::move(v));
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

// Copies node by node: each node is first built with placeholder children,
// then every (source child, copy child) pair is copied the same way.
ArithExpr::ArithExpr(const ArithExpr& o) : height_(1), node_(Lit{0}) {
  Stack<std::pair<const ArithExpr*, ArithExpr*>> todo;
  todo.push_back({&o, this});
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    dst->height_ = src->height_;
    switch (src->node_.index()) {
      case 0:
        dst->node_ = std::get<Lit>(src->node_);
        break;
      case 1:
        dst->node_ = std::get<Var>(src->node_);
        break;
      case 2: {
        dst->node_ = Neg{Box<ArithExpr>(placeholder())};
        todo.push_back({&*std::get<Neg>(src->node_).operand, &*std::get<Neg>(dst->node_).operand});
        break;
      }
      case 3:
      case 4: {
        const bool is_sum = src->node_.index() == 3;
        const auto& from = is_sum ? *std::get<Sum>(src->node_).terms : *std::get<Product>(src->node_).factors;
        if (is_sum)
          dst->node_ = Sum{placeholders<ArithExpr>(from.size(), placeholder())};
        else
          dst->node_ = Product{placeholders<ArithExpr>(from.size(), placeholder())};
        auto& to = is_sum ? *std::get<Sum>(dst->node_).terms : *std::get<Product>(dst->node_).factors;
        for (std::size_t i = 0; i < from.size(); ++i) todo.push_back({&from[i], &to[i]});
        break;
      }
      default: {
        const bool is_div = src->node_.index() == 5;
        const ArithExpr& a = is_div ? *std::get<Div>(src->node_).dividend : *std::get<Rem>(src->node_).dividend;
        const ArithExpr& b = is_div ? *std::get<Div>(src->node_).divisor : *std::get<Rem>(src->node_).divisor;
        if (is_div)
          dst->node_ = Div{Box<ArithExpr>(placeholder()), Box<ArithExpr>(placeholder())};
        else
          dst->node_ = Rem{Box<ArithExpr>(placeholder()), Box<ArithExpr>(placeholder())};
        ArithExpr& ca = is_div ? *std::get<Div>(dst->node_).dividend : *std::get<Rem>(dst->node_).dividend;
        ArithExpr& cb = is_div ? *std::get<Div>(dst->node_).divisor : *std::get<Rem>(dst->node_).divisor;
        todo.push_back({&a, &ca});
        todo.push_back({&b, &cb});
        break;
      }
    }
  }
}

ArithExpr& ArithExpr::operator=(const ArithExpr& o) {
  if (this != &o) *this = ArithExpr(o);
  return *this;
}

namespace {

// The two operands of a Div or Rem node.
std::pair<const ArithExpr*, const ArithExpr*> operands(const ArithExpr& e) {
  if (const auto* d = e.get_if<ArithExpr::Div>()) return {&*d->dividend, &*d->divisor};
  const auto& r = *e.get_if<ArithExpr::Rem>();
  return {&*r.dividend, &*r.divisor};
}

const std::vector<ArithExpr>& elements(const ArithExpr& e) {
  if (const auto* s = e.get_if<ArithExpr::Sum>()) return *s->terms;
  return *e.get_if<ArithExpr::Product>()->factors;
}

}  // namespace

std::strong_ordering operator<=>(const ArithExpr& a, const ArithExpr& b) {
  Stack<CompareItem<ArithExpr>> todo;
  todo.push_back({&a, &b});
  while (!todo.empty()) {
    const CompareItem<ArithExpr> it = todo.back();
    todo.pop_back();
    if (!it.x) {
      if (auto c = it.len_x <=> it.len_y; c != 0) return c;
      continue;
    }
    const ArithExpr& x = *it.x;
    const ArithExpr& y = *it.y;
    if (auto c = x.index() <=> y.index(); c != 0) return c;
    switch (x.index()) {
      case 0:
        if (auto c = x.get_if<ArithExpr::Lit>()->value <=> y.get_if<ArithExpr::Lit>()->value; c != 0) return c;
        break;
      case 1:
        if (auto c = x.get_if<ArithExpr::Var>()->name <=> y.get_if<ArithExpr::Var>()->name; c != 0) return c;
        break;
      case 2:
        todo.push_back({&*x.get_if<ArithExpr::Neg>()->operand, &*y.get_if<ArithExpr::Neg>()->operand});
        break;
      case 3:
      case 4:
        push_sequence(todo, elements(x), elements(y));
        break;
      default: {
        auto [xa, xb] = operands(x);
        auto [ya, yb] = operands(y);
        todo.push_back({xb, yb});
        todo.push_back({xa, ya});
        break;
      }
    }
  }
  return std::strong_ordering::equal;
}

bool operator==(const ArithExpr& a, const ArithExpr& b) {
  Stack<std::pair<const ArithExpr*, const ArithExpr*>> todo;
  todo.push_back({&a, &b});
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->index() != y->index() || x->height_ != y->height_) return false;
    switch (x->index()) {
      case 0:
        if (x->get_if<ArithExpr::Lit>()->value != y->get_if<ArithExpr::Lit>()->value) return false;
        break;
      case 1:
        if (x->get_if<ArithExpr::Var>()->name != y->get_if<ArithExpr::Var>()->name) return false;
        break;
      case 2:
        todo.push_back({&*x->get_if<ArithExpr::Neg>()->operand, &*y->get_if<ArithExpr::Neg>()->operand});
        break;
      case 3:
      case 4: {
        const auto& xs = elements(*x);
        const auto& ys = elements(*y);
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = xs.size(); i-- > 0;) todo.push_back({&xs[i], &ys[i]});
        break;
      }
      default: {
        auto [xa, xb] = operands(*x);
        auto [ya, yb] = operands(*y);
        todo.push_back({xb, yb});
        todo.push_back({xa, ya});
        break;
      }
    }
  }
  return true;
}

void ArithExpr::hash_feed(Hasher& h) const {
  Stack<const ArithExpr*> todo;
  todo.push_back(this);
  while (!todo.empty()) {
    const ArithExpr& e = *todo.back();
    todo.pop_back();
    h.variant(e.index());
    switch (e.index()) {
      case 0:
        h.i64(e.get_if<Lit>()->value);
        break;
      case 1:
        h.text(e.get_if<Var>()->name);
        break;
      case 2:
        todo.push_back(&*e.get_if<Neg>()->operand);
        break;
      case 3:
      case 4: {
        const auto& xs = elements(e);
        h.length(xs.size());
        for (std::size_t i = xs.size(); i-- > 0;) todo.push_back(&xs[i]);
        break;
      }
      default: {
        auto [a, b] = operands(e);
        todo.push_back(b);
        todo.push_back(a);
        break;
      }
    }
  }
}

void ArithExpr::debug_fmt(DebugOut& out) const {
  // Either a node to print or text to emit once its children are printed.
  Stack<std::pair<const ArithExpr*, const char*>> todo;
  todo.push_back({this, nullptr});
  while (!todo.empty()) {
    auto [e, text] = todo.back();
    todo.pop_back();
    if (!e) {
      out.raw(text);
      continue;
    }
    switch (e->index()) {
      case 0:
        out.tuple("Lit").item(e->get_if<Lit>()->value).finish();
        break;
      case 1:
        out.tuple("Var").item(e->get_if<Var>()->name).finish();
        break;
      case 2:
        out.raw("Neg(");
        todo.push_back({nullptr, ")"});
        todo.push_back({&*e->get_if<Neg>()->operand, nullptr});
        break;
      case 3:
      case 4: {
        out.raw(e->index() == 3 ? "Sum([" : "Product([");
        todo.push_back({nullptr, "])"});
        const auto& xs = elements(*e);
        for (std::size_t i = xs.size(); i-- > 0;) {
          todo.push_back({&xs[i], nullptr});
          if (i) todo.push_back({nullptr, ", "});
        }
        break;
      }
      default: {
        out.raw(e->index() == 5 ? "Div(" : "Rem(");
        auto [a, b] = operands(*e);
        todo.push_back({nullptr, ")"});
        todo.push_back({b, nullptr});
        todo.push_back({nullptr, ", "});
        todo.push_back({a, nullptr});
        break;
      }
    }
  }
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

namespace {

const std::vector<PredExpr>& children(const PredExpr& p) {
  if (const auto* a = p.get_if<PredExpr::And>()) return *a->children;
  return *p.get_if<PredExpr::Or>()->children;
}

}  // namespace

PredExpr::PredExpr(const PredExpr& o) : PredExpr(placeholder()) {
  Stack<std::pair<const PredExpr*, PredExpr*>> todo;
  todo.push_back({&o, this});
  while (!todo.empty()) {
    auto [src, dst] = todo.back();
    todo.pop_back();
    dst->height_ = src->height_;
    switch (src->node_.index()) {
      case 0:
        dst->node_ = std::get<Rel>(src->node_);
        break;
      case 1:
        dst->node_ = std::get<Mem>(src->node_);
        break;
      case 2:
        dst->node_ = Not{Box<PredExpr>(placeholder())};
        todo.push_back({&*std::get<Not>(src->node_).operand, &*std::get<Not>(dst->node_).operand});
        break;
      default: {
        const bool is_and = src->node_.index() == 3;
        const auto& from = children(*src);
        if (is_and)
          dst->node_ = And{placeholders<PredExpr>(from.size(), placeholder())};
        else
          dst->node_ = Or{placeholders<PredExpr>(from.size(), placeholder())};
        auto& to = is_and ? *std::get<And>(dst->node_).children : *std::get<Or>(dst->node_).children;
        for (std::size_t i = 0; i < from.size(); ++i) todo.push_back({&from[i], &to[i]});
        break;
      }
    }
  }
}

PredExpr& PredExpr::operator=(const PredExpr& o) {
  if (this != &o) *this = PredExpr(o);
  return *this;
}

std::strong_ordering operator<=>(const PredExpr& a, const PredExpr& b) {
  Stack<CompareItem<PredExpr>> todo;
  todo.push_back({&a, &b});
  while (!todo.empty()) {
    const CompareItem<PredExpr> it = todo.back();
    todo.pop_back();
    if (!it.x) {
      if (auto c = it.len_x <=> it.len_y; c != 0) return c;
      continue;
    }
    const PredExpr& x = *it.x;
    const PredExpr& y = *it.y;
    if (auto c = x.index() <=> y.index(); c != 0) return c;
    switch (x.index()) {
      case 0: {
        const auto& p = *x.get_if<PredExpr::Rel>();
        const auto& q = *y.get_if<PredExpr::Rel>();
        if (auto c = p.lhs <=> q.lhs; c != 0) return c;
        if (auto c = p.op <=> q.op; c != 0) return c;
        if (auto c = p.rhs <=> q.rhs; c != 0) return c;
        break;
      }
      case 1: {
        const auto& p = *x.get_if<PredExpr::Mem>();
        const auto& q = *y.get_if<PredExpr::Mem>();
        if (auto c = p.expr <=> q.expr; c != 0) return c;
        if (auto c = p.op <=> q.op; c != 0) return c;
        if (auto c = p.set <=> q.set; c != 0) return c;
        break;
      }
      case 2:
        todo.push_back({&*x.get_if<PredExpr::Not>()->operand, &*y.get_if<PredExpr::Not>()->operand});
        break;
      default:
        push_sequence(todo, children(x), children(y));
        break;
    }
  }
  return std::strong_ordering::equal;
}

bool operator==(const PredExpr& a, const PredExpr& b) {
  Stack<std::pair<const PredExpr*, const PredExpr*>> todo;
  todo.push_back({&a, &b});
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x->index() != y->index() || x->height_ != y->height_) return false;
    switch (x->index()) {
      case 0: {
        const auto& p = *x->get_if<PredExpr::Rel>();
        const auto& q = *y->get_if<PredExpr::Rel>();
        if (p.op != q.op || p.lhs != q.lhs || p.rhs != q.rhs) return false;
        break;
      }
      case 1: {
        const auto& p = *x->get_if<PredExpr::Mem>();
        const auto& q = *y->get_if<PredExpr::Mem>();
        if (p.op != q.op || p.set != q.set || p.expr != q.expr) return false;
        break;
      }
      case 2:
        todo.push_back({&*x->get_if<PredExpr::Not>()->operand, &*y->get_if<PredExpr::Not>()->operand});
        break;
      default: {
        const auto& xs = children(*x);
        const auto& ys = children(*y);
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = xs.size(); i-- > 0;) todo.push_back({&xs[i], &ys[i]});
        break;
      }
    }
  }
  return true;
}

void PredExpr::hash_feed(Hasher& h) const {
  Stack<const PredExpr*> todo;
  todo.push_back(this);
  while (!todo.empty()) {
    const PredExpr& p = *todo.back();
    todo.pop_back();
    h.variant(p.index());
    switch (p.index()) {
      case 0: {
        const auto& r = *p.get_if<Rel>();
        r.lhs.hash_feed(h);
        ir::hash_feed(h, r.op);
        r.rhs.hash_feed(h);
        break;
      }
      case 1: {
        const auto& m = *p.get_if<Mem>();
        m.expr.hash_feed(h);
        ir::hash_feed(h, m.op);
        m.set.hash_feed(h);
        break;
      }
      case 2:
        todo.push_back(&*p.get_if<Not>()->operand);
        break;
      default: {
        const auto& xs = children(p);
        h.length(xs.size());
        for (std::size_t i = xs.size(); i-- > 0;) todo.push_back(&xs[i]);
        break;
      }
    }
  }
}

void PredExpr::debug_fmt(DebugOut& out) const {
  Stack<std::pair<const PredExpr*, const char*>> todo;
  todo.push_back({this, nullptr});
  while (!todo.empty()) {
    auto [p, text] = todo.back();
    todo.pop_back();
    if (!p) {
      out.raw(text);
      continue;
    }
    switch (p->index()) {
      case 0: {
        const auto& r = *p->get_if<Rel>();
        out.tuple("Rel").item(r.lhs).item(r.op).item(r.rhs).finish();
        break;
      }
      case 1: {
        const auto& m = *p->get_if<Mem>();
        out.tuple("Mem").item(m.expr).item(m.op).item(m.set).finish();
        break;
      }
      case 2:
        out.raw("Not(");
        todo.push_back({nullptr, ")"});
        todo.push_back({&*p->get_if<Not>()->operand, nullptr});
        break;
      default: {
        out.raw(p->index() == 3 ? "And([" : "Or([");
        todo.push_back({nullptr, "])"});
        const auto& xs = children(*p);
        for (std::size_t i = xs.size(); i-- > 0;) {
          todo.push_back({&xs[i], nullptr});
          if (i) todo.push_back({nullptr, ", "});
        }
        break;
      }
    }
  }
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

void debug_fmt(DebugOut& out, RelOp op) {
  static constexpr const char* names[] = {"Le", "Ge", "Eq", "Lt", "Gt", "Ne"};
  const auto i = static_cast<std::size_t>(op);
  check(i < 6, "invalid relation operator");
  out.raw(names[i]);
}

void debug_fmt(DebugOut& out, MemOp op) { out.raw(op == MemOp::In ? "In" : "NotIn"); }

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
