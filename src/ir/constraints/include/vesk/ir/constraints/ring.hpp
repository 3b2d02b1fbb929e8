#pragma once
// Ring membership: how many rings of one scope an atom, bond or dative bond
// lies in. The scope is the sub-key that lets one constraint set hold an
// all-rings entry and one entry per ring size.
//
//   RingScope            All (every ring) < Size(n) (rings of exactly n atoms),
//                        sizes as unsigned 8-bit numbers; Debug "All", "Size(6)"
//   RingMembershipForm   scope, count (NumForm); undetermined when the count
//                        is, whatever the scope; ground when the count is a
//                        literal. Debug "RingMembershipForm { scope: All, count: Lit(1) }"
//
// Binary operations demand equal scopes (none or false otherwise) and combine
// the counts by the NumForm lattice.

#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

class RingScope {
 public:
  struct All {
    friend bool operator==(All, All) = default;
    friend std::strong_ordering operator<=>(All, All) = default;
    VESK_TUPLE_RECORD(All)
  };
  struct Size {
    std::uint8_t size;
    friend bool operator==(Size, Size) = default;
    friend std::strong_ordering operator<=>(Size, Size) = default;
    VESK_TUPLE_RECORD(Size, size)
  };
  using Node = std::variant<All, Size>;
  enum class Kind : std::uint8_t { All, Size };
  static_assert(std::variant_size_v<Node> == 2, "Kind names every alternative of Node");

  constexpr RingScope() = default;
  constexpr RingScope(All) {}                // NOLINT: a variant converts to its union
  constexpr RingScope(Size s) : node_(s) {}  // NOLINT

  static constexpr RingScope all() { return {}; }
  static constexpr RingScope size(std::uint8_t n) { return Size{n}; }

  Kind kind() const { return static_cast<Kind>(node_.index()); }
  // The size of a Size scope; none for All.
  std::optional<std::uint8_t> size_value() const {
    const auto* s = std::get_if<Size>(&node_);
    return s ? std::optional(s->size) : std::nullopt;
  }

  friend bool operator==(const RingScope&, const RingScope&) = default;
  friend std::strong_ordering operator<=>(const RingScope&, const RingScope&) = default;
  // The variant index as u64, then for Size the size as one byte.
  void hash_feed(Hasher& h) const { h.value(node_); }
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

struct RingMembershipForm {
  RingScope scope;
  NumForm count;

  friend bool operator==(const RingMembershipForm&, const RingMembershipForm&) = default;
  friend std::strong_ordering operator<=>(const RingMembershipForm&, const RingMembershipForm&) = default;
  VESK_RECORD(RingMembershipForm, scope, count)
};

inline bool is_undetermined(const RingMembershipForm& f) { return is_undetermined(f.count); }
inline bool is_ground(const RingMembershipForm& f) { return is_ground(f.count); }
bool is_compatible(const RingMembershipForm& a, const RingMembershipForm& b);
std::optional<RingMembershipForm> join(const RingMembershipForm& a, const RingMembershipForm& b);
std::optional<RingMembershipForm> meet(const RingMembershipForm& a, const RingMembershipForm& b);
bool matches(const RingMembershipForm& pattern, const RingMembershipForm& target);
Normalized<RingMembershipForm> normalize(RingMembershipForm&& f);
Normalized<MaybeOwned<RingMembershipForm>> normalized(const RingMembershipForm& f);
bool equiv(const RingMembershipForm& a, const RingMembershipForm& b);
// Whether the pattern admits the same scope with an undetermined count.
inline bool admits_missing(const RingMembershipForm& p) { return matches(p.count, NumForm::undetermined()); }

// The key of the families whose only sub-key is the ring scope of a
// ring-membership entry (atoms, bonds, dative bonds): the kind, then for
// `Family::ring_kind` the scope. Debug: the kind's name, "RingMembership(All)".
template <class Family>
class RingScopedKey {
 public:
  using Kind = typename Family::Kind;

  constexpr RingScopedKey(Kind kind) : kind_(kind) {}  // NOLINT: a bare kind is a key
  static constexpr RingScopedKey ring(RingScope scope) { return RingScopedKey(Family::ring_kind, scope); }

  constexpr Kind kind() const { return kind_; }
  // The ring scope of a ring-membership key; none for the other kinds.
  std::optional<RingScope> scope() const { return kind_ == Family::ring_kind ? std::optional(scope_) : std::nullopt; }

  friend bool operator==(const RingScopedKey&, const RingScopedKey&) = default;
  friend std::strong_ordering operator<=>(const RingScopedKey&, const RingScopedKey&) = default;
  void hash_feed(Hasher& h) const {
    h.variant(static_cast<std::uint8_t>(kind_));
    if (kind_ == Family::ring_kind) h.value(scope_);
  }
  void debug_fmt(DebugOut& out) const {
    const auto name = Family::kind_names[static_cast<std::size_t>(kind_)];
    if (kind_ == Family::ring_kind)
      out.tuple(name).item(scope_).finish();
    else
      out.raw(name);
  }

 private:
  constexpr RingScopedKey(Kind kind, RingScope scope) : kind_(kind), scope_(scope) {}
  Kind kind_;
  RingScope scope_;  // All unless kind_ is the ring kind
};

// The key of an entry of such a family.
template <class Family>
RingScopedKey<Family> ring_scoped_key(const ConstraintForm<Family>& e) {
  if (const auto* r = e.template get_if<typename Family::RingMembership>())
    return RingScopedKey<Family>::ring(r->value.scope);
  return RingScopedKey<Family>(e.kind());
}

// The count of the first ring-membership entry of `scope`, scanning from the
// start; null when there is none.
template <class Set>
const NumForm* ring_count_in(const Set& set, RingScope scope) {
  using RM = typename Set::Entry::RingMembership;
  for (const auto& e : set)
    if (const auto* r = e.template get_if<RM>(); r && r->value.scope == scope) return &r->value.count;
  return nullptr;
}

}  // namespace vesk::ir
