// Constraints and ConstraintsView: a molecule's constraint list as a free
// value and as a live handle on one Molecule object, their snapshot iterator,
// the argument conversions of assignment and update, and the constraints
// property of Molecule.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "constraints/convert.hpp"
#include "molecule/classes.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "whole/classes.hpp"
#include "whole/methods.hpp"

namespace vesk::ir {
// Two Python classes expose one kind of list. Constraints owns its entries, while ConstraintsView
// holds a Molecule object and reaches that molecule's entries on each call. The shared list
// functions go through read_list or write_list, which pick the right list and take the matching
// borrow on its owner. Arguments that name another list are first turned into an independent
// vector, so a list can be assigned or appended to itself. The property getter builds views and
// the setter replaces the molecule's whole list.
py::ClassDef& py_class(std::type_identity<Constraints>) { return py::whole::constraints_class; }
}  // namespace vesk::ir

namespace vesk::py::whole {
namespace {

// Iterators of this class walk objects built up front by list_objects, so they hold no borrow, and
// changes to the list during a loop do not alter what the loop yields.
constinit ClassDef constraint_iter_class =
    snapshot_iterator_class("ConstraintIter", "A snapshot iterator over molecule-level constraints.");

// A view: the Molecule object whose list it reaches.
struct ViewHandle {
  // The view stores the object, not a copy of its list, so edits made through the molecule show up
  // in the view and the reverse.
  Held<ir::Molecule> molecule;
  // Reports the held molecule to Python's cycle collector; a cycle that runs through a view could
  // not be found without it.
  int traverse(visitproc visit, void* arg) const { return molecule.traverse(visit, arg); }
  void clear() { molecule.clear(); }
};

// An argument that must be a ConstraintsView: a copy of its molecule's list.
struct ViewList {
  std::vector<ir::Constraint> entries;
};

// The list a read goes to: the container's own, or the viewed molecule's
// (under a shared borrow of the molecule).
template <class F>
decltype(auto) read_list(PyObject* self, F&& f) {
  // The class test picks the branch, and anything that is not a Constraints is taken to be a view
  // without a further check, so callers must pass one of the two. The callback's result must not
  // point into the list, because the borrow ends when this returns.
  if (class_of(Py_TYPE(self)) == &constraints_class) return with_shared<ir::Constraints>(self, std::forward<F>(f));
  PyObject* m = value<ViewHandle>(self).molecule.get();
  return with_shared<ir::Molecule>(m, [&](const ir::Molecule& mol) { return f(mol.constraints()); });
}
template <class F>
decltype(auto) write_list(PyObject* self, F&& f) {
  // Same choice as read_list, but under an exclusive borrow. The callback must not run Python code
  // that could come back to the same object while the borrow is held.
  if (class_of(Py_TYPE(self)) == &constraints_class) return with_exclusive<ir::Constraints>(self, std::forward<F>(f));
  PyObject* m = value<ViewHandle>(self).molecule.get();
  // The borrow is taken on the molecule rather than on the view, so two views of one molecule
  // contend for the same borrow.
  return with_exclusive<ir::Molecule>(m, [&](ir::Molecule& mol) { return f(mol.constraints_mut()); });
}

// Returns by value on purpose: the copy must outlive the borrow under which it was made.
std::vector<ir::Constraint> copy_entries(const ir::Constraints& c) { return c.entries(); }
std::vector<ir::Constraint> container_entries(ir::Constraints c) { return std::move(c).into_entries(); }
std::vector<ir::Constraint> view_entries(ViewList v) { return std::move(v.entries); }

}  // namespace
}  // namespace vesk::py::whole

namespace vesk::py {
template <>
struct PyConv<whole::ViewList> {
  static whole::ViewList from_py(PyObject* o) {
    // The check has to come first, since read_list would otherwise treat any other object as a
    // ViewHandle.
    instance_of(o, whole::constraints_view_class);
    return {whole::read_list(o, [](const ir::Constraints& c) { return whole::copy_entries(c); })};
  }
  // Tests the same class as from_py, but without reading the list or taking a borrow.
  static bool rejects(PyObject* o) { return not_instance(o, whole::constraints_view_class); }
};
}  // namespace vesk::py

namespace vesk::py::whole {
namespace {

using ConstraintsLike =
    Like<std::vector<ir::Constraint>, "ConstraintsLike", Arm<"Container", ir::Constraints, &container_entries>,
         Arm<"View", ViewList, &view_entries>>;
using ConstraintsUpdate =
    Like<std::vector<ir::Constraint>, "ConstraintsUpdate", Arm<"Container", ir::Constraints, &container_entries>,
         Arm<"View", ViewList, &view_entries>, Arm<"Entries", std::vector<ir::Constraint>>>;

// Duplicates and order are kept as given; nothing is normalized on construction.
ir::Constraints make_constraints(std::vector<ir::Constraint> entries) { return ir::Constraints(std::move(entries)); }

// ---------------------------------------------------------------- shared by container and view

std::size_t list_len(PyObject* self) {
  return read_list(self, [](const ir::Constraints& c) { return c.size(); });
}

Ref list_getitem(PyObject* self, PyObject* key) {
  // The key is converted before the borrow is taken, so Python code run by the conversion does not
  // meet a borrowed list.
  const std::int64_t raw = with_note("index", [&] { return PyConv<std::int64_t>::from_py(key); });
  return read_list(self, [&](const ir::Constraints& c) {
    const auto n = static_cast<std::int64_t>(c.size());
    // A negative index counts from the end. With three entries, -1 becomes 2, while -4 becomes -1
    // and fails the range check below; on an empty list every index fails it.
    const std::int64_t i = raw < 0 ? raw + n : raw;
    if (i < 0 || i >= n) raise(PyExc_IndexError, "constraint index out of range");
    // The Python object is built while the borrow still protects the entry it is made from.
    return constraints::constraint_object(c.entries()[static_cast<std::size_t>(i)]);
  });
}

// Builds one Python object for each entry under a single borrow, then releases it. Iteration and
// the container's repr both rely on this to run Python code with the list free.
std::vector<Ref> list_objects(PyObject* self) {
  return read_list(self, [](const ir::Constraints& c) {
    std::vector<Ref> out;
    out.reserve(c.size());
    for (const ir::Constraint& e : c) out.push_back(constraints::constraint_object(e));
    return out;
  });
}

Ref list_iter(PyObject* self) { return make_snapshot_iterator(constraint_iter_class, list_objects(self)); }

void list_append(PyObject* self, ir::Constraint constraint) {
  // The constraint was converted before this call, so the exclusive borrow covers only the push.
  write_list(self, [&](ir::Constraints& c) { c.push(std::move(constraint)); });
}
void list_clear(PyObject* self) {
  write_list(self, [](ir::Constraints& c) { c.clear(); });
}
// The right-hand side is read whole (it may be the receiver) before the
// write borrow is taken.
void list_update(PyObject* self, ConstraintsUpdate other) {
  write_list(self, [&](ir::Constraints& c) {
    // other.value is a separate vector even when the argument is the receiver. A list [a, b]
    // updated with itself therefore pushes two entries and ends as [a, b, a, b], instead of
    // growing while it is being read.
    for (ir::Constraint& e : other.value) c.push(std::move(e));
  });
}

// ---------------------------------------------------------------- container

Ref container_repr(PyObject* self) {
  std::string out = "Constraints([";
  bool first = true;
  // The loop runs over a finished snapshot, so the PyObject_Repr calls happen with no borrow held.
  // An empty list gives "Constraints([])".
  for (const Ref& o : list_objects(self)) {
    if (!first) out += ", ";
    first = false;
    Ref r = Ref::check(PyObject_Repr(o.get()));
    out += to_str(r.get());
  }
  out += "])";
  return to_py_str(out);
}

ir::Constraints container_normalize(const ir::Constraints& self) {
  // Normalizes a copy, which leaves the receiver as it was. Entries that contradict each other
  // have no normal form, and the error is raised as a Python exception.
  auto r = ir::Constraints(self).normalize();
  if (!r) contradiction_error(r.error()).raise();
  return std::move(*r);
}
bool container_equiv(const ir::Constraints& self, ir::Constraints other) { return self.equiv(other); }

constexpr MethodEntry kContainerMethods[] = {
    def<"append($self, constraint)", "Append one constraint, preserving existing entries and duplicates.",
        &list_append>(),
    def<"clear($self)", "", &list_clear>(),
    def<"update($self, other)", "Append another container, live view, or iterable after snapshotting the RHS.",
        &list_update>(),
    def<"normalize($self)", "Return the normal form without mutating the receiver.", &container_normalize>(),
    def<"equiv($self, other)", "Compare normal forms while leaving structural equality unchanged.", &container_equiv>(),
};
constexpr MethodTable kContainerTable{kContainerMethods};
constexpr const MethodTable* kContainerTables[] = {&kContainerTable};

// ---------------------------------------------------------------- view

Ref view_repr(PyObject* self) {
  // Gives only the count, for example "ConstraintsView(3 entries)", so no entry has to be turned
  // into an object.
  return to_py_str(std::to_string(list_len(self)).insert(0, "ConstraintsView(") + " entries)");
}

// The view offers the in-place edits only; normalize and equiv belong to the container table.
constexpr MethodEntry kViewMethods[] = {
    def<"append($self, constraint)",
        "Append one constraint to the molecule, preserving existing entries and duplicates.", &list_append>(),
    def<"clear($self)", "", &list_clear>(),
    def<"update($self, other)", "Append another container, live view, or iterable after snapshotting the RHS.",
        &list_update>(),
};
constexpr MethodTable kViewTable{kViewMethods};
constexpr const MethodTable* kViewTables[] = {&kViewTable};

}  // namespace

// ---------------------------------------------------------------- Molecule.constraints

Ref molecule_constraints_get(PyObject* self) {
  // Takes no borrow on the molecule; that happens later, at each use of the view.
  return make_instance(constraints_view_class, ViewHandle{Held<ir::Molecule>{Ref::borrow(self)}});
}

// The list is copied first (it may be this molecule's own view), then
// stored under the exclusive borrow.
void molecule_constraints_set(PyObject* self, PyObject* v) {
  // ConstraintsLike has no arm for plain entries, so a Python list is refused here although update
  // accepts one. A failed conversion leaves the molecule's list untouched.
  std::vector<ir::Constraint> entries = with_note("value", [&] { return PyConv<ConstraintsLike>::from_py(v).value; });
  with_exclusive<ir::Molecule>(self,
                               [&](ir::Molecule& m) { m.constraints_mut() = ir::Constraints(std::move(entries)); });
}

// kBorrowFlag goes with the borrows that read_list and write_list take on the container itself.
// The view's definition sets no such flag, as its borrows fall on the molecule.
constinit ClassDef constraints_class =
    class_def<"Constraints(entries)",
              "The molecule-level constraints in insertion order. Mutable, value-equal,\nand unhashable.",
              &make_constraints>(ClassDef{
        .value = value_hooks<ir::Constraints>(),
        .flags = kBorrowFlag,
        .compare = Compare::EqDirect,
        .tables = kContainerTables,
        .repr = &container_repr,
        .len = &list_len,
        .getitem = &list_getitem,
        .iter = &list_iter,
    });

// The garbage collection hooks are needed because a view holds a reference to another Python
// object. There is no constructor here; molecule_constraints_get makes the instances.
constinit ClassDef constraints_view_class{
    .name = "ConstraintsView",
    .doc = "A live handle onto the molecule-level constraints of one `Molecule`.",
    .value = gc_value_hooks<ViewHandle>(value_hooks<ViewHandle>()),
    .tables = kViewTables,
    .repr = &view_repr,
    .len = &list_len,
    .getitem = &list_getitem,
    .iter = &list_iter,
};

}  // namespace vesk::py::whole
