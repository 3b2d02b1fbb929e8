#pragma once
// The lean part of the tree walker (vesk/base/tree_walk.hpp): a node's
// children as the walker sees them, and the height bound that tree types
// check as they are built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vesk/base/stop.hpp"

namespace vesk {

// The children of one node, as up to four groups in order.
template <class T>
struct TreeChildren {
  struct Group {
    std::span<T> items;
    bool counted = false;  // a list: its length is part of the order and the hash stream
  };
  std::array<Group, 4> groups{};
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
