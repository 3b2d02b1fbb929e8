// Delta (one change of any family), ConstraintDelta (a molecule constraint
// added or removed) and Deltas, the list of native deltas with its snapshot
// iterator.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "constraints/convert.hpp"
#include "delta/classes.hpp"
#include "delta/convert.hpp"
#include "delta/family_binding.hpp"
#include "delta/repr.hpp"
#include "vesk/ir/entity/family.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/errors.hpp"

namespace vesk::py::delta {

// ---------------------------------------------------------------- ConstraintDelta

namespace constraint_delta {

// Ties the Python Constraint class to its conversions in both directions, in the form Obj takes as
// its parameter.
struct TreeRow {
  using Native = ir::Constraint;
  static ClassDef& cls() { return constraints::constraint_class; }
  static Native to_native(PyObject* o) { return constraints::constraint_to_native(o); }
  static Ref object(const Native& c) { return constraints::constraint_object(c); }
};

// Holds the constraint as an Obj; its native value is made when to_native asks for it.
struct Add {
  Obj<TreeRow> constraint;
  VESK_RECORD(Add, constraint)
  friend bool operator==(const Add&, const Add&) = default;
};
struct Remove {
  Obj<TreeRow> constraint;
  VESK_RECORD(Remove, constraint)
  friend bool operator==(const Remove&, const Remove&) = default;
};
using Value = std::variant<Add, Remove>;

// instance_of must come first: `value` reads the object's native storage, which only objects of
// this class have.
ir::ConstraintDelta to_native(PyObject* o) {
  const Value& v = value<Value>(instance_of(o, constraint_delta_class));
  if (const auto* a = std::get_if<Add>(&v)) return ir::ConstraintDelta::Add{a->constraint.to_native()};
  // The variant has two alternatives, so what is not Add is Remove and the pointer is not null.
  return ir::ConstraintDelta::Remove{std::get_if<Remove>(&v)->constraint.to_native()};
}
// Makes the Python constraint once and puts it into the alternative that matches the native kind;
// into_py_variant then creates the object from that alternative.
Ref object(const ir::ConstraintDelta& d) {
  auto c = Obj<TreeRow>::from_native(d.constraint());
  if (d.kind() == ir::ConstraintDelta::Kind::Add) return into_py_variant(constraint_delta_class, Value(Add{c}));
  return into_py_variant(constraint_delta_class, Value(Remove{c}));
}
// Goes through the native value and returns a new object, leaving `self` as it was.
Ref inverse(PyObject* self) { return object(to_native(self).inverse()); }

constexpr const char* kFields[] = {"constraint"};
Ref repr(PyObject* self) {
  const Value& v = value<Value>(instance_of(self, constraint_delta_class));
  return entity_delta_repr(self, "ConstraintDelta", std::holds_alternative<Add>(v) ? "Add" : "Remove", kFields);
}

// Lets the Constraint variant of Delta hold ConstraintDelta objects, in the same form as TreeRow.
struct Row {
  using Native = ir::ConstraintDelta;
  static ClassDef& cls() { return constraint_delta_class; }
  // The qualifier is needed: a plain `to_native` would find this member and call itself without
  // end. The same holds for `object` below.
  static Native to_native(PyObject* o) { return constraint_delta::to_native(o); }
  static Ref object(const Native& d) { return constraint_delta::object(d); }
};

constexpr MethodEntry kMethods[] = {def<"inverse($self)", "Return the inverse resolved edit.", &inverse>()};
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "ConstraintDelta",
                         .doc = "A resolved edit adding or removing a molecule constraint.",
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};

}  // namespace constraint_delta

using ConstraintDeltaClasses = union_classes<constraint_delta::Value, constraint_delta::kSpec, &constraint_delta_class>;
// constinit demands a constant initializer, so the definition is complete before initializers that
// run at load time, such as the one below, can touch it.
constinit ClassDef constraint_delta_class = ConstraintDeltaClasses::base_def();
// Exists for the effect of its initializer, which hands the repr above to the variant classes when
// the library is loaded.
[[maybe_unused]] const bool kConstraintDeltaPrinted =
    print_variants_with<ConstraintDeltaClasses>(&constraint_delta::repr);

// ---------------------------------------------------------------- Delta

namespace union_delta {

// One variant: the object as `_0`.
template <Text Name, class Row>
struct Wrap {
  using R = Row;
  Obj<Row> _0;
  // Matches the field name `_0`: the one value is positional, not named.
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(Name.view(), _0)
  friend bool operator==(const Wrap&, const Wrap&) = default;
};

// A family's variant, named by its type-name stem ("DativeBond"), then the
// constraint variant: in the order of the native alternatives.
template <ir::EntityKind K>
using FamilyWrap = Wrap<joined_text<ir::Family<K>::name>(), FamilyDeltaRow<FamilyDeltaOf<K>>>;
// Only the specialization below has a body; it unpacks the indices 0, 1, 2 and so on into one
// variant per family and puts Constraint last. With eight families, Constraint has index 8.
template <class Seq>
struct Variants;
template <std::size_t... I>
struct Variants<std::index_sequence<I...>> {
  using type = std::variant<FamilyWrap<static_cast<ir::EntityKind>(I)>..., Wrap<"Constraint", constraint_delta::Row>>;
};
using Value = Variants<std::make_index_sequence<ir::entity_kind_count>>::type;
// delta_object pairs the two variants by index, so a native alternative added without a wrapper
// has to stop the build here.
static_assert(std::variant_size_v<Value> == std::variant_size_v<ir::Delta::Node>);

Ref inverse(PyObject* self) { return delta_object(delta_to_native(self).inverse()); }

constexpr MethodEntry kMethods[] = {def<"inverse($self)", "Return the inverse resolved edit.", &inverse>()};
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "Delta",
                         .doc = "One resolved edit from any localized-topology family.",
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};

}  // namespace union_delta

constinit ClassDef delta_class = union_classes<union_delta::Value, union_delta::kSpec, &delta_class>::base_def();

// Each wrapper holds its object in `_0`, so one generic visitor serves all families and
// constraints: it converts that object and builds the ir::Delta from the result.
ir::Delta delta_to_native(PyObject* obj) {
  const union_delta::Value& v = value<union_delta::Value>(instance_of(obj, delta_class));
  return std::visit([](const auto& w) { return ir::Delta(w._0.to_native()); }, v);
}

Ref delta_object(const ir::Delta& d) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    Ref out;
    ((d.node.index() == I
          ? (out = into_py_variant(delta_class,
                                   union_delta::Value(std::in_place_index<I>,
                                                      std::variant_alternative_t<I, union_delta::Value>{
                                                          std::variant_alternative_t<I, union_delta::Value>::R::object(
                                                              *std::get_if<I>(&d.node))})),
             0)
          : 0),
     ...);
    return out;
  }(std::make_index_sequence<std::variant_size_v<union_delta::Value>>{});
}

// ---------------------------------------------------------------- Deltas

namespace list {

// A Delta argument: its native delta.
struct DeltaArg {
  ir::Delta value;
};
// A Deltas argument: a copy of its list, taken under its shared borrow.
struct DeltasArg {
  ir::Deltas value;
};
// The `entries` of the constructor: another Deltas (copied) or a sequence
// (not a str) of Delta objects.
struct EntriesArg {
  std::vector<ir::Delta> value;
};

}  // namespace list
}  // namespace vesk::py::delta

template <>
struct vesk::py::PyConv<vesk::py::delta::list::DeltaArg> {
  // The delta is converted at once, so the list stores a native value and no reference to the
  // Python object.
  static delta::list::DeltaArg from_py(PyObject* o) { return {delta::delta_to_native(o)}; }
};
template <>
struct vesk::py::PyConv<vesk::py::delta::list::DeltasArg> {
  static delta::list::DeltasArg from_py(PyObject* o) { return {value_copy<ir::Deltas>(o, delta::deltas_class)}; }
  static bool rejects(PyObject* o) { return not_instance(o, delta::deltas_class); }
};
template <>
struct vesk::py::PyConv<vesk::py::delta::list::EntriesArg> {
  static delta::list::EntriesArg from_py(PyObject* o) {
    // A Deltas has a length and items, so it could also be read as a sequence. Testing for it
    // first copies the native entries directly, without making a Python object for each and
    // converting it back.
    if (PyObject_TypeCheck(o, type_object(delta::deltas_class)))
      return {value_copy<ir::Deltas>(o, delta::deltas_class).entries()};
    // Each item goes through delta_to_native, so an item of another class raises TypeError.
    return {sequence_of(o, &delta::delta_to_native)};
  }
  // Looks at the container only: true for a str or a non-sequence. A list with wrong items is not
  // rejected here and fails later, in from_py.
  static bool rejects(PyObject* o) {
    return not_instance(o, delta::deltas_class) && (PyUnicode_Check(o) || PySequence_Check(o) == 0);
  }
};

namespace vesk::py::delta {
namespace list {

// The argument is already a private copy, so its entries can be moved out without touching the
// caller's list.
std::vector<ir::Delta> container_entries(DeltasArg a) { return std::move(a.value.entries_mut()); }
std::vector<ir::Delta> listed_entries(EntriesArg a) { return std::move(a.value); }
using DeltasExtend = Like<std::vector<ir::Delta>, "DeltasExtend", Arm<"Container", DeltasArg, &container_entries>,
                          Arm<"Entries", EntriesArg, &listed_entries>>;

ir::Deltas make(std::optional<EntriesArg> entries) {
  // Without an argument the list starts empty.
  return entries ? ir::Deltas(std::move(entries->value)) : ir::Deltas();
}

void append(ir::Deltas& self, DeltaArg delta) { self.push(std::move(delta.value)); }

// The right-hand side is converted (a Deltas copied under its own borrow)
// before the receiver is borrowed, so `ds.extend(ds)` appends a copy.
void extend(ir::Deltas& self, DeltasExtend other) {
  // The whole right-hand side was converted before this loop, so a wrong item raises while the
  // receiver is still unchanged.
  for (ir::Delta& d : other.value) self.push(std::move(d));
}

Ref normalize(const ir::Deltas& self) {
  // The native normalize consumes its object, hence the copy; the receiver stays as it is.
  ir::Deltas copy = self;
  auto n = std::move(copy).normalize();
  // A contradiction leaves here as a thrown ContradictionError, so `*n` below is read only when
  // there is a result.
  if (!n) contradiction_error(n.error()).raise();
  return make_instance(deltas_class, std::move(*n));
}

bool equiv(const ir::Deltas& self, DeltasArg other) { return ir::Deltas::equiv(self, other.value); }

// A copy of the stored entries, taken under the list's shared borrow.
std::vector<ir::Delta> entries_of(PyObject* self) {
  // Returning a copy ends the borrow before callers create Python objects or call repr, which may
  // run Python code that changes this very list.
  return detail::read_shared(self, [&] { return value<ir::Deltas>(self).entries(); });
}

std::size_t len(PyObject* self) {
  return detail::read_shared(self, [&] { return value<ir::Deltas>(self).size(); });
}

Ref getitem(PyObject* self, PyObject* key) {
  // The key is converted before the borrow, since its `__index__` may run Python code that changes
  // the list; the size is read afterwards.
  std::int64_t index = with_note("index", [&] { return to_i64(key); });
  std::optional<ir::Delta> d = detail::read_shared(self, [&]() -> std::optional<ir::Delta> {
    const auto& entries = value<ir::Deltas>(self).entries();
    const auto n = static_cast<std::int64_t>(entries.size());
    // Negative indices count from the end. With 3 entries, -1 becomes 2, while -4 becomes -1 and
    // is out of range, as is 3.
    if (index < 0) index += n;
    if (index < 0 || index >= n) return std::nullopt;
    // The entry is copied out, so the Python object is built after the borrow has ended.
    return entries[static_cast<std::size_t>(index)];
  });
  // IndexError is the class Python expects from an index past the end of a sequence.
  if (!d) raise(PyExc_IndexError, "delta index out of range");
  return delta_object(*d);
}

// All objects are made before the iterator exists, so a loop may append to the list without
// meeting the new entries. The cost is one object per entry, even if the loop stops early.
Ref iter(PyObject* self) {
  std::vector<ir::Delta> entries = entries_of(self);
  std::vector<Ref> items;
  items.reserve(entries.size());
  for (const ir::Delta& d : entries) items.push_back(delta_object(d));
  return make_snapshot_iterator(delta_iter_class, std::move(items));
}

// Prints a copy of the entries, making one Python object at a time. An empty list gives
// "Deltas([])".
Ref repr(PyObject* self) {
  std::vector<ir::Delta> entries = entries_of(self);
  std::string text = "Deltas([";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    Ref obj = delta_object(entries[i]);
    text += repr_of(obj.get());
  }
  text += "])";
  return to_py_str(text);
}

constexpr MethodEntry kMethods[] = {
    def<"append($self, delta)", "Append one detached delta snapshot.", &append>(),
    def<"extend($self, other)", "Append another container or iterable after snapshotting the complete RHS.", &extend>(),
    def<"normalize($self)", "Return the normal form without mutating the receiver.", &normalize>(),
    def<"equiv($self, other)", "Compare normal forms while leaving structural equality unchanged.", &equiv>(),
};
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};

}  // namespace list

// The functions in the method table receive the native list as `ir::Deltas&`, whereas repr, len,
// getitem and iter get the bare object and take the shared borrow themselves through read_shared.
// A new slot function of that second kind has to do the same before it reads the value.
constinit ClassDef deltas_class =
    class_def<"Deltas(entries=...)", "Resolved deltas in insertion order. Mutable, value-equal, and unhashable.",
              &list::make>({.value = value_hooks<ir::Deltas>(),
                            .flags = kBorrowFlag,
                            .compare = Compare::EqDirect,
                            .tables = list::kTables,
                            .repr = &list::repr,
                            .len = &list::len,
                            .getitem = &list::getitem,
                            .iter = &list::iter});

// The class of the iterators that list::iter returns; they hold the finished objects, not the
// list.
constinit ClassDef delta_iter_class = snapshot_iterator_class("DeltaIter", "A snapshot iterator over resolved deltas.");

}  // namespace vesk::py::delta
