#pragma once
// The stereo values as the classes of other areas use them: cosets and
// configurations to and from native values, the kinds and classifications as
// members, the permutation keys, and the argument converters
// StereoConfigurationLike and CisTransStereoLike.

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "stereo/classes.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/ir/stereo/configuration.hpp"
#include "vesk/ir/stereo/coset.hpp"
#include "vesk/ir/stereo/flags.hpp"
#include "vesk/ir/stereo/kind.hpp"
#include "vesk/py/conv.hpp"

// The member names of the native kind's variant enumeration, so it converts
// as a field-less enumeration (StereoKind.Tetrahedral ...).
namespace vesk::ir {
constexpr auto enum_names(StereoKind::Value) {
  return std::to_array<std::string_view>(
      {"Tetrahedral", "CisTrans", "Axial", "SquarePlanar", "TrigonalBipyramidal", "Octahedral"});
}
static_assert(enum_names(StereoKind::Value{}).size() == StereoKind::COUNT);
inline py::ClassDef& py_class(std::type_identity<StereoKind::Value>) { return py::stereo::stereo_kind_class; }
inline py::ClassDef& py_class(std::type_identity<Stereogenicity>) { return py::stereo::stereogenicity_class; }
inline py::ClassDef& py_class(std::type_identity<Topicity>) { return py::stereo::topicity_class; }
inline py::ClassDef& py_class(std::type_identity<StereoLigandPair>) { return py::stereo::stereo_ligand_pair_class; }
inline py::ClassDef& py_class(std::type_identity<LigandPermutation>) { return py::stereo::ligand_permutation_class; }
inline py::ClassDef& py_class(std::type_identity<OrientedLigandPermutation>) {
  return py::stereo::oriented_ligand_permutation_class;
}
}  // namespace vesk::ir

namespace vesk::chem {
inline py::ClassDef& py_class(std::type_identity<Permutation>) { return py::stereo::permutation_class; }
inline py::ClassDef& py_class(std::type_identity<Orientation>) { return py::stereo::orientation_class; }
}  // namespace vesk::chem

namespace vesk::graph {
inline py::ClassDef& py_class(std::type_identity<StereoLigand>) { return py::stereo::stereo_ligand_class; }
inline py::ClassDef& py_class(std::type_identity<StereoLigandKind>) { return py::stereo::stereo_ligand_kind_class; }
}  // namespace vesk::graph

namespace vesk::py::stereo {

// The named configurations: the literal cosets 0 and 1 of their kind.
enum class TetrahedralConfiguration : std::uint8_t { Ccw, Cw };
constexpr auto enum_names(TetrahedralConfiguration) { return std::to_array<std::string_view>({"Ccw", "Cw"}); }
static_assert(enum_names(TetrahedralConfiguration{}).size() == std::to_underlying(TetrahedralConfiguration::Cw) + 1);
inline ClassDef& py_class(std::type_identity<TetrahedralConfiguration>) { return tetrahedral_configuration_class; }

enum class CisTransConfiguration : std::uint8_t { Z, E };
constexpr auto enum_names(CisTransConfiguration) { return std::to_array<std::string_view>({"Z", "E"}); }
static_assert(enum_names(CisTransConfiguration{}).size() == std::to_underlying(CisTransConfiguration::E) + 1);
inline ClassDef& py_class(std::type_identity<CisTransConfiguration>) { return cis_trans_configuration_class; }

// Cosets: a StereoCoset object to its native value (never fails), and a new
// object of the variant class of a native coset.
ir::StereoCoset coset_to_native(PyObject* coset);
Ref coset_object(const ir::StereoCoset& c);

// Configurations: a StereoConfigurationForm object to its native value, and a
// new object for a native configuration; the same for updates.
ir::StereoConfigurationForm configuration_to_native(PyObject* form);
Ref configuration_object(const ir::StereoConfigurationForm& f);
ir::StereoConfigurationUpdate configuration_update_to_native(PyObject* update);
Ref configuration_update_object(const ir::StereoConfigurationUpdate& u);

// The tetrahedral and cis/trans stereo forms.
ir::TetrahedralStereoForm tetrahedral_stereo_to_native(PyObject* form);
Ref tetrahedral_stereo_object(const ir::TetrahedralStereoForm& f);
ir::CisTransStereoForm cis_trans_stereo_to_native(PyObject* form);
Ref cis_trans_stereo_object(const ir::CisTransStereoForm& f);

// The text of an oriented ligand permutation:
// "OrientedLigandPermutation(permutation=LigandPermutation([1, 0, 2]), orientation=Orientation.Improper)".
std::string oriented_ligand_permutation_text(const ir::OrientedLigandPermutation& p);
// "[1, 0, 2]": the images of 0 .. degree - 1.
std::string image_list_text(const chem::Permutation& p);

// StereoConfigurationLike: a TetrahedralConfiguration member, a
// CisTransConfiguration member or a StereoConfigurationForm object, in that
// order; the native configuration it stands for.
struct ConfigurationFormArg {
  ir::StereoConfigurationForm value;
};
ir::StereoConfigurationForm tetrahedral_configuration(TetrahedralConfiguration c);
ir::StereoConfigurationForm cis_trans_configuration(CisTransConfiguration c);
inline ir::StereoConfigurationForm configuration_of(ConfigurationFormArg a) { return std::move(a.value); }
using StereoConfigurationLike = Like<ir::StereoConfigurationForm, "StereoConfigurationLike",
                                     Arm<"Tetrahedral", TetrahedralConfiguration, &tetrahedral_configuration>,
                                     Arm<"CisTrans", CisTransConfiguration, &cis_trans_configuration>,
                                     Arm<"Form", ConfigurationFormArg, &configuration_of>>;

// CisTransStereoLike: a bool, a CisTransConfiguration member or a
// CisTransStereoForm object, in that order. Extraction keeps the alternative
// and refuses True with ValueError, so the refusal comes before the caller
// borrows anything; cis_trans_like_to_native turns it into the native form.
struct CisTransFormTag;
ClassDef& py_class(std::type_identity<CisTransFormTag>);
using CisTransStereoAlternative = std::variant<bool, CisTransConfiguration, Held<CisTransFormTag>>;
inline CisTransStereoAlternative cis_trans_flag(bool b) { return CisTransStereoAlternative(std::in_place_index<0>, b); }
inline CisTransStereoAlternative cis_trans_config(CisTransConfiguration c) {
  return CisTransStereoAlternative(std::in_place_index<1>, c);
}
inline CisTransStereoAlternative cis_trans_form(Held<CisTransFormTag> f) {
  return CisTransStereoAlternative(std::in_place_index<2>, std::move(f));
}
using CisTransStereoArms =
    Like<CisTransStereoAlternative, "CisTransStereoLike", Arm<"Flag", bool, &cis_trans_flag>,
         Arm<"Config", CisTransConfiguration, &cis_trans_config>, Arm<"Form", Held<CisTransFormTag>, &cis_trans_form>>;
struct CisTransStereoLike {
  CisTransStereoAlternative value;
};
inline constexpr const char* kCisTransTrueText =
    "cis_trans_stereo = True is not meaningful; use CisTransConfiguration.Z/E or False";
ir::CisTransStereoForm cis_trans_like_to_native(const CisTransStereoLike& like);

}  // namespace vesk::py::stereo

template <>
struct vesk::py::PyConv<vesk::py::stereo::CisTransStereoLike> {
  static stereo::CisTransStereoLike from_py(PyObject* o) {
    stereo::CisTransStereoLike like{PyConv<stereo::CisTransStereoArms>::from_py(o).value};
    if (const bool* flag = std::get_if<bool>(&like.value); flag != nullptr && *flag)
      raise(PyExc_ValueError, stereo::kCisTransTrueText);
    return like;
  }
};

template <>
struct vesk::py::PyConv<vesk::py::stereo::ConfigurationFormArg> {
  static stereo::ConfigurationFormArg from_py(PyObject* o) { return {stereo::configuration_to_native(o)}; }
  static bool rejects(PyObject* o) { return not_instance(o, stereo::stereo_configuration_form_class); }
};
