// CanonicalizeLevel, CanonicalizeConfig and the mapping of a molecule's
// canonicalisation failure.

#include <optional>
#include <variant>

#include "algorithm/classes.hpp"
#include "whole/canonical.hpp"
#include "whole/classes.hpp"
#include "whole/methods.hpp"

namespace vesk::ir {
// Sits in vesk::ir so that argument-dependent lookup finds it: type_identity brings in the
// namespace of its template argument.
py::ClassDef& py_class(std::type_identity<CanonicalizeLevel>) { return py::whole::canonicalize_level_class; }
}  // namespace vesk::ir

namespace vesk::py::whole {

ClassDef& py_class(std::type_identity<CanonicalizeConfigValue>) { return canonicalize_config_class; }

// Only builds the exception; the caller raises it. Every alternative other than Contradiction
// falls through to InvalidStructure, so one added to the variant later lands there without a
// compile error.
PendingError molecule_canonicalization_error(const ir::MoleculeCanonicalizeError& error) {
  if (std::holds_alternative<ir::MoleculeCanonicalizeError::Contradiction>(error.error))
    return exception(ExceptionKind::Contradiction, error.message());
  return exception(ExceptionKind::InvalidStructure, error.message());
}

namespace {

// The automorphism choice: an AutomorphismAlgorithm instance, checked and not
// kept (Nauty is the only backend).
struct AutomorphismChoice {};

}  // namespace
}  // namespace vesk::py::whole

namespace vesk::py {
// Must come before the class_def below, which needs this conversion for the parameter of
// make_config.
template <>
struct PyConv<whole::AutomorphismChoice> {
  static whole::AutomorphismChoice from_py(PyObject* o) {
    instance_of(o, algorithm::automorphism_algorithm_class);
    return {};
  }
};
}  // namespace vesk::py

namespace vesk::py::whole {
namespace {

// The argument matters only while it is converted, where its type is checked. The result is the
// same empty value with or without it, so all configs compare equal.
CanonicalizeConfigValue make_config(std::optional<AutomorphismChoice>) { return {}; }
CanonicalizeConfigValue config_default() { return {}; }
// A constant is enough because the value has no state, and evaluating the text gives an equal
// config.
Ref config_repr(PyObject*) { return to_py_str("CanonicalizeConfig.default()"); }

constexpr MethodEntry kConfigMethods[] = {def<"default()", "", &config_default>()};
constexpr MethodTable kConfigTable{kConfigMethods};
constexpr const MethodTable* kConfigTables[] = {&kConfigTable};

}  // namespace

constinit ClassDef canonicalize_level_class = enum_class<ir::CanonicalizeLevel>(
    {.name = "CanonicalizeLevel",
     .doc = "Nested structural layer used to select or compare a canonical entity frame.",
     .flags = kHashable});

constinit ClassDef canonicalize_config_class =
    class_def<"CanonicalizeConfig(*, automorphism_algorithm=...)",
              "Operational configuration for aggregate canonicalization.", &make_config>(ClassDef{
        .value = value_hooks<CanonicalizeConfigValue>(),
        .compare = Compare::EqDirect,
        .tables = kConfigTables,
        .repr = &config_repr,
    });

}  // namespace vesk::py::whole
