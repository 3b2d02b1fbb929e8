#pragma once
// The pattern shared by the constraint families of the entities.
//
// A constraint entry (`ConstraintForm<Family>`) is a tagged union: one
// alternative per kind, each alternative a payload form (a NumForm, a flag,
// a ring-membership form, …) tagged with its kind. Its key is the kind, plus
// for some kinds a sub-key read from the payload (a ring scope, a ligand
// permutation, a ligand pair), so a set may hold several entries of one kind.
// Entry operations (declared here, defined once per family in its source):
//
//   key(e)                    the entry's key (per family)
//   is_compatible, join, meet, matches
//                             the payload's operation when the kinds agree;
//                             none or false otherwise. The payload operations
//                             themselves answer none or false for different
//                             sub-keys, so entries of different keys never
//                             join, meet or match.
//   is_undetermined, is_ground, normalize, normalized, equiv
//                             the payload's
//   matches_absent(p)         whether pattern entry p admits a target without
//                             an entry of p's key (read as the undetermined
//                             payload of that key, unless the family says a
//                             missing entry fails)
//
// A set (`KeyedConstraints<Derived, Traits>`) holds at most one entry per key,
// sorted by key. Its operations:
//
//   find, get, contains, len, iter    binary search over the sorted entries
//   set(e)                            insert, or replace the entry of e's key
//   remove(k)                         the removed entry, or none
//   update(other)                     overlay: each undetermined entry of other
//                                     removes its key here, every other entry
//                                     is set; keys absent from other stay
//   compare_and_set(expected, new)    checked replacement (below)
//   extend(forms)                     set each in order, last wins
//   is_compatible, join, meet, matches, is_undetermined, is_ground,
//   normalize, normalized, equiv      the lattice over sets: single merge
//                                     passes over the two sorted lists
//
// join keeps only the common keys whose joined entry exists and is not
// undetermined; meet keeps every key, meeting the common ones (no result as
// soon as one conflicts) and dropping undetermined results; matches walks the
// pattern's entries, each against the target's entry of its key or, when the
// target has none, `matches_absent`; normalize fails on the first
// contradictory entry and drops undetermined ones.
//
// compare_and_set: both none succeeds; present keys that differ mismatch; an
// absent expected demands an absent key; a present expected demands a stored
// entry equivalent to it (the family's test; equality of normal forms unless
// the family says otherwise); then new replaces it, or its absence removes it.
// A mismatch leaves the set unchanged.
//
// Order: lexicographic over the entries, a prefix first. Hash: the number of
// entries as u64, then each entry. Debug: `AtomConstraintsForm { entries: […] }`.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/ir/forms/traits.hpp"

namespace vesk::ir {

// One alternative of a constraint entry: the payload of kind K.
// Debug "Valence(Lit(4))"; hash: the payload (the entry feeds the kind).
template <class Family, typename Family::Kind K, class P>
struct ConstraintAlt {
  using Payload = P;
  static constexpr typename Family::Kind kind = K;
  P value;

  friend bool operator==(const ConstraintAlt&, const ConstraintAlt&) = default;
  friend std::strong_ordering operator<=>(const ConstraintAlt&, const ConstraintAlt&) = default;
  void hash_feed(Hasher& h) const { h.value(value); }
  void debug_fmt(DebugOut& out) const {
    out.tuple(Family::kind_names[static_cast<std::size_t>(K)]).item(value).finish();
  }
};

// A constraint entry of one family. `Family` supplies `Kind` (the kinds in
// declaration order), `kind_names`, the alternatives, `Node` (their variant)
// and `Key`; its names are reachable through the entry type
// (`AtomConstraintForm::Valence`).
template <class Family>
class ConstraintForm : public Family {
 public:
  using Kind = typename Family::Kind;
  using Node = typename Family::Node;

  template <class A>
    requires std::is_constructible_v<Node, A&&> && (!std::is_same_v<std::remove_cvref_t<A>, ConstraintForm>)
  ConstraintForm(A&& alt) : node_(std::forward<A>(alt)) {}  // NOLINT: an alternative converts to its union

  const Node& node() const { return node_; }
  // The union, moved out.
  Node into_node() && { return std::move(node_); }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node_);
  }

  // Copying, moving, destruction, comparison, hashing and Debug text are
  // compiled once per family, in its source (keyed_impl.hpp): the members of
  // the entry variant are costly to instantiate in every includer.
  ConstraintForm(const ConstraintForm& o);
  ConstraintForm(ConstraintForm&& o) noexcept(std::is_nothrow_move_constructible_v<Node>);
  ConstraintForm& operator=(const ConstraintForm& o);
  ConstraintForm& operator=(ConstraintForm&& o) noexcept(std::is_nothrow_move_assignable_v<Node>);
  ~ConstraintForm();

  bool operator==(const ConstraintForm& o) const;
  std::strong_ordering operator<=>(const ConstraintForm& o) const;
  // The kind's index as u64, then the payload. A family of one kind writes
  // the payload alone: its entries hash as their payloads do.
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

 private:
  Node node_;
};

template <class F>
typename F::Key key(const ConstraintForm<F>& e) {
  return F::key_of(e);
}
template <class F>
bool is_compatible(const ConstraintForm<F>& a, const ConstraintForm<F>& b);
template <class F>
bool is_undetermined(const ConstraintForm<F>& e);
template <class F>
bool is_ground(const ConstraintForm<F>& e);
template <class F>
std::optional<ConstraintForm<F>> join(const ConstraintForm<F>& a, const ConstraintForm<F>& b);
template <class F>
std::optional<ConstraintForm<F>> meet(const ConstraintForm<F>& a, const ConstraintForm<F>& b);
template <class F>
bool matches(const ConstraintForm<F>& pattern, const ConstraintForm<F>& target);
template <class F>
bool matches_absent(const ConstraintForm<F>& pattern);
template <class F>
Normalized<ConstraintForm<F>> normalize(ConstraintForm<F>&& e);
template <class F>
Normalized<MaybeOwned<ConstraintForm<F>>> normalized(const ConstraintForm<F>& e);
template <class F>
bool equiv(const ConstraintForm<F>& a, const ConstraintForm<F>& b);

// The failure of compare_and_set: the set did not hold what was expected.
struct ConstraintMismatch {
  friend bool operator==(ConstraintMismatch, ConstraintMismatch) = default;
  void debug_fmt(DebugOut& out) const { out.raw("ConstraintMismatch"); }
};

// What a family's set adds to the pattern; a family's traits derive from it
// and override what departs.
template <class EntryT, class KeyT, class StorageT>
struct ConstraintSetTraits {
  using Entry = EntryT;
  using Key = KeyT;
  using Storage = StorageT;
  // Whether target entries whose key the pattern lacks take part in matches
  // (through target_only_matches).
  static constexpr bool checks_target_only = false;
  static bool target_only_matches(const Entry&) { return true; }
  // Whether a stored entry is what compare_and_set expected.
  static bool holds_expected(const Entry& stored, const Entry& expected) { return equiv(stored, expected); }
};

template <class Derived, class Traits>
class KeyedConstraints {
 public:
  using Entry = typename Traits::Entry;
  using Key = typename Traits::Key;
  using Storage = typename Traits::Storage;

  struct FindResult {
    bool found;
    // The entry's index when found, else where it would be inserted.
    std::size_t index;
    friend bool operator==(const FindResult&, const FindResult&) = default;
  };

  KeyedConstraints() = default;
  // Copying, moving and destruction, like the comparisons, hashing and Debug
  // text below, are compiled once per family (keyed_impl.hpp).
  KeyedConstraints(const KeyedConstraints& o);
  KeyedConstraints(KeyedConstraints&& o) noexcept(std::is_nothrow_move_constructible_v<Storage>);
  KeyedConstraints& operator=(const KeyedConstraints& o);
  KeyedConstraints& operator=(KeyedConstraints&& o) noexcept(std::is_nothrow_move_assignable_v<Storage>);
  ~KeyedConstraints();
  // The one-entry set.
  explicit KeyedConstraints(Entry e) { set(std::move(e)); }
  KeyedConstraints(std::initializer_list<Entry> forms) { extend(forms); }

  FindResult find(const Key& k) const;
  const Entry* get(const Key& k) const {
    const auto f = find(k);
    return f.found ? &entries_[f.index] : nullptr;
  }
  bool contains(const Key& k) const { return find(k).found; }
  std::size_t len() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::span<const Entry> iter() const { return {entries_.data(), entries_.size()}; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const Storage& entries() const { return entries_; }

  void set(Entry e);
  std::optional<Entry> remove(const Key& k);
  void update(const Derived& other);
  std::expected<void, ConstraintMismatch> compare_and_set(const std::optional<Entry>& expected,
                                                          std::optional<Entry> new_);
  template <class Range>
  void extend(Range&& forms) {
    for (auto&& f : forms) set(Entry(std::forward<decltype(f)>(f)));
  }

  friend bool is_compatible(const Derived& a, const Derived& b) { return compatible_impl(a, b); }
  friend bool is_undetermined(const Derived& a) { return undetermined_impl(a); }
  friend bool is_ground(const Derived& a) { return ground_impl(a); }
  friend std::optional<Derived> join(const Derived& a, const Derived& b) { return join_impl(a, b); }
  friend std::optional<Derived> meet(const Derived& a, const Derived& b) { return meet_impl(a, b); }
  friend bool matches(const Derived& pattern, const Derived& target) { return matches_impl(pattern, target); }
  friend Normalized<Derived> normalize(Derived&& a) { return normalize_impl(std::move(a)); }
  friend Normalized<MaybeOwned<Derived>> normalized(const Derived& a) { return normalized_impl(a); }
  friend bool equiv(const Derived& a, const Derived& b) { return equiv_by_normal_forms(a, b); }

  friend bool operator==(const Derived& a, const Derived& b) { return equal_impl(a, b); }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) { return order_impl(a, b); }
  void hash_feed(Hasher& h) const;
  void debug_fmt(DebugOut& out) const;

 protected:
  Storage entries_;

 private:
  static bool compatible_impl(const Derived& a, const Derived& b);
  static bool undetermined_impl(const Derived& a);
  static bool ground_impl(const Derived& a);
  static std::optional<Derived> join_impl(const Derived& a, const Derived& b);
  static std::optional<Derived> meet_impl(const Derived& a, const Derived& b);
  static bool matches_impl(const Derived& pattern, const Derived& target);
  static Normalized<Derived> normalize_impl(Derived&& a);
  static Normalized<MaybeOwned<Derived>> normalized_impl(const Derived& a);
  static bool equal_impl(const Derived& a, const Derived& b);
  static std::strong_ordering order_impl(const Derived& a, const Derived& b);
};

}  // namespace vesk::ir
