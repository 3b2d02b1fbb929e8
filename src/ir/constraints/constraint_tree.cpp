// Constraint's copy, move, destruction, ==, <=>, Debug text and post-order
// walks: the base tree walker over the shared view of constraint trees.
#include <compare>
#include <utility>

#include "vesk/ir/constraints/basic_constraint_tree.hpp"
#include "vesk/ir/constraints/molecule.hpp"

namespace vesk::ir {

using ConstraintTree = BasicConstraintTree<Constraint, ConstraintLeaves>;

// The delegated constructor first makes a complete placeholder object for the tree walker to fill.
// Because that object already counts as constructed, its destructor runs if the copy throws.
Constraint::Constraint(const Constraint& o) : Constraint(placeholder()) { ConstraintTree::copy(o, *this); }

Constraint::Constraint(Constraint&&) noexcept = default;
Constraint& Constraint::operator=(Constraint&&) noexcept = default;
Constraint::~Constraint() = default;

// The copy is finished before the old tree is replaced, so a throwing copy leaves this object
// unchanged, and o may be a subtree of it. The self test only saves a needless copy.
Constraint& Constraint::operator=(const Constraint& o) {
  if (this != &o) {
    Constraint copy(o);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const Constraint& a, const Constraint& b) { return ConstraintTree::equal(a, b); }

std::strong_ordering operator<=>(const Constraint& a, const Constraint& b) {
  return tree_compare<ConstraintTree>(a, b);
}

void Constraint::debug_fmt(DebugOut& out) const { tree_debug<ConstraintTree>(out, *this); }

bool walk_post_order(const Constraint& root, TreeVisitor<const Constraint> visit) {
  return tree_post_order<ConstraintTree>(root, visit);
}

// Children are visited before their parent, so a visitor that edits nodes reaches a parent after
// its children have been handled.
bool walk_post_order(Constraint& root, TreeVisitor<Constraint> visit) {
  return tree_post_order<ConstraintTree>(root, visit);
}

}  // namespace vesk::ir
