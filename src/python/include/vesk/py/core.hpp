#pragma once
// The binding core of the Python module: a small, generic layer on the limited
// C API (abi3, CPython 3.11) that knows no vesk types.
//
//   ref.hpp      Ref, ErrorAlreadySet, raise/raisef, the exception translator,
//                RecursionGuard, check_alloc, small conversions to Python
//   args.hpp     parameter tables, Args, the "while processing" note
//   convert.hpp  integer/bool/str/instance/sequence/set/tuple/optional/union
//                converters with their fixed error texts
//   class.hpp    ClassDef, method tables, instances, borrow flags, tagged
//                unions, field-less enumerations, snapshot iterators
//   errors.hpp   the seven exception classes and native error mappings
//   module.hpp   the registration list and module execution
//
// Adding a class
// --------------
// 1. Declare the native value and a ClassDef in the area's source file:
//
//      struct Cell { std::int64_t v; bool operator==(const Cell&) const = default; };
//
//      extern ClassDef cell_class;
//      constexpr Param kCellParams[] = {{"value"}};
//      Ref cell_new(PyTypeObject* type, const Args& a) {
//        std::int64_t v = a.convert(0, to_i64);       // errors get the note
//        return make_instance(type, cell_class, Cell{v});
//      }
//      Ref cell_get(PyObject* self, const Args&) {
//        Borrow b = Borrow::shared(self);
//        return to_py_int(value<Cell>(self).v);
//      }
//      constexpr MethodDef kCellGet{"get", "get($self)\n--\n\nThe value.", {}, &cell_get};
//      constexpr MethodEntry kCellMethods[] = {method<kCellGet>()};
//      constexpr MethodTable kCellTable{kCellMethods};
//      constexpr const MethodTable* kCellTables[] = {&kCellTable};
//      ClassDef cell_class{.name = "Cell", .doc = "Cell(value)\n--\n\nA cell.",
//                          .value = value_hooks<Cell>(), .flags = kBorrowFlag,
//                          .compare = Compare::EqDirect, .params = kCellParams,
//                          .construct = &cell_new, .tables = kCellTables};
//
//    Method tables of other areas are listed in `tables` too; a table may also
//    carry class attributes (ClassAttrDef, built with the type). Every function
//    the core calls may throw: raise()/raisef() set a Python error; vesk::Stop
//    and std::bad_alloc are translated by the trampoline. Convert every argument
//    (Args::convert, or with_note("value", ...) in a property setter) before
//    taking a Borrow. An argument of a wrapped class: value_copy<T>(obj, def).
//    A hashable class sets kHashable and hashable_value_hooks<T>() (hash_native
//    over the structural stream); a class whose value holds Python references
//    (a live view holding its owner) uses gc_value_hooks<T>(). Entity forms list
//    kReadonlyProperty and call check_writable(self) before a write. A native
//    error becomes an exception through a mapping of errors.hpp:
//    `contradiction_error(e).raise()`.
// 2. A tagged union: a base ClassDef with kSubclassable, no constructor, the
//    shared slots (compare, hash, `.repr = &tuple_variant_repr`) and `variants`;
//    each variant ClassDef names `union_base`, its `fields` (tuple_fields for _0,
//    _1, ...), a `field` getter and its constructor, which takes the fields as
//    parameters unless `params` says otherwise. Its docstring is its text
//    signature only: "Lit(_0)\n--\n\n". Instances: into_py_variant(base, v) for
//    a std::variant in variant order, or make_variant(base, i, v).
// 3. A field-less enumeration: `members` and no value hooks (kHashable when the
//    class hashes); enum_member(def, i) returns the cached member.
// 4. An iterator class: `ClassDef x_iter = snapshot_iterator_class("XIter");`
//    and make_snapshot_iterator(x_iter, items); an iterator with native state
//    sets `.iter = &iter_self` and `.next`.
// 5. Registration: point the class's entry of the registration list
//    (src/python/registry.cpp) at the ClassDef. The list's order is the
//    module's attribute order; nothing else needs to change. Iterator and
//    variant classes are not registered.
// No static constructors: ClassDefs are constant-initialised aggregates and
// the core creates each type object once, on first use.
//
// What the core guarantees every class: its type is immutable (no Python code
// replaces its attributes or assigns `__class__` to or from it), except the
// variant classes of unions, whose `__qualname__` needs a mutable type on
// 3.11; so every slot, getter, setter and instance method first checks that
// the instance's Python class is the class its native value was made for
// (TypeError otherwise), and a null result without an error raised becomes a
// RuntimeError. Class attributes that are instances (ClassAttrDef) are shared
// constants: an exclusive borrow of one raises TypeError. Converters reserve
// at most capped_reservation() before reading a Python sequence.

#include "vesk/py/args.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/convert.hpp"
#include "vesk/py/errors.hpp"
#include "vesk/py/module.hpp"
#include "vesk/py/ref.hpp"
