/*
 * Supplies the per-node operations from which tree_copy and tree_equal handle a whole constraint
 * tree. Each operation looks at one node and never descends: children hands out the operands, the
 * local comparisons judge leaf payloads, and shell builds one node with empty places beneath it.
 * Recursion is left to the walker, so junction contents are deliberately passed over here. The
 * local comparisons rely on both nodes already holding the same alternative.
 */
#pragma once
// The tree walker's view of a BasicConstraint (basic_constraint.hpp): leaves
// are local data, And and Or hold a counted list of children, Not one operand.
// Included only by the `<type>_tree.cpp` that instantiates the walker for a
// tree type (the model's constraint_tree.cpp, the documents'
// constraint_dsl_tree.cpp).

#include <compare>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/constraints/basic_constraint.hpp"

namespace vesk::ir {

template <class Self, class Leaves>
struct BasicConstraintTree {
  using Tree = Self;
  using Base = BasicConstraint<Self, Leaves>;
  using Kind = typename Base::Kind;

  // The alternative held, read without a check: kind() names it.
  template <class Alt, class N>
  static auto& alt(N& n) {
    // get_if yields null for any alternative but the one held, so the dereference is valid only
    // after kind() or an equal index has settled Alt.
    return *std::get_if<Alt>(&n);
  }

  // Compile-time counterpart of is_junction. The two must agree: a connective known to only one of
  // them would be treated as a leaf in one place and a junction in another.
  template <class A>
  static constexpr bool is_junction_alt = std::is_same_v<A, typename Base::And> ||
                                          std::is_same_v<A, typename Base::Or> || std::is_same_v<A, typename Base::Not>;

  static bool is_junction(Kind k) {
    switch (k) {
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      case Kind::Molecule: return false;
      case Kind::And:
      case Kind::Or:
      case Kind::Not: return true;
    }
    return false;
  }

  template <class C>  // Self or const Self
  [[gnu::always_inline]] static TreeChildren<C> children(C& c) {
    TreeChildren<C> out;
    auto& n = c.node_;
    switch (c.kind()) {
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      case Kind::Molecule: break;
      case Kind::And: out.list(*alt<typename Base::And>(n).children); break;
      case Kind::Or: out.list(*alt<typename Base::Or>(n).children); break;
      case Kind::Not: out.one(*alt<typename Base::Not>(n).operand); break;
    }
    return out;
  }

  static std::size_t index(const Self& c) { return c.index(); }

  // Precondition: a and b hold the same alternative, since b is read as a's type without a check.
  // Two And nodes are equal here whatever their lists hold, because operands are compared as nodes
  // of their own.
  static std::strong_ordering compare_local(const Self& a, const Self& b) {
    if (is_junction(a.kind())) return std::strong_ordering::equal;
    return std::visit(
        [&](const auto& x) -> std::strong_ordering {
          using A = std::remove_cvref_t<decltype(x)>;
          // std::visit instantiates this body for every alternative, including the junctions
          // already returned above. The constexpr branch keeps their child lists from being
          // compared here, which would bring back recursion through Self.
          if constexpr (is_junction_alt<A>)
            return std::strong_ordering::equal;
          else
            return x <=> *std::get_if<A>(&b.node_);
        },
        a.node_);
  }

  // Heights are not compared: a list changed in place keeps its junction's
  // recorded height, and equality is about structure alone.
  static bool equal_local(const Self& a, const Self& b) {
    if (is_junction(a.kind())) return true;
    return std::visit(
        [&](const auto& x) -> bool {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (is_junction_alt<A>)
            return true;
          else
            return x == *std::get_if<A>(&b.node_);
        },
        a.node_);
  }

  // Makes `to` a node of the same kind and width as `from`, with placeholders for operands. An Or
  // of three children becomes an Or of three placeholders, giving each source child a slot at the
  // same position; an empty list stays empty.
  static void shell(const Self& from, Self& to) {
    auto many = [](std::size_t k) {
      std::vector<Self> v;
      v.reserve(k);
      for (std::size_t i = 0; i < k; ++i) v.push_back(Base::placeholder());
      return Box<std::vector<Self>>(std::move(v));
    };
    // Taken from the source because the new operands are still placeholders and say nothing about
    // the real depth.
    to.height_ = from.height_;
    switch (from.kind()) {
      case Kind::And: to.node_ = typename Base::And{many(alt<typename Base::And>(from.node_).children->size())}; break;
      case Kind::Or: to.node_ = typename Base::Or{many(alt<typename Base::Or>(from.node_).children->size())}; break;
      case Kind::Not: to.node_ = typename Base::Not{Box<Self>(Base::placeholder())}; break;
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      // Only leaf kinds reach this whole-node assignment, so it never copies a subtree.
      case Kind::Molecule: to.node_ = from.node_; break;
    }
  }

  // Writes a junction's bare name without its operands; a leaf is written in full through its
  // payload.
  static void debug_head(DebugOut& out, const Self& c) {
    switch (c.kind()) {
      case Kind::And: return out.raw("And");
      case Kind::Or: return out.raw("Or");
      case Kind::Not: return out.raw("Not");
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      case Kind::Molecule: break;
    }
    std::visit(
        [&](const auto& x) {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (!is_junction_alt<A>) out.value(x);
        },
        c.node_);
  }

  // The copy of `from` into `to`, a placeholder.
  static void copy(const Self& from, Self& to) { tree_copy<BasicConstraintTree>(from, to); }
  static bool equal(const Self& a, const Self& b) { return tree_equal<BasicConstraintTree>(a, b); }
};

}  // namespace vesk::ir
