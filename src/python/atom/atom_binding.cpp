// AtomForm, AtomUpdate and the atom views: one atom's value, a partial change
// to it, and the live handles on the atoms of a Molecule object
// (Molecule.atoms). The views are the atom instance of family_classes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "atom/constraints.hpp"
#include "atom/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/families.hpp"
#include "num/convert.hpp"
#include "spin/convert.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/notation/atom.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/family_binding.hpp"
#include "vesk/py/form.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AtomForm>) { return py::atom::atom_form_class; }
py::ClassDef& py_class(std::type_identity<AtomUpdate>) { return py::atom::atom_update_class; }
}  // namespace vesk::ir

namespace vesk::py::atom {
namespace {

// ---------------------------------------------------------------- field conversions

ir::ElementForm element_from_py(PyObject* o) { return PyConv<ElementLike>::from_py(o).value; }
ir::IsotopeMassForm isotope_mass_from_py(PyObject* o) { return PyConv<IsotopeMassLike>::from_py(o).value; }
ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }

using spin::UnpairedArg;
using spin::UnpairedUpdateArg;

ir::UnpairedElectronsForm unpaired_from_py(PyObject* o) { return PyConv<UnpairedArg>::from_py(o).value; }

using Fields = std::tuple<
    MemberField<"element", &ir::AtomForm::element, &element_from_py, &element_form_object, "">,
    MemberField<"isotope_mass", &ir::AtomForm::isotope_mass, &isotope_mass_from_py, &isotope_mass_form_object, "">,
    MemberField<"charge", &ir::AtomForm::charge, &num_from_py, &num_to_py, "">,
    MemberField<"implicit_hydrogens", &ir::AtomForm::implicit_hydrogens, &num_from_py, &num_to_py, "">,
    MemberField<"lone_pairs", &ir::AtomForm::lone_pairs, &num_from_py, &num_to_py, "">,
    MemberField<"unpaired_electrons", &ir::AtomForm::unpaired_electrons, &unpaired_from_py,
                &spin::unpaired_electrons_form_object, "">>;

// The dict of an atom form's fields, built from a copy.
Ref form_dict(const ir::AtomForm& f) {
  Ref d = Ref::check(PyDict_New());
  auto put = [&](const char* key, Ref v) { check_status(PyDict_SetItemString(d.get(), key, v.get())); };
  put("element", element_form_object(f.element));
  put("isotope_mass", isotope_mass_form_object(f.isotope_mass));
  put("charge", num_to_py(f.charge));
  put("implicit_hydrogens", num_to_py(f.implicit_hydrogens));
  put("lone_pairs", num_to_py(f.lone_pairs));
  put("unpaired_electrons", spin::unpaired_electrons_form_object(f.unpaired_electrons));
  put("constraints", atom_constraints_asdict(f.constraints));
  return d;
}

// ---------------------------------------------------------------- views

Ref view_constraints_get(PyObject* self);
void view_constraints_set(PyObject* self, PyObject* v);
Ref view_asdict(PyObject* self);

constexpr PropertyDef kViewExtraProperties[] = {
    {"constraints",
     "The atom's constraints as a live handle onto the molecule: reads borrow the\n"
     "current state, mutators write through to the atom in place.",
     &view_constraints_get, &view_constraints_set},
};
constexpr MethodEntry kViewExtraMethods[] = {
    def<"asdict($self)",
        "The fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `AtomForm.asdict`, read through the view.",
        &view_asdict>(),
};

struct AtomBinding : molecule::EntityFamily<ir::EntityKind::Atom> {
  static constexpr const char* item_name = "atom";
  using Fields = atom::Fields;
  static constexpr MethodTable view_extra{kViewExtraMethods, kViewExtraProperties};
  static constexpr const char* view_doc =
      "A view of one atom within a molecule: a handle to the molecule plus the atom's\n"
      "index. Field reads rebuild the transient native view of the atom; the molecule\n"
      "is never copied.";
  static constexpr const char* views_doc = "The atoms of a molecule, indexed by integer position.";
  static constexpr ClassDef* view_storage = &atom_view_class;
  static constexpr ClassDef* views_storage = &atom_views_class;
};
using Atoms = family_classes<AtomBinding>;

Ref view_constraints_get(PyObject* self) {
  const auto& v = value<Atoms::ViewValue>(self);
  return atom_constraints_view_of_atom(Atoms::owner_of(v.owner), v.id);
}
void view_constraints_set(PyObject* self, PyObject* v) {
  ir::AtomConstraintsForm snapshot = with_note("value", [&] { return atom_constraints_like(v); });
  Atoms::write_entity(self, [&](ir::AtomForm& f) { f.constraints = std::move(snapshot); });
}
Ref view_asdict(PyObject* self) {
  return form_dict(Atoms::read_entity(self, [](const ir::AtomForm& f) { return f; }));
}

Ref molecule_atoms(PyObject* self) { return Atoms::make_views(self); }

// ---------------------------------------------------------------- AtomForm

ir::AtomForm form_new(ElementLike element, std::optional<IsotopeMassLike> isotope_mass,
                      std::optional<num::NumLike> charge, std::optional<num::NumLike> implicit_hydrogens,
                      std::optional<num::NumLike> lone_pairs, std::optional<UnpairedArg> unpaired_electrons,
                      std::optional<ir::AtomConstraintsForm> constraints) {
  ir::AtomForm f = ir::AtomForm::new_(std::move(element.value));
  if (isotope_mass) f.isotope_mass = std::move(isotope_mass->value);
  if (charge) f.charge = num::to_native(charge->value);
  if (implicit_hydrogens) f.implicit_hydrogens = num::to_native(implicit_hydrogens->value);
  if (lone_pairs) f.lone_pairs = num::to_native(lone_pairs->value);
  if (unpaired_electrons) f.unpaired_electrons = std::move(unpaired_electrons->value);
  if (constraints) f.constraints = std::move(*constraints);
  return f;
}

Ref form_constraints_get(PyObject* self) { return atom_constraints_view_of_form(self); }
// The value is snapshot before the form is borrowed, so a view over this very
// form may be its source.
void form_constraints_set(PyObject* self, PyObject* v) {
  ir::AtomConstraintsForm snapshot = with_note("value", [&] { return atom_constraints_like(v); });
  Borrow b = Borrow::exclusive(self);
  check_writable(self);
  value<ir::AtomForm>(self).constraints = std::move(snapshot);
}

ir::AtomForm form_parse(std::string_view s) {
  auto f = notation::parse_atom_form(s);
  if (!f) display_error(ExceptionKind::Parse, f.error()).raise();
  return std::move(*f);
}
ir::AtomForm form_copy(const ir::AtomForm& f) { return f; }
Ref form_asdict(PyObject* self) {
  return form_dict(detail::read_shared(self, [&] { return value<ir::AtomForm>(self); }));
}
Ref form_str(PyObject* self) {
  return to_py_str(detail::read_shared(self, [&] { return notation::fmt_atom(value<ir::AtomForm>(self)); }));
}
Ref form_repr(PyObject* self) {
  const std::string text = detail::read_shared(self, [&] { return notation::fmt_atom(value<ir::AtomForm>(self)); });
  return to_py_str("AtomForm.parse('" + text + "')");
}

struct FormTrait {
  using Value = ir::AtomForm;
  using Native = ir::AtomForm;
  static const Native& to_native(const Value& v) { return v; }
  static const Value& from_native(const Native& n) { return n; }
};

constexpr std::array<PropertyDef, 8> kFormProperties = [] {
  std::array<PropertyDef, 8> out{};
  for (std::size_t i = 0; i < Atoms::form_field_properties.size(); ++i) out[i] = Atoms::form_field_properties[i];
  out[6] = PropertyDef{"constraints",
                       "The atom's constraints as a live handle onto this atom: reads borrow the\n"
                       "current state, mutators write through to the atom in place.",
                       &form_constraints_get, &form_constraints_set};
  out[7] = kReadonlyProperty;
  return out;
}();
constexpr MethodEntry kFormMethods[] = {
    def<"parse(s)", "Parse an atom-DSL string (e.g. `\"C#c-1#v4\"`) into an `AtomForm`.", &form_parse>(),
    def<"copy($self)", "Return an independent writable copy.", &form_copy>(),
    def<"asdict($self)", "The fields as a dict keyed by field name; values are Python objects.", &form_asdict>(),
};
constexpr auto kFormLattice = form::form_methods<FormTrait, "">();
constexpr MethodTable kFormTable{kFormMethods, kFormProperties};
constexpr MethodTable kFormLatticeTable{kFormLattice};
constexpr const MethodTable* kFormTables[] = {&kFormTable, &kFormLatticeTable};

// ---------------------------------------------------------------- AtomUpdate

ir::AtomUpdate update_new(std::optional<ElementLike> element, std::optional<IsotopeMassLike> isotope_mass,
                          std::optional<num::NumLike> charge, std::optional<num::NumLike> implicit_hydrogens,
                          std::optional<num::NumLike> lone_pairs, std::optional<UnpairedUpdateArg> unpaired_electrons,
                          std::optional<ir::AtomConstraintsForm> constraints) {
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
template <class T>
Ref optional_object(const std::optional<T>& v, Ref (*make)(const T&)) {
  return v ? make(*v) : none();
}
Ref update_element(const ir::AtomUpdate& u) { return optional_object(u.element, &element_form_object); }
Ref update_isotope_mass(const ir::AtomUpdate& u) { return optional_object(u.isotope_mass, &isotope_mass_form_object); }
Ref update_charge(const ir::AtomUpdate& u) { return optional_object(u.charge, &num_to_py); }
Ref update_implicit_hydrogens(const ir::AtomUpdate& u) { return optional_object(u.implicit_hydrogens, &num_to_py); }
Ref update_lone_pairs(const ir::AtomUpdate& u) { return optional_object(u.lone_pairs, &num_to_py); }
Ref update_unpaired_electrons(const ir::AtomUpdate& u) {
  return spin::unpaired_electrons_update_object(u.unpaired_electrons);
}
ir::AtomConstraintsForm update_constraints(const ir::AtomUpdate& u) { return u.constraints; }
ir::AtomUpdate update_parse(std::string_view s) {
  auto u = notation::parse_atom_update_form(s);
  if (!u) display_error(ExceptionKind::Parse, u.error()).raise();
  return std::move(*u);
}
Ref update_str(PyObject* self) { return to_py_str(notation::fmt_atom_update(value<ir::AtomUpdate>(self))); }
Ref update_repr(PyObject* self) {
  return to_py_str("AtomUpdate.parse('" + notation::fmt_atom_update(value<ir::AtomUpdate>(self)) + "')");
}

constexpr PropertyDef kUpdateProperties[] = {
    prop<"element", "", &update_element>(),         prop<"isotope_mass", "", &update_isotope_mass>(),
    prop<"charge", "", &update_charge>(),           prop<"implicit_hydrogens", "", &update_implicit_hydrogens>(),
    prop<"lone_pairs", "", &update_lone_pairs>(),   prop<"unpaired_electrons", "", &update_unpaired_electrons>(),
    prop<"constraints", "", &update_constraints>(),
};
constexpr MethodEntry kUpdateMethods[] = {
    def<"parse(s)", "Parse an atom-update DSL string into an `AtomUpdate`.", &update_parse>(),
};
constexpr MethodTable kUpdateTable{kUpdateMethods, kUpdateProperties};
constexpr const MethodTable* kUpdateTables[] = {&kUpdateTable};

constexpr PropertyDef kMoleculeAtomsProperties[] = {
    {"atoms", "The atoms, as live views.", &molecule_atoms},
};

}  // namespace

constinit ClassDef atom_form_class = class_def<
    "AtomForm(element, *, isotope_mass=None, charge=None, implicit_hydrogens=None, lone_pairs=None, "
    "unpaired_electrons=None, constraints=None)",
    "An atom: element, isotope, charge, implicit hydrogens, lone pairs, unpaired\n"
    "electrons, and atom-scope constraints.",
    &form_new>({.value = value_hooks<ir::AtomForm>(),
                .flags = kBorrowFlag,
                .compare = Compare::EqDirect,
                .tables = kFormTables,
                .repr = &form_repr,
                .str = &form_str});

constinit ClassDef atom_update_class = class_def<
    "AtomUpdate(*, element=None, isotope_mass=None, charge=None, implicit_hydrogens=None, "
    "lone_pairs=None, unpaired_electrons=None, constraints=None)",
    "Attribute updates for an atom. Omitted scalar fields remain unchanged;\n"
    "constraints form a keyed update where undetermined values remove their key.",
    &update_new>({.value = hashable_value_hooks<ir::AtomUpdate>(),
                  .flags = kHashable,
                  .compare = Compare::EqNegateProtocol,
                  .tables = kUpdateTables,
                  .repr = &update_repr,
                  .str = &update_str});

constinit ClassDef atom_view_class = Atoms::view_def();
constinit ClassDef atom_views_class = Atoms::views_def();

constinit const MethodTable molecule_atoms_table{{}, kMoleculeAtomsProperties};

}  // namespace vesk::py::atom
