// The numeric value classes: ArithExpr and PredExpr trees of Python objects,
// the RelOp and MemOp operators, and NumForm with the form protocol.
//
// The Python trees hold their children as the very objects given to the
// constructors; nothing native is cached: every operation rebuilds the native
// tree. Each node records its height when it is built and refuses a tree
// higher than the native limit (RecursionError); the conversions run on the
// tree walker's explicit stack, whatever the depth.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "num/classes.hpp"
#include "num/convert.hpp"
#include "vesk/base/tree_walk.hpp"
#include "vesk/ir/forms/expr.hpp"
#include "vesk/ir/forms/normalizer.hpp"
#include "vesk/ir/forms/num.hpp"
#include "vesk/ir/forms/operators.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::ir {
// Argument-dependent lookup reaches these two overloads through the enum inside
// std::type_identity, so they have to stand in vesk::ir, where RelOp and MemOp live, and not
// beside the class objects they return.
py::ClassDef& py_class(std::type_identity<RelOp>) { return py::num::rel_op_class; }
py::ClassDef& py_class(std::type_identity<MemOp>) { return py::num::mem_op_class; }
}  // namespace vesk::ir

namespace vesk::py::num {

// The tags are left incomplete on purpose of typing alone: they make Held<ArithTag> and
// Held<PredTag> different C++ types, so an arithmetic operand cannot stand where a predicate is
// expected, and they select the class through py_class.
struct ArithTag;
struct PredTag;
ClassDef& py_class(std::type_identity<ArithTag>) { return arith_expr_class; }
ClassDef& py_class(std::type_identity<PredTag>) { return pred_expr_class; }

using ArithRef = Held<ArithTag>;
using PredRef = Held<PredTag>;

// The height of a new node over children of the given heights.
std::uint32_t node_height(std::uint32_t tallest_child) {
  // The test comes before the addition, so a child of height max_expr_depth - 1 is still accepted
  // and gives a node of exactly max_expr_depth, while a child already at the limit is refused. A
  // height of 0, passed for an empty operand list, yields 1.
  if (tallest_child >= ir::max_expr_depth)
    raisef(PyExc_RecursionError, "expression nested deeper than {} levels", ir::max_expr_depth);
  return tallest_child + 1;
}

// Empties the fold's span of finished children into a vector for the parent. The items are left
// moved-from, so a fold step may call this once and must not read its children afterwards.
template <class T>
std::vector<T> moved(std::span<T> items) {
  return {std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())};
}

// Presents a tree's `to_native` as the trait form::native_hooks reads, so
// equality and hashing go through the native tree.
template <class Native, class V, Native (*ToNative)(const V&)>
struct NativeTrait {
  using Value = V;
  static Native to_native(const V& v) { return ToNative(v); }
};

// ---------------------------------------------------------------- ArithExpr

namespace arith {
struct Lit {
  std::int64_t _0 = 0;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
struct Var {
  std::string _0;
  VESK_TUPLE_RECORD(Var, _0)
  friend bool operator==(const Var&, const Var&) = default;
};
// Declared ahead of the node types because their constructors call both functions, while the
// definitions need the complete Value variant, which in turn needs the node types.
std::uint32_t height(const ArithRef& r);
bool is_lit(const ArithRef& r);
// The maximum over the operands, with 0 for an empty list, so that an empty Sum or Product gets
// height 1 from node_height.
std::uint32_t height(const std::vector<ArithRef>& rs) {
  std::uint32_t h = 0;
  for (const ArithRef& r : rs) h = std::max(h, height(r));
  return h;
}
struct Neg {
  ArithRef _0;
  // Must stay declared after _0: members are initialised in declaration order, and the constructor
  // computes h from _0 because the parameter has been moved from by then. The other node types
  // with a height depend on the same order. Neg over Lit 5 has height 1, and a further Neg around
  // it has height 2, since its operand is a Neg and no longer a Lit.
  std::uint32_t h = 1;
  // A negated literal is one level, as in the native tree.
  explicit Neg(ArithRef a) : _0(std::move(a)), h(is_lit(_0) ? 1 : node_height(height(_0))) {}
  // Only the operand is listed as a record field; h is left out because the constructor derives
  // it.
  VESK_TUPLE_RECORD(Neg, _0)
  friend bool operator==(const Neg&, const Neg&) = default;
};
// One level above the tallest operand: over Var x (1) and Neg of Var y (2) the height is 3. The
// number of operands does not count towards the limit, only their depth.
struct Sum {
  std::vector<ArithRef> _0;
  std::uint32_t h = 1;
  explicit Sum(std::vector<ArithRef> a) : _0(std::move(a)), h(node_height(height(_0))) {}
  VESK_TUPLE_RECORD(Sum, _0)
  friend bool operator==(const Sum&, const Sum&) = default;
};
struct Product {
  std::vector<ArithRef> _0;
  std::uint32_t h = 1;
  explicit Product(std::vector<ArithRef> a) : _0(std::move(a)), h(node_height(height(_0))) {}
  VESK_TUPLE_RECORD(Product, _0)
  friend bool operator==(const Product&, const Product&) = default;
};
// The taller of the two sides decides the height. The order of _0 and _1 carries meaning and is
// kept by PyTree::children and by both conversions.
struct Div {
  ArithRef _0, _1;
  std::uint32_t h = 1;
  Div(ArithRef a, ArithRef b) : _0(std::move(a)), _1(std::move(b)), h(node_height(std::max(height(_0), height(_1)))) {}
  VESK_TUPLE_RECORD(Div, _0, _1)
  friend bool operator==(const Div&, const Div&) = default;
};
struct Rem {
  ArithRef _0, _1;
  std::uint32_t h = 1;
  Rem(ArithRef a, ArithRef b) : _0(std::move(a)), _1(std::move(b)), h(node_height(std::max(height(_0), height(_1)))) {}
  VESK_TUPLE_RECORD(Rem, _0, _1)
  friend bool operator==(const Rem&, const Rem&) = default;
};
using Value = std::variant<Lit, Var, Neg, Sum, Product, Div, Rem>;

// Reads the recorded height and does not descend into the tree, so building a node costs one
// lookup per direct operand, however deep the operands are.
std::uint32_t height(const Value& v) {
  return std::visit(
      [](const auto& alt) -> std::uint32_t {
        // Detects at compile time whether the alternative has a height field. Lit and Var have
        // none and count as one level; an operator node added without h would silently count as
        // one level too.
        if constexpr (requires { alt.h; })
          return alt.h;
        else
          return 1;
      },
      v);
}
std::uint32_t height(const ArithRef& r) { return height(value<Value>(r.get())); }
// True for a direct Lit only, which is what keeps the one-level exception in Neg from applying to
// a Neg of a Neg.
bool is_lit(const ArithRef& r) { return std::holds_alternative<Lit>(value<Value>(r.get())); }

// A Python tree as the tree walker sees it: a node's children are the
// objects it holds, read through their values.
struct PyTree {
  // The order in which operands are added here is the order in which to_native finds their results
  // in kids, so for Div and Rem _0 must come before _1. Lit and Var add nothing and are the leaves
  // of the walk.
  static TreeChildren<const ArithRef> children(const Value& v) {
    TreeChildren<const ArithRef> out;
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, Neg>)
            out.one(alt._0);
          else if constexpr (std::is_same_v<A, Sum> || std::is_same_v<A, Product>)
            out.list(alt._0);
          else if constexpr (std::is_same_v<A, Div> || std::is_same_v<A, Rem>)
            out.one(alt._0).one(alt._1);
        },
        v);
    return out;
  }
  // Gives a reference into the Python object behind the handle, not a copy; it stays good because
  // the parent node holds that object during the walk.
  static const Value& node_of(const ArithRef& r) { return value<Value>(r.get()); }
};

// The native tree of a Python tree, built bottom-up without recursion.
ir::ArithExpr to_native(const Value& root) {
  // The callback runs once a node's children are converted and receives their native trees in
  // kids. For Sum of Lit 2 and Neg of Var x, the Neg step takes the finished Var from kids[0], and
  // the Sum step then takes the literal and the negation together. The root comes in as a Value
  // and not as a handle, so the equality and hash hooks can start from a bare value.
  return tree_fold<PyTree, ir::ArithExpr>(root, [](const Value& v, std::span<ir::ArithExpr> kids) {
    return std::visit(
        [&](const auto& alt) -> ir::ArithExpr {
          using A = std::remove_cvref_t<decltype(alt)>;
          // The alternatives are told apart at compile time. The closing else takes whatever is
          // left, at present Rem alone, so a new alternative of Value needs its own branch before
          // it, here as well as in PyTree::children and object_of.
          if constexpr (std::is_same_v<A, Lit>)
            return ir::ArithExpr::lit(alt._0);
          else if constexpr (std::is_same_v<A, Var>)
            return ir::ArithExpr::var(alt._0);
          else if constexpr (std::is_same_v<A, Neg>)
            return ir::ArithExpr::neg(std::move(kids[0]));
          else if constexpr (std::is_same_v<A, Sum>)
            return ir::ArithExpr::sum(moved(kids));
          else if constexpr (std::is_same_v<A, Product>)
            return ir::ArithExpr::product(moved(kids));
          else if constexpr (std::is_same_v<A, Div>)
            return ir::ArithExpr::div(std::move(kids[0]), std::move(kids[1]));
          else
            return ir::ArithExpr::rem(std::move(kids[0]), std::move(kids[1]));
        },
        v);
  });
}
ir::ArithExpr to_native(const ArithRef& r) { return to_native(value<Value>(r.get())); }

ArithRef new_object(Value v);
// New Python objects for a native tree, children before their parent.
ArithRef object_of(const ir::ArithExpr& root) {
  // The reverse of to_native, folding over the native tree. The node constructors run here as
  // well, so heights are recorded anew and the depth limit is checked again. No object of an
  // earlier Python tree is reused, even where the content is the same.
  return tree_fold<ArithRef>(root, [](const ir::ArithExpr& e, std::span<ArithRef> kids) {
    return new_object(std::visit(
        [&](const auto& n) -> Value {
          using N = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<N, ir::ArithExpr::Lit>)
            return Lit{n.value};
          else if constexpr (std::is_same_v<N, ir::ArithExpr::Var>)
            return Var{n.name};
          else if constexpr (std::is_same_v<N, ir::ArithExpr::Neg>)
            return Neg{std::move(kids[0])};
          else if constexpr (std::is_same_v<N, ir::ArithExpr::Sum>)
            return Sum{moved(kids)};
          else if constexpr (std::is_same_v<N, ir::ArithExpr::Product>)
            return Product{moved(kids)};
          else if constexpr (std::is_same_v<N, ir::ArithExpr::Div>)
            return Div{std::move(kids[0]), std::move(kids[1])};
          else
            return Rem{std::move(kids[0]), std::move(kids[1])};
        },
        e.node()));
  });
}

// Value is a std::variant, yet argument-dependent lookup still reaches this overload because the
// alternatives are declared in arith. The Value types of pred and numform are served in the same
// way by overloads in their own namespaces.
ClassDef& py_class(std::type_identity<Value>) { return arith_expr_class; }
ArithRef new_object(Value v) { return ArithRef{PyConv<Value>::to_py(v)}; }

// The receiver is only read: its native copy is put into normal form and a whole new Python tree
// is built from the result, even when the receiver was already normal.
Ref normalize(PyObject* self) { return object_of(ir::canon_arith_expr(to_native(value<Value>(self)))).object; }
// Both sides are rebuilt as native trees on each call, so the cost grows with the size of both
// expressions.
bool equiv(PyObject* self, Value other) { return ir::equiv(to_native(value<Value>(self)), to_native(other)); }

constexpr MethodEntry kMethods[] = {
    def<"normalize($self)", "Return the normal form without mutating the receiver.", &normalize>(),
    def<"equiv($self, other)", "Compare normal forms while leaving structural equality unchanged.", &equiv>(),
};
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
// NativeTrait's function-pointer type picks the to_native overload that takes a Value, not the one
// taking a handle. Equality and hashing therefore build native trees too, and two separately made
// trees with the same structure can compare equal although their child objects differ.
constexpr ClassDef kSpec{.name = "ArithExpr",
                         .doc = "Arithmetic expression over integers.",
                         .value = form::native_hooks<NativeTrait<ir::ArithExpr, Value, &to_native>>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &arith_expr_class>;
}  // namespace arith

// Defines the object declared extern in classes.hpp; that declaration is what lets union_classes
// take its address earlier. With constinit the initial value is fixed at compile time, so it does
// not depend on the order in which other globals are set up.
constinit ClassDef arith_expr_class = arith::Classes::base_def();

// ---------------------------------------------------------------- RelOp, MemOp

constinit ClassDef rel_op_class =
    enum_class<ir::RelOp>({.name = "RelOp",
                           .doc = "Relational operator in a numeric predicate (`<=`, `>=`, `==`, `<`, `>`, `!=`).",
                           .flags = kHashable});
constinit ClassDef mem_op_class = enum_class<ir::MemOp>(
    {.name = "MemOp", .doc = "Membership operator in a numeric predicate (`in`, `not in`).", .flags = kHashable});

// ---------------------------------------------------------------- PredExpr

namespace pred {
// Needed before Not, whose constructor asks for its operand's height while the predicate Value is
// not yet defined.
std::uint32_t height(const PredRef& r);
// The height counts the arithmetic operands, so predicates and the expressions inside them share
// one limit. A comparison of Var x with Lit 3 has height 2, and a Not around it has height 3.
struct Rel {
  ArithRef _0;
  ir::RelOp _1;
  ArithRef _2;
  std::uint32_t h = 1;
  Rel(ArithRef a, ir::RelOp op, ArithRef b)
      : _0(std::move(a)), _1(op), _2(std::move(b)), h(node_height(std::max(arith::height(_0), arith::height(_2)))) {}
  VESK_TUPLE_RECORD(Rel, _0, _1, _2)
  friend bool operator==(const Rel&, const Rel&) = default;
};
struct Mem {
  ArithRef _0;
  ir::MemOp _1;
  // Sorted and freed of duplicates by the constructor, so 3, 1, 3 is stored as 1, 3. The
  // conversion to native relies on this when it calls from_sorted_unique.
  SetOf<std::int64_t> _2;
  std::uint32_t h = 1;
  Mem(ArithRef a, ir::MemOp op, SetOf<std::int64_t> s)
      : _0(std::move(a)), _1(op), _2(sorted_unique(std::move(s))), h(node_height(arith::height(_0))) {}
  VESK_TUPLE_RECORD(Mem, _0, _1, _2)
  friend bool operator==(const Mem&, const Mem&) = default;
};
// Adds a level over any operand; the exception that Neg makes for a literal has no counterpart
// here.
struct Not {
  PredRef _0;
  std::uint32_t h = 1;
  explicit Not(PredRef a) : _0(std::move(a)), h(node_height(height(_0))) {}
  VESK_TUPLE_RECORD(Not, _0)
  friend bool operator==(const Not&, const Not&) = default;
};
// Gives 0 for no operands, so an empty And or Or has height 1, less than the 2 or more of a Rel or
// Mem.
std::uint32_t height(const std::vector<PredRef>& rs) {
  std::uint32_t h = 0;
  for (const PredRef& r : rs) h = std::max(h, height(r));
  return h;
}
struct And {
  std::vector<PredRef> _0;
  std::uint32_t h = 1;
  explicit And(std::vector<PredRef> a) : _0(std::move(a)), h(node_height(height(_0))) {}
  VESK_TUPLE_RECORD(And, _0)
  friend bool operator==(const And&, const And&) = default;
};
struct Or {
  std::vector<PredRef> _0;
  std::uint32_t h = 1;
  explicit Or(std::vector<PredRef> a) : _0(std::move(a)), h(node_height(height(_0))) {}
  VESK_TUPLE_RECORD(Or, _0)
  friend bool operator==(const Or&, const Or&) = default;
};
using Value = std::variant<Rel, Mem, Not, And, Or>;

// Unlike the arithmetic version this needs no fallback, because all five alternatives record h;
// one added without it would not compile.
std::uint32_t height(const PredRef& r) {
  return std::visit([](const auto& alt) { return alt.h; }, value<Value>(r.get()));
}

// A Python tree as the tree walker sees it (the arithmetic operands of Rel
// and Mem are converted whole, as the node's own data).
struct PyTree {
  // Rel and Mem report no children because the fold passes results of a single type, and an
  // arithmetic operand is not a predicate.
  static TreeChildren<const PredRef> children(const Value& v) {
    TreeChildren<const PredRef> out;
    std::visit(
        [&](const auto& alt) {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, Not>)
            out.one(alt._0);
          else if constexpr (std::is_same_v<A, And> || std::is_same_v<A, Or>)
            out.list(alt._0);
        },
        v);
    return out;
  }
  static const Value& node_of(const PredRef& r) { return value<Value>(r.get()); }
};

// Works as the arithmetic conversion does, with a separate arithmetic fold run inside the step of
// each Rel or Mem. The explicit stack thus covers the predicate levels, and every operand gets a
// fold of its own.
ir::PredExpr to_native(const Value& root) {
  return tree_fold<PyTree, ir::PredExpr>(root, [](const Value& v, std::span<ir::PredExpr> kids) {
    return std::visit(
        [&](const auto& alt) -> ir::PredExpr {
          using A = std::remove_cvref_t<decltype(alt)>;
          if constexpr (std::is_same_v<A, Rel>) {
            // Converted in its own statement because C++ does not fix the order in which function
            // arguments are evaluated; this way the left side is done before the right.
            ir::ArithExpr lhs = arith::to_native(alt._0);
            return ir::PredExpr::rel(std::move(lhs), alt._1, arith::to_native(alt._2));
          } else if constexpr (std::is_same_v<A, Mem>) {
            // No sorting is done here: from_sorted_unique expects ordered, distinct items, and the
            // Mem constructor has already established that.
            return ir::PredExpr::mem(arith::to_native(alt._0), alt._1, ir::IntSet::from_sorted_unique(alt._2.items));
          } else if constexpr (std::is_same_v<A, Not>) {
            return ir::PredExpr::not_(std::move(kids[0]));
          } else if constexpr (std::is_same_v<A, And>) {
            return ir::PredExpr::and_(moved(kids));
          } else {
            return ir::PredExpr::or_(moved(kids));
          }
        },
        v);
  });
}
ir::PredExpr to_native(const PredRef& r) { return to_native(value<Value>(r.get())); }

PredRef new_object(Value v);
PredRef object_of(const ir::PredExpr& root) {
  // Builds predicate objects from the leaves up, with the operands of Rel and Mem made by
  // arith::object_of. As the results pass through the constructors, the set of a Mem is put in
  // order again and the heights are computed afresh.
  return tree_fold<PredRef>(root, [](const ir::PredExpr& p, std::span<PredRef> kids) {
    return new_object(std::visit(
        [&](const auto& n) -> Value {
          using N = std::remove_cvref_t<decltype(n)>;
          if constexpr (std::is_same_v<N, ir::PredExpr::Rel>) {
            ArithRef lhs = arith::object_of(n.lhs);
            return Rel{std::move(lhs), n.op, arith::object_of(n.rhs)};
          } else if constexpr (std::is_same_v<N, ir::PredExpr::Mem>) {
            return Mem{arith::object_of(n.expr), n.op, SetOf<std::int64_t>{n.set.values()}};
          } else if constexpr (std::is_same_v<N, ir::PredExpr::Not>) {
            return Not{std::move(kids[0])};
          } else if constexpr (std::is_same_v<N, ir::PredExpr::And>) {
            return And{moved(kids)};
          } else {
            return Or{moved(kids)};
          }
        },
        p.node()));
  });
}

// No method table is given, so unlike arith's kSpec this one adds no normalize or equiv. Equality
// and hashing still go through the native predicate.
constexpr ClassDef kSpec{.name = "PredExpr",
                         .doc = "Predicate expression over arithmetic expressions.",
                         .value = form::native_hooks<NativeTrait<ir::PredExpr, Value, &to_native>>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol};
using Classes = union_classes<Value, kSpec, &pred_expr_class>;
}  // namespace pred

constinit ClassDef pred_expr_class = pred::Classes::base_def();

namespace pred {
ClassDef& py_class(std::type_identity<Value>) { return pred_expr_class; }
PredRef new_object(Value v) { return PredRef{PyConv<Value>::to_py(v)}; }
}  // namespace pred

// ---------------------------------------------------------------- NumForm

namespace numform {
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Lit {
  std::int64_t _0 = 0;
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
// Follows the same rule as the set in Mem: the constructor sorts and removes duplicates, so
// to_native can hand the items to from_sorted_unique directly.
struct LitSet {
  SetOf<std::int64_t> _0;
  explicit LitSet(SetOf<std::int64_t> s) : _0(sorted_unique(std::move(s))) {}
  VESK_TUPLE_RECORD(LitSet, _0)
  friend bool operator==(const LitSet&, const LitSet&) = default;
};
struct RangeFrom {
  std::int64_t _0 = 0;
  VESK_TUPLE_RECORD(RangeFrom, _0)
  friend bool operator==(const RangeFrom&, const RangeFrom&) = default;
};
struct RangeTo {
  std::int64_t _0 = 0;
  VESK_TUPLE_RECORD(RangeTo, _0)
  friend bool operator==(const RangeTo&, const RangeTo&) = default;
};
// Wraps a finished expression object and records no height, since the form adds no level and the
// tree was held to the limit when its nodes were built. Inside numform this name hides the native
// one, which is why the native type is written as ir::ArithExpr.
struct ArithExpr {
  ArithRef _0;
  VESK_TUPLE_RECORD(ArithExpr, _0)
  friend bool operator==(const ArithExpr&, const ArithExpr&) = default;
};
struct PredExpr {
  PredRef _0;
  VESK_TUPLE_RECORD(PredExpr, _0)
  friend bool operator==(const PredExpr&, const PredExpr&) = default;
};
using Value = std::variant<Undetermined, Lit, LitSet, RangeFrom, RangeTo, ArithExpr, PredExpr>;

// A form is one level deep, so a plain visit is enough; only the two expression alternatives start
// a fold.
ir::NumForm to_native(const Value& v) {
  return std::visit(
      [](const auto& alt) -> ir::NumForm {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, Undetermined>)
          return ir::NumForm::undetermined();
        else if constexpr (std::is_same_v<A, Lit>)
          return ir::NumForm::lit(alt._0);
        else if constexpr (std::is_same_v<A, LitSet>)
          return ir::NumForm::from(ir::IntSet::from_sorted_unique(alt._0.items));
        else if constexpr (std::is_same_v<A, RangeFrom>)
          return ir::NumForm::range_from(alt._0);
        else if constexpr (std::is_same_v<A, RangeTo>)
          return ir::NumForm::range_to(alt._0);
        else if constexpr (std::is_same_v<A, ArithExpr>)
          return ir::NumForm::arith_expr(arith::to_native(alt._0));
        else
          return ir::NumForm::pred_expr(pred::to_native(alt._0));
      },
      v);
}
// The kind is read first, so each accessor is dereferenced only in the case where it holds a
// value. Expressions come back as newly built Python trees, not as the objects a form was once
// made from.
Value from_native(const ir::NumForm& f) {
  switch (f.kind()) {
    case ir::NumForm::Kind::Undetermined: return Undetermined{};
    case ir::NumForm::Kind::Lit: return Lit{*f.as_lit()};
    case ir::NumForm::Kind::LitSet: return LitSet{SetOf<std::int64_t>{f.as_lit_set()->values()}};
    case ir::NumForm::Kind::RangeFrom: return RangeFrom{*f.as_range_from()};
    case ir::NumForm::Kind::RangeTo: return RangeTo{*f.as_range_to()};
    case ir::NumForm::Kind::ArithExpr: return ArithExpr{arith::object_of(*f.as_arith_expr())};
    case ir::NumForm::Kind::PredExpr: return PredExpr{pred::object_of(*f.as_pred_expr())};
  }
  // Reached only if the kind matches none of the cases. Leaving out a default lets the compiler
  // warn when a new kind is not handled above.
  stop("numeric form of an unknown kind");
}

struct Trait {
  using Value = numform::Value;
  using Native = ir::NumForm;
  // The qualification is required: inside Trait the plain name finds this member first, so an
  // unqualified call would recurse without end. The same holds for from_native below.
  static Native to_native(const Value& v) { return numform::to_native(v); }
  static Value from_native(const Native& n) { return numform::from_native(n); }
  // Empty for a form that is not a bare literal, which the generated method reports as None.
  static std::optional<std::int64_t> as_lit(const Native& n) { return n.as_lit(); }
};
ClassDef& py_class(std::type_identity<Value>) { return num_form_class; }
// The methods are generated from Trait, which is why it carries from_native and as_lit on top of
// the to_native that the hooks of NativeTrait make do with.
constexpr auto kMethods = form::form_methods<Trait,
                                             "The concrete integer this resolves to, or `None` when it is not a bare\n"
                                             "literal (undetermined, a set, a range, or an expression).">();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "NumForm",
                         .doc =
                             "Integer-valued atom/bond field: the undetermined wildcard, a literal, a literal\n"
                             "set, a range, an arithmetic expression, or a predicate expression.",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &num_form_class>;
}  // namespace numform

constinit ClassDef num_form_class = numform::Classes::base_def();

}  // namespace vesk::py::num

// ---------------------------------------------------------------- services

namespace vesk::py::num {

// Ties the tag from convert.hpp to the class, so other areas can hold NumForm objects without
// seeing numform::Value, which exists in this source file only.
ClassDef& py_class(std::type_identity<NumTag>) { return num_form_class; }
ir::NumForm to_native(const NumFormRef& f) { return numform::to_native(value<numform::Value>(f.get())); }
// Makes a new object on every call, so two calls with the same form give equal but distinct
// objects.
NumFormRef num_form_object(const ir::NumForm& f) {
  return NumFormRef{PyConv<numform::Value>::to_py(numform::from_native(f))};
}
// Builds the Lit alternative directly, with no native form in between. NumLike names this function
// as the step that turns a plain integer argument into a NumForm object.
NumFormRef num_lit_object(std::int64_t v) { return NumFormRef{PyConv<numform::Value>::to_py(numform::Lit{v})}; }

}  // namespace vesk::py::num

namespace vesk::py {

// PyTuple_Check accepts subclasses of tuple but refuses a list or other sequence, even one of two
// items. The length is tested before any item is read.
num::MembershipPair PyConv<num::MembershipPair>::from_py(PyObject* o) {
  if (!PyTuple_Check(o)) raise_wrong_class(o, "tuple");
  const Py_ssize_t n = PyTuple_Size(o);
  if (n != 2) raisef(PyExc_ValueError, "expected tuple of length 2, but got tuple of length {}", n);
  num::MembershipPair p;
  // PyTuple_GetItem returns a borrowed reference, so nothing is released here, and the length
  // check guarantees that indexes 0 and 1 exist.
  p.op = PyConv<ir::MemOp>::from_py(PyTuple_GetItem(o, 0));
  p.elements = PyConv<SetOf<chem::Element>>::from_py(PyTuple_GetItem(o, 1)).items;
  // Sorting has to come first, because std::unique removes only neighbouring duplicates: b, a, b
  // becomes a, b, b and then a, b. The result also no longer depends on the iteration order of the
  // Python set.
  std::ranges::sort(p.elements);
  p.elements.erase(std::unique(p.elements.begin(), p.elements.end()), p.elements.end());
  return p;
}
Ref PyConv<num::MembershipPair>::to_py(const num::MembershipPair& p) {
  Ref op = PyConv<ir::MemOp>::to_py(p.op);
  Ref set = PyConv<SetOf<chem::Element>>::to_py(SetOf<chem::Element>{p.elements});
  // PyTuple_Pack takes its own references to both items, so op and set can drop theirs on return.
  return Ref::check(PyTuple_Pack(2, op.get(), set.get()));
}

}  // namespace vesk::py

namespace vesk::py::num {}  // namespace vesk::py::num
