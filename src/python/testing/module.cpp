// _vesk_testing: a test-only extension module exposing the binding core's
// converters, sample classes and error mappings to pytest. Never installed.

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/py/core.hpp"

namespace {

using namespace vesk::py;

// ------------------------------------------------------------------ Cell
// A mutable class with a borrow flag, a constructor, methods of every
// parameter kind, properties and read-only copies.

struct CellValue {
  std::int64_t v = 0;
  bool operator==(const CellValue&) const = default;
};

extern ClassDef cell_class;

constexpr Param kValueParam[] = {{"value"}};
constexpr Param kCallbackParam[] = {{"callback"}};

Ref cell_new(PyTypeObject* type, const Args& a) {
  std::int64_t v = a.convert(0, to_i64);
  return make_instance(type, cell_class, CellValue{v});
}

Ref cell_get(PyObject* self, const Args&) {
  Borrow b = Borrow::shared(self);
  return to_py_int(value<CellValue>(self).v);
}

Ref cell_set(PyObject* self, const Args& a) {
  std::int64_t v = a.convert(0, to_i64);
  check_writable(self);
  Borrow b = Borrow::exclusive(self);
  value<CellValue>(self).v = v;
  return none();
}

// Runs `callback` while holding a borrow of the cell: arbitrary code (here
// the callback, in real life the garbage collector) meeting a held borrow.
Ref cell_hold(PyObject* self, const Args& a) {
  PyObject* callback = a.get(0);
  Borrow b = Borrow::exclusive(self);
  return Ref::check(PyObject_CallNoArgs(callback));
}

Ref cell_hold_shared(PyObject* self, const Args& a) {
  PyObject* callback = a.get(0);
  Borrow b = Borrow::shared(self);
  return Ref::check(PyObject_CallNoArgs(callback));
}

constexpr Param kConfigureParams[] = {
    {"a"},
    {"b", ParamKind::Positional, ParamDefault::Fixed},
    {"c", ParamKind::KeywordOnly, ParamDefault::None},
    {"d", ParamKind::KeywordOnly, ParamDefault::Fixed},
};

Ref cell_configure(PyObject*, const Args& a) {
  std::int64_t x = a.convert(0, to_i64);
  std::uint8_t y = a.has(1) ? a.convert(1, to_int<std::uint8_t>) : 7;
  auto z = a.convert(2, [](PyObject* o) { return optional_of(o, to_str); });
  bool w = a.has(3) ? a.convert(3, to_bool) : false;
  return Ref::check(Py_BuildValue("(LiOO)", static_cast<long long>(x), int{y},
                                  z ? to_py_str(*z).get() : Py_None, w ? Py_True : Py_False));
}

Ref cell_make(PyObject*, const Args& a) {
  std::int64_t v = a.convert(0, to_i64);
  return make_instance(cell_class, CellValue{v});
}

Ref cell_frozen(PyObject* self, const Args&) { return readonly_copy(self, cell_class); }

constexpr MethodDef kCellGet{"get", "get($self)\n--\n\nThe value.", {}, &cell_get};
constexpr MethodDef kCellSet{"set", "set($self, value)\n--\n\nStore `value`.", kValueParam, &cell_set};
constexpr MethodDef kCellHold{"hold", "hold($self, callback)\n--\n\nCall `callback` under an exclusive borrow.",
                              kCallbackParam, &cell_hold};
constexpr MethodDef kCellHoldShared{"hold_shared", "hold_shared($self, callback)\n--\n\nCall under a shared borrow.",
                                    kCallbackParam, &cell_hold_shared};
constexpr MethodDef kCellConfigure{"configure", "configure($self, a, b=..., *, c=None, d=...)\n--\n\nEcho.",
                                   kConfigureParams, &cell_configure};
constexpr MethodDef kCellMake{"make", "make(value)\n--\n\nA new cell.", kValueParam, &cell_make, METH_STATIC};
constexpr MethodDef kCellFrozen{"frozen", "frozen($self)\n--\n\nA read-only copy.", {}, &cell_frozen};

Ref cell_value_get(PyObject* self) {
  Borrow b = Borrow::shared(self);
  return to_py_int(value<CellValue>(self).v);
}
void cell_value_set(PyObject* self, PyObject* v) {
  std::int64_t x = with_note("value", [&] { return to_i64(v); });
  check_writable(self);
  Borrow b = Borrow::exclusive(self);
  value<CellValue>(self).v = x;
}

constexpr MethodEntry kCellMethods[] = {method<kCellGet>(),        method<kCellSet>(),  method<kCellHold>(),
                                        method<kCellHoldShared>(), method<kCellConfigure>(), method<kCellMake>(),
                                        method<kCellFrozen>()};
constexpr PropertyDef kCellProperties[] = {
    {"value", "The value.", &cell_value_get, &cell_value_set},
    kReadonlyProperty,
};
// A named value created with the class.
Ref cell_origin(PyTypeObject* type) { return make_instance(type, cell_class, CellValue{0}); }
constexpr ClassAttrDef kCellAttributes[] = {{"ORIGIN", &cell_origin}};
constexpr MethodTable kCellTable{kCellMethods, kCellProperties, kCellAttributes};
constexpr const MethodTable* kCellTables[] = {&kCellTable};

Ref cell_repr(PyObject* self) {
  Borrow b = Borrow::shared(self);
  return to_py_str("Cell(" + std::to_string(value<CellValue>(self).v) + ")");
}

ClassDef cell_class{.name = "Cell",
                    .doc = "Cell(value)\n--\n\nA mutable cell holding one integer.",
                    .value = value_hooks<CellValue>(),
                    .flags = kBorrowFlag,
                    .compare = Compare::EqDirect,
                    .params = kValueParam,
                    .construct = &cell_new,
                    .tables = kCellTables,
                    .repr = &cell_repr};

// ------------------------------------------------------------------ Shape
// A tagged union: point (no fields), circle (_0), rect (_0, _1), labeled
// (named field `label`).

using ShapeValue = std::variant<std::monostate, std::int64_t, std::pair<std::int64_t, std::int64_t>, std::string>;

extern ClassDef shape_class;
extern ClassDef shape_point, shape_circle, shape_rect, shape_labeled;

Ref shape_field(PyObject* self, std::size_t index) {
  const ShapeValue& v = value<ShapeValue>(self);
  switch (v.index()) {
    case 1: return to_py_int(std::get<1>(v));
    case 2: return to_py_int(index == 0 ? std::get<2>(v).first : std::get<2>(v).second);
    case 3: return to_py_str(std::get<3>(v));
    default: vesk::stop("shape field out of range");
  }
}

Ref shape_repr(PyObject* self) {
  if (value<ShapeValue>(self).index() == 3)
    return to_py_str("Shape.Labeled(label=" + repr_of(shape_field(self, 0).get()) + ")");
  return tuple_variant_repr(self);
}

constexpr const char* kOneFieldNames[] = {"_0"};
constexpr const char* kTwoFieldNames[] = {"_0", "_1"};
constexpr const char* kLabelFieldNames[] = {"label"};

Ref point_new(PyTypeObject* type, const Args&) { return make_instance(type, shape_point, ShapeValue{}); }
Ref circle_new(PyTypeObject* type, const Args& a) {
  return make_instance(type, shape_circle, ShapeValue{a.convert(0, to_i64)});
}
Ref rect_new(PyTypeObject* type, const Args& a) {
  std::int64_t w = a.convert(0, to_i64);
  std::int64_t h = a.convert(1, to_i64);
  return make_instance(type, shape_rect, ShapeValue{std::pair{w, h}});
}
Ref labeled_new(PyTypeObject* type, const Args& a) {
  return make_instance(type, shape_labeled, ShapeValue{std::string(a.convert(0, to_str))});
}

ClassDef shape_point{.name = "Point", .doc = "Point()\n--\n\n", .construct = &point_new, .union_base = &shape_class,
                     .tuple_fields = true, .field = &shape_field};
ClassDef shape_circle{.name = "Circle", .doc = "Circle(_0)\n--\n\n", .construct = &circle_new,
                      .union_base = &shape_class, .fields = kOneFieldNames, .tuple_fields = true,
                      .field = &shape_field};
ClassDef shape_rect{.name = "Rect", .doc = "Rect(_0, _1)\n--\n\n", .construct = &rect_new,
                    .union_base = &shape_class, .fields = kTwoFieldNames, .tuple_fields = true,
                    .field = &shape_field};
ClassDef shape_labeled{.name = "Labeled", .doc = "Labeled(label)\n--\n\n", .construct = &labeled_new,
                       .union_base = &shape_class, .fields = kLabelFieldNames, .field = &shape_field};
ClassDef* const kShapeVariants[] = {&shape_point, &shape_circle, &shape_rect, &shape_labeled};

ClassDef shape_class{.name = "Shape",
                     .doc = "A sample tagged union.",
                     .value = hashable_value_hooks<ShapeValue>(),
                     .flags = kSubclassable | kHashable,
                     .compare = Compare::EqNegateProtocol,
                     .repr = &shape_repr,
                     .variants = kShapeVariants};

// ------------------------------------------------------------------ Color, Opaque

constexpr const char* kColorMembers[] = {"Red", "Green", "Blue"};
ClassDef color_class{.name = "Color", .doc = "A sample field-less enumeration.", .flags = kHashable,
                     .members = kColorMembers};
constexpr const char* kLevelMembers[] = {"Low", "High"};
ClassDef level_class{.name = "Level", .doc = "A field-less enumeration without a hash.", .members = kLevelMembers};

ClassDef opaque_class{.name = "Opaque", .doc = "A class without a constructor."};

// ------------------------------------------------------------------ Tree
// A union whose variant holds a Python object: nesting without bound from
// Python, for the recursion guards.

struct TreeValue {
  Ref child;  // null for Leaf
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(child.get());
    return 0;
  }
  void clear() { Ref old = std::move(child); }
};

extern ClassDef tree_class;
extern ClassDef tree_leaf, tree_wrap, tree_mark;

bool tree_eq(const void* a, const void* b) {
  const auto& x = *static_cast<const TreeValue*>(a);
  const auto& y = *static_cast<const TreeValue*>(b);
  if (!x.child || !y.child) return !x.child && !y.child;
  int r = PyObject_RichCompareBool(x.child.get(), y.child.get(), Py_EQ);
  if (r < 0) throw ErrorAlreadySet{};
  return r == 1;
}

std::int64_t tree_hash(const void* p) {
  const auto& t = *static_cast<const TreeValue*>(p);
  vesk::Hasher h;
  h.variant(t.child ? 1 : 0);
  if (t.child) {
    Py_hash_t c = PyObject_Hash(t.child.get());
    if (c == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    h.i64(c);
  }
  return h.finish();
}

constexpr ValueHooks tree_hooks() {
  ValueHooks h = value_hooks<TreeValue>();
  h.eq = &tree_eq;
  h.hash = &tree_hash;
  return gc_value_hooks<TreeValue>(h);
}

Ref tree_field(PyObject* self, std::size_t) { return value<TreeValue>(self).child; }
Ref leaf_new(PyTypeObject* type, const Args&) { return make_instance(type, tree_leaf, TreeValue{}); }
Ref wrap_new(PyTypeObject* type, const Args& a) {
  PyObject* child = a.convert(0, [](PyObject* o) { return instance_of(o, tree_class); });
  return make_instance(type, tree_wrap, TreeValue{Ref::borrow(child)});
}
// Mark holds its child like Wrap: the variant alone tells them apart.
Ref mark_new(PyTypeObject* type, const Args& a) {
  PyObject* child = a.convert(0, [](PyObject* o) { return instance_of(o, tree_class); });
  return make_instance(type, tree_mark, TreeValue{Ref::borrow(child)});
}
Ref tree_variant_index(PyObject* self) { return to_py_uint(variant_index(self)); }
constexpr PropertyDef kTreeProperties[] = {{"variant_index", "The variant's position.", &tree_variant_index}};
constexpr MethodTable kTreeTable{{}, kTreeProperties};
constexpr const MethodTable* kTreeTables[] = {&kTreeTable};

ClassDef tree_leaf{.name = "Leaf", .doc = "Leaf()\n--\n\n", .construct = &leaf_new, .union_base = &tree_class,
                   .tuple_fields = true, .field = &tree_field};
ClassDef tree_wrap{.name = "Wrap", .doc = "Wrap(_0)\n--\n\n", .construct = &wrap_new,
                   .union_base = &tree_class, .fields = kOneFieldNames, .tuple_fields = true, .field = &tree_field};
ClassDef tree_mark{.name = "Mark", .doc = "Mark(_0)\n--\n\n", .construct = &mark_new,
                   .union_base = &tree_class, .fields = kOneFieldNames, .tuple_fields = true, .field = &tree_field};
ClassDef* const kTreeVariants[] = {&tree_leaf, &tree_wrap, &tree_mark};
ClassDef tree_class{.name = "Tree",
                    .doc = "A sample recursive union.",
                    .value = tree_hooks(),
                    .flags = kSubclassable | kHashable,
                    .compare = Compare::EqDirect,
                    .tables = kTreeTables,
                    .repr = &tuple_variant_repr,
                    .variants = kTreeVariants};

// The depth of a tree, converted natively (without passing through Python).
std::int64_t tree_depth_of(PyObject* obj) {
  RecursionGuard guard(" while converting a tree");
  instance_of(obj, tree_class);
  const TreeValue& t = value<TreeValue>(obj);
  return t.child ? 1 + tree_depth_of(t.child.get()) : 0;
}

// ------------------------------------------------------------------ iterator

ClassDef sample_iter_class = snapshot_iterator_class("SampleIter");

// ------------------------------------------------------------------ functions

constexpr Param kX[] = {{"x"}};
constexpr Param kOptX[] = {{"x", ParamKind::Positional, ParamDefault::None}};
constexpr Param kMsg[] = {{"message"}};
constexpr Param kKindMsg[] = {{"kind"}, {"message"}};
constexpr Param kItems[] = {{"items"}};

template <class T>
Ref int_fn(PyObject*, const Args& a) {
  T v = a.convert(0, to_int<T>);
  if constexpr (std::is_signed_v<T>) return to_py_int(v);
  else return to_py_uint(v);
}

Ref bool_fn(PyObject*, const Args& a) { return to_py(a.convert(0, to_bool)); }
Ref str_fn(PyObject*, const Args& a) { return to_py_str(a.convert(0, to_str)); }

Ref list_of_ints(const std::vector<std::int64_t>& v) {
  Ref list = Ref::check(PyList_New(0));
  for (std::int64_t x : v) check_status(PyList_Append(list.get(), to_py_int(x).get()));
  return list;
}

Ref int_list_fn(PyObject*, const Args& a) {
  return list_of_ints(a.convert(0, [](PyObject* o) { return sequence_of(o, to_i64); }));
}
Ref int_set_fn(PyObject*, const Args& a) {
  auto v = a.convert(0, [](PyObject* o) { return set_of(o, to_i64); });
  std::ranges::sort(v);
  return list_of_ints(v);
}
Ref pair_tuple_fn(PyObject*, const Args& a) {
  auto v = a.convert(0, [](PyObject* o) {
    std::vector<Ref> items = tuple_items(o, 2);
    return std::vector<std::int64_t>{to_i64(items[0].get()), to_i64(items[1].get())};
  });
  return list_of_ints(v);
}
Ref pair_seq_fn(PyObject*, const Args& a) {
  auto v = a.convert(0, [](PyObject* o) {
    std::vector<Ref> items = sequence_items_exact(o, 2);
    return std::vector<std::int64_t>{to_i64(items[0].get()), to_i64(items[1].get())};
  });
  return list_of_ints(v);
}
Ref opt_int_fn(PyObject*, const Args& a) {
  auto v = a.convert(0, [](PyObject* o) { return optional_of(o, to_i64); });
  return v ? to_py_int(*v) : none();
}

ShapeValue shape_form_arm(PyObject* o) { return value_copy<ShapeValue>(o, shape_class); }
ShapeValue shape_lit_arm(PyObject* o) { return ShapeValue{to_i64(o)}; }

Ref shape_like_fn(PyObject*, const Args& a) {
  ShapeValue v = a.convert(0, [](PyObject* o) {
    return extract_union<ShapeValue>(o, "ShapeLike", {{"Form", &shape_form_arm}, {"Lit", &shape_lit_arm}});
  });
  return into_py_variant(shape_class, std::move(v));
}

Ref color_fn(PyObject*, const Args& a) {
  return enum_member(color_class, a.convert(0, [](PyObject* o) { return to_int_in(o, 0, 2); }));
}

Ref cell_value_fn(PyObject*, const Args& a) {
  return to_py_int(a.convert(0, [](PyObject* o) { return value_copy<CellValue>(o, cell_class); }).v);
}

// Module execution of a sample registration list into `module`: Cell, then the
// seven exception classes, then Shape, then (with `fail`) a class whose type
// cannot be built, then Tree.
ClassDef broken_class{.name = "Broken", .doc = nullptr, .flags = kHashable};  // hashable without a hash
constexpr Param kExecParams[] = {{"module"}, {"fail"}};
Ref exec_into_fn(PyObject*, const Args& a) {
  PyObject* module = a.get(0);
  bool fail = a.convert(1, to_bool);
  const Registration list[] = {
      {"Cell", &cell_class}, {"Shape", &shape_class}, {"Absent", nullptr},
      {"Broken", fail ? &broken_class : nullptr}, {"Tree", &tree_class}};
  if (exec_registered(module, "_vesk_testing", list, 1) != 0) throw ErrorAlreadySet{};
  return none();
}

Ref tree_depth_fn(PyObject*, const Args& a) { return to_py_int(a.convert(0, tree_depth_of)); }

Ref hash_stream_fn(PyObject*, const Args& a) {
  std::vector<Ref> items = a.convert(0, sequence_items);
  vesk::Hasher h;
  for (const Ref& item : items) {
    std::vector<Ref> pair = tuple_items(item.get(), 2);
    std::string_view kind = to_str(pair[0].get());
    PyObject* v = pair[1].get();
    if (kind == "u8") h.u8(to_int<std::uint8_t>(v));
    else if (kind == "u16") h.u16(to_int<std::uint16_t>(v));
    else if (kind == "u32") h.u32(to_int<std::uint32_t>(v));
    else if (kind == "u64") h.u64(to_u64(v));
    else if (kind == "i32") h.i32(to_int<std::int32_t>(v));
    else if (kind == "i64") h.i64(to_i64(v));
    else if (kind == "bool") h.boolean(to_bool(v));
    else if (kind == "variant") h.variant(to_u64(v));
    else if (kind == "length") h.length(to_u64(v));
    else if (kind == "text") h.text(to_str(v));
    else raisef(PyExc_ValueError, "unknown stream item kind {}", kind);
  }
  return to_py_int(h.finish());
}

Ref raise_stop_fn(PyObject*, const Args& a) { vesk::stop(a.convert(0, to_str)); }
std::string bytes_arg(PyObject* o) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!PyBytes_Check(o)) raise_wrong_class(o, "bytes");
  check_status(PyBytes_AsStringAndSize(o, &data, &size));
  return std::string(data, static_cast<std::size_t>(size));
}
Ref raise_stop_raw_fn(PyObject*, const Args& a) { vesk::stop(a.convert(0, bytes_arg)); }
Ref raise_value_raw_fn(PyObject*, const Args& a) { raise(PyExc_ValueError, a.convert(0, bytes_arg)); }
Ref raise_bad_alloc_fn(PyObject*, const Args&) { throw std::bad_alloc(); }
Ref raise_std_fn(PyObject*, const Args& a) { throw std::runtime_error(std::string(a.convert(0, to_str))); }
Ref raise_unknown_fn(PyObject*, const Args&) { throw 42; }
Ref raise_exception_fn(PyObject*, const Args& a) {
  auto kind = a.convert(0, [](PyObject* o) { return to_int_in(o, 0, kExceptionCount - 1); });
  std::string message(a.convert(1, to_str));
  exception(static_cast<ExceptionKind>(kind), std::move(message)).raise();
}
Ref raise_contradiction_fn(PyObject*, const Args&) { contradiction_error(vesk::Contradiction{}).raise(); }

// The capacity reserved for `x` items of eight bytes, as a converter would
// reserve it before reading them.
Ref alloc_fn(PyObject*, const Args& a) {
  std::uint64_t n = a.convert(0, to_u64);
  std::vector<std::uint64_t> v;
  v.reserve(capped_reservation(n, sizeof(std::uint64_t)));
  return to_py_uint(v.capacity());
}

// The structural hash of a one-variant union holding a bool.
Ref one_variant_hash_fn(PyObject*, const Args& a) {
  return to_py_int(vesk::structural_hash(std::variant<bool>{a.convert(0, to_bool)}));
}

// A native function that returns no object and sets no error (a fault).
Ref no_result_fn(PyObject*, const Args&) { return Ref(); }

Ref snapshot_fn(PyObject*, const Args& a) {
  return make_snapshot_iterator(sample_iter_class, a.convert(0, sequence_items));
}

// Through a Readonly: extract, read the native value, build a new read-only
// object from the value plus `n`; returns (held object, new object).
constexpr Param kReadonlyAddParams[] = {{"x"}, {"n"}};
Ref readonly_add_fn(PyObject*, const Args& a) {
  Readonly held = a.convert(0, [](PyObject* o) { return Readonly::extract(o, cell_class); });
  std::int64_t n = a.convert(1, to_i64);
  CellValue v = held.to_native<CellValue>();
  Readonly made = Readonly::from_native(cell_class, CellValue{v.v + n});
  return Ref::check(Py_BuildValue("(OO)", held.to_py().get(), made.to_py().get()));
}

// A read-only shape held natively while Python code gets the very object
// (`f(held)`), read back afterwards: the variant index of the value read.
constexpr Param kReadonlyShapeParams[] = {{"x"}, {"f"}};
Ref readonly_shape_fn(PyObject*, const Args& a) {
  Readonly held = a.convert(0, [](PyObject* o) { return Readonly::extract(o, shape_class); });
  Ref done = Ref::check(PyObject_CallFunctionObjArgs(a.get(1), held.to_py().get(), nullptr));
  return to_py_uint(held.to_native<ShapeValue>().index());
}

Ref relist_fn(PyObject*, const Args& a) { return to_py_list(a.convert(0, sequence_items)); }

Ref readonly_fn(PyObject*, const Args& a) {
  return a.convert(0, [](PyObject* o) { return readonly_copy(o, cell_class); });
}

#define VESK_FN(id, name, params, fn) constexpr MethodDef id{name, name, params, fn};
VESK_FN(kToI8, "to_i8", kX, &int_fn<std::int8_t>)
VESK_FN(kToU8, "to_u8", kX, &int_fn<std::uint8_t>)
VESK_FN(kToI16, "to_i16", kX, &int_fn<std::int16_t>)
VESK_FN(kToU16, "to_u16", kX, &int_fn<std::uint16_t>)
VESK_FN(kToI32, "to_i32", kX, &int_fn<std::int32_t>)
VESK_FN(kToU32, "to_u32", kX, &int_fn<std::uint32_t>)
VESK_FN(kToI64, "to_i64", kX, &int_fn<std::int64_t>)
VESK_FN(kToU64, "to_u64", kX, &int_fn<std::uint64_t>)
VESK_FN(kToBool, "to_bool", kX, &bool_fn)
VESK_FN(kToStr, "to_str", kX, &str_fn)
VESK_FN(kIntList, "int_list", kX, &int_list_fn)
VESK_FN(kIntSet, "int_set", kX, &int_set_fn)
VESK_FN(kPairTuple, "pair_tuple", kX, &pair_tuple_fn)
VESK_FN(kPairSeq, "pair_seq", kX, &pair_seq_fn)
VESK_FN(kOptInt, "opt_int", kOptX, &opt_int_fn)
VESK_FN(kShapeLike, "shape_like", kX, &shape_like_fn)
VESK_FN(kTreeDepth, "tree_depth", kX, &tree_depth_fn)
VESK_FN(kHashStream, "hash_stream", kItems, &hash_stream_fn)
VESK_FN(kRaiseStop, "raise_stop", kMsg, &raise_stop_fn)
VESK_FN(kRaiseStopRaw, "raise_stop_raw", kMsg, &raise_stop_raw_fn)
VESK_FN(kRaiseValueRaw, "raise_value_raw", kMsg, &raise_value_raw_fn)
VESK_FN(kRaiseBadAlloc, "raise_bad_alloc", {}, &raise_bad_alloc_fn)
VESK_FN(kRaiseStd, "raise_std", kMsg, &raise_std_fn)
VESK_FN(kRaiseUnknown, "raise_unknown", {}, &raise_unknown_fn)
VESK_FN(kRaiseException, "raise_exception", kKindMsg, &raise_exception_fn)
VESK_FN(kRaiseContradiction, "raise_contradiction", {}, &raise_contradiction_fn)
VESK_FN(kAlloc, "alloc", kX, &alloc_fn)
VESK_FN(kSnapshot, "snapshot", kItems, &snapshot_fn)
VESK_FN(kReadonly, "readonly_copy", kX, &readonly_fn)
VESK_FN(kRelist, "relist", kItems, &relist_fn)
VESK_FN(kReadonlyAdd, "readonly_add", kReadonlyAddParams, &readonly_add_fn)
VESK_FN(kColor, "color", kX, &color_fn)
VESK_FN(kCellValue, "cell_value", kX, &cell_value_fn)
VESK_FN(kExecInto, "exec_into", kExecParams, &exec_into_fn)
VESK_FN(kOneVariantHash, "one_variant_hash", kX, &one_variant_hash_fn)
VESK_FN(kNoResult, "no_result", {}, &no_result_fn)
VESK_FN(kReadonlyShape, "readonly_shape", kReadonlyShapeParams, &readonly_shape_fn)
#undef VESK_FN

constexpr MethodEntry kFunctions[] = {
    method<kToI8>(),       method<kToU8>(),          method<kToI16>(),         method<kToU16>(),
    method<kToI32>(),      method<kToU32>(),         method<kToI64>(),         method<kToU64>(),
    method<kToBool>(),     method<kToStr>(),         method<kIntList>(),       method<kIntSet>(),
    method<kPairTuple>(),  method<kPairSeq>(),       method<kOptInt>(),        method<kShapeLike>(),
    method<kTreeDepth>(),  method<kHashStream>(),    method<kRaiseStop>(),     method<kRaiseBadAlloc>(),
    method<kRaiseStd>(),   method<kRaiseUnknown>(),  method<kRaiseException>(), method<kRaiseContradiction>(),
    method<kAlloc>(),      method<kSnapshot>(),      method<kReadonly>(),      method<kRelist>(),
    method<kCellValue>(),  method<kExecInto>(),      method<kRaiseStopRaw>(),  method<kRaiseValueRaw>(),
    method<kReadonlyAdd>(), method<kColor>(),       method<kOneVariantHash>(), method<kNoResult>(),
    method<kReadonlyShape>(),
};

int exec_module(PyObject* module) noexcept {
  return guarded_status([&] {
    check_single_interpreter("_vesk_testing");
    // Raise the very exception classes of vesk._native.
    Ref native = Ref::check(PyImport_ImportModule("vesk._native"));
    adopt_exception_types(native.get());
    struct {
      const char* name;
      ClassDef* def;
    } classes[] = {{"Cell", &cell_class}, {"Shape", &shape_class}, {"Color", &color_class},
                   {"Opaque", &opaque_class}, {"Tree", &tree_class},
                   {"Level", &level_class}};
    for (auto& c : classes)
      check_status(PyModule_AddObjectRef(module, c.name, reinterpret_cast<PyObject*>(type_object(*c.def))));
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_vesk_testing", "Test-only access to the binding core.", 0, nullptr, module_slots,
    nullptr,               nullptr,         nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vesk_testing() {
  if (module_def.m_methods == nullptr) module_def.m_methods = method_defs(kFunctions);
  return PyModuleDef_Init(&module_def);
}
