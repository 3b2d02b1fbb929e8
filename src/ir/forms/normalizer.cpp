#include "vesk/ir/forms/normalizer.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"

namespace vesk::ir {

namespace {

// Sorts ascending; equal elements are equal values, so any sort will do.
template <class T>
void sort_terms(std::vector<T>& v) {
  std::ranges::sort(v, [](const T& a, const T& b) { return a < b; });
}

bool holds(std::int64_t a, RelOp op, std::int64_t b) {
  switch (op) {
    case RelOp::Le: return a <= b;
    case RelOp::Ge: return a >= b;
    case RelOp::Eq: return a == b;
    case RelOp::Lt: return a < b;
    case RelOp::Gt: return a > b;
    case RelOp::Ne: return a != b;
  }
  stop("invalid relation operator");
}

// Adds one canonical element to the terms of a sum (or the factors of a
// product) being built: a nested junction of the same kind contributes its
// terms, which are canonical and hold at most one constant; constants fold
// into `acc`.
template <class Junction>
void absorb(ArithExpr&& c, std::vector<ArithExpr>& terms, std::int64_t& acc) {
  constexpr bool is_sum = std::is_same_v<Junction, ArithExpr::Sum>;
  auto fold = [&acc](std::int64_t k) { acc = is_sum ? wrapping_add(acc, k) : wrapping_mul(acc, k); };
  if (c.is<Junction>()) {
    auto node = std::move(c).take();
    auto& inner = [&]() -> std::vector<ArithExpr>& {
      if constexpr (is_sum)
        return *std::get<ArithExpr::Sum>(node).terms;
      else
        return *std::get<ArithExpr::Product>(node).factors;
    }();
    for (auto& t : inner) {
      if (auto k = constant_value(t))
        fold(*k);
      else
        terms.push_back(std::move(t));
    }
  } else if (auto k = constant_value(c)) {
    fold(*k);
  } else {
    terms.push_back(std::move(c));
  }
}

// The canonical sum or product of canonical elements.
ArithExpr finish_junction(std::vector<ArithExpr>&& elements, bool is_sum) {
  std::vector<ArithExpr> terms;
  terms.reserve(elements.size());
  std::int64_t acc = is_sum ? 0 : 1;
  for (auto& e : elements) {
    if (is_sum)
      absorb<ArithExpr::Sum>(std::move(e), terms, acc);
    else
      absorb<ArithExpr::Product>(std::move(e), terms, acc);
  }
  // A zero factor wipes every other factor, symbolic ones included.
  if (!is_sum && acc == 0) return ArithExpr::lit(0);
  if (acc != (is_sum ? 0 : 1)) terms.push_back(constant_term(acc));
  sort_terms(terms);
  if (terms.empty()) return ArithExpr::lit(is_sum ? 0 : 1);
  if (terms.size() == 1) return std::move(terms.front());
  return is_sum ? ArithExpr::sum(std::move(terms)) : ArithExpr::product(std::move(terms));
}

// The number of children of a node, and child i as a slot that can be
// rewritten in place.
std::size_t child_count(const ArithExpr::Node& node) {
  using K = ArithExpr::Kind;
  switch (ArithExpr::kind_of(node)) {
    case K::Lit:
    case K::Var: return 0;
    case K::Neg: return 1;
    case K::Sum: return std::get<ArithExpr::Sum>(node).terms->size();
    case K::Product: return std::get<ArithExpr::Product>(node).factors->size();
    case K::Div:
    case K::Rem: return 2;
  }
  stop("invalid expression node");
}

ArithExpr* child_at(ArithExpr::Node& node, std::size_t i) {
  using K = ArithExpr::Kind;
  switch (ArithExpr::kind_of(node)) {
    case K::Lit:
    case K::Var: break;
    case K::Neg: return &*std::get<ArithExpr::Neg>(node).operand;
    case K::Sum: return &(*std::get<ArithExpr::Sum>(node).terms)[i];
    case K::Product: return &(*std::get<ArithExpr::Product>(node).factors)[i];
    case K::Div: return i == 0 ? &*std::get<ArithExpr::Div>(node).dividend : &*std::get<ArithExpr::Div>(node).divisor;
    case K::Rem: return i == 0 ? &*std::get<ArithExpr::Rem>(node).dividend : &*std::get<ArithExpr::Rem>(node).divisor;
  }
  stop("expression node without children");
}

Box<std::vector<ArithExpr>>& inner_of(ArithExpr::Sum& j) { return j.terms; }
Box<std::vector<ArithExpr>>& inner_of(ArithExpr::Product& j) { return j.factors; }
Box<std::vector<PredExpr>>& inner_of(PredExpr::And& j) { return j.children; }
Box<std::vector<PredExpr>>& inner_of(PredExpr::Or& j) { return j.children; }

// Splices the elements of nested junctions of the same kind (`Junction`) into
// one list, unnormalised: canonicalising a nested junction first would give
// the same terms and constant, at the cost of a sort per level.
template <class Junction, class T>
void splice_nested(std::vector<T>& elements) {
  auto nested = [](const T& x) { return x.template is<Junction>(); };
  if (std::ranges::none_of(elements, nested)) return;
  std::vector<T> out;
  std::vector<std::vector<T>> pending;
  pending.push_back(std::move(elements));
  while (!pending.empty()) {
    std::vector<T> v = std::move(pending.back());
    pending.pop_back();
    for (auto& x : v) {
      if (nested(x)) {
        auto node = std::move(x).take();
        pending.push_back(std::move(*inner_of(std::get<Junction>(node))));
      } else {
        out.push_back(std::move(x));
      }
    }
  }
  elements = std::move(out);
}

void splice_arith(ArithExpr::Node& node) {
  if (auto* s = std::get_if<ArithExpr::Sum>(&node)) splice_nested<ArithExpr::Sum>(*s->terms);
  if (auto* p = std::get_if<ArithExpr::Product>(&node)) splice_nested<ArithExpr::Product>(*p->factors);
}

// The canonical form of a node whose children are all canonical.
ArithExpr combine(ArithExpr::Node&& node) {
  using K = ArithExpr::Kind;
  switch (ArithExpr::kind_of(node)) {
    case K::Lit: return constant_term(std::get<ArithExpr::Lit>(node).value);
    case K::Var: return std::move(std::get<ArithExpr::Var>(node));
    case K::Neg: {
      ArithExpr c = std::move(std::get<ArithExpr::Neg>(node).operand).take();
      if (auto k = constant_value(c)) return constant_term(wrapping_neg(*k));
      if (c.is<ArithExpr::Neg>()) {
        auto inner = std::move(c).take();
        return std::move(std::get<ArithExpr::Neg>(inner).operand).take();
      }
      return ArithExpr::neg(std::move(c));
    }
    case K::Sum: return finish_junction(std::move(*std::get<ArithExpr::Sum>(node).terms), true);
    case K::Product: return finish_junction(std::move(*std::get<ArithExpr::Product>(node).factors), false);
    case K::Div: {
      auto& d = std::get<ArithExpr::Div>(node);
      return canon_div_rem(std::move(d.dividend).take(), std::move(d.divisor).take(), false);
    }
    case K::Rem: {
      auto& r = std::get<ArithExpr::Rem>(node);
      return canon_div_rem(std::move(r.dividend).take(), std::move(r.divisor).take(), true);
    }
  }
  stop("invalid expression node");
}

PredExpr rel(ArithExpr&& l, RelOp op, ArithExpr&& r) { return PredExpr::rel(std::move(l), op, std::move(r)); }

}  // namespace

std::optional<std::int64_t> constant_value(const ArithExpr& e) {
  if (const auto* l = e.get_if<ArithExpr::Lit>()) return l->value;
  if (const auto* n = e.get_if<ArithExpr::Neg>())
    if (const auto* l = n->operand->get_if<ArithExpr::Lit>()) return wrapping_neg(l->value);
  return std::nullopt;
}

ArithExpr constant_term(std::int64_t c) {
  // INT64_MIN is its own negation: it stays a literal, so the normal form is
  // a fixed point.
  if (c >= 0 || c == INT64_MIN) return ArithExpr::lit(c);
  return ArithExpr::neg(ArithExpr::lit(-c));
}

// Post-order on a work stack: a node is combined once all its children have
// been canonicalised in place, and its result replaces it in its parent.
ArithExpr canon_arith_expr(ArithExpr&& e) {
  if (e.is<ArithExpr::Lit>() || e.is<ArithExpr::Var>()) return combine(std::move(e).take());
  struct Frame {
    ArithExpr::Node node;
    ArithExpr* dest;
    std::size_t next = 0;
  };
  ArithExpr result;
  std::vector<Frame> frames;
  frames.push_back({std::move(e).take(), &result});
  splice_arith(frames.back().node);
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next < child_count(f.node)) {
      ArithExpr* child = child_at(f.node, f.next++);
      if (child->is<ArithExpr::Lit>() || child->is<ArithExpr::Var>()) {
        *child = combine(std::move(*child).take());
        continue;
      }
      frames.push_back({std::move(*child).take(), child});  // `f` is stale from here
      splice_arith(frames.back().node);
      continue;
    }
    ArithExpr* dest = f.dest;
    ArithExpr out = combine(std::move(f.node));
    frames.pop_back();
    *dest = std::move(out);
  }
  return result;
}

void flatten_sum(std::vector<ArithExpr>&& elements, std::vector<ArithExpr>& terms, std::int64_t& acc) {
  for (auto& e : elements) absorb<ArithExpr::Sum>(canon_arith_expr(std::move(e)), terms, acc);
}

void flatten_product(std::vector<ArithExpr>&& elements, std::vector<ArithExpr>& factors, std::int64_t& acc) {
  for (auto& e : elements) absorb<ArithExpr::Product>(canon_arith_expr(std::move(e)), factors, acc);
}

ArithExpr canon_div_rem(ArithExpr&& dividend, ArithExpr&& divisor, bool remainder) {
  auto p = constant_value(dividend);
  auto q = constant_value(divisor);
  if (p && q) {
    // A zero divisor and INT64_MIN / -1 have no 64-bit result: they stay
    // unevaluated.
    auto r = remainder ? checked_rem(*p, *q) : checked_div(*p, *q);
    if (r) return constant_term(*r);
  }
  return remainder ? ArithExpr::rem(std::move(dividend), std::move(divisor))
                   : ArithExpr::div(std::move(dividend), std::move(divisor));
}

PredicateReduction canon_rel(ArithExpr&& lhs, RelOp op, ArithExpr&& rhs) {
  auto a = constant_value(lhs);
  auto b = constant_value(rhs);
  if (a && b) return holds(*a, op, *b) ? PredicateReduction::true_() : PredicateReduction::false_();
  switch (op) {
    case RelOp::Le:
    case RelOp::Lt: return PredicateReduction::pred(rel(std::move(lhs), op, std::move(rhs)));
    case RelOp::Ge: return PredicateReduction::pred(rel(std::move(rhs), RelOp::Le, std::move(lhs)));
    case RelOp::Gt: return PredicateReduction::pred(rel(std::move(rhs), RelOp::Lt, std::move(lhs)));
    case RelOp::Eq:
    case RelOp::Ne:
      if (rhs < lhs) return PredicateReduction::pred(rel(std::move(rhs), op, std::move(lhs)));
      return PredicateReduction::pred(rel(std::move(lhs), op, std::move(rhs)));
  }
  stop("invalid relation operator");
}

PredicateReduction canon_mem(ArithExpr&& expr, MemOp op, IntSet&& set) {
  const bool in = op == MemOp::In;
  if (auto c = constant_value(expr))
    return set.contains(*c) == in ? PredicateReduction::true_() : PredicateReduction::false_();
  if (set.empty()) return in ? PredicateReduction::false_() : PredicateReduction::true_();
  if (set.size() == 1) return canon_rel(std::move(expr), in ? RelOp::Eq : RelOp::Ne, constant_term(set.front()));
  return PredicateReduction::pred(PredExpr::mem(std::move(expr), op, std::move(set)));
}

PredicateReduction canon_junction_forms(std::vector<PredicateReduction>&& children, bool conjunction) {
  std::vector<PredExpr> preds;
  preds.reserve(children.size());
  for (auto& child : children) {
    if (child.is_true()) {
      if (conjunction) continue;
      return PredicateReduction::true_();
    }
    if (child.is_false()) {
      if (!conjunction) continue;
      return PredicateReduction::false_();
    }
    PredExpr& q = std::get<PredicateReduction::Pred>(child.v).pred;
    if (conjunction ? q.is<PredExpr::And>() : q.is<PredExpr::Or>()) {
      auto node = std::move(q).take();
      auto& inner = conjunction ? *std::get<PredExpr::And>(node).children : *std::get<PredExpr::Or>(node).children;
      for (auto& g : inner) preds.push_back(std::move(g));
    } else {
      preds.push_back(std::move(q));
    }
  }
  sort_terms(preds);
  preds.erase(std::unique(preds.begin(), preds.end()), preds.end());
  if (preds.empty()) return conjunction ? PredicateReduction::true_() : PredicateReduction::false_();
  if (preds.size() == 1) return PredicateReduction::pred(std::move(preds.front()));
  return PredicateReduction::pred(conjunction ? PredExpr::and_(std::move(preds)) : PredExpr::or_(std::move(preds)));
}

namespace {

// Reduces a predicate on a work stack, carrying negation down to the leaves
// instead of reducing a subtree and then negating its result: under a Not the
// walk flips its polarity, a comparison or membership takes the negated
// operator, and a junction turns into the other kind (De Morgan). This gives
// exactly the reduce-then-negate result, since negation of a reduced predicate
// is an involution that maps comparisons and memberships to comparisons and
// memberships and junctions to junctions of the other kind; and it keeps the
// work linear in the size of the tree, however the Nots are nested.
//
// `canon` says whether the operands of comparisons and memberships still need
// canonicalising: they do when reducing, and under any Not; a predicate
// already in normal form is negated without it.
// A comparison or a membership: a predicate without predicate children.
bool is_atom(const PredExpr::Node& node) {
  using K = PredExpr::Kind;
  switch (PredExpr::kind_of(node)) {
    case K::Rel:
    case K::Mem: return true;
    case K::Not:
    case K::And:
    case K::Or: return false;
  }
  stop("invalid predicate node");
}

PredicateReduction walk_pred(PredExpr&& p, bool negative, bool canon) {
  struct Frame {
    PredExpr::Node node;  // an And or an Or
    bool negative;
    bool canon;
    PredicateReduction* dest;
    std::vector<PredicateReduction> results;  // one per child, filled in order
    std::size_t next = 0;
  };
  // Looks through Nots, flipping the polarity once per Not.
  auto unwrap = [](PredExpr::Node node, bool& neg, bool& can) {
    while (auto* n = std::get_if<PredExpr::Not>(&node)) {
      PredExpr::Node inner = std::move(*n->operand).take();
      node = std::move(inner);
      neg = !neg;
      can = true;
    }
    return node;
  };
  auto leaf = [](PredExpr::Node& node, bool neg, bool can) -> PredicateReduction {
    if (auto* r = std::get_if<PredExpr::Rel>(&node)) {
      ArithExpr l = can ? canon_arith_expr(std::move(r->lhs)) : std::move(r->lhs);
      ArithExpr rh = can ? canon_arith_expr(std::move(r->rhs)) : std::move(r->rhs);
      return canon_rel(std::move(l), neg ? negated(r->op) : r->op, std::move(rh));
    }
    auto& m = std::get<PredExpr::Mem>(node);
    ArithExpr e = can ? canon_arith_expr(std::move(m.expr)) : std::move(m.expr);
    return canon_mem(std::move(e), neg ? negated(m.op) : m.op, std::move(m.set));
  };
  auto kids = [](PredExpr::Node& node) -> std::vector<PredExpr>& {
    if (auto* a = std::get_if<PredExpr::And>(&node)) return *a->children;
    return *std::get<PredExpr::Or>(node).children;
  };
  auto open = [&kids](PredExpr::Node&& node, bool neg, bool can, PredicateReduction* dest) {
    Frame f{std::move(node), neg, can, dest, {}};
    auto& k = kids(f.node);
    if (PredExpr::kind_of(f.node) == PredExpr::Kind::And)
      splice_nested<PredExpr::And>(k);
    else
      splice_nested<PredExpr::Or>(k);
    f.results.resize(k.size());
    return f;
  };

  PredicateReduction result;
  PredExpr::Node root = unwrap(std::move(p).take(), negative, canon);
  if (is_atom(root)) return leaf(root, negative, canon);
  std::vector<Frame> frames;
  frames.push_back(open(std::move(root), negative, canon, &result));
  while (!frames.empty()) {
    Frame& f = frames.back();
    std::vector<PredExpr>& k = kids(f.node);
    if (f.next < k.size()) {
      PredicateReduction* slot = &f.results[f.next];
      bool neg = f.negative;
      bool can = f.canon;
      PredExpr::Node node = unwrap(std::move(k[f.next++]).take(), neg, can);
      if (is_atom(node))
        *slot = leaf(node, neg, can);
      else
        frames.push_back(open(std::move(node), neg, can, slot));  // `f` is stale from here
      continue;
    }
    // De Morgan under negation: a negated conjunction is the disjunction of
    // the negated children, and the other way round.
    const bool conjunction = (PredExpr::kind_of(f.node) == PredExpr::Kind::And) != f.negative;
    PredicateReduction out = canon_junction_forms(std::move(f.results), conjunction);
    PredicateReduction* dest = f.dest;
    frames.pop_back();
    *dest = std::move(out);
  }
  return result;
}

}  // namespace

PredicateReduction reduce_pred_expr(PredExpr&& p) { return walk_pred(std::move(p), false, true); }

PredicateReduction negate_pred_expr(PredExpr&& p) { return walk_pred(std::move(p), true, false); }

std::optional<NumForm> lift_set(IntSet&& set) {
  if (set.empty()) return std::nullopt;
  if (set.size() == 1) return NumForm::lit(set.front());
  return NumForm::from(std::move(set));
}

NumForm litset_or_lit(IntSet&& set) {
  if (set.empty()) return NumForm::undetermined();
  if (set.size() == 1) return NumForm::lit(set.front());
  return NumForm::from(std::move(set));
}

Normalized<ArithExpr> normalize(ArithExpr&& e) { return canon_arith_expr(std::move(e)); }

Normalized<MaybeOwned<ArithExpr>> normalized(const ArithExpr& e) {
  if (const auto* l = e.get_if<ArithExpr::Lit>(); l && (l->value >= 0 || l->value == INT64_MIN))
    return MaybeOwned<ArithExpr>::borrowed(e);
  if (e.is<ArithExpr::Var>()) return MaybeOwned<ArithExpr>::borrowed(e);
  return MaybeOwned<ArithExpr>::owned(canon_arith_expr(ArithExpr(e)));
}

bool equiv(const ArithExpr& a, const ArithExpr& b) { return equiv_by_normal_forms(a, b); }

bool operator==(const PredicateReduction& a, const PredicateReduction& b) {
  if (a.v.index() != b.v.index()) return false;
  const PredExpr* p = a.get_pred();
  return p == nullptr || *p == *b.get_pred();
}

void PredicateReduction::debug_fmt(DebugOut& out) const {
  if (is_true())
    out.raw("True");
  else if (is_false())
    out.raw("False");
  else
    out.tuple("Pred").item(*get_pred()).finish();
}

}  // namespace vesk::ir
