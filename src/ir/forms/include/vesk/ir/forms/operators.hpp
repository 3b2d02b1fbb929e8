#pragma once
// The operators of numeric predicates: comparisons (RelOp) and set membership
// (MemOp). One byte each, ordered by declaration.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "vesk/base/debug.hpp"
#include "vesk/base/hash.hpp"
#include "vesk/base/record.hpp"

namespace vesk::ir {

// The left operand compared with the right one: Lt holds when left < right.
enum class RelOp : std::uint8_t { Le, Ge, Eq, Lt, Gt, Ne };
constexpr auto enum_names(RelOp) { return std::to_array<std::string_view>({"Le", "Ge", "Eq", "Lt", "Gt", "Ne"}); }
static_assert(enum_names(RelOp{}).size() == std::to_underlying(RelOp::Ne) + 1);

// Whether a value is (In) or is not (NotIn) a member of a set.
enum class MemOp : std::uint8_t { In, NotIn };
constexpr auto enum_names(MemOp) { return std::to_array<std::string_view>({"In", "NotIn"}); }
static_assert(enum_names(MemOp{}).size() == std::to_underlying(MemOp::NotIn) + 1);

// "<=", ">=", "==", "<", ">", "!=".
const char* symbol(RelOp op);
// The operator that holds exactly when `op` does not: Le <-> Gt, Ge <-> Lt, Eq <-> Ne.
RelOp negated(RelOp op);
// In <-> NotIn.
MemOp negated(MemOp op);

inline void hash_feed(Hasher& h, RelOp op) { h.u64(static_cast<std::uint64_t>(op)); }
inline void hash_feed(Hasher& h, MemOp op) { h.u64(static_cast<std::uint64_t>(op)); }

}  // namespace vesk::ir
