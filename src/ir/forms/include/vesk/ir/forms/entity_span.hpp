#pragma once
// EntitySpan<F>: the state of one entity in the union frame of two molecules
// (the left and right sides of a reaction): present on both sides with one
// form (Kept), on both sides with two forms that differ (Changed), only on the
// right (Added) or only on the left (Removed). There is no state for an entity
// absent on both sides.
//
// F is an entity form (AtomForm, BondForm, …) or NumForm for the electron
// count of one member of an aromatic system or multicenter bond. Structural
// copy, == and <=> (state first, then the forms, left before right).

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/ids.hpp"

namespace vesk::ir {

template <class F>
class EntitySpan {
 public:
  struct Kept {
    F form;
    VESK_TUPLE_RECORD(Kept, form)
    friend bool operator==(const Kept&, const Kept&) = default;
    friend auto operator<=>(const Kept&, const Kept&) = default;
  };
  struct Changed {
    F left;
    F right;
    VESK_TUPLE_RECORD(Changed, left, right)
    friend bool operator==(const Changed&, const Changed&) = default;
    friend auto operator<=>(const Changed&, const Changed&) = default;
  };
  struct Added {
    F form;
    VESK_TUPLE_RECORD(Added, form)
    friend bool operator==(const Added&, const Added&) = default;
    friend auto operator<=>(const Added&, const Added&) = default;
  };
  struct Removed {
    F form;
    VESK_TUPLE_RECORD(Removed, form)
    friend bool operator==(const Removed&, const Removed&) = default;
    friend auto operator<=>(const Removed&, const Removed&) = default;
  };
  using Node = std::variant<Kept, Changed, Added, Removed>;
  enum class Kind : std::uint8_t { Kept, Changed, Added, Removed };
  static_assert(std::variant_size_v<Node> == 4, "Kind names every alternative of Node");

  EntitySpan(Kept k) : node_(std::move(k)) {}     // NOLINT: a variant converts to its union
  EntitySpan(Changed c) : node_(std::move(c)) {}  // NOLINT
  EntitySpan(Added a) : node_(std::move(a)) {}    // NOLINT
  EntitySpan(Removed r) : node_(std::move(r)) {}  // NOLINT

  // The span of an entity given its form on each side (absent where the side
  // lacks it): none when both are absent; Added or Removed for one side;
  // Kept with the left form when the two are equivalent (equal normal forms),
  // else Changed. Never fails.
  static std::optional<EntitySpan> superimpose(std::optional<F> left, std::optional<F> right) {
    if (!left && !right) return std::nullopt;
    if (!left) return EntitySpan(Added{std::move(*right)});
    if (!right) return EntitySpan(Removed{std::move(*left)});
    if (equiv(*left, *right)) return EntitySpan(Kept{std::move(*left)});
    return EntitySpan(Changed{std::move(*left), std::move(*right)});
  }

  const Node& node() const { return node_; }
  Node& node_mut() { return node_; }
  Kind kind() const { return static_cast<Kind>(node_.index()); }
  template <class A>
  const A* get_if() const {
    return std::get_if<A>(&node_);
  }

  // The form on the left side (Kept, Changed, Removed), null when the entity
  // is only on the right.
  const F* left() const {
    switch (kind()) {
      case Kind::Kept: return &std::get<Kept>(node_).form;
      case Kind::Changed: return &std::get<Changed>(node_).left;
      case Kind::Added: return nullptr;
      case Kind::Removed: return &std::get<Removed>(node_).form;
    }
    return nullptr;
  }
  // The form on the right side (Kept, Changed, Added), null when the entity
  // is only on the left.
  const F* right() const {
    switch (kind()) {
      case Kind::Kept: return &std::get<Kept>(node_).form;
      case Kind::Changed: return &std::get<Changed>(node_).right;
      case Kind::Added: return &std::get<Added>(node_).form;
      case Kind::Removed: return nullptr;
    }
    return nullptr;
  }

  // Applies `f` to every form the span holds (both of a Changed span).
  template <class Fn>
  void for_each_form_mut(Fn&& f) {
    std::visit(
        [&](auto& alt) {
          if constexpr (requires { alt.left; }) {
            f(alt.left);
            f(alt.right);
          } else {
            f(alt.form);
          }
        },
        node_);
  }

  // Held in a relation set: every form the span holds follows the members'
  // reordering (for aromatic systems and multicenter bonds, their electron
  // counts; a vector of another length stays as it is).
  void on_permutation(std::span<const graph::ParticipantPosition> positions)
    requires requires(F& f) { f.on_permutation(positions); }
  {
    for_each_form_mut([positions](F& f) { f.on_permutation(positions); });
  }

  friend bool operator==(const EntitySpan&, const EntitySpan&) = default;
  friend auto operator<=>(const EntitySpan&, const EntitySpan&) = default;
  void hash_feed(Hasher& h) const { h.value(node_); }
  // Kept(form), Changed(left, right), Added(form), Removed(form)
  void debug_fmt(DebugOut& out) const { out.value(node_); }

 private:
  Node node_;
};

}  // namespace vesk::ir
