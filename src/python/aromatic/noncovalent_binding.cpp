// NoncovalentBondKind and NoncovalentBondKindForm (an interaction kind and a
// partially known one), NoncovalentBondForm, its update, and the noncovalent
// bonds of a Molecule object as live views (the noncovalent-bond instance of
// the entity classes, with its ends and the lookups by them); and the
// Molecule table of the three view lists of this area.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "aromatic/constraints.hpp"
#include "aromatic/convert.hpp"
#include "aromatic/shared.hpp"
#include "molecule/classes.hpp"
#include "molecule/entity_classes.hpp"
#include "vesk/ir/entity/noncovalent.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/noncovalent.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/form.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
// Exposes noncovalent bonds and their interaction kind to Python. A kind comes either as a plain
// enumeration member or as a form that is undetermined or holds one literal kind; Trait maps that
// form between its variant and native types, and KindLike lets constructors and field assignment
// accept both. NoncovalentBondBinding hands the kind field, the constructors and the end-atom
// lookups to molecule::EntityClasses, which produces the form, update, view and view-list classes.
// The closing table adds the view lists of all three families to Molecule.
py::ClassDef& py_class(std::type_identity<NoncovalentBondKind>) { return py::aromatic::noncovalent_bond_kind_class; }
py::ClassDef& py_class(std::type_identity<NoncovalentBondForm>) { return py::aromatic::noncovalent_bond_form_class; }
py::ClassDef& py_class(std::type_identity<NoncovalentBondUpdate>) {
  return py::aromatic::noncovalent_bond_update_class;
}
}  // namespace vesk::ir

namespace vesk::py::aromatic {

// ---------------------------------------------------------------- NoncovalentBondKindForm

namespace kind_value {

// Has no fields, so two Undetermined values compare equal.
struct Undetermined {
  VESK_TUPLE_RECORD(Undetermined)
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
// Equality compares the held kind, so two Lit values are equal exactly when their kinds are.
struct Lit {
  ir::NoncovalentBondKind _0{};
  VESK_TUPLE_RECORD(Lit, _0)
  friend bool operator==(const Lit&, const Lit&) = default;
};
using Value = std::variant<Undetermined, Lit>;

// Converts between the variant that Python sees and the native form. The two directions must stay
// inverse: Lit{k} becomes Native::lit(k), whose lit_value() gives k back, and Undetermined returns
// as Undetermined.
struct Trait {
  using Value = kind_value::Value;
  using Native = ir::NoncovalentBondKindForm;
  static Native to_native(const Value& v) {
    // get_if gives null when the variant holds another alternative. Whatever is not Lit falls
    // through to undetermined, so a third alternative would need its own branch here or its value
    // would be lost.
    if (const auto* l = std::get_if<Lit>(&v)) return Native::lit(l->_0);
    return Native::undetermined();
  }
  static Value from_native(const Native& n) {
    // An empty lit_value() is what marks the native form as undetermined.
    if (auto k = n.lit_value()) return Lit{*k};
    return Undetermined{};
  }
  static std::optional<ir::NoncovalentBondKind> as_lit(const Native& n) { return n.lit_value(); }
};

// Declared in this namespace so that argument-dependent lookup can find it: the variant's
// alternatives live here, and that makes kind_value an associated namespace of
// type_identity<Value>.
ClassDef& py_class(std::type_identity<Value>) { return noncovalent_bond_kind_form_class; }

// The lattice methods with `as_lit` first, as the class lists them.
constexpr auto kMethods = [] {
  auto m = form::form_methods<Trait, "The concrete interaction kind, or `None` when undetermined.">();
  // Moves the last entry to the front and keeps the order of the rest: [a, b, as_lit] becomes
  // [as_lit, a, b]. This relies on form_methods placing as_lit last; an entry added after it there
  // would be moved instead.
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

// This is the plain enumeration, a class apart from the form below; kind_lit turns its members
// into forms.
constinit ClassDef noncovalent_bond_kind_class = enum_class<ir::NoncovalentBondKind>(
    {.name = "NoncovalentBondKind",
     .doc = "A noncovalent interaction kind.\n\n"
            "A fieldless, hashable value enumeration whose members correspond exactly to the native\n"
            "`NoncovalentBondKind`.",
     .flags = kHashable});
constinit ClassDef noncovalent_bond_kind_form_class = kind_value::Classes::base_def();

// Works in two steps, from the object to the variant through PyConv and from the variant to the
// native form through Trait. kind_form_object runs the same steps backwards.
ir::NoncovalentBondKindForm kind_form_to_native(PyObject* obj) {
  return kind_value::Trait::to_native(PyConv<kind_value::Value>::from_py(obj));
}
Ref kind_form_object(const ir::NoncovalentBondKindForm& f) {
  return PyConv<kind_value::Value>::to_py(kind_value::Trait::from_native(f));
}

namespace {

// A distinct type for the form arm of KindLike, so that it can have its own PyConv specialization.
struct KindFormArg {
  ir::NoncovalentBondKindForm value;
};
// Raises a bare kind to a form. Passing the member k and passing a form that holds k therefore
// both arrive as NoncovalentBondKindForm::lit(k).
ir::NoncovalentBondKindForm kind_lit(ir::NoncovalentBondKind k) { return ir::NoncovalentBondKindForm::lit(k); }
ir::NoncovalentBondKindForm kind_form_of(KindFormArg a) { return a.value; }
using KindLike = Like<ir::NoncovalentBondKindForm, "NoncovalentBondKindLike",
                      Arm<"Kind", ir::NoncovalentBondKind, &kind_lit>, Arm<"Form", KindFormArg, &kind_form_of>>;

}  // namespace
}  // namespace vesk::py::aromatic

// A specialization has to be declared in a namespace enclosing the primary template, so
// vesk::py::aromatic is closed around it. It must also stand before the first use that would
// instantiate PyConv<KindFormArg>, which is why kind_from_py comes later.
template <>
struct vesk::py::PyConv<vesk::py::aromatic::KindFormArg> {
  static aromatic::KindFormArg from_py(PyObject* o) { return {aromatic::kind_form_to_native(o)}; }
  // Decides by class alone, without attempting the conversion.
  static bool rejects(PyObject* o) { return not_instance(o, aromatic::noncovalent_bond_kind_form_class); }
};

namespace vesk::py::aromatic {
namespace {

ir::NoncovalentBondKindForm kind_from_py(PyObject* o) { return PyConv<KindLike>::from_py(o).value; }

// ---------------------------------------------------------------- the noncovalent bond's own members

Ref view_atom_ids(PyObject* self);
// Declared early because the tables in NoncovalentBondBinding take the addresses, while the bodies
// need Views, which is built from that same struct.
Ref views_of(PyObject* self, AtomId first, AtomId second);
Ref views_incident(PyObject* self, AtomId atom);

Ref update_kind(const ir::NoncovalentBondUpdate& u) { return optional_object(u.kind, &kind_form_object); }

struct NoncovalentBondBinding : molecule::EntityFamily<ir::EntityKind::NoncovalentBond>,
                                molecule::EntityText<notation::NoncovalentBondFamily> {
  static constexpr const char* item_name = "bond";
  using Fields = std::tuple<
      MemberField<"kind", &ir::NoncovalentBondForm::kind, &kind_from_py, &kind_form_object, "The interaction kind.">>;

  // The kind is required, but it may be an undetermined form, since KindLike carries a form and
  // not a bare kind. Constraints left out stay as a default-constructed form has them.
  static ir::NoncovalentBondForm form_new(KindLike kind,
                                          std::optional<ir::NoncovalentBondConstraintsForm> constraints) {
    ir::NoncovalentBondForm f;
    f.kind = kind.value;
    if (constraints) f.constraints = std::move(*constraints);
    return f;
  }
  // Sets just the fields that were given, so an update without a kind leaves u.kind empty, and
  // update_kind then returns None.
  static ir::NoncovalentBondUpdate update_new(std::optional<KindLike> kind,
                                              std::optional<ir::NoncovalentBondConstraintsForm> constraints) {
    ir::NoncovalentBondUpdate u;
    if (kind) u.kind = kind->value;
    if (constraints) u.constraints = std::move(*constraints);
    return u;
  }
  static constexpr PropertyDef update_properties[] = {prop<"kind", "", &update_kind>()};

  static constexpr PropertyDef view_properties[] = {
      {"atom_ids",
       "The two endpoint atom indices (read-only — participants are topology, not part of\n"
       "the bond value; the pair is unordered).",
       &view_atom_ids},
  };
  // A bond has two ends, so of takes two separate atoms here and not a list as the electron-system
  // families do.
  static constexpr MethodEntry views_methods[] = {
      def<"of($self, first, second)", "The noncovalent bond between atoms `first` and `second`, or `None`.",
          &views_of>(),
      def<"incident($self, atom)", "The noncovalent bonds `atom` is an endpoint of.", &views_incident>(),
  };
  static constexpr MethodTable views_extra{views_methods};
  // Both point to objects defined at the end of the file; taking their addresses here needs no
  // more than their declarations.
  static constexpr ClassDef* view_storage = &noncovalent_bond_view_class;
  static constexpr ClassDef* views_storage = &noncovalent_bond_views_class;

  static constexpr const char* view_doc =
      "A view of one noncovalent bond within a molecule: a handle to the molecule plus the\n"
      "bond's index. Field reads rebuild a transient native view of the bond; the molecule\n"
      "is never copied. The two endpoint atom indices are read-only topology; the kind and\n"
      "the constraints are the mutable bond value.";
  static constexpr const char* views_doc = "The noncovalent bonds of a molecule, indexed by integer position.";
  static constexpr const char* view_constraints_doc =
      "The bond's constraints as a live handle onto the molecule: reads borrow the\n"
      "current state, mutators write through to the bond in place.";
  static constexpr Text view_asdict_doc{
      "The value fields as a dict keyed by field name; values are Python objects —\n"
      "symmetric with `NoncovalentBondForm.asdict`, read through the view."};
  static constexpr Text form_sig{"NoncovalentBondForm(kind, *, constraints=None)"};
  static constexpr Text form_doc{
      "A noncovalent bond: an interaction `kind` plus noncovalent-bond-scope constraints.\n"
      "No bond order, charge, or unpaired-electron field — these do not apply to\n"
      "noncovalent interactions.\n"
      "The endpoint atom pair is the owning molecule's relation topology (the view half),\n"
      "not part of the value."};
  static constexpr const char* form_constraints_doc =
      "The bond's constraints as a live handle onto this bond: reads borrow the\n"
      "current state, mutators write through to the bond in place.";
  static constexpr Text parse_doc{
      "Parse a noncovalent-bond-DSL string (e.g. `\"Hbd#I\"`) into a `NoncovalentBondForm`."};
  static constexpr Text copy_doc{""};
  static constexpr Text update_sig{"NoncovalentBondUpdate(*, kind=None, constraints=None)"};
  static constexpr Text update_doc{"Attribute updates for a noncovalent bond."};
  static constexpr Text update_parse_doc{"Parse a noncovalent-bond-update DSL string into a `NoncovalentBondUpdate`."};
};
using Bonds = molecule::EntityClasses<NoncovalentBondBinding>;
using Views = Bonds::Views;

Ref view_atom_ids(PyObject* self) {
  // The pair is copied out as an array during the read, and the Python integers are made
  // afterwards.
  const std::array<AtomId, 2> ids = Views::read_at(
      self, [](const ir::Molecule& m, NoncovalentBondId id) { return m.noncovalent_bond(id).atom_ids(); });
  Ref a = to_py_uint(ids[0].value);
  Ref b = to_py_uint(ids[1].value);
  // PyTuple_Pack takes its own references, unlike PyTuple_SetItem, so a and b keep theirs and drop
  // them on return. Calling release() here would leak both integers.
  return Ref::check(PyTuple_Pack(2, a.get(), b.get()));
}

// The bond between two atoms, the pair unordered; an atom the molecule does
// not have finds nothing.
Ref views_of(PyObject* self, AtomId first, AtomId second) {
  // Views determines the Python view that is returned, and the native list type determines which
  // bonds are searched.
  return pair_lookup<Views, ir::NoncovalentBondViews>(self, first, second);
}
Ref views_incident(PyObject* self, AtomId atom) { return incident_lookup<Views, ir::NoncovalentBondViews>(self, atom); }

// ---------------------------------------------------------------- Molecule

constexpr PropertyDef kMoleculeProperties[] = {
    {"aromatic_systems", "The aromatic systems, as live views.", &molecule_aromatic_systems},
    {"multicenter_bonds", "The multicenter bonds, as live views.", &molecule_multicenter_bonds},
    {"noncovalent_bonds", "The noncovalent bonds, as live views.", &molecule_noncovalent_bonds},
};

}  // namespace

// Defined after Views, which it needs, and outside the unnamed namespace to match its declaration
// in the shared header.
Ref molecule_noncovalent_bonds(PyObject* self) { return Views::make_views(self); }

// These fill the storage that py_class and the binding's pointers refer to. Being
// constant-initialized, they are ready before any dynamic initialization runs.
constinit ClassDef noncovalent_bond_form_class = Bonds::form_def();
constinit ClassDef noncovalent_bond_update_class = Bonds::update_def();
constinit ClassDef noncovalent_bond_view_class = Views::view_def();
constinit ClassDef noncovalent_bond_views_class = Views::views_def();

// The first, empty element is the method list, so this table contributes properties alone.
constinit const MethodTable molecule_relations_table{{}, kMoleculeProperties};

}  // namespace vesk::py::aromatic
