#pragma once
// The operators of numeric predicates: comparisons (RelOp) and set membership
// (MemOp). One byte each, ordered by declaration.

#include <cstdint>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"

namespace vesk::ir {

// The left operand compared with the right one: Lt holds when left < right.
enum class RelOp : std::uint8_t { Le, Ge, Eq, Lt, Gt, Ne };

// Whether a value is (In) or is not (NotIn) a member of a set.
enum class MemOp : std::uint8_t { In, NotIn };

// "<=", ">=", "==", "<", ">", "!=".
const char* symbol(RelOp op);
// The operator that holds exactly when `op` does not: Le <-> Gt, Ge <-> Lt, Eq <-> Ne.
RelOp negated(RelOp op);
// In <-> NotIn.
MemOp negated(MemOp op);

void debug_fmt(DebugOut& out, RelOp op);
void debug_fmt(DebugOut& out, MemOp op);
inline void hash_feed(Hasher& h, RelOp op) { h.u64(static_cast<std::uint64_t>(op)); }
inline void hash_feed(Hasher& h, MemOp op) { h.u64(static_cast<std::uint64_t>(op)); }

}  // namespace vesk::ir
