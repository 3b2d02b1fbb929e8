// DativeBondForm, DativeBondUpdate and the dative-bond views: one dative
// bond's value (order and constraints; acceptor and donors are topology), a
// partial change to it, and the live handles on the dative bonds of a
// Molecule object (Molecule.dative_bonds); the dative-bond instance of the
// entity classes, with its participants and the lookups by them.

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "bond/constraints.hpp"
#include "bond/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/entity_classes.hpp"
#include "num/convert.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/keyed_binding.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
// Conversions of a dative form or update look up their Python class through these overloads, so a
// native `DativeBondForm` in a constructor or method signature needs no class named at the point
// of use.
py::ClassDef& py_class(std::type_identity<DativeBondForm>) { return py::bond::dative_bond_form_class; }
py::ClassDef& py_class(std::type_identity<DativeBondUpdate>) { return py::bond::dative_bond_update_class; }
}  // namespace vesk::ir

namespace vesk::py::bond {
namespace {

// Together with `num_to_py`, the converter pair that `MemberField` uses for `order`. Assignment
// therefore accepts whatever `NumLike` accepts, the same as the constructor, which receives its
// argument already converted.
ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }

Ref id_list(const std::vector<AtomId>& ids) {
  // `PyList_Append` takes its own reference, so the temporary from `to_py` may drop its own at the
  // end of the statement. No donors gives an empty list, not `None`.
  Ref list = Ref::check(PyList_New(0));
  for (const AtomId a : ids) check_status(PyList_Append(list.get(), PyConv<AtomId>::to_py(a).get()));
  return list;
}

// ---------------------------------------------------------------- the dative bond's own members

Ref view_acceptor(PyObject* self);
// These getters and lookups are declared ahead because the tables in `DativeBondBinding` take
// their addresses, while their bodies need `Views`, which can be named only once that struct is
// complete.
Ref view_donors(PyObject* self);
Ref view_atom_ids(PyObject* self);
Ref views_of(PyObject* self, EntryList<AtomId> donors, AtomId acceptor);
Ref views_incident(PyObject* self, AtomId atom);

// `None` means that the update carries no order. An order that is present but undetermined is a
// different case and comes back as a form object.
Ref update_order(const ir::DativeBondUpdate& u) { return u.order ? num_to_py(*u.order) : none(); }

// The compile-time description from which `EntityClasses` builds the four dative classes. It holds
// no state: constructors, tables and texts are all static.
struct DativeBondBinding : molecule::EntityFamily<ir::EntityKind::DativeBond>,
                           molecule::EntityText<notation::DativeBondFamily> {
  static constexpr const char* item_name = "bond";
  using Fields = std::tuple<MemberField<"order", &ir::DativeBondForm::order, &num_from_py, &num_to_py, "">>;

  static ir::DativeBondForm form_new(num::NumLike order, std::optional<ir::DativeBondConstraintsForm> constraints) {
    ir::DativeBondForm f;
    f.order = num::to_native(order.value);
    // The optional holds a copy made for this call, so moving from it leaves the caller's Python
    // container untouched. Without the argument, the form keeps its default constraints.
    if (constraints) f.constraints = std::move(*constraints);
    return f;
  }
  static ir::DativeBondUpdate update_new(std::optional<num::NumLike> order,
                                         std::optional<ir::DativeBondConstraintsForm> constraints) {
    // Starts from an update with nothing set and fills in only what was passed:
    // `DativeBondUpdate(order=2)` sets `u.order` and leaves `u.constraints` at its default.
    ir::DativeBondUpdate u;
    if (order) u.order = num::to_native(order->value);
    if (constraints) u.constraints = std::move(*constraints);
    return u;
  }
  static constexpr PropertyDef update_properties[] = {prop<"order", "", &update_order>()};

  // The rows stop after the getter, so the setter stays null and the property is read-only.
  static constexpr PropertyDef view_properties[] = {
      {"acceptor",
       "The acceptor atom index (read-only — participants are topology, not part of\n"
       "the bond value).",
       &view_acceptor},
      {"donors", "The donor atom indices (read-only).", &view_donors},
      {"atom_ids",
       "All atom indices incident to this dative bond — the donors followed by the\n"
       "acceptor (read-only).",
       &view_atom_ids},
  };
  static constexpr MethodEntry views_methods[] = {
      def<"of($self, donors, acceptor)", "The dative bond with exactly this acceptor and donor set, or `None`.",
          &views_of>(),
      def<"incident($self, atom)", "The dative bonds incident on `atom` (as acceptor or donor).", &views_incident>(),
  };
  static constexpr MethodTable views_extra{views_methods};
  // Pointers to the definitions at the end of the file, needed because those definitions are
  // themselves computed from this struct.
  static constexpr ClassDef* view_storage = &dative_bond_view_class;
  static constexpr ClassDef* views_storage = &dative_bond_views_class;

  static constexpr const char* view_doc =
      "A view of one dative bond within a molecule: a handle to the molecule plus the\n"
      "bond's index. Field reads rebuild the transient native view of the bond; the\n"
      "molecule is never copied. The acceptor and donor atom indices are read-only\n"
      "topology; the order and constraints are the mutable bond value.";
  static constexpr const char* views_doc = "The dative bonds of a molecule, indexed by integer position.";
  static constexpr const char* view_constraints_doc =
      "The dative bond's constraints as a live handle onto the molecule: reads borrow\n"
      "the current state, mutators write through to the bond in place.";
  static constexpr Text view_asdict_doc{
      "The value fields as a dict keyed by field name; values are Python objects —\n"
      "symmetric with `DativeBondForm.asdict`, read through the view."};
  static constexpr Text form_sig{"DativeBondForm(order, *, constraints=None)"};
  static constexpr Text form_doc{"A dative bond: order and bond-scope constraints."};
  static constexpr const char* form_constraints_doc =
      "The dative bond's constraints as a live handle onto this bond: reads borrow\n"
      "the current state, mutators write through to the bond in place.";
  static constexpr Text parse_doc{"Parse a dative-bond-DSL string (e.g. `\"1#R(6)\"`) into a `DativeBondForm`."};
  static constexpr Text copy_doc{""};
  static constexpr Text update_sig{"DativeBondUpdate(*, order=None, constraints=None)"};
  static constexpr Text update_doc{"Attribute updates for a dative bond."};
  static constexpr Text update_parse_doc{"Parse a dative-bond-update DSL string into a `DativeBondUpdate`."};
};
using Datives = molecule::EntityClasses<DativeBondBinding>;
using Views = Datives::Views;

Ref view_acceptor(PyObject* self) {
  // The lambda copies the id out of the transient native view, so nothing from the molecule is
  // referenced once `read_at` returns. The Python conversion happens outside the read, as in the
  // next two getters.
  return PyConv<AtomId>::to_py(
      Views::read_at(self, [](const ir::Molecule& m, DativeBondId id) { return m.dative_bond(id).acceptor; }));
}
Ref view_donors(PyObject* self) {
  // The list is new on each access, so changing it in Python does not change the molecule.
  return id_list(
      Views::read_at(self, [](const ir::Molecule& m, DativeBondId id) { return m.dative_bond(id).donor_ids(); }));
}
Ref view_atom_ids(PyObject* self) {
  const std::vector<AtomId> ids =
      Views::read_at(self, [](const ir::Molecule& m, DativeBondId id) { return m.dative_bond(id).atom_ids(); });
  Ref tuple = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
  // `PyTuple_SetItem` steals the reference, hence `release()`, in contrast to the append in
  // `id_list`. With donors 3 and 4 and acceptor 7 the result is `(3, 4, 7)`. If a conversion
  // throws midway, `tuple` frees the partly filled object.
  for (std::size_t i = 0; i < ids.size(); ++i)
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), PyConv<AtomId>::to_py(ids[i]).release());
  return tuple;
}

// The dative bond with this acceptor and exactly these donors (any order):
// every id is checked against the atom count before the native lookup.
Ref views_of(PyObject* self, EntryList<AtomId> donors, AtomId acceptor) {
  // Only an id leaves the read; the view object is created afterwards. The return type is spelled
  // out because the lambda returns both `nullopt` and the lookup's result.
  const std::optional<DativeBondId> id =
      read_views_owner<Views>(self, [&](const ir::Molecule& m) -> std::optional<DativeBondId> {
        // An index outside the molecule is treated as "no such bond": in a molecule of 5 atoms,
        // acceptor 9 gives `None`, not an exception.
        if (!is_atom_of(m, acceptor)) return std::nullopt;
        for (const AtomId d : donors.items)
          if (!is_atom_of(m, d)) return std::nullopt;
        return ir::DativeBondViews(m).of_id(acceptor, donors.items);
      });
  if (!id) return none();
  // The new view is tied to the molecule that owns this `views` object, not to the `views` object
  // itself.
  return Views::make_view(Views::owner_of(value<Views::ViewsValue>(self).owner), *id);
}
// The shared lookup does the work; the second template argument tells it which native view answers
// the query.
Ref views_incident(PyObject* self, AtomId atom) { return incident_lookup<Views, ir::DativeBondViews>(self, atom); }

}  // namespace

// Constant-initialized, so the addresses stored in `view_storage` and `views_storage` refer to
// complete definitions before any startup code runs.
constinit ClassDef dative_bond_form_class = Datives::form_def();
constinit ClassDef dative_bond_update_class = Datives::update_def();
constinit ClassDef dative_bond_view_class = Views::view_def();
constinit ClassDef dative_bond_views_class = Views::views_def();

// Has external linkage so that the Molecule class can use it as a getter.
Ref molecule_dative_bonds(PyObject* molecule) { return Views::make_views(molecule); }

}  // namespace vesk::py::bond
