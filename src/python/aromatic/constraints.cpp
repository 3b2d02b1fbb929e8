// The one-key constraint containers and live views of aromatic systems,
// multicenter bonds and noncovalent bonds: three instances of the constraint
// classes, each family with its docstrings and the one typed property of its
// payload. Each set holds at most one entry, so a key argument is checked for
// its class and names that entry.

#include <utility>

#include "aromatic/constraints.hpp"
#include "boolean/convert.hpp"
#include "constraints/convert.hpp"
#include "molecule/constraint_classes.hpp"
#include "num/convert.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// These overloads live in vesk::ir because argument-dependent lookup searches the namespace of the
// type inside type_identity. Placed in the Python namespace, they would not be found that way by a
// generic caller. The argument is an empty tag that only selects the overload.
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

// What the one-key families share: the dict of a set (its one key, when the
// set has its entry) from the family's payload (T::payload of a set, its
// object, its dict key).
template <ir::EntityKind K, class T>
struct OneKeyConstraints : molecule::EntryListings<K> {
  using Set = typename molecule::EntryListings<K>::Set;
  // The contains test is needed because the payload accessor yields an undetermined value even for
  // an empty set; without it an empty set would list a key it does not hold. An empty set gives
  // {}, and one with an electron count gives a dict with the single key electron_count.
  // PyDict_SetItemString takes its own reference, so the temporary payload object may be released
  // right after the call.
  static Ref asdict(const Set& s) {
    Ref d = Ref::check(PyDict_New());
    if (s.contains()) check_status(PyDict_SetItemString(d.get(), T::dict_key, T::payload_object(T::payload(s)).get()));
    return d;
  }
};

// The two electron-count families: the count, as a NumForm.
template <ir::EntityKind K, class T>
struct ElectronCountConstraints : OneKeyConstraints<K, T> {
  using Set = typename OneKeyConstraints<K, T>::Set;
  using Like = num::NumLike;
  // Serves both as the key in asdict and as the name of the typed property in Members, so the two
  // stay equal.
  static constexpr const char* dict_key = "electron_count";
  // Returns the form by value, so the result stays usable after the access to the set has ended.
  static ir::NumForm payload(const Set& s) { return s.electron_count(); }
  // num_form_object returns a structure, of which only the object member is wanted here.
  static Ref payload_object(const ir::NumForm& n) { return num::num_form_object(n).object; }
  // The opposite direction of payload: the accepted Python-side value is converted to its native
  // form, wrapped as the ElectronCount alternative and then as an entry. The typed setter takes
  // this function as a template argument, so its parameter type must stay equal to Like.
  static typename Set::Entry entry(Like l) {
    return typename Set::Entry(typename Set::Entry::ElectronCount{num::to_native(l.value)});
  }
};

// The docstrings of a bond's view's set and pop (multicenter and noncovalent
// bonds).
struct BondWrites {
  // Kept in a base of their own because two of the three families share the word "bond" in these
  // texts; the aromatic family defines the same two names with "system".
  static constexpr Text view_set_doc{
      "Insert `c` on the bond in place, replacing any existing entry of the same key\n"
      "(last-wins)."};
  static constexpr Text view_pop_doc{
      "Remove the entry with the given key from the bond in place, returning it if\n"
      "present (dict `pop`)."};
};

}  // namespace
}  // namespace vesk::py::aromatic

namespace vesk::py::molecule {

// The traits class hands itself to its base, so the base's asdict can call the payload functions
// and read the dict key through T. T is still incomplete when the base is instantiated, which
// works because asdict uses those members only inside its body. The specialization must also stand
// ahead of Members, whose use would otherwise instantiate the primary template.
template <>
struct ConstraintTraits<ir::EntityKind::AromaticSystem>
    : aromatic::ElectronCountConstraints<ir::EntityKind::AromaticSystem,
                                         ConstraintTraits<ir::EntityKind::AromaticSystem>> {
  // The two class accessors return references to the global definitions made at the end of the
  // file, which the extern declarations make nameable here.
  static ClassDef& container_class() { return aromatic::aromatic_system_constraints_form_class; }
  static ClassDef& view_class() { return aromatic::aromatic_system_constraints_view_class; }

  static constexpr Text property_doc{
      "The asserted total π-electron count; `Undetermined` when no `ElectronCount`\n"
      "constraint is present (matching the native accessor, which always yields a value)."};
  // The two properties named here belong together: equality follows the contents, and the contents
  // can change, so a hash taken from them would not stay valid while the object sits in a dict or
  // set.
  static constexpr Text container_doc{
      "The aromatic-system-scope constraints on an aromatic system, in kind-sorted order.\n"
      "Mutable, hence value-equal but unhashable (matching `AromaticSystemForm`)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `AromaticSystemConstraintForm` (last-wins per key; undetermined entries\n"
      "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_doc{
      "A live handle onto one aromatic system's constraints, backed by either a\n"
      "molecule-system or a standalone `AromaticSystemForm`. Reads borrow the constraints\n"
      "and read only the item they need (no whole-container clone); mutators write through\n"
      "to the system in place, without a clone-and-writeback."};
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

// Takes its payload handling from ElectronCountConstraints and its set and pop texts from
// BondWrites, so only the class accessors and the texts that name the family remain to be written
// here.
template <>
struct ConstraintTraits<ir::EntityKind::MulticenterBond>
    : aromatic::ElectronCountConstraints<ir::EntityKind::MulticenterBond,
                                         ConstraintTraits<ir::EntityKind::MulticenterBond>>,
      aromatic::BondWrites {
  static ClassDef& container_class() { return aromatic::multicenter_bond_constraints_form_class; }
  static ClassDef& view_class() { return aromatic::multicenter_bond_constraints_view_class; }

  static constexpr Text property_doc{
      "The asserted total electron count; `Undetermined` when no `ElectronCount`\n"
      "constraint is present (matching the native accessor, which always yields a value)."};
  static constexpr Text container_doc{
      "The multicenter-bond-scope constraints on a multicenter bond, in kind-sorted order.\n"
      "Mutable, hence value-equal but unhashable (matching `MulticenterBondForm`)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `MulticenterBondConstraintForm` (last-wins per key; undetermined entries\n"
      "remove). Takes `slf` by handle so `other` is fully read *before* the write borrow —\n"
      "`cs.update(cs)` on the same container is then a no-op, not a double-borrow panic."};
  static constexpr Text view_doc{
      "A live handle onto one multicenter bond's constraints, backed by either a\n"
      "molecule-bond or a standalone `MulticenterBondForm`. Reads borrow the constraints\n"
      "and read only the item they need (no whole-container clone); mutators write through\n"
      "to the bond in place, without a clone-and-writeback."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the bond's constraints in place — another container, a live\n"
      "view, or an iterable of `MulticenterBondConstraintForm` (last-wins per key;\n"
      "undetermined entries remove). Resolves `other` to owned data *before* the write\n"
      "borrow, so a view aliasing the same bond is not a double-borrow panic."};
};

// Derives from OneKeyConstraints directly because the payload is a boolean and not a count. It
// must therefore supply what ElectronCountConstraints gives the other two: Like, dict_key,
// payload, payload_object and entry.
template <>
struct ConstraintTraits<ir::EntityKind::NoncovalentBond>
    : aromatic::OneKeyConstraints<ir::EntityKind::NoncovalentBond, ConstraintTraits<ir::EntityKind::NoncovalentBond>>,
      aromatic::BondWrites {
  using Like = boolean::BooleanLike;
  static constexpr const char* dict_key = "intramolecular";
  // As with the electron count, an empty set still yields a form, an undetermined one, so callers
  // that need to know whether the entry exists must ask contains.
  static ir::BooleanForm payload(const Set& s) { return s.intramolecular(); }
  static Ref payload_object(const ir::BooleanForm& b) { return boolean::boolean_form_object(b); }
  // The value goes into the entry as it is, with no conversion step like the num::to_native call
  // of the electron-count families.
  static Set::Entry entry(Like l) { return Set::Entry(Set::Entry::Intramolecular{l.value}); }
  static ClassDef& container_class() { return aromatic::noncovalent_bond_constraints_form_class; }
  static ClassDef& view_class() { return aromatic::noncovalent_bond_constraints_view_class; }

  static constexpr Text property_doc{
      "Whether the bond is intramolecular; `Undetermined` when no `Intramolecular`\n"
      "constraint is present (matching the native accessor, which always yields a value)."};
  static constexpr Text container_doc{
      "The noncovalent-bond-scope constraints on a noncovalent bond, in kind-sorted order.\n"
      "Mutable, hence value-equal but unhashable (matching `NoncovalentBondForm`)."};
  static constexpr Text update_doc{
      "Overlay `other` onto self in place — another container, a live view, or an\n"
      "iterable of `NoncovalentBondConstraintForm` (last-wins per key; undetermined\n"
      "entries remove). Takes `slf` by handle so `other` is fully read *before* the\n"
      "write borrow — `cs.update(cs)` on the same container is then a no-op, not a\n"
      "double-borrow panic."};
  static constexpr Text view_doc{
      "A live handle onto one noncovalent bond's constraints, backed by either a\n"
      "molecule-bond or a standalone `NoncovalentBondForm`. Reads borrow the constraints and\n"
      "read only the item they need (no whole-container clone); mutators write through to the\n"
      "bond in place, without a clone-and-writeback."};
  static constexpr Text view_update_doc{
      "Overlay `other` onto the bond's constraints in place — another container, a live\n"
      "view, or an iterable of `NoncovalentBondConstraintForm` (last-wins per key;\n"
      "undetermined entries remove)."};
};

}  // namespace vesk::py::molecule

namespace vesk::py::aromatic {
namespace {

// The members of a one-key family: the typed property of its payload
// (undetermined for an empty set, never None; the setter stores the entry of
// the converted value, an undetermined one included), and the view's methods,
// the reads first.
template <ir::EntityKind K>
struct Members {
  using T = molecule::ConstraintTraits<K>;
  using Keyed = keyed_classes<T>;
  using M = molecule::ConstraintMethods<K>;

  // Copies the payload out inside the read and builds the Python object only after read has
  // returned, so no Python object is created while the set is being accessed. The lambda returns
  // by value, which leaves nothing pointing into the set.
  static Ref payload_get(PyObject* self) {
    auto p = Keyed::read(Keyed::handle_of(self), [](const typename T::Set& s) { return T::payload(s); });
    return T::payload_object(p);
  }
  // A single row of name, docstring, getter and setter. The setter is built from the family's Like
  // type and its entry function, so assigning a count to electron_count stores an ElectronCount
  // entry and assigning to intramolecular stores an Intramolecular one. No family needs setter
  // code of its own.
  static constexpr PropertyDef properties[] = {
      {T::dict_key, T::property_doc.c_str(), &payload_get, &Keyed::template typed_set<typename T::Like, &T::entry>},
  };
  // One list for the three families: Members is instantiated per entity kind, so a method added or
  // removed here changes each family's view alike. The entries themselves come from
  // ConstraintMethods for the same kind.
  static constexpr MethodEntry view_methods[] = {M::get,  M::view_pop, M::view_set, M::view_update,
                                                 M::keys, M::values,   M::items,    M::view_asdict};
};

using AromaticSystems =
    molecule::ConstraintClasses<ir::EntityKind::AromaticSystem, Members<ir::EntityKind::AromaticSystem>>;
using MulticenterBonds =
    molecule::ConstraintClasses<ir::EntityKind::MulticenterBond, Members<ir::EntityKind::MulticenterBond>>;
using NoncovalentBonds =
    molecule::ConstraintClasses<ir::EntityKind::NoncovalentBond, Members<ir::EntityKind::NoncovalentBond>>;

}  // namespace

// The storage behind the extern declarations in the class header. constinit makes the build fail
// if container_def cannot be evaluated at compile time, so code that runs during startup in
// another translation unit never sees a half-initialized definition. The objects are not const and
// can still be modified at run time.
constinit ClassDef aromatic_system_constraints_form_class = AromaticSystems::container_def();
constinit ClassDef multicenter_bond_constraints_form_class = MulticenterBonds::container_def();
constinit ClassDef noncovalent_bond_constraints_form_class = NoncovalentBonds::container_def();

// The view definitions come from the same ConstraintClasses instances as the containers, so the
// container and the view of a family share one Members type.
constinit ClassDef aromatic_system_constraints_view_class = AromaticSystems::view_def();
constinit ClassDef multicenter_bond_constraints_view_class = MulticenterBonds::view_def();
constinit ClassDef noncovalent_bond_constraints_view_class = NoncovalentBonds::view_def();

}  // namespace vesk::py::aromatic

namespace vesk::py::molecule {
// Explicit instantiation emits the members of ConstraintLinks for this kind in this translation
// unit, so that others can link to them. It has to follow the ConstraintTraits specializations,
// which must be known before anything instantiates them. A further family would need its own line
// here.
template struct ConstraintLinks<ir::EntityKind::AromaticSystem>;
template struct ConstraintLinks<ir::EntityKind::MulticenterBond>;
template struct ConstraintLinks<ir::EntityKind::NoncovalentBond>;
}  // namespace vesk::py::molecule
