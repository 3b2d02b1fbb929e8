// _vesk_testing: a test-only extension module exposing the binding core's
// converters, sample classes and error mappings to pytest. Never installed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "toy_family.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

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
ClassDef& py_class(std::type_identity<CellValue>) { return cell_class; }

CellValue cell_new(std::int64_t v) { return {v}; }
std::int64_t cell_get(const CellValue& c) { return c.v; }
void cell_set(CellValue& c, std::int64_t v) { c.v = v; }
// Runs `callback` while holding a borrow of the cell: arbitrary code (here
// the callback, in real life the garbage collector) meeting a held borrow.
Ref cell_hold(CellValue&, PyObject* callback) { return Ref::check(PyObject_CallNoArgs(callback)); }
Ref cell_hold_shared(const CellValue&, PyObject* callback) { return Ref::check(PyObject_CallNoArgs(callback)); }
std::tuple<std::int64_t, std::uint8_t, std::optional<std::string_view>, bool> cell_configure(
    PyObject*, std::int64_t a, std::optional<std::uint8_t> b, std::optional<std::string_view> c,
    std::optional<bool> d) {
  return {a, b.value_or(7), c, d.value_or(false)};
}
CellValue cell_make(std::int64_t v) { return {v}; }
Ref cell_frozen(PyObject* self) { return readonly_copy(self, cell_class); }
Ref cell_repr(PyObject* self) {
  return with_shared<CellValue>(self,
                                [](const CellValue& c) { return to_py_str("Cell(" + std::to_string(c.v) + ")"); });
}
// A refused allocation inside a method, an instance's and a static one.
Ref cell_exhaust(const CellValue&) { throw std::bad_alloc(); }
Ref cell_exhaust_static() { throw std::bad_alloc(); }
// A named value created with the class.
Ref cell_origin(PyTypeObject* type) { return make_instance(type, cell_class, CellValue{0}); }

constexpr MethodEntry kCellMethods[] = {
    def<"get($self)", "The value.", &cell_get>(),
    def<"set($self, value)", "Store `value`.", &cell_set>(),
    def<"hold($self, callback)", "Call `callback` under an exclusive borrow.", &cell_hold>(),
    def<"hold_shared($self, callback)", "Call under a shared borrow.", &cell_hold_shared>(),
    def<"configure($self, a, b=..., *, c=None, d=...)", "Echo.", &cell_configure>(),
    def<"make(value)", "A new cell.", &cell_make>(),
    def<"frozen($self)", "A read-only copy.", &cell_frozen>(),
    def<"exhaust($self)", "Runs out of memory.", &cell_exhaust>(),
    def<"exhaust_static()", "Runs out of memory.", &cell_exhaust_static>(),
};
constexpr PropertyDef kCellProperties[] = {prop<"value", "The value.", &cell_get, &cell_set>(), kReadonlyProperty};
constexpr ClassAttrDef kCellAttributes[] = {{"ORIGIN", &cell_origin}};
constexpr MethodTable kCellTable{kCellMethods, kCellProperties, kCellAttributes};
// The bead area adds its table to Cell in one line.
constexpr const MethodTable* kCellTables[] = {&kCellTable, &toy::kCellBeadTable};

constinit ClassDef cell_class =
    class_def<"Cell(value)", "A mutable cell holding one integer.", &cell_new>({.value = value_hooks<CellValue>(),
                                                                                .flags = kBorrowFlag,
                                                                                .compare = Compare::EqDirect,
                                                                                .tables = kCellTables,
                                                                                .repr = &cell_repr});

// ------------------------------------------------------------------ Shape
// A tagged union: point (no fields), circle (_0), rect (_0, _1), labeled
// (named field `label`, no len or indexing).

struct Point {
  VESK_TUPLE_RECORD(Point)
  friend bool operator==(const Point&, const Point&) = default;
};
struct Circle {
  std::int64_t _0 = 0;
  VESK_TUPLE_RECORD(Circle, _0)
  friend bool operator==(const Circle&, const Circle&) = default;
};
struct Rect {
  std::int64_t _0 = 0, _1 = 0;
  VESK_TUPLE_RECORD(Rect, _0, _1)
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct Labeled {
  std::string label;
  VESK_RECORD(Labeled, label)
  friend bool operator==(const Labeled&, const Labeled&) = default;
};
using ShapeValue = std::variant<Point, Circle, Rect, Labeled>;

constexpr ClassDef kShapeSpec{
    .name = "Shape", .doc = "A sample tagged union.", .flags = kHashable, .compare = Compare::EqNegateProtocol};
using ShapeClasses = union_classes<ShapeValue, kShapeSpec>;
ClassDef& shape_class = ShapeClasses::base;
ClassDef& py_class(std::type_identity<ShapeValue>) { return ShapeClasses::base; }

// ------------------------------------------------------------------ Color, Level, Opaque

enum class ColorValue : std::uint8_t { Red, Green, Blue };
constexpr auto enum_names(ColorValue) { return std::to_array<std::string_view>({"Red", "Green", "Blue"}); }
enum class LevelValue : std::uint8_t { Low, High };
constexpr auto enum_names(LevelValue) { return std::to_array<std::string_view>({"Low", "High"}); }

constinit ClassDef color_class =
    enum_class<ColorValue>({.name = "Color", .doc = "A sample field-less enumeration.", .flags = kHashable});
constinit ClassDef level_class =
    enum_class<LevelValue>({.name = "Level", .doc = "A field-less enumeration without a hash."});
ClassDef& py_class(std::type_identity<ColorValue>) { return color_class; }

constinit ClassDef opaque_class = class_def<"Opaque", "A class without a constructor.">({});

// ------------------------------------------------------------------ Tree
// A union whose variants hold a Python object: nesting without bound from
// Python, for the recursion guards. Mark holds its child like Wrap: the
// variant alone tells them apart.

struct TreeTag;
struct Leaf {
  VESK_TUPLE_RECORD(Leaf)
  friend bool operator==(const Leaf&, const Leaf&) = default;
};
struct Wrap {
  Held<TreeTag> _0;
  VESK_TUPLE_RECORD(Wrap, _0)
  friend bool operator==(const Wrap&, const Wrap&) = default;
};
struct Mark {
  Held<TreeTag> _0;
  VESK_TUPLE_RECORD(Mark, _0)
  friend bool operator==(const Mark&, const Mark&) = default;
};
using TreeValue = std::variant<Leaf, Wrap, Mark>;

std::size_t tree_variant_index(PyObject* self) { return variant_index(self); }
constexpr PropertyDef kTreeProperties[] = {prop<"variant_index", "The variant's position.", &tree_variant_index>()};
constexpr MethodTable kTreeTable{{}, kTreeProperties};
constexpr const MethodTable* kTreeTables[] = {&kTreeTable};
constexpr ClassDef kTreeSpec{.name = "Tree",
                             .doc = "A sample recursive union.",
                             .flags = kHashable,
                             .compare = Compare::EqDirect,
                             .tables = kTreeTables};
using TreeClasses = union_classes<TreeValue, kTreeSpec>;
ClassDef& tree_class = TreeClasses::base;
ClassDef& py_class(std::type_identity<TreeTag>) { return TreeClasses::base; }

// The depth of a tree, converted natively (without passing through Python).
std::int64_t tree_depth_of(PyObject* obj) {
  RecursionGuard guard(" while converting a tree");
  instance_of(obj, tree_class);
  const TreeValue& t = value<TreeValue>(obj);
  if (const auto* w = std::get_if<Wrap>(&t)) return 1 + tree_depth_of(w->_0.get());
  if (const auto* m = std::get_if<Mark>(&t)) return 1 + tree_depth_of(m->_0.get());
  return 0;
}
struct TreeDepth {
  std::int64_t depth;
};

// ------------------------------------------------------------------ records
// Record classes from their field lists; Bag offers its vector field as a set.

struct Spin {
  std::int64_t count = 0;
  std::int64_t multiplicity = 1;
  VESK_RECORD(Spin, count, multiplicity)
  friend bool operator==(const Spin&, const Spin&) = default;
};
// A faulty declaration: a Spin method whose receiver names another native
// type of the same size (the call stops instead of reading a Spin as one).
struct SpinTwin {
  std::int64_t a = 0;
  std::int64_t b = 0;
};
static_assert(sizeof(SpinTwin) == sizeof(Spin));
std::int64_t spin_misread(const SpinTwin& x) { return x.a; }
constexpr MethodEntry kSpinMethods[] = {
    def<"misread($self)", "A method declared with the wrong receiver type.", &spin_misread>(),
};
constexpr MethodTable kSpinTable{kSpinMethods};
constexpr const MethodTable* kSpinTables[] = {&kSpinTable};
constinit ClassDef spin_class =
    record_class<Spin, "A sample record.">({.flags = kHashable, .compare = Compare::EqDirect, .tables = kSpinTables});
ClassDef& py_class(std::type_identity<Spin>) { return spin_class; }

struct Bag {
  std::vector<std::int64_t> items;
  std::optional<std::string> name;
  VESK_RECORD(Bag, items, name)
  friend bool operator==(const Bag&, const Bag&) = default;
};

// A tuple record offered with its named field.
struct Flag {
  bool on = false;
  VESK_TUPLE_RECORD(Flag, on)
  friend bool operator==(const Flag&, const Flag&) = default;
};
}  // namespace
template <>
struct vesk::py::FieldPy<Bag, 0> {
  using type = SetOf<std::int64_t>;
};
template <>
struct vesk::py::PyShape<Flag> {
  static constexpr bool tuple = false;
};
namespace {

constinit ClassDef bag_class = record_class<Bag, "A record with a set field.">({.compare = Compare::EqDirect});

// A union whose tuple variants iterate and unpack (the sequence slots).
struct Two {
  std::int64_t _0 = 0;
  std::string _1;
  VESK_TUPLE_RECORD(Two, _0, _1)
  friend bool operator==(const Two&, const Two&) = default;
};
struct Named {
  Spin spin;
  VESK_RECORD(Named, spin)
  friend bool operator==(const Named&, const Named&) = default;
};
using SeqValue = std::variant<Two, Named, Flag>;
constexpr ClassDef kSeqSpec{.name = "Seq",
                            .doc = "A union with sequence variants.",
                            .flags = kHashable | kSequenceVariants,
                            .compare = Compare::EqDirect};
using SeqClasses = union_classes<SeqValue, kSeqSpec>;

// A union with one variant: it hashes exactly like that variant's field.
struct Only {
  std::int64_t _0 = 0;
  VESK_TUPLE_RECORD(Only, _0)
  friend bool operator==(const Only&, const Only&) = default;
};
constexpr ClassDef kSoloSpec{
    .name = "Solo", .doc = "A union with one variant.", .flags = kHashable, .compare = Compare::EqDirect};
using SoloClasses = union_classes<std::variant<Only>, kSoloSpec>;

// ------------------------------------------------------------------ iterator

constinit ClassDef sample_iter_class = snapshot_iterator_class("SampleIter");

// A message given as bytes, for texts that are not valid UTF-8.
struct Bytes {
  std::string data;
};

}  // namespace

namespace vesk::py {
template <>
struct PyConv<TreeDepth> {
  static TreeDepth from_py(PyObject* o) { return {tree_depth_of(o)}; }
};
template <>
struct PyConv<Bytes> {
  static Bytes from_py(PyObject* o) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (!PyBytes_Check(o)) raise_wrong_class(o, "bytes");
    check_status(PyBytes_AsStringAndSize(o, &data, &size));
    return {std::string(data, static_cast<std::size_t>(size))};
  }
};
}  // namespace vesk::py

namespace {

// ------------------------------------------------------------------ functions

template <class T>
T int_fn(T v) {
  return v;
}
std::vector<std::int64_t> int_set_fn(SetOf<std::int64_t> v) {
  std::ranges::sort(v.items);
  return std::move(v.items);
}
std::vector<std::int64_t> pair_fn(std::pair<std::int64_t, std::int64_t> v) { return {v.first, v.second}; }
std::vector<std::int64_t> pair_seq_fn(std::array<std::int64_t, 2> v) { return {v[0], v[1]}; }

ShapeValue circle_of(std::int64_t v) { return Circle{v}; }
using ShapeLike = Like<ShapeValue, "ShapeLike", Arm<"Form", ShapeValue>, Arm<"Lit", std::int64_t, &circle_of>>;
ShapeValue shape_like_fn(ShapeLike v) { return std::move(v.value); }

ColorValue color_fn(IntIn<0, 2> i) { return static_cast<ColorValue>(i.value); }
std::int64_t cell_value_fn(CellValue c) { return c.v; }

// Module execution of a sample registration list into `module`: Cell, then the
// seven exception classes, then Shape, then (with `fail`) a class whose type
// cannot be built, then Tree.
constinit ClassDef broken_class{.name = "Broken", .doc = nullptr, .flags = kHashable};  // hashable without a hash
Ref exec_into_fn(PyObject* module, bool fail) {
  const Registration list[] = {{"Cell", &cell_class},
                               {"Shape", &shape_class},
                               {"Absent", nullptr},
                               {"Broken", fail ? &broken_class : nullptr},
                               {"Tree", &tree_class}};
  if (exec_registered(module, "_vesk_testing", list, 1) != 0) throw ErrorAlreadySet{};
  return none();
}

std::int64_t tree_depth_fn(TreeDepth d) { return d.depth; }

std::int64_t hash_stream_fn(std::vector<std::pair<std::string, Ref>> items) {
  vesk::Hasher h;
  for (const auto& [kind, item] : items) {
    PyObject* v = item.get();
    if (kind == "u8")
      h.u8(to_int<std::uint8_t>(v));
    else if (kind == "u16")
      h.u16(to_int<std::uint16_t>(v));
    else if (kind == "u32")
      h.u32(to_int<std::uint32_t>(v));
    else if (kind == "u64")
      h.u64(to_u64(v));
    else if (kind == "i32")
      h.i32(to_int<std::int32_t>(v));
    else if (kind == "i64")
      h.i64(to_i64(v));
    else if (kind == "bool")
      h.boolean(to_bool(v));
    else if (kind == "variant")
      h.variant(to_u64(v));
    else if (kind == "length")
      h.length(to_u64(v));
    else if (kind == "text")
      h.text(to_str(v));
    else
      raisef(PyExc_ValueError, "unknown stream item kind {}", kind);
  }
  return h.finish();
}

Ref raise_stop_fn(std::string_view m) { vesk::stop(m); }
Ref raise_stop_raw_fn(Bytes m) { vesk::stop(m.data); }
Ref raise_value_raw_fn(Bytes m) { raise(PyExc_ValueError, m.data); }
Ref raise_bad_alloc_fn() { throw std::bad_alloc(); }
Ref raise_std_fn(std::string m) { throw std::runtime_error(m); }
Ref raise_unknown_fn() { throw 42; }
Ref raise_exception_fn(IntIn<0, kExceptionCount - 1> kind, std::string message) {
  exception(static_cast<ExceptionKind>(kind.value), std::move(message)).raise();
}
Ref raise_contradiction_fn() { contradiction_error(vesk::Contradiction{}).raise(); }

// The capacity reserved for `x` items of eight bytes, as a converter would
// reserve it before reading them.
std::size_t alloc_fn(std::uint64_t n) {
  std::vector<std::uint64_t> v;
  v.reserve(capped_reservation(n, sizeof(std::uint64_t)));
  return v.capacity();
}

// The structural hash of a one-variant union holding a bool.
std::int64_t one_variant_hash_fn(bool b) { return vesk::structural_hash(std::variant<bool>{b}); }

// A native function that returns no object and sets no error (a fault).
Ref no_result_fn() { return Ref(); }

Ref snapshot_fn(std::vector<Ref> items) { return make_snapshot_iterator(sample_iter_class, std::move(items)); }

// Through a ReadonlyOf: extract, read the native value, build a new read-only
// object from the value plus `n`; returns (held object, new object).
std::pair<ReadonlyOf<CellValue>, ReadonlyOf<CellValue>> readonly_add_fn(ReadonlyOf<CellValue> held, std::int64_t n) {
  CellValue v = held.to_native();
  return {held, ReadonlyOf<CellValue>::from_native(CellValue{v.v + n})};
}

// A read-only shape held natively while Python code gets the very object
// (`f(held)`), read back afterwards: the variant index of the value read.
std::size_t readonly_shape_fn(ReadonlyOf<ShapeValue> held, PyObject* f) {
  Ref done = Ref::check(PyObject_CallFunctionObjArgs(f, held.to_py().get(), nullptr));
  return held.to_native().index();
}

std::vector<Ref> relist_fn(std::vector<Ref> items) { return items; }
ReadonlyOf<CellValue> readonly_fn(ReadonlyOf<CellValue> x) { return x; }

// Signature texts the declarations refuse (at compile time).
namespace signatures {
using detail::signature_error;
using E = detail::SignatureError;
static_assert(signature_error<"f($self, a, b=None, *, c, d=...)">() == E::None);
static_assert(signature_error<"f(a, $self)">() == E::ReceiverNotFirst);
static_assert(signature_error<"f(a=None, b)">() == E::RequiredAfterDefault);
static_assert(signature_error<"f(a=..., *, b)">() == E::None);
static_assert(signature_error<"f(a, a)">() == E::DuplicateName);
static_assert(signature_error<"f(a, *, b, *, c)">() == E::SecondStar);
static_assert(signature_error<"f(a, *)">() == E::StarWithoutKeywords);
static_assert(signature_error<"f(a, , b)">() == E::EmptyItem);
static_assert(signature_error<"f(a=1)">() == E::BadDefault);
static_assert(signature_error<"f(1a)">() == E::BadName);
static_assert(signature_error<"f(a, /)">() == E::PositionalOnly);
static_assert(signature_error<"f(a">() == E::NoClosingParen);
}  // namespace signatures

// A hand-written table entry (the odd case): Args::get<T> converts with the note.
constexpr Param kHandParams[] = {{"a"}, {"b", ParamKind::Positional, ParamDefault::None}};
Ref hand_fn(PyObject*, const Args& a) {
  auto x = a.get<std::int64_t>(0);
  auto y = a.get<std::optional<std::string>>(1);
  return to_py_value(std::pair{x, y});
}
constexpr MethodDef kHand{"hand", "hand(a, b=None)\n--\n\n", kHandParams, &hand_fn};

constexpr MethodEntry kFunctions[] = {
    method<kHand>(),
    def<"to_i8(x)", "", &int_fn<std::int8_t>>(),
    def<"to_u8(x)", "", &int_fn<std::uint8_t>>(),
    def<"to_i16(x)", "", &int_fn<std::int16_t>>(),
    def<"to_u16(x)", "", &int_fn<std::uint16_t>>(),
    def<"to_i32(x)", "", &int_fn<std::int32_t>>(),
    def<"to_u32(x)", "", &int_fn<std::uint32_t>>(),
    def<"to_i64(x)", "", &int_fn<std::int64_t>>(),
    def<"to_u64(x)", "", &int_fn<std::uint64_t>>(),
    def<"to_bool(x)", "", &int_fn<bool>>(),
    def<"to_str(x)", "", &int_fn<std::string_view>>(),
    def<"int_list(x)", "", &int_fn<std::vector<std::int64_t>>>(),
    def<"int_set(x)", "", &int_set_fn>(),
    def<"pair_tuple(x)", "", &pair_fn>(),
    def<"pair_seq(x)", "", &pair_seq_fn>(),
    def<"opt_int(x=None)", "", &int_fn<std::optional<std::int64_t>>>(),
    def<"shape_like(x)", "", &shape_like_fn>(),
    def<"tree_depth(x)", "", &tree_depth_fn>(),
    def<"hash_stream(items)", "", &hash_stream_fn>(),
    def<"raise_stop(message)", "", &raise_stop_fn>(),
    def<"raise_bad_alloc()", "", &raise_bad_alloc_fn>(),
    def<"raise_std(message)", "", &raise_std_fn>(),
    def<"raise_unknown()", "", &raise_unknown_fn>(),
    def<"raise_exception(kind, message)", "", &raise_exception_fn>(),
    def<"raise_contradiction()", "", &raise_contradiction_fn>(),
    def<"alloc(x)", "", &alloc_fn>(),
    def<"snapshot(items)", "", &snapshot_fn>(),
    def<"readonly_copy(x)", "", &readonly_fn>(),
    def<"relist(items)", "", &relist_fn>(),
    def<"cell_value(x)", "", &cell_value_fn>(),
    def<"exec_into(module, fail)", "", &exec_into_fn>(),
    def<"raise_stop_raw(message)", "", &raise_stop_raw_fn>(),
    def<"raise_value_raw(message)", "", &raise_value_raw_fn>(),
    def<"readonly_add(x, n)", "", &readonly_add_fn>(),
    def<"color(x)", "", &color_fn>(),
    def<"one_variant_hash(x)", "", &one_variant_hash_fn>(),
    def<"no_result()", "", &no_result_fn>(),
    def<"readonly_shape(x, f)", "", &readonly_shape_fn>(),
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
    } classes[] = {{"Cell", &cell_class},       {"Shape", &shape_class}, {"Color", &color_class},
                   {"Opaque", &opaque_class},   {"Tree", &tree_class},   {"Level", &level_class},
                   {"Spin", &spin_class},       {"Bag", &bag_class},     {"Seq", &SeqClasses::base},
                   {"Solo", &SoloClasses::base}};
    for (auto& c : classes)
      check_status(PyModule_AddObjectRef(module, c.name, reinterpret_cast<PyObject*>(type_object(*c.def))));
    toy::add_classes(module);
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_vesk_testing",
    "Test-only access to the binding core.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__vesk_testing() {
  if (module_def.m_methods == nullptr) module_def.m_methods = method_defs(kFunctions);
  return PyModuleDef_Init(&module_def);
}
