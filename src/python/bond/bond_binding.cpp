// BondForm, BondUpdate and the bond views: one bond's value, a partial change
// to it, and the live handles on the bonds of a Molecule object
// (Molecule.bonds); the bond instance of the entity classes, with the bond's
// constructors, its ends and its lookup by ends.

#include <optional>
#include <tuple>
#include <utility>

#include "bond/constraints.hpp"
#include "bond/convert.hpp"
#include "molecule/classes.hpp"
#include "molecule/entity_classes.hpp"
#include "num/convert.hpp"
#include "spin/convert.hpp"
#include "vesk/ir/entity/bond.hpp"
#include "vesk/ir/molecule/molecule.hpp"
#include "vesk/ir/molecule/views.hpp"
#include "vesk/notation/bond.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"
#include "vesk/py/lookup.hpp"

namespace vesk::ir {
// Maps the native BondForm to its Python class. It is placed in vesk::ir so that
// argument-dependent lookup on the native type finds it; the class object is defined at the end of
// this file.
py::ClassDef& py_class(std::type_identity<BondForm>) { return py::bond::bond_form_class; }
py::ClassDef& py_class(std::type_identity<BondUpdate>) { return py::bond::bond_update_class; }
}  // namespace vesk::ir

namespace vesk::py::bond {
namespace {

// Accepts what NumLike accepts and then converts to the native number form. The Fields entries for
// order and charge use it together with num_to_py.
ir::NumForm num_from_py(PyObject* o) { return num::to_native(PyConv<num::NumLike>::from_py(o).value); }
Ref num_to_py(const ir::NumForm& f) { return num::num_form_object(f).object; }
ir::UnpairedElectronsForm unpaired_from_py(PyObject* o) { return PyConv<spin::UnpairedArg>::from_py(o).value; }

// ---------------------------------------------------------------- the bond's own members

Ref view_atom_ids(PyObject* self);
// Declared ahead, like view_atom_ids, because the tables in BondBinding need their addresses while
// their bodies need Bonds, which is itself built from BondBinding.
Ref views_of(PyObject* self, AtomId first, AtomId second);

// Leaves everything but the order as a default BondForm has it. The named shapes and form_new all
// start here, so they share the same defaults.
ir::BondForm form_of_order(ir::NumForm order) {
  ir::BondForm f;
  f.order = std::move(order);
  return f;
}
ir::BondForm form_single() { return form_of_order(ir::NumForm::lit(1)); }
ir::BondForm form_double() { return form_of_order(ir::NumForm::lit(2)); }
ir::BondForm form_triple() { return form_of_order(ir::NumForm::lit(3)); }
ir::BondForm form_quadruple() { return form_of_order(ir::NumForm::lit(4)); }
// Differs from form_single only by the added constraint: the order is 1 in both, so code that
// looks at the order alone cannot tell an aromatic bond from a single one.
ir::BondForm form_aromatic() {
  ir::BondForm f = form_of_order(ir::NumForm::lit(1));
  f.constraints.set(ir::BondConstraintForm(ir::BondConstraintFamily::Aromatic{ir::BooleanForm::lit(true)}));
  return f;
}

// None stands for a field the update leaves unchanged. A charge set to 0 is present and comes back
// as a number form, not as None.
Ref optional_num(const std::optional<ir::NumForm>& v) { return v ? num_to_py(*v) : none(); }
Ref update_order(const ir::BondUpdate& u) { return optional_num(u.order); }
Ref update_charge(const ir::BondUpdate& u) { return optional_num(u.charge); }
Ref update_unpaired_electrons(const ir::BondUpdate& u) {
  return spin::unpaired_electrons_update_object(u.unpaired_electrons);
}

// Gives molecule::EntityClasses the bond's part, all of it static. EntityText is the base tied to
// notation::BondFamily, which is why no parse or text functions are written out here as they are
// for atoms. A new scalar field needs an entry in Fields, a parameter in form_new and update_new,
// a row in update_properties and a place in both signature texts.
struct BondBinding : molecule::EntityFamily<ir::EntityKind::Bond>, molecule::EntityText<notation::BondFamily> {
  static constexpr const char* item_name = "bond";
  using Fields = std::tuple<MemberField<"order", &ir::BondForm::order, &num_from_py, &num_to_py, "">,
                            MemberField<"charge", &ir::BondForm::charge, &num_from_py, &num_to_py, "">,
                            MemberField<"unpaired_electrons", &ir::BondForm::unpaired_electrons, &unpaired_from_py,
                                        &spin::unpaired_electrons_form_object, "">>;

  static ir::BondForm form_new(num::NumLike order, std::optional<num::NumLike> charge,
                               std::optional<spin::UnpairedArg> unpaired_electrons,
                               std::optional<ir::BondConstraintsForm> constraints) {
    // The order is the one required argument and so is converted without a test. The others
    // overwrite a default only when they were given.
    ir::BondForm f = form_of_order(num::to_native(order.value));
    if (charge) f.charge = num::to_native(charge->value);
    if (unpaired_electrons) f.unpaired_electrons = std::move(unpaired_electrons->value);
    // Takes the place of the whole default set; nothing is merged.
    if (constraints) f.constraints = std::move(*constraints);
    return f;
  }
  static ir::BondUpdate update_new(std::optional<num::NumLike> order, std::optional<num::NumLike> charge,
                                   std::optional<spin::UnpairedUpdateArg> unpaired_electrons,
                                   std::optional<ir::BondConstraintsForm> constraints) {
    // No order is assumed here, in contrast to form_new: an update given only charge=-1 leaves the
    // order field empty, so the order of the bond it is applied to is not touched.
    ir::BondUpdate u;
    if (order) u.order = num::to_native(order->value);
    if (charge) u.charge = num::to_native(charge->value);
    if (unpaired_electrons) u.unpaired_electrons = std::move(unpaired_electrons->value);
    if (constraints) u.constraints = std::move(*constraints);
    return u;
  }
  static constexpr PropertyDef update_properties[] = {
      prop<"order", "", &update_order>(),
      prop<"charge", "", &update_charge>(),
      prop<"unpaired_electrons", "", &update_unpaired_electrons>(),
  };

  // Kept apart from Fields because the ends belong to the molecule's topology. BondForm has no
  // such field, so this row exists on the view class alone and has a getter but no setter.
  static constexpr PropertyDef view_properties[] = {
      {"atom_ids",
       "The two atom indices incident to this bond (read-only — endpoints are\n"
       "topology, not part of the bond value).",
       &view_atom_ids},
  };
  static constexpr MethodEntry views_methods[] = {
      def<"of($self, first, second)", "The bond between atoms `first` and `second`, or `None`.", &views_of>(),
  };
  static constexpr MethodTable views_extra{views_methods};
  // Constructors called on the class: their signatures have no $self, unlike that of the of method
  // above, and the functions behind them take no arguments.
  static constexpr MethodEntry form_methods[] = {
      def<"single()", "Construct the canonical `:single` bond shape.", &form_single>(),
      def<"double()", "Construct the canonical `:double` bond shape.", &form_double>(),
      def<"triple()", "Construct the canonical `:triple` bond shape.", &form_triple>(),
      def<"quadruple()", "Construct the canonical `:quadruple` bond shape.", &form_quadruple>(),
      def<"aromatic()",
          "Construct the canonical `:aromatic` shape: an order-1 localized bond\n"
          "carrying the aromatic constraint, not an aromatic bond order.",
          &form_aromatic>(),
  };
  // Only the addresses are used, so it does not matter that the two objects are defined after this
  // struct and from definitions computed out of it.
  static constexpr ClassDef* view_storage = &bond_view_class;
  static constexpr ClassDef* views_storage = &bond_views_class;

  static constexpr const char* view_doc =
      "A view of one bond within a molecule: a handle to the molecule plus the bond's\n"
      "index. Field reads rebuild the transient native view of the bond; the molecule\n"
      "is never copied.";
  static constexpr const char* views_doc = "The bonds of a molecule, indexed by integer position.";
  static constexpr const char* view_constraints_doc =
      "The bond's constraints as a live handle onto the molecule: reads borrow the\n"
      "current state, mutators write through to the bond in place.";
  static constexpr Text view_asdict_doc{
      "The fields as a dict keyed by field name; values are Python objects —\n"
      "symmetric with `BondForm.asdict`, read through the view."};
  // Keep in step with the parameters of form_new; the star makes everything after order
  // keyword-only.
  static constexpr Text form_sig{"BondForm(order, *, charge=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text form_doc{"A bond: order, charge, unpaired electrons, and bond-scope constraints."};
  static constexpr const char* form_constraints_doc =
      "The bond's constraints as a live handle onto this bond: reads borrow the\n"
      "current state, mutators write through to the bond in place.";
  static constexpr Text parse_doc{"Parse a bond-DSL string (e.g. `\"2#c-1\"`) into a `BondForm`."};
  static constexpr Text update_sig{"BondUpdate(*, order=None, charge=None, unpaired_electrons=None, constraints=None)"};
  static constexpr Text update_doc{"Attribute updates for a localized bond."};
  static constexpr Text update_parse_doc{"Parse a bond-update DSL string into a `BondUpdate`."};
};
using Bonds = molecule::EntityClasses<BondBinding>;

Ref view_atom_ids(PyObject* self) {
  // read_at resolves the view to its molecule and bond index and passes both to the lambda. The
  // ends are kept in a local so that no Python object is created inside the callback.
  const auto ids = Bonds::Views::read_at(self, [](const ir::Molecule& m, BondId id) { return m.bond(id).atom_ids(); });
  // PyTuple_Pack takes its own reference to each item, so the temporary Ref objects may drop
  // theirs at the end of this statement. The order of the pair is the one atom_ids gives.
  return Ref::check(PyTuple_Pack(2, PyConv<AtomId>::to_py(ids[0]).get(), PyConv<AtomId>::to_py(ids[1]).get()));
}
Ref views_of(PyObject* self, AtomId first, AtomId second) {
  // The Python type and the native ir::BondViews are both named so that the shared pair_lookup can
  // search the bonds and wrap a hit as a bond view.
  return pair_lookup<Bonds::Views, ir::BondViews>(self, first, second);
}

Ref molecule_bonds(PyObject* self) { return Bonds::Views::make_views(self); }
// Also carries dative_bonds, whose getter comes from another header, so the one bond table gives
// Molecule both properties.
constexpr PropertyDef kMoleculeProperties[] = {
    {"bonds", "The bonds, as live views.", &molecule_bonds},
    {"dative_bonds", "The dative bonds, as live views.", &molecule_dative_bonds},
};

}  // namespace

// constinit requires these definitions to be computed at compile time, so the addresses stored in
// BondBinding lead to finished class objects from program start.
constinit ClassDef bond_form_class = Bonds::form_def();
constinit ClassDef bond_update_class = Bonds::update_def();
constinit ClassDef bond_view_class = Bonds::Views::view_def();
constinit ClassDef bond_views_class = Bonds::Views::views_def();

// The first member is the method list, left empty because Molecule gains only properties from this
// table.
constinit const MethodTable molecule_bonds_table{{}, kMoleculeProperties};

}  // namespace vesk::py::bond
