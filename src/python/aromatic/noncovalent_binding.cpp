// NoncovalentBondKind and NoncovalentBondKindForm (an interaction kind and a
// partially known one), NoncovalentBondForm, its update, and the noncovalent
// bonds of a Molecule object as live views (an instance of family_classes);
// and the Molecule table of the three view lists of this area.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "aromatic/constraints.hpp"
#include "aromatic/shared.hpp"
#include "molecule/classes.hpp"
#include "molecule/families.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/family_binding.hpp"
#include "vesk/py/form.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<NoncovalentBondKind>) { return py::aromatic::noncovalent_bond_kind_class; }
py::ClassDef& py_class(std::type_identity<NoncovalentBondForm>) { return py::aromatic::noncovalent_bond_form_class; }
py::ClassDef& py_class(std::type_identity<NoncovalentBondUpdate>) {
  return py::aromatic::noncovalent_bond_update_class;
}
}  // namespace vesk::ir

namespace vesk::py::aromatic {

// ---------------------------------------------------------------- NoncovalentBondKindForm

namespace kind_value {

struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
struct Lit {
  ir::NoncovalentBondKind _0{};
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
using Value = std::variant<Undetermined, Lit>;

struct Trait {
  using Value = kind_value::Value;
  using Native = ir::NoncovalentBondKindForm;
  static Native to_native(const Value& v) {
    if (const auto* l = std::get_if<Lit>(&v)) return Native::lit(l->_0);
    return Native::undetermined();
  }
  static Value from_native(const Native& n) {
    if (auto k = n.lit_value()) return Lit{*k};
    return Undetermined{};
  }
  static std::optional<ir::NoncovalentBondKind> as_lit(const Native& n) { return n.lit_value(); }
};

ClassDef& py_class(std::type_identity<Value>) { return noncovalent_bond_kind_form_class; }

// The lattice methods with `as_lit` first, as the class lists them.
constexpr auto kMethods = [] {
  auto m = form::form_methods<Trait, "The concrete interaction kind, or `None` when undetermined.">();
  std::rotate(m.begin(), m.end() - 1, m.end());
  return m;
}();
constexpr MethodTable kTable{kMethods};
constexpr const MethodTable* kTables[] = {&kTable};
constexpr ClassDef kSpec{.name = "NoncovalentBondKindForm",
                         .doc =
                             "A noncovalent bond's interaction kind: undetermined, or a concrete\n"
                             "`NoncovalentBondKind` (the native `NoncovalentBondKindForm`).",
                         .value = form::native_hooks<Trait>(),
                         .flags = kHashable,
                         .compare = Compare::EqNegateProtocol,
                         .tables = kTables};
using Classes = union_classes<Value, kSpec, &noncovalent_bond_kind_form_class>;

}  // namespace kind_value

constinit ClassDef noncovalent_bond_kind_class = enum_class<ir::NoncovalentBondKind>(
    {.name = "NoncovalentBondKind",
     .doc = "A noncovalent interaction kind.\n\n"
            "A fieldless, hashable value enumeration whose members correspond exactly to the native\n"
            "`NoncovalentBondKind`.",
     .flags = kHashable});
constinit ClassDef noncovalent_bond_kind_form_class = kind_value::Classes::base_def();

ir::NoncovalentBondKindForm kind_form_to_native(PyObject* obj) {
  return kind_value::Trait::to_native(PyConv<kind_value::Value>::from_py(obj));
}
Ref kind_form_object(const ir::NoncovalentBondKindForm& f) {
  return PyConv<kind_value::Value>::to_py(kind_value::Trait::from_native(f));
}

namespace {

struct KindFormArg {
  ir::NoncovalentBondKindForm value;
};
ir::NoncovalentBondKindForm kind_lit(ir::NoncovalentBondKind k) { return ir::NoncovalentBondKindForm::lit(k); }
ir::NoncovalentBondKindForm kind_form_of(KindFormArg a) { return a.value; }
using KindLike = Like<ir::NoncovalentBondKindForm, "NoncovalentBondKindLike",
                      Arm<"Kind", ir::NoncovalentBondKind, &kind_lit>, Arm<"Form", KindFormArg, &kind_form_of>>;

}  // namespace
}  // namespace vesk::py::aromatic

template <>
struct vesk::py::PyConv<vesk::py::aromatic::KindFormArg> {
  static aromatic::KindFormArg from_py(PyObject* o) { return {aromatic::kind_form_to_native(o)}; }
  static bool rejects(PyObject* o) { return not_instance(o, aromatic::noncovalent_bond_kind_form_class); }
};

namespace vesk::py::aromatic {
namespace {

ir::NoncovalentBondKindForm kind_from_py(PyObject* o) { return PyConv<KindLike>::from_py(o).value; }

// ---------------------------------------------------------------- views

using Form = ir::NoncovalentBondForm;
using Update = ir::NoncovalentBondUpdate;
using Set = ir::NoncovalentBondConstraintsForm;

using Fields = std::tuple<MemberField<"kind", &Form::kind, &kind_from_py, &kind_form_object, "The interaction kind.">>;

Ref form_dict(const Form& f) {
  Ref d = Ref::check(PyDict_New());
  check_status(PyDict_SetItemString(d.get(), "kind", kind_form_object(f.kind).get()));
  check_status(PyDict_SetItemString(d.get(), "constraints", noncovalent_bond_constraints_asdict(f.constraints).get()));
  return d;
}

Ref view_atom_ids(PyObject* self);
Ref view_constraints_get(PyObject* self);
void view_constraints_set(PyObject* self, PyObject* v);
Ref view_asdict(PyObject* self);
Ref views_of(PyObject* self, AtomId first, AtomId second);
Ref views_incident(PyObject* self, AtomId atom);

constexpr PropertyDef kViewExtraProperties[] = {
    {"atom_ids",
     "The two endpoint atom indices (read-only — participants are topology, not part of\n"
     "the bond value; the pair is unordered).",
     &view_atom_ids},
    {"constraints",
     "The bond's constraints as a live handle onto the molecule: reads borrow the\n"
     "current state, mutators write through to the bond in place.",
     &view_constraints_get, &view_constraints_set},
};
constexpr MethodEntry kViewExtraMethods[] = {
    def<"asdict($self)",
        "The value fields as a dict keyed by field name; values are Python objects —\n"
        "symmetric with `NoncovalentBondForm.asdict`, read through the view.",
        &view_asdict>(),
};
constexpr MethodEntry kViewsMethods[] = {
    def<"of($self, first, second)", "The noncovalent bond between atoms `first` and `second`, or `None`.", &views_of>(),
    def<"incident($self, atom)", "The noncovalent bonds `atom` is an endpoint of.", &views_incident>(),
};

struct NoncovalentBondBinding : molecule::EntityFamily<ir::EntityKind::NoncovalentBond> {
  static constexpr const char* item_name = "bond";
  using Fields = aromatic::Fields;
  static constexpr MethodTable view_extra{kViewExtraMethods, kViewExtraProperties};
  static constexpr MethodTable views_extra{kViewsMethods};
  static constexpr const char* view_doc =
      "A view of one noncovalent bond within a molecule: a handle to the molecule plus the\n"
      "bond's index. Field reads rebuild a transient native view of the bond; the molecule\n"
      "is never copied. The two endpoint atom indices are read-only topology; the kind and\n"
      "the constraints are the mutable bond value.";
  static constexpr const char* views_doc = "The noncovalent bonds of a molecule, indexed by integer position.";
  static constexpr ClassDef* view_storage = &noncovalent_bond_view_class;
  static constexpr ClassDef* views_storage = &noncovalent_bond_views_class;
};
using Bonds = family_classes<NoncovalentBondBinding>;

Ref view_atom_ids(PyObject* self) {
  const std::array<AtomId, 2> ids = Bonds::read_at(
      self, [](const ir::Molecule& m, NoncovalentBondId id) { return m.noncovalent_bond(id).atom_ids(); });
  Ref a = to_py_uint(ids[0].value);
  Ref b = to_py_uint(ids[1].value);
  return Ref::check(PyTuple_Pack(2, a.get(), b.get()));
}
Ref view_constraints_get(PyObject* self) {
  const auto& v = value<Bonds::ViewValue>(self);
  return noncovalent_bond_constraints_view(Bonds::owner_of(v.owner), v.id);
}
void view_constraints_set(PyObject* self, PyObject* v) {
  Set snapshot = with_note("value", [&] { return noncovalent_bond_constraints_like(v); });
  Bonds::write_entity(self, [&](Form& f) { f.constraints = std::move(snapshot); });
}
Ref view_asdict(PyObject* self) {
  return form_dict(Bonds::read_entity(self, [](const Form& f) { return f; }));
}

// The bond between two atoms, the pair unordered; an atom the molecule does
// not have finds nothing.
Ref views_of(PyObject* self, AtomId first, AtomId second) {
  return pair_lookup<Bonds, ir::NoncovalentBondViews>(self, first, second);
}
Ref views_incident(PyObject* self, AtomId atom) { return incident_lookup<Bonds, ir::NoncovalentBondViews>(self, atom); }

// ---------------------------------------------------------------- NoncovalentBondForm

Form form_new(KindLike kind, std::optional<Set> constraints) {
  Form f;
  f.kind = kind.value;
  if (constraints) f.constraints = std::move(*constraints);
  return f;
}
Ref form_constraints_get(PyObject* self) { return noncovalent_bond_constraints_view(self); }
// The value is snapshot before the form is borrowed, so a view over this very
// form may be its source.
void form_constraints_set(PyObject* self, PyObject* v) {
  Set snapshot = with_note("value", [&] { return noncovalent_bond_constraints_like(v); });
  Borrow b = Borrow::exclusive(self);
  check_writable(self);
  value<Form>(self).constraints = std::move(snapshot);
}
Form form_parse(std::string_view s) {
  auto f = notation::parse_noncovalent_bond(s);
  if (!f) display_error(ExceptionKind::Parse, f.error()).raise();
  return std::move(f->form);
}
Form form_copy(const Form& f) { return f; }
Ref form_asdict(PyObject* self) {
  return form_dict(detail::read_shared(self, [&] { return value<Form>(self); }));
}
std::string form_text(PyObject* self) {
  return detail::read_shared(self, [&] { return notation::fmt_noncovalent_bond(value<Form>(self)); });
}
Ref form_str(PyObject* self) { return to_py_str(form_text(self)); }
Ref form_repr(PyObject* self) { return to_py_str("NoncovalentBondForm.parse('" + form_text(self) + "')"); }

struct FormTrait {
  using Value = Form;
  using Native = Form;
  static const Native& to_native(const Value& v) { return v; }
  static const Value& from_native(const Native& n) { return n; }
};

constexpr PropertyDef kFormProperties[] = {
    Bonds::form_field_properties[0],
    {"constraints",
     "The bond's constraints as a live handle onto this bond: reads borrow the\n"
     "current state, mutators write through to the bond in place.",
     &form_constraints_get, &form_constraints_set},
    kReadonlyProperty,
};
constexpr MethodEntry kFormMethods[] = {
    def<"parse(s)", "Parse a noncovalent-bond-DSL string (e.g. `\"Hbd#I\"`) into a `NoncovalentBondForm`.",
        &form_parse>(),
    def<"copy($self)", "", &form_copy>(),
    def<"asdict($self)", "The fields as a dict keyed by field name; values are Python objects.", &form_asdict>(),
};
constexpr auto kFormLattice = form::form_methods<FormTrait, "">();
constexpr MethodTable kFormTable{kFormMethods, kFormProperties};
constexpr MethodTable kFormLatticeTable{kFormLattice};
constexpr const MethodTable* kFormTables[] = {&kFormTable, &kFormLatticeTable};

// ---------------------------------------------------------------- NoncovalentBondUpdate

Update update_new(std::optional<KindLike> kind, std::optional<Set> constraints) {
  Update u;
  if (kind) u.kind = kind->value;
  if (constraints) u.constraints = std::move(*constraints);
  return u;
}
Ref update_kind(const Update& u) { return optional_object(u.kind, &kind_form_object); }
Set update_constraints(const Update& u) { return u.constraints; }
Update update_parse(std::string_view s) {
  auto u = notation::parse_noncovalent_bond_update(s);
  if (!u) display_error(ExceptionKind::Parse, u.error()).raise();
  return std::move(u->update);
}
Ref update_str(PyObject* self) { return to_py_str(notation::fmt_noncovalent_bond_update(value<Update>(self))); }
Ref update_repr(PyObject* self) {
  return to_py_str("NoncovalentBondUpdate.parse('" + notation::fmt_noncovalent_bond_update(value<Update>(self)) + "')");
}

constexpr PropertyDef kUpdateProperties[] = {
    prop<"kind", "", &update_kind>(),
    prop<"constraints", "", &update_constraints>(),
};
constexpr MethodEntry kUpdateMethods[] = {
    def<"parse(s)", "Parse a noncovalent-bond-update DSL string into a `NoncovalentBondUpdate`.", &update_parse>(),
};
constexpr MethodTable kUpdateTable{kUpdateMethods, kUpdateProperties};
constexpr const MethodTable* kUpdateTables[] = {&kUpdateTable};

// ---------------------------------------------------------------- Molecule

constexpr PropertyDef kMoleculeProperties[] = {
    {"aromatic_systems", "The aromatic systems, as live views.", &molecule_aromatic_systems},
    {"multicenter_bonds", "The multicenter bonds, as live views.", &molecule_multicenter_bonds},
    {"noncovalent_bonds", "The noncovalent bonds, as live views.", &molecule_noncovalent_bonds},
};

}  // namespace

Ref molecule_noncovalent_bonds(PyObject* self) { return Bonds::make_views(self); }

constinit ClassDef noncovalent_bond_form_class =
    class_def<"NoncovalentBondForm(kind, *, constraints=None)",
              "A noncovalent bond: an interaction `kind` plus noncovalent-bond-scope constraints.\n"
              "No bond order, charge, or unpaired-electron field — these do not apply to\n"
              "noncovalent interactions.\n"
              "The endpoint atom pair is the owning molecule's relation topology (the view half),\n"
              "not part of the value.",
              &form_new>({.value = value_hooks<Form>(),
                          .flags = kBorrowFlag,
                          .compare = Compare::EqDirect,
                          .tables = kFormTables,
                          .repr = &form_repr,
                          .str = &form_str});

constinit ClassDef noncovalent_bond_update_class =
    class_def<"NoncovalentBondUpdate(*, kind=None, constraints=None)", "Attribute updates for a noncovalent bond.",
              &update_new>({.value = hashable_value_hooks<Update>(),
                            .flags = kHashable,
                            .compare = Compare::EqNegateProtocol,
                            .tables = kUpdateTables,
                            .repr = &update_repr,
                            .str = &update_str});

constinit ClassDef noncovalent_bond_view_class = Bonds::view_def();
constinit ClassDef noncovalent_bond_views_class = Bonds::views_def();

constinit const MethodTable molecule_relations_table{{}, kMoleculeProperties};

}  // namespace vesk::py::aromatic
