/*
 * Holds a flag that may be unknown in one state byte, with the same set of lattice operations as
 * the other value forms. Undetermined is the top: meet yields to the other side, and join falls
 * back to it when the sides differ. Since a value has just one writing, normalising changes
 * nothing and equivalence is plain equality.
 */
#pragma once
// BooleanForm: a partially known flag, Undetermined or Lit(bool). One byte.

#include <compare>
#include <cstdint>
#include <optional>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

class BooleanForm {
 public:
  struct Undetermined {};
  struct Lit {
    bool value;
  };

  constexpr BooleanForm() = default;
  constexpr BooleanForm(Undetermined) {}                                  // NOLINT: a variant converts to its union
  constexpr BooleanForm(Lit lit) : state_(lit.value ? kTrue : kFalse) {}  // NOLINT

  static constexpr BooleanForm undetermined() { return {}; }
  static constexpr BooleanForm lit(bool value) { return Lit{value}; }

  // 0 for Undetermined, 1 for Lit.
  constexpr std::size_t index() const { return state_ == kUndetermined ? 0 : 1; }
  constexpr bool is_lit() const { return state_ != kUndetermined; }
  // The flag of a Lit; none for Undetermined.
  constexpr std::optional<bool> lit_value() const {
    if (state_ == kUndetermined) return std::nullopt;
    return state_ == kTrue;
  }

  // Undetermined < Lit(false) < Lit(true).
  friend constexpr bool operator==(BooleanForm, BooleanForm) = default;
  friend constexpr std::strong_ordering operator<=>(BooleanForm, BooleanForm) = default;

  void hash_feed(Hasher& h) const {
    h.variant(index());
    // Undetermined feeds only its variant index, while a Lit adds its flag.
    if (is_lit()) h.boolean(state_ == kTrue);
  }
  void debug_fmt(DebugOut& out) const {
    if (is_lit())
      out.tuple("Lit").item(state_ == kTrue).finish();
    else
      out.raw("Undetermined");
  }

 private:
  // The defaulted comparisons work on these numbers, so their order is the order of the forms, and
  // changing it would change sorting.
  static constexpr std::uint8_t kUndetermined = 0, kFalse = 1, kTrue = 2;
  std::uint8_t state_ = kUndetermined;
};

static_assert(sizeof(BooleanForm) == 1);

constexpr bool is_undetermined(BooleanForm a) { return !a.is_lit(); }
constexpr bool is_ground(BooleanForm a) { return a.is_lit(); }
// Only Lit(true) against Lit(false) fails, the same pair for which meet gives none.
constexpr bool is_compatible(BooleanForm a, BooleanForm b) { return !(a.is_lit() && b.is_lit() && a != b); }
constexpr std::optional<BooleanForm> join(BooleanForm a, BooleanForm b) {
  // Lit(true) with Lit(false) gives Undetermined, so the optional is always filled.
  return a == b ? a : BooleanForm::undetermined();
}
constexpr std::optional<BooleanForm> meet(BooleanForm a, BooleanForm b) {
  // This also covers two undetermined sides, since b is then Undetermined too.
  if (!a.is_lit()) return b;
  if (!b.is_lit() || a == b) return a;
  return std::nullopt;
}
// An undetermined pattern matches every target; a literal only itself.
constexpr bool matches(BooleanForm pattern, BooleanForm target) { return !pattern.is_lit() || pattern == target; }
// Every BooleanForm is normal.
inline Normalized<BooleanForm> normalize(BooleanForm&& a) { return a; }
// The result refers to a, so a must outlive it; a temporary argument would leave it dangling.
inline Normalized<MaybeOwned<BooleanForm>> normalized(const BooleanForm& a) {
  return MaybeOwned<BooleanForm>::borrowed(a);
}
constexpr bool equiv(BooleanForm a, BooleanForm b) { return a == b; }

}  // namespace vesk::ir
