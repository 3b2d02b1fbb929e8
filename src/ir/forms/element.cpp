/*
 * Computes normal forms of element knowledge and the lattice operations on them. Sets pass through
 * canon_set, which picks one writing from the number of admitted elements, so equal knowledge
 * compares equal afterwards. join and meet normalise both sides, settle Undetermined and variables
 * first, then combine the remaining sets by sign and hand the result back to canon_set. matches
 * answers common cases directly on the bitmaps and otherwise falls back on meet.
 */
#include "vesk/ir/forms/element.hpp"

#include <utility>

namespace vesk::ir {

namespace {

using K = ElementForm::Kind;

constexpr std::size_t kAll = Element::COUNT;
// The most elements a listed set holds in normal form; 60 or more admitted
// elements are written as the complement of the (at most 58) excluded ones.
constexpr std::size_t kMaxListed = 59;

// An admitted set read with its sign: positive lists the admitted elements,
// negative the excluded ones.
struct Signed {
  bool negative;
  ElementSet set;
};

// The signed set of a normal Lit, LitSet or NotSet.
Signed signed_of(const ElementForm& f) {
  // Callers must have dealt with Undetermined and variables already, as join and meet do; either
  // one stops the program here.
  switch (f.kind()) {
    case K::Lit: return {false, ElementSet{f.get_if<ElementForm::Lit>()->element}};
    case K::LitSet: return {false, f.get_if<ElementForm::LitSet>()->set};
    case K::NotSet: return {true, f.get_if<ElementForm::NotSet>()->set};
    case K::Undetermined:
    case K::Var: break;
  }
  stop("internal error: entered unreachable code: only sets have a signed reading");
}

// The normal restriction of a variable: none when it admits every element,
// Contradiction when it admits none.
Normalized<std::optional<ElementRestriction>> canon_restriction(ElementRestriction r) {
  const std::size_t n = r.set.size();
  if (r.op == MemOp::In) {
    if (n == 0) return std::unexpected(Contradiction{});
    if (n == kAll) return std::nullopt;
    // In with 60 elements becomes NotIn with the other 58.
    if (n > kMaxListed) return ElementRestriction{MemOp::NotIn, complement(r.set)};
  } else {
    if (n == 0) return std::nullopt;
    if (n == kAll) return std::unexpected(Contradiction{});
    // NotIn with 59 elements leaves 59 admitted, which is still few enough to list. With 117
    // excluded the result is In with one element, not a literal, so the variable keeps its name.
    if (n >= kMaxListed) return ElementRestriction{MemOp::In, complement(r.set)};
  }
  return r;
}

}  // namespace

// ---- ElementSet ----

std::strong_ordering operator<=>(const ElementSet& a, const ElementSet& b) {
  // The sequences agree below the lowest element in which the sets differ;
  // the set holding it is smaller when the other goes on past it, and larger
  // when the other stops there (a proper prefix).
  for (std::size_t w = 0; w < 2; ++w) {
    const std::uint64_t diff = a.words_[w] ^ b.words_[w];
    if (diff == 0) continue;
    // With member indices {1, 5} against {1, 7}, d is 5; the first set holds it and the second
    // goes on to 7, so the first is less. Against {1} alone the second stops, so the first is
    // greater.
    const std::size_t d = w * 64 + static_cast<std::size_t>(std::countr_zero(diff));
    const bool a_has = (a.words_[w] >> (d & 63)) & 1;
    const ElementSet& other = a_has ? b : a;
    const bool other_goes_on = other.next_from(d + 1) != ElementSet::kEnd;
    if (a_has) return other_goes_on ? std::strong_ordering::less : std::strong_ordering::greater;
    return other_goes_on ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return std::strong_ordering::equal;
}

void ElementSet::hash_feed(Hasher& h) const {
  // The count goes in first so that the end of one set is distinguishable from the start of
  // whatever is hashed next.
  h.length(size());
  for (Element e : *this) h.value(e);
}

void ElementSet::debug_fmt(DebugOut& out) const {
  auto l = out.set();
  for (Element e : *this) l.item(e);
  l.finish();
}

// Subtracting from all() keeps the bits past the last element clear; a plain bitwise inversion
// would set them and make size() too large.
ElementSet complement(const ElementSet& s) { return ElementSet::all() - s; }
ElementSet union_(const ElementSet& a, const ElementSet& b) { return a | b; }

// ---- normal forms ----

Normalized<ElementForm> canon_set(ElementSet set, bool complement_flag) {
  const std::size_t n = set.size();
  if (!complement_flag) {
    if (n == 0) return std::unexpected(Contradiction{});
    if (n == kAll) return ElementForm::undetermined();
    if (n == 1) return ElementForm::lit(*set.first());
    if (n <= kMaxListed) return ElementForm::lit_set(set);
    return ElementForm::not_set(complement(set));
  }
  if (n == 0) return ElementForm::undetermined();
  if (n == kAll) return std::unexpected(Contradiction{});
  // Both branches must draw the same line: 58 excluded leaves 60 admitted and stays a NotSet,
  // while 59 excluded leaves 59 and is listed below.
  if (n < kMaxListed) return ElementForm::not_set(set);
  const ElementSet admitted = complement(set);
  // With 117 excluded a single element remains, and its normal form is the literal, not a set of
  // one.
  if (admitted.size() == 1) return ElementForm::lit(*admitted.first());
  return ElementForm::lit_set(admitted);
}

Normalized<ElementForm> normalize(ElementForm&& f) {
  switch (f.kind()) {
    case K::Undetermined:
    case K::Lit: return std::move(f);
    case K::LitSet: return canon_set(f.get_if<ElementForm::LitSet>()->set, false);
    case K::NotSet: return canon_set(f.get_if<ElementForm::NotSet>()->set, true);
    case K::Var: {
      const ElementVar& v = *f.get_if<ElementForm::Var>()->var;
      if (!v.restriction) return std::move(f);
      auto r = canon_restriction(*v.restriction);
      if (!r) return std::unexpected(r.error());
      // The variable is rebuilt with its name and the reduced restriction, which may be none if
      // the old one admitted every element.
      return ElementForm::Var{Box<ElementVar>(ElementVar{v.name, *r})};
    }
  }
  stop("internal error: entered unreachable code: element form variant");
}

Normalized<MaybeOwned<ElementForm>> normalized(const ElementForm& f) {
  // These two are normal as they stand, so no copy is made; the borrowed result refers to f and
  // must not outlive it. Other kinds are copied because normalize consumes its argument.
  if (f.kind() == K::Undetermined || f.kind() == K::Lit) return MaybeOwned<ElementForm>::borrowed(f);
  auto n = normalize(ElementForm(f));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<ElementForm>::owned(std::move(*n));
}

// ---- lattice ----

std::optional<ElementForm> join(const ElementForm& a, const ElementForm& b) {
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return ElementForm::undetermined();
  const ElementForm& x = na->get();
  const ElementForm& y = nb->get();
  if (is_undetermined(x) || is_undetermined(y)) return ElementForm::undetermined();
  // A variable joins only with an equal one, name and normal restriction alike; with anything else
  // nothing more precise than Undetermined is claimed.
  if (x.kind() == K::Var || y.kind() == K::Var) {
    if (x == y) return x;
    return ElementForm::undetermined();
  }
  const Signed s = signed_of(x);
  const Signed t = signed_of(y);
  Normalized<ElementForm> r = std::unexpected(Contradiction{});
  // A mixed pair excludes what the negative side excludes and the positive side does not list. For
  // {C, N} and all but {N, O} that is {O}, so the join is every element except O. Two negative
  // sides exclude only what both exclude.
  if (!s.negative && !t.negative)
    r = canon_set(s.set | t.set, false);
  else if (!s.negative)
    r = canon_set(t.set - s.set, true);
  else if (!t.negative)
    r = canon_set(s.set - t.set, true);
  else
    r = canon_set(s.set & t.set, true);
  if (!r) return ElementForm::undetermined();
  return std::move(*r);
}

std::optional<ElementForm> meet(const ElementForm& a, const ElementForm& b) {
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return std::nullopt;
  const ElementForm& x = na->get();
  const ElementForm& y = nb->get();
  if (is_undetermined(x)) return y;
  if (is_undetermined(y)) return x;
  // A variable does not meet a literal or a set, even one its restriction would admit.
  if (x.kind() == K::Var || y.kind() == K::Var) {
    if (x == y) return x;
    return std::nullopt;
  }
  const Signed s = signed_of(x);
  const Signed t = signed_of(y);
  Normalized<ElementForm> r = std::unexpected(Contradiction{});
  // A mixed pair keeps the listed elements that are not excluded: {C, N} with all but {N, O}
  // leaves {C}, which canon_set writes as Lit(C).
  if (!s.negative && !t.negative)
    r = canon_set(s.set & t.set, false);
  else if (!s.negative)
    r = canon_set(s.set - t.set, false);
  else if (!t.negative)
    r = canon_set(t.set - s.set, false);
  else
    r = canon_set(union_(s.set, t.set), true);
  if (!r) return std::nullopt;
  return std::move(*r);
}

bool is_compatible(const ElementForm& a, const ElementForm& b) { return meet(a, b).has_value(); }

bool matches(const ElementForm& pattern, const ElementForm& target) {
  const auto p = pattern.kind();
  const auto t = target.kind();
  // The comparison relies on Kind declaring Undetermined, Lit and LitSet first; a NotSet or Var on
  // either side takes the slower path through meet.
  if (p <= K::LitSet && t <= K::LitSet) {
    switch (p) {
      // An empty target set admits no element, so even the widest pattern rejects it.
      case K::Undetermined: return t != K::LitSet || !target.get_if<ElementForm::LitSet>()->set.empty();
      case K::Lit: {
        const Element x = pattern.get_if<ElementForm::Lit>()->element;
        if (t == K::Lit) return target.get_if<ElementForm::Lit>()->element == x;
        if (t == K::LitSet) {
          const ElementSet& ts = target.get_if<ElementForm::LitSet>()->set;
          // Targets need not be normal, so a set of one element has to count like the literal.
          return ts.size() == 1 && ts.contains(x);
        }
        return false;
      }
      case K::LitSet: {
        const ElementSet& s = pattern.get_if<ElementForm::LitSet>()->set;
        if (t == K::Lit) return s.contains(target.get_if<ElementForm::Lit>()->element);
        if (t == K::LitSet) {
          const ElementSet& ts = target.get_if<ElementForm::LitSet>()->set;
          return !ts.empty() && is_subset(ts, s);
        }
        return false;
      }
      case K::NotSet:
      case K::Var: break;
    }
  }
  // The target lies within the pattern exactly when meeting them leaves it unchanged. For pattern
  // all but O, target {C, N} survives whole and matches, while {C, O} shrinks to Lit(C) and does
  // not.
  auto m = meet(pattern, target);
  if (!m) return false;
  auto n = normalized(target);
  return n && *m == n->get();
}

bool equiv(const ElementForm& a, const ElementForm& b) { return equiv_by_normal_forms(a, b); }

}  // namespace vesk::ir
