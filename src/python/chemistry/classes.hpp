#pragma once
// The chemistry-model, resolve-configuration, resolution-result and SMILES
// configuration classes. Each holds its native value (vesk::chemistry,
// vesk::smiles) directly: the Python classes are immutable, so a model built
// from Python parts is the native model itself and needs no conversion.

#include <type_traits>

#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/model/registry.hpp"
#include "vesk/chemistry/model/valence_table.hpp"
#include "vesk/chemistry/resolver/resolver.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/conv.hpp"
#include "vesk/smiles/table.hpp"

namespace vesk::py::chemistry {

extern ClassDef atom_type_registry_class;
extern ClassDef valence_entry_class;
extern ClassDef valence_candidate_source_class;
extern ClassDef valence_model_class;
extern ClassDef valence_tie_break_class;
extern ClassDef valence_table_class;
extern ClassDef element_scope_class;
extern ClassDef ring_limits_class;
extern ClassDef aromaticity_config_class;
extern ClassDef aromaticity_model_class;
extern ClassDef aromaticity_rule_class;
extern ClassDef aromaticity_tie_break_class;
extern ClassDef aromatic_bond_constraint_mismatch_policy_class;
extern ClassDef aromaticity_failure_policy_class;
extern ClassDef aromaticity_mismatch_policy_class;
extern ClassDef stereo_failure_policy_class;
extern ClassDef stereo_mismatch_policy_class;
extern ClassDef stereo_kind_model_class;
extern ClassDef stereo_model_class;
extern ClassDef connectivity_model_class;
extern ClassDef chemistry_model_class;
extern ClassDef aromaticity_resolve_config_class;
extern ClassDef stereo_resolve_config_class;
extern ClassDef resolve_config_class;
extern ClassDef resolve_contradiction_class;
extern ClassDef resolve_report_class;
extern ClassDef solution_class;
extern ClassDef atom_completions_class;
extern ClassDef smiles_io_config_class;
extern ClassDef smiles_syntax_flags_class;

// `d` with another docstring: a text signature that shows literal defaults
// ("=3", "=False") over a parameter table declared with "=...".
constexpr ClassDef with_doc(ClassDef d, const char* doc) {
  d.doc = doc;
  return d;
}

// Molecule.from_smiles and Molecule.resolve: a method table of the Molecule class.
extern const MethodTable molecule_resolution_table;

}  // namespace vesk::py::chemistry

namespace vesk::chemistry {
py::ClassDef& py_class(std::type_identity<AtomTypeRegistry>);
py::ClassDef& py_class(std::type_identity<ValenceEntry>);
py::ClassDef& py_class(std::type_identity<ValenceCandidateSource>);
py::ClassDef& py_class(std::type_identity<ValenceModel>);
py::ClassDef& py_class(std::type_identity<ValenceTieBreak>);
py::ClassDef& py_class(std::type_identity<ValenceTable>);
py::ClassDef& py_class(std::type_identity<ElementScope>);
py::ClassDef& py_class(std::type_identity<RingLimits>);
py::ClassDef& py_class(std::type_identity<AromaticityConfig>);
py::ClassDef& py_class(std::type_identity<AromaticityModel>);
py::ClassDef& py_class(std::type_identity<AromaticityRule>);
py::ClassDef& py_class(std::type_identity<AromaticityTieBreak>);
py::ClassDef& py_class(std::type_identity<AromaticBondConstraintMismatchPolicy>);
py::ClassDef& py_class(std::type_identity<AromaticityFailurePolicy>);
py::ClassDef& py_class(std::type_identity<AromaticityMismatchPolicy>);
py::ClassDef& py_class(std::type_identity<StereoFailurePolicy>);
py::ClassDef& py_class(std::type_identity<StereoMismatchPolicy>);
py::ClassDef& py_class(std::type_identity<StereoKindModel>);
py::ClassDef& py_class(std::type_identity<StereoModel>);
py::ClassDef& py_class(std::type_identity<ConnectivityModel>);
py::ClassDef& py_class(std::type_identity<ChemistryModel>);
py::ClassDef& py_class(std::type_identity<AromaticityResolveConfig>);
py::ClassDef& py_class(std::type_identity<StereoResolveConfig>);
py::ClassDef& py_class(std::type_identity<ResolveConfig>);
py::ClassDef& py_class(std::type_identity<ResolveContradiction>);
py::ClassDef& py_class(std::type_identity<ResolveReport>);
py::ClassDef& py_class(std::type_identity<AtomCompletions>);
}  // namespace vesk::chemistry

namespace vesk::smiles {
py::ClassDef& py_class(std::type_identity<SmilesSyntaxFlags>);
py::ClassDef& py_class(std::type_identity<SmilesIoConfig>);
}  // namespace vesk::smiles

namespace vesk::py {
// A native tagged union held whole by each variant class: a new object of
// the variant class of its kind.
template <class T>
struct VariantValueConv {
  static T from_py(PyObject* o) { return value_copy<T>(o, class_for<T>()); }
  static Ref to_py(const T& v) { return make_variant(class_for<T>(), static_cast<std::size_t>(v.kind()), v); }
};
template <>
struct PyConv<vesk::chemistry::ElementScope> : VariantValueConv<vesk::chemistry::ElementScope> {};
template <>
struct PyConv<vesk::chemistry::ValenceCandidateSource> : VariantValueConv<vesk::chemistry::ValenceCandidateSource> {};
template <>
struct PyConv<vesk::chemistry::AromaticityRule> : VariantValueConv<vesk::chemistry::AromaticityRule> {};
}  // namespace vesk::py
