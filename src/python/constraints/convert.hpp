#pragma once
// The constraint values as the classes of other areas use them: each class's
// native value and a new object for a native value, exported as PyConv of the
// native types (a Python object of the class converts to the native value; a
// native value becomes a new object), and the flag-or-value arguments.

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "constraints/classes.hpp"
#include "num/convert.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/ir/constraints/relational.hpp"
#include "vesk/ir/constraints/ring.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/stereo/flags.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::py::constraints {

// The count of an Aromatic (Multicenter) form: the integer it was given, or
// the NumForm object itself. Reading it gives a NumForm object: the stored
// one, or a new NumForm.Lit per read.
struct ValenceCount {
  std::variant<std::int64_t, num::NumFormRef> count;
  ir::NumForm to_native() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
  friend bool operator==(const ValenceCount& a, const ValenceCount& b);
};

ir::AromaticValenceForm aromatic_valence_form_to_native(PyObject* obj);
Ref aromatic_valence_form_object(const ir::AromaticValenceForm& f);
Ref aromatic_valence_object(const ir::AromaticValence& v);
ir::MulticenterValenceForm multicenter_valence_form_to_native(PyObject* obj);
Ref multicenter_valence_form_object(const ir::MulticenterValenceForm& f);
Ref multicenter_valence_object(const ir::MulticenterValence& v);

struct RingScopeTag;
ClassDef& py_class(std::type_identity<RingScopeTag>);
// A RingScope object held by reference.
using RingScopeRef = Held<RingScopeTag>;

ir::RingScope ring_scope_to_native(PyObject* obj);
Ref ring_scope_object(const ir::RingScope& s);
// Read under a shared borrow of the object.
ir::RingMembershipForm ring_membership_to_native(PyObject* obj);
Ref ring_membership_object(const ir::RingMembershipForm& f);

ir::AtomConstraintForm atom_constraint_to_native(PyObject* obj);
Ref atom_constraint_object(const ir::AtomConstraintForm& f);
ir::AtomConstraintKey atom_constraint_key_to_native(PyObject* obj);
Ref atom_constraint_key_object(const ir::AtomConstraintKey& k);

ir::BondConstraintForm bond_constraint_to_native(PyObject* obj);
Ref bond_constraint_object(const ir::BondConstraintForm& f);
ir::BondConstraintKey bond_constraint_key_to_native(PyObject* obj);
Ref bond_constraint_key_object(const ir::BondConstraintKey& k);
ir::DativeBondConstraintForm dative_bond_constraint_to_native(PyObject* obj);
Ref dative_bond_constraint_object(const ir::DativeBondConstraintForm& f);
ir::DativeBondConstraintKey dative_bond_constraint_key_to_native(PyObject* obj);
Ref dative_bond_constraint_key_object(const ir::DativeBondConstraintKey& k);
ir::AromaticSystemConstraintForm aromatic_system_constraint_to_native(PyObject* obj);
Ref aromatic_system_constraint_object(const ir::AromaticSystemConstraintForm& f);
ir::AromaticSystemConstraintKey aromatic_system_constraint_key_to_native(PyObject* obj);
Ref aromatic_system_constraint_key_object(const ir::AromaticSystemConstraintKey& k);
ir::MulticenterBondConstraintForm multicenter_bond_constraint_to_native(PyObject* obj);
Ref multicenter_bond_constraint_object(const ir::MulticenterBondConstraintForm& f);
ir::MulticenterBondConstraintKey multicenter_bond_constraint_key_to_native(PyObject* obj);
Ref multicenter_bond_constraint_key_object(const ir::MulticenterBondConstraintKey& k);
ir::NoncovalentBondConstraintForm noncovalent_bond_constraint_to_native(PyObject* obj);
Ref noncovalent_bond_constraint_object(const ir::NoncovalentBondConstraintForm& f);
ir::NoncovalentBondConstraintKey noncovalent_bond_constraint_key_to_native(PyObject* obj);
Ref noncovalent_bond_constraint_key_object(const ir::NoncovalentBondConstraintKey& k);

ir::StereoAtomConstraintForm stereo_atom_constraint_to_native(PyObject* obj);
Ref stereo_atom_constraint_object(const ir::StereoAtomConstraintForm& f);
ir::StereoAtomConstraintKey stereo_atom_constraint_key_to_native(PyObject* obj);
Ref stereo_atom_constraint_key_object(const ir::StereoAtomConstraintKey& k);
// Snapshot iterators over a native entry list: keys, forms, (key, form) tuples.
Ref stereo_atom_constraint_key_iter(std::span<const ir::StereoAtomConstraintForm> entries);
Ref stereo_atom_constraint_iter(std::span<const ir::StereoAtomConstraintForm> entries);
Ref stereo_atom_constraint_items_iter(std::span<const ir::StereoAtomConstraintForm> entries);
ir::StereoBondConstraintForm stereo_bond_constraint_to_native(PyObject* obj);
Ref stereo_bond_constraint_object(const ir::StereoBondConstraintForm& f);
ir::StereoBondConstraintKey stereo_bond_constraint_key_to_native(PyObject* obj);
Ref stereo_bond_constraint_key_object(const ir::StereoBondConstraintKey& k);
// Snapshot iterators over a native entry list: keys, forms, (key, form) tuples.
Ref stereo_bond_constraint_key_iter(std::span<const ir::StereoBondConstraintForm> entries);
Ref stereo_bond_constraint_iter(std::span<const ir::StereoBondConstraintForm> entries);
Ref stereo_bond_constraint_items_iter(std::span<const ir::StereoBondConstraintForm> entries);

// The class of each family's constraint entries, by native entry type.
inline ClassDef& constraint_entry_class(std::type_identity<ir::AtomConstraintForm>) {
  return atom_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::BondConstraintForm>) {
  return bond_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::DativeBondConstraintForm>) {
  return dative_bond_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::AromaticSystemConstraintForm>) {
  return aromatic_system_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::MulticenterBondConstraintForm>) {
  return multicenter_bond_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::NoncovalentBondConstraintForm>) {
  return noncovalent_bond_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::StereoAtomConstraintForm>) {
  return stereo_atom_constraint_form_class;
}
inline ClassDef& constraint_entry_class(std::type_identity<ir::StereoBondConstraintForm>) {
  return stereo_bond_constraint_form_class;
}

ir::MoleculeConstraint molecule_constraint_to_native(PyObject* obj);
Ref molecule_constraint_object(const ir::MoleculeConstraint& c);
ir::RelationalConstraint relational_constraint_to_native(PyObject* obj);
Ref relational_constraint_object(const ir::RelationalConstraint& c);
// A Constraint tree, converted on explicit stacks both ways: RecursionError for
// a tree deeper than the native bound, MemoryError for one that shares its
// children so much that it would make more than 2^22 native nodes and more
// than four times its own size; `min_nodes` stands for 2^22 (tests lower it).
ir::Constraint constraint_to_native(PyObject* obj);
ir::Constraint constraint_to_native(PyObject* obj, std::size_t min_nodes);
Ref constraint_object(const ir::Constraint& c);

// The list builders over a native entry list, in entry order: key objects,
// form objects, (key, form) tuples, and the sizes of the sized ring
// memberships. The first failing conversion releases what was made and raises.
std::vector<Ref> atom_constraint_keys(std::span<const ir::AtomConstraintForm> entries);
std::vector<Ref> atom_constraints_iter(std::span<const ir::AtomConstraintForm> entries);
std::vector<Ref> atom_constraint_items(std::span<const ir::AtomConstraintForm> entries);
std::vector<std::uint8_t> ring_sizes(std::span<const ir::AtomConstraintForm> entries);
// The three snapshot iterators over such lists.
Ref atom_constraint_iter_object(std::vector<Ref> forms);
Ref atom_constraint_key_iter_object(std::vector<Ref> keys);
Ref atom_constraint_items_iter_object(std::vector<Ref> items);

// ---------------------------------------------------------------- flag-or-value arguments

// One row per argument: its name, the refusal of True, what False stands for,
// and its value arm (after the flag) and form arm. The flag is tried first, so
// True and False are flags, never 1 and 0; True is refused with ValueError
// while the argument converts, before the caller borrows anything.
struct AromaticValenceRow {
  using Native = ir::AromaticValenceForm;
  static constexpr const char* name = "AromaticValenceLike";
  static constexpr const char* true_text = "aromatic_valence = True is not meaningful; use an int count or False";
  static Native when_false() { return Native::absent(); }
  static constexpr const char* value_arm = "Value";  // what NumLike accepts: Aromatic of that count
  static Native value(PyObject* o);
  static Native form(PyObject* o);  // an AromaticValenceForm object
};
struct MulticenterValenceRow {
  using Native = ir::MulticenterValenceForm;
  static constexpr const char* name = "MulticenterValenceLike";
  static constexpr const char* true_text = "multicenter_valence = True is not meaningful; use an int count or False";
  static Native when_false() { return Native::absent(); }
  static constexpr const char* value_arm = "Value";
  static Native value(PyObject* o);
  static Native form(PyObject* o);  // a MulticenterValenceForm object
};
struct TetrahedralStereoRow {
  using Native = ir::TetrahedralStereoForm;
  static constexpr const char* name = "TetrahedralStereoLike";
  static constexpr const char* true_text =
      "tetrahedral_stereo = True is not meaningful; use TetrahedralConfiguration.Ccw/Cw or False";
  static Native when_false() { return Native::not_stereo(); }
  static constexpr const char* value_arm = "Config";  // a TetrahedralConfiguration member: Stereo of its coset
  static Native value(PyObject* o);
  static Native form(PyObject* o);  // a TetrahedralStereoForm object
};

template <class Row>
struct FlagOrValue {
  typename Row::Native value;
};
using AromaticValenceLike = FlagOrValue<AromaticValenceRow>;
using MulticenterValenceLike = FlagOrValue<MulticenterValenceRow>;
using TetrahedralStereoLike = FlagOrValue<TetrahedralStereoRow>;

}  // namespace vesk::py::constraints

namespace vesk::py {

template <class Row>
struct PyConv<constraints::FlagOrValue<Row>> {
  static constraints::FlagOrValue<Row> from_py(PyObject* o);
};
extern template struct PyConv<constraints::AromaticValenceLike>;
extern template struct PyConv<constraints::MulticenterValenceLike>;
extern template struct PyConv<constraints::TetrahedralStereoLike>;

// The native values: from an object of their class, and to a new object.
template <>
struct PyConv<constraints::ValenceCount> {
  static constraints::ValenceCount from_py(PyObject* o);
  static Ref to_py(const constraints::ValenceCount& c);
};
template <>
struct PyConv<ir::AromaticValenceForm> {
  static ir::AromaticValenceForm from_py(PyObject* o) { return constraints::aromatic_valence_form_to_native(o); }
  static Ref to_py(const ir::AromaticValenceForm& f) { return constraints::aromatic_valence_form_object(f); }
};
template <>
struct PyConv<ir::MulticenterValenceForm> {
  static ir::MulticenterValenceForm from_py(PyObject* o) { return constraints::multicenter_valence_form_to_native(o); }
  static Ref to_py(const ir::MulticenterValenceForm& f) { return constraints::multicenter_valence_form_object(f); }
};
template <>
struct PyConv<ir::AromaticValence> {
  static Ref to_py(const ir::AromaticValence& v) { return constraints::aromatic_valence_object(v); }
};
template <>
struct PyConv<ir::MulticenterValence> {
  static Ref to_py(const ir::MulticenterValence& v) { return constraints::multicenter_valence_object(v); }
};
template <>
struct PyConv<ir::RingScope> {
  static ir::RingScope from_py(PyObject* o) { return constraints::ring_scope_to_native(o); }
  static Ref to_py(const ir::RingScope& s) { return constraints::ring_scope_object(s); }
};
template <>
struct PyConv<ir::RingMembershipForm> {
  static ir::RingMembershipForm from_py(PyObject* o) { return constraints::ring_membership_to_native(o); }
  static Ref to_py(const ir::RingMembershipForm& f) { return constraints::ring_membership_object(f); }
};
template <>
struct PyConv<ir::AtomConstraintForm> {
  static ir::AtomConstraintForm from_py(PyObject* o) { return constraints::atom_constraint_to_native(o); }
  static Ref to_py(const ir::AtomConstraintForm& f) { return constraints::atom_constraint_object(f); }
};
template <>
struct PyConv<ir::AtomConstraintKey> {
  static ir::AtomConstraintKey from_py(PyObject* o) { return constraints::atom_constraint_key_to_native(o); }
  static Ref to_py(const ir::AtomConstraintKey& k) { return constraints::atom_constraint_key_object(k); }
};
template <>
struct PyConv<ir::BondConstraintForm> {
  static ir::BondConstraintForm from_py(PyObject* o) { return constraints::bond_constraint_to_native(o); }
  static Ref to_py(const ir::BondConstraintForm& f) { return constraints::bond_constraint_object(f); }
};
template <>
struct PyConv<ir::BondConstraintKey> {
  static ir::BondConstraintKey from_py(PyObject* o) { return constraints::bond_constraint_key_to_native(o); }
  static Ref to_py(const ir::BondConstraintKey& k) { return constraints::bond_constraint_key_object(k); }
};
template <>
struct PyConv<ir::DativeBondConstraintForm> {
  static ir::DativeBondConstraintForm from_py(PyObject* o) { return constraints::dative_bond_constraint_to_native(o); }
  static Ref to_py(const ir::DativeBondConstraintForm& f) { return constraints::dative_bond_constraint_object(f); }
};
template <>
struct PyConv<ir::DativeBondConstraintKey> {
  static ir::DativeBondConstraintKey from_py(PyObject* o) {
    return constraints::dative_bond_constraint_key_to_native(o);
  }
  static Ref to_py(const ir::DativeBondConstraintKey& k) { return constraints::dative_bond_constraint_key_object(k); }
};
template <>
struct PyConv<ir::AromaticSystemConstraintForm> {
  static ir::AromaticSystemConstraintForm from_py(PyObject* o) {
    return constraints::aromatic_system_constraint_to_native(o);
  }
  static Ref to_py(const ir::AromaticSystemConstraintForm& f) {
    return constraints::aromatic_system_constraint_object(f);
  }
};
template <>
struct PyConv<ir::AromaticSystemConstraintKey> {
  static ir::AromaticSystemConstraintKey from_py(PyObject* o) {
    return constraints::aromatic_system_constraint_key_to_native(o);
  }
  static Ref to_py(const ir::AromaticSystemConstraintKey& k) {
    return constraints::aromatic_system_constraint_key_object(k);
  }
};
template <>
struct PyConv<ir::MulticenterBondConstraintForm> {
  static ir::MulticenterBondConstraintForm from_py(PyObject* o) {
    return constraints::multicenter_bond_constraint_to_native(o);
  }
  static Ref to_py(const ir::MulticenterBondConstraintForm& f) {
    return constraints::multicenter_bond_constraint_object(f);
  }
};
template <>
struct PyConv<ir::MulticenterBondConstraintKey> {
  static ir::MulticenterBondConstraintKey from_py(PyObject* o) {
    return constraints::multicenter_bond_constraint_key_to_native(o);
  }
  static Ref to_py(const ir::MulticenterBondConstraintKey& k) {
    return constraints::multicenter_bond_constraint_key_object(k);
  }
};
template <>
struct PyConv<ir::NoncovalentBondConstraintForm> {
  static ir::NoncovalentBondConstraintForm from_py(PyObject* o) {
    return constraints::noncovalent_bond_constraint_to_native(o);
  }
  static Ref to_py(const ir::NoncovalentBondConstraintForm& f) {
    return constraints::noncovalent_bond_constraint_object(f);
  }
};
template <>
struct PyConv<ir::NoncovalentBondConstraintKey> {
  static ir::NoncovalentBondConstraintKey from_py(PyObject* o) {
    return constraints::noncovalent_bond_constraint_key_to_native(o);
  }
  static Ref to_py(const ir::NoncovalentBondConstraintKey& k) {
    return constraints::noncovalent_bond_constraint_key_object(k);
  }
};
template <>
struct PyConv<ir::StereoAtomConstraintForm> {
  static ir::StereoAtomConstraintForm from_py(PyObject* o) { return constraints::stereo_atom_constraint_to_native(o); }
  static Ref to_py(const ir::StereoAtomConstraintForm& f) { return constraints::stereo_atom_constraint_object(f); }
};
template <>
struct PyConv<ir::StereoAtomConstraintKey> {
  static ir::StereoAtomConstraintKey from_py(PyObject* o) {
    return constraints::stereo_atom_constraint_key_to_native(o);
  }
  static Ref to_py(const ir::StereoAtomConstraintKey& k) { return constraints::stereo_atom_constraint_key_object(k); }
};
template <>
struct PyConv<ir::StereoBondConstraintForm> {
  static ir::StereoBondConstraintForm from_py(PyObject* o) { return constraints::stereo_bond_constraint_to_native(o); }
  static Ref to_py(const ir::StereoBondConstraintForm& f) { return constraints::stereo_bond_constraint_object(f); }
};
template <>
struct PyConv<ir::StereoBondConstraintKey> {
  static ir::StereoBondConstraintKey from_py(PyObject* o) {
    return constraints::stereo_bond_constraint_key_to_native(o);
  }
  static Ref to_py(const ir::StereoBondConstraintKey& k) { return constraints::stereo_bond_constraint_key_object(k); }
};
template <>
struct PyConv<ir::MoleculeConstraint> {
  static ir::MoleculeConstraint from_py(PyObject* o) { return constraints::molecule_constraint_to_native(o); }
  static Ref to_py(const ir::MoleculeConstraint& c) { return constraints::molecule_constraint_object(c); }
};
template <>
struct PyConv<ir::RelationalConstraint> {
  static ir::RelationalConstraint from_py(PyObject* o) { return constraints::relational_constraint_to_native(o); }
  static Ref to_py(const ir::RelationalConstraint& c) { return constraints::relational_constraint_object(c); }
};
template <>
struct PyConv<ir::Constraint> {
  static ir::Constraint from_py(PyObject* o) { return constraints::constraint_to_native(o); }
  static Ref to_py(const ir::Constraint& c) { return constraints::constraint_object(c); }
};

}  // namespace vesk::py
