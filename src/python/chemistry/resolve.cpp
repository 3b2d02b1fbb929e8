// Resolve configurations: the five policy enumerations, the aromaticity and
// stereo halves and the whole configuration.

#include <optional>
#include <string>

#include "chemistry/classes.hpp"
#include "chemistry/props.hpp"
#include "chemistry/repr.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Exposes the resolve policies and configurations to Python as class definitions. Constructor
// arguments go through a make function, which for the two halves fills what was left out from a
// default-constructed C++ value; property getters and repr functions then read the stored value
// back. The halves have public writers that append their repr text, and the repr of the whole
// configuration calls these writers for its two fields. The py_class overloads tie each C++ type
// to its definition, so a new type needs both an overload and a ClassDef.
py::ClassDef& py_class(std::type_identity<AromaticityFailurePolicy>) {
  return py::chemistry::aromaticity_failure_policy_class;
}
// The overloads sit in the namespace of the enumerations and records themselves:
// std::type_identity<T> brings in the namespace of T, so argument-dependent lookup finds them from
// other namespaces. The argument only selects the overload and carries no data.
py::ClassDef& py_class(std::type_identity<AromaticityMismatchPolicy>) {
  return py::chemistry::aromaticity_mismatch_policy_class;
}
py::ClassDef& py_class(std::type_identity<AromaticBondConstraintMismatchPolicy>) {
  return py::chemistry::aromatic_bond_constraint_mismatch_policy_class;
}
py::ClassDef& py_class(std::type_identity<StereoFailurePolicy>) { return py::chemistry::stereo_failure_policy_class; }
py::ClassDef& py_class(std::type_identity<StereoMismatchPolicy>) { return py::chemistry::stereo_mismatch_policy_class; }
// The configuration types follow the same pattern as the enumerations; the reference returned is
// to the one global ClassDef defined below, not to a copy.
py::ClassDef& py_class(std::type_identity<AromaticityResolveConfig>) {
  return py::chemistry::aromaticity_resolve_config_class;
}
py::ClassDef& py_class(std::type_identity<StereoResolveConfig>) { return py::chemistry::stereo_resolve_config_class; }
py::ClassDef& py_class(std::type_identity<ResolveConfig>) { return py::chemistry::resolve_config_class; }
}  // namespace vesk::chemistry

namespace vesk::py::chemistry {

namespace vc = vesk::chemistry;

// ---------------------------------------------------------------- policies

constinit ClassDef aromaticity_failure_policy_class = enum_class<vc::AromaticityFailurePolicy>(ClassDef{
    .name = "AromaticityFailurePolicy",
    .doc = "Policy for an independently invalid aromatic constraint or entity.",
    .flags = kHashable,
});
// constinit makes the compiler reject a definition that would need code at start-up, so py_class
// can hand out the reference during the static initialization of another translation unit without
// meeting a half-built object.
constinit ClassDef aromaticity_mismatch_policy_class = enum_class<vc::AromaticityMismatchPolicy>(ClassDef{
    .name = "AromaticityMismatchPolicy",
    .doc = "Policy for a valid aromatic-valence constraint that disagrees with a valid aromatic system.",
    .flags = kHashable,
});
// The name string is written by hand here and again in the write_member calls of the reprs.
// Renaming the Python class means changing both, because nothing checks that they agree.
constinit ClassDef aromatic_bond_constraint_mismatch_policy_class =
    enum_class<vc::AromaticBondConstraintMismatchPolicy>(ClassDef{
        .name = "AromaticBondConstraintMismatchPolicy",
        .doc = "Policy for a localized-bond aromatic constraint that disagrees with a valid aromatic system.",
        .flags = kHashable,
    });
constinit ClassDef stereo_failure_policy_class = enum_class<vc::StereoFailurePolicy>(ClassDef{
    .name = "StereoFailurePolicy",
    .doc = "Policy for an independently invalid stereo constraint or entity.",
    .flags = kHashable,
});
constinit ClassDef stereo_mismatch_policy_class = enum_class<vc::StereoMismatchPolicy>(ClassDef{
    .name = "StereoMismatchPolicy",
    .doc = "Policy for an independently valid stereo constraint and entity that disagree.",
    .flags = kHashable,
});

namespace {

// Writes a member as "Class.member". The class name comes from the caller as plain text and is not
// derived from E, so a wrong literal compiles and yields a repr that names the wrong class.
template <class E>
void write_member(std::string& out, std::string_view cls, E e) {
  out += cls;
  out += '.';
  out += enum_name(e);
}

// ---------------------------------------------------------------- AromaticityResolveConfig

using ARC = vc::AromaticityResolveConfig;
using AFP = vc::AromaticityFailurePolicy;
using AMP = vc::AromaticityMismatchPolicy;
using ABP = vc::AromaticBondConstraintMismatchPolicy;
using SFP = vc::StereoFailurePolicy;
using SMP = vc::StereoMismatchPolicy;

// The parameters stand in the order of the names in the class_def signature further down. Two
// neighbours share the type AFP, so swapping them in one place only would still compile.
ARC make_aromaticity_resolve(std::optional<vc::AromaticityConfig> perception, std::optional<AFP> valence_failure,
                             std::optional<AFP> system_failure, std::optional<AMP> valence_mismatch,
                             std::optional<ABP> bond_mismatch, std::optional<bool> reset) {
  // Defaults are read from a default-constructed value, which keeps them in the C++ type alone. An
  // argument that holds false is still a given argument: value_or falls back only on an empty
  // optional.
  const ARC d{};
  return ARC{perception.value_or(d.perception),
             valence_failure.value_or(d.aromatic_valence_failure),
             system_failure.value_or(d.aromatic_system_failure),
             valence_mismatch.value_or(d.aromatic_valence_mismatch),
             bond_mismatch.value_or(d.aromatic_bond_constraint_mismatch),
             reset.value_or(d.reset_aromatic_valence)};
}

}  // namespace

// Defined outside the unnamed namespaces because repr.hpp declares it and ResolveConfig's repr
// reuses it. It appends to `out` and so works both alone and nested.
void write_aromaticity_resolve_config(std::string& out, const ARC& c) {
  // The fields follow the order of the constructor's keywords, so the text reads like a
  // constructor call. No default check is passed, hence a default configuration is also spelled
  // out field by field. The captureless lambdas convert to the plain function pointers that
  // ReprField stores.
  static constexpr ReprField<ARC> kFields[] = {
      {"perception", [](std::string& o, const ARC&) { o += aromaticity_config_text(); }},
      {"aromatic_valence_failure",
       [](std::string& o, const ARC& v) { write_member(o, "AromaticityFailurePolicy", v.aromatic_valence_failure); }},
      {"aromatic_system_failure",
       [](std::string& o, const ARC& v) { write_member(o, "AromaticityFailurePolicy", v.aromatic_system_failure); }},
      {"aromatic_valence_mismatch",
       [](std::string& o, const ARC& v) { write_member(o, "AromaticityMismatchPolicy", v.aromatic_valence_mismatch); }},
      {"aromatic_bond_constraint_mismatch",
       [](std::string& o, const ARC& v) {
         // This enumeration has a class name of its own, unlike the two failure fields, which
         // share AromaticityFailurePolicy.
         write_member(o, "AromaticBondConstraintMismatchPolicy", v.aromatic_bond_constraint_mismatch);
       }},
      {"reset_aromatic_valence", [](std::string& o, const ARC& v) { write_bool(o, v.reset_aromatic_valence); }},
  };
  out += record_repr_text<ARC>("AromaticityResolveConfig", c, kFields);
}

namespace {

// The hook for Python: it starts from an empty string, lets the shared writer fill it and turns
// the result into a Python string. The type given to value<> must be the one named in
// value_hooks<> of the class that uses this hook.
Ref aromaticity_resolve_repr(PyObject* self) {
  std::string out;
  write_aromaticity_resolve_config(out, value<ARC>(self));
  return to_py_str(out);
}

// One function per field, since bare_prop takes the getter as a template argument. Each returns by
// value, so a caller gets no reference into the stored configuration.
vc::AromaticityConfig arc_perception(const ARC& c) { return c.perception; }
AFP arc_valence_failure(const ARC& c) { return c.aromatic_valence_failure; }
AFP arc_system_failure(const ARC& c) { return c.aromatic_system_failure; }
AMP arc_valence_mismatch(const ARC& c) { return c.aromatic_valence_mismatch; }
ABP arc_bond_mismatch(const ARC& c) { return c.aromatic_bond_constraint_mismatch; }
bool arc_reset(const ARC& c) { return c.reset_aromatic_valence; }

// The names here match the repr fields and the constructor keywords. A new field therefore needs a
// make parameter, a repr entry, a getter, a row in this table and a place in both signature texts.
constexpr PropertyDef kAromaticityResolveProperties[] = {
    bare_prop<"perception", &arc_perception>(),
    bare_prop<"aromatic_valence_failure", &arc_valence_failure>(),
    bare_prop<"aromatic_system_failure", &arc_system_failure>(),
    bare_prop<"aromatic_valence_mismatch", &arc_valence_mismatch>(),
    bare_prop<"aromatic_bond_constraint_mismatch", &arc_bond_mismatch>(),
    bare_prop<"reset_aromatic_valence", &arc_reset>(),
};
// The first list holds methods and is empty here; the second holds properties.
constexpr MethodTable kAromaticityResolveTable{{}, kAromaticityResolveProperties};
// The class definition takes an array of table pointers, so the table needs static storage, which
// a constexpr variable at namespace scope has.
constexpr const MethodTable* kAromaticityResolveTables[] = {&kAromaticityResolveTable};

}  // namespace

// The text signatures show the flags' default itself.
constinit ClassDef aromaticity_resolve_config_class = with_doc(
    class_def<"AromaticityResolveConfig(*, perception=..., aromatic_valence_failure=..., aromatic_system_failure=..., "
              "aromatic_valence_mismatch=..., aromatic_bond_constraint_mismatch=..., reset_aromatic_valence=...)",
              "", &make_aromaticity_resolve>(ClassDef{
        .value = value_hooks<ARC>(),
        .compare = Compare::EqDirect,
        .tables = kAromaticityResolveTables,
        .repr = &aromaticity_resolve_repr,
    }),
    "AromaticityResolveConfig(*, perception=..., aromatic_valence_failure=..., aromatic_system_failure=..., "
    "aromatic_valence_mismatch=..., aromatic_bond_constraint_mismatch=..., reset_aromatic_valence=False)\n--\n\n"
    "Operational policy for aromaticity resolution.");

// ---------------------------------------------------------------- StereoResolveConfig

namespace {

using SRC = vc::StereoResolveConfig;

// Builds the stereo half in the same way as the aromaticity half: an empty optional takes the
// default of its own field.
SRC make_stereo_resolve(std::optional<SFP> tetrahedral_failure, std::optional<SFP> atom_failure,
                        std::optional<SMP> tetrahedral_mismatch, std::optional<SFP> cis_trans_failure,
                        std::optional<SFP> bond_failure, std::optional<SMP> cis_trans_mismatch,
                        std::optional<bool> reset) {
  const SRC d{};
  // The initializers are positional. Four of them are SFP and two are SMP, so exchanging two of
  // the same type compiles and silently swaps, say, the atom policy with the bond policy.
  return SRC{tetrahedral_failure.value_or(d.tetrahedral_stereo_failure),
             atom_failure.value_or(d.stereo_atom_failure),
             tetrahedral_mismatch.value_or(d.tetrahedral_stereo_mismatch),
             cis_trans_failure.value_or(d.cis_trans_stereo_failure),
             bond_failure.value_or(d.stereo_bond_failure),
             cis_trans_mismatch.value_or(d.cis_trans_stereo_mismatch),
             reset.value_or(d.reset_stereo_constraints)};
}

}  // namespace

// Counterpart of the aromaticity writer, likewise shared between this class's own repr and the one
// of ResolveConfig.
void write_stereo_resolve_config(std::string& out, const SRC& c) {
  // The literal in each row has to name the enumeration of the field it prints: failure fields use
  // StereoFailurePolicy, mismatch fields StereoMismatchPolicy.
  static constexpr ReprField<SRC> kFields[] = {
      {"tetrahedral_stereo_failure",
       [](std::string& o, const SRC& v) { write_member(o, "StereoFailurePolicy", v.tetrahedral_stereo_failure); }},
      {"stereo_atom_failure",
       [](std::string& o, const SRC& v) { write_member(o, "StereoFailurePolicy", v.stereo_atom_failure); }},
      {"tetrahedral_stereo_mismatch",
       [](std::string& o, const SRC& v) { write_member(o, "StereoMismatchPolicy", v.tetrahedral_stereo_mismatch); }},
      {"cis_trans_stereo_failure",
       [](std::string& o, const SRC& v) { write_member(o, "StereoFailurePolicy", v.cis_trans_stereo_failure); }},
      {"stereo_bond_failure",
       [](std::string& o, const SRC& v) { write_member(o, "StereoFailurePolicy", v.stereo_bond_failure); }},
      {"cis_trans_stereo_mismatch",
       [](std::string& o, const SRC& v) { write_member(o, "StereoMismatchPolicy", v.cis_trans_stereo_mismatch); }},
      {"reset_stereo_constraints", [](std::string& o, const SRC& v) { write_bool(o, v.reset_stereo_constraints); }},
  };
  out += record_repr_text<SRC>("StereoResolveConfig", c, kFields);
}

namespace {

// Reads the stored value as SRC, so it belongs only on the class whose value hooks are for SRC.
Ref stereo_resolve_repr(PyObject* self) {
  std::string out;
  write_stereo_resolve_config(out, value<SRC>(self));
  return to_py_str(out);
}

SFP src_tetrahedral_failure(const SRC& c) { return c.tetrahedral_stereo_failure; }
SFP src_atom_failure(const SRC& c) { return c.stereo_atom_failure; }
SMP src_tetrahedral_mismatch(const SRC& c) { return c.tetrahedral_stereo_mismatch; }
SFP src_cis_trans_failure(const SRC& c) { return c.cis_trans_stereo_failure; }
SFP src_bond_failure(const SRC& c) { return c.stereo_bond_failure; }
SMP src_cis_trans_mismatch(const SRC& c) { return c.cis_trans_stereo_mismatch; }
bool src_reset(const SRC& c) { return c.reset_stereo_constraints; }

// Python sees the names in this table, not those of the getters. The pairing is by hand, and a row
// that points to another getter of the same type would compile.
constexpr PropertyDef kStereoResolveProperties[] = {
    bare_prop<"tetrahedral_stereo_failure", &src_tetrahedral_failure>(),
    bare_prop<"stereo_atom_failure", &src_atom_failure>(),
    bare_prop<"tetrahedral_stereo_mismatch", &src_tetrahedral_mismatch>(),
    bare_prop<"cis_trans_stereo_failure", &src_cis_trans_failure>(),
    bare_prop<"stereo_bond_failure", &src_bond_failure>(),
    bare_prop<"cis_trans_stereo_mismatch", &src_cis_trans_mismatch>(),
    bare_prop<"reset_stereo_constraints", &src_reset>(),
};
constexpr MethodTable kStereoResolveTable{{}, kStereoResolveProperties};
constexpr const MethodTable* kStereoResolveTables[] = {&kStereoResolveTable};

}  // namespace

// There are two signature texts to keep in step: the one given to class_def marks each default as
// "...", while the one for documentation writes out False for the flag. That False is a literal
// and is not read from SRC, so a changed default needs an edit here too. The "\n--\n\n" is the
// mark by which CPython separates a text signature from the docstring. Unlike the policy
// enumerations, the configuration classes do not set kHashable.
constinit ClassDef stereo_resolve_config_class = with_doc(
    class_def<"StereoResolveConfig(*, tetrahedral_stereo_failure=..., stereo_atom_failure=..., "
              "tetrahedral_stereo_mismatch=..., cis_trans_stereo_failure=..., stereo_bond_failure=..., "
              "cis_trans_stereo_mismatch=..., reset_stereo_constraints=...)",
              "", &make_stereo_resolve>(ClassDef{
        .value = value_hooks<SRC>(),
        .compare = Compare::EqDirect,
        .tables = kStereoResolveTables,
        .repr = &stereo_resolve_repr,
    }),
    "StereoResolveConfig(*, tetrahedral_stereo_failure=..., stereo_atom_failure=..., tetrahedral_stereo_mismatch=..., "
    "cis_trans_stereo_failure=..., stereo_bond_failure=..., cis_trans_stereo_mismatch=..., "
    "reset_stereo_constraints=False)\n--\n\nOperational policy for stereo resolution.");

// ---------------------------------------------------------------- ResolveConfig

namespace {

using RC = vc::ResolveConfig;

// Both halves are plain parameters, not optionals, matching a signature without "=...": a caller
// who wants defaults for one half passes a default-built object for it.
RC make_resolve_config(ARC aromaticity, SRC stereo) { return RC{aromaticity, stereo}; }
RC resolve_default() { return RC::default_(); }

// Prints "ResolveConfig.default()" when the value equals RC::default_(), however it was built. If
// one policy differs, both halves are written in full, because their writers have no short form.
Ref resolve_config_repr(PyObject* self) {
  static constexpr ReprField<RC> kFields[] = {
      {"aromaticity", [](std::string& o, const RC& v) { write_aromaticity_resolve_config(o, v.aromaticity); }},
      {"stereo", [](std::string& o, const RC& v) { write_stereo_resolve_config(o, v.stereo); }},
  };
  // The lambda captures nothing, as the default check is passed as a plain function pointer.
  return to_py_str(
      record_repr_text<RC>("ResolveConfig", value<RC>(self), kFields, [](const RC& v) { return v == RC::default_(); }));
}

ARC rc_aromaticity(const RC& c) { return c.aromaticity; }
SRC rc_stereo(const RC& c) { return c.stereo; }

// Gives Python the default() that the short repr refers to; renaming it would leave that text
// pointing to nothing.
constexpr MethodEntry kResolveMethods[] = {def<"default()", "", &resolve_default>()};
constexpr PropertyDef kResolveProperties[] = {
    bare_prop<"aromaticity", &rc_aromaticity>(),
    bare_prop<"stereo", &rc_stereo>(),
};
// Unlike the tables of the two halves, this one fills both lists.
constexpr MethodTable kResolveTable{kResolveMethods, kResolveProperties};
constexpr const MethodTable* kResolveTables[] = {&kResolveTable};

}  // namespace

// Needs no with_doc: with no defaults to show, a single signature text serves, and the docstring
// is passed to class_def directly. The "*" makes both arguments keyword-only.
constinit ClassDef resolve_config_class =
    class_def<"ResolveConfig(*, aromaticity, stereo)", "Operational policy for molecule resolution.",
              &make_resolve_config>(ClassDef{
        .value = value_hooks<RC>(),
        .compare = Compare::EqDirect,
        .tables = kResolveTables,
        .repr = &resolve_config_repr,
    });

}  // namespace vesk::py::chemistry
