#pragma once
// The lean part of the tree walker (vesk/base/tree_walk.hpp): a node's
// children as the walker sees them, and the height bound that tree types
// check as they are built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>

#include "vesk/base/stop.hpp"

namespace vesk {

// The accessors of a tree type D that keeps its node variant in `node_` and its
// height in `height_` (D befriends this base and defines `kind_of(node)`):
// node(), take() && (gives up the node, leaving D moved-from), index(),
// kind(), get_if<T>(), is<T>(), height().
template <class D>
class TreeNodeAccess {
 public:
  const auto& node() const { return self().node_; }
  auto take() && { return std::move(static_cast<D&>(*this).node_); }
  std::size_t index() const { return self().node_.index(); }
  auto kind() const { return D::kind_of(self().node_); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&self().node_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(self().node_);
  }
  std::uint32_t height() const { return self().height_; }

 private:
  const D& self() const { return static_cast<const D&>(*this); }
};

// The children of one node, as up to four groups in order.
// Only the first `size` groups are set (the rest stay uninitialised: this is
// built once per node visited).
template <class T>
struct TreeChildren {
  struct Group {
    std::span<T> items;
    bool counted;  // a list: its length is part of the order and the hash stream
  };
  std::array<Group, 4> groups;
  std::size_t size = 0;

  // A single child.
  TreeChildren& one(T& child) {
    check(size < groups.size(), "a tree node with more than four child groups");
    groups[size++] = Group{std::span<T>(&child, 1), false};
    return *this;
  }
  // A counted list of children.
  template <class Vec>
  TreeChildren& list(Vec& items) {
    check(size < groups.size(), "a tree node with more than four child groups");
    groups[size++] = Group{std::span<T>(items.data(), items.size()), true};
    return *this;
  }
  bool empty() const { return size == 0; }
};

// The height of a node over children of height `below` (a leaf has height 1);
// stops with "<what> nested deeper than <max> levels" above `max`. Tree types
// record heights as they are built, so that no tree deeper than their bound exists.
inline std::uint32_t tree_height_over(std::uint32_t below, std::uint32_t max, const char* what) {
  if (below >= max) [[unlikely]]
    stopf("{} nested deeper than {} levels", what, max);
  return below + 1;
}

}  // namespace vesk
