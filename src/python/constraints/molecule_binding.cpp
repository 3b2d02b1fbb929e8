// The molecule-level constraint values: MoleculeConstraint, RelationalConstraint
// (31 variants generated from the native variants and six operand shapes) and
// the Constraint tree. None is hashable.
//
// Tree depth: building a Constraint never walks it, so a chain of any depth
// can be made; its Python children are released through one deferred list
// (deallocating a deep chain never recurses). A Python tree becomes a native
// one on an explicit stack, refusing trees deeper than the native tree's bound
// with RecursionError (so ==, equiv and normalize succeed or raise it), and a
// native tree becomes Python objects the same way.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vesk/base/overload.hpp"

#include "constraints/classes.hpp"
#include "constraints/convert.hpp"
#include "constraints/family_binding.hpp"
#include "constraints/payloads.hpp"
#include "spin/classes.hpp"
#include "spin/convert.hpp"
#include "stereo/convert.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/constraints/relational.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"

namespace vesk::py::constraints {

namespace {

// Hooks of an unhashable value compared through its native value.
template <class Trait>
constexpr ValueHooks unhashable_native_hooks() {
  using V = typename Trait::Value;
  ValueHooks h = value_hooks<V>();
  h.eq = &form::native_eq<Trait>;
  h.traverse = &detail::union_traverse<V>;
  h.clear = &detail::union_clear<V>;
  return h;
}

// normalize() and equiv() of a value class over its trait.
template <class Trait>
struct NormalForms {
  using Value = typename Trait::Value;
  static Ref normalize_(PyObject* self) {
    auto n = normalize(Trait::to_native(value<Value>(self)));
    if (!n) contradiction_error(n.error()).raise();
    return Trait::object(*n);
  }
  static bool equiv_(PyObject* self, Value other) {
    return equiv(Trait::to_native(value<Value>(self)), Trait::to_native(other));
  }
  static constexpr MethodEntry methods[] = {
      def<"normalize($self)", "Return the normal form without mutating the receiver.", &normalize_>(),
      def<"equiv($self, other)", "Compare normal forms while leaving structural equality unchanged.", &equiv_>(),
  };
  static constexpr MethodTable table{methods};
  static constexpr const MethodTable* tables[] = {&table};
};

}  // namespace

// ---------------------------------------------------------------- MoleculeConstraint

struct UnpairedElectronsFormTag;
ClassDef& py_class(std::type_identity<UnpairedElectronsFormTag>) { return spin::unpaired_electrons_form_class; }

namespace molecule {
using MC = ir::MoleculeConstraint;
using AtomIds = std::optional<std::vector<AtomId>>;
using BondIds = std::optional<std::vector<BondId>>;

struct ChargeSum {
  AtomIds _0;
  num::NumFormRef _1;
  VESK_TUPLE_RECORD(ChargeSum, _0, _1)
  friend bool operator==(const ChargeSum&, const ChargeSum&) = default;
};
struct UnpairedElectronCoupling {
  AtomIds atoms;
  Held<UnpairedElectronsFormTag> unpaired_electrons;
  VESK_RECORD(UnpairedElectronCoupling, atoms, unpaired_electrons)
  friend bool operator==(const UnpairedElectronCoupling&, const UnpairedElectronCoupling&) = default;
};
struct BondOrderSum {
  BondIds _0;
  num::NumFormRef _1;
  VESK_TUPLE_RECORD(BondOrderSum, _0, _1)
  friend bool operator==(const BondOrderSum&, const BondOrderSum&) = default;
};
struct Connected {
  AtomIds _0;
  VESK_TUPLE_RECORD(Connected, _0)
  friend bool operator==(const Connected&, const Connected&) = default;
};
using Value = std::variant<ChargeSum, UnpairedElectronCoupling, BondOrderSum, Connected>;
ClassDef& py_class(std::type_identity<Value>) { return molecule_constraint_class; }

struct Trait {
  using Value = molecule::Value;
  using Native = MC;
  static Native to_native(const Value& v) {
    return std::visit(Overload{[](const ChargeSum& a) -> MC {
                                 return MC::ChargeSum{a._0, num::to_native(a._1)};
                               },
                               [](const UnpairedElectronCoupling& a) -> MC {
                                 return MC::UnpairedElectronCoupling{
                                     a.atoms, spin::unpaired_electrons_form_to_native(a.unpaired_electrons.get())};
                               },
                               [](const BondOrderSum& a) -> MC {
                                 return MC::BondOrderSum{a._0, num::to_native(a._1)};
                               },
                               [](const Connected& a) -> MC { return MC::Connected{a._0}; }},
                      v);
  }
  static Value from_native(const Native& n) {
    return std::visit(Overload{[](const MC::ChargeSum& a) -> Value {
                                 return ChargeSum{a.atoms, num::num_form_object(a.sum)};
                               },
                               [](const MC::UnpairedElectronCoupling& a) -> Value {
                                 return UnpairedElectronCoupling{
                                     a.atoms, Held<UnpairedElectronsFormTag>{
                                                  spin::unpaired_electrons_form_object(a.unpaired_electrons)}};
                               },
                               [](const MC::BondOrderSum& a) -> Value {
                                 return BondOrderSum{a.bonds, num::num_form_object(a.sum)};
                               },
                               [](const MC::Connected& a) -> Value { return Connected{a.atoms}; }},
                      n.node());
  }
  static Ref object(const Native& n) { return into_py_variant(molecule_constraint_class, from_native(n)); }
};
using Methods = NormalForms<Trait>;
constexpr ClassDef kSpec{.name = "MoleculeConstraint",
                         .doc = "A molecule-scope predicate over values or connectivity.",
                         .value = unhashable_native_hooks<Trait>(),
                         .compare = Compare::EqNegateProtocol,
                         .tables = Methods::tables};
}  // namespace molecule

constinit ClassDef molecule_constraint_class =
    union_classes<molecule::Value, molecule::kSpec, &molecule_constraint_class>::base_def();

ir::MoleculeConstraint molecule_constraint_to_native(PyObject* obj) {
  instance_of(obj, molecule_constraint_class);
  return molecule::Trait::to_native(value<molecule::Value>(obj));
}
Ref molecule_constraint_object(const ir::MoleculeConstraint& c) { return molecule::Trait::object(c); }

// ---------------------------------------------------------------- RelationalConstraint

struct AtomConstraintFormTag;
ClassDef& py_class(std::type_identity<AtomConstraintFormTag>) { return atom_constraint_form_class; }

namespace relational {
using RC = ir::RelationalConstraint;
using Predicate = Held<AtomConstraintFormTag>;

// The six operand shapes: the Python field of each native operand type, and
// the two conversions. Ids, id lists and id pairs are kept as they are; a
// predicate is the AtomConstraintForm object; a pair of predicates two objects.
template <class N>
struct Shape {
  using Py = N;  // AtomId, BondId, std::vector<AtomId>, ir::AtomIdPair
  static N to_native(const Py& p) { return p; }
  static Py from_native(const N& n) { return n; }
};
template <>
struct Shape<ir::AtomConstraintForm> {
  using Py = Predicate;
  static ir::AtomConstraintForm to_native(const Py& p) { return atom_constraint_to_native(p.get()); }
  static Py from_native(const ir::AtomConstraintForm& n) { return Py{atom_constraint_object(n)}; }
};
template <>
struct Shape<ir::AtomPredicatePair> {
  using Py = std::array<Predicate, 2>;
  static ir::AtomPredicatePair to_native(const Py& p) {
    ir::AtomConstraintForm first = atom_constraint_to_native(p[0].get());
    return {std::move(first), atom_constraint_to_native(p[1].get())};
  }
  static Py from_native(const ir::AtomPredicatePair& n) {
    Predicate first{atom_constraint_object(n[0])};
    return {std::move(first), Predicate{atom_constraint_object(n[1])}};
  }
};

template <class NA>
struct Alt {
  using Entity = std::remove_cvref_t<decltype(std::declval<const NA&>().entity())>;
  using Operand = std::remove_cvref_t<decltype(std::declval<const NA&>().operand())>;
  Entity _0;
  typename Shape<Operand>::Py _1;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(NA::record_name, _0, _1)
  friend bool operator==(const Alt&, const Alt&) = default;

  NA to_native() const { return NA{_0, Shape<Operand>::to_native(_1)}; }
  static Alt from_native(const NA& n) { return Alt{n.entity(), Shape<Operand>::from_native(n.operand())}; }
};

template <class Node>
struct Variants;
template <class... NA>
struct Variants<std::variant<NA...>> {
  using Value = std::variant<Alt<NA>...>;
};
using Value = Variants<RC::Node>::Value;
ClassDef& py_class(std::type_identity<Value>) { return relational_constraint_class; }

struct Trait {
  using Value = relational::Value;
  using Native = RC;
  static Native to_native(const Value& v) {
    return std::visit([](const auto& a) -> RC { return a.to_native(); }, v);
  }
  static Value from_native(const Native& n) {
    return std::visit(
        [](const auto& a) -> Value {
          using NA = std::remove_cvref_t<decltype(a)>;
          return Alt<NA>::from_native(a);
        },
        n.node());
  }
  static Ref object(const Native& n) { return into_py_variant(relational_constraint_class, from_native(n)); }
};
using Methods = NormalForms<Trait>;
constexpr ClassDef kSpec{.name = "RelationalConstraint",
                         .doc =
                             "A cross-entity molecule constraint covering dative bonds, aromatic systems,\n"
                             "multicenter bonds, noncovalent bonds, stereo atoms, and stereo bonds.",
                         .value = unhashable_native_hooks<Trait>(),
                         .flags = kSequenceVariants,
                         .compare = Compare::EqNegateProtocol,
                         .tables = Methods::tables};
}  // namespace relational

constinit ClassDef relational_constraint_class =
    union_classes<relational::Value, relational::kSpec, &relational_constraint_class>::base_def();

ir::RelationalConstraint relational_constraint_to_native(PyObject* obj) {
  instance_of(obj, relational_constraint_class);
  return relational::Trait::to_native(value<relational::Value>(obj));
}
Ref relational_constraint_object(const ir::RelationalConstraint& c) { return relational::Trait::object(c); }

// ---------------------------------------------------------------- Constraint

// Releases a reference through a per-thread list drained by the outermost
// release, so freeing a deep chain of nodes takes constant stack.
void release_deferred(Ref r) noexcept {
  thread_local std::vector<PyObject*> pending;
  thread_local bool draining = false;
  PyObject* p = r.release();
  if (p == nullptr) return;
  if (draining) {
    try {
      pending.push_back(p);
      return;
    } catch (...) {
      Py_DECREF(p);  // no room to defer: release at once
      return;
    }
  }
  draining = true;
  Py_DECREF(p);
  while (!pending.empty()) {
    PyObject* q = pending.back();
    pending.pop_back();
    Py_DECREF(q);
  }
  draining = false;
}

namespace tree {

// A child of a junction: a Constraint object, released through the deferred list.
struct Child {
  Ref object;
  Child() = default;
  explicit Child(Ref r) : object(std::move(r)) {}
  Child(const Child&) = default;
  Child(Child&&) noexcept = default;
  Child& operator=(const Child&) = default;
  Child& operator=(Child&&) noexcept = default;
  ~Child() { release_deferred(std::move(object)); }
  PyObject* get() const {
    check(static_cast<bool>(object), "use of a cleared Python reference");
    return object.get();
  }
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(object.get());
    return 0;
  }
  void clear() { release_deferred(std::move(object)); }
  friend bool operator==(const Child& a, const Child& b) { return a.object.get() == b.object.get(); }
};

}  // namespace tree
}  // namespace vesk::py::constraints

template <>
struct vesk::py::PyConv<vesk::py::constraints::tree::Child> {
  static constraints::tree::Child from_py(PyObject* o) {
    return constraints::tree::Child{Ref::borrow(instance_of(o, constraints::constraint_class))};
  }
  static Ref to_py(const constraints::tree::Child& c) { return Ref::borrow(c.get()); }
};

namespace vesk::py::constraints {

struct BondConstraintFormTag;
struct DativeBondConstraintFormTag;
struct AromaticSystemConstraintFormTag;
struct MulticenterBondConstraintFormTag;
struct NoncovalentBondConstraintFormTag;
struct StereoAtomConstraintFormTag;
struct StereoBondConstraintFormTag;
struct RelationalConstraintTag;
struct MoleculeConstraintTag;
ClassDef& py_class(std::type_identity<BondConstraintFormTag>) { return bond_constraint_form_class; }
ClassDef& py_class(std::type_identity<DativeBondConstraintFormTag>) { return dative_bond_constraint_form_class; }
ClassDef& py_class(std::type_identity<AromaticSystemConstraintFormTag>) {
  return aromatic_system_constraint_form_class;
}
ClassDef& py_class(std::type_identity<MulticenterBondConstraintFormTag>) {
  return multicenter_bond_constraint_form_class;
}
ClassDef& py_class(std::type_identity<NoncovalentBondConstraintFormTag>) {
  return noncovalent_bond_constraint_form_class;
}
ClassDef& py_class(std::type_identity<StereoAtomConstraintFormTag>) { return stereo_atom_constraint_form_class; }
ClassDef& py_class(std::type_identity<StereoBondConstraintFormTag>) { return stereo_bond_constraint_form_class; }
ClassDef& py_class(std::type_identity<RelationalConstraintTag>) { return relational_constraint_class; }
ClassDef& py_class(std::type_identity<MoleculeConstraintTag>) { return molecule_constraint_class; }

namespace tree {
using C = ir::Constraint;

// The form payloads of the entity leaves.
using AtomForm =
    Payload<AtomConstraintFormTag, ir::AtomConstraintForm, &atom_constraint_to_native, &atom_constraint_object>;
using BondForm =
    Payload<BondConstraintFormTag, ir::BondConstraintForm, &bond_constraint_to_native, &bond_constraint_object>;
using DativeBondForm = Payload<DativeBondConstraintFormTag, ir::DativeBondConstraintForm,
                               &dative_bond_constraint_to_native, &dative_bond_constraint_object>;
using AromaticSystemForm = Payload<AromaticSystemConstraintFormTag, ir::AromaticSystemConstraintForm,
                                   &aromatic_system_constraint_to_native, &aromatic_system_constraint_object>;
using MulticenterBondForm = Payload<MulticenterBondConstraintFormTag, ir::MulticenterBondConstraintForm,
                                    &multicenter_bond_constraint_to_native, &multicenter_bond_constraint_object>;
using NoncovalentBondForm = Payload<NoncovalentBondConstraintFormTag, ir::NoncovalentBondConstraintForm,
                                    &noncovalent_bond_constraint_to_native, &noncovalent_bond_constraint_object>;
using StereoAtomForm = Payload<StereoAtomConstraintFormTag, ir::StereoAtomConstraintForm,
                               &stereo_atom_constraint_to_native, &stereo_atom_constraint_object>;
using StereoBondForm = Payload<StereoBondConstraintFormTag, ir::StereoBondConstraintForm,
                               &stereo_bond_constraint_to_native, &stereo_bond_constraint_object>;

// The six entity leaves: an id and the form object; they differ only in the
// form class.
template <class NA, class P>
struct EntityLeaf {
  decltype(NA::id) _0;
  Held<typename P::Tag> _1;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(NA::record_name, _0, _1)
  friend bool operator==(const EntityLeaf&, const EntityLeaf&) = default;
  NA to_native() const { return NA{_0, P::to_native(_1.get())}; }
  static EntityLeaf from_native(const NA& n) { return {n.id, Held<typename P::Tag>{P::object(n.form)}}; }
};
// The two stereo leaves: an id, the kind (a value) and the form object.
template <class NA, class P>
struct StereoLeaf {
  decltype(NA::id) _0;
  ir::StereoKind::Value _1 = ir::StereoKind::Tetrahedral;
  Held<typename P::Tag> _2;
  static constexpr RecordStyle record_style = RecordStyle::Tuple;
  VESK_NAMED_RECORD(NA::record_name, _0, _1, _2)
  friend bool operator==(const StereoLeaf&, const StereoLeaf&) = default;
  NA to_native() const { return NA{_0, ir::StereoKind(_1), P::to_native(_2.get())}; }
  static StereoLeaf from_native(const NA& n) {
    return {n.id, n.kind.value(), Held<typename P::Tag>{P::object(n.form)}};
  }
};
struct Relational {
  Held<RelationalConstraintTag> _0;
  VESK_TUPLE_RECORD(Relational, _0)
  friend bool operator==(const Relational&, const Relational&) = default;
};
struct Molecule {
  Held<MoleculeConstraintTag> _0;
  VESK_TUPLE_RECORD(Molecule, _0)
  friend bool operator==(const Molecule&, const Molecule&) = default;
};
struct And {
  std::vector<Child> _0;
  VESK_TUPLE_RECORD(And, _0)
  friend bool operator==(const And&, const And&) = default;
};
struct Or {
  std::vector<Child> _0;
  VESK_TUPLE_RECORD(Or, _0)
  friend bool operator==(const Or&, const Or&) = default;
};
struct Not {
  Child _0;
  VESK_TUPLE_RECORD(Not, _0)
  friend bool operator==(const Not&, const Not&) = default;
};

using Value =
    std::variant<EntityLeaf<C::Atom, AtomForm>, EntityLeaf<C::Bond, BondForm>,
                 EntityLeaf<C::DativeBond, DativeBondForm>, EntityLeaf<C::AromaticSystem, AromaticSystemForm>,
                 EntityLeaf<C::MulticenterBond, MulticenterBondForm>,
                 EntityLeaf<C::NoncovalentBond, NoncovalentBondForm>, StereoLeaf<C::StereoAtom, StereoAtomForm>,
                 StereoLeaf<C::StereoBond, StereoBondForm>, Relational, Molecule, And, Or, Not>;
static_assert(std::variant_size_v<Value> == std::variant_size_v<C::Node>);
ClassDef& py_class(std::type_identity<Value>) { return constraint_class; }

// A conversion makes one native node per occurrence of a Python node, so a
// tree that shares its children (the same object listed twice at every level)
// expands exponentially. It may make kMinConvertedNodes nodes, or four times
// the Python tree's own size (its distinct nodes and their child slots, which
// the caller holds in memory already) when that is more; a tree that expands
// beyond this is refused with MemoryError instead of exhausting time and
// memory. A tree that shares nothing always converts.
constexpr std::size_t kMinConvertedNodes = std::size_t{1} << 22;
constexpr std::size_t kExpansionFactor = 4;

// The i-th child of a Python junction or negation; null past the last.
const Child* child_at(const Value& v, std::size_t i) {
  if (const auto* a = std::get_if<And>(&v)) return i < a->_0.size() ? &a->_0[i] : nullptr;
  if (const auto* o = std::get_if<Or>(&v)) return i < o->_0.size() ? &o->_0[i] : nullptr;
  if (const auto* n = std::get_if<Not>(&v)) return i == 0 ? &n->_0 : nullptr;
  return nullptr;
}

// The distinct nodes of a Python tree and their child slots, each object
// visited once (no Python code runs, so the borrowed objects stay alive).
std::size_t python_tree_size(const Value& root) {
  std::unordered_set<PyObject*> seen;
  std::vector<const Value*> todo{&root};
  std::size_t size = 1;
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    for (std::size_t i = 0; const Child* c = child_at(*v, i); ++i) {
      ++size;
      PyObject* obj = c->get();
      if (!seen.insert(obj).second) continue;
      ++size;
      todo.push_back(&value<Value>(instance_of(obj, constraint_class)));
    }
  }
  return size;
}

// The native node of a Python node whose children are converted already.
C node_to_native(const Value& v, std::vector<C> done) {
  return std::visit(
      Overload{[&](const Relational& r) -> C { return C::Relational{relational_constraint_to_native(r._0.get())}; },
               [&](const Molecule& m) -> C { return C::Molecule{molecule_constraint_to_native(m._0.get())}; },
               [&](const And&) -> C { return C::and_(std::move(done)); },
               [&](const Or&) -> C { return C::or_(std::move(done)); },
               [&](const Not&) -> C {
                 check(done.size() == 1, "a negation has one operand");
                 return C::not_(std::move(done[0]));
               },
               [](const auto& leaf) -> C { return leaf.to_native(); }},
      v);
}

// The native tree of a Python tree, made bottom-up on an explicit stack: a
// tree deeper than the native bound raises RecursionError, one that expands
// beyond its allowance of nodes MemoryError.
C tree_to_native(const Value& root, std::size_t min_nodes) {
  struct Frame {
    Ref object;  // kept while its value is read
    const Value* value;
    std::size_t next;
    std::vector<C> done;
  };
  std::vector<Frame> stack;
  std::size_t nodes = 0;
  std::size_t allowance = min_nodes;
  bool measured = false;
  auto enter = [&](Ref object, const Value& v) {
    if (stack.size() >= ir::max_constraint_depth)
      raise(PyExc_RecursionError, fmt::format("constraint nested deeper than {} levels", ir::max_constraint_depth));
    if (nodes == allowance && !measured) {
      measured = true;
      allowance = std::max(allowance, kExpansionFactor * python_tree_size(root));
    }
    if (nodes == allowance) raise(PyExc_MemoryError, fmt::format("constraint tree of more than {} nodes", allowance));
    ++nodes;
    stack.push_back({std::move(object), &v, 0, {}});
  };
  enter(Ref{}, root);  // the caller keeps the root alive
  for (;;) {
    const std::size_t top = stack.size() - 1;
    if (const Child* c = child_at(*stack[top].value, stack[top].next)) {
      ++stack[top].next;
      PyObject* obj = instance_of(c->get(), constraint_class);
      enter(Ref::borrow(obj), value<Value>(obj));
      continue;
    }
    C made = node_to_native(*stack[top].value, std::move(stack[top].done));
    stack.pop_back();
    if (stack.empty()) return made;
    stack.back().done.push_back(std::move(made));
  }
}

// A new object of a leaf (children made already for a junction).
Ref node_object(const C& n, std::vector<Child> done) {
  auto make = [](Value v) { return into_py_variant(constraint_class, std::move(v)); };
  return std::visit(
      Overload{[&](const C::Relational& r) {
                 return make(Relational{Held<RelationalConstraintTag>{relational_constraint_object(r.constraint)}});
               },
               [&](const C::Molecule& m) {
                 return make(Molecule{Held<MoleculeConstraintTag>{molecule_constraint_object(m.constraint)}});
               },
               [&](const C::And&) { return make(And{std::move(done)}); },
               [&](const C::Or&) { return make(Or{std::move(done)}); },
               [&](const C::Not&) {
                 check(done.size() == 1, "a negation has one operand");
                 return make(Not{std::move(done[0])});
               },
               [&](const auto& leaf) {
                 using NA = std::remove_cvref_t<decltype(leaf)>;
                 constexpr std::size_t I = [] {
                   constexpr std::size_t n = std::variant_size_v<C::Node>;
                   std::size_t i = 0;
                   [&]<std::size_t... J>(std::index_sequence<J...>) {
                     ((std::is_same_v<std::variant_alternative_t<J, C::Node>, NA> ? (void)(i = J) : (void)0), ...);
                   }(std::make_index_sequence<n>{});
                   return i;
                 }();
                 using A = std::variant_alternative_t<I, Value>;
                 return make(Value(std::in_place_index<I>, A::from_native(leaf)));
               }},
      n.node());
}

// The i-th child of a native junction or negation; null past the last.
const C* child_at(const C& n, std::size_t i) {
  if (const auto* cs = n.children()) return i < cs->size() ? &(*cs)[i] : nullptr;
  if (const auto* x = n.get_if<C::Not>()) return i == 0 ? &*x->operand : nullptr;
  return nullptr;
}

// The Python tree of a native tree, made bottom-up on an explicit stack.
Ref object(const C& root) {
  struct Frame {
    const C* node;
    std::size_t next = 0;
    std::vector<Child> done;
  };
  std::vector<Frame> stack;
  stack.push_back({&root, 0, {}});
  for (;;) {
    const std::size_t top = stack.size() - 1;
    if (const C* c = child_at(*stack[top].node, stack[top].next)) {
      ++stack[top].next;
      stack.push_back({c, 0, {}});
      continue;
    }
    Ref made = node_object(*stack[top].node, std::move(stack[top].done));
    stack.pop_back();
    if (stack.empty()) return made;
    stack.back().done.emplace_back(std::move(made));
  }
}

struct Trait {
  using Value = tree::Value;
  using Native = C;
  static Native to_native(const Value& v) { return tree_to_native(v, kMinConvertedNodes); }
  static Ref object(const Native& n) { return tree::object(n); }
};
using Methods = NormalForms<Trait>;
constexpr ClassDef kSpec{.name = "Constraint",
                         .doc =
                             "A recursive molecule-constraint tree containing entity leaves, aggregate\n"
                             "leaves, and Boolean combinators.",
                         .value = unhashable_native_hooks<Trait>(),
                         .compare = Compare::EqNegateProtocol,
                         .tables = Methods::tables};
}  // namespace tree

constinit ClassDef constraint_class = union_classes<tree::Value, tree::kSpec, &constraint_class>::base_def();

ir::Constraint constraint_to_native(PyObject* obj) { return constraint_to_native(obj, tree::kMinConvertedNodes); }
ir::Constraint constraint_to_native(PyObject* obj, std::size_t min_nodes) {
  instance_of(obj, constraint_class);
  return tree::tree_to_native(value<tree::Value>(obj), min_nodes);
}
Ref constraint_object(const ir::Constraint& c) { return tree::object(c); }

}  // namespace vesk::py::constraints
