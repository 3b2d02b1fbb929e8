/*
 * Carries out the operations on constraint entries and on the key-sorted list that holds them:
 * comparing, joining, meeting, matching and normalising. An entry wraps a variant, so its
 * operations visit the alternative, pass the payload to the overload for its type and, where a new
 * entry results, wrap it in the same alternative. The set operations build on these: one merge
 * pass pairs the entries of two lists by key, and a key that is missing on one side is treated as
 * undetermined. All of this rests on the list being sorted by key with no key twice, which the
 * binary search needs and the mutators keep.
 */
#pragma once
// Definitions of the constraint entry operations and of the keyed set, for
// the family sources to instantiate (each family once, in its own source).

#include <algorithm>
#include <compare>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/ir/constraints/keyed.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/stereo/flags.hpp"

namespace vesk::ir {

// The entry of a kind without a sub-key (every kind but ring membership):
// a constraint set holds at most one, and its entries are sorted by kind
// first, so a scan of the short list finds it without building keys.
template <class Form, class Kind>
const Form* entry_of(std::span<const Form> entries, Kind k) {
  // The result points into the caller's storage, so it must not be kept across a change that moves
  // or erases entries.
  for (const Form& e : entries) {
    if (e.kind() == k) return &e;
    // Kinds do not decrease along the list, so a larger one proves that k is absent: looking for
    // the third kind among entries of the first, fourth and sixth stops at the fourth.
    if (e.kind() > k) return nullptr;
  }
  return nullptr;
}

// Whether a pattern payload admits the undetermined payload that stands for
// a missing target entry. Payload types of other headers give their own.
inline bool admits_missing(const NumForm& p) { return matches(p, NumForm::undetermined()); }
inline bool admits_missing(BooleanForm p) { return matches(p, BooleanForm::undetermined()); }
template <StereoKind::Value K>
bool admits_missing(const StereoFlagForm<K>& p) {
  return matches(p, StereoFlagForm<K>::undetermined());
}

namespace constraint_detail {

// Calls f(a_alt, b_alt) when both entries are of one kind; else `otherwise`.
template <class F, class R, class Fn>
R same_kind(const ConstraintForm<F>& a, const ConstraintForm<F>& b, R otherwise, Fn&& f) {
  // This test is what makes the dereference of get_if below valid: with equal indices, b surely
  // holds the alternative that a is visited with.
  if (a.node().index() != b.node().index()) return otherwise;
  return std::visit(
      [&](const auto& x) -> R {
        using Alt = std::remove_cvref_t<decltype(x)>;
        return f(x, *std::get_if<Alt>(&b.node()));
      },
      a.node());
}

}  // namespace constraint_detail

template <class F>
bool is_compatible(const ConstraintForm<F>& a, const ConstraintForm<F>& b) {
  // Inside the lambda the call is on payloads, so it resolves to the payload type's overload and
  // does not recurse into this one. Entries of different kinds count as incompatible.
  return constraint_detail::same_kind(a, b, false,
                                      [](const auto& x, const auto& y) { return is_compatible(x.value, y.value); });
}

template <class F>
bool is_undetermined(const ConstraintForm<F>& e) {
  return std::visit([](const auto& x) { return is_undetermined(x.value); }, e.node());
}

template <class F>
bool is_ground(const ConstraintForm<F>& e) {
  return std::visit([](const auto& x) { return is_ground(x.value); }, e.node());
}

template <class F>
std::optional<ConstraintForm<F>> join(const ConstraintForm<F>& a, const ConstraintForm<F>& b) {
  using R = std::optional<ConstraintForm<F>>;
  // An empty result has two causes that the caller cannot tell apart: the kinds differ, or the
  // payloads have no join.
  return constraint_detail::same_kind(a, b, R(), [](const auto& x, const auto& y) -> R {
    using Alt = std::remove_cvref_t<decltype(x)>;
    auto j = join(x.value, y.value);
    if (!j) return std::nullopt;
    // Naming the alternative keeps the kind. A payload alone would not tell which kind it came
    // from if two kinds share a payload type.
    return ConstraintForm<F>(Alt{std::move(*j)});
  });
}

template <class F>
std::optional<ConstraintForm<F>> meet(const ConstraintForm<F>& a, const ConstraintForm<F>& b) {
  using R = std::optional<ConstraintForm<F>>;
  // As in join, different kinds give an empty result. The set's meet takes an empty result as a
  // contradiction and gives up as a whole.
  return constraint_detail::same_kind(a, b, R(), [](const auto& x, const auto& y) -> R {
    using Alt = std::remove_cvref_t<decltype(x)>;
    auto m = meet(x.value, y.value);
    if (!m) return std::nullopt;
    return ConstraintForm<F>(Alt{std::move(*m)});
  });
}

template <class F>
bool matches(const ConstraintForm<F>& pattern, const ConstraintForm<F>& target) {
  return constraint_detail::same_kind(pattern, target, false,
                                      [](const auto& x, const auto& y) { return matches(x.value, y.value); });
}

template <class F>
bool matches_absent(const ConstraintForm<F>& pattern) {
  // The test for a pattern entry without a partner in the target: it passes if its payload also
  // accepts the undetermined one.
  return std::visit([](const auto& x) { return admits_missing(x.value); }, pattern.node());
}

template <class F>
Normalized<ConstraintForm<F>> normalize(ConstraintForm<F>&& e) {
  // The entry is taken apart here, so the caller must not use e afterwards, even when the answer
  // is a contradiction.
  return std::visit(
      [](auto&& x) -> Normalized<ConstraintForm<F>> {
        using Alt = std::remove_cvref_t<decltype(x)>;
        auto n = normalize(std::move(x.value));
        if (!n) return std::unexpected(n.error());
        return ConstraintForm<F>(Alt{std::move(*n)});
      },
      std::move(e).into_node());
}

template <class F>
Normalized<MaybeOwned<ConstraintForm<F>>> normalized(const ConstraintForm<F>& e) {
  using M = MaybeOwned<ConstraintForm<F>>;
  return std::visit(
      [&](const auto& x) -> Normalized<M> {
        using Alt = std::remove_cvref_t<decltype(x)>;
        auto n = normalized(x.value);
        if (!n) return std::unexpected(n.error());
        // A borrowed payload means that nothing had to change, so the whole entry is already
        // normal and is lent out without a copy. Such a result is valid only as long as e is.
        if (n->is_borrowed()) return M::borrowed(e);
        return M::owned(ConstraintForm<F>(Alt{std::move(*n).into_owned()}));
      },
      e.node());
}

template <class F>
bool equiv(const ConstraintForm<F>& a, const ConstraintForm<F>& b) {
  return equiv_by_normal_forms(a, b);
}

// ---- the entry's own members ----

template <class F>
ConstraintForm<F>::ConstraintForm(const ConstraintForm&) = default;
template <class F>
ConstraintForm<F>::ConstraintForm(ConstraintForm&&) noexcept(std::is_nothrow_move_constructible_v<Node>) = default;
template <class F>
ConstraintForm<F>& ConstraintForm<F>::operator=(const ConstraintForm&) = default;
template <class F>
ConstraintForm<F>& ConstraintForm<F>::operator=(ConstraintForm&&) noexcept(std::is_nothrow_move_assignable_v<Node>) =
    default;
template <class F>
ConstraintForm<F>::~ConstraintForm() = default;

template <class F>
bool ConstraintForm<F>::operator==(const ConstraintForm& o) const {
  return node_ == o.node_;
}

template <class F>
std::strong_ordering ConstraintForm<F>::operator<=>(const ConstraintForm& o) const {
  return node_ <=> o.node_;
}

template <class F>
void ConstraintForm<F>::hash_feed(Hasher& h) const {
  // A family with one kind hashes the alternative itself instead of the variant. Giving it a
  // second kind switches the branch, so its hashes may change.
  if constexpr (std::variant_size_v<Node> == 1)
    h.value(std::get<0>(node_));
  else
    h.value(node_);
}

template <class F>
void ConstraintForm<F>::debug_fmt(DebugOut& out) const {
  out.value(node_);
}

// Expand this inside vesk::ir, because the names are unqualified, and end the use with a
// semicolon, which the last line leaves out. An entry operation added above needs a line here too,
// or sources that see only its declaration will not link.
#define VESK_INSTANTIATE_CONSTRAINT_FORM(F)                                                           \
  template class ConstraintForm<F>;                                                                   \
  template bool is_compatible(const ConstraintForm<F>&, const ConstraintForm<F>&);                    \
  template bool is_undetermined(const ConstraintForm<F>&);                                            \
  template bool is_ground(const ConstraintForm<F>&);                                                  \
  template std::optional<ConstraintForm<F>> join(const ConstraintForm<F>&, const ConstraintForm<F>&); \
  template std::optional<ConstraintForm<F>> meet(const ConstraintForm<F>&, const ConstraintForm<F>&); \
  template bool matches(const ConstraintForm<F>&, const ConstraintForm<F>&);                          \
  template bool matches_absent(const ConstraintForm<F>&);                                             \
  template Normalized<ConstraintForm<F>> normalize(ConstraintForm<F>&&);                              \
  template Normalized<MaybeOwned<ConstraintForm<F>>> normalized(const ConstraintForm<F>&);            \
  template bool equiv(const ConstraintForm<F>&, const ConstraintForm<F>&)

// ---- the keyed set ----

template <class D, class T>
KeyedConstraints<D, T>::KeyedConstraints(const KeyedConstraints&) = default;
template <class D, class T>
KeyedConstraints<D, T>::KeyedConstraints(KeyedConstraints&&) noexcept(std::is_nothrow_move_constructible_v<Storage>) =
    default;
template <class D, class T>
KeyedConstraints<D, T>& KeyedConstraints<D, T>::operator=(const KeyedConstraints&) = default;
template <class D, class T>
KeyedConstraints<D, T>& KeyedConstraints<D, T>::operator=(KeyedConstraints&&) noexcept(
    std::is_nothrow_move_assignable_v<Storage>) = default;
template <class D, class T>
KeyedConstraints<D, T>::~KeyedConstraints() = default;

template <class D, class T>
bool KeyedConstraints<D, T>::equal_impl(const D& a, const D& b) {
  // This compares the entries as written, not what they mean: a stored undetermined entry makes a
  // set differ from one that leaves the key out, until normalisation drops it.
  return std::ranges::equal(a.entries_, b.entries_);
}

template <class D, class T>
std::strong_ordering KeyedConstraints<D, T>::order_impl(const D& a, const D& b) {
  return std::lexicographical_compare_three_way(a.entries_.begin(), a.entries_.end(), b.entries_.begin(),
                                                b.entries_.end());
}

template <class D, class T>
void KeyedConstraints<D, T>::hash_feed(Hasher& h) const {
  // The length goes in first so that neighbouring lists cannot run together: [x, y] then [z] feeds
  // something else than [x] then [y, z].
  h.length(entries_.size());
  for (const auto& e : entries_) h.value(e);
}

template <class D, class T>
void KeyedConstraints<D, T>::debug_fmt(DebugOut& out) const {
  out.record(D::type_name).field("entries", iter()).finish();
}

// Binary search over the sorted keys. On a miss the index is where k has to go to keep the order:
// with keys 2, 5, 9 and k = 6 the range shrinks from [0, 3) to [2, 3) to [2, 2), which answers
// {false, 2}.
template <class D, class T>
auto KeyedConstraints<D, T>::find(const Key& k) const -> FindResult {
  std::size_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const auto c = key(entries_[mid]) <=> k;
    if (c == 0) return {true, mid};
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {false, lo};
}

// Replaces the entry with the same key or inserts at the place find gives, so the order holds and
// no key appears twice. An undetermined entry is stored like any other; only update and
// normalisation treat it as a removal.
template <class D, class T>
void KeyedConstraints<D, T>::set(Entry e) {
  const auto f = find(key(e));
  if (f.found)
    entries_[f.index] = std::move(e);
  else
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(f.index), std::move(e));
}

template <class D, class T>
auto KeyedConstraints<D, T>::remove(const Key& k) -> std::optional<Entry> {
  const auto f = find(k);
  if (!f.found) return std::nullopt;
  auto it = entries_.begin() + static_cast<std::ptrdiff_t>(f.index);
  // The entry is moved out before erase, which shifts the later ones down over its slot.
  std::optional<Entry> out(std::move(*it));
  entries_.erase(it);
  return out;
}

template <class D, class T>
void KeyedConstraints<D, T>::update(const D& other) {
  // An undetermined entry in other acts as an order to delete that key here, while keys that other
  // does not mention stay as they are.
  for (const auto& e : other.entries_) {
    if (is_undetermined(e))
      remove(key(e));
    else
      set(e);
  }
}

template <class D, class T>
std::expected<void, ConstraintMismatch> KeyedConstraints<D, T>::compare_and_set(const std::optional<Entry>& expected,
                                                                                std::optional<Entry> new_) {
  // With neither an expected nor a new entry there is no key to look at, so the call succeeds
  // without reading the set.
  if (!expected && !new_) return {};
  if (!expected) {
    // Expecting nothing means the key must be free; an entry already there is a mismatch and is
    // not overwritten.
    if (contains(key(*new_))) return std::unexpected(ConstraintMismatch{});
    set(std::move(*new_));
    return {};
  }
  const Key k = key(*expected);
  // The new entry is written into the old one's slot, so a different key would break the sort
  // order.
  if (new_ && key(*new_) != k) return std::unexpected(ConstraintMismatch{});
  const auto f = find(k);
  // The traits type decides whether the stored entry counts as the expected one. All checks come
  // before the first write, so a mismatch leaves the set unchanged.
  if (!f.found || !T::holds_expected(entries_[f.index], *expected)) return std::unexpected(ConstraintMismatch{});
  auto it = entries_.begin() + static_cast<std::ptrdiff_t>(f.index);
  if (new_)
    *it = std::move(*new_);
  else
    entries_.erase(it);
  return {};
}

namespace constraint_detail {

// One merge pass over two key-sorted entry lists. Each callback answers
// whether to go on: left(x) for a key only in xs, right(y) for a key only in
// ys, both(x, y) for a common key. Answers whether the walk ran to the end.
template <class Storage, class Left, class Right, class Both>
bool merge_walk(const Storage& xs, const Storage& ys, Left&& left, Right&& right, Both&& both) {
  // With keys 1, 3 in xs and 2, 3 in ys the calls are left(1), right(2), both(3, 3). Keys come up
  // in ascending order, so callbacks can append to a result and have it sorted.
  std::size_t i = 0, j = 0;
  while (i < xs.size() && j < ys.size()) {
    const auto c = key(xs[i]) <=> key(ys[j]);
    if (c < 0) {
      if (!left(xs[i++])) return false;
    } else if (c > 0) {
      if (!right(ys[j++])) return false;
    } else {
      if (!both(xs[i], ys[j])) return false;
      ++i;
      ++j;
    }
  }
  // At most one of the two tails still has entries, because the loop above ends when either list
  // runs out.
  for (; i < xs.size(); ++i)
    if (!left(xs[i])) return false;
  for (; j < ys.size(); ++j)
    if (!right(ys[j])) return false;
  return true;
}

}  // namespace constraint_detail

template <class D, class T>
bool KeyedConstraints<D, T>::compatible_impl(const D& a, const D& b) {
  // A key on one side only cannot conflict, since the other side says nothing about it. Two sets
  // with no common key are therefore compatible.
  const auto skip = [](const Entry&) { return true; };
  return constraint_detail::merge_walk(a.entries_, b.entries_, skip, skip,
                                       [](const Entry& x, const Entry& y) { return is_compatible(x, y); });
}

template <class D, class T>
bool KeyedConstraints<D, T>::undetermined_impl(const D& a) {
  // An empty set passes as well, in line with a missing entry meaning undetermined.
  return std::ranges::all_of(a.entries_, [](const Entry& e) { return is_undetermined(e); });
}

template <class D, class T>
bool KeyedConstraints<D, T>::ground_impl(const D& a) {
  return std::ranges::all_of(a.entries_, [](const Entry& e) { return is_ground(e); });
}

template <class D, class T>
std::optional<D> KeyedConstraints<D, T>::join_impl(const D& a, const D& b) {
  // A key held by one side is dropped, as the other side leaves it open. A common key whose
  // entries have no join is dropped too, so unlike meet this does not fail, and the walk's answer
  // can be ignored.
  D out;
  const auto skip = [](const Entry&) { return true; };
  constraint_detail::merge_walk(a.entries_, b.entries_, skip, skip, [&out](const Entry& x, const Entry& y) {
    auto e = join(x, y);
    if (e && !is_undetermined(*e)) out.entries_.push_back(std::move(*e));
    return true;
  });
  return out;
}

template <class D, class T>
std::optional<D> KeyedConstraints<D, T>::meet_impl(const D& a, const D& b) {
  D out;
  // A key on one side only is carried over, since meeting it with an open value changes nothing.
  // Stored undetermined entries are left out of the result.
  const auto keep = [&out](const Entry& e) {
    if (!is_undetermined(e)) out.entries_.push_back(e);
    return true;
  };
  const bool met =
      constraint_detail::merge_walk(a.entries_, b.entries_, keep, keep, [&out](const Entry& x, const Entry& y) {
        auto e = meet(x, y);
        if (!e) return false;
        if (!is_undetermined(*e)) out.entries_.push_back(std::move(*e));
        return true;
      });
  // The walk stopped at a common key whose entries contradict each other, so the partly filled
  // result is thrown away.
  if (!met) return std::nullopt;
  return out;
}

template <class D, class T>
bool KeyedConstraints<D, T>::matches_impl(const D& pattern, const D& target) {
  // A pattern entry without a partner must accept absence. A target entry without a partner passes
  // unless the traits type asks for a check; the constexpr test lets traits that do not ask omit
  // target_only_matches.
  return constraint_detail::merge_walk(
      pattern.entries_, target.entries_, [](const Entry& p) { return matches_absent(p); },
      [](const Entry& t) {
        if constexpr (T::checks_target_only)
          return T::target_only_matches(t);
        else
          return true;
      },
      [](const Entry& p, const Entry& t) { return matches(p, t); });
}

template <class D, class T>
Normalized<D> KeyedConstraints<D, T>::normalize_impl(D&& a) {
  // Compacts in place: kept never exceeds i, so a write cannot hit an entry not yet read. For A,
  // undetermined, B, the entries A and B land in slots 0 and 1, and slot 2 is erased.
  std::size_t kept = 0;
  auto& es = a.entries_;
  for (std::size_t i = 0; i < es.size(); ++i) {
    auto n = normalize(std::move(es[i]));
    if (!n) return std::unexpected(n.error());
    // Tested on the normalised entry, because a payload may turn out undetermined only once it is
    // in normal form.
    if (is_undetermined(*n)) continue;
    es[kept++] = std::move(*n);
  }
  es.erase(es.begin() + static_cast<std::ptrdiff_t>(kept), es.end());
  return std::move(a);
}

template <class D, class T>
Normalized<MaybeOwned<D>> KeyedConstraints<D, T>::normalized_impl(const D& a) {
  // A trial pass that looks for the first entry normalisation would drop or rewrite. If there is
  // none, the set is lent out uncopied.
  bool normal = true;
  for (const auto& e : a.entries_) {
    if (is_undetermined(e)) {
      normal = false;
      break;
    }
    auto n = normalized(e);
    if (!n) return std::unexpected(n.error());
    if (!n->is_borrowed()) {
      normal = false;
      break;
    }
  }
  if (normal) return MaybeOwned<D>::borrowed(a);
  // The trial pass may have stopped early, so a contradiction further along is still unknown here;
  // the full run on the copy finds it.
  auto n = normalize_impl(D(a));
  if (!n) return std::unexpected(n.error());
  return MaybeOwned<D>::owned(std::move(*n));
}

}  // namespace vesk::ir
