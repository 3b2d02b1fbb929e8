// Constraint's copy, ==, <=> and Debug text: the base tree walker over
// the view below. Leaves are local data; And and Or hold a counted list of
// children, Not one operand.
#include <compare>
#include <utility>

#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/constraints/molecule.hpp"

namespace vesk::ir {

struct ConstraintTree {
  using Tree = Constraint;
  using Kind = Constraint::Kind;

  template <class Alt, class N>
  static auto& alt(N& n) {
    return *std::get_if<Alt>(&n);
  }

  template <class C>  // Constraint or const Constraint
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
      case Kind::And: out.list(*alt<Constraint::And>(n).children); break;
      case Kind::Or: out.list(*alt<Constraint::Or>(n).children); break;
      case Kind::Not: out.one(*alt<Constraint::Not>(n).operand); break;
    }
    return out;
  }

  static std::size_t index(const Constraint& c) { return c.index(); }

  static bool is_junction(const Constraint& c) { return c.kind() >= Kind::And; }
  template <class A>
  static constexpr bool is_junction_alt =
      std::is_same_v<A, Constraint::And> || std::is_same_v<A, Constraint::Or> || std::is_same_v<A, Constraint::Not>;

  static std::strong_ordering compare_local(const Constraint& a, const Constraint& b) {
    if (is_junction(a)) return std::strong_ordering::equal;
    return std::visit(
        [&](const auto& x) -> std::strong_ordering {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (is_junction_alt<A>) {
            return std::strong_ordering::equal;
          } else {
            return x <=> *std::get_if<A>(&b.node_);
          }
        },
        a.node_);
  }

  // Heights are not compared: a list changed through children_mut() keeps
  // its junction's cached height, and equality is about structure alone.
  static bool equal_local(const Constraint& a, const Constraint& b) {
    if (is_junction(a)) return true;
    return std::visit(
        [&](const auto& x) -> bool {
          using A = std::remove_cvref_t<decltype(x)>;
          if constexpr (is_junction_alt<A>) {
            return true;
          } else {
            return x == *std::get_if<A>(&b.node_);
          }
        },
        a.node_);
  }

  static void shell(const Constraint& from, Constraint& to) {
    using Kids = Box<std::vector<Constraint>>;
    auto many = [](std::size_t k) {
      std::vector<Constraint> v;
      v.reserve(k);
      for (std::size_t i = 0; i < k; ++i) v.push_back(Constraint::placeholder());
      return Kids(std::move(v));
    };
    to.height_ = from.height_;
    switch (from.kind()) {
      case Kind::And: to.node_ = Constraint::And{many(alt<Constraint::And>(from.node_).children->size())}; break;
      case Kind::Or: to.node_ = Constraint::Or{many(alt<Constraint::Or>(from.node_).children->size())}; break;
      case Kind::Not: to.node_ = Constraint::Not{Box<Constraint>(Constraint::placeholder())}; break;
      case Kind::Atom:
      case Kind::Bond:
      case Kind::DativeBond:
      case Kind::AromaticSystem:
      case Kind::MulticenterBond:
      case Kind::NoncovalentBond:
      case Kind::StereoAtom:
      case Kind::StereoBond:
      case Kind::Relational:
      case Kind::Molecule: to.node_ = from.node_; break;
    }
  }

  static void debug_head(DebugOut& out, const Constraint& c) {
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
};

Constraint::Constraint(const Constraint& o) : Constraint(placeholder()) { tree_copy<ConstraintTree>(o, *this); }

Constraint& Constraint::operator=(const Constraint& o) {
  if (this != &o) {
    Constraint copy(o);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const Constraint& a, const Constraint& b) { return tree_equal<ConstraintTree>(a, b); }

std::strong_ordering operator<=>(const Constraint& a, const Constraint& b) {
  return tree_compare<ConstraintTree>(a, b);
}

void Constraint::debug_fmt(DebugOut& out) const { tree_debug<ConstraintTree>(out, *this); }

}  // namespace vesk::ir
