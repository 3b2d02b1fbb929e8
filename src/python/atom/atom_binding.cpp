// AtomForm, AtomUpdate and the atom views: one atom's value, a partial change
// to it, and the live handles on the atoms of a Molecule object
// (Molecule.atoms); the atom instance of the entity classes.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "atom/constraints.hpp"
#include "atom/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/entity_classes.hpp"
#include "num/convert.hpp"
#include "spin/convert.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::ir {
// Maps the native AtomForm to its Python class. The overload sits in vesk::ir because
// argument-dependent lookup on std::type_identity<AtomForm> searches that namespace. The class
// object itself is defined at the end of this file, from the entity classes built on AtomBinding.
py::ClassDef& py_class(std::type_identity<AtomForm>) { return py::atom::atom_form_class; }
py::ClassDef& py_class(std::type_identity<AtomUpdate>) { return py::atom::atom_update_class; }
}  // namespace vesk::ir

namespace vesk::py::atom {
namespace {

// ---------------------------------------------------------------- field conversions

ir::ElementForm element_from_py(PyObject* o) { return PyConv<ElementLike>::from_py(o).value; }
// Takes either an isotope-mass form object or a plain unsigned integer, since IsotopeMassLike has
// an arm for each: 13 comes out as IsotopeMassForm::lit(13).
ir::IsotopeMassForm isotope_mass_from_py(PyObject* o) { return PyConv<IsotopeMassLike>::from_py(o).value; }
// Unlike the element and mass converters, the value held by NumLike still has to pass through
// num::to_native before it fits a NumForm field.
ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }

using spin::UnpairedArg;
using spin::UnpairedUpdateArg;

ir::UnpairedElectronsForm unpaired_from_py(PyObject* o) { return PyConv<UnpairedArg>::from_py(o).value; }

// ---------------------------------------------------------------- the atom's own members

template <class T>
Ref optional_object(const std::optional<T>& v, Ref (*make)(const T&)) {
  // An absent value becomes None, so Python can tell a field the update leaves alone from one it
  // sets. A field set to an undetermined form is present and still goes through make.
  return v ? make(*v) : none();
}
Ref update_element(const ir::AtomUpdate& u) { return optional_object(u.element, &element_form_object); }
Ref update_isotope_mass(const ir::AtomUpdate& u) { return optional_object(u.isotope_mass, &isotope_mass_form_object); }
Ref update_charge(const ir::AtomUpdate& u) { return optional_object(u.charge, &num_to_py); }
Ref update_implicit_hydrogens(const ir::AtomUpdate& u) { return optional_object(u.implicit_hydrogens, &num_to_py); }
Ref update_lone_pairs(const ir::AtomUpdate& u) { return optional_object(u.lone_pairs, &num_to_py); }
// The field is handed over whole and not through optional_object, so the spin converter settles
// how an untouched value looks in Python.
Ref update_unpaired_electrons(const ir::AtomUpdate& u) {
  return spin::unpaired_electrons_update_object(u.unpaired_electrons);
}

// Holds no state: it is the set of static functions, tables and texts that molecule::EntityClasses
// takes as its template argument. Each Fields entry joins a Python name, the AtomForm member and a
// converter for each direction. A new scalar field therefore needs an entry there, a parameter in
// form_new and in update_new, a row in update_properties and a place in both signature texts. The
// constraints stay out of Fields because they are exposed as a live handle, not converted as a
// value.
struct AtomBinding : molecule::EntityFamily<ir::EntityKind::Atom> {
  static constexpr const char* item_name = "atom";
  using Fields = std::tuple<
      MemberField<"element", &ir::AtomForm::element, &element_from_py, &element_form_object, "">,
      MemberField<"isotope_mass", &ir::AtomForm::isotope_mass, &isotope_mass_from_py, &isotope_mass_form_object, "">,
      MemberField<"charge", &ir::AtomForm::charge, &num_from_py, &num_to_py, "">,
      MemberField<"implicit_hydrogens", &ir::AtomForm::implicit_hydrogens, &num_from_py, &num_to_py, "">,
      MemberField<"lone_pairs", &ir::AtomForm::lone_pairs, &num_from_py, &num_to_py, "">,
      MemberField<"unpaired_electrons", &ir::AtomForm::unpaired_electrons, &unpaired_from_py,
                  &spin::unpaired_electrons_form_object, "">>;

  // The atom's text forms.
  static std::expected<ir::AtomForm, notation::ParseError> parse(std::string_view s) {
    return notation::parse_atom_form(s);
  }
  static std::string text(const ir::AtomForm& f) { return notation::fmt_atom(f); }
  static std::expected<ir::AtomUpdate, notation::ParseError> parse_update(std::string_view s) {
    return notation::parse_atom_update_form(s);
  }
  static std::string update_text(const ir::AtomUpdate& u) { return notation::fmt_atom_update(u); }

  static ir::AtomForm form_new(ElementLike element, std::optional<IsotopeMassLike> isotope_mass,
                               std::optional<num::NumLike> charge, std::optional<num::NumLike> implicit_hydrogens,
                               std::optional<num::NumLike> lone_pairs, std::optional<UnpairedArg> unpaired_electrons,
                               std::optional<ir::AtomConstraintsForm> constraints) {
    // Only the element is required. AtomForm::new_ fills in the rest and each given argument then
    // overwrites its own field, so an omitted one keeps the value new_ chose.
    ir::AtomForm f = ir::AtomForm::new_(std::move(element.value));
    if (isotope_mass) f.isotope_mass = std::move(isotope_mass->value);
    if (charge) f.charge = num::to_native(charge->value);
    if (implicit_hydrogens) f.implicit_hydrogens = num::to_native(implicit_hydrogens->value);
    if (lone_pairs) f.lone_pairs = num::to_native(lone_pairs->value);
    if (unpaired_electrons) f.unpaired_electrons = std::move(unpaired_electrons->value);
    // Replaces the whole constraint set and does not merge into it. The parameter is this call's
    // own value, so it can be moved from.
    if (constraints) f.constraints = std::move(*constraints);
    return f;
  }
  static ir::AtomUpdate update_new(std::optional<ElementLike> element, std::optional<IsotopeMassLike> isotope_mass,
                                   std::optional<num::NumLike> charge, std::optional<num::NumLike> implicit_hydrogens,
                                   std::optional<num::NumLike> lone_pairs,
                                   std::optional<UnpairedUpdateArg> unpaired_electrons,
                                   std::optional<ir::AtomConstraintsForm> constraints) {
    // Starts empty and fills a field only when its argument was given. The test is on the
    // optional's presence, not on the number, so charge=0 records a change to zero while an
    // omitted charge records nothing.
    ir::AtomUpdate u;
    if (element) u.element = std::move(element->value);
    if (isotope_mass) u.isotope_mass = std::move(isotope_mass->value);
    if (charge) u.charge = num::to_native(charge->value);
    if (implicit_hydrogens) u.implicit_hydrogens = num::to_native(implicit_hydrogens->value);
    if (lone_pairs) u.lone_pairs = num::to_native(lone_pairs->value);
    if (unpaired_electrons) u.unpaired_electrons = std::move(unpaired_electrons->value);
    if (constraints) u.constraints = std::move(*constraints);
    return u;
  }
  static constexpr PropertyDef update_properties[] = {
      prop<"element", "", &update_element>(),       prop<"isotope_mass", "", &update_isotope_mass>(),
      prop<"charge", "", &update_charge>(),         prop<"implicit_hydrogens", "", &update_implicit_hydrogens>(),
      prop<"lone_pairs", "", &update_lone_pairs>(), prop<"unpaired_electrons", "", &update_unpaired_electrons>(),
  };
  // Only the address is needed, and that is a constant expression even though the object is
  // defined further down, from a ClassDef computed out of this same struct.
  static constexpr ClassDef* view_storage = &atom_view_class;
  static constexpr ClassDef* views_storage = &atom_views_class;

  static constexpr const char* view_doc =
      "A view of one atom within a molecule: a handle to the molecule plus the atom's\n"
      "index. Field reads rebuild the transient native view of the atom; the molecule\n"
      "is never copied.";
  static constexpr const char* views_doc = "The atoms of a molecule, indexed by integer position.";
  static constexpr const char* view_constraints_doc =
      "The atom's constraints as a live handle onto the molecule: reads borrow the\n"
      "current state, mutators write through to the atom in place.";
  static constexpr Text view_asdict_doc{
      "The fields as a dict keyed by field name; values are Python objects —\n"
      "symmetric with `AtomForm.asdict`, read through the view."};
  // Keep this in step with the parameters of form_new. The star makes everything after element
  // keyword-only.
  static constexpr Text form_sig{
      "AtomForm(element, *, isotope_mass=None, charge=None, implicit_hydrogens=None, lone_pairs=None, "
      "unpaired_electrons=None, constraints=None)"};
  static constexpr Text form_doc{
      "An atom: element, isotope, charge, implicit hydrogens, lone pairs, unpaired\n"
      "electrons, and atom-scope constraints."};
  static constexpr const char* form_constraints_doc =
      "The atom's constraints as a live handle onto this atom: reads borrow the\n"
      "current state, mutators write through to the atom in place.";
  static constexpr Text parse_doc{"Parse an atom-DSL string (e.g. `\"C#c-1#v4\"`) into an `AtomForm`."};
  static constexpr Text copy_doc{"Return an independent writable copy."};
  // Here the star comes first, so element is optional and keyword-only as well, matching the
  // optional first parameter of update_new.
  static constexpr Text update_sig{
      "AtomUpdate(*, element=None, isotope_mass=None, charge=None, implicit_hydrogens=None, "
      "lone_pairs=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text update_doc{
      "Attribute updates for an atom. Omitted scalar fields remain unchanged;\n"
      "constraints form a keyed update where undetermined values remove their key."};
  static constexpr Text update_parse_doc{"Parse an atom-update DSL string into an `AtomUpdate`."};
};
using Atoms = molecule::EntityClasses<AtomBinding>;

Ref molecule_atoms(PyObject* self) { return Atoms::Views::make_views(self); }
constexpr PropertyDef kMoleculeAtomsProperties[] = {
    {"atoms", "The atoms, as live views.", &molecule_atoms},
};

}  // namespace

// With constinit the compiler rejects a definition that would need code to run at start-up, so
// these class objects are complete before any dynamic initialiser can look at them.
constinit ClassDef atom_form_class = Atoms::form_def();
constinit ClassDef atom_update_class = Atoms::update_def();
constinit ClassDef atom_view_class = Atoms::Views::view_def();
constinit ClassDef atom_views_class = Atoms::Views::views_def();

// The empty braces are the method list, as only a property is added to Molecule. The extern
// declaration in atom/classes.hpp gives this const object external linkage; without it the name
// would be local to this file and Molecule's tables could not refer to it.
constinit const MethodTable molecule_atoms_table{{}, kMoleculeAtomsProperties};

}  // namespace vesk::py::atom
