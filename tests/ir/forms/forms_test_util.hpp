/*
 * Wraps the static factories of ArithExpr, PredExpr and NumForm in one-line functions, so that
 * test tables read as nested expressions. Arithmetic expressions feed the predicates, and either
 * kind becomes a NumForm through its own wrapper. Arguments are taken by value and class-type ones
 * are moved on, so temporaries can be nested freely.
 */
#pragma once
// Short builders for the forms tests.

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/ir/forms/all.hpp"

namespace forms_test {

using vesk::ir::ArithExpr;
using vesk::ir::IntSet;
using vesk::ir::MemOp;
using vesk::ir::NumForm;
using vesk::ir::PredExpr;
using vesk::ir::RelOp;

inline ArithExpr L(std::int64_t v) { return ArithExpr::lit(v); }
inline ArithExpr V(std::string name) { return ArithExpr::var(std::move(name)); }
inline ArithExpr Neg(ArithExpr e) { return ArithExpr::neg(std::move(e)); }
inline ArithExpr Sum(std::vector<ArithExpr> v) { return ArithExpr::sum(std::move(v)); }
inline ArithExpr Prod(std::vector<ArithExpr> v) { return ArithExpr::product(std::move(v)); }
inline ArithExpr Div(ArithExpr a, ArithExpr b) { return ArithExpr::div(std::move(a), std::move(b)); }
inline ArithExpr Rem(ArithExpr a, ArithExpr b) { return ArithExpr::rem(std::move(a), std::move(b)); }

inline PredExpr Rel(ArithExpr l, RelOp op, ArithExpr r) { return PredExpr::rel(std::move(l), op, std::move(r)); }
inline PredExpr Mem(ArithExpr e, MemOp op, IntSet s) { return PredExpr::mem(std::move(e), op, std::move(s)); }
// The factories end in an underscore because not, and and or are reserved as operator spellings in
// C++.
inline PredExpr Not(PredExpr p) { return PredExpr::not_(std::move(p)); }
inline PredExpr And(std::vector<PredExpr> v) { return PredExpr::and_(std::move(v)); }
inline PredExpr Or(std::vector<PredExpr> v) { return PredExpr::or_(std::move(v)); }

inline NumForm U() { return NumForm::undetermined(); }
inline NumForm Lit(std::int64_t v) { return NumForm::lit(v); }
// A one-member list stays a set: the high-spin tests rely on Set({2}) differing from Lit(2).
// Set({}) builds the empty set.
inline NumForm Set(std::vector<std::int64_t> v) { return NumForm::from(IntSet(std::move(v))); }
inline NumForm From(std::int64_t v) { return NumForm::range_from(v); }
inline NumForm To(std::int64_t v) { return NumForm::range_to(v); }
inline NumForm AE(ArithExpr e) { return NumForm::arith_expr(std::move(e)); }
inline NumForm PE(PredExpr p) { return NumForm::pred_expr(std::move(p)); }

// Both ends of the 64-bit range, for tests of wrapping arithmetic.
inline constexpr std::int64_t kMin = INT64_MIN;
inline constexpr std::int64_t kMax = INT64_MAX;

}  // namespace forms_test
