// The one-key constraint containers and live views of aromatic systems,
// multicenter bonds and noncovalent bonds: three instances of the keyed
// constraint classes, each family read from the family table
// (molecule::EntityConstraints) with its own payload, classes and texts.
// Each set holds at most one entry, so a key argument is checked for its class
// and names that entry.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "aromatic/constraints.hpp"
#include "boolean/convert.hpp"
#include "constraints/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/families.hpp"
#include "num/convert.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/keyed_binding.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AromaticSystemConstraintsForm>) {
  return py::aromatic::aromatic_system_constraints_form_class;
}
py::ClassDef& py_class(std::type_identity<MulticenterBondConstraintsForm>) {
  return py::aromatic::multicenter_bond_constraints_form_class;
}
py::ClassDef& py_class(std::type_identity<NoncovalentBondConstraintsForm>) {
  return py::aromatic::noncovalent_bond_constraints_form_class;
}
}  // namespace vesk::ir

namespace vesk::py::aromatic {
namespace {

// ---------------------------------------------------------------- the families: docstrings and own members

Ref num_object(const ir::NumForm& n) { return num::num_form_object(n).object; }
Ref boolean_object(const ir::BooleanForm& b) { return boolean::boolean_form_object(b); }

template <class Entry, class Like>
Entry num_entry(Like l) {
  return Entry(std::variant_alternative_t<0, typename Entry::Node>{num::to_native(l.value)});
}
template <class Entry, class Like>
Entry boolean_entry(Like l) {
  return Entry(std::variant_alternative_t<0, typename Entry::Node>{l.value});
}

// The members shared by the two electron-count families.
struct ElectronCountConstraints {
  using Like = num::NumLike;
  static constexpr const char* dict_key = "electron_count";
  static Ref payload_object(const ir::NumForm& n) { return num_object(n); }
};

struct AromaticSystemConstraints : molecule::EntityConstraints<ir::EntityKind::AromaticSystem>,
                                   ElectronCountConstraints {
  static ClassDef& container_class() { return aromatic_system_constraints_form_class; }
  static ClassDef& view_class() { return aromatic_system_constraints_view_class; }
  static ir::NumForm payload(const Set& s) { return s.electron_count(); }
  static Set::Entry entry(Like l) { return num_entry<Set::Entry>(std::move(l)); }

  static constexpr Text property_doc{
      "The asserted total π-electron count; `Undetermined` when no `ElectronCount`\n"
      "constraint is present (matching the native accessor, which always yields a value)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `AromaticSystemConstraintForm` (last-wins per key; undetermined entries\n"
      "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_set_doc{
      "Insert `c` on the system in place, replacing any existing entry of the same key\n"
      "(last-wins)."};
  static constexpr Text view_pop_doc{
      "Remove the entry with the given key from the system in place, returning it if\n"
      "present (dict `pop`)."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the system's constraints in place — another container, a live\n"
      "view, or an iterable of `AromaticSystemConstraintForm` (last-wins per key;\n"
      "undetermined entries remove). Resolves `other` to owned data *before* the write\n"
      "borrow, so a view aliasing the same system is not a double-borrow panic."};
};

struct MulticenterBondConstraints : molecule::EntityConstraints<ir::EntityKind::MulticenterBond>,
                                    ElectronCountConstraints {
  static ClassDef& container_class() { return multicenter_bond_constraints_form_class; }
  static ClassDef& view_class() { return multicenter_bond_constraints_view_class; }
  static ir::NumForm payload(const Set& s) { return s.electron_count(); }
  static Set::Entry entry(Like l) { return num_entry<Set::Entry>(std::move(l)); }

  static constexpr Text property_doc{
      "The asserted total electron count; `Undetermined` when no `ElectronCount`\n"
      "constraint is present (matching the native accessor, which always yields a value)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `MulticenterBondConstraintForm` (last-wins per key; undetermined entries\n"
      "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_set_doc{
      "Insert `c` on the bond in place, replacing any existing entry of the same key\n"
      "(last-wins)."};
  static constexpr Text view_pop_doc{
      "Remove the entry with the given key from the bond in place, returning it if\n"
      "present (dict `pop`)."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the bond's constraints in place — another container, a live\n"
      "view, or an iterable of `MulticenterBondConstraintForm` (last-wins per key;\n"
      "undetermined entries remove). Resolves `other` to owned data *before* the write\n"
      "borrow, so a view aliasing the same bond is not a double-borrow panic."};
};

struct NoncovalentBondConstraints : molecule::EntityConstraints<ir::EntityKind::NoncovalentBond> {
  using Like = boolean::BooleanLike;
  static constexpr const char* dict_key = "intramolecular";
  static ClassDef& container_class() { return noncovalent_bond_constraints_form_class; }
  static ClassDef& view_class() { return noncovalent_bond_constraints_view_class; }
  static ir::BooleanForm payload(const Set& s) { return s.intramolecular(); }
  static Ref payload_object(const ir::BooleanForm& b) { return boolean_object(b); }
  static Set::Entry entry(Like l) { return boolean_entry<Set::Entry>(std::move(l)); }

  static constexpr Text property_doc{
      "Whether the bond is intramolecular; `Undetermined` when no `Intramolecular`\n"
      "constraint is present (matching the native accessor, which always yields a value)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `NoncovalentBondConstraintForm` (last-wins per key; undetermined\n"
      "entries remove). Takes `slf` by handle so `other` is fully read *before* the\n"
      "write borrow — `cs.update(cs)` on the same container is then a no-op, not a\n"
      "double-borrow panic."};
  static constexpr Text view_set_doc{
      "Insert `c` on the bond in place, replacing any existing entry of the same key\n"
      "(last-wins)."};
  static constexpr Text view_pop_doc{
      "Remove the entry with the given key from the bond in place, returning it if\n"
      "present (dict `pop`)."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the bond's constraints in place — another container, a live\n"
      "view, or an iterable of `NoncovalentBondConstraintForm` (last-wins per key;\n"
      "undetermined entries remove)."};
};

// The dict form of a set: the one key, when the set has its entry.
template <class Row>
Ref set_dict(const typename Row::Set& s) {
  Ref d = Ref::check(PyDict_New());
  if (s.contains())
    check_status(PyDict_SetItemString(d.get(), Row::dict_key, Row::payload_object(Row::payload(s)).get()));
  return d;
}

// ---------------------------------------------------------------- the keyed instance

template <class Row>
struct Traits : Row {
  using Set = typename Row::Set;
  using Entry = typename Set::Entry;
  using Key = typename Set::Key;

  static std::vector<Ref> key_objects(const std::vector<Entry>& entries) {
    std::vector<Ref> out;
    for (std::size_t i = 0; i < entries.size(); ++i) out.push_back(PyConv<Key>::to_py(Key{}));
    return out;
  }
  static std::vector<Ref> form_objects(const std::vector<Entry>& entries) {
    std::vector<Ref> out;
    for (const Entry& e : entries) out.push_back(PyConv<Entry>::to_py(e));
    return out;
  }
  static std::vector<Ref> item_objects(const std::vector<Entry>& entries) {
    std::vector<Ref> out;
    for (const Entry& e : entries) {
      Ref k = PyConv<Key>::to_py(Key{});
      Ref f = PyConv<Entry>::to_py(e);
      out.push_back(Ref::check(PyTuple_Pack(2, k.get(), f.get())));
    }
    return out;
  }
  static Ref key_iter(std::vector<Ref> v);
  static Ref form_iter(std::vector<Ref> v);
  static Ref items_iter(std::vector<Ref> v);
  static Ref asdict(const Set& s) { return set_dict<Row>(s); }
};

template <class Row>
struct Family {
  using T = Traits<Row>;
  using K = keyed_classes<T>;
  using Set = typename Row::Set;
  using Entry = typename Set::Entry;
  using Key = typename Set::Key;
  using Handle = typename K::Handle;

  // The typed property: the payload (undetermined for an empty set, never
  // None); the setter stores the entry of the converted value, an
  // undetermined one included.
  static Ref typed_get(PyObject* self) {
    auto p = K::read(K::handle_of(self), [](const Set& s) { return Row::payload(s); });
    return Row::payload_object(p);
  }
  static void typed_set(PyObject* self, PyObject* v) {
    auto l = with_note("value", [&] { return PyConv<typename Row::Like>::from_py(v); });
    Entry e = Row::entry(std::move(l));
    K::write(K::handle_of(self), [&](Set& s) { s.set(std::move(e)); });
  }
  static Ref get(PyObject* self, Key key, PyObject* default_) { return K::get(self, key, default_); }

  static constexpr PropertyDef properties[] = {
      {Row::dict_key, Row::property_doc.c_str(), &typed_get, &typed_set},
  };

  static constexpr MethodEntry container_methods[] = {
      def<"set($self, c)", "Insert `c`, replacing any existing entry of the same key (last-wins).", &K::set>(),
      def<"pop($self, key)", "Remove the entry with the given key, returning it if present (dict `pop`).", &K::pop>(),
      def<"update($self, other)", Row::update_doc, &K::update>(),
      def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
      def<"values($self)", "The constraints, in canonical order.", &K::values>(),
      def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
      def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
          &get>(),
      def<"asdict($self)",
          "The present constraints as a dict keyed by snake_case name; values are the\n"
          "Python values.",
          &K::asdict>(),
  };
  static constexpr MethodTable container_table{container_methods, properties};
  static constexpr MethodTable container_lattice{K::lattice_methods};
  static constexpr const MethodTable* container_tables[] = {&container_table, &container_lattice};

  static constexpr MethodEntry view_methods[] = {
      def<"get($self, key, default=None)", "The constraint with the given key, or `default` (`None`) if absent.",
          &get>(),
      def<"pop($self, key)", Row::view_pop_doc, &K::pop>(),
      def<"set($self, c)", Row::view_set_doc, &K::set>(),
      def<"update($self, other)", Row::view_update_doc, &K::update>(),
      def<"keys($self)", "The constraint keys, in canonical order.", &K::keys>(),
      def<"values($self)", "The constraints, in canonical order.", &K::values>(),
      def<"items($self)", "The `(key, constraint)` pairs, in canonical order.", &K::items>(),
      def<"asdict($self)", "The present constraints as a dict keyed by snake_case name.", &K::asdict>(),
  };
  static constexpr MethodTable view_table{view_methods, properties};
  static constexpr const MethodTable* view_tables[] = {&view_table};

  static constexpr ClassDef container_def() { return K::container_slots(ClassDef{}, container_tables); }
  static constexpr ClassDef view_def(const char* doc) { return K::view_def(Row::view_name, doc, view_tables); }

  static Set like(PyObject* obj) { return K::snapshot_of(PyConv<typename K::SetLike>::from_py(obj)); }
  static Ref view_of_form(PyObject* form) {
    return K::make_view(Handle{Ref::borrow(form), typename Row::Id{}, Handle::Kind::Form});
  }
  static Ref view_of_entity(PyObject* molecule, typename Row::Id id) {
    return K::make_view(Handle{Ref::borrow(molecule), id, Handle::Kind::Owner});
  }
};

using AromaticSystems = Family<AromaticSystemConstraints>;
using MulticenterBonds = Family<MulticenterBondConstraints>;
using NoncovalentBonds = Family<NoncovalentBondConstraints>;

// The snapshot iterators, three per family.
constinit ClassDef aromatic_system_key_iter = snapshot_iterator_class("AromaticSystemConstraintKeyIter");
constinit ClassDef aromatic_system_iter = snapshot_iterator_class("AromaticSystemConstraintIter");
constinit ClassDef aromatic_system_items_iter = snapshot_iterator_class("AromaticSystemConstraintItemsIter");
constinit ClassDef multicenter_bond_key_iter = snapshot_iterator_class("MulticenterBondConstraintKeyIter");
constinit ClassDef multicenter_bond_iter = snapshot_iterator_class("MulticenterBondConstraintIter");
constinit ClassDef multicenter_bond_items_iter = snapshot_iterator_class("MulticenterBondConstraintItemsIter");
constinit ClassDef noncovalent_bond_key_iter = snapshot_iterator_class("NoncovalentBondConstraintKeyIter");
constinit ClassDef noncovalent_bond_iter = snapshot_iterator_class("NoncovalentBondConstraintIter");
constinit ClassDef noncovalent_bond_items_iter = snapshot_iterator_class("NoncovalentBondConstraintItemsIter");

#define VESK_ONE_KEY_ITERATORS(Row, prefix)                           \
  template <>                                                         \
  Ref Traits<Row>::key_iter(std::vector<Ref> v) {                     \
    return make_snapshot_iterator(prefix##_key_iter, std::move(v));   \
  }                                                                   \
  template <>                                                         \
  Ref Traits<Row>::form_iter(std::vector<Ref> v) {                    \
    return make_snapshot_iterator(prefix##_iter, std::move(v));       \
  }                                                                   \
  template <>                                                         \
  Ref Traits<Row>::items_iter(std::vector<Ref> v) {                   \
    return make_snapshot_iterator(prefix##_items_iter, std::move(v)); \
  }
VESK_ONE_KEY_ITERATORS(AromaticSystemConstraints, aromatic_system)
VESK_ONE_KEY_ITERATORS(MulticenterBondConstraints, multicenter_bond)
VESK_ONE_KEY_ITERATORS(NoncovalentBondConstraints, noncovalent_bond)
#undef VESK_ONE_KEY_ITERATORS

}  // namespace

constinit ClassDef aromatic_system_constraints_form_class =
    class_def<"AromaticSystemConstraintsForm(entries)",
              "The aromatic-system-scope constraints on an aromatic system, in kind-sorted order.\n"
              "Mutable, hence value-equal but unhashable (matching `AromaticSystemForm`).",
              &AromaticSystems::K::container_new>(AromaticSystems::container_def());
constinit ClassDef multicenter_bond_constraints_form_class =
    class_def<"MulticenterBondConstraintsForm(entries)",
              "The multicenter-bond-scope constraints on a multicenter bond, in kind-sorted order.\n"
              "Mutable, hence value-equal but unhashable (matching `MulticenterBondForm`).",
              &MulticenterBonds::K::container_new>(MulticenterBonds::container_def());
constinit ClassDef noncovalent_bond_constraints_form_class =
    class_def<"NoncovalentBondConstraintsForm(entries)",
              "The noncovalent-bond-scope constraints on a noncovalent bond, in kind-sorted order.\n"
              "Mutable, hence value-equal but unhashable (matching `NoncovalentBondForm`).",
              &NoncovalentBonds::K::container_new>(NoncovalentBonds::container_def());

constinit ClassDef aromatic_system_constraints_view_class = AromaticSystems::view_def(
    "A live handle onto one aromatic system's constraints, backed by either a\n"
    "molecule-system or a standalone `AromaticSystemForm`. Reads borrow the constraints\n"
    "and read only the item they need (no whole-container clone); mutators write through\n"
    "to the system in place, without a clone-and-writeback.");
constinit ClassDef multicenter_bond_constraints_view_class = MulticenterBonds::view_def(
    "A live handle onto one multicenter bond's constraints, backed by either a\n"
    "molecule-bond or a standalone `MulticenterBondForm`. Reads borrow the constraints\n"
    "and read only the item they need (no whole-container clone); mutators write through\n"
    "to the bond in place, without a clone-and-writeback.");
constinit ClassDef noncovalent_bond_constraints_view_class = NoncovalentBonds::view_def(
    "A live handle onto one noncovalent bond's constraints, backed by either a\n"
    "molecule-bond or a standalone `NoncovalentBondForm`. Reads borrow the constraints and\n"
    "read only the item they need (no whole-container clone); mutators write through to the\n"
    "bond in place, without a clone-and-writeback.");

ir::AromaticSystemConstraintsForm aromatic_system_constraints_like(PyObject* obj) { return AromaticSystems::like(obj); }
ir::MulticenterBondConstraintsForm multicenter_bond_constraints_like(PyObject* obj) {
  return MulticenterBonds::like(obj);
}
ir::NoncovalentBondConstraintsForm noncovalent_bond_constraints_like(PyObject* obj) {
  return NoncovalentBonds::like(obj);
}

Ref aromatic_system_constraints_view(PyObject* form) { return AromaticSystems::view_of_form(form); }
Ref aromatic_system_constraints_view(PyObject* molecule, AromaticSystemId id) {
  return AromaticSystems::view_of_entity(molecule, id);
}
Ref multicenter_bond_constraints_view(PyObject* form) { return MulticenterBonds::view_of_form(form); }
Ref multicenter_bond_constraints_view(PyObject* molecule, MulticenterBondId id) {
  return MulticenterBonds::view_of_entity(molecule, id);
}
Ref noncovalent_bond_constraints_view(PyObject* form) { return NoncovalentBonds::view_of_form(form); }
Ref noncovalent_bond_constraints_view(PyObject* molecule, NoncovalentBondId id) {
  return NoncovalentBonds::view_of_entity(molecule, id);
}

Ref aromatic_system_constraints_asdict(const ir::AromaticSystemConstraintsForm& set) {
  return set_dict<AromaticSystemConstraints>(set);
}
Ref multicenter_bond_constraints_asdict(const ir::MulticenterBondConstraintsForm& set) {
  return set_dict<MulticenterBondConstraints>(set);
}
Ref noncovalent_bond_constraints_asdict(const ir::NoncovalentBondConstraintsForm& set) {
  return set_dict<NoncovalentBondConstraints>(set);
}

}  // namespace vesk::py::aromatic
