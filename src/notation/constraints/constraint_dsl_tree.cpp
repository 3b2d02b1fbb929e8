// ConstraintDsl's copy, == and post-order walks: the base tree walker over the
// shared view of constraint trees.
#include <utility>

#include "vesk/ir/constraints/basic_constraint_tree.hpp"
#include "vesk/notation/constraint.hpp"

namespace vesk::notation {

using ConstraintDslTree = ir::BasicConstraintTree<ConstraintDsl, ConstraintDslLeaves>;

// Starts out as the placeholder, so that *this is a complete node before the tree walker copies
// `o` into it.
ConstraintDsl::ConstraintDsl(const ConstraintDsl& o) : ConstraintDsl(placeholder()) {
  ConstraintDslTree::copy(o, *this);
}

ConstraintDsl& ConstraintDsl::operator=(const ConstraintDsl& o) {
  if (this != &o) {
    // The full copy is made before *this changes. An exception leaves the old value in place, and
    // `o` may even be a subtree of *this.
    ConstraintDsl copy(o);
    *this = std::move(copy);
  }
  return *this;
}

bool operator==(const ConstraintDsl& a, const ConstraintDsl& b) { return ConstraintDslTree::equal(a, b); }

// Both overloads run the same walk; they differ in whether the visitor may change nodes.
bool walk_post_order(const ConstraintDsl& root, TreeVisitor<const ConstraintDsl> visit) {
  return tree_post_order<ConstraintDslTree>(root, visit);
}

bool walk_post_order(ConstraintDsl& root, TreeVisitor<ConstraintDsl> visit) {
  return tree_post_order<ConstraintDslTree>(root, visit);
}

}  // namespace vesk::notation
