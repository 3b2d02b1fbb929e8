// The delta and field-change classes of the eight entity families: one row
// each over the template of family_binding.hpp.

#include <string_view>
#include <tuple>
#include <type_traits>

#include "aromatic/classes.hpp"
#include "aromatic/convert.hpp"
#include "aromatic/shared.hpp"
#include "atom/convert.hpp"
#include "bond/convert.hpp"
#include "constraints/convert.hpp"
#include "delta/classes.hpp"
#include "delta/convert.hpp"
#include "delta/family_binding.hpp"
#include "delta/repr.hpp"
#include "electrons/classes.hpp"
#include "electrons/convert.hpp"
#include "num/convert.hpp"
#include "spin/convert.hpp"
#include "stereo/convert.hpp"
#include "stereo_entity/twin.hpp"
#include "vesk/ir/entity/family.hpp"

namespace vesk::py::delta {

// ---------------------------------------------------------------- value rows

// Each row: the class of the objects, their native value and a new object.
#define VESK_VALUE_ROW(Row, NativeT, Class, ToNative, Object)    \
  struct Row {                                                   \
    using Native = NativeT;                                      \
    static ClassDef& cls() { return Class; }                     \
    static Native to_native(PyObject* o) { return ToNative(o); } \
    static Ref object(const Native& v) { return Object(v); }     \
  }

// The number converters work on the wrapper num::NumFormRef and not on a bare object, so this
// function and the next adapt them to the PyObject* and Ref signatures that a value row calls.
inline ir::NumForm num_to_native(PyObject* o) { return num::to_native(num::NumFormRef{Ref::borrow(o)}); }
inline Ref num_object(const ir::NumForm& f) { return num::num_form_object(f).object; }

// One row serves several fields: charge, implicit hydrogens, lone pairs and bond order all use
// NumRow. They share its class and both conversions, and only the name given to Case tells them
// apart.
VESK_VALUE_ROW(NumRow, ir::NumForm, num::num_form_class, num_to_native, num_object);
VESK_VALUE_ROW(ElementRow, ir::ElementForm, atom::element_form_class, atom::element_form_to_native,
               atom::element_form_object);
VESK_VALUE_ROW(IsotopeMassRow, ir::IsotopeMassForm, atom::isotope_mass_form_class, atom::isotope_mass_form_to_native,
               atom::isotope_mass_form_object);
// Shared by the unpaired-electron field of atoms, covalent bonds, aromatic systems and multicenter
// bonds, so a change to its conversions reaches four families.
VESK_VALUE_ROW(UnpairedRow, ir::UnpairedElectronsForm, spin::unpaired_electrons_form_class,
               spin::unpaired_electrons_form_to_native, spin::unpaired_electrons_form_object);
// Used by aromatic systems and multicenter bonds alike.
VESK_VALUE_ROW(ElectronsRow, ir::ElectronCountsForm, electrons::electron_counts_form_class,
               electrons::electron_counts_to_native, electrons::electron_counts_object);
VESK_VALUE_ROW(KindRow, ir::NoncovalentBondKindForm, aromatic::noncovalent_bond_kind_form_class,
               aromatic::kind_form_to_native, aromatic::kind_form_object);
// Both stereo families convert their only field through this row.
VESK_VALUE_ROW(ConfigurationRow, ir::StereoConfigurationForm, stereo::stereo_configuration_form_class,
               stereo::configuration_to_native, stereo::configuration_object);

#undef VESK_VALUE_ROW

// ---------------------------------------------------------------- family rows

// The class names of a family's deltas and field changes, from its type-name
// stem: "AtomDelta", "AtomFieldChange".
inline constexpr std::string_view kDeltaWord = "Delta";
inline constexpr std::string_view kFieldChangeWord = "FieldChange";
// Joins the family table's name with a suffix at compile time, so that a family's class names are
// not spelled out again in its row.
template <ir::EntityKind K>
struct DeltaNames {
  using Native = FamilyDeltaOf<K>;
  // RowOf finds a row by going from the delta's id type back to the entity kind. If the delta and
  // the family table disagreed on that type, the lookup would reach another family's row or none,
  // so the build stops here.
  static_assert(std::is_same_v<typename Native::Id, typename ir::Family<K>::Id>);
  // The joined characters must live in a static member, because delta_name below is only a pointer
  // into them. The same holds for change_text and change_name.
  static constexpr auto delta_text = joined_text<ir::Family<K>::name, kDeltaWord>();
  static constexpr auto change_text = joined_text<ir::Family<K>::name, kFieldChangeWord>();
  static constexpr const char* delta_name = delta_text.c_str();
  static constexpr const char* change_name = change_text.c_str();
};

// The row of family K: its names and native delta from the family table; its
// own field-change cases (form field order), docstrings and classes.
template <ir::EntityKind K>
struct DeltaRow;

// The field cases come last as variadic arguments because a case such as Case<"Order", NumRow>
// contains a comma, at which the preprocessor splits; __VA_ARGS__ puts the pieces back together
// inside the tuple. The classes are returned by reference from functions, so a row can name
// ClassDef objects whose definitions further down depend on the row themselves.
#define VESK_FAMILY_ROW(Kind, DeltaClass, ChangeClass, DeltaDoc, ChangeDoc, InverseDoc, ...) \
  template <>                                                                                \
  struct DeltaRow<ir::EntityKind::Kind> : DeltaNames<ir::EntityKind::Kind> {                 \
    using Changes = std::tuple<__VA_ARGS__>;                                                 \
    static ClassDef& delta_class() { return DeltaClass; }                                    \
    static ClassDef& change_class() { return ChangeClass; }                                  \
    static constexpr const char* delta_doc = DeltaDoc;                                       \
    static constexpr const char* change_doc = ChangeDoc;                                     \
    static constexpr bool inverse_doc = InverseDoc;                                          \
  }

// The position of a case is its meaning: conversion pairs Python and native alternatives by index,
// so Charge, at index 2, becomes native alternative 2. Charge, ImplicitHydrogens and LonePairs all
// hold number forms, so swapping two of them can still compile and would then turn a change of one
// field into a change of another.
VESK_FAMILY_ROW(Atom, atom_delta_class, atom_field_change_class, "A resolved edit to one atom.",
                "An atom attribute change carrying the field's old and new forms.", true, Case<"Element", ElementRow>,
                Case<"IsotopeMass", IsotopeMassRow>, Case<"Charge", NumRow>, Case<"ImplicitHydrogens", NumRow>,
                Case<"LonePairs", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
VESK_FAMILY_ROW(Bond, bond_delta_class, bond_field_change_class, "A resolved edit to one covalent bond.",
                "A covalent-bond attribute change carrying the field's old and new forms.", true, Case<"Order", NumRow>,
                Case<"Charge", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
// With a single case the change union still is a variant, of one alternative at index 0, and takes
// the same conversion path as the larger families.
VESK_FAMILY_ROW(DativeBond, dative_bond_delta_class, dative_bond_field_change_class,
                "A resolved edit to one dative bond.",
                "A dative-bond attribute change carrying the field's old and new forms.", true, Case<"Order", NumRow>);
VESK_FAMILY_ROW(AromaticSystem, aromatic_system_delta_class, aromatic_system_field_change_class,
                "A resolved edit to one aromatic system.",
                "An aromatic-system attribute change carrying the field's old and new forms.", true,
                Case<"Electrons", ElectronsRow>, Case<"Charge", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
// The case tuple equals that of AromaticSystem, so both families have the same C++ variant type
// for their changes. What separates them at run time is the Python class, checked against
// change_class() before the variant is read.
VESK_FAMILY_ROW(MulticenterBond, multicenter_bond_delta_class, multicenter_bond_field_change_class,
                "A resolved edit to one multicenter bond.",
                "A multicenter-bond attribute change carrying the field's old and new forms.", true,
                Case<"Electrons", ElectronsRow>, Case<"Charge", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
VESK_FAMILY_ROW(NoncovalentBond, noncovalent_bond_delta_class, noncovalent_bond_field_change_class,
                "A resolved edit to one noncovalent bond.",
                "A noncovalent-bond kind change carrying the field's old and new forms.", true, Case<"Kind", KindRow>);
VESK_FAMILY_ROW(StereoAtom, stereo_atom_delta_class, stereo_atom_field_change_class,
                "A resolved edit to one atom-centered stereo element.",
                "A stereo-atom configuration change carrying the field's old and new forms.", true,
                Case<"Configuration", ConfigurationRow>);
// The false makes Tables pick the empty docstring for the delta's inverse method; the field
// change's inverse keeps its text.
VESK_FAMILY_ROW(StereoBond, stereo_bond_delta_class, stereo_bond_field_change_class,
                "A resolved edit to one bond-centered stereo element.",
                "A stereo-bond configuration change carrying the field's old and new forms.", false,
                Case<"Configuration", ConfigurationRow>);

#undef VESK_FAMILY_ROW

// The two union classes of a row.
template <class R>
struct Specs {
  using T = Tables<R, R::inverse_doc>;
  // This is a template argument of union_classes below, and being constexpr it needs constant
  // names, docstrings and tables too. That is why the row members and Tables are constexpr
  // throughout.
  static constexpr ClassDef delta{
      .name = R::delta_name, .doc = R::delta_doc, .compare = Compare::EqNegateProtocol, .tables = T::delta_tables};
  static constexpr ClassDef change{
      .name = R::change_name, .doc = R::change_doc, .compare = Compare::EqNegateProtocol, .tables = T::change_tables};
};

// The row of a native family delta, and of a native field change.
template <class N>
using RowOf = DeltaRow<ir::FamilyOf<typename N::Id>::kind>;
// Finds the family of a native field change by comparing N with the FieldChange type of every kind
// from 0 to entity_kind_count - 1 and keeping the kind that matches. The types must differ between
// families: if two were the same, the later kind would win and the earlier family's changes would
// get the wrong class.
template <class N>
inline constexpr ir::EntityKind kChangeKind = []<std::size_t... I>(std::index_sequence<I...>) {
  // Stays at the kind with value zero when no family matches, so N must be the FieldChange of one
  // of the families.
  ir::EntityKind out{};
  ((std::is_same_v<N, typename FamilyDeltaOf<static_cast<ir::EntityKind>(I)>::FieldChange>
        ? (out = static_cast<ir::EntityKind>(I), 0)
        : 0),
   ...);
  return out;
}(std::make_index_sequence<ir::entity_kind_count>{});
// For StereoBondFieldChange the search yields EntityKind::StereoBond, hence the StereoBond row,
// although StereoAtom has an equal list of cases.
template <class N>
using RowOfChange = DeltaRow<kChangeKind<N>>;

}  // namespace vesk::py::delta

namespace vesk::py::delta {

// The delta and field-change union classes of family K, and the registration
// of their variants' reprs.
template <ir::EntityKind K, ClassDef* DeltaClass, ClassDef* ChangeClass>
struct FamilyUnionClasses {
  using R = DeltaRow<K>;
  using Delta = union_classes<typename DeltaOf<R>::Value, Specs<R>::delta, DeltaClass>;
  using Change = union_classes<typename ChangeOf<R>::Value, Specs<R>::change, ChangeClass>;
  // Hooks the shared repr functions onto the variant classes of both unions. They can serve every
  // variant because each looks up the active alternative when it is called.
  static bool print_variants() {
    // The && short-circuits, so the change variants are registered only after the delta
    // registration has returned true.
    return print_variants_with<Delta>(&DeltaOf<R>::repr) && print_variants_with<Change>(&ChangeOf<R>::repr);
  }
};

// Order matters in the expansion. The alias takes the addresses of the two ClassDef objects, which
// therefore need an earlier declaration. constinit has them initialized before any dynamic
// initializer runs, including the constant that ends the macro. That constant exists for the side
// effect of its initializer, which registers the reprs at load time, so it must stay even though
// nothing reads it.
#define VESK_FAMILY_CLASSES(Kind, DeltaClass, ChangeClass)                                   \
  using Kind##Classes = FamilyUnionClasses<ir::EntityKind::Kind, &DeltaClass, &ChangeClass>; \
  constinit ClassDef DeltaClass = Kind##Classes::Delta::base_def();                          \
  constinit ClassDef ChangeClass = Kind##Classes::Change::base_def();                        \
  [[maybe_unused]] const bool k##Kind##Printed = Kind##Classes::print_variants();

// Expands to the alias AtomClasses, the definitions of atom_delta_class and
// atom_field_change_class, and the constant kAtomPrinted.
VESK_FAMILY_CLASSES(Atom, atom_delta_class, atom_field_change_class)
VESK_FAMILY_CLASSES(Bond, bond_delta_class, bond_field_change_class)
VESK_FAMILY_CLASSES(DativeBond, dative_bond_delta_class, dative_bond_field_change_class)
VESK_FAMILY_CLASSES(AromaticSystem, aromatic_system_delta_class, aromatic_system_field_change_class)
VESK_FAMILY_CLASSES(MulticenterBond, multicenter_bond_delta_class, multicenter_bond_field_change_class)
VESK_FAMILY_CLASSES(NoncovalentBond, noncovalent_bond_delta_class, noncovalent_bond_field_change_class)
VESK_FAMILY_CLASSES(StereoAtom, stereo_atom_delta_class, stereo_atom_field_change_class)
VESK_FAMILY_CLASSES(StereoBond, stereo_bond_delta_class, stereo_bond_field_change_class)

#undef VESK_FAMILY_CLASSES

// ---------------------------------------------------------------- conversions

template <class N>
ClassDef& family_delta_class() {
  // The path is N to N::Id to the entity kind to the row; no search is needed, since the id type
  // alone fixes the family.
  return RowOf<N>::delta_class();
}
template <class N>
ClassDef& field_change_class() {
  // A field change is looked up by its own type through kChangeKind and not by an id.
  return RowOfChange<N>::change_class();
}
template <class N>
N family_delta_to_native(PyObject* obj) {
  // DeltaOf checks the object's class before it reads the variant, so an object of another
  // family's delta class does not get as far as the conversion.
  return DeltaOf<RowOf<N>>::to_native(obj);
}
template <class N>
Ref family_delta_object(const N& d) {
  // Each call builds a new Python object; converting the same native delta twice gives two objects
  // that compare by value.
  return DeltaOf<RowOf<N>>::object(d);
}
template <class N>
N field_change_to_native(PyObject* obj) {
  // Reads both value objects of the change anew, so the result reflects their state at the time of
  // the call.
  return ChangeOf<RowOfChange<N>>::to_native(obj);
}
template <class N>
Ref field_change_object(const N& c) {
  // Creates the change object and, inside it, new objects for the old and the new form.
  return ChangeOf<RowOfChange<N>>::object(c);
}

// Instantiated once here for the eight families (the stereo twins share one
// native field-change shape but not its type).
#define VESK_FAMILY_CONVERSIONS(Kind)                                                                                  \
  template ClassDef& family_delta_class<FamilyDeltaOf<ir::EntityKind::Kind>>();                                        \
  template ClassDef& field_change_class<FamilyDeltaOf<ir::EntityKind::Kind>::FieldChange>();                           \
  template FamilyDeltaOf<ir::EntityKind::Kind> family_delta_to_native<FamilyDeltaOf<ir::EntityKind::Kind>>(PyObject*); \
  template Ref family_delta_object<FamilyDeltaOf<ir::EntityKind::Kind>>(const FamilyDeltaOf<ir::EntityKind::Kind>&);   \
  template FamilyDeltaOf<ir::EntityKind::Kind>::FieldChange                                                            \
  field_change_to_native<FamilyDeltaOf<ir::EntityKind::Kind>::FieldChange>(PyObject*);                                 \
  template Ref field_change_object<FamilyDeltaOf<ir::EntityKind::Kind>::FieldChange>(                                  \
      const FamilyDeltaOf<ir::EntityKind::Kind>::FieldChange&);

// The function templates above are defined in this source file only, so other users link against
// these instantiations. A family left out of the list would compile there and fail at link time.
VESK_FAMILY_CONVERSIONS(Atom)
VESK_FAMILY_CONVERSIONS(Bond)
VESK_FAMILY_CONVERSIONS(DativeBond)
VESK_FAMILY_CONVERSIONS(AromaticSystem)
VESK_FAMILY_CONVERSIONS(MulticenterBond)
VESK_FAMILY_CONVERSIONS(NoncovalentBond)
VESK_FAMILY_CONVERSIONS(StereoAtom)
VESK_FAMILY_CONVERSIONS(StereoBond)

#undef VESK_FAMILY_CONVERSIONS

}  // namespace vesk::py::delta

// The edit classes convert their field changes through PyConv.
static_assert(vesk::py::FromPy<vesk::ir::AtomFieldChange> && vesk::py::ToPy<vesk::ir::StereoBondFieldChange>);
