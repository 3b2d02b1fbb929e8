#pragma once
// NumForm: a partially known 64-bit integer.
//
//   Undetermined   every integer (the top)
//   Lit(n)         exactly n
//   LitSet(S)      the members of S
//   RangeFrom(n)   every integer >= n
//   RangeTo(n)     every integer < n
//   ArithExpr(e)   the value of an expression over named variables
//   PredExpr(p)    the values a predicate over named variables allows
//
// A form is a tag plus one word: integers inline, sets, expressions and
// predicates behind one owned pointer. The union is written out by hand
// rather than as a std::variant: a move is two word copies, and g++ 12 at -O3
// reports false "maybe uninitialized" warnings when variants of owned pointers
// are swapped, which sorting forms does all the time. Construction enforces nothing (an empty
// set, a range that admits nothing, an unreduced expression are all fine);
// `normalize` gives the normal form or Contradiction.
//
// Order: variant first (Undetermined < Lit < LitSet < RangeFrom < RangeTo <
// ArithExpr < PredExpr), then the payload. Hash stream: the variant index, then
// the integer, the set (count and members) or the tree's stream.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/forms/expr.hpp"
#include "vesk/ir/forms/int_set.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

class NumForm {
 public:
  // The alternatives, in variant order (the kind's value is the variant index).
  enum class Kind : std::uint8_t { Undetermined, Lit, LitSet, RangeFrom, RangeTo, ArithExpr, PredExpr };

  // Payloads of the inline variants, convertible to a form:
  // `NumForm f = NumForm::Lit{3};`.
  struct Undetermined {};
  struct Lit {
    std::int64_t value;
  };
  // Inclusive lower bound.
  struct RangeFrom {
    std::int64_t bound;
  };
  // Exclusive upper bound.
  struct RangeTo {
    std::int64_t bound;
  };

  NumForm() noexcept : tag_(Kind::Undetermined), word_{.value = 0} {}
  NumForm(Undetermined) noexcept : NumForm() {}                          // NOLINT: a variant converts to its union
  NumForm(Lit n) noexcept : tag_(Kind::Lit), word_{.value = n.value} {}  // NOLINT
  NumForm(RangeFrom n) noexcept : tag_(Kind::RangeFrom), word_{.value = n.bound} {}  // NOLINT
  NumForm(RangeTo n) noexcept : tag_(Kind::RangeTo), word_{.value = n.bound} {}      // NOLINT

  NumForm(const NumForm& o) : tag_(o.tag_), word_(o.word_) {
    if (is_boxed()) copy_boxed(o);
  }
  NumForm(NumForm&& o) noexcept : tag_(o.tag_), word_(o.word_) { o.tag_ = Kind::Undetermined; }
  NumForm& operator=(const NumForm& o) {
    if (this != &o) *this = NumForm(o);
    return *this;
  }
  NumForm& operator=(NumForm&& o) noexcept {
    if (this != &o) {
      release();
      tag_ = std::exchange(o.tag_, Kind::Undetermined);
      word_ = o.word_;
    }
    return *this;
  }
  ~NumForm() { release(); }

  static NumForm undetermined() { return {}; }
  static NumForm lit(std::int64_t value) { return Lit{value}; }
  static NumForm range_from(std::int64_t bound) { return RangeFrom{bound}; }
  static NumForm range_to(std::int64_t bound) { return RangeTo{bound}; }
  // The LitSet variant holding `set`, whatever its size.
  static NumForm from(IntSet set);
  static NumForm arith_expr(ArithExpr e);
  static NumForm pred_expr(PredExpr p);

  Kind kind() const { return tag_; }
  std::size_t index() const { return static_cast<std::size_t>(tag_); }

  // The payload of one variant; none (or null) for the others.
  std::optional<std::int64_t> as_lit() const { return tag_ == Kind::Lit ? std::optional(word_.value) : std::nullopt; }
  std::optional<std::int64_t> as_range_from() const {
    return tag_ == Kind::RangeFrom ? std::optional(word_.value) : std::nullopt;
  }
  std::optional<std::int64_t> as_range_to() const {
    return tag_ == Kind::RangeTo ? std::optional(word_.value) : std::nullopt;
  }
  const IntSet* as_lit_set() const { return tag_ == Kind::LitSet ? word_.set : nullptr; }
  const ArithExpr* as_arith_expr() const { return tag_ == Kind::ArithExpr ? word_.expr : nullptr; }
  const PredExpr* as_pred_expr() const { return tag_ == Kind::PredExpr ? word_.pred : nullptr; }
  // The same as as_lit.
  std::optional<std::int64_t> lit_value() const { return as_lit(); }
  // The integer of a Lit, RangeFrom or RangeTo; stops for the other variants.
  std::int64_t inline_value() const {
    check(tag_ == Kind::Lit || tag_ == Kind::RangeFrom || tag_ == Kind::RangeTo, "numeric form has no inline integer");
    return word_.value;
  }

  // Moves the payload out, leaving this form Undetermined; the variant must
  // be the one named (else the call stops).
  IntSet take_lit_set() &&;
  ArithExpr take_arith_expr() &&;
  PredExpr take_pred_expr() &&;

  friend bool operator==(const NumForm& a, const NumForm& b);
  friend std::strong_ordering operator<=>(const NumForm& a, const NumForm& b);

  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

 private:
  bool is_boxed() const { return tag_ == Kind::LitSet || tag_ >= Kind::ArithExpr; }
  // Replaces the shared payload pointer of a fresh copy of `o` by a deep copy.
  void copy_boxed(const NumForm& o);
  // Frees the payload of a boxed variant.
  void release() noexcept {
    if (is_boxed()) release_boxed();
  }
  void release_boxed() noexcept;

  Kind tag_;
  union Word {
    std::int64_t value;  // Lit, RangeFrom, RangeTo; 0 otherwise
    IntSet* set;
    ArithExpr* expr;
    PredExpr* pred;
  } word_;
};

static_assert(sizeof(NumForm) == 16, "a numeric form is a tag plus one word");
static_assert(std::is_nothrow_move_constructible_v<NumForm> && std::is_nothrow_move_assignable_v<NumForm>);

// Addition: Lit(a) + Lit(b) = Lit(a + b), wrapping; anything else is
// Undetermined (operands are not normalised first).
NumForm operator+(NumForm&& a, NumForm&& b);
NumForm operator+(NumForm&& a, const NumForm& b);

// The most values a meet of a lower and an upper bound may list; a wider meet
// stops the call.
inline constexpr std::uint64_t max_range_meet_span = 65'536;

// Normal forms: Undetermined, Lit, LitSet of two or more, any range, a
// non-constant canonical ArithExpr, a reduced PredExpr. An empty set and a
// predicate that never holds are contradictions.
Normalized<NumForm> normalize(NumForm&& f);
// Undetermined, Lit, ranges and sets of two or more come back borrowed.
Normalized<MaybeOwned<NumForm>> normalized(const NumForm& f);

inline bool is_undetermined(const NumForm& f) { return f.kind() == NumForm::Kind::Undetermined; }
inline bool is_ground(const NumForm& f) { return f.kind() == NumForm::Kind::Lit; }

// Whether meet(a, b) has a result, decided without building it.
bool is_compatible(const NumForm& a, const NumForm& b);
// The common refinement. A lower and an upper bound meet in the explicit set of
// the integers between them; a span over `max_range_meet_span` stops the call.
std::optional<NumForm> meet(const NumForm& a, const NumForm& b);
// An upper bound of both; always gives a form.
std::optional<NumForm> join(const NumForm& a, const NumForm& b);
bool equiv(const NumForm& a, const NumForm& b);

namespace detail {
bool matches_general(const NumForm& pattern, const NumForm& target);
}

// Whether `target` refines `pattern` and admits something. Literal and
// undetermined operands are decided inline, without allocating.
inline bool matches(const NumForm& pattern, const NumForm& target) {
  const auto p = pattern.kind();
  const auto t = target.kind();
  if (p == NumForm::Kind::Lit && t == NumForm::Kind::Lit) return pattern.inline_value() == target.inline_value();
  if (p == NumForm::Kind::Undetermined && (t == NumForm::Kind::Undetermined || t == NumForm::Kind::Lit)) return true;
  return detail::matches_general(pattern, target);
}

}  // namespace vesk::ir
