/*
 * Gives relation operators their text and maps relation and membership operators to their logical
 * complements.
 */
#include "vesk/ir/forms/operators.hpp"

#include "vesk/base/stop.hpp"

namespace vesk::ir {

const char* symbol(RelOp op) {
  switch (op) {
    case RelOp::Le: return "<=";
    case RelOp::Ge: return ">=";
    case RelOp::Eq: return "==";
    case RelOp::Lt: return "<";
    case RelOp::Gt: return ">";
    case RelOp::Ne: return "!=";
  }
  stop("invalid relation operator");
}

// The operands keep their places, so this is not the mirrored operator: with both sides 3, <=
// holds and its negation > fails. Negating twice restores the operator.
RelOp negated(RelOp op) {
  switch (op) {
    case RelOp::Le: return RelOp::Gt;
    case RelOp::Ge: return RelOp::Lt;
    case RelOp::Eq: return RelOp::Ne;
    case RelOp::Lt: return RelOp::Ge;
    case RelOp::Gt: return RelOp::Le;
    case RelOp::Ne: return RelOp::Eq;
  }
  stop("invalid relation operator");
}

MemOp negated(MemOp op) { return op == MemOp::In ? MemOp::NotIn : MemOp::In; }

}  // namespace vesk::ir
