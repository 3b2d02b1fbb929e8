/*
 * Builds Python type objects from ClassDef descriptions and supplies the slot functions that
 * connect the interpreter to native values. type_object() creates a type on first use, with the
 * variants of a union built right after it, and records it in registry(), where class_of() finds
 * the description again. Instances are allocated with a null cls in their Header, and
 * mark_constructed() sets it once the value exists; deallocation, traversal and comparison read
 * that pointer. Slots working on an instance typically check it with cls_of(), call the hook and
 * turn C++ exceptions into Python errors. Borrow counts there keep readers and writers apart.
 */
#include "vesk/py/class.hpp"
#include "vesk/py/operators_binding.hpp"

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "vesk/base/stop.hpp"
#include "vesk/py/convert.hpp"

namespace vesk::py {

namespace {

// ---------------------------------------------------------------- registry

// Type object -> class description, for the slots that receive only a type.
std::unordered_map<PyTypeObject*, const ClassDef*>& registry() {
  static auto* entries = new std::unordered_map<PyTypeObject*, const ClassDef*>();  // kept for the process
  return *entries;
}

// Static method -> the class that declares it (a static method receives no
// class), for naming it in errors.
std::vector<std::pair<const MethodDef*, const ClassDef*>>& static_owners() {
  static auto* entries = new std::vector<std::pair<const MethodDef*, const ClassDef*>>();  // kept for the process
  return *entries;
}

// Memory that lives as long as the process (type names, method and property
// tables): recorded here, so it stays reachable and leak checkers stay quiet.
template <class T>
T* kept(T* p) {
  static auto* blocks = new std::vector<const void*>();
  blocks->push_back(p);
  return p;
}

const char* leak_string(std::string_view s) {
  char* out = kept(new char[s.size() + 1]);
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

PyObject* as_object(PyTypeObject* type) { return reinterpret_cast<PyObject*>(type); }

// Rounds n up to a multiple of to: 20 with 16 gives 35 / 16 * 16 = 32, and 32 stays 32.
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// ---------------------------------------------------------------- deallocation

// Deallocation of deeply nested objects is flattened: past a fixed depth an
// object's destruction is queued and run by the outermost deallocation, so the
// C stack never grows with the nesting.
constexpr int kDeallocDepth = 64;
// Depth and queue are per thread, so the nesting of one thread does not push another thread's
// objects into the queue.
thread_local int dealloc_depth = 0;
thread_local std::vector<PyObject*>* dealloc_pending = nullptr;

// A null cls means that construction never completed, so there is no value to destroy. An instance
// of a heap type owns a reference to its type; that reference is dropped last because tp_free is
// read from the type and the memory is released through it.
void finish_dealloc(PyObject* self) {
  Header* h = header(self);
  if (h->cls != nullptr && h->cls->value.destroy != nullptr) h->cls->value.destroy(value_ptr(self));
  h->cls = nullptr;
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

void tp_dealloc(PyObject* self) {
  // The collector must stop seeing the object before its value is torn down, and also while it
  // waits in the queue with a reference count of zero.
  if (PyType_GetFlags(Py_TYPE(self)) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
  // In a chain of 100 objects, the first 64 are destroyed nested, at depths 1 to 64. The 65th is
  // queued, and the outermost call picks it up after the stack has unwound; the other 35 then nest
  // from there.
  if (dealloc_depth >= kDeallocDepth) {
    try {
      if (dealloc_pending == nullptr) dealloc_pending = new std::vector<PyObject*>();
      dealloc_pending->push_back(self);
      return;
    } catch (...) {
      // No memory to queue: destroy in place.
    }
  }
  PyObject *et, *ev, *etb;
  // Destroying a value can run Python code, which must neither see nor overwrite an error that was
  // already pending when the object died. The error is put back at the end.
  PyErr_Fetch(&et, &ev, &etb);
  ++dealloc_depth;
  finish_dealloc(self);
  // The depth stays at 1 while the queue drains, so objects freed by a queued one enter at depth 2
  // and do not start a drain of their own.
  if (dealloc_depth == 1 && dealloc_pending != nullptr) {
    while (!dealloc_pending->empty()) {
      PyObject* next = dealloc_pending->back();
      // Removed before it is destroyed, because finish_dealloc() can reach tp_dealloc() again and
      // push more objects onto this same vector.
      dealloc_pending->pop_back();
      finish_dealloc(next);
    }
  }
  --dealloc_depth;
  PyErr_Restore(et, ev, etb);
}

int tp_traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of heap types own a reference to their type, and the collector has to be told about
  // it to free cycles that run through the type.
  Py_VISIT(Py_TYPE(self));
  const Header* h = header(self);
  if (h->cls != nullptr && h->cls->value.traverse != nullptr)
    return h->cls->value.traverse(value_ptr(self), visit, arg);
  return 0;
}

int tp_clear(PyObject* self) {
  const Header* h = header(self);
  if (h->cls == nullptr || h->cls->value.clear == nullptr) return 0;
  try {
    h->cls->value.clear(value_ptr(self));
  } catch (...) {
    // A C++ exception must not cross into the collector, and tp_clear has no way to report
    // failure, so the error is printed as unraisable and the collection goes on.
    translate_exception();
    PyErr_WriteUnraisable(self);
  }
  return 0;
}

// ---------------------------------------------------------------- slots

std::string class_qualname(const ClassDef& c) {
  return c.union_base != nullptr ? fmt::format("{}.{}", c.union_base->name, c.name) : std::string(c.name);
}

// What a trampoline of class `c` runs, for the message of a MemoryError.
Operation operation_of(const ClassDef* c, const char* name) noexcept {
  if (c == nullptr) return {nullptr, nullptr, name};
  return {c->union_base != nullptr ? c->union_base->name : nullptr, c->name, name};
}
// A slot, property or method `name` of the class of `self`'s native value.
Operation slot_operation(PyObject* self, const char* name) noexcept { return operation_of(header(self)->cls, name); }

// The class description of the native value `self` holds, checked against its
// Python class: Python code can still change `__class__` between the variants
// of a union (their types cannot be made immutable), so no native value is
// read through a class it was not made for.
const ClassDef& cls_of(PyObject* self) {
  const ClassDef* c = header(self)->cls;
  // Reaching here with a null cls is a fault of the native code, so it goes to stop(), while a
  // changed `__class__` is something Python code can cause and gives a TypeError.
  if (c == nullptr) stop("binding object without a native value");
  if (Py_TYPE(self) != c->type_) [[unlikely]]
    raisef(PyExc_TypeError, "'{}' object holds the native value of a '{}'", type_qualname(Py_TYPE(self)),
           class_qualname(*c));
  return *c;
}

// A slot or getter result: null without a Python error set is a fault of the
// native code, raised rather than handed to the interpreter as it is.
PyObject* result(Ref r) {
  if (!r && !PyErr_Occurred()) [[unlikely]]
    stop("native call returned no object and set no error");
  return r.release();
}

PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // class_of() also walks the base types, so a Python subclass resolves to the native class it
  // derives from.
  const ClassDef* def = class_of(type);
  return guarded(operation_of(def, "__new__"), [&] {
    if (def == nullptr || def->construct == nullptr)
      raisef(PyExc_TypeError, "cannot create '{}.{}' instances", type_module(type), type_qualname(type));
    RecursionGuard guard(" while constructing an object");
    Signature sig{def->name, def->params};
    Args parsed(sig, args, kwargs);
    return result(def->construct(type, parsed));
  });
}

PyObject* tp_repr(PyObject* self) {
  return guarded(slot_operation(self, "__repr__"), [&] {
    RecursionGuard guard(" while getting the repr of an object");
    return result(cls_of(self).repr(self));
  });
}

PyObject* tp_str(PyObject* self) {
  return guarded(slot_operation(self, "__str__"), [&] {
    RecursionGuard guard(" while getting the str of an object");
    return result(cls_of(self).str(self));
  });
}

PyObject* enum_repr(PyObject* self) {
  return guarded(slot_operation(self, "__repr__"), [&] {
    const ClassDef& c = cls_of(self);
    // An enumeration's native value is the index into its members: index 1 of a class E with
    // members A and B prints as E.B.
    auto index = value<std::uint32_t>(self);
    check(index < c.members.size(), "enumeration member out of range");
    return to_py_str(fmt::format("{}.{}", c.name, c.members[index])).release();
  });
}

PyObject* enum_int(PyObject* self) {
  return guarded(slot_operation(self, "__int__"), [&] {
    // Called for its check alone: it raises before the value is read if the instance no longer
    // matches its class.
    cls_of(self);
    return to_py_uint(value<std::uint32_t>(self)).release();
  });
}

// Variants of one union compare against the union's type, so any two of them are comparable, while
// a plain class is its own root.
const ClassDef& compare_root(const ClassDef& c) { return c.union_base != nullptr ? *c.union_base : c; }

PyObject* tp_richcompare(PyObject* self, PyObject* other, int op) {
  return guarded(slot_operation(self, op == Py_NE ? "__ne__" : "__eq__"), [&]() -> PyObject* {
    const ClassDef& c = cls_of(self);
    // Ordering operators and classes without value equality answer NotImplemented, which lets the
    // interpreter try the other operand and then its own fallback.
    if ((op != Py_EQ && op != Py_NE) || c.compare == Compare::Identity) return Ref::borrow(Py_NotImplemented).release();
    RecursionGuard guard(" in comparison");
    // `!=` as the negation of the interpreter's whole `==` protocol, whatever
    // the other operand is (so against another class it is True).
    if (op == Py_NE && c.compare == Compare::EqNegateProtocol) {
      // This comes back into tp_richcompare() with Py_EQ when self handles the comparison.
      // PyObject_RichCompareBool takes identical objects as equal without asking, so `x != x` is
      // False here whatever the class's equality says.
      int eq = PyObject_RichCompareBool(self, other, Py_EQ);
      if (eq < 0) throw ErrorAlreadySet{};
      return to_py(eq == 0).release();
    }
    const ClassDef& root = compare_root(c);
    // The type check has to come first: header() makes sense only for an object that is known to
    // be one of the bound instances.
    if (root.type_ == nullptr || !PyObject_TypeCheck(other, root.type_) || header(other)->cls == nullptr)
      return Ref::borrow(Py_NotImplemented).release();
    cls_of(other);
    // Two variants of a union are never equal, even where their native
    // values look alike (variants holding one Python object each).
    if (header(other)->cls != &c) return to_py(op == Py_NE).release();
    // Shared borrows may overlap, so comparing an object with itself takes two of them, while a
    // value that is being changed raises instead of being read halfway.
    Borrow a = Borrow::shared(self);
    Borrow b = Borrow::shared(other);
    bool eq = c.value.eq(value_ptr(self), value_ptr(other));
    // For `!=` on unequal values both sides are false, so the result is True.
    return to_py((op == Py_EQ) == eq).release();
  });
}

Py_hash_t tp_hash(PyObject* self) {
  try {
    const ClassDef& c = cls_of(self);
    Borrow b = Borrow::shared(self);
    RecursionGuard guard(" while hashing");
    std::int64_t h = c.value.hash(value_ptr(self));
    // A tp_hash result of -1 tells the interpreter that an error is set, so a real hash of -1 is
    // moved to -2.
    return static_cast<Py_hash_t>(h == -1 ? -2 : h);
  } catch (...) {
    translate_exception(slot_operation(self, "__hash__"));
    return -1;
  }
}

Py_ssize_t mp_length(PyObject* self) {
  try {
    const ClassDef& c = cls_of(self);
    // A class's own len hook wins; otherwise the length is the number of fields. The same function
    // also fills the sequence length slot in build_type().
    if (c.len != nullptr) return static_cast<Py_ssize_t>(c.len(self));
    return static_cast<Py_ssize_t>(c.fields.size());
  } catch (...) {
    translate_exception(slot_operation(self, "__len__"));
    return -1;
  }
}

PyObject* mp_subscript(PyObject* self, PyObject* key) {
  return guarded(slot_operation(self, "__getitem__"), [&] {
    const ClassDef& c = cls_of(self);
    if (c.getitem != nullptr) return result(c.getitem(self, key));
    std::uint64_t index = with_note("idx", [&] { return to_u64(key); });
    if (index >= c.fields.size()) raise(PyExc_IndexError, "tuple index out of range");
    return result(c.field(self, static_cast<std::size_t>(index)));
  });
}

PyObject* sq_item(PyObject* self, Py_ssize_t index) {
  return guarded(slot_operation(self, "__getitem__"), [&] {
    const ClassDef& c = cls_of(self);
    // With a sequence length slot present, the interpreter adds the length to a negative index
    // before calling. For two fields, -1 arrives as 1 and works, while -3 arrives as -1 and is
    // refused here.
    if (index < 0 || static_cast<std::size_t>(index) >= c.fields.size())
      raise(PyExc_IndexError, "tuple index out of range");
    return result(c.field(self, static_cast<std::size_t>(index)));
  });
}

int mp_ass_subscript(PyObject* self, PyObject* key, PyObject* v) {
  return guarded_status(slot_operation(self, "__setitem__"), [&] {
    cls_of(self).setitem(self, key, v);
    return 0;
  });
}

int sq_contains(PyObject* self, PyObject* key) {
  return guarded_status(slot_operation(self, "__contains__"), [&] { return cls_of(self).contains(self, key) ? 1 : 0; });
}

PyObject* tp_iter(PyObject* self) {
  return guarded(slot_operation(self, "__iter__"), [&] { return result(cls_of(self).iter(self)); });
}

PyObject* tp_iternext(PyObject* self) {
  // Released without going through result(), because null with no error set is how an iterator
  // reports that it is exhausted.
  return guarded(slot_operation(self, "__next__"), [&] { return cls_of(self).next(self).release(); });
}

int nb_bool(PyObject* self) {
  return guarded_status(slot_operation(self, "__bool__"), [&] { return cls_of(self).truth(self) ? 1 : 0; });
}

PyObject* nb_int(PyObject* self) {
  return guarded(slot_operation(self, "__int__"), [&] { return result(cls_of(self).int_(self)); });
}

// The registered `|` operators, by class description.
using BinaryOp = Ref (*)(PyObject*, PyObject*);
std::vector<std::pair<const ClassDef*, BinaryOp>>& or_operators() {
  // A function-local static exists from its first use, so operators can be registered during
  // static initialization in whatever order that runs.
  static std::vector<std::pair<const ClassDef*, BinaryOp>> ops;
  return ops;
}
BinaryOp or_operator(const ClassDef* def) {
  for (const auto& [d, op] : or_operators())
    if (d == def) return op;
  return nullptr;
}

// Either operand may be the instance: the operator of the first one whose
// class has one.
PyObject* nb_or(PyObject* a, PyObject* b) {
  return guarded(Operation{nullptr, nullptr, "__or__"}, [&] {
    BinaryOp op = or_operator(class_of(Py_TYPE(a)));
    if (op == nullptr) op = or_operator(class_of(Py_TYPE(b)));
    // NotImplemented leaves the interpreter free to try the other operand's type, and to raise its
    // usual TypeError if nobody handles the pair.
    if (op == nullptr) return Py_NewRef(Py_NotImplemented);
    return result(op(a, b));
  });
}

PyObject* property_get(PyObject* self, void* closure) {
  const auto* prop = static_cast<const PropertyDef*>(closure);
  return guarded(slot_operation(self, prop->name), [&] {
    cls_of(self);
    return result(prop->get(self));
  });
}

int property_set(PyObject* self, PyObject* v, void* closure) {
  const auto* prop = static_cast<const PropertyDef*>(closure);
  return guarded_status(slot_operation(self, prop->name), [&] {
    // The interpreter calls a setter with a null value for `del obj.name`.
    if (v == nullptr) raise(PyExc_AttributeError, "property has no deleter");
    cls_of(self);
    prop->set(self, v);
    return 0;
  });
}

// Tells the shared field_get() which field it serves. build_type() keeps one of these per field
// for the life of the process, since the getter table points at it.
struct FieldClosure {
  const ClassDef* def;
  std::size_t index;
};

PyObject* field_get(PyObject* self, void* closure) {
  const auto* f = static_cast<const FieldClosure*>(closure);
  return guarded(slot_operation(self, f->def->fields[f->index]), [&] {
    cls_of(self);
    return result(f->def->field(self, f->index));
  });
}

// ---------------------------------------------------------------- type creation

PyMethodDef to_method_def(const MethodEntry& m, FastThunk thunk) {
  // The detour through void (*)() makes the conversion between unrelated function types explicit.
  // METH_FASTCALL | METH_KEYWORDS tells the interpreter to call the pointer with the array
  // convention that the first Args constructor parses.
  return PyMethodDef{m.def->name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(thunk)),
                     METH_FASTCALL | METH_KEYWORDS | m.def->flags, m.def->doc};
}

// Stores a class attribute on a type that Python code cannot change.
void set_class_attr(PyTypeObject* type, const char* name, PyObject* value) {
  Ref key = Ref::check(PyUnicode_InternFromString(name));
  // The ordinary attribute call refuses an immutable type, so this writes to the type's dictionary
  // through the generic path. That path does not invalidate the interpreter's cached lookups,
  // which is why PyType_Modified() has to follow.
  check_status(PyObject_GenericSetAttr(as_object(type), key.get(), value));
  PyType_Modified(type);
}

// Fills in what a variant leaves unset, and has to run before build_type(), which picks the slots
// from these members. A value size of 0 marks a class without hooks of its own. Running it again
// after a failed attempt changes nothing further.
void inherit_from_base(ClassDef& def) {
  const ClassDef& b = *def.union_base;
  if (def.value.size == 0) def.value = b.value;
  def.flags |= b.flags & (kBorrowFlag | kHashable | kSequenceVariants);
  if (def.compare == Compare::Identity) def.compare = b.compare;
  if (def.repr == nullptr) def.repr = b.repr;
  if (def.str == nullptr) def.str = b.str;
}

ValueHooks enum_hooks() {
  ValueHooks h = value_hooks<std::uint32_t>();
  // Hashes the member index as a variant tag, in place of the hash that value_hooks() supplies for
  // a plain integer.
  h.hash = [](const void* p) -> std::int64_t {
    Hasher hasher;
    hasher.variant(*static_cast<const std::uint32_t*>(p));
    return hasher.finish();
  };
  return h;
}

PyTypeObject* build_type(ClassDef& def, PyTypeObject* base) {
  const bool is_enum = !def.members.empty();
  if (is_enum && def.value.size == 0) def.value = enum_hooks();
  if (is_enum && def.compare == Compare::Identity) def.compare = Compare::EqDirect;
  // A class takes part in garbage collection exactly when its value can be traversed; this decides
  // both the two collector slots and the type flag below.
  const bool gc = def.value.traverse != nullptr;
  check(def.compare == Compare::Identity || def.value.eq != nullptr, "comparable class without an equality");
  check((def.value.traverse == nullptr) == (def.value.clear == nullptr), "class with only one of traverse and clear");
  check(def.fields.empty() || def.field != nullptr, "variant class with fields but no field getter");
  check(def.construct != nullptr || def.params.empty(), "parameters without a constructor");
  // A variant's constructor takes its fields, positional or keyword, unless it
  // declares its own parameters.
  if (def.union_base != nullptr && def.construct != nullptr && def.params.empty() && !def.fields.empty()) {
    // def.params is a span that owns nothing, so the array behind it must stay alive. A rebuild
    // after a failure finds def.params filled and does not make another.
    auto* params = kept(new Param[def.fields.size()]);
    for (std::size_t i = 0; i < def.fields.size(); ++i) params[i] = Param{def.fields[i]};
    def.params = std::span<const Param>(params, def.fields.size());
  }

  std::vector<PyType_Slot> slots;
  auto slot = [&](int id, auto* fn) { slots.push_back({id, reinterpret_cast<void*>(fn)}); };
  if (def.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
  slot(Py_tp_new, &tp_new);
  slot(Py_tp_dealloc, &tp_dealloc);
  if (gc) {
    slot(Py_tp_traverse, &tp_traverse);
    slot(Py_tp_clear, &tp_clear);
  }
  if (def.repr != nullptr)
    slot(Py_tp_repr, &tp_repr);
  else if (is_enum)
    slot(Py_tp_repr, &enum_repr);
  if (def.str != nullptr) slot(Py_tp_str, &tp_str);
  if (def.compare != Compare::Identity) slot(Py_tp_richcompare, &tp_richcompare);
  if ((def.flags & kHashable) != 0) {
    check(def.value.hash != nullptr, "hashable class without a hash");
    slot(Py_tp_hash, &tp_hash);
  } else if (def.compare != Compare::Identity) {
    // Objects that compare by value but have no hash refuse hash() with a TypeError; identity
    // hashes would let equal objects land as separate dictionary keys.
    slot(Py_tp_hash, &PyObject_HashNotImplemented);
  }
  const bool tuple_variant = def.union_base != nullptr && def.tuple_fields;
  if (def.len != nullptr || tuple_variant) slot(Py_mp_length, &mp_length);
  if (def.getitem != nullptr || tuple_variant) slot(Py_mp_subscript, &mp_subscript);
  // Filling the sequence slots as well makes the variant usable through the interpreter's sequence
  // protocol, including iteration by index until IndexError.
  if (tuple_variant && (def.flags & kSequenceVariants) != 0) {
    slot(Py_sq_length, &mp_length);
    slot(Py_sq_item, &sq_item);
  }
  if (def.setitem != nullptr) slot(Py_mp_ass_subscript, &mp_ass_subscript);
  if (def.contains != nullptr) slot(Py_sq_contains, &sq_contains);
  if (def.iter != nullptr) slot(Py_tp_iter, &tp_iter);
  if (def.next != nullptr) slot(Py_tp_iternext, &tp_iternext);
  if (def.truth != nullptr) slot(Py_nb_bool, &nb_bool);
  if (def.int_ != nullptr)
    slot(Py_nb_int, &nb_int);
  else if (is_enum)
    slot(Py_nb_int, &enum_int);
  // Looked up once, while the type is being built, so register_or_operator() has to run before the
  // first type_object() call for this class.
  if (or_operator(&def) != nullptr) slot(Py_nb_or, &nb_or);

  // Method and property tables, kept for the life of the type.
  auto* methods = kept(new std::vector<PyMethodDef>());
  auto* getset = kept(new std::vector<PyGetSetDef>());
  for (const MethodTable* table : def.tables) {
    for (const MethodEntry& m : table->methods) {
      methods->push_back(to_method_def(m, m.thunk));
      // A static method is called without its class, so its owner is noted here for
      // method_operation() to find.
      if ((m.def->flags & METH_STATIC) != 0) static_owners().emplace_back(m.def, &def);
    }
    for (const PropertyDef& p : table->properties)
      getset->push_back(
          {p.name, &property_get, p.set != nullptr ? &property_set : nullptr, p.doc, const_cast<PropertyDef*>(&p)});
  }
  for (std::size_t i = 0; i < def.fields.size(); ++i)
    getset->push_back({def.fields[i], &field_get, nullptr, nullptr, kept(new FieldClosure{&def, i})});
  methods->push_back({nullptr, nullptr, 0, nullptr});
  getset->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  // The addresses are taken after the closing null entries are in: a later push_back could move
  // the arrays, and the type's descriptors go on pointing into them.
  slot(Py_tp_methods, methods->data());
  slot(Py_tp_getset, getset->data());
  slots.push_back({0, nullptr});

  PyType_Spec spec{};
  // The part before the last dot becomes `__module__`, the rest `__name__`, so the class reports
  // itself as belonging to builtins.
  spec.name = leak_string(fmt::format("builtins.{}", def.name));
  // The value follows the header at kValueOffset and its size is rounded up to 16 bytes, so a
  // 20-byte value takes 32.
  spec.basicsize = static_cast<int>(kValueOffset + round_up(def.value.size, 16));
  spec.itemsize = 0;
  // Immutable, except variant classes: their `__qualname__` is set below.
  spec.flags = Py_TPFLAGS_DEFAULT | ((def.flags & kSubclassable) != 0 ? Py_TPFLAGS_BASETYPE : 0) |
               (gc ? Py_TPFLAGS_HAVE_GC : 0) | (def.union_base == nullptr ? Py_TPFLAGS_IMMUTABLETYPE : 0);
  spec.slots = slots.data();
  Ref type = Ref::check(base != nullptr ? PyType_FromSpecWithBases(&spec, as_object(base)) : PyType_FromSpec(&spec));
  auto* t = reinterpret_cast<PyTypeObject*>(type.get());
  // Registered before any instance is made, since class_of() must already recognise the type for
  // the attribute check further down.
  registry().emplace(t, &def);
  def.type_ = t;  // instances made below (members, class attributes) check against it

  if (def.union_base != nullptr) {
    Ref qualname = to_py_str(fmt::format("{}.{}", def.union_base->name, def.name));
    // Works through the ordinary attribute call because variant types are created without the
    // immutable flag.
    check_status(PyObject_SetAttrString(type.get(), "__qualname__", qualname.get()));
    Ref match_args = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(def.fields.size())));
    for (std::size_t i = 0; i < def.fields.size(); ++i)
      PyTuple_SetItem(match_args.get(), static_cast<Py_ssize_t>(i), to_py_str(def.fields[i]).release());
    check_status(PyObject_SetAttrString(type.get(), "__match_args__", match_args.get()));
  } else if (!def.fields.empty()) {
    // A record class: its fields in constructor order, set on the immutable type.
    Ref match_args = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(def.fields.size())));
    for (std::size_t i = 0; i < def.fields.size(); ++i)
      PyTuple_SetItem(match_args.get(), static_cast<Py_ssize_t>(i), to_py_str(def.fields[i]).release());
    set_class_attr(t, "__match_args__", match_args.get());
  }
  if (is_enum) {
    // Zero-filled, so the Py_XDECREF below is harmless on the first build. After a failed build
    // the array is reused and the old members are released as new ones replace them.
    if (def.member_objects_ == nullptr) def.member_objects_ = new PyObject*[def.members.size()]();
    for (std::size_t i = 0; i < def.members.size(); ++i) {
      // The type is passed in directly: asking type_object() for it now would hit the stop for a
      // type requested during its own creation.
      Ref member = make_instance(t, def, static_cast<std::uint32_t>(i));
      set_class_attr(t, def.members[i], member.get());
      Py_XDECREF(def.member_objects_[i]);
      def.member_objects_[i] = member.release();
    }
  }
  for (const MethodTable* table : def.tables) {
    for (const ClassAttrDef& a : table->attributes) {
      Ref attr = a.make(t);
      // A native instance stored as a class attribute is seen by all users of the class, so it is
      // flagged and Borrow::exclusive() refuses to change it. class_of() comes first because other
      // objects have no Header to read.
      if (class_of(Py_TYPE(attr.get())) != nullptr && header(attr.get())->cls != nullptr)
        header(attr.get())->flags |= kSharedConstant;
      set_class_attr(t, a.name, attr.get());
    }
  }
  return reinterpret_cast<PyTypeObject*>(type.release());
}

}  // namespace

// The constant result allows the call to serve as the initializer of a variable, which registers
// the operator at load time.
bool register_or_operator(const ClassDef& def, Ref (*op)(PyObject* a, PyObject* b)) {
  or_operators().emplace_back(&def, op);
  return true;
}

// state_ goes from 0 (not built) to 1 (being built by init_thread_) to 2 (ready), and falls back
// to 0 on failure. A variant is never built alone: asking for one builds its union, which builds
// all its variants and sets their state.
PyTypeObject* type_object(ClassDef& def) {
  if (def.state_ == 2) return def.type_;
  if (def.union_base != nullptr) {
    type_object(*def.union_base);
    check(def.state_ == 2, "variant class missing from its union");
    return def.type_;
  }
  // Once per process. Another thread creating this type may have released the
  // interpreter lock on the way; wait for it with the lock released.
  unsigned long me = PyThread_get_thread_ident();
  while (def.state_ == 1) {
    // Waiting for itself would never end, so a request from the building thread stops at once.
    if (def.init_thread_ == me) stop("type object requested while it is being created");
    Py_BEGIN_ALLOW_THREADS std::this_thread::yield();
    Py_END_ALLOW_THREADS
  }
  // The wait ends either with a finished type or with a failed attempt; after a failure this
  // thread makes its own.
  if (def.state_ == 2) return def.type_;
  // The interpreter lock is held from the last state check to this store, so two threads cannot
  // both start building.
  def.state_ = 1;
  def.init_thread_ = me;
  try {
    PyTypeObject* type = build_type(def, nullptr);
    def.type_ = type;
    for (ClassDef* variant : def.variants) {
      check(variant->union_base == &def, "variant class of another union");
      inherit_from_base(*variant);
      PyTypeObject* vt = build_type(*variant, type);
      variant->type_ = vt;
      variant->state_ = 2;
      // Makes the variant reachable as an attribute of its union. The union is immutable by now,
      // hence the helper.
      set_class_attr(type, variant->name, as_object(vt));
    }
  } catch (...) {
    // Built variant classes go with their union: a later attempt rebuilds all.
    for (ClassDef* variant : def.variants) {
      variant->type_ = nullptr;
      variant->state_ = 0;
    }
    def.type_ = nullptr;
    def.state_ = 0;
    throw;
  }
  def.state_ = 2;
  return def.type_;
}

const ClassDef* class_of(PyTypeObject* type) {
  for (PyTypeObject* t = type; t != nullptr; t = static_cast<PyTypeObject*>(PyType_GetSlot(t, Py_tp_base))) {
    auto found = registry().find(t);
    if (found != registry().end()) return found->second;
    // Bound types are heap types and a static type has only static bases, so the search can end at
    // the first static one, such as object.
    if ((PyType_GetFlags(t) & Py_TPFLAGS_HEAPTYPE) == 0) break;
  }
  return nullptr;
}

Ref allocate(PyTypeObject* type, const ClassDef&) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Ref obj = Ref::check(alloc(type, 0));
  Header* h = header(obj.get());
  // The allocator may hand the object to the collector right away. With cls null, traversal and
  // deallocation leave the unbuilt value alone, so construction can also fail midway.
  h->cls = nullptr;
  h->borrow = 0;
  h->flags = 0;
  return obj;
}

Ref allocate(ClassDef& def) { return allocate(type_object(def), def); }

// To be called once the value is complete in place; from here on the object's deallocation runs
// the class's destroy hook.
void mark_constructed(PyObject* obj, const ClassDef& def) { header(obj)->cls = &def; }

const ClassDef& native_class(PyObject* obj) { return cls_of(obj); }

PyObject* Readonly::get() const {
  check(static_cast<bool>(object), "use of a cleared Python reference");
  return object.get();
}

PyObject* instance_of(PyObject* obj, ClassDef& def) {
  // Two checks: the Python type first, then that the native value really belongs to it. The same
  // pointer comes back, without a new reference.
  instance_of(obj, type_object(def));
  cls_of(obj);
  return obj;
}

Ref enum_member(ClassDef& def, std::size_t index) {
  // Building the type fills member_objects_, so this has to precede the lookup. The caller gets
  // its own reference to the one shared member object.
  type_object(def);
  check(index < def.members.size(), "enumeration member out of range");
  return Ref::borrow(def.member_objects_[index]);
}

// ---------------------------------------------------------------- borrows

Borrow Borrow::shared(PyObject* obj) {
  Header* h = header(obj);
  // The count is 0 when free, n for n shared borrows and -1 for an exclusive one. Classes without
  // the borrow flag get a guard with a null header, whose release does nothing.
  if (h->cls == nullptr || (h->cls->flags & kBorrowFlag) == 0) return Borrow(nullptr, false);
  if (h->borrow < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
  ++h->borrow;
  return Borrow(h, false);
}

Borrow Borrow::exclusive(PyObject* obj) {
  Header* h = header(obj);
  // Tested before the borrow flag, so shared constants are refused even for classes that do not
  // count borrows.
  if ((h->flags & kSharedConstant) != 0) raise(PyExc_TypeError, "cannot change a shared class constant");
  if (h->cls == nullptr || (h->cls->flags & kBorrowFlag) == 0) return Borrow(nullptr, true);
  if (h->borrow != 0) raise(PyExc_RuntimeError, "Already borrowed");
  h->borrow = -1;
  return Borrow(h, true);
}

void Borrow::release() noexcept {
  if (h_ == nullptr) return;
  if (exclusive_)
    h_->borrow = 0;
  else
    --h_->borrow;
  // Clearing the pointer makes a second release a no-op, so the count cannot drop twice.
  h_ = nullptr;
}

bool is_readonly(PyObject* obj) { return (header(obj)->flags & kReadonlyObject) != 0; }

void check_writable(PyObject* obj) {
  if (is_readonly(obj)) raise(PyExc_TypeError, "read-only entity form");
}

Ref readonly_get(PyObject* self) { return to_py(is_readonly(self)); }

Ref readonly_copy(PyObject* obj, ClassDef& def) {
  instance_of(obj, def);
  const ClassDef& c = cls_of(obj);
  check(c.value.copy != nullptr, "read-only copy of a class without copy");
  Ref out = allocate(Py_TYPE(obj), c);
  {
    Borrow b = Borrow::shared(obj);
    // Copies into the raw memory of the new object, destination first. If it throws, out still has
    // a null cls and is freed without destroying a value.
    c.value.copy(value_ptr(out.get()), value_ptr(obj));
  }
  mark_constructed(out.get(), c);
  // The flag goes on the copy alone; the original keeps its own state, and check_writable()
  // rejects the copy.
  header(out.get())->flags |= kReadonlyObject;
  return out;
}

// ---------------------------------------------------------------- methods

// What a method's trampoline runs: the method of the receiver's class, of the
// class a class method is called on, of the class that declares a static
// method, or a module function.
Operation method_operation(const MethodDef& def, PyObject* self, bool instance) noexcept {
  if (instance) return slot_operation(self, def.name);
  if (self == nullptr) {
    // A linear search is enough, as call_method() asks for the operation only after a call has
    // failed.
    for (const auto& [method, owner] : static_owners())
      if (method == &def) return operation_of(owner, def.name);
    return {nullptr, nullptr, def.name};
  }
  if (PyType_Check(self)) return operation_of(class_of(reinterpret_cast<PyTypeObject*>(self)), def.name);
  return {nullptr, nullptr, def.name};
}

PyObject* detail::call_method(const MethodDef& def, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames, bool instance) noexcept {
  try {
    // The receiver is checked before any argument is parsed, so the method does not run on a value
    // of another class.
    if (instance) cls_of(self);
    RecursionGuard guard(" while calling a method");
    Signature sig{def.name, def.params};
    Args parsed(sig, args, nargs, kwnames);
    return result(def.call(self, parsed));
  } catch (...) {
    translate_exception(method_operation(def, self, instance));
    return nullptr;
  }
}

PyMethodDef* method_defs(std::span<const MethodEntry> methods) {
  auto* out = kept(new std::vector<PyMethodDef>());
  for (const MethodEntry& m : methods) {
    // A module function is neither static nor a class method.
    PyMethodDef d = to_method_def(m, m.function_thunk);
    // The interpreter refuses to add module functions that carry either of these flags.
    d.ml_flags &= ~(METH_STATIC | METH_CLASS);
    out->push_back(d);
  }
  out->push_back({nullptr, nullptr, 0, nullptr});
  return out->data();
}

// ---------------------------------------------------------------- shared helpers

Ref variant_repr(PyObject* obj, std::string_view union_name, std::string_view variant_name, std::size_t fields) {
  std::string text = fmt::format("{}.{}(", union_name, variant_name);
  for (std::size_t i = 0; i < fields; ++i) {
    if (i > 0) text += ", ";
    // Fields are read as the attributes _0, _1 and so on, through normal Python lookup. Two fields
    // holding 1 and 2 in variant V of union U give U.V(1, 2), and no fields give U.V().
    Ref field = Ref::check(PyObject_GetAttrString(obj, fmt::format("_{}", i).c_str()));
    text += repr_of(field.get());
  }
  text += ')';
  return to_py_str(text);
}

std::size_t variant_index(PyObject* self) {
  const ClassDef& c = cls_of(self);
  check(c.union_base != nullptr, "variant index of a class that is no variant");
  // Compared by address, which works because each variant has a single description that its
  // union's list points to.
  for (std::size_t i = 0; i < c.union_base->variants.size(); ++i)
    if (c.union_base->variants[i] == &c) return i;
  stop("variant class missing from its union");
}

Ref tuple_variant_repr(PyObject* self) {
  const ClassDef& c = cls_of(self);
  check(c.union_base != nullptr, "variant repr of a class that is no variant");
  return variant_repr(self, c.union_base->name, c.name, c.fields.size());
}

Ref iter_self(PyObject* self) { return Ref::borrow(self); }

int detail::snapshot_traverse(const void* v, visitproc visit, void* arg) {
  // Items already handed out are null here, and Py_VISIT skips null.
  for (const Ref& item : static_cast<const Snapshot*>(v)->items) Py_VISIT(item.get());
  return 0;
}

void detail::snapshot_clear(void* v) {
  auto* s = static_cast<Snapshot*>(v);
  // The references move to a local and are dropped on return, when the snapshot is already empty
  // and reset. Dropping them can run Python code that reaches this iterator again.
  std::vector<Ref> items = std::move(s->items);
  s->items.clear();
  s->next = 0;
}

Ref detail::snapshot_next(PyObject* self) {
  auto& s = value<Snapshot>(self);
  if (s.next >= s.items.size()) return Ref();
  // Moving the item out passes the iterator's reference to the caller, so consumed items are not
  // kept alive until the iterator dies.
  return std::move(s.items[s.next++]);
}

Ref make_snapshot_iterator(ClassDef& def, std::vector<Ref> items) {
  // The iterator owns its list of items from the start, so later changes to the container they
  // came from do not affect the iteration.
  return make_instance(def, Snapshot{std::move(items), 0});
}

}  // namespace vesk::py
