// Reaction: a rule held as two live Python components, a Molecule (the
// pattern) and a Deltas list. The native rule is read afresh from the two
// objects for every operation; the constructor and the setters store detached
// copies of what they are given.

#include <optional>
#include <string>
#include <utility>

#include "delta/classes.hpp"
#include "molecule/classes.hpp"
#include "reaction/classes.hpp"
#include "reaction/convert.hpp"
#include "reaction/reaction_algebra.hpp"
#include "vesk/graph/correspondence.hpp"
#include "vesk/ir/span/from_sides.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::reaction {
namespace {

// The value of a Reaction object: its two component objects, never null
// while the object is alive (the garbage collector may clear them only in a
// dying cycle).
struct ReactionValue {
  Ref lhs;     // a Molecule
  Ref deltas;  // a Deltas

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(lhs.get());
    Py_VISIT(deltas.get());
    return 0;
  }
  void clear() {
    Ref l = std::move(lhs);
    Ref d = std::move(deltas);
  }
  friend bool operator==(const ReactionValue& a, const ReactionValue& b);
};

PyObject* component(const Ref& r) {
  check(static_cast<bool>(r), "use of a cleared Python reference");
  return r.get();
}

ir::Reaction native_of(const ReactionValue& v) {
  ir::Reaction r;
  r.lhs = value_copy<ir::Molecule>(component(v.lhs), molecule::molecule_class);
  r.deltas = value_copy<ir::Deltas>(component(v.deltas), delta::deltas_class);
  return r;
}

bool operator==(const ReactionValue& a, const ReactionValue& b) { return native_of(a) == native_of(b); }

// A Deltas argument: a copy of its list, taken under its shared borrow.
struct DeltasCopy {
  ir::Deltas value;
};

ReactionValue components(ir::Molecule lhs, ir::Deltas deltas) {
  ReactionValue v;
  v.lhs = make_instance(molecule::molecule_class, std::move(lhs));
  v.deltas = make_instance(delta::deltas_class, std::move(deltas));
  return v;
}

}  // namespace
}  // namespace vesk::py::reaction

namespace vesk::py {
template <>
struct PyConv<reaction::DeltasCopy> {
  static reaction::DeltasCopy from_py(PyObject* o) { return {value_copy<ir::Deltas>(o, delta::deltas_class)}; }
};
}  // namespace vesk::py

namespace vesk::py::reaction {

ir::Reaction reaction_to_native(PyObject* obj) {
  instance_of(obj, reaction_class);
  // The component references are read under a shared borrow of the reaction;
  // the components themselves are copied after it is released, each under its
  // own borrow.
  ReactionValue v = with_shared<ReactionValue>(obj, [](const ReactionValue& r) { return r; });
  return native_of(v);
}

Ref reaction_object(ir::Reaction r) {
  return make_instance(reaction_class, components(std::move(r.lhs), std::move(r.deltas)));
}

namespace {

ReactionValue make_reaction(std::optional<ir::Molecule> lhs, std::optional<DeltasCopy> deltas) {
  return components(lhs ? std::move(*lhs) : ir::Molecule(), deltas ? std::move(deltas->value) : ir::Deltas());
}

Ref lhs_get(PyObject* self) {
  return with_shared<ReactionValue>(self, [](const ReactionValue& v) { return Ref::borrow(component(v.lhs)); });
}
Ref deltas_get(PyObject* self) {
  return with_shared<ReactionValue>(self, [](const ReactionValue& v) { return Ref::borrow(component(v.deltas)); });
}

// The new component is made before the reaction is borrowed; the one it
// replaces is released after the borrow ends.
void lhs_set(PyObject* self, PyObject* value) {
  ir::Molecule m = with_note("value", [&] { return value_copy<ir::Molecule>(value, molecule::molecule_class); });
  Ref fresh = make_instance(molecule::molecule_class, std::move(m));
  Ref old =
      with_exclusive<ReactionValue>(self, [&](ReactionValue& v) { return std::exchange(v.lhs, std::move(fresh)); });
}
void deltas_set(PyObject* self, PyObject* value) {
  ir::Deltas d = with_note("value", [&] { return value_copy<ir::Deltas>(value, delta::deltas_class); });
  Ref fresh = make_instance(delta::deltas_class, std::move(d));
  Ref old =
      with_exclusive<ReactionValue>(self, [&](ReactionValue& v) { return std::exchange(v.deltas, std::move(fresh)); });
}

Ref reaction_repr(PyObject* self) {
  ReactionValue v = with_shared<ReactionValue>(self, [](const ReactionValue& r) { return r; });
  Ref lhs = Ref::check(PyObject_Repr(component(v.lhs)));
  Ref deltas = Ref::check(PyObject_Repr(component(v.deltas)));
  std::string out = "Reaction(lhs=";
  out += to_str(lhs.get());
  out += ", deltas=";
  out += to_str(deltas.get());
  out += ')';
  return to_py_str(out);
}

Ref from_sides(ir::Molecule lhs, ir::Molecule rhs, graph::Correspondence<std::uint64_t> atoms) {
  auto refuse = [] {
    builtin_exception(PyExc_ValueError, "atom correspondence is incompatible with the reaction sides").raise();
  };
  if (atoms.left_count() != lhs.atom_count() || atoms.right_count() != rhs.atom_count()) refuse();
  std::vector<std::pair<AtomId, AtomId>> pairs;
  pairs.reserve(atoms.matched_pairs().size());
  for (const auto& [l, r] : atoms.matched_pairs()) {
    if (l >= atoms.left_count() || r >= atoms.right_count()) refuse();
    pairs.emplace_back(AtomId(static_cast<std::uint32_t>(l)), AtomId(static_cast<std::uint32_t>(r)));
  }
  auto native = graph::Correspondence<AtomId>::new_(std::move(pairs), atoms.left_count(), atoms.right_count());
  if (!native) refuse();
  std::optional<ir::Reaction> r = ir::from_sides(std::move(lhs), std::move(rhs), std::move(*native));
  if (!r) refuse();
  return reaction_object(std::move(*r));
}

constexpr MethodEntry kMethods[] = {
    def<"from_sides(lhs, rhs, atom_correspondence)",
        "Construct a reaction by comparing two molecule snapshots under an atom correspondence.", &from_sides>(),
};
constexpr PropertyDef kProperties[] = {
    {"lhs", "The live left-hand molecule component.", &lhs_get, &lhs_set},
    {"deltas", "The live delta component.", &deltas_get, &deltas_set},
};
constexpr MethodTable kTable{kMethods, kProperties};
// One table per source area; the application methods come from apply.cpp.
constexpr const MethodTable* kTables[] = {
    &kTable, &reaction_apply_table, &reaction_algebra_table, &reaction_canonical_table, &reaction_text_table,
};

}  // namespace

constinit ClassDef reaction_class =
    class_def<"Reaction(lhs=None, deltas=None)",
              "A reaction whose molecule and delta components remain live Python values.", &make_reaction>(ClassDef{
        .value = gc_value_hooks<ReactionValue>(),
        .flags = kBorrowFlag,
        .compare = Compare::EqDirect,
        .tables = kTables,
        .repr = &reaction_repr,
        .str = &reaction_str,
    });

}  // namespace vesk::py::reaction
