#pragma once
// The lean part of the tree walker (vesk/base/tree_walk.hpp): a node's
// children as the walker sees them, the height bound that tree types check as
// they are built, and the fold over a tree type's own post-order walk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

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

// A visitor of a post-order walk, handed over without its type: called once
// per node after all the node's children, with their number; false stops the
// walk. It borrows the callable it wraps.
template <class Node>
class TreeVisitor {
 public:
  template <class F>
  explicit TreeVisitor(F& f)
      : ctx_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* ctx, Node& n, std::size_t children) -> bool { return (*static_cast<F*>(ctx))(n, children); }) {}
  bool operator()(Node& n, std::size_t children) const { return call_(ctx_, n, children); }

 private:
  void* ctx_;
  bool (*call_)(void*, Node&, std::size_t);
};

namespace tree_detail {

template <class R>
inline constexpr bool is_expected = false;
template <class V, class E>
inline constexpr bool is_expected<std::expected<V, E>> = true;

// The results of a fold: `walk(root, visit)` calls visit(node, children) in
// post-order; the children's results are the last `children` entries.
template <class Out, class Node, class Build, class Walk>
auto fold(Node& root, Build& build, Walk&& walk) {
  using R = std::invoke_result_t<Build&, Node&, std::span<Out>>;
  std::vector<Out> results;
  auto take = [&results](std::size_t children) {
    return std::span<Out>(results.data() + (results.size() - children), children);
  };
  auto drop = [&results](std::size_t children) {
    results.erase(results.end() - static_cast<std::ptrdiff_t>(children), results.end());
  };
  if constexpr (is_expected<R>) {
    static_assert(std::is_same_v<typename R::value_type, Out>, "a fold step gives the fold's result type");
    std::optional<typename R::error_type> error;
    auto visit = [&](Node& n, std::size_t children) -> bool {
      R r = build(n, take(children));
      drop(children);
      if (!r) {
        error.emplace(std::move(r.error()));
        return false;
      }
      results.push_back(std::move(*r));
      return true;
    };
    if (!walk(root, visit)) return R(std::unexpect, std::move(*error));
    return R(std::move(results.back()));
  } else {
    static_assert(std::is_same_v<R, Out>, "a fold step gives the fold's result type");
    auto visit = [&](Node& n, std::size_t children) -> bool {
      Out r = build(n, take(children));
      drop(children);
      results.push_back(std::move(r));
      return true;
    };
    walk(root, visit);
    return Out(std::move(results.back()));
  }
}

}  // namespace tree_detail

// Folds a tree from the leaves up without recursion: build(node, results) is
// called once per node after all its children, `results` holding the
// children's results in order (the call may move from them); the root's
// result is the fold's. When build returns std::expected<Out, E>, the first
// error ends the fold and is its result (nodes after it in post-order are not
// visited). `Node` is the tree type, const or not (a mutable walk may take
// what a node holds).
//
// The tree type provides the walk, compiled once in its own source
// (`<type>_tree.cpp`, through vesk::tree_post_order in tree_walk.hpp):
//   bool walk_post_order(const T& root, TreeVisitor<const T> visit);
//   bool walk_post_order(T& root, TreeVisitor<T> visit);   // where needed
// found by argument-dependent lookup. Where a tree's description is at hand,
// tree_fold<Ops, Out> (tree_walk.hpp) walks it directly.
template <class Out, class Node, class Build>
auto tree_fold(Node& root, Build&& build) {
  return tree_detail::fold<Out>(root, build,
                                [](Node& r, auto& visit) { return walk_post_order(r, TreeVisitor<Node>(visit)); });
}

}  // namespace vesk
