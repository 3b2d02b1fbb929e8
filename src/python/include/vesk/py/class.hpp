#pragma once
// Classes described as data, their lazily created type objects and instances.
//
// Every instance of a class made here has the same layout: the object header,
// the class description it was made for (null until its native value is
// constructed), a borrow counter and flag bits, then the native value at a
// fixed offset. Slots (repr, hash, comparison, length, items, iteration) are
// generic trampolines that find their function in the instance's class
// description; only methods need one small thunk each (method<Def>()), since a
// method table entry carries no context of its own.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/hash.hpp"
#include "vesk/py/args.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py {

struct ClassDef;

// `cls` records which class's native value the instance holds. Every slot,
// getter, setter and instance method checks it against the instance's Python
// class before it reads the value (TypeError "'{}' object holds the native
// value of a '{}'"): the classes are immutable types, except the variant
// classes of unions, whose `__qualname__` the limited API of 3.11 can only set
// on a mutable type, so Python code can still assign `__class__` between two
// variants (or to a layout-compatible Python subclass of a union).
struct Header {
  PyObject ob_base;
  const ClassDef* cls;  // set once the native value is constructed
  std::int32_t borrow;  // > 0 shared borrows, -1 exclusive
  std::uint32_t flags;  // kReadonlyObject ...
};
inline constexpr std::size_t kValueOffset = 32;
static_assert(sizeof(Header) <= kValueOffset);
inline constexpr std::uint32_t kReadonlyObject = 1;
// A class attribute (a named value such as a preset), shared by every user of
// the class: an exclusive borrow of it, and so every change, raises TypeError
// "cannot change a shared class constant".
inline constexpr std::uint32_t kSharedConstant = 2;

inline Header* header(PyObject* obj) { return reinterpret_cast<Header*>(obj); }
inline void* value_ptr(PyObject* obj) { return reinterpret_cast<char*>(obj) + kValueOffset; }

// The native value of an instance.
template <class T>
T& value(PyObject* obj) {
  static_assert(alignof(T) <= 16, "native values are stored 16-byte aligned");
  return *std::launder(static_cast<T*>(value_ptr(obj)));
}

namespace detail {
// One object per native type: its address names the type.
template <class T>
inline constexpr char native_type_key = 0;
}  // namespace detail

// How the core handles the native value of a class.
struct ValueHooks {
  std::size_t size = 0;
  const void* type = nullptr;  // the native type (value_hooks<T>: &detail::native_type_key<T>)
  void (*destroy)(void*) = nullptr;
  void (*copy)(void* dst, const void* src) = nullptr;  // copy-construct
  bool (*eq)(const void*, const void*) = nullptr;
  std::int64_t (*hash)(const void*) = nullptr;
  // Classes whose values hold Python references: garbage-collector support.
  int (*traverse)(const void*, visitproc, void*) = nullptr;
  void (*clear)(void*) = nullptr;
};

// The Python hash of a native value: SipHash-1-3 with zero keys over its
// structural stream, -1 given as -2 (equal to CPython's hash of the stream's
// bytes under PYTHONHASHSEED=0).
template <class T>
std::int64_t hash_native(const T& v) {
  return vesk::structural_hash(v);
}

namespace detail {
template <class T>
void destroy_value(void* p) {
  static_cast<T*>(p)->~T();
}
template <class T>
void copy_value(void* dst, const void* src) {
  ::new (dst) T(*static_cast<const T*>(src));
}
template <class T>
bool eq_value(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}
template <class T>
std::int64_t hash_value(const void* p) {
  return hash_native(*static_cast<const T*>(p));
}
}  // namespace detail

// Hooks for a plain value type: destruction and copy; `==` when the class
// compares; the structural hash stream when the class is hashable.
template <class T>
constexpr ValueHooks value_hooks() {
  ValueHooks h;
  h.size = sizeof(T);
  h.type = &detail::native_type_key<T>;
  h.destroy = &detail::destroy_value<T>;
  if constexpr (std::is_copy_constructible_v<T>) h.copy = &detail::copy_value<T>;
  if constexpr (std::equality_comparable<T>) h.eq = &detail::eq_value<T>;
  return h;
}
template <class T>
constexpr ValueHooks hashable_value_hooks() {
  ValueHooks h = value_hooks<T>();
  h.hash = &detail::hash_value<T>;
  return h;
}

// Hooks for a value that holds Python references (a live view holding its
// owner, a value holding child objects): T has
//   int traverse(visitproc visit, void* arg) const;   // Py_VISIT each reference
//   void clear();                                     // drop the references
// and the class gets garbage-collector support.
template <class T>
concept HoldsReferences = requires(const T& c, T& m, visitproc visit, void* arg) {
  { c.traverse(visit, arg) } -> std::same_as<int>;
  m.clear();
};
namespace detail {
template <class T>
int traverse_value(const void* p, visitproc visit, void* arg) {
  return static_cast<const T*>(p)->traverse(visit, arg);
}
template <class T>
void clear_value(void* p) {
  static_cast<T*>(p)->clear();
}
}  // namespace detail
template <HoldsReferences T>
constexpr ValueHooks gc_value_hooks(ValueHooks h = value_hooks<T>()) {
  h.traverse = &detail::traverse_value<T>;
  h.clear = &detail::clear_value<T>;
  return h;
}

// Comparison policy. Only == and != are ever supported; the orderings and ==
// against an instance of another class give NotImplemented.
enum class Compare : unsigned char {
  Identity,          // no comparison of its own: object identity
  EqNegateProtocol,  // != is the negation of the interpreter's full == protocol
                     // (True against another class, never NotImplemented)
  EqDirect,          // != is the direct negation of the native == (NotImplemented
                     // against another class)
};

enum ClassFlag : unsigned {
  kSubclassable = 1,  // tagged-union base classes only
  kBorrowFlag = 2,    // mutable classes: borrow checking of the native value
  kHashable = 4,      // hash the native value (ValueHooks::hash)
  // Tagged-union bases: the tuple-shaped variants also fill the sequence
  // slots, so iteration and unpacking yield _0, _1, ...
  kSequenceVariants = 8,
};

struct PropertyDef {
  const char* name;
  const char* doc;
  Ref (*get)(PyObject* self);
  // null: read-only. Deleting a property with a setter raises AttributeError
  // "property has no deleter". Convert `value` with with_note("value", ...).
  void (*set)(PyObject* self, PyObject* value) = nullptr;
};

// A method: signature, docstring ("name($self, a, *, b=None)\n--\n\nDoc.") and
// implementation. `self` is the instance (the class for METH_CLASS, null for
// METH_STATIC).
struct MethodDef {
  const char* name;
  const char* doc;
  std::span<const Param> params;
  Ref (*call)(PyObject* self, const Args& args);
  int flags = 0;  // 0, METH_STATIC or METH_CLASS
};

using FastThunk = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
struct MethodEntry {
  const MethodDef* def;
  FastThunk thunk;           // as a method of a class: checks the receiver's native value
  FastThunk function_thunk;  // as a module-level function: `self` is the module
};

namespace detail {
PyObject* call_method(const MethodDef& def, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      bool instance) noexcept;
template <const MethodDef& D, bool Instance>
PyObject* method_thunk(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return call_method(D, self, args, nargs, kwnames, Instance);
}
}  // namespace detail

// The method table entry of a method: one small thunk per method and use.
// Instance methods check, before anything else, that the receiver holds the
// native value of its own class (see Header).
template <const MethodDef& D>
constexpr MethodEntry method() {
  constexpr bool instance = (D.flags & (METH_STATIC | METH_CLASS)) == 0;
  return MethodEntry{&D, &detail::method_thunk<D, instance>, &detail::method_thunk<D, false>};
}

// A class attribute created with the class (named values such as presets):
// `make` receives the new type object, so it builds instances with
// make_instance(type, def, v); the object is kept in the class namespace. An
// instance of a class made here is marked a shared constant (kSharedConstant):
// no method or setter can change it.
struct ClassAttrDef {
  const char* name;
  Ref (*make)(PyTypeObject* type);
};

// One group of a class's methods, properties and class attributes (one per
// source area).
struct MethodTable {
  std::span<const MethodEntry> methods;
  std::span<const PropertyDef> properties = {};
  std::span<const ClassAttrDef> attributes = {};
};

// A null-terminated PyMethodDef array for `methods`, kept for the process
// (module-level functions of a module definition).
PyMethodDef* method_defs(std::span<const MethodEntry> methods);

struct ClassDef {
  const char* name = nullptr;  // __name__; the type is "builtins.{name}"
  const char* doc = nullptr;   // "Sig\n--\n\nDoc", so __text_signature__ works
  ValueHooks value{};
  unsigned flags = 0;
  Compare compare = Compare::Identity;

  // Constructor: null means "cannot create '{module}.{qualname}' instances".
  std::span<const Param> params{};
  Ref (*construct)(PyTypeObject* type, const Args& args) = nullptr;

  std::span<const MethodTable* const> tables{};

  // Optional slots.
  Ref (*repr)(PyObject* self) = nullptr;
  Ref (*str)(PyObject* self) = nullptr;
  std::size_t (*len)(PyObject* self) = nullptr;
  Ref (*getitem)(PyObject* self, PyObject* key) = nullptr;
  void (*setitem)(PyObject* self, PyObject* key, PyObject* value) = nullptr;  // value null: delete
  bool (*contains)(PyObject* self, PyObject* key) = nullptr;
  Ref (*iter)(PyObject* self) = nullptr;
  Ref (*next)(PyObject* self) = nullptr;  // an empty Ref: exhausted
  bool (*truth)(PyObject* self) = nullptr;
  Ref (*int_)(PyObject* self) = nullptr;

  // Tagged unions: the base lists its variant classes; each variant names the
  // base and its fields. Tuple-shaped variants (fields _0, _1, ...) also get
  // len() and [i]. A variant constructor without `params` takes its fields as
  // required positional-or-keyword parameters.
  std::span<ClassDef* const> variants{};
  ClassDef* union_base = nullptr;
  std::span<const char* const> fields{};
  bool tuple_fields = false;
  Ref (*field)(PyObject* self, std::size_t index) = nullptr;

  // Field-less enumerations: member names in declaration order. The native
  // value is the member number (std::uint32_t); each member is a class
  // attribute and one cached object. Members compare with == and != only
  // (EqDirect unless `compare` says otherwise); the class is unhashable
  // unless it sets kHashable (the structural hash of the member number).
  std::span<const char* const> members{};

  // Runtime state, owned by the core.
  PyTypeObject* type_ = nullptr;
  int state_ = 0;
  unsigned long init_thread_ = 0;
  PyObject** member_objects_ = nullptr;
};

// The type object of a class, created on first use and kept for the process.
// A variant class is created together with its union.
PyTypeObject* type_object(ClassDef& def);
// The class description of a type made here (or a Python subclass of one).
const ClassDef* class_of(PyTypeObject* type);

// A new, empty instance of `def`'s type; the caller constructs the value and
// then calls mark_constructed.
Ref allocate(ClassDef& def);
Ref allocate(PyTypeObject* type, const ClassDef& def);
void mark_constructed(PyObject* obj, const ClassDef& def);

// A new instance holding `v`.
template <class T>
Ref make_instance(ClassDef& def, T&& v) {
  Ref obj = allocate(def);
  ::new (value_ptr(obj.get())) std::decay_t<T>(std::forward<T>(v));
  mark_constructed(obj.get(), def);
  return obj;
}
template <class T>
Ref make_instance(PyTypeObject* type, const ClassDef& def, T&& v) {
  Ref obj = allocate(type, def);
  ::new (value_ptr(obj.get())) std::decay_t<T>(std::forward<T>(v));
  mark_constructed(obj.get(), def);
  return obj;
}
// The Python object of variant `index` of a tagged union, holding `v`.
template <class T>
Ref make_variant(ClassDef& union_def, std::size_t index, T&& v) {
  return make_instance(*union_def.variants[index], std::forward<T>(v));
}
// `obj` when it is an instance of `def`'s class, else the wrong-class TypeError.
PyObject* instance_of(PyObject* obj, ClassDef& def);
// The position of the variant class of `self` in its union's `variants`.
std::size_t variant_index(PyObject* self);

// The Python object of the variant of `v` (a std::variant whose alternatives
// are in the union's variant order), holding `v`.
template <class... Ts>
Ref into_py_variant(ClassDef& union_def, std::variant<Ts...> v) {
  std::size_t index = v.index();
  return make_variant(union_def, index, std::move(v));
}

// The cached member object of a field-less enumeration (a new reference).
Ref enum_member(ClassDef& def, std::size_t index);

// Borrow flags. A shared borrow is refused while an exclusive one is held
// (RuntimeError "Already mutably borrowed"), an exclusive one while any is held
// (RuntimeError "Already borrowed"). Objects of classes without a borrow flag
// are not tracked. Also arbitrary code run during an operation (the garbage
// collector, a __del__) meets the ordinary RuntimeError, never an abort.
class Borrow {
 public:
  static Borrow shared(PyObject* obj);
  static Borrow exclusive(PyObject* obj);
  Borrow(Borrow&& other) noexcept : h_(std::exchange(other.h_, nullptr)), exclusive_(other.exclusive_) {}
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  Borrow& operator=(Borrow&&) = delete;
  ~Borrow() { release(); }
  void release() noexcept;

 private:
  Borrow(Header* h, bool exclusive) : h_(h), exclusive_(exclusive) {}
  Header* h_;
  bool exclusive_;
};

// The instance-of converter: a copy of the native value of `obj`, an instance
// of `def`'s class (variant classes included), read under a shared borrow.
template <class T>
T value_copy(PyObject* obj, ClassDef& def);

// The class description of the native value `obj` holds, checked against its
// Python class first (TypeError "'{}' object holds the native value of a
// '{}'" when Python code changed `__class__`): for code that reads a value
// outside the slots and methods, which check it themselves.
const ClassDef& native_class(PyObject* obj);

// The read-only flag of an object (entity form copies held by deltas and edits).
bool is_readonly(PyObject* obj);
// TypeError "read-only entity form" when `obj` is read-only.
void check_writable(PyObject* obj);
// A new read-only object of `obj`'s class holding a copy of its native value,
// copied under a shared borrow.
Ref readonly_copy(PyObject* obj, ClassDef& def);
// The `readonly` property of entity form classes.
Ref readonly_get(PyObject* self);
inline constexpr PropertyDef kReadonlyProperty{
    "readonly", "Whether this Python form is retained as a read-only delta value.", &readonly_get};

// A new read-only object of `def`'s class holding `v`.
template <class T>
Ref make_readonly(ClassDef& def, T&& v) {
  Ref obj = make_instance(def, std::forward<T>(v));
  header(obj.get())->flags |= kReadonlyObject;
  return obj;
}

// A read-only entity form held inside an immutable value (a delta, an edit):
// extracted from Python as a read-only copy of the caller's object, handed back
// to Python as the very object it holds. A value holding one has
// garbage-collector support (gc_value_hooks) and forwards traverse and clear.
struct Readonly {
  Ref object;

  static Readonly extract(PyObject* obj, ClassDef& def) { return Readonly{readonly_copy(obj, def)}; }
  template <class T>
  static Readonly from_native(ClassDef& def, T&& v) {
    return Readonly{make_readonly(def, std::forward<T>(v))};
  }
  // The held object; one the garbage collector has cleared (the holder is
  // part of a dying cycle) stops instead of being read.
  PyObject* get() const;
  Ref to_py() const { return Ref::borrow(get()); }
  // A copy of the held object's native value.
  template <class T>
  T to_native() const {
    PyObject* obj = get();
    native_class(obj);  // Python code may have changed its class since
    Borrow b = Borrow::shared(obj);
    return value<T>(obj);
  }
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(object.get());
    return 0;
  }
  void clear() { Ref old = std::move(object); }
};

template <class T>
T value_copy(PyObject* obj, ClassDef& def) {
  instance_of(obj, def);
  Borrow b = Borrow::shared(obj);
  return value<T>(obj);
}

// The repr of a per-variant class with positional fields: "{Union}.{Variant}(f0, f1)",
// each field read as the attribute _0, _1, ... and printed with repr.
Ref variant_repr(PyObject* obj, std::string_view union_name, std::string_view variant_name, std::size_t fields);
// variant_repr with the names and field count of the object's own variant
// class: `.repr = &tuple_variant_repr` on a union whose variants are tuples.
Ref tuple_variant_repr(PyObject* self);

// `self`: the __iter__ of an iterator class.
Ref iter_self(PyObject* self);

// An iterator over a finished list of Python objects, for the iterator classes
// ("AtomViewIter" and the like). Declare the class with snapshot_iterator_class
// and make iterators with make_snapshot_iterator.
struct Snapshot {
  std::vector<Ref> items;
  std::size_t next = 0;
};
namespace detail {
int snapshot_traverse(const void* value, visitproc visit, void* arg);
void snapshot_clear(void* value);
Ref snapshot_next(PyObject* self);
}  // namespace detail
constexpr ClassDef snapshot_iterator_class(const char* name, const char* doc = nullptr) {
  ClassDef def{.name = name, .doc = doc};
  def.value = value_hooks<Snapshot>();
  def.value.eq = nullptr;
  def.value.traverse = &detail::snapshot_traverse;
  def.value.clear = &detail::snapshot_clear;
  def.iter = &iter_self;
  def.next = &detail::snapshot_next;
  return def;
}
Ref make_snapshot_iterator(ClassDef& def, std::vector<Ref> items);

}  // namespace vesk::py
