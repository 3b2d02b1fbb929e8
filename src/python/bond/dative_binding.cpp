// DativeBondForm, DativeBondUpdate and the dative-bond views: one dative
// bond's value (order and constraints; acceptor and donors are topology), a
// partial change to it, and the live handles on the dative bonds of a
// Molecule object (Molecule.dative_bonds), with the lookups by participants.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bond/constraints.hpp"
#include "bond/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/families.hpp"
#include "num/convert.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/family_binding.hpp"
#include "vesk/py/form.hpp"
#include "vesk/py/keyed_binding.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<DativeBondForm>) { return py::bond::dative_bond_form_class; }
py::ClassDef& py_class(std::type_identity<DativeBondUpdate>) { return py::bond::dative_bond_update_class; }
}  // namespace vesk::ir

namespace vesk::py::bond {
namespace {

ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }

using Fields = std::tuple<MemberField<"order", &ir::DativeBondForm::order, &num_from_py, &num_to_py, "">>;

// The dict of a dative bond form's fields, built from a copy.
Ref form_dict(const ir::DativeBondForm& f) {
  Ref d = Ref::check(PyDict_New());
  check_status(PyDict_SetItemString(d.get(), "order", num_to_py(f.order).get()));
  check_status(PyDict_SetItemString(d.get(), "constraints", dative_bond_constraints_asdict(f.constraints).get()));
  return d;
}

Ref id_list(const std::vector<AtomId>& ids) {
  Ref list = Ref::check(PyList_New(0));
  for (const AtomId a : ids) check_status(PyList_Append(list.get(), PyConv<AtomId>::to_py(a).get()));
  return list;
}

// ---------------------------------------------------------------- views

Ref view_acceptor(PyObject* self);
Ref view_donors(PyObject* self);
Ref view_atom_ids(PyObject* self);
Ref view_constraints_get(PyObject* self);
void view_constraints_set(PyObject* self, PyObject* v);
Ref view_asdict(PyObject* self);
Ref views_of(PyObject* self, EntryList<AtomId> donors, AtomId acceptor);
Ref views_incident(PyObject* self, AtomId atom);

constexpr PropertyDef kViewExtraProperties[] = {
    {"acceptor",
     "The acceptor atom index (read-only — participants are topology, not part of\n"
     "the bond value).",
     &view_acceptor},
    {"donors", "The donor atom indices (read-only).", &view_donors},
    {"atom_ids",
     "All atom indices incident to this dative bond — the donors followed by the\n"
     "acceptor (read-only).",
     &view_atom_ids},
    {"constraints",
     "The dative bond's constraints as a live handle onto the molecule: reads borrow\n"
     "the current state, mutators write through to the bond in place.",
     &view_constraints_get, &view_constraints_set},
};
constexpr MethodEntry kViewExtraMethods[] = {
    def<"asdict($self)",
        "The value fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `DativeBondForm.asdict`, read through the view.",
        &view_asdict>(),
};
constexpr MethodEntry kViewsMethods[] = {
    def<"of($self, donors, acceptor)", "The dative bond with exactly this acceptor and donor set, or `None`.",
        &views_of>(),
    def<"incident($self, atom)", "The dative bonds incident on `atom` (as acceptor or donor).", &views_incident>(),
};

struct DativeBondBinding : molecule::EntityFamily<ir::EntityKind::DativeBond> {
  static constexpr const char* item_name = "bond";
  using Fields = bond::Fields;
  static constexpr MethodTable view_extra{kViewExtraMethods, kViewExtraProperties};
  static constexpr MethodTable views_extra{kViewsMethods};
  static constexpr const char* view_doc =
      "A view of one dative bond within a molecule: a handle to the molecule plus the\n"
      "bond's index. Field reads rebuild the transient native view of the bond; the\n"
      "molecule is never copied. The acceptor and donor atom indices are read-only\n"
      "topology; the order and constraints are the mutable bond value.";
  static constexpr const char* views_doc = "The dative bonds of a molecule, indexed by integer position.";
  static constexpr ClassDef* view_storage = &dative_bond_view_class;
  static constexpr ClassDef* views_storage = &dative_bond_views_class;
};
using Datives = family_classes<DativeBondBinding>;

Ref view_acceptor(PyObject* self) {
  return PyConv<AtomId>::to_py(
      Datives::read_at(self, [](const ir::Molecule& m, DativeBondId id) { return m.dative_bond(id).acceptor; }));
}
Ref view_donors(PyObject* self) {
  return id_list(
      Datives::read_at(self, [](const ir::Molecule& m, DativeBondId id) { return m.dative_bond(id).donor_ids(); }));
}
Ref view_atom_ids(PyObject* self) {
  const std::vector<AtomId> ids =
      Datives::read_at(self, [](const ir::Molecule& m, DativeBondId id) { return m.dative_bond(id).atom_ids(); });
  Ref tuple = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
  for (std::size_t i = 0; i < ids.size(); ++i)
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), PyConv<AtomId>::to_py(ids[i]).release());
  return tuple;
}
Ref view_constraints_get(PyObject* self) {
  const auto& v = value<Datives::ViewValue>(self);
  return dative_bond_constraints_view_of_bond(Datives::owner_of(v.owner), v.id);
}
void view_constraints_set(PyObject* self, PyObject* v) {
  ir::DativeBondConstraintsForm snapshot = with_note("value", [&] { return dative_bond_constraints_like(v); });
  Datives::write_entity(self, [&](ir::DativeBondForm& f) { f.constraints = std::move(snapshot); });
}
Ref view_asdict(PyObject* self) {
  return form_dict(Datives::read_entity(self, [](const ir::DativeBondForm& f) { return f; }));
}

// The dative bond with this acceptor and exactly these donors (any order):
// every id is checked against the atom count before the native lookup.
Ref views_of(PyObject* self, EntryList<AtomId> donors, AtomId acceptor) {
  const std::optional<DativeBondId> id =
      read_views_owner<Datives>(self, [&](const ir::Molecule& m) -> std::optional<DativeBondId> {
        if (!is_atom_of(m, acceptor)) return std::nullopt;
        for (const AtomId d : donors.items)
          if (!is_atom_of(m, d)) return std::nullopt;
        return ir::DativeBondViews(m).of_id(acceptor, donors.items);
      });
  if (!id) return none();
  return Datives::make_view(Datives::owner_of(value<Datives::ViewsValue>(self).owner), *id);
}
Ref views_incident(PyObject* self, AtomId atom) { return incident_lookup<Datives, ir::DativeBondViews>(self, atom); }

// ---------------------------------------------------------------- DativeBondForm

ir::DativeBondForm form_new(num::NumLike order, std::optional<ir::DativeBondConstraintsForm> constraints) {
  ir::DativeBondForm f;
  f.order = num::to_native(order.value);
  if (constraints) f.constraints = std::move(*constraints);
  return f;
}

Ref form_constraints_get(PyObject* self) { return dative_bond_constraints_view_of_form(self); }
// The value is snapshot before the form is borrowed, so a view over this very
// form may be its source.
void form_constraints_set(PyObject* self, PyObject* v) {
  ir::DativeBondConstraintsForm snapshot = with_note("value", [&] { return dative_bond_constraints_like(v); });
  Borrow b = Borrow::exclusive(self);
  check_writable(self);
  value<ir::DativeBondForm>(self).constraints = std::move(snapshot);
}

ir::DativeBondForm form_parse(std::string_view s) {
  auto f = notation::parse_dative_bond(s);
  if (!f) display_error(ExceptionKind::Parse, f.error()).raise();
  return std::move(f->form);
}
ir::DativeBondForm form_copy(const ir::DativeBondForm& f) { return f; }
Ref form_asdict(PyObject* self) {
  return form_dict(detail::read_shared(self, [&] { return value<ir::DativeBondForm>(self); }));
}
std::string form_text(PyObject* self) {
  return detail::read_shared(self, [&] { return notation::fmt_dative_bond(value<ir::DativeBondForm>(self)); });
}
Ref form_str(PyObject* self) { return to_py_str(form_text(self)); }
Ref form_repr(PyObject* self) { return to_py_str("DativeBondForm.parse('" + form_text(self) + "')"); }

struct FormTrait {
  using Value = ir::DativeBondForm;
  using Native = ir::DativeBondForm;
  static const Native& to_native(const Value& v) { return v; }
  static const Value& from_native(const Native& n) { return n; }
};

constexpr std::array<PropertyDef, 3> kFormProperties = {
    Datives::form_field_properties[0],
    PropertyDef{"constraints",
                "The dative bond's constraints as a live handle onto this bond: reads borrow\n"
                "the current state, mutators write through to the bond in place.",
                &form_constraints_get, &form_constraints_set},
    kReadonlyProperty,
};
constexpr MethodEntry kFormMethods[] = {
    def<"parse(s)", "Parse a dative-bond-DSL string (e.g. `\"1#R(6)\"`) into a `DativeBondForm`.", &form_parse>(),
    def<"copy($self)", "", &form_copy>(),
    def<"asdict($self)", "The fields as a dict keyed by field name; values are Python objects.", &form_asdict>(),
};
constexpr auto kFormLattice = form::form_methods<FormTrait, "">();
constexpr MethodTable kFormTable{kFormMethods, kFormProperties};
constexpr MethodTable kFormLatticeTable{kFormLattice};
constexpr const MethodTable* kFormTables[] = {&kFormTable, &kFormLatticeTable};

// ---------------------------------------------------------------- DativeBondUpdate

ir::DativeBondUpdate update_new(std::optional<num::NumLike> order,
                                std::optional<ir::DativeBondConstraintsForm> constraints) {
  ir::DativeBondUpdate u;
  if (order) u.order = num::to_native(order->value);
  if (constraints) u.constraints = std::move(*constraints);
  return u;
}
Ref update_order(const ir::DativeBondUpdate& u) { return u.order ? num_to_py(*u.order) : none(); }
ir::DativeBondConstraintsForm update_constraints(const ir::DativeBondUpdate& u) { return u.constraints; }
ir::DativeBondUpdate update_parse(std::string_view s) {
  auto u = notation::parse_dative_bond_update(s);
  if (!u) display_error(ExceptionKind::Parse, u.error()).raise();
  return std::move(u->update);
}
Ref update_str(PyObject* self) {
  return to_py_str(notation::fmt_dative_bond_update(value<ir::DativeBondUpdate>(self)));
}
Ref update_repr(PyObject* self) {
  return to_py_str("DativeBondUpdate.parse('" + notation::fmt_dative_bond_update(value<ir::DativeBondUpdate>(self)) +
                   "')");
}

constexpr PropertyDef kUpdateProperties[] = {
    prop<"order", "", &update_order>(),
    prop<"constraints", "", &update_constraints>(),
};
constexpr MethodEntry kUpdateMethods[] = {
    def<"parse(s)", "Parse a dative-bond-update DSL string into a `DativeBondUpdate`.", &update_parse>(),
};
constexpr MethodTable kUpdateTable{kUpdateMethods, kUpdateProperties};
constexpr const MethodTable* kUpdateTables[] = {&kUpdateTable};

}  // namespace

constinit ClassDef dative_bond_form_class =
    class_def<"DativeBondForm(order, *, constraints=None)", "A dative bond: order and bond-scope constraints.",
              &form_new>({.value = value_hooks<ir::DativeBondForm>(),
                          .flags = kBorrowFlag,
                          .compare = Compare::EqDirect,
                          .tables = kFormTables,
                          .repr = &form_repr,
                          .str = &form_str});

constinit ClassDef dative_bond_update_class =
    class_def<"DativeBondUpdate(*, order=None, constraints=None)", "Attribute updates for a dative bond.", &update_new>(
        {.value = hashable_value_hooks<ir::DativeBondUpdate>(),
         .flags = kHashable,
         .compare = Compare::EqNegateProtocol,
         .tables = kUpdateTables,
         .repr = &update_repr,
         .str = &update_str});

constinit ClassDef dative_bond_view_class = Datives::view_def();
constinit ClassDef dative_bond_views_class = Datives::views_def();

Ref molecule_dative_bonds(PyObject* molecule) { return Datives::make_views(molecule); }

}  // namespace vesk::py::bond
