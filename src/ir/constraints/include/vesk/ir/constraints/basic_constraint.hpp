#pragma once
// The shape of a constraint tree, shared by the model's `Constraint` and the
// documents' `notation::ConstraintDsl`, which differ only in their leaves.
//
// BasicConstraint<Self, Leaves>: thirteen alternatives in this order, the
// eight entity leaves (Atom, Bond, DativeBond, AromaticSystem,
// MulticenterBond, NoncovalentBond, StereoAtom, StereoBond: `Leaves`' own
// types), Relational and Molecule (holding `Leaves::RelationalConstraint` and
// `Leaves::MoleculeConstraint`), and the junctions And, Or (lists of
// children) and Not (one operand). `Self` is the tree type deriving from it;
// it adds its own operations and defines copying and equality through the
// tree walker's view of this shape (basic_constraint_tree.hpp), instantiated
// in its `<type>_tree.cpp`.
//
// Every node records its height (1 for a leaf and for an empty junction);
// and_, or_ and not_ stop with "constraint nested deeper than N levels" when
// the result would be higher than `Leaves::max_depth`. Moving a tree onto one
// of its own subtrees is fine: the subtree is taken out first.
//
// Leaves provides: the eight entity leaf types, `RelationalConstraint`,
// `MoleculeConstraint`, `max_depth`, and optionally `placeholder()`, a leaf
// that stands for a child until a copy fills it in (an empty And otherwise).

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/box.hpp"
#include "vesk/base/record.hpp"
#include "vesk/base/tree.hpp"

namespace vesk::ir {

template <class Self, class Leaves>
struct BasicConstraintTree;

template <class Self, class Leaves>
class BasicConstraint : public TreeNodeAccess<Self> {
 public:
  using Atom = typename Leaves::Atom;
  using Bond = typename Leaves::Bond;
  using DativeBond = typename Leaves::DativeBond;
  using AromaticSystem = typename Leaves::AromaticSystem;
  using MulticenterBond = typename Leaves::MulticenterBond;
  using NoncovalentBond = typename Leaves::NoncovalentBond;
  using StereoAtom = typename Leaves::StereoAtom;
  using StereoBond = typename Leaves::StereoBond;
  struct Relational {
    typename Leaves::RelationalConstraint constraint;
    VESK_TUPLE_RECORD(Relational, constraint)
    friend bool operator==(const Relational&, const Relational&) = default;
    friend std::strong_ordering operator<=>(const Relational&, const Relational&) = default;
  };
  struct Molecule {
    typename Leaves::MoleculeConstraint constraint;
    VESK_TUPLE_RECORD(Molecule, constraint)
    friend bool operator==(const Molecule&, const Molecule&) = default;
    friend std::strong_ordering operator<=>(const Molecule&, const Molecule&) = default;
  };
  struct And {
    Box<std::vector<Self>> children;
  };
  struct Or {
    Box<std::vector<Self>> children;
  };
  struct Not {
    Box<Self> operand;
  };
  using Node = std::variant<Atom, Bond, DativeBond, AromaticSystem, MulticenterBond, NoncovalentBond, StereoAtom,
                            StereoBond, Relational, Molecule, And, Or, Not>;
  enum class Kind : std::uint8_t {
    Atom,
    Bond,
    DativeBond,
    AromaticSystem,
    MulticenterBond,
    NoncovalentBond,
    StereoAtom,
    StereoBond,
    Relational,
    Molecule,
    And,
    Or,
    Not
  };
  static_assert(std::variant_size_v<Node> == 13, "Kind names every alternative of Node");

  BasicConstraint(Atom n) : height_(1), node_(std::move(n)) {}             // NOLINT: a variant converts to its union
  BasicConstraint(Bond n) : height_(1), node_(std::move(n)) {}             // NOLINT
  BasicConstraint(DativeBond n) : height_(1), node_(std::move(n)) {}       // NOLINT
  BasicConstraint(AromaticSystem n) : height_(1), node_(std::move(n)) {}   // NOLINT
  BasicConstraint(MulticenterBond n) : height_(1), node_(std::move(n)) {}  // NOLINT
  BasicConstraint(NoncovalentBond n) : height_(1), node_(std::move(n)) {}  // NOLINT
  BasicConstraint(StereoAtom n) : height_(1), node_(std::move(n)) {}       // NOLINT
  BasicConstraint(StereoBond n) : height_(1), node_(std::move(n)) {}       // NOLINT
  BasicConstraint(Relational n) : height_(1), node_(std::move(n)) {}       // NOLINT
  BasicConstraint(Molecule n) : height_(1), node_(std::move(n)) {}         // NOLINT
  BasicConstraint(typename Leaves::RelationalConstraint r)                 // NOLINT
      : BasicConstraint(Relational{std::move(r)}) {}
  BasicConstraint(typename Leaves::MoleculeConstraint m)  // NOLINT
      : BasicConstraint(Molecule{std::move(m)}) {}

  static Self and_(std::vector<Self> children) {
    const std::uint32_t h = height_over(height_of(children));
    return Self(BasicConstraint(h, And{Box<std::vector<Self>>(std::move(children))}));
  }
  static Self or_(std::vector<Self> children) {
    const std::uint32_t h = height_over(height_of(children));
    return Self(BasicConstraint(h, Or{Box<std::vector<Self>>(std::move(children))}));
  }
  static Self not_(Self operand) {
    const std::uint32_t h = height_over(operand.height());
    return Self(BasicConstraint(h, Not{Box<Self>(std::move(operand))}));
  }

  static Kind kind_of(const Node& n) { return static_cast<Kind>(n.index()); }
  // The children of an And or Or, null for other nodes.
  const std::vector<Self>* children() const {
    if (const auto* a = std::get_if<And>(&node_)) return &*a->children;
    if (const auto* o = std::get_if<Or>(&node_)) return &*o->children;
    return nullptr;
  }

 protected:
  BasicConstraint(BasicConstraint&&) noexcept = default;
  BasicConstraint& operator=(BasicConstraint&& o) noexcept {
    Node taken(std::move(o.node_));
    height_ = o.height_;
    node_ = std::move(taken);
    return *this;
  }
  // Self defines copying through the tree walker.
  BasicConstraint(const BasicConstraint&) = delete;
  BasicConstraint& operator=(const BasicConstraint&) = delete;
  ~BasicConstraint() = default;

  std::vector<Self>* children_of_junction() {
    if (auto* a = std::get_if<And>(&node_)) return &*a->children;
    if (auto* o = std::get_if<Or>(&node_)) return &*o->children;
    return nullptr;
  }

  // A leaf standing in for a child until a copy fills it in.
  static Self placeholder() {
    if constexpr (requires { Leaves::placeholder(); })
      return Self(Leaves::placeholder());
    else
      return Self(BasicConstraint(1, And{}));
  }

  static std::uint32_t height_over(std::uint32_t below) {
    return tree_height_over(below, Leaves::max_depth, "constraint");
  }
  static std::uint32_t height_of(const std::vector<Self>& children) {
    std::uint32_t h = 0;
    for (const Self& c : children) h = std::max(h, c.height());
    return h;
  }

  std::uint32_t height_;  // first: constructors measure the children before moving them in
  Node node_;

 private:
  friend class TreeNodeAccess<Self>;
  friend struct BasicConstraintTree<Self, Leaves>;
  BasicConstraint(std::uint32_t height, Node node) : height_(height), node_(std::move(node)) {}
};

}  // namespace vesk::ir
