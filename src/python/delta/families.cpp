// The delta and field-change classes of the eight entity families: one row
// each over the template of family_binding.hpp.

#include <string_view>
#include <tuple>
#include <type_traits>

#include "aromatic/classes.hpp"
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

// The forms a delta holds as read-only copies convert through their classes.
namespace vesk::ir {
py::ClassDef& py_class(std::type_identity<AromaticSystemForm>);
py::ClassDef& py_class(std::type_identity<MulticenterBondForm>);
py::ClassDef& py_class(std::type_identity<NoncovalentBondForm>);
}  // namespace vesk::ir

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

inline ir::NumForm num_to_native(PyObject* o) { return num::to_native(num::NumFormRef{Ref::borrow(o)}); }
inline Ref num_object(const ir::NumForm& f) { return num::num_form_object(f).object; }

VESK_VALUE_ROW(NumRow, ir::NumForm, num::num_form_class, num_to_native, num_object);
VESK_VALUE_ROW(ElementRow, ir::ElementForm, atom::element_form_class, atom::element_form_to_native,
               atom::element_form_object);
VESK_VALUE_ROW(IsotopeMassRow, ir::IsotopeMassForm, atom::isotope_mass_form_class, atom::isotope_mass_form_to_native,
               atom::isotope_mass_form_object);
VESK_VALUE_ROW(UnpairedRow, ir::UnpairedElectronsForm, spin::unpaired_electrons_form_class,
               spin::unpaired_electrons_form_to_native, spin::unpaired_electrons_form_object);
VESK_VALUE_ROW(ElectronsRow, ir::ElectronCountsForm, electrons::electron_counts_form_class,
               electrons::electron_counts_to_native, electrons::electron_counts_object);
VESK_VALUE_ROW(KindRow, ir::NoncovalentBondKindForm, aromatic::noncovalent_bond_kind_form_class,
               aromatic::kind_form_to_native, aromatic::kind_form_object);
VESK_VALUE_ROW(ConfigurationRow, ir::StereoConfigurationForm, stereo::stereo_configuration_form_class,
               stereo::configuration_to_native, stereo::configuration_object);

// The constraint entries of each family.
VESK_VALUE_ROW(AtomConstraintRow, ir::AtomConstraintForm, constraints::atom_constraint_form_class,
               constraints::atom_constraint_to_native, constraints::atom_constraint_object);
VESK_VALUE_ROW(BondConstraintRow, ir::BondConstraintForm, constraints::bond_constraint_form_class,
               constraints::bond_constraint_to_native, constraints::bond_constraint_object);
VESK_VALUE_ROW(DativeBondConstraintRow, ir::DativeBondConstraintForm, constraints::dative_bond_constraint_form_class,
               constraints::dative_bond_constraint_to_native, constraints::dative_bond_constraint_object);
VESK_VALUE_ROW(AromaticSystemConstraintRow, ir::AromaticSystemConstraintForm,
               constraints::aromatic_system_constraint_form_class, constraints::aromatic_system_constraint_to_native,
               constraints::aromatic_system_constraint_object);
VESK_VALUE_ROW(MulticenterBondConstraintRow, ir::MulticenterBondConstraintForm,
               constraints::multicenter_bond_constraint_form_class, constraints::multicenter_bond_constraint_to_native,
               constraints::multicenter_bond_constraint_object);
VESK_VALUE_ROW(NoncovalentBondConstraintRow, ir::NoncovalentBondConstraintForm,
               constraints::noncovalent_bond_constraint_form_class, constraints::noncovalent_bond_constraint_to_native,
               constraints::noncovalent_bond_constraint_object);
VESK_VALUE_ROW(StereoAtomConstraintRow, ir::StereoAtomConstraintForm, constraints::stereo_atom_constraint_form_class,
               constraints::stereo_atom_constraint_to_native, constraints::stereo_atom_constraint_object);
VESK_VALUE_ROW(StereoBondConstraintRow, ir::StereoBondConstraintForm, constraints::stereo_bond_constraint_form_class,
               constraints::stereo_bond_constraint_to_native, constraints::stereo_bond_constraint_object);

#undef VESK_VALUE_ROW

// ---------------------------------------------------------------- family rows

// The class names of a family's deltas and field changes, from its type-name
// stem: "AtomDelta", "AtomFieldChange".
inline constexpr std::string_view kDeltaWord = "Delta";
inline constexpr std::string_view kFieldChangeWord = "FieldChange";
template <class NativeT>
struct DeltaNames {
  using Fam = ir::FamilyOf<typename NativeT::Id>;
  static constexpr auto delta_text = joined_text<Fam::name, kDeltaWord>();
  static constexpr auto change_text = joined_text<Fam::name, kFieldChangeWord>();
  static constexpr const char* delta_name = delta_text.c_str();
  static constexpr const char* change_name = change_text.c_str();
};

// One family: native delta, constraint entry row, field-change cases (form
// field order), docstrings, and the registered classes.
#define VESK_FAMILY_ROW(Row, NativeT, ConstraintT, DeltaClass, ChangeClass, DeltaDoc, ChangeDoc, InverseDoc, ...) \
  struct Row : DeltaNames<NativeT> {                                                                              \
    using Native = NativeT;                                                                                       \
    using Constraint = ConstraintT;                                                                               \
    using Changes = std::tuple<__VA_ARGS__>;                                                                      \
    static ClassDef& delta_class() { return DeltaClass; }                                                         \
    static ClassDef& change_class() { return ChangeClass; }                                                       \
    static constexpr const char* delta_doc = DeltaDoc;                                                            \
    static constexpr const char* change_doc = ChangeDoc;                                                          \
    static constexpr bool inverse_doc = InverseDoc;                                                               \
  }

VESK_FAMILY_ROW(AtomRow, ir::AtomDelta, AtomConstraintRow, atom_delta_class, atom_field_change_class,
                "A resolved edit to one atom.", "An atom attribute change carrying the field's old and new forms.",
                true, Case<"Element", ElementRow>, Case<"IsotopeMass", IsotopeMassRow>, Case<"Charge", NumRow>,
                Case<"ImplicitHydrogens", NumRow>, Case<"LonePairs", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
VESK_FAMILY_ROW(BondRow, ir::BondDelta, BondConstraintRow, bond_delta_class, bond_field_change_class,
                "A resolved edit to one covalent bond.",
                "A covalent-bond attribute change carrying the field's old and new forms.", true, Case<"Order", NumRow>,
                Case<"Charge", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
VESK_FAMILY_ROW(DativeBondRow, ir::DativeBondDelta, DativeBondConstraintRow, dative_bond_delta_class,
                dative_bond_field_change_class, "A resolved edit to one dative bond.",
                "A dative-bond attribute change carrying the field's old and new forms.", true, Case<"Order", NumRow>);
VESK_FAMILY_ROW(AromaticSystemRow, ir::AromaticSystemDelta, AromaticSystemConstraintRow, aromatic_system_delta_class,
                aromatic_system_field_change_class, "A resolved edit to one aromatic system.",
                "An aromatic-system attribute change carrying the field's old and new forms.", true,
                Case<"Electrons", ElectronsRow>, Case<"Charge", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
VESK_FAMILY_ROW(MulticenterBondRow, ir::MulticenterBondDelta, MulticenterBondConstraintRow,
                multicenter_bond_delta_class, multicenter_bond_field_change_class,
                "A resolved edit to one multicenter bond.",
                "A multicenter-bond attribute change carrying the field's old and new forms.", true,
                Case<"Electrons", ElectronsRow>, Case<"Charge", NumRow>, Case<"UnpairedElectrons", UnpairedRow>);
VESK_FAMILY_ROW(NoncovalentBondRow, ir::NoncovalentBondDelta, NoncovalentBondConstraintRow,
                noncovalent_bond_delta_class, noncovalent_bond_field_change_class,
                "A resolved edit to one noncovalent bond.",
                "A noncovalent-bond kind change carrying the field's old and new forms.", true, Case<"Kind", KindRow>);
VESK_FAMILY_ROW(StereoAtomRow, ir::StereoAtomDelta, StereoAtomConstraintRow, stereo_atom_delta_class,
                stereo_atom_field_change_class, "A resolved edit to one atom-centered stereo element.",
                "A stereo-atom configuration change carrying the field's old and new forms.", true,
                Case<"Configuration", ConfigurationRow>);
VESK_FAMILY_ROW(StereoBondRow, ir::StereoBondDelta, StereoBondConstraintRow, stereo_bond_delta_class,
                stereo_bond_field_change_class, "A resolved edit to one bond-centered stereo element.",
                "A stereo-bond configuration change carrying the field's old and new forms.", false,
                Case<"Configuration", ConfigurationRow>);

#undef VESK_FAMILY_ROW

// The two union classes of a row.
template <class R>
struct Specs {
  using T = Tables<R, R::inverse_doc>;
  static constexpr ClassDef delta{
      .name = R::delta_name, .doc = R::delta_doc, .compare = Compare::EqNegateProtocol, .tables = T::delta_tables};
  static constexpr ClassDef change{
      .name = R::change_name, .doc = R::change_doc, .compare = Compare::EqNegateProtocol, .tables = T::change_tables};
};

// The row of a native family delta.
template <class N>
struct RowOf;
template <class N>
struct RowOfChange;

}  // namespace vesk::py::delta

namespace vesk::py::delta {

#define VESK_FAMILY_CLASSES(Row, DeltaClass, ChangeClass)                                                  \
  constinit ClassDef DeltaClass =                                                                          \
      union_classes<typename DeltaOf<Row>::Value, Specs<Row>::delta, &DeltaClass>::base_def();             \
  constinit ClassDef ChangeClass =                                                                         \
      union_classes<typename ChangeOf<Row>::Value, Specs<Row>::change, &ChangeClass>::base_def();          \
  [[maybe_unused]] const bool k##Row##Printed =                                                            \
      print_variants_with<union_classes<typename DeltaOf<Row>::Value, Specs<Row>::delta, &DeltaClass>>(    \
          &DeltaOf<Row>::repr) &&                                                                          \
      print_variants_with<union_classes<typename ChangeOf<Row>::Value, Specs<Row>::change, &ChangeClass>>( \
          &ChangeOf<Row>::repr);                                                                           \
  template <>                                                                                              \
  struct RowOf<Row::Native> {                                                                              \
    using type = Row;                                                                                      \
  };                                                                                                       \
  template <>                                                                                              \
  struct RowOfChange<Row::Native::FieldChange> {                                                           \
    using type = Row;                                                                                      \
  };

VESK_FAMILY_CLASSES(AtomRow, atom_delta_class, atom_field_change_class)
VESK_FAMILY_CLASSES(BondRow, bond_delta_class, bond_field_change_class)
VESK_FAMILY_CLASSES(DativeBondRow, dative_bond_delta_class, dative_bond_field_change_class)
VESK_FAMILY_CLASSES(AromaticSystemRow, aromatic_system_delta_class, aromatic_system_field_change_class)
VESK_FAMILY_CLASSES(MulticenterBondRow, multicenter_bond_delta_class, multicenter_bond_field_change_class)
VESK_FAMILY_CLASSES(NoncovalentBondRow, noncovalent_bond_delta_class, noncovalent_bond_field_change_class)
VESK_FAMILY_CLASSES(StereoAtomRow, stereo_atom_delta_class, stereo_atom_field_change_class)
VESK_FAMILY_CLASSES(StereoBondRow, stereo_bond_delta_class, stereo_bond_field_change_class)

#undef VESK_FAMILY_CLASSES

// ---------------------------------------------------------------- conversions

template <class N>
N family_delta_to_native(PyObject* obj) {
  return DeltaOf<typename RowOf<N>::type>::to_native(obj);
}
template <class N>
Ref family_delta_object(const N& d) {
  return DeltaOf<typename RowOf<N>::type>::object(d);
}
template <class N>
N field_change_to_native(PyObject* obj) {
  return ChangeOf<typename RowOfChange<N>::type>::to_native(obj);
}
template <class N>
Ref field_change_object(const N& c) {
  return ChangeOf<typename RowOfChange<N>::type>::object(c);
}

#define VESK_FAMILY_CONVERSIONS(Row)                                                             \
  template Row::Native family_delta_to_native<Row::Native>(PyObject*);                           \
  template Ref family_delta_object<Row::Native>(const Row::Native&);                             \
  template Row::Native::FieldChange field_change_to_native<Row::Native::FieldChange>(PyObject*); \
  template Ref field_change_object<Row::Native::FieldChange>(const Row::Native::FieldChange&);

VESK_FAMILY_CONVERSIONS(AtomRow)
VESK_FAMILY_CONVERSIONS(BondRow)
VESK_FAMILY_CONVERSIONS(DativeBondRow)
VESK_FAMILY_CONVERSIONS(AromaticSystemRow)
VESK_FAMILY_CONVERSIONS(MulticenterBondRow)
VESK_FAMILY_CONVERSIONS(NoncovalentBondRow)
VESK_FAMILY_CONVERSIONS(StereoAtomRow)
// The stereo twins share one native field-change shape but not its type.
VESK_FAMILY_CONVERSIONS(StereoBondRow)

#undef VESK_FAMILY_CONVERSIONS

}  // namespace vesk::py::delta

// The edit classes convert their field changes through PyConv.
static_assert(vesk::py::FromPy<vesk::ir::AtomFieldChange> && vesk::py::ToPy<vesk::ir::StereoBondFieldChange>);
