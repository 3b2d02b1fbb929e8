// The builder methods of Edits: each converts its arguments (handles, copies
// of forms and updates, handle-form constraints), then calls the native
// builder of the same name on the batch. Every argument is converted before
// the batch is borrowed, so Python code run by a conversion (an __index__, a
// sequence's __getitem__) may use the batch freely, and a failed conversion
// appends nothing. Adders return the creation handles the batch hands out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "aromatic/convert.hpp"
#include "atom/convert.hpp"
#include "bond/convert.hpp"
#include "edit/convert.hpp"
#include "editor/classes.hpp"
#include "editor/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::editor {
namespace {

// A creation handle handed back to Python as a New object.
struct NewHandle {
  // A type of its own, not a bare integer, so that the result converter builds a New object
  // instead of a Python int.
  std::uint64_t index;
};
// Keeps the number and drops both family and kind, so `h` has to be a creation handle. Atom 0 and
// bond 0 both come back as New(0), and the caller must remember which adder returned which.
template <class IdT>
NewHandle created(const ir::EditHandle<IdT>& h) {
  return {h.number()};
}
// The handles keep their order, and an empty vector gives an empty list.
template <class IdT>
std::vector<NewHandle> created(const std::vector<ir::EditHandle<IdT>>& hs) {
  std::vector<NewHandle> out;
  out.reserve(hs.size());
  for (const auto& h : hs) out.push_back(created(h));
  return out;
}

// Two atom handles: a 2-tuple (a list is refused).
struct AtomPair {
  std::array<ir::AtomHandle, 2> value;
};

// A handle-form molecule constraint (a ConstraintEdit object).
struct ConstraintEditArg {
  ir::ConstraintEdit value;
};

// The Python shape of a field of a removal entry: two atoms are a 2-tuple.
template <class F>
struct EntryField {
  using type = F;
  // Fields without a specialization pass through unchanged. The value is taken and returned by
  // value, so a moved-in form or list is moved along and not copied.
  static F unwrap(F f) { return f; }
};
// Changes only how the pair is read: the tuple converter sees AtomPair where the record has an
// array, and `unwrap` restores the array. This is what gives a noncovalent bond removal its nested
// `(first, second)` element.
template <>
struct EntryField<std::array<ir::AtomHandle, 2>> {
  using type = AtomPair;
  static std::array<ir::AtomHandle, 2> unwrap(AtomPair p) { return p.value; }
};

// A removal entry R as a tuple of its fields in order.
template <class R>
struct Entry {
  // The wrapper gives removal entries a converter of their own through one partial specialization
  // of PyConv, without specializing PyConv for each record type.
  R value;
};

}  // namespace
}  // namespace vesk::py::editor

// A handle: HandleLike. A plain int in the id range (the common case) is an
// existing id at once, which is what the union gives it after its New arm has
// failed; everything else goes through the union and its errors.
template <class IdT>
struct vesk::py::PyConv<vesk::ir::EditHandle<IdT>> {
  static ir::EditHandle<IdT> from_py(PyObject* o) {
    // The exact check leaves out subclasses of int, bool among them, so True is not taken for id 1
    // here but goes to the union.
    if (PyLong_CheckExact(o)) {
      int overflow = 0;
      // For an int too large for long long, such as 2**70, this call sets `overflow` and returns
      // -1 without raising a Python error.
      const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
      // 4294967295 is the largest id taken here. 4294967296 fits in long long but fails this test
      // and goes on to the union, as a negative int does.
      if (overflow == 0 && v >= 0 && v <= 0xFFFFFFFFLL)
        return ir::EditHandle<IdT>::id(IdT(static_cast<std::uint32_t>(v)));
      // The value -1 is ambiguous: it may be the number itself, the overflow result or a failed
      // call. Only a pending Python error means failure; the other two continue to the union,
      // which reports them like other bad handles.
      if (v == -1 && PyErr_Occurred()) throw ErrorAlreadySet{};
    }
    // No argument name is passed, so no note is added at this point.
    return edit::handle_to_native<IdT>(o, nullptr);
  }
};
template <>
struct vesk::py::PyConv<vesk::py::editor::NewHandle> {
  // There is only a conversion to Python, so NewHandle can be a builder's result but not its
  // argument.
  static Ref to_py(editor::NewHandle h) { return edit::new_object(h.index); }
};
template <>
struct vesk::py::PyConv<vesk::py::editor::AtomPair> {
  static editor::AtomPair from_py(PyObject* o) {
    // Each half goes through the handle converter above, so ints and New objects may be mixed in
    // one pair. That specialization has to stay ahead of this use, since a template may not be
    // specialized after it has been instantiated.
    auto [first, second] = PyConv<std::pair<ir::AtomHandle, ir::AtomHandle>>::from_py(o);
    return {{first, second}};
  }
};
template <>
struct vesk::py::PyConv<vesk::py::editor::ConstraintEditArg> {
  // The argument must already be a ConstraintEdit; an object of another class raises TypeError.
  static editor::ConstraintEditArg from_py(PyObject* o) { return {edit::constraint_edit_to_native(o)}; }
};
// The shape of the Python tuple is derived from the record's `tie()`, so a field added there
// becomes a required tuple element with no change here. With `tie()` giving id, atoms and
// attributes, the caller passes a tuple of those three.
template <class R>
struct vesk::py::PyConv<vesk::py::editor::Entry<R>> {
  using Fields = decltype(std::declval<const R&>().tie());
  static editor::Entry<R> from_py(PyObject* o) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      // The whole tuple is converted before R is built, so an error in a late element leaves no
      // half-filled record.
      auto t = PyConv<std::tuple<
          typename editor::EntryField<std::remove_cvref_t<std::tuple_element_t<I, Fields>>>::type...>>::from_py(o);
      // Each index occurs once in the pack, so every element is moved out of `t` a single time.
      // The braces fill R in the order of `tie()`, which therefore has to match the order in which
      // R is initialized.
      return editor::Entry<R>{R{editor::EntryField<std::remove_cvref_t<std::tuple_element_t<I, Fields>>>::unwrap(
          std::move(std::get<I>(t)))...}};
    }(std::make_index_sequence<std::tuple_size_v<Fields>>{});
  }
};

namespace vesk::py::editor {
namespace {

// Takes the vector by value and moves each record out of its wrapper, keeping the order. The
// wrappers are left moved-from and die with the parameter.
template <class T>
std::vector<T> unwrap_entries(std::vector<Entry<T>> entries) {
  std::vector<T> out;
  out.reserve(entries.size());
  for (Entry<T>& e : entries) out.push_back(std::move(e.value));
  return out;
}

// ---------------------------------------------------------------- adders

// One entity: the native adder with the converted arguments.
template <auto Add, class... A>
NewHandle add_one(ir::Edits& self, A... args) {
  // `Add` is a member pointer fixed at compile time, so each Python method gets its own instance.
  // The arguments are already native values owned by this call, so they can be moved on. For
  // add_bond, A is two atom handles and a bond form.
  return created((self.*Add)(std::move(args)...));
}

// Needs its own function because the native adder takes a plain array, while the Python pair
// arrives as AtomPair; add_one would pass the wrapper itself.
NewHandle add_noncovalent_bond(ir::Edits& self, AtomPair atoms, ir::NoncovalentBondForm attributes) {
  return created(self.add_noncovalent_bond(atoms.value, std::move(attributes)));
}

// Several entities: one AddAtoms or AddBonds edit, or one edit per element.
template <auto Add, class E>
std::vector<NewHandle> add_many(ir::Edits& self, std::vector<E> elements) {
  // The elements already have the type the native adder takes, so the vector is moved on whole.
  // Plural adders whose elements hold an AtomPair cannot use this and reshape them first.
  return created((self.*Add)(std::move(elements)));
}

// Flattens the nested Python shape into the native record: ((a, b), form) becomes AddBond{a, b,
// form}. All records go into one native call, so the bonds form a single edit and not one edit
// each.
std::vector<NewHandle> add_bonds(ir::Edits& self, std::vector<std::pair<AtomPair, ir::BondForm>> bonds) {
  std::vector<ir::AddBond> native;
  native.reserve(bonds.size());
  // The loop binds by reference so that each form can be moved out of `bonds`, which is not used
  // again. Element i of `native` comes from element i of the input.
  for (auto& [atoms, form] : bonds) native.push_back(ir::AddBond{atoms.value[0], atoms.value[1], std::move(form)});
  return created(self.add_bonds(std::move(native)));
}

// Differs from add_bonds in the native element, which keeps the two atoms together as an array
// beside the form instead of as separate fields.
std::vector<NewHandle> add_noncovalent_bonds(ir::Edits& self,
                                             std::vector<std::pair<AtomPair, ir::NoncovalentBondForm>> bonds) {
  std::vector<std::pair<std::array<ir::AtomHandle, 2>, ir::NoncovalentBondForm>> native;
  native.reserve(bonds.size());
  for (auto& [atoms, form] : bonds) native.emplace_back(atoms.value, std::move(form));
  return created(self.add_noncovalent_bonds(std::move(native)));
}

// ---------------------------------------------------------------- removers

void remove_topology(ir::Edits& self, std::vector<ir::AtomHandle> atoms, std::vector<ir::BondHandle> bonds) {
  // Both lists go into one native call and so into one edit. Either list may be empty as far as
  // this wrapper is concerned, but both arguments have to be given.
  self.remove_topology(std::move(atoms), std::move(bonds));
}

// All records are passed in one call, so a list of three removals is one edit and not three.
template <auto Remove, class R>
void remove(ir::Edits& self, std::vector<Entry<R>> removes) {
  (self.*Remove)(unwrap_entries(std::move(removes)));
}

// ---------------------------------------------------------------- updaters

template <auto Update, class IdT, class Form, class Upd>
void update(ir::Edits& self, ir::EditHandle<IdT> id, Form current, Upd update) {
  (self.*Update)(id, current, update);
}

// ---------------------------------------------------------------- molecule constraints

void add_molecule_constraint(ir::Edits& self, ConstraintEditArg constraint) {
  // The constraint was copied out of its Python object during conversion, so moving it here does
  // not change the caller's ConstraintEdit.
  self.add_molecule_constraint(std::move(constraint.value));
}
void remove_molecule_constraint(ir::Edits& self, ConstraintEditArg constraint) {
  self.remove_molecule_constraint(std::move(constraint.value));
}

using AH = ir::AtomHandle;
using BH = ir::BondHandle;
using Atoms = std::vector<AH>;
using Ligands = std::vector<ir::LigandHandle>;
using E = ir::Edits;

// In each entry, the names after `$self` stand in the order of the function's parameters after
// `self`, so the two must be changed together. The template arguments also have to match the
// native builder's parameters, since they decide how each Python argument is converted. For update
// methods, `current` is the form as the caller states it and is passed on as given, together with
// the id and the update.
constexpr MethodEntry kMethods[] = {
    // Adders.
    def<"add_atom($self, attributes)", "Append one atom; return its creation handle.",
        &add_one<&E::add_atom, ir::AtomForm>>(),
    def<"add_bond($self, first, second, attributes)", "Append one bond between two atoms; return its creation handle.",
        &add_one<&E::add_bond, AH, AH, ir::BondForm>>(),
    def<"add_dative_bond($self, atoms, attributes)",
        "Append one dative bond (the donors, then the acceptor last); return its creation handle.",
        &add_one<&E::add_dative_bond, Atoms, ir::DativeBondForm>>(),
    def<"add_aromatic_system($self, atoms, attributes)",
        "Append one aromatic system over its member atoms; return its creation handle.",
        &add_one<&E::add_aromatic_system, Atoms, ir::AromaticSystemForm>>(),
    def<"add_multicenter_bond($self, atoms, attributes)",
        "Append one multicenter bond over its member atoms; return its creation handle.",
        &add_one<&E::add_multicenter_bond, Atoms, ir::MulticenterBondForm>>(),
    def<"add_noncovalent_bond($self, atoms, attributes)",
        "Append one noncovalent bond between a pair of atoms; return its creation handle.", &add_noncovalent_bond>(),
    def<"add_stereo_atom($self, site, ligands, attributes)",
        "Append one stereo atom at a site atom with its ligands in frame order; return its creation handle.",
        &add_one<&E::add_stereo_atom, AH, Ligands, ir::StereoAtomForm>>(),
    def<"add_stereo_bond($self, site, ligands, attributes)",
        "Append one stereo bond at a site bond with its ligands in frame order; return its creation handle.",
        &add_one<&E::add_stereo_bond, BH, Ligands, ir::StereoBondForm>>(),
    // Plural adders.
    def<"add_atoms($self, atoms)", "Append one edit adding every atom; return their creation handles.",
        &add_many<&E::add_atoms, ir::AtomForm>>(),
    def<"add_bonds($self, bonds)",
        "Append one edit adding every `((first, second), attributes)` bond; return their creation handles.",
        &add_bonds>(),
    def<"add_dative_bonds($self, bonds)",
        "Append one dative bond per `(atoms, attributes)` element; return their creation handles.",
        &add_many<&E::add_dative_bonds, std::pair<Atoms, ir::DativeBondForm>>>(),
    def<"add_aromatic_systems($self, systems)",
        "Append one aromatic system per `(atoms, attributes)` element; return their creation handles.",
        &add_many<&E::add_aromatic_systems, std::pair<Atoms, ir::AromaticSystemForm>>>(),
    def<"add_multicenter_bonds($self, bonds)",
        "Append one multicenter bond per `(atoms, attributes)` element; return their creation handles.",
        &add_many<&E::add_multicenter_bonds, std::pair<Atoms, ir::MulticenterBondForm>>>(),
    def<"add_noncovalent_bonds($self, bonds)",
        "Append one noncovalent bond per `((first, second), attributes)` element; return their creation handles.",
        &add_noncovalent_bonds>(),
    def<"add_stereo_atoms($self, atoms)",
        "Append one stereo atom per `(site, ligands, attributes)` element; return their creation handles.",
        &add_many<&E::add_stereo_atoms, std::tuple<AH, Ligands, ir::StereoAtomForm>>>(),
    def<"add_stereo_bonds($self, bonds)",
        "Append one stereo bond per `(site, ligands, attributes)` element; return their creation handles.",
        &add_many<&E::add_stereo_bonds, std::tuple<BH, Ligands, ir::StereoBondForm>>>(),
    // Removers.
    def<"remove_topology($self, atoms, bonds)",
        "Append one edit removing atoms and bonds with everything that depends on them.", &remove_topology>(),
    def<"remove_dative_bonds($self, removes)",
        "Append one edit removing dative bonds given as `(id, atoms, attributes)` they are expected to have.",
        &remove<&E::remove_dative_bonds, ir::DativeBondRemoval>>(),
    def<"remove_aromatic_systems($self, removes)",
        "Append one edit removing aromatic systems given as `(id, atoms, attributes)` they are expected to have.",
        &remove<&E::remove_aromatic_systems, ir::AromaticSystemRemoval>>(),
    def<"remove_multicenter_bonds($self, removes)",
        "Append one edit removing multicenter bonds given as `(id, atoms, attributes)` they are expected to have.",
        &remove<&E::remove_multicenter_bonds, ir::MulticenterBondRemoval>>(),
    def<"remove_noncovalent_bonds($self, removes)",
        "Append one edit removing noncovalent bonds given as `(id, (first, second), attributes)` they are expected\n"
        "to have.",
        &remove<&E::remove_noncovalent_bonds, ir::NoncovalentBondRemoval>>(),
    def<"remove_stereo_atoms($self, removes)",
        "Append one edit removing stereo atoms given as `(id, site, ligands, attributes)` they are expected to have.",
        &remove<&E::remove_stereo_atoms, ir::StereoAtomRemoval>>(),
    def<"remove_stereo_bonds($self, removes)",
        "Append one edit removing stereo bonds given as `(id, site, ligands, attributes)` they are expected to have.",
        &remove<&E::remove_stereo_bonds, ir::StereoBondRemoval>>(),
    // Updaters.
    def<"update_atom($self, id, current, update)",
        "Append the field and constraint edits that turn the atom's current form into the updated one.",
        &update<&E::update_atom, AtomId, ir::AtomForm, ir::AtomUpdate>>(),
    def<"update_bond($self, id, current, update)",
        "Append the field and constraint edits that turn the bond's current form into the updated one.",
        &update<&E::update_bond, BondId, ir::BondForm, ir::BondUpdate>>(),
    def<"update_dative_bond($self, id, current, update)",
        "Append the field and constraint edits that turn the dative bond's current form into the updated one.",
        &update<&E::update_dative_bond, DativeBondId, ir::DativeBondForm, ir::DativeBondUpdate>>(),
    def<"update_aromatic_system($self, id, current, update)",
        "Append the field and constraint edits that turn the aromatic system's current form into the updated one.",
        &update<&E::update_aromatic_system, AromaticSystemId, ir::AromaticSystemForm, ir::AromaticSystemUpdate>>(),
    def<"update_multicenter_bond($self, id, current, update)",
        "Append the field and constraint edits that turn the multicenter bond's current form into the updated one.",
        &update<&E::update_multicenter_bond, MulticenterBondId, ir::MulticenterBondForm, ir::MulticenterBondUpdate>>(),
    def<"update_noncovalent_bond($self, id, current, update)",
        "Append the field and constraint edits that turn the noncovalent bond's current form into the updated one.",
        &update<&E::update_noncovalent_bond, NoncovalentBondId, ir::NoncovalentBondForm, ir::NoncovalentBondUpdate>>(),
    def<"update_stereo_atom($self, id, current, update)",
        "Append the configuration and constraint edits that turn the stereo atom's current form into the updated\n"
        "one.",
        &update<&E::update_stereo_atom, StereoAtomId, ir::StereoAtomForm, ir::StereoAtomUpdate>>(),
    def<"update_stereo_bond($self, id, current, update)",
        "Append the configuration and constraint edits that turn the stereo bond's current form into the updated\n"
        "one.",
        &update<&E::update_stereo_bond, StereoBondId, ir::StereoBondForm, ir::StereoBondUpdate>>(),
    // Molecule constraints.
    def<"add_molecule_constraint($self, constraint)", "Append one edit adding a handle-form molecule constraint.",
        &add_molecule_constraint>(),
    def<"remove_molecule_constraint($self, constraint)", "Append one edit removing a handle-form molecule constraint.",
        &remove_molecule_constraint>(),
};

}  // namespace

// Holds methods only, so the property part of the table keeps its default. kMethods has static
// storage, so the table can refer to it for as long as the process runs.
constexpr MethodTable edits_builder_table{kMethods};

}  // namespace vesk::py::editor
