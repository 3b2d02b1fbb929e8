#pragma once
// The algebra shared by every form.
//
// A form is a partially known value: it stands for the set of ground values it
// admits. Every form type offers the same free functions, found by
// argument-dependent lookup, and the concepts below name the groups:
//
//   Lattice        is_compatible, is_undetermined, join, meet, matches, is_ground
//   Normalize      normalize (consumes), normalized (borrows)
//   Equiv          equiv: equality of normal forms, beside structural ==
//   RelationEquiv  equiv_under: equiv after reordering the member-aligned field
//
// Contracts every implementation keeps:
// - meet(a, b) admits only what both admit; nothing when they conflict, when the
//   type cannot write the common part, or when either normalises to a
//   contradiction. Undetermined is its identity.
// - join(a, b) admits everything either admits. A value form always answers
//   (Undetermined where nothing tighter can be written; a contradictory operand
//   counts as Undetermined); only keyed forms with different keys give nothing.
// - is_compatible(a, b) holds exactly when meet(a, b) gives a result.
// - matches(pattern, target): the target refines the pattern and admits
//   something.
// - is_undetermined and is_ground read the writing as it is, unnormalised.
// - normalize gives the normal writing or Contradiction; it is idempotent and
//   never changes the admitted set.
// - normalized gives what normalize gives for a copy; forms already in normal
//   form come back borrowed, without a copy.
// - equiv: structurally equal, or both contradictory, or equal normal forms.

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/graph/ids.hpp"
#include "vesk/graph/relation.hpp"

namespace vesk::ir {

using graph::ParticipantPosition;

// A value that is either borrowed from its owner or owned here; the result of
// `normalized`, which borrows forms that are already normal.
template <class T>
class MaybeOwned {
 public:
  static MaybeOwned borrowed(const T& value) { return MaybeOwned(&value); }
  static MaybeOwned owned(T value) { return MaybeOwned(std::move(value)); }

  MaybeOwned(const MaybeOwned& o) : borrowed_(o.borrowed_), owned_(o.owned_) {}
  MaybeOwned(MaybeOwned&& o) noexcept : borrowed_(o.borrowed_), owned_(std::move(o.owned_)) {}
  MaybeOwned& operator=(const MaybeOwned& o) {
    borrowed_ = o.borrowed_;
    owned_ = o.owned_;
    return *this;
  }
  MaybeOwned& operator=(MaybeOwned&& o) noexcept {
    borrowed_ = o.borrowed_;
    owned_ = std::move(o.owned_);
    return *this;
  }

  bool is_borrowed() const { return borrowed_ != nullptr; }
  const T& get() const { return borrowed_ ? *borrowed_ : *owned_; }
  const T& operator*() const { return get(); }
  const T* operator->() const { return &get(); }

  // The value itself: moved out when owned, copied when borrowed.
  T into_owned() && { return borrowed_ ? T(*borrowed_) : std::move(*owned_); }

 private:
  explicit MaybeOwned(const T* p) : borrowed_(p) {}
  explicit MaybeOwned(T&& v) : owned_(std::move(v)) {}

  const T* borrowed_ = nullptr;
  std::optional<T> owned_;
};

template <class F>
concept Lattice = requires(const F& a, const F& b) {
  { is_compatible(a, b) } -> std::same_as<bool>;
  { is_undetermined(a) } -> std::same_as<bool>;
  { join(a, b) } -> std::same_as<std::optional<F>>;
  { meet(a, b) } -> std::same_as<std::optional<F>>;
  { matches(a, b) } -> std::same_as<bool>;
  { is_ground(a) } -> std::same_as<bool>;
};

template <class F>
concept Normalize = requires(F&& owned, const F& a) {
  { normalize(std::move(owned)) } -> std::same_as<Normalized<F>>;
  { normalized(a) } -> std::same_as<Normalized<MaybeOwned<F>>>;
};

template <class F>
concept Equiv = requires(const F& a, const F& b) {
  { equiv(a, b) } -> std::same_as<bool>;
};

template <class F>
concept RelationEquiv = Equiv<F> && requires(const F& a, const F& b, std::span<const ParticipantPosition> p) {
  { equiv_under(a, b, p) } -> std::same_as<bool>;
};

// `equiv` from structural equality and `normalized`: equal writings are
// equivalent without normalising; otherwise two contradictions are equivalent,
// one contradiction is not, and two normal forms must be equal.
template <class F>
  requires std::equality_comparable<F> && requires(const F& a) {
    { normalized(a) } -> std::same_as<Normalized<MaybeOwned<F>>>;
  }
bool equiv_by_normal_forms(const F& a, const F& b) {
  if (a == b) return true;
  auto na = normalized(a);
  auto nb = normalized(b);
  if (!na || !nb) return !na && !nb;
  return na->get() == nb->get();
}

// Reorders a vector aligned with a relation's members, in place, so that
// entry i becomes the old entry at positions[i], and says whether it did. A
// vector whose length differs from the number of positions is left as it is
// (it is not aligned with these members); otherwise the reordering is the
// graph layer's, which stops on a position at or beyond the length.
template <class T>
bool permute_if_aligned(std::vector<T>& values, std::span<const ParticipantPosition> positions) {
  if (values.size() != positions.size()) return false;
  graph::permute_by_positions(values, positions);
  return true;
}

}  // namespace vesk::ir
