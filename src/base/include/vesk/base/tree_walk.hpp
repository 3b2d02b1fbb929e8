#pragma once
// One iterative walker for recursive value types (expression trees, predicate
// trees, stereo terms, constraint trees): copy, ==, <=>, hash and Debug text
// over an explicit work stack, so none of them recurses once per level and a
// deep tree never overflows the thread stack. Destruction needs nothing here:
// a tree whose children are held through vesk::Box is released without
// recursion by the box.
//
// Include this header only in the one .cpp that defines a tree type's
// operations (it pulls in boost small_vector); the tree's own header stays
// lean and declares the operations as usual.
//
// A tree type T describes itself through an Ops struct (usually a friend of T):
//
//   struct Ops {
//     using Tree = T;
//     // The children of a node, in order, as groups: a group is a single
//     // child or a counted list (see TreeChildren). Both overloads give the
//     // same shape.
//     static TreeChildren<const T> children(const T& t);
//     static TreeChildren<T> children(T& t);
//     // The variant index of the node (hashed first, ordered first).
//     static std::size_t index(const T& t);
//     // What the node holds besides its children, for two nodes of the same
//     // index: ordering, equality, hash stream.
//     static std::strong_ordering compare_local(const T& a, const T& b);
//     static bool equal_local(const T& a, const T& b);
//     static void hash_local(Hasher& h, const T& t);
//     // Makes `to` a node with the local data of `from` and placeholder
//     // children of the same shape.
//     static void shell(const T& from, T& to);
//     // Debug text: a node without children prints itself whole; a node with
//     // children prints its head (its name), then the walker prints
//     // "(" group ", " group ")" with a counted list as "[" a ", " b "]".
//     static void debug_head(DebugOut& out, const T& t);
//   };
//
// A node with children may also hold data that comes after them in its order,
// hash stream and Debug text (its tail: Apply(term, permutation) orders by the
// term first). A tree with tails says which nodes have one and describes
// them; equal_local and shell cover the tail as well:
//     static bool has_tail(const T& t);
//     static std::strong_ordering compare_tail(const T& a, const T& b);
//     static void hash_tail(Hasher& h, const T& t);
//     static void debug_tail(DebugOut& out, const T& t);  // after ", "
//
// Orders and streams: a node compares by index, then its local data, then its
// groups in order (a counted list lexicographically, a proper prefix first),
// then its tail; its hash stream is the index, the local data, then per group
// the count (for a counted list) and the children's streams, then the tail.
//
// Folds: tree_post_order<Ops> walks a tree in post-order and tree_fold<Ops,
// Out> folds it (see tree_fold in tree.hpp); they need only `children`. A
// description whose children are handles rather than nodes (the children of a
// tree of Python objects are references) also maps a handle to its node:
//     static const T& node_of(const Handle& h);
// A tree whose children are not laid out as lists of nodes may instead give
// them by position (the folds need nothing else):
//     static std::size_t child_count(const T& t);
//     static const T& child(const T& t, std::size_t i);   // and T& child(T&, i)

#include <algorithm>
#include <compare>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/tree.hpp"

namespace vesk {

namespace tree_detail {

template <class T>
using Stack = boost::container::small_vector<T, 16>;

template <class Ops>
constexpr bool has_tail() {
  return requires(const typename Ops::Tree& t) { Ops::has_tail(t); };
}

// The node a child entry stands for: the entry itself, or through Ops::node_of.
template <class Ops, class Node, class Item>
Node& node_of(Item& item) {
  if constexpr (std::is_same_v<std::remove_const_t<Item>, std::remove_const_t<Node>>)
    return item;
  else
    return Ops::node_of(item);
}

}  // namespace tree_detail

// Makes dst a copy of src, node by node: each node is first built as a shell
// with placeholder children, then every (source child, copy child) pair is
// copied the same way.
template <class Ops>
void tree_copy(const typename Ops::Tree& src, typename Ops::Tree& dst) {
  using T = typename Ops::Tree;
  tree_detail::Stack<std::pair<const T*, T*>> todo;
  todo.push_back({&src, &dst});
  while (!todo.empty()) {
    auto [s, d] = todo.back();
    todo.pop_back();
    Ops::shell(*s, *d);
    const TreeChildren<const T> from = Ops::children(*s);
    if (from.empty()) continue;
    const TreeChildren<T> to = Ops::children(*d);
    for (std::size_t g = 0; g < from.size; ++g)
      for (std::size_t i = 0; i < from.groups[g].items.size(); ++i)
        todo.push_back({&from.groups[g].items[i], &to.groups[g].items[i]});
  }
}

template <class Ops>
bool tree_equal(const typename Ops::Tree& a, const typename Ops::Tree& b) {
  using T = typename Ops::Tree;
  tree_detail::Stack<std::pair<const T*, const T*>> todo;
  todo.push_back({&a, &b});
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (Ops::index(*x) != Ops::index(*y) || !Ops::equal_local(*x, *y)) return false;
    const TreeChildren<const T> xs = Ops::children(*x);
    const TreeChildren<const T> ys = Ops::children(*y);
    for (std::size_t g = xs.size; g-- > 0;) {
      const auto gx = xs.groups[g].items;
      const auto gy = ys.groups[g].items;
      if (gx.size() != gy.size()) return false;
      for (std::size_t i = gx.size(); i-- > 0;) todo.push_back({&gx[i], &gy[i]});
    }
  }
  return true;
}

template <class Ops>
std::strong_ordering tree_compare(const typename Ops::Tree& a, const typename Ops::Tree& b) {
  using T = typename Ops::Tree;
  // A pair of nodes, or (both null) a marker comparing two list lengths once
  // every common pair before it is equal.
  // (or, with `tail` set, the tails of two nodes whose children are equal).
  struct Item {
    const T* x = nullptr;
    const T* y = nullptr;
    std::size_t len_x = 0, len_y = 0;
    bool tail = false;
  };
  tree_detail::Stack<Item> todo;
  todo.push_back({&a, &b});
  while (!todo.empty()) {
    const Item it = todo.back();
    todo.pop_back();
    if (!it.x) {
      if (auto c = it.len_x <=> it.len_y; c != 0) return c;
      continue;
    }
    if constexpr (tree_detail::has_tail<Ops>()) {
      if (it.tail) {
        if (auto c = Ops::compare_tail(*it.x, *it.y); c != 0) return c;
        continue;
      }
    }
    if (auto c = Ops::index(*it.x) <=> Ops::index(*it.y); c != 0) return c;
    if (auto c = Ops::compare_local(*it.x, *it.y); c != 0) return c;
    const TreeChildren<const T> xs = Ops::children(*it.x);
    const TreeChildren<const T> ys = Ops::children(*it.y);
    if constexpr (tree_detail::has_tail<Ops>())
      if (Ops::has_tail(*it.x)) todo.push_back({it.x, it.y, 0, 0, true});
    for (std::size_t g = xs.size; g-- > 0;) {
      const auto gx = xs.groups[g].items;
      const auto gy = ys.groups[g].items;
      // Single children of two nodes of the same index pair up one to one.
      if (xs.groups[g].counted) todo.push_back({nullptr, nullptr, gx.size(), gy.size()});
      for (std::size_t i = std::min(gx.size(), gy.size()); i-- > 0;) todo.push_back({&gx[i], &gy[i]});
    }
  }
  return std::strong_ordering::equal;
}

template <class Ops>
void tree_hash(Hasher& h, const typename Ops::Tree& root) {
  using T = typename Ops::Tree;
  // A node, (null) a list length to stream, or (`tail`) a node's tail.
  struct Item {
    const T* t;
    std::size_t len;
    bool tail = false;
  };
  tree_detail::Stack<Item> todo;
  todo.push_back({&root, 0});
  while (!todo.empty()) {
    auto [t, len, tail] = todo.back();
    todo.pop_back();
    if (!t) {
      h.length(len);
      continue;
    }
    if constexpr (tree_detail::has_tail<Ops>()) {
      if (tail) {
        Ops::hash_tail(h, *t);
        continue;
      }
    }
    h.variant(Ops::index(*t));
    Ops::hash_local(h, *t);
    const TreeChildren<const T> cs = Ops::children(*t);
    if constexpr (tree_detail::has_tail<Ops>())
      if (Ops::has_tail(*t)) todo.push_back({t, 0, true});
    for (std::size_t g = cs.size; g-- > 0;) {
      const auto items = cs.groups[g].items;
      for (std::size_t i = items.size(); i-- > 0;) todo.push_back({&items[i], 0});
      if (cs.groups[g].counted) todo.push_back({nullptr, items.size()});
    }
  }
}

template <class Ops>
void tree_debug(DebugOut& out, const typename Ops::Tree& root) {
  using T = typename Ops::Tree;
  // A node to print, (null) text to emit once the nodes before it are
  // printed, or (a node with text) ", " and the node's tail.
  tree_detail::Stack<std::pair<const T*, const char*>> todo;
  todo.push_back({&root, nullptr});
  while (!todo.empty()) {
    auto [t, text] = todo.back();
    todo.pop_back();
    if (!t) {
      out.raw(text);
      continue;
    }
    if constexpr (tree_detail::has_tail<Ops>()) {
      if (text) {
        out.raw(text);
        Ops::debug_tail(out, *t);
        continue;
      }
    }
    Ops::debug_head(out, *t);
    const TreeChildren<const T> cs = Ops::children(*t);
    if (cs.empty()) continue;
    // The texts around and between groups: "(", "[" before a counted list,
    // "]" after it, ", " between groups, ")" at the end.
    static constexpr const char* opens[] = {"(", "(["};
    static constexpr const char* closes[] = {")", "])"};
    static constexpr const char* betweens[] = {", ", ", [", "], ", "], ["};
    out.raw(opens[cs.groups[0].counted]);
    const bool last_counted = cs.groups[cs.size - 1].counted;
    bool tail = false;
    if constexpr (tree_detail::has_tail<Ops>()) tail = Ops::has_tail(*t);
    if (tail) {
      // ", " and the tail after the last group, then ")".
      todo.push_back({nullptr, ")"});
      todo.push_back({t, last_counted ? "], " : ", "});
    } else {
      todo.push_back({nullptr, closes[last_counted]});
    }
    for (std::size_t g = cs.size; g-- > 0;) {
      const auto items = cs.groups[g].items;
      for (std::size_t i = items.size(); i-- > 0;) {
        todo.push_back({&items[i], nullptr});
        if (i) todo.push_back({nullptr, ", "});
      }
      if (g) todo.push_back({nullptr, betweens[cs.groups[g - 1].counted * 2 + cs.groups[g].counted]});
    }
  }
}

// Calls visit(node, number of children) once per node, each node after all its
// children (in order), on an explicit stack of the open nodes; a false from
// visit ends the walk, and the result says whether it ran to the end. `Node`
// is Ops::Tree or const Ops::Tree.
template <class Ops, class Node, class Visit>
bool tree_post_order(Node& root, Visit&& visit) {
  // An open node and its place among its children: group, then entry (or,
  // for children given by position, the next position).
  struct Frame {
    Node* node;
    std::size_t group = 0;
    std::size_t item = 0;
    std::size_t count = 0;
  };
  tree_detail::Stack<Frame> open;
  open.push_back({&root});
  while (!open.empty()) {
    Frame& f = open.back();
    if constexpr (requires { Ops::child_count(root); }) {
      if (f.item < Ops::child_count(*f.node)) {
        Node& child = Ops::child(*f.node, f.item++);
        ++f.count;
        open.push_back({&child});  // f is not used again
        continue;
      }
    } else {
      const auto cs = Ops::children(*f.node);
      while (f.group < cs.size && f.item == cs.groups[f.group].items.size()) {
        ++f.group;
        f.item = 0;
      }
      if (f.group < cs.size) {
        auto& child = cs.groups[f.group].items[f.item++];
        ++f.count;
        open.push_back({&tree_detail::node_of<Ops, Node>(child)});  // f is not used again
        continue;
      }
    }
    if (!visit(*f.node, f.count)) return false;
    open.pop_back();
  }
  return true;
}

// tree_fold (tree.hpp) over a description at hand: the same fold, walked by
// tree_post_order<Ops>.
template <class Ops, class Out, class Node, class Build>
auto tree_fold(Node& root, Build&& build) {
  return tree_detail::fold<Out>(root, build, [](Node& r, auto& visit) { return tree_post_order<Ops>(r, visit); });
}

}  // namespace vesk
