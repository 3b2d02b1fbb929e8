/*
 * Represents a constraint on one integer as a tagged form: undetermined, a literal, a set, a range
 * bounded on one side, or an expression. Scalars and range bounds sit inline, while sets and
 * expressions live in heap boxes that the form owns. The lattice operations take short cuts for
 * simple operands and otherwise pass both sides through normalized before calling a helper whose
 * name ends in _normal. Those helpers rely on normal input. A contradiction found on the way
 * becomes no meet, no compatibility, or an undetermined join.
 */
#include "vesk/ir/forms/num.hpp"

#include <algorithm>
#include <utility>

#include "vesk/base/arith.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/forms/normalizer.hpp"

namespace vesk::ir {

namespace {

using K = NumForm::Kind;

// Payload readers for a form of known kind.
std::int64_t lit_of(const NumForm& f) { return f.inline_value(); }
std::int64_t from_of(const NumForm& f) { return f.inline_value(); }
// The two range kinds share the inline word but not its meaning: RangeFrom's bound is inclusive
// and RangeTo's is exclusive. RangeFrom(3) admits 3, while RangeTo(3) admits 2 but not 3.
std::int64_t to_of(const NumForm& f) { return f.inline_value(); }
const IntSet& set_of(const NumForm& f) { return *f.as_lit_set(); }
const ArithExpr& expr_of(const NumForm& f) { return *f.as_arith_expr(); }
const PredExpr& pred_of(const NumForm& f) { return *f.as_pred_expr(); }

// Whether `f` is in normal form without looking into expressions: those are
// reported as not known to be normal.
bool plainly_normal(const NumForm& f) {
  switch (f.kind()) {
    case K::Undetermined:
    case K::Lit:
    case K::RangeFrom:
    case K::RangeTo: return true;
    // An empty set is a contradiction and a single member still has to go through lift_set, so
    // neither counts as normal: {4, 7} does, {4} does not.
    case K::LitSet: return set_of(f).size() >= 2;
    case K::ArithExpr:
    case K::PredExpr: return false;
  }
  return false;
}

// The members of a set that satisfy `keep`, lifted (none when empty).
template <class Pred>
std::optional<NumForm> lift_filtered(const IntSet& s, Pred keep) {
  IntSet out = s;
  out.retain(keep);
  return lift_set(std::move(out));
}

// The meet of two normal forms.
std::optional<NumForm> meet_normal(const NumForm& x, const NumForm& y) {
  // A meet is symmetric, so the operands are ordered by kind and each case handles only partners
  // of its own kind or a later one. This depends on Kind declaring Lit, LitSet, RangeFrom and
  // RangeTo in that order; otherwise valid pairs would land in the default branches.
  const NumForm& a = x.kind() <= y.kind() ? x : y;
  const NumForm& b = x.kind() <= y.kind() ? y : x;
  switch (a.kind()) {
    case K::Undetermined: return b;
    case K::Lit: {
      const std::int64_t v = lit_of(a);
      bool ok = false;
      switch (b.kind()) {
        case K::Lit: ok = lit_of(b) == v; break;
        case K::LitSet: ok = set_of(b).contains(v); break;
        case K::RangeFrom: ok = v >= from_of(b); break;
        case K::RangeTo: ok = v < to_of(b); break;
        default: break;
      }
      return ok ? std::optional<NumForm>(a) : std::nullopt;
    }
    case K::LitSet: {
      const IntSet& s = set_of(a);
      switch (b.kind()) {
        case K::LitSet: return lift_set(intersection(s, set_of(b)));
        case K::RangeFrom: return lift_filtered(s, [n = from_of(b)](std::int64_t m) { return m >= n; });
        case K::RangeTo: return lift_filtered(s, [n = to_of(b)](std::int64_t m) { return m < n; });
        default: return std::nullopt;
      }
    }
    case K::RangeFrom: {
      const std::int64_t f = from_of(a);
      if (b.kind() == K::RangeFrom) return NumForm::range_from(std::max(f, from_of(b)));
      if (b.kind() != K::RangeTo) return std::nullopt;
      const std::int64_t t = to_of(b);
      // The upper bound is exclusive, so equal bounds admit nothing: RangeFrom(5) and RangeTo(5)
      // have no meet.
      if (t <= f) return std::nullopt;
      // No interval variant exists: the meet lists every admitted value.
      const std::uint64_t span = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(f);
      // The span is computed unsigned because a signed t - f can overflow when the bounds are far
      // apart. Since t > f here, it is the exact count: f = -2 and t = 3 give 5. Testing it before
      // the reserve keeps a huge span from becoming a huge allocation.
      if (span > max_range_meet_span)
        stopf("the meet of RangeFrom({}) and RangeTo({}) admits {} values, more than the {} a set may list", f, t, span,
              max_range_meet_span);
      std::vector<std::int64_t> values;
      values.reserve(span);
      // Counting up gives ascending values without repeats, as from_sorted_unique needs, and
      // stopping at t keeps the increment from overflowing.
      for (std::int64_t v = f; v < t; ++v) values.push_back(v);
      return lift_set(IntSet::from_sorted_unique(std::move(values)));
    }
    case K::RangeTo:
      if (b.kind() == K::RangeTo) return NumForm::range_to(std::min(to_of(a), to_of(b)));
      return std::nullopt;
    case K::ArithExpr:
      if (b.kind() == K::ArithExpr && expr_of(a) == expr_of(b)) return a;
      return std::nullopt;
    case K::PredExpr:
      if (b.kind() == K::PredExpr && pred_of(a) == pred_of(b)) return a;
      return std::nullopt;
  }
  return std::nullopt;
}

// Whether two normal forms have a meet.
bool compatible_normal(const NumForm& x, const NumForm& y) {
  // The verdict has to agree with meet_normal pair by pair, but no result is built. Overlapping
  // ranges of any width are therefore accepted here, while meet_normal stops once the span exceeds
  // its limit.
  const NumForm& a = x.kind() <= y.kind() ? x : y;
  const NumForm& b = x.kind() <= y.kind() ? y : x;
  switch (a.kind()) {
    case K::Undetermined: return true;
    case K::Lit: {
      const std::int64_t v = lit_of(a);
      switch (b.kind()) {
        case K::Lit: return lit_of(b) == v;
        case K::LitSet: return set_of(b).contains(v);
        case K::RangeFrom: return v >= from_of(b);
        case K::RangeTo: return v < to_of(b);
        default: return false;
      }
    }
    case K::LitSet: {
      const IntSet& s = set_of(a);
      switch (b.kind()) {
        case K::LitSet: return intersects(s, set_of(b));
        // Sets are sorted, so the largest member alone decides against a lower bound and the
        // smallest against an upper one: {1, 4, 9} is compatible with RangeFrom(5) because of 9.
        case K::RangeFrom: return !s.empty() && s.back() >= from_of(b);
        case K::RangeTo: return !s.empty() && s.front() < to_of(b);
        default: return false;
      }
    }
    case K::RangeFrom:
      if (b.kind() == K::RangeFrom) return true;
      return b.kind() == K::RangeTo && to_of(b) > from_of(a);
    case K::RangeTo: return b.kind() == K::RangeTo;
    case K::ArithExpr: return b.kind() == K::ArithExpr && expr_of(a) == expr_of(b);
    case K::PredExpr: return b.kind() == K::PredExpr && pred_of(a) == pred_of(b);
  }
  return false;
}

// Builds a form that covers both normal operands. Literals and sets merge by union, ranges of one
// kind take the looser bound, and equal expressions stay. Other pairings widen to Undetermined,
// even Lit 5 with RangeFrom(3), which already admits 5.
std::optional<NumForm> join_normal(const NumForm& x, const NumForm& y) {
  const NumForm& a = x.kind() <= y.kind() ? x : y;
  const NumForm& b = x.kind() <= y.kind() ? y : x;
  switch (a.kind()) {
    case K::Lit:
      if (b.kind() == K::Lit) {
        if (lit_of(a) == lit_of(b)) return a;
        return NumForm::from(IntSet{lit_of(a), lit_of(b)});
      }
      if (b.kind() == K::LitSet) {
        IntSet s = set_of(b);
        s.insert(lit_of(a));
        return litset_or_lit(std::move(s));
      }
      break;
    case K::LitSet:
      if (b.kind() == K::LitSet) return litset_or_lit(set_union(set_of(a), set_of(b)));
      break;
    case K::RangeFrom:
      if (b.kind() == K::RangeFrom) return NumForm::range_from(std::min(from_of(a), from_of(b)));
      break;
    case K::RangeTo:
      if (b.kind() == K::RangeTo) return NumForm::range_to(std::max(to_of(a), to_of(b)));
      break;
    case K::ArithExpr:
      if (b.kind() == K::ArithExpr && expr_of(a) == expr_of(b)) return a;
      break;
    case K::PredExpr:
      if (b.kind() == K::PredExpr && pred_of(a) == pred_of(b)) return a;
      break;
    case K::Undetermined: break;
  }
  return NumForm::undetermined();
}

// Pattern and target both of the plain variants (no expression, no
// predicate): decided on the writings as they are.
bool matches_plain(const NumForm& p, const NumForm& t) {
  switch (p.kind()) {
    // An undetermined pattern accepts any plain target except the empty set, which holds no value
    // to match.
    case K::Undetermined: return t.kind() != K::LitSet || !set_of(t).empty();
    case K::Lit: {
      const std::int64_t u = lit_of(p);
      if (t.kind() == K::Lit) return lit_of(t) == u;
      if (t.kind() == K::LitSet) return set_of(t).size() == 1 && set_of(t).front() == u;
      return false;
    }
    case K::LitSet: {
      const IntSet& s = set_of(p);
      if (t.kind() == K::Lit) return s.contains(lit_of(t));
      // The empty set is a subset of any set, so it is ruled out explicitly; otherwise a
      // contradictory target would match.
      if (t.kind() == K::LitSet) return !set_of(t).empty() && is_subset(set_of(t), s);
      return false;
    }
    case K::RangeFrom: {
      const std::int64_t n = from_of(p);
      switch (t.kind()) {
        case K::Lit: return lit_of(t) >= n;
        case K::LitSet: return !set_of(t).empty() && set_of(t).front() >= n;
        case K::RangeFrom: return from_of(t) >= n;
        default: return false;
      }
    }
    case K::RangeTo: {
      const std::int64_t n = to_of(p);
      switch (t.kind()) {
        case K::Lit: return lit_of(t) < n;
        case K::LitSet: return !set_of(t).empty() && set_of(t).back() < n;
        // Both bounds are exclusive, so equal ones match: pattern RangeTo(5) accepts RangeTo(5)
        // and RangeTo(3), but not RangeTo(6).
        case K::RangeTo: return to_of(t) <= n;
        default: return false;
      }
    }
    case K::ArithExpr:
    case K::PredExpr: break;
  }
  stop("matches_plain called on an expression");
}

bool is_expression(K k) { return k == K::ArithExpr || k == K::PredExpr; }

// Literals and undetermined values: pairs of them are decided in place.
bool is_plain_scalar(const NumForm& f) { return f.kind() == K::Undetermined || f.kind() == K::Lit; }

}  // namespace

// ---- representation ----

NumForm NumForm::from(IntSet set) {
  NumForm f;
  // The tag is set only once the box exists, because release_boxed chooses its delete by the tag.
  f.word_.set = new IntSet(std::move(set));
  f.tag_ = K::LitSet;
  return f;
}

NumForm NumForm::arith_expr(ArithExpr e) {
  NumForm f;
  f.word_.expr = new ArithExpr(std::move(e));
  f.tag_ = K::ArithExpr;
  return f;
}

NumForm NumForm::pred_expr(PredExpr p) {
  NumForm f;
  f.word_.pred = new PredExpr(std::move(p));
  f.tag_ = K::PredExpr;
  return f;
}

// Clones the box for boxed kinds and copies the word for inline ones. It overwrites word_ without
// freeing it, so this form must own no box on entry. The source must be another object, because
// resetting the tag first would lose its payload.
void NumForm::copy_boxed(const NumForm& o) {
  // Until the deep copy is made this form must not own the source's payload:
  // a failing allocation leaves it Undetermined.
  tag_ = K::Undetermined;
  word_.value = 0;
  switch (o.tag_) {
    case K::LitSet: word_.set = new IntSet(*o.word_.set); break;
    case K::ArithExpr: word_.expr = new ArithExpr(*o.word_.expr); break;
    case K::PredExpr: word_.pred = new PredExpr(*o.word_.pred); break;
    default: word_.value = o.word_.value; break;
  }
  tag_ = o.tag_;
}

// Frees by tag and then resets to Undetermined, so a second call finds no box and deletes nothing.
void NumForm::release_boxed() noexcept {
  switch (tag_) {
    case K::LitSet: delete word_.set; break;
    case K::ArithExpr: delete word_.expr; break;
    case K::PredExpr: delete word_.pred; break;
    default: break;
  }
  tag_ = K::Undetermined;
  word_.value = 0;
}

// Moves the set out and then frees the box it came from, which leaves this form Undetermined. The
// kind is checked before the pointer is read.
IntSet NumForm::take_lit_set() && {
  check(tag_ == K::LitSet, "not a LitSet form");
  IntSet out = std::move(*word_.set);
  release_boxed();
  return out;
}

ArithExpr NumForm::take_arith_expr() && {
  check(tag_ == K::ArithExpr, "not an ArithExpr form");
  ArithExpr out = std::move(*word_.expr);
  release_boxed();
  return out;
}

PredExpr NumForm::take_pred_expr() && {
  check(tag_ == K::PredExpr, "not a PredExpr form");
  PredExpr out = std::move(*word_.pred);
  release_boxed();
  return out;
}

// ---- derived operations ----

bool operator==(const NumForm& a, const NumForm& b) {
  // Equality is of the writing, not the meaning: Lit 5 and the set {5} differ here. Use equiv to
  // compare meaning.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Undetermined: return true;
    case K::Lit: return lit_of(a) == lit_of(b);
    case K::LitSet: return set_of(a) == set_of(b);
    case K::RangeFrom: return from_of(a) == from_of(b);
    case K::RangeTo: return to_of(a) == to_of(b);
    case K::ArithExpr: return expr_of(a) == expr_of(b);
    case K::PredExpr: return pred_of(a) == pred_of(b);
  }
  return false;
}

std::strong_ordering operator<=>(const NumForm& a, const NumForm& b) {
  if (auto c = a.index() <=> b.index(); c != 0) return c;
  switch (a.kind()) {
    case K::Undetermined: return std::strong_ordering::equal;
    case K::Lit: return lit_of(a) <=> lit_of(b);
    case K::LitSet: return set_of(a) <=> set_of(b);
    case K::RangeFrom: return from_of(a) <=> from_of(b);
    case K::RangeTo: return to_of(a) <=> to_of(b);
    case K::ArithExpr: return expr_of(a) <=> expr_of(b);
    case K::PredExpr: return pred_of(a) <=> pred_of(b);
  }
  return std::strong_ordering::equal;
}

void NumForm::hash_feed(Hasher& h) const {
  // The index goes in first so that Lit 5, RangeFrom(5) and RangeTo(5), whose payloads are the
  // same number, are told apart.
  h.variant(index());
  switch (kind()) {
    case K::Undetermined: break;
    case K::Lit: h.i64(lit_of(*this)); break;
    case K::LitSet: set_of(*this).hash_feed(h); break;
    case K::RangeFrom: h.i64(from_of(*this)); break;
    case K::RangeTo: h.i64(to_of(*this)); break;
    case K::ArithExpr: expr_of(*this).hash_feed(h); break;
    case K::PredExpr: pred_of(*this).hash_feed(h); break;
  }
}

void NumForm::debug_fmt(DebugOut& out) const {
  switch (kind()) {
    case K::Undetermined: out.raw("Undetermined"); break;
    case K::Lit: out.tuple("Lit").item(lit_of(*this)).finish(); break;
    case K::LitSet: out.tuple("LitSet").item(set_of(*this)).finish(); break;
    case K::RangeFrom: out.tuple("RangeFrom").item(from_of(*this)).finish(); break;
    case K::RangeTo: out.tuple("RangeTo").item(to_of(*this)).finish(); break;
    case K::ArithExpr: out.tuple("ArithExpr").item(expr_of(*this)).finish(); break;
    case K::PredExpr: out.tuple("PredExpr").item(pred_of(*this)).finish(); break;
  }
}

NumForm operator+(NumForm&& a, NumForm&& b) { return std::move(a) + static_cast<const NumForm&>(b); }

// Only two literals have a known sum, which wraps on overflow; any other pair, such as a literal
// with a set, gives Undetermined.
NumForm operator+(NumForm&& a, const NumForm& b) {
  if (a.kind() == K::Lit && b.kind() == K::Lit) return NumForm::lit(wrapping_add(lit_of(a), lit_of(b)));
  return NumForm::undetermined();
}

// ---- normal form ----

Normalized<NumForm> normalize(NumForm&& f) {
  // Inline kinds are normal as written and pass straight through. The boxed cases take the payload
  // out of f, so the caller must not count on its old value.
  switch (f.kind()) {
    case K::Undetermined:
    case K::Lit:
    case K::RangeFrom:
    case K::RangeTo: return std::move(f);
    case K::LitSet: {
      auto lifted = lift_set(std::move(f).take_lit_set());
      if (!lifted) return std::unexpected(Contradiction{});
      return std::move(*lifted);
    }
    case K::ArithExpr: {
      ArithExpr c = canon_arith_expr(std::move(f).take_arith_expr());
      // The constant test follows canonicalisation so that an expression reducing to one number
      // becomes a literal, which can then be compared with sets and ranges.
      if (auto k = constant_value(c)) return NumForm::lit(*k);
      return NumForm::arith_expr(std::move(c));
    }
    case K::PredExpr: {
      PredicateReduction r = reduce_pred_expr(std::move(f).take_pred_expr());
      // A predicate that reduces to true restricts nothing, hence Undetermined; one that reduces
      // to false admits no value, hence the contradiction.
      if (r.is_true()) return NumForm::undetermined();
      if (r.is_false()) return std::unexpected(Contradiction{});
      return NumForm::pred_expr(std::move(std::get<PredicateReduction::Pred>(r.v).pred));
    }
  }
  stop("invalid numeric form");
}

// Borrows f when it is plainly normal, so f must outlive the result. Otherwise a copy is
// normalised and owned by the result; expressions take this path even when they are already
// canonical.
Normalized<MaybeOwned<NumForm>> normalized(const NumForm& f) {
  if (plainly_normal(f)) return MaybeOwned<NumForm>::borrowed(f);
  auto n = normalize(NumForm(f));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<NumForm>::owned(std::move(*n));
}

// ---- lattice ----

bool is_compatible(const NumForm& a, const NumForm& b) {
  if (is_plain_scalar(a) && is_plain_scalar(b))
    return a.kind() == K::Undetermined || b.kind() == K::Undetermined || lit_of(a) == lit_of(b);
  if (plainly_normal(a) && plainly_normal(b)) return compatible_normal(a, b);
  // A contradictory side is compatible with nothing, not even with Undetermined.
  auto na = normalized(a);
  if (!na) return false;
  auto nb = normalized(b);
  if (!nb) return false;
  return compatible_normal(na->get(), nb->get());
}

std::optional<NumForm> meet(const NumForm& a, const NumForm& b) {
  // Literals and undetermined values need neither normalising nor allocating.
  if (is_plain_scalar(a) && is_plain_scalar(b)) {
    if (a.kind() == K::Undetermined) return b;
    if (b.kind() == K::Undetermined || lit_of(a) == lit_of(b)) return a;
    return std::nullopt;
  }
  if (plainly_normal(a) && plainly_normal(b)) return meet_normal(a, b);
  auto na = normalized(a);
  if (!na) return std::nullopt;
  auto nb = normalized(b);
  if (!nb) return std::nullopt;
  return meet_normal(na->get(), nb->get());
}

std::optional<NumForm> join(const NumForm& a, const NumForm& b) {
  // Undetermined already covers everything, so the other side is not normalised, not even to find
  // a contradiction in it.
  if (a.kind() == K::Undetermined || b.kind() == K::Undetermined) return NumForm::undetermined();
  if (plainly_normal(a) && plainly_normal(b)) return join_normal(a, b);
  auto na = normalized(a);
  // A contradictory side also widens to Undetermined instead of giving no result.
  if (!na) return NumForm::undetermined();
  auto nb = normalized(b);
  if (!nb) return NumForm::undetermined();
  return join_normal(na->get(), nb->get());
}

bool detail::matches_general(const NumForm& pattern, const NumForm& target) {
  if (!is_expression(pattern.kind()) && !is_expression(target.kind())) return matches_plain(pattern, target);
  // With an expression on either side, the target matches when meeting it with the pattern takes
  // nothing away. Pattern RangeFrom(2) and an expression that folds to 5 meet in Lit 5, which
  // equals the normal target, so they match; with RangeFrom(7) there is no meet.
  auto normal_target = normalized(target);
  if (!normal_target) return false;
  auto m = meet(pattern, target);
  return m && *m == normal_target->get();
}

bool equiv(const NumForm& a, const NumForm& b) {
  // Literals and undetermined values, most fields' forms: equal as they
  // stand.
  if (is_plain_scalar(a) && is_plain_scalar(b)) return a.kind() == b.kind() && a.as_lit() == b.as_lit();
  // Normal forms both: equivalent exactly when equal.
  if (plainly_normal(a) && plainly_normal(b)) return a == b;
  // Reached when a side is an expression or a set of fewer than two members, whose writing may
  // differ from its normal form.
  return equiv_by_normal_forms(a, b);
}

}  // namespace vesk::ir
