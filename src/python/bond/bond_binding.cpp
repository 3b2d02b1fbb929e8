// BondForm, BondUpdate and the bond views: one bond's value, a partial change
// to it, and the live handles on the bonds of a Molecule object
// (Molecule.bonds). The views are the bond instance of family_classes.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bond/constraints.hpp"
#include "bond/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/families.hpp"
#include "num/convert.hpp"
#include "spin/convert.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/family_binding.hpp"
#include "vesk/py/form.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<BondForm>) { return py::bond::bond_form_class; }
py::ClassDef& py_class(std::type_identity<BondUpdate>) { return py::bond::bond_update_class; }
}  // namespace vesk::ir

namespace vesk::py::bond {
namespace {

ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }
ir::UnpairedElectronsForm unpaired_from_py(PyObject* o) { return PyConv<spin::UnpairedArg>::from_py(o).value; }

using Fields = std::tuple<MemberField<"order", &ir::BondForm::order, &num_from_py, &num_to_py, "">,
                          MemberField<"charge", &ir::BondForm::charge, &num_from_py, &num_to_py, "">,
                          MemberField<"unpaired_electrons", &ir::BondForm::unpaired_electrons, &unpaired_from_py,
                                      &spin::unpaired_electrons_form_object, "">>;

// The dict of a bond form's fields, built from a copy.
Ref form_dict(const ir::BondForm& f) {
  Ref d = Ref::check(PyDict_New());
  auto put = [&](const char* key, Ref v) { check_status(PyDict_SetItemString(d.get(), key, v.get())); };
  put("order", num_to_py(f.order));
  put("charge", num_to_py(f.charge));
  put("unpaired_electrons", spin::unpaired_electrons_form_object(f.unpaired_electrons));
  put("constraints", bond_constraints_asdict(f.constraints));
  return d;
}

// ---------------------------------------------------------------- views

Ref view_atom_ids(PyObject* self);
Ref view_constraints_get(PyObject* self);
void view_constraints_set(PyObject* self, PyObject* v);
Ref view_asdict(PyObject* self);
Ref views_of(PyObject* self, AtomId first, AtomId second);

constexpr PropertyDef kViewExtraProperties[] = {
    {"atom_ids",
     "The two atom indices incident to this bond (read-only — endpoints are\n"
     "topology, not part of the bond value).",
     &view_atom_ids},
    {"constraints",
     "The bond's constraints as a live handle onto the molecule: reads borrow the\n"
     "current state, mutators write through to the bond in place.",
     &view_constraints_get, &view_constraints_set},
};
constexpr MethodEntry kViewExtraMethods[] = {
    def<"asdict($self)",
        "The fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `BondForm.asdict`, read through the view.",
        &view_asdict>(),
};
constexpr MethodEntry kViewsMethods[] = {
    def<"of($self, first, second)", "The bond between atoms `first` and `second`, or `None`.", &views_of>(),
};

struct BondBinding : molecule::EntityFamily<ir::EntityKind::Bond> {
  static constexpr const char* item_name = "bond";
  using Fields = bond::Fields;
  static constexpr MethodTable view_extra{kViewExtraMethods, kViewExtraProperties};
  static constexpr MethodTable views_extra{kViewsMethods};
  static constexpr const char* view_doc =
      "A view of one bond within a molecule: a handle to the molecule plus the bond's\n"
      "index. Field reads rebuild the transient native view of the bond; the molecule\n"
      "is never copied.";
  static constexpr const char* views_doc = "The bonds of a molecule, indexed by integer position.";
  static constexpr ClassDef* view_storage = &bond_view_class;
  static constexpr ClassDef* views_storage = &bond_views_class;
};
using Bonds = family_classes<BondBinding>;

Ref view_atom_ids(PyObject* self) {
  const auto ids = Bonds::read_at(self, [](const ir::Molecule& m, BondId id) { return m.bond(id).atom_ids(); });
  return Ref::check(PyTuple_Pack(2, PyConv<AtomId>::to_py(ids[0]).get(), PyConv<AtomId>::to_py(ids[1]).get()));
}
Ref view_constraints_get(PyObject* self) {
  const auto& v = value<Bonds::ViewValue>(self);
  return bond_constraints_view_of_bond(Bonds::owner_of(v.owner), v.id);
}
void view_constraints_set(PyObject* self, PyObject* v) {
  ir::BondConstraintsForm snapshot = with_note("value", [&] { return bond_constraints_like(v); });
  Bonds::write_entity(self, [&](ir::BondForm& f) { f.constraints = std::move(snapshot); });
}
Ref view_asdict(PyObject* self) {
  return form_dict(Bonds::read_entity(self, [](const ir::BondForm& f) { return f; }));
}
Ref views_of(PyObject* self, AtomId first, AtomId second) {
  return pair_lookup<Bonds, ir::BondViews>(self, first, second);
}

Ref molecule_bonds(PyObject* self) { return Bonds::make_views(self); }
constexpr PropertyDef kMoleculeProperties[] = {
    {"bonds", "The bonds, as live views.", &molecule_bonds},
    {"dative_bonds", "The dative bonds, as live views.", &molecule_dative_bonds},
};

// ---------------------------------------------------------------- BondForm

ir::BondForm form_of_order(ir::NumForm order) {
  ir::BondForm f;
  f.order = std::move(order);
  return f;
}
ir::BondForm form_new(num::NumLike order, std::optional<num::NumLike> charge,
                      std::optional<spin::UnpairedArg> unpaired_electrons,
                      std::optional<ir::BondConstraintsForm> constraints) {
  ir::BondForm f = form_of_order(num::to_native(order.value));
  if (charge) f.charge = num::to_native(charge->value);
  if (unpaired_electrons) f.unpaired_electrons = std::move(unpaired_electrons->value);
  if (constraints) f.constraints = std::move(*constraints);
  return f;
}
ir::BondForm form_single() { return form_of_order(ir::NumForm::lit(1)); }
ir::BondForm form_double() { return form_of_order(ir::NumForm::lit(2)); }
ir::BondForm form_triple() { return form_of_order(ir::NumForm::lit(3)); }
ir::BondForm form_quadruple() { return form_of_order(ir::NumForm::lit(4)); }
ir::BondForm form_aromatic() {
  ir::BondForm f = form_of_order(ir::NumForm::lit(1));
  f.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  return f;
}

Ref form_constraints_get(PyObject* self) { return bond_constraints_view_of_form(self); }
// The value is snapshot before the form is borrowed, so a view over this very
// form may be its source.
void form_constraints_set(PyObject* self, PyObject* v) {
  ir::BondConstraintsForm snapshot = with_note("value", [&] { return bond_constraints_like(v); });
  Borrow b = Borrow::exclusive(self);
  check_writable(self);
  value<ir::BondForm>(self).constraints = std::move(snapshot);
}

ir::BondForm form_parse(std::string_view s) {
  auto f = notation::parse_bond(s);
  if (!f) display_error(ExceptionKind::Parse, f.error()).raise();
  return std::move(f->form);
}
ir::BondForm form_copy(const ir::BondForm& f) { return f; }
Ref form_asdict(PyObject* self) {
  return form_dict(detail::read_shared(self, [&] { return value<ir::BondForm>(self); }));
}
std::string form_text(PyObject* self) {
  return detail::read_shared(self, [&] { return notation::fmt_bond(value<ir::BondForm>(self)); });
}
Ref form_str(PyObject* self) { return to_py_str(form_text(self)); }
Ref form_repr(PyObject* self) { return to_py_str("BondForm.parse('" + form_text(self) + "')"); }

struct FormTrait {
  using Value = ir::BondForm;
  using Native = ir::BondForm;
  static const Native& to_native(const Value& v) { return v; }
  static const Value& from_native(const Native& n) { return n; }
};

constexpr std::array<PropertyDef, 5> kFormProperties = [] {
  std::array<PropertyDef, 5> out{};
  for (std::size_t i = 0; i < Bonds::form_field_properties.size(); ++i) out[i] = Bonds::form_field_properties[i];
  out[3] = PropertyDef{"constraints",
                       "The bond's constraints as a live handle onto this bond: reads borrow the\n"
                       "current state, mutators write through to the bond in place.",
                       &form_constraints_get, &form_constraints_set};
  out[4] = kReadonlyProperty;
  return out;
}();
// `copy` carries no docstring at all (no text signature either).
using CopySignature = SignatureOf<"copy($self)", "">;
constexpr MethodDef kCopy{CopySignature::name, nullptr, CopySignature::param_span(),
                          &detail::call<ShapeOf<CopySignature>, &form_copy>, 0};
constexpr MethodEntry kFormMethods[] = {
    def<"single()", "Construct the canonical `:single` bond shape.", &form_single>(),
    def<"double()", "Construct the canonical `:double` bond shape.", &form_double>(),
    def<"triple()", "Construct the canonical `:triple` bond shape.", &form_triple>(),
    def<"quadruple()", "Construct the canonical `:quadruple` bond shape.", &form_quadruple>(),
    def<"aromatic()",
        "Construct the canonical `:aromatic` shape: an order-1 localized bond\n"
        "carrying the aromatic constraint, not an aromatic bond order.",
        &form_aromatic>(),
    def<"parse(s)", "Parse a bond-DSL string (e.g. `\"2#c-1\"`) into a `BondForm`.", &form_parse>(),
    method<kCopy>(),
    def<"asdict($self)", "The fields as a dict keyed by field name; values are Python objects.", &form_asdict>(),
};
constexpr auto kFormLattice = form::form_methods<FormTrait, "">();
constexpr MethodTable kFormTable{kFormMethods, kFormProperties};
constexpr MethodTable kFormLatticeTable{kFormLattice};
constexpr const MethodTable* kFormTables[] = {&kFormTable, &kFormLatticeTable};

// ---------------------------------------------------------------- BondUpdate

ir::BondUpdate update_new(std::optional<num::NumLike> order, std::optional<num::NumLike> charge,
                          std::optional<spin::UnpairedUpdateArg> unpaired_electrons,
                          std::optional<ir::BondConstraintsForm> constraints) {
  ir::BondUpdate u;
  if (order) u.order = num::to_native(order->value);
  if (charge) u.charge = num::to_native(charge->value);
  if (unpaired_electrons) u.unpaired_electrons = std::move(unpaired_electrons->value);
  if (constraints) u.constraints = std::move(*constraints);
  return u;
}
Ref optional_num(const std::optional<ir::NumForm>& v) { return v ? num_to_py(*v) : none(); }
Ref update_order(const ir::BondUpdate& u) { return optional_num(u.order); }
Ref update_charge(const ir::BondUpdate& u) { return optional_num(u.charge); }
Ref update_unpaired_electrons(const ir::BondUpdate& u) {
  return spin::unpaired_electrons_update_object(u.unpaired_electrons);
}
ir::BondConstraintsForm update_constraints(const ir::BondUpdate& u) { return u.constraints; }
ir::BondUpdate update_parse(std::string_view s) {
  auto u = notation::parse_bond_update(s);
  if (!u) display_error(ExceptionKind::Parse, u.error()).raise();
  return std::move(u->update);
}
Ref update_str(PyObject* self) { return to_py_str(notation::fmt_bond_update(value<ir::BondUpdate>(self))); }
Ref update_repr(PyObject* self) {
  return to_py_str("BondUpdate.parse('" + notation::fmt_bond_update(value<ir::BondUpdate>(self)) + "')");
}

constexpr PropertyDef kUpdateProperties[] = {
    prop<"order", "", &update_order>(),
    prop<"charge", "", &update_charge>(),
    prop<"unpaired_electrons", "", &update_unpaired_electrons>(),
    prop<"constraints", "", &update_constraints>(),
};
constexpr MethodEntry kUpdateMethods[] = {
    def<"parse(s)", "Parse a bond-update DSL string into a `BondUpdate`.", &update_parse>(),
};
constexpr MethodTable kUpdateTable{kUpdateMethods, kUpdateProperties};
constexpr const MethodTable* kUpdateTables[] = {&kUpdateTable};

}  // namespace

constinit ClassDef bond_form_class =
    class_def<"BondForm(order, *, charge=None, unpaired_electrons=None, constraints=None)",
              "A bond: order, charge, unpaired electrons, and bond-scope constraints.", &form_new>(
        {.value = value_hooks<ir::BondForm>(),
         .flags = kBorrowFlag,
         .compare = Compare::EqDirect,
         .tables = kFormTables,
         .repr = &form_repr,
         .str = &form_str});

constinit ClassDef bond_update_class =
    class_def<"BondUpdate(*, order=None, charge=None, unpaired_electrons=None, constraints=None)",
              "Attribute updates for a localized bond.", &update_new>({.value = hashable_value_hooks<ir::BondUpdate>(),
                                                                       .flags = kHashable,
                                                                       .compare = Compare::EqNegateProtocol,
                                                                       .tables = kUpdateTables,
                                                                       .repr = &update_repr,
                                                                       .str = &update_str});

constinit ClassDef bond_view_class = Bonds::view_def();
constinit ClassDef bond_views_class = Bonds::views_def();

constinit const MethodTable molecule_bonds_table{{}, kMoleculeProperties};

}  // namespace vesk::py::bond
