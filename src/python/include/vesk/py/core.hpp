#pragma once
// The binding core of the Python module: a small, generic layer on the limited
// C API (abi3, CPython 3.11) that knows no vesk types.
//
//   ref.hpp      Ref, ErrorAlreadySet, raise/raisef, the exception translator,
//                RecursionGuard, check_alloc, small conversions to Python
//   args.hpp     parameter tables, Args, the "while processing" note
//   conv.hpp     PyConv<T>: the conversion traits of every argument and result type
//   declare.hpp  one declaration per method, property, constructor, record,
//                union and enumeration (included separately)
//   convert.hpp  integer/bool/str/instance/sequence/set/tuple/optional/union
//                converters with their fixed error texts
//   class.hpp    ClassDef, method tables, instances, borrow flags, tagged
//                unions, field-less enumerations, snapshot iterators
//   errors.hpp   the seven exception classes and native error mappings
//   module.hpp   the registration list and module execution
//
// Adding a class
// --------------
// Declare once (vesk/py/declare.hpp, conversions in vesk/py/conv.hpp). The
// native value says how it converts: `ClassDef& py_class(std::type_identity<T>)`
// beside it makes T a wrapped class for PyConv (arguments copy the value,
// results become new instances), records and unions bring their field lists.
//
// 1. A class with a constructor, methods and properties: one declaration each.
//
//      struct Cell { std::int64_t v; bool operator==(const Cell&) const = default; };
//      extern ClassDef cell_class;
//      ClassDef& py_class(std::type_identity<Cell>) { return cell_class; }
//
//      Cell cell_new(std::int64_t v) { return {v}; }
//      std::int64_t cell_get(const Cell& c) { return c.v; }      // const&: shared borrow
//      void cell_set(Cell& c, std::int64_t v) { c.v = v; }       // &: read-only check, exclusive
//      constexpr MethodEntry kCellMethods[] = {
//          def<"get($self)", "The value.", &cell_get>(),
//          def<"set($self, value)", "Store `value`.", &cell_set>(),
//          def<"make(value)", "A new cell.", &cell_new>(),         // no $self: static
//      };
//      constexpr PropertyDef kCellProperties[] = {prop<"value", "The value.", &cell_get, &cell_set>()};
//      constexpr MethodTable kCellTable{kCellMethods, kCellProperties};
//      constexpr const MethodTable* kCellTables[] = {&kCellTable};
//      constinit ClassDef cell_class = class_def<"Cell(value)", "A cell.", &cell_new>(
//          {.value = value_hooks<Cell>(), .flags = kBorrowFlag, .compare = Compare::EqDirect,
//           .tables = kCellTables});
//
//    The parameter table comes from the signature text at compile time and
//    must match the function (checked); a malformed text fails the build with
//    its reason (receiver not first, a required parameter after a defaulted
//    one, a repeated name, a second or trailing "*", a default other than
//    None or ...). The receiver's type must be the class's native type (the
//    call stops otherwise: RuntimeError). Parameters with `=None` or `=...`
//    are std::optional; a `PyObject*` parameter is the raw object; arguments
//    convert in order with the "while processing" note before the receiver is
//    borrowed. A `PyObject*` receiver is not borrowed: the function uses
//    with_shared/with_exclusive in its own order. Results convert through
//    PyConv (Ref as it is, void as None). New argument types: specialise
//    PyConv<T> (from_py/to_py); unions of argument types: Like<R, "Name", Arm<...>...>.
// 2. A record: `record_class<T, "Doc.">({...})` gives properties,
//    __match_args__, the constructor "T(f0, f1)" and the repr from T's
//    VESK_RECORD list; FieldPy<T, I> overrides one field's Python type (a
//    vector as SetOf), a slot given in the ClassDef overrides the generated one.
// 3. A tagged union V (a std::variant of records): `constexpr ClassDef kSpec{.name,
//    .doc, .flags, .compare, .tables ...}` and `union_classes<V, kSpec>::base`.
//    Each variant is generated from its alternative: a VESK_TUPLE_RECORD gives
//    fields _0, _1 ... with len() and [idx] (and iteration with
//    kSequenceVariants), a VESK_RECORD gives named fields without len or
//    indexing. A field stored as a native value gives a new object per read;
//    one stored as Held<T> (or Ref, ReadonlyOf<F>) is the very object, and the
//    class gets garbage-collector support. Results: PyConv<V> or into_py_variant.
// 4. A field-less enumeration: `enum_class<E>({.name, .doc, .flags})` with E's
//    enum_names as members; enum_member(def, i) returns the cached member.
// 5. An iterator class: `ClassDef x_iter = snapshot_iterator_class("XIter");`
//    and make_snapshot_iterator(x_iter, items); an iterator with native state
//    sets `.iter = &iter_self` and `.next`.
// 6. Layout and registration: each subsystem's classes live in one
//    translation unit, src/python/<area>/<area>.cpp (the build globs them),
//    which includes only its own native headers and declares its ClassDefs
//    `extern` in src/python/<area>/classes.hpp (no native types there). An
//    area that adds methods to another area's class declares its MethodTable
//    `extern const` in that header and the owner lists it in its `tables`
//    (one line); a family is instantiated by its own area
//    (family_classes<F>, vesk/py/family_binding.hpp). Point the class's entry of the
//    registration list (src/python/registry.cpp) at the ClassDef. The list's
//    order is the module's attribute order; nothing else needs to change.
//    Iterator and variant classes are not registered. The test module's toy
//    family (src/python/testing/toy_family.cpp) shows the pattern.
// Hand-written tables (MethodDef with a Param array, a function taking
// `const Args&`, method<Def>()) remain possible for the odd case. Every
// function the core calls may throw: raise()/raisef() set a Python error;
// vesk::Stop and std::bad_alloc are translated by the trampoline. A hashable
// class sets kHashable (hash_native over the structural stream); a value
// holding Python references has traverse/clear (gc_value_hooks). Entity forms
// list kReadonlyProperty. A native error becomes an exception through a
// mapping of errors.hpp: `contradiction_error(e).raise()`.
// No static constructors: ClassDefs are constant-initialised (constinit) and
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
