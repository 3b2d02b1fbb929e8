// AromaticSystemForm, MulticenterBondForm and their updates, views and view
// lists: the twin electron-system families as instances of the entity
// classes, each with its docstrings (the twins' differ in words and line
// breaks), and what the twins share written once: their fields,
// constructors, checked write, members and the lookups by members.
//
// The electron counts are positional to the members the molecule stores, so a
// write through a view or `views[i] = form` refuses a literal vector of
// another length than the member count (ValueError with the integrity
// check's text) before the molecule is touched.

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "aromatic/constraints.hpp"
#include "aromatic/convert.hpp"
#include "aromatic/shared.hpp"
#include "electrons/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/entity_classes.hpp"
#include "spin/convert.hpp"
#include "vesk/ir/entity/electron_system.hpp"
#include "vesk/ir/molecule/integrity.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/aromatic_system.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
// Exposes two electron-system families, aromatic systems and multicenter bonds, to Python from one
// shared template. A row struct per family supplies docstrings, class storage and access to that
// family's relations; ElectronSystem<Row> adds the fields, constructors, write check and member
// lookups, and its Binding joins both halves. molecule::EntityClasses turns the Binding into the
// form, update, view and view-list definitions, which are stored in the ClassDef objects at the
// end. A write through a view goes through Binding::write, which edits a copy of the stored form
// and compares its electron vector with the member count before storing it.
py::ClassDef& py_class(std::type_identity<AromaticSystemForm>) { return py::aromatic::aromatic_system_form_class; }
py::ClassDef& py_class(std::type_identity<AromaticSystemUpdate>) { return py::aromatic::aromatic_system_update_class; }
py::ClassDef& py_class(std::type_identity<MulticenterBondForm>) { return py::aromatic::multicenter_bond_form_class; }
py::ClassDef& py_class(std::type_identity<MulticenterBondUpdate>) {
  return py::aromatic::multicenter_bond_update_class;
}
}  // namespace vesk::ir

namespace vesk::py::aromatic {

namespace {

// Goes through ElectronCountsLike, so field assignment accepts the same inputs as the
// constructors, which take that type too. The plain function signature lets it serve as a template
// argument of MemberField.
ir::ElectronCountsForm electrons_from_py(PyObject* o) {
  return PyConv<electrons::ElectronCountsLike>::from_py(o).value;
}
Ref electrons_to_py(const ir::ElectronCountsForm& f) { return electrons::electron_counts_object(f); }

// ---------------------------------------------------------------- the families: docstrings and own members

struct AromaticSystemBinding : molecule::EntityFamily<ir::EntityKind::AromaticSystem>,
                               molecule::EntityText<notation::AromaticSystemFamily> {
  using Tag = ir::AromaticSystemTag;
  static constexpr const char* item_name = "system";
  // views_of searches the set returned here, so it must be the set of the same family as Tag and
  // NativeViews.
  static const ir::AromaticSystemSet& relations(const ir::Molecule& m) { return m.aromatic_systems(); }
  using NativeViews = ir::AromaticSystemViews;
  // The address is a constant even though the ClassDef itself is defined at the end of the file;
  // view_def() and views_def() fill these two objects.
  static constexpr ClassDef* view_storage = &aromatic_system_view_class;
  static constexpr ClassDef* views_storage = &aromatic_system_views_class;

  static constexpr Text form_sig{
      "AromaticSystemForm(electrons, *, charge=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text form_doc{
      "An aromatic system: a positional per-member-atom `electrons` vector, charge,\n"
      "unpaired electrons, and aromatic-system-scope constraints. The member atoms are\n"
      "the participants of the owning molecule's aromatic relation (the view half); the\n"
      "`electrons` vector is positional, aligned to that atom order."};
  static constexpr Text parse_doc{
      "Parse an aromatic-system-DSL string (e.g. `\"[1,1,1]#e6\"`) into an `AromaticSystemForm`."};
  static constexpr Text copy_doc{""};
  static constexpr const char* form_constraints_doc =
      "The system's constraints as a live handle onto this system: reads borrow the\n"
      "current state, mutators write through to the system in place.";
  static constexpr Text update_sig{
      "AromaticSystemUpdate(*, electrons=None, charge=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text update_doc{"Attribute updates for an aromatic system."};
  static constexpr Text update_parse_doc{"Parse an aromatic-system-update DSL string into an `AromaticSystemUpdate`."};
  static constexpr const char* view_doc =
      "A view of one aromatic system within a molecule: a handle to the molecule plus the\n"
      "system's index. Field reads rebuild a transient native view of the system; the\n"
      "molecule is never copied. The member atom indices are read-only topology; the\n"
      "electrons, charge, unpaired electrons and constraints are the mutable system value.";
  static constexpr const char* views_doc = "The aromatic systems of a molecule, indexed by integer position.";
  static constexpr const char* atom_ids_doc =
      "The member atom indices (read-only — participants are topology, not part of\n"
      "the system value).";
  static constexpr const char* view_constraints_doc =
      "The system's constraints as a live handle onto the molecule: reads borrow the\n"
      "current state, mutators write through to the system in place.";
  static constexpr Text view_asdict_doc{
      "The value fields as a dict keyed by field name; values are Python objects —\n"
      "symmetric with `AromaticSystemForm.asdict`, read through the view."};
  static constexpr Text of_doc{"The aromatic system whose member atom set equals `atoms`, or `None`."};
  static constexpr Text incident_doc{"The aromatic systems `atom` is a member of."};
};

// Has the same member names as AromaticSystemBinding because ElectronSystem reads Tag, relations,
// NativeViews and the docstrings by name. A member that the template starts to use has to be added
// to both rows.
struct MulticenterBondBinding : molecule::EntityFamily<ir::EntityKind::MulticenterBond>,
                                molecule::EntityText<notation::MulticenterBondFamily> {
  using Tag = ir::MulticenterBondTag;
  static constexpr const char* item_name = "bond";
  static const ir::MulticenterBondSet& relations(const ir::Molecule& m) { return m.multicenter_bonds(); }
  using NativeViews = ir::MulticenterBondViews;
  static constexpr ClassDef* view_storage = &multicenter_bond_view_class;
  static constexpr ClassDef* views_storage = &multicenter_bond_views_class;

  static constexpr Text form_sig{
      "MulticenterBondForm(electrons, *, charge=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text form_doc{
      "A multicenter bond: a positional per-member-atom `electrons` vector, charge,\n"
      "unpaired electrons, and multicenter-bond-scope constraints. The member atoms are\n"
      "the participants of the owning molecule's multicenter relation (the view half); the\n"
      "`electrons` vector is positional, aligned to that atom order."};
  static constexpr Text parse_doc{
      "Parse a multicenter-bond-DSL string (e.g. `\"[1,1,1]#e6\"`) into a `MulticenterBondForm`."};
  static constexpr Text copy_doc{""};
  static constexpr const char* form_constraints_doc =
      "The bond's constraints as a live handle onto this bond: reads borrow the\n"
      "current state, mutators write through to the bond in place.";
  static constexpr Text update_sig{
      "MulticenterBondUpdate(*, electrons=None, charge=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text update_doc{"Attribute updates for a multicenter bond."};
  static constexpr Text update_parse_doc{"Parse a multicenter-bond-update DSL string into a `MulticenterBondUpdate`."};
  static constexpr const char* view_doc =
      "A view of one multicenter bond within a molecule: a handle to the molecule plus the\n"
      "bond's index. Field reads rebuild a transient native view of the bond; the molecule\n"
      "is never copied. The member atom indices are read-only topology; the electrons,\n"
      "charge, unpaired electrons and constraints are the mutable bond value.";
  static constexpr const char* views_doc = "The multicenter bonds of a molecule, indexed by integer position.";
  static constexpr const char* atom_ids_doc =
      "The member atom indices (read-only — participants are topology, not part of\n"
      "the bond value).";
  static constexpr const char* view_constraints_doc =
      "The bond's constraints as a live handle onto the molecule: reads borrow the\n"
      "current state, mutators write through to the bond in place.";
  static constexpr Text view_asdict_doc{
      "The value fields as a dict keyed by field name; values are Python objects —\n"
      "symmetric with `MulticenterBondForm.asdict`, read through the view."};
  static constexpr Text of_doc{"The multicenter bond whose member atom set equals `atoms`, or `None`."};
  static constexpr Text incident_doc{"The multicenter bonds `atom` is a member of."};
};

// ---------------------------------------------------------------- what the twins share

template <class Row>
struct ElectronSystem {
  using Form = ir::ElectronSystemForm<typename Row::Tag>;
  using Update = ir::ElectronSystemUpdate<typename Row::Tag>;
  using Set = typename Form::Constraints;
  using Id = typename Row::Id;

  // ValueError when a literal electron vector does not fit the members.
  static void check_electrons(const Form& f, std::size_t members, Id id) {
    // counts() gives null when the form holds no literal vector, and then there is no length to
    // compare. A literal [1,1] for three members fails with 2 against 3, and an empty literal
    // vector fails as well, with 0 against 3.
    const std::vector<std::int64_t>* counts = f.electrons.counts();
    if (counts == nullptr || counts->size() == members) return;
    // The native error is built for its message alone and is not thrown itself. The given length
    // comes before the member count; both are plain sizes, so exchanging them would still compile
    // and would turn the message round.
    const ir::MoleculeIntegrityError e{
        ir::MoleculeIntegrityError::ElectronCountLength{ir::Entity(id), counts->size(), members}};
    raise(PyExc_ValueError, e.message());
  }

  // These three are declared ahead of Binding, whose property and method tables take their
  // addresses. Their bodies follow the struct and use Views, which is itself built from Binding.
  static Ref view_atom_ids(PyObject* self);
  static Ref views_of(PyObject* self, std::vector<std::uint32_t> atoms);
  static Ref views_incident(PyObject* self, AtomId atom);

  // A field that the update leaves unset reads as None, through optional_object.
  static Ref update_electrons(const Update& u) { return optional_object(u.electrons, &electrons_to_py); }
  static Ref update_charge(const Update& u) { return optional_object(u.charge, &num_to_py); }
  // Takes the Python object, unlike its two siblings, and extracts the native update itself. The
  // field goes straight to the spin converter instead of through optional_object, so that
  // converter decides which object stands for it.
  static Ref update_unpaired_electrons(PyObject* self) {
    return spin::unpaired_electrons_update_object(value<Update>(self).unpaired_electrons);
  }

  // Inherits the row, so EntityClasses finds the family's texts and the shared members in a single
  // type.
  struct Binding : Row {
    // Position carries the meaning: with atom_ids (4, 7, 9), the counts [2,0,1] put 2 on atom 4, 0
    // on atom 7 and 1 on atom 9.
    static constexpr Text electrons_doc{"The per-member-atom electron counts (positional, aligned to `atom_ids`)."};
    using Fields =
        std::tuple<MemberField<"electrons", &Form::electrons, &electrons_from_py, &electrons_to_py, electrons_doc>,
                   MemberField<"charge", &Form::charge, &num_from_py, &num_to_py, "">,
                   MemberField<"unpaired_electrons", &Form::unpaired_electrons,
                               &spin::unpaired_electrons_form_to_native, &spin::unpaired_electrons_form_object, "">>;
    // The change is made on a copy, checked against the members, then stored:
    // a refused write leaves the molecule as it was.
    template <class Fn>
    static void write(ir::Molecule& m, Id id, Fn& fn) {
      // The view supplies both the current form and the member list. Its last use is the check,
      // before the molecule is changed.
      const auto v = Row::Fam::view(m, id);
      Form f = *v.form;
      // fn may change whichever field it likes, so the length check runs after it on every write,
      // not just when electrons are assigned. If fn throws, only the local copy has been touched.
      fn(f);
      check_electrons(f, v.members.size(), id);
      // Replaces the whole stored form. The copy is moved from, so Fam::write must call this
      // function no more than once.
      Row::Fam::write(m, id, [&](Form& stored) { stored = std::move(f); });
    }

    // Electrons are required; an argument left out keeps what Form::new_ set up. The vector's
    // length is not checked here because a free-standing form has no members: a form with [1,1]
    // can be built, and is refused when it is written to a system of three atoms.
    static Form form_new(electrons::ElectronCountsLike electrons, std::optional<num::NumLike> charge,
                         std::optional<spin::UnpairedArg> unpaired_electrons, std::optional<Set> constraints) {
      Form f = Form::new_(std::move(electrons.value));
      if (charge) f.charge = num::to_native(charge->value);
      if (unpaired_electrons) f.unpaired_electrons = std::move(unpaired_electrons->value);
      if (constraints) f.constraints = std::move(*constraints);
      return f;
    }
    // Each argument left out leaves its field as a new Update has it. With only a charge given,
    // u.charge is set and the electrons property reads None. As in form_new, the vector's length
    // is not compared with anything, since an update does not know its target.
    static Update update_new(std::optional<electrons::ElectronCountsLike> electrons, std::optional<num::NumLike> charge,
                             std::optional<spin::UnpairedUpdateArg> unpaired_electrons,
                             std::optional<Set> constraints) {
      Update u;
      if (electrons) u.electrons = std::move(electrons->value);
      if (charge) u.charge = num::to_native(charge->value);
      if (unpaired_electrons) u.unpaired_electrons = std::move(unpaired_electrons->value);
      if (constraints) u.constraints = std::move(*constraints);
      return u;
    }
    static constexpr PropertyDef update_properties[] = {
        prop<"electrons", "", &update_electrons>(),
        prop<"charge", "", &update_charge>(),
        prop<"unpaired_electrons", "", &update_unpaired_electrons>(),
    };

    // The entry names just a getter. Members are topology, and the electron vector is aligned to
    // them by position.
    static constexpr PropertyDef view_properties[] = {{"atom_ids", Row::atom_ids_doc, &view_atom_ids}};
    // The two lookups take their atoms differently: views_of gets raw integers and wraps each as
    // an AtomId itself, while views_incident receives an AtomId already converted.
    static constexpr MethodEntry views_methods[] = {
        def<"of($self, atoms)", Row::of_doc, &views_of>(),
        def<"incident($self, atom)", Row::incident_doc, &views_incident>(),
    };
    static constexpr MethodTable views_extra{views_methods};
  };
  using Classes = molecule::EntityClasses<Binding>;
  using Views = typename Classes::Views;
};

template <class Row>
Ref ElectronSystem<Row>::view_atom_ids(PyObject* self) {
  // The ids are copied into a vector inside read_at. The Python objects are created after it
  // returns, so an allocation that sets off a garbage collection does not happen in the middle of
  // reading the molecule.
  const std::vector<AtomId> ids =
      Views::read_at(self, [](const ir::Molecule& m, Id id) { return Row::Fam::view(m, id).atom_ids(); });
  Ref out = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(ids.size())));
  // PyTuple_SetItem takes over the reference it is given, even when it fails, hence release(). If
  // a later conversion fails, out still owns the partly filled tuple and frees it; the empty slots
  // are null, which tuple deallocation accepts.
  for (std::size_t i = 0; i < ids.size(); ++i)
    check_status(PyTuple_SetItem(out.get(), static_cast<Py_ssize_t>(i), to_py_uint(ids[i].value).release()));
  return out;
}

// The system whose members are `atoms` as a set: the incidence list of the
// first atom given is searched; an atom the molecule does not have finds
// nothing.
template <class Row>
Ref ElectronSystem<Row>::views_of(PyObject* self, std::vector<std::uint32_t> atoms) {
  // The search yields a plain id, and the Python view is made from it after the read has ended.
  const std::optional<Id> id = read_views_owner<Views>(self, [&](const ir::Molecule& m) -> std::optional<Id> {
    std::vector<NodeId> nodes;
    nodes.reserve(atoms.size());
    for (std::uint32_t a : atoms) {
      // Each index is tested before atom_node is asked for its node. One unknown atom ends the
      // whole lookup with no match, so the caller gets None and not an error, even if the other
      // atoms form a system.
      if (!is_atom_of(m, AtomId(a))) return std::nullopt;
      nodes.push_back(ir::detail::atom_node(m, AtomId(a)));
    }
    const auto r = Row::relations(m).find_by_participants(std::span<const NodeId>(nodes));
    if (!r) return std::nullopt;
    // The relation id and the entity id are separate types that carry the same number, so the
    // value is rewrapped.
    return Id(r->value);
  });
  // The view is made on the list's owner, the same molecule the id was found in, because an id has
  // no meaning for another molecule.
  return id ? Views::make_view(Views::owner_of(value<typename Views::ViewsValue>(self).owner), *id) : none();
}

// The native list type in the row selects the family that the shared lookup searches.
template <class Row>
Ref ElectronSystem<Row>::views_incident(PyObject* self, AtomId atom) {
  return incident_lookup<Views, typename Row::NativeViews>(self, atom);
}

using AromaticSystems = ElectronSystem<AromaticSystemBinding>;
using MulticenterBonds = ElectronSystem<MulticenterBondBinding>;

}  // namespace

// constinit forces these definitions to be constant-initialized. Other translation units can
// therefore take them through py_class during their own start-up without depending on
// initialization order.
constinit ClassDef aromatic_system_form_class = AromaticSystems::Classes::form_def();
constinit ClassDef aromatic_system_update_class = AromaticSystems::Classes::update_def();
constinit ClassDef aromatic_system_view_class = AromaticSystems::Views::view_def();
constinit ClassDef aromatic_system_views_class = AromaticSystems::Views::views_def();

constinit ClassDef multicenter_bond_form_class = MulticenterBonds::Classes::form_def();
constinit ClassDef multicenter_bond_update_class = MulticenterBonds::Classes::update_def();
constinit ClassDef multicenter_bond_view_class = MulticenterBonds::Views::view_def();
constinit ClassDef multicenter_bond_views_class = MulticenterBonds::Views::views_def();

// These two sit outside the unnamed namespace because the property table of Molecule, which takes
// their addresses, is in another source file.
Ref molecule_aromatic_systems(PyObject* self) { return AromaticSystems::Views::make_views(self); }
Ref molecule_multicenter_bonds(PyObject* self) { return MulticenterBonds::Views::make_views(self); }

}  // namespace vesk::py::aromatic
