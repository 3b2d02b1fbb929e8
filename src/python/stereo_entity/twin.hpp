#pragma once
// The two stereo entity families (stereo atoms on an atom, stereo bonds on a
// bond) as one trait over the family table, so that every class of the area is
// written once and instantiated for each twin: the family's names and types
// (from molecule::EntityFamily), the site lookups, the text forms, and the
// checked write of one entity's form.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "constraints/convert.hpp"
#include "molecule/families.hpp"
#include "stereo_entity/classes.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/stereo.hpp"
#include "vesk/py/conv.hpp"

namespace vesk::ir {
// The forms, updates and constraint containers convert through their classes
// (an argument is a copy of the object's value, read under its shared borrow).
py::ClassDef& py_class(std::type_identity<StereoAtomForm>);
py::ClassDef& py_class(std::type_identity<StereoBondForm>);
py::ClassDef& py_class(std::type_identity<StereoAtomUpdate>);
py::ClassDef& py_class(std::type_identity<StereoBondUpdate>);
py::ClassDef& py_class(std::type_identity<StereoAtomConstraintsForm>);
py::ClassDef& py_class(std::type_identity<StereoBondConstraintsForm>);
}  // namespace vesk::ir

namespace vesk::py::stereo_entity {

template <class Tag>
struct Twin;

// What the twins share, read from the family table: the names of their
// classes, their types, whether a molecule has a site and the lookups by site.
template <ir::EntityKind K, class SiteIdT>
struct TwinFamily : molecule::EntityFamily<K> {
  using Base = molecule::EntityFamily<K>;
  using Id = typename Base::Id;
  using Form = typename Base::Form;
  using Names = typename Base::Names;
  static constexpr const char* form_name = Names::form.c_str();
  static constexpr const char* update_name = Names::update.c_str();
  static constexpr const char* container_name = Names::constraints_form.c_str();
  using SiteId = SiteIdT;
  using Update = typename ir::Family<K>::Update;
  using Set = typename Form::Constraints;
  using Entry = typename Set::Entry;
  using Key = typename Set::Key;

  // Whether the molecule has the site (an atom, a bond).
  static bool has_site(const ir::Molecule& m, SiteId site) { return site.index() < ir::FamilyOf<SiteId>::count(m); }
  static std::optional<Id> at_id(const ir::Molecule& m, SiteId site) { return Base::Fam::views(m).at_id(site); }
  static std::optional<Id> of_id(const ir::Molecule& m, SiteId site, std::span<const graph::StereoLigand> ligands) {
    return Base::Fam::views(m).of_id(site, ligands);
  }
};

template <>
struct Twin<ir::StereoAtomTag> : TwinFamily<ir::EntityKind::StereoAtom, AtomId> {
  static ClassDef& form_class() { return stereo_atom_form_class; }
  static ClassDef& update_class() { return stereo_atom_update_class; }
  static ClassDef& container_class() { return stereo_atom_constraints_form_class; }
  static ClassDef& constraints_view_class() { return stereo_atom_constraints_view_class; }

  static std::expected<Form, notation::ParseError> parse(std::string_view s) { return notation::parse_stereo_atom(s); }
  static std::string text(const Form& f) { return notation::fmt_stereo_atom(f); }
  static std::expected<Update, notation::ParseError> parse_update(std::string_view s) {
    return notation::parse_stereo_atom_update(s);
  }
  static std::expected<void, notation::StereoUpdateUnwritable> update_text(std::string& out, const Update& u) {
    return notation::fmt_stereo_atom_update(out, u);
  }

  static Ref entry_object(const Entry& e) { return constraints::stereo_atom_constraint_object(e); }
  static Ref key_iter(std::span<const Entry> e) { return constraints::stereo_atom_constraint_key_iter(e); }
  static Ref entry_iter(std::span<const Entry> e) { return constraints::stereo_atom_constraint_iter(e); }
  static Ref items_iter(std::span<const Entry> e) { return constraints::stereo_atom_constraint_items_iter(e); }
};

template <>
struct Twin<ir::StereoBondTag> : TwinFamily<ir::EntityKind::StereoBond, BondId> {
  static ClassDef& form_class() { return stereo_bond_form_class; }
  static ClassDef& update_class() { return stereo_bond_update_class; }
  static ClassDef& container_class() { return stereo_bond_constraints_form_class; }
  static ClassDef& constraints_view_class() { return stereo_bond_constraints_view_class; }

  static std::expected<Form, notation::ParseError> parse(std::string_view s) { return notation::parse_stereo_bond(s); }
  static std::string text(const Form& f) { return notation::fmt_stereo_bond(f); }
  static std::expected<Update, notation::ParseError> parse_update(std::string_view s) {
    return notation::parse_stereo_bond_update(s);
  }
  static std::expected<void, notation::StereoUpdateUnwritable> update_text(std::string& out, const Update& u) {
    return notation::fmt_stereo_bond_update(out, u);
  }

  static Ref entry_object(const Entry& e) { return constraints::stereo_bond_constraint_object(e); }
  static Ref key_iter(std::span<const Entry> e) { return constraints::stereo_bond_constraint_key_iter(e); }
  static Ref entry_iter(std::span<const Entry> e) { return constraints::stereo_bond_constraint_iter(e); }
  static Ref items_iter(std::span<const Entry> e) { return constraints::stereo_bond_constraint_items_iter(e); }
};

// Changes the stored form of stereo entity `id` (below the count) through
// `change(Form&)`, keeping the molecule sound: the change is made on a copy,
// the copy is checked against the entity's ligand frame with the molecule's
// own per-entity stereo rules, and only a sound copy is stored. A wrong kind
// for the frame, a coset outside the kind, a permutation of another degree or
// a ligand position past the frame raises ValueError with the integrity text
// and leaves the stored form as it was.
template <class Tag, class Change>
void write_checked(ir::Molecule& m, typename Twin<Tag>::Id id, Change& change) {
  using Fam = typename Twin<Tag>::Fam;
  const std::size_t degree = Fam::view(m, id).ligands.size();
  Fam::write(m, id, [&](typename Twin<Tag>::Form& stored) {
    typename Twin<Tag>::Form candidate = stored;
    change(candidate);
    if (auto e = ir::check_stereo_entity(id, degree, candidate)) raise(PyExc_ValueError, e->message());
    stored = std::move(candidate);
  });
}

// The dict form of a stereo value: "configuration" (a new
// StereoConfigurationForm) and "constraints" (a list of new constraint
// objects, in key order).
template <class Tag>
Ref form_dict(const typename Twin<Tag>::Form& f);

}  // namespace vesk::py::stereo_entity
