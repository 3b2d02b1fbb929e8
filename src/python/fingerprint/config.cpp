// Fingerprint configurations: the hashed (Morgan, ECFP, WL), pattern and
// structural settings and the reaction combination. Each object holds only the
// native setting it stands for; the single-variant choices (hash schemes, ring
// configuration, cycle, enumeration and automorphism algorithms) are checked
// for their class and not stored.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "algorithm/classes.hpp"
#include "algorithm/convert.hpp"
#include "fingerprint/classes.hpp"
#include "fingerprint/convert.hpp"
#include "ring/classes.hpp"
#include "vesk/base/record.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Defines the Python classes that carry fingerprint settings, each around one native value.
// Keyword arguments are converted and handed to a make function, which builds the native value;
// getters and reprs read it back. Choices that exist in a single variant are checked on the way in
// and dropped, so the getters create a new object for them and the reprs print fixed text. The
// variant classes of a union share one native type, so the object's class and the alternative it
// holds must agree. Union bases and their variants point at each other by address.
py::ClassDef& py_class(std::type_identity<Featurizer>) { return py::fingerprint::hashed_fingerprint_config_class; }
py::ClassDef& py_class(std::type_identity<RefinementRounds>) { return py::fingerprint::refinement_rounds_class; }
py::ClassDef& py_class(std::type_identity<PatternFingerprinter>) {
  return py::fingerprint::pattern_fingerprint_config_class;
}
py::ClassDef& py_class(std::type_identity<SubstructureFeaturizer>) {
  return py::fingerprint::structural_fingerprint_config_class;
}
}  // namespace vesk::chemistry

namespace vesk::py::fingerprint {

ClassDef& py_class(std::type_identity<ReactionConfigValue>) { return reaction_combined_fingerprint_config_class; }

namespace {

// An argument that must be an instance of a class (any of its variants) and
// carries nothing further: the single-variant choices.
template <ClassDef& (*Class)()>
struct InstanceOf {};

// InstanceOf takes a function that returns the class, so each of these small functions gives one
// choice its own argument type and its own converter.
ClassDef& ring_config() { return ring::ring_config_class; }
ClassDef& relevant_cycles() { return algorithm::relevant_cycle_enumeration_algorithm_class; }
ClassDef& subgraph_enumeration() { return algorithm::subgraph_enumeration_algorithm_class; }
ClassDef& automorphism() { return algorithm::automorphism_algorithm_class; }
ClassDef& ecfp_scheme() { return ecfp_hash_scheme_class; }
ClassDef& wl_scheme() { return wl_hash_scheme_class; }

// The two algorithm choices the pattern fingerprint passes on.
struct MatchChoice {
  ir::SubstructureMatchAlgorithm value;
};
struct IsomorphismChoice {
  graph::SubgraphIsomorphismAlgorithm value;
};

}  // namespace
}  // namespace vesk::py::fingerprint

namespace vesk::py {
template <ClassDef& (*Class)()>
struct PyConv<fingerprint::InstanceOf<Class>> {
  // The class check is the whole effect: the returned struct is empty, so a valid choice leaves no
  // trace in the native setting.
  static fingerprint::InstanceOf<Class> from_py(PyObject* o) {
    instance_of(o, Class());
    return {};
  }
};
template <>
struct PyConv<fingerprint::MatchChoice> {
  // The graph and ir namespaces each have an enum of this name. The Python object converts to the
  // graph one, while the pattern fingerprinter stores the ir one. Whatever is not GraphAndOverlays
  // becomes Incidence, so a new enumerator has to be added both here and in graph_match.
  static fingerprint::MatchChoice from_py(PyObject* o) {
    return {algorithm::substructure_match_to_native(o) == graph::SubstructureMatchAlgorithm::GraphAndOverlays
                ? ir::SubstructureMatchAlgorithm::GraphAndOverlays
                : ir::SubstructureMatchAlgorithm::Incidence};
  }
};
template <>
struct PyConv<fingerprint::IsomorphismChoice> {
  // No mapping between enums is needed here, because the pattern fingerprinter stores this graph
  // type directly.
  static fingerprint::IsomorphismChoice from_py(PyObject* o) { return {algorithm::subgraph_isomorphism_to_native(o)}; }
};
}  // namespace vesk::py

namespace vesk::py::fingerprint {
namespace {

using RingChoice = InstanceOf<&ring_config>;
using RelevantChoice = InstanceOf<&relevant_cycles>;
using EnumerationChoice = InstanceOf<&subgraph_enumeration>;
using AutomorphismChoice = InstanceOf<&automorphism>;
using EcfpSchemeChoice = InstanceOf<&ecfp_scheme>;
using WlSchemeChoice = InstanceOf<&wl_scheme>;

// A new object of a class called without arguments (the only variant of a
// single-variant choice, a RingConfig).
Ref new_object(ClassDef& cls) { return Ref::check(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type_object(cls)))); }

constexpr const char kRoundsRepr[] = "RefinementRounds.";

// Appends to the caller's string so that the same text serves the repr of a rounds object and the
// rounds part of a Wl configuration. Fixed with 3 rounds gives RefinementRounds.Fixed(rounds=3).
void write_rounds(std::string& out, const vc::RefinementRounds& r) {
  out += kRoundsRepr;
  if (const auto* f = std::get_if<vc::RefinementRounds::Fixed>(&r.value))
    out += "Fixed(rounds=" + std::to_string(f->rounds) + ")";
  else
    out += "ToFixpoint()";
}

// This text is constant because no ring configuration is stored that could be read. A second
// variant of either algorithm would need a stored choice and a text built from it.
constexpr const char kRingConfigRepr[] =
    "RingConfig(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(), "
    "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())";

}  // namespace

std::string hashed_config_repr(const vc::Featurizer& f) {
  std::string out = "HashedFingerprintConfig.";
  std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // The branch is chosen at compile time for each alternative, so each one may use members
        // that the others lack, such as radius or rounds.
        if constexpr (std::is_same_v<A, vc::MorganFeaturizer>) {
          out += "Morgan(radius=" + std::to_string(alt.radius) + ", ring_config=" + kRingConfigRepr + ")";
        } else if constexpr (std::is_same_v<A, vc::EcfpFeaturizer>) {
          out += "Ecfp(radius=" + std::to_string(alt.radius) +
                 ", hashing_scheme=EcfpHashScheme.Xxh3Width64V1(), ring_config=" + kRingConfigRepr + ")";
        } else {
          // Wl gets here by elimination. A new featurizer alternative without a rounds member
          // would fail to compile here, but one that has it would be printed as Wl, so it needs
          // its own branch above.
          out += "Wl(rounds=";
          write_rounds(out, alt.rounds);
          out += ", hashing_scheme=WlHashScheme.Xxh3SortedWidth64V1())";
        }
      },
      f.value);
  return out;
}

// ---------------------------------------------------------------- hash schemes

namespace {

namespace ecfp {
// There is no state, so two of these compare equal by the defaulted operator. The type exists to
// give the scheme a name as a variant class.
struct Xxh3Width64V1 {
  VESK_TUPLE_RECORD(Xxh3Width64V1)
  friend bool operator==(const Xxh3Width64V1&, const Xxh3Width64V1&) = default;
};
using Value = std::variant<Xxh3Width64V1>;
}  // namespace ecfp
namespace wl {
struct Xxh3SortedWidth64V1 {
  VESK_TUPLE_RECORD(Xxh3SortedWidth64V1)
  friend bool operator==(const Xxh3SortedWidth64V1&, const Xxh3SortedWidth64V1&) = default;
};
using Value = std::variant<Xxh3SortedWidth64V1>;
}  // namespace wl

// Only the name, the docstring and the comparison are given; union_classes derives the variant
// classes from ecfp::Value.
constexpr ClassDef kEcfpSchemeSpec{.name = "EcfpHashScheme",
                                   .doc = "Frozen hashing recipe for extended-connectivity fingerprints.",
                                   .compare = Compare::EqNegateProtocol};
constexpr ClassDef kWlSchemeSpec{.name = "WlHashScheme",
                                 .doc = "Frozen hashing recipe for Weisfeiler-Lehman refinement fingerprints.",
                                 .compare = Compare::EqNegateProtocol};

}  // namespace

// The definition passes its own address to union_classes. That is allowed in a constant
// initializer because the address of a static object is known before the object is initialized,
// and the header has already declared it.
constinit ClassDef ecfp_hash_scheme_class =
    union_classes<ecfp::Value, kEcfpSchemeSpec, &ecfp_hash_scheme_class>::base_def();
constinit ClassDef wl_hash_scheme_class = union_classes<wl::Value, kWlSchemeSpec, &wl_hash_scheme_class>::base_def();

// ---------------------------------------------------------------- RefinementRounds

namespace {

// The argument type carries the name rounds for its range error. No lower bound is tested here, so
// 0 is passed on to the native type.
vc::RefinementRounds make_fixed(UIntNamed<std::uint32_t, "rounds"> rounds) {
  return vc::RefinementRounds::fixed(rounds.value);
}
vc::RefinementRounds make_to_fixpoint() { return vc::RefinementRounds::to_fixpoint(); }

// The index is ignored because Fixed has a single field. The check guards the rule that an object
// of the Fixed class holds the Fixed alternative; without it a mismatch would dereference a null
// pointer.
Ref fixed_field(PyObject* self, std::size_t) {
  const auto* f = std::get_if<vc::RefinementRounds::Fixed>(&value<vc::RefinementRounds>(self).value);
  check(f != nullptr, "variant class holds another variant");
  return to_py_uint(f->rounds);
}

Ref rounds_repr(PyObject* self) {
  std::string out;
  write_rounds(out, value<vc::RefinementRounds>(self));
  return to_py_str(out);
}

constexpr const char* kRoundsFields[] = {"rounds"};

}  // namespace

// Only the constructor and the field access belong to the variant. The value hooks, comparison and
// repr are set on the base definition, which the variant names through union_base.
constinit ClassDef refinement_rounds_fixed_class = class_def<"Fixed(*, rounds)", "", &make_fixed>(ClassDef{
    .union_base = &refinement_rounds_class,
    .fields = kRoundsFields,
    .field = &fixed_field,
});
constinit ClassDef refinement_rounds_to_fixpoint_class = class_def<"ToFixpoint()", "", &make_to_fixpoint>(
    ClassDef{.union_base = &refinement_rounds_class, .tuple_fields = true});

namespace {
ClassDef* const kRoundsVariants[] = {&refinement_rounds_fixed_class, &refinement_rounds_to_fixpoint_class};
}  // namespace

// The base is written as a plain definition without a make function, since a value comes into
// being through one of the variants. It is subclassable because the variant classes derive from
// it.
constinit ClassDef refinement_rounds_class{
    .name = "RefinementRounds",
    .doc = "Number of graph-refinement rounds: fixed or until stabilization.",
    .value = value_hooks<vc::RefinementRounds>(),
    .flags = kSubclassable,
    .compare = Compare::EqNegateProtocol,
    .repr = &rounds_repr,
    .variants = kRoundsVariants,
};

// ---------------------------------------------------------------- HashedFingerprintConfig

namespace {

// A radius out of the unsigned 32-bit range is refused naming `radius`.
using Radius = UIntNamed<std::uint32_t, "radius">;

// The default of 2 appears again as text in the docstring of the Morgan class, so the two must
// change together. The unnamed ring configuration has already been checked by its converter and is
// not used further.
vc::Featurizer make_morgan(std::optional<Radius> radius, std::optional<RingChoice>) {
  return vc::Featurizer::morgan(radius ? radius->value : 2);
}
// Unlike Morgan, the radius is not optional here, so there is no default to apply.
vc::Featurizer make_ecfp(Radius radius, std::optional<EcfpSchemeChoice>, std::optional<RingChoice>) {
  return vc::Featurizer::ecfp(radius.value);
}
vc::Featurizer make_wl(vc::RefinementRounds rounds, std::optional<WlSchemeChoice>) {
  return vc::Featurizer::wl(rounds);
}

// The reference points into the value held by self, so it may be used only while self is alive.
// The check ties the Python variant class to the alternative F, as in fixed_field.
template <class F>
const F& featurizer_of(PyObject* self) {
  const auto* f = std::get_if<F>(&value<vc::Featurizer>(self).value);
  check(f != nullptr, "variant class holds another variant");
  return *f;
}

// The object is made from the first entry of variants, not from the base. With a single variant in
// the scheme, that entry stands for every possible choice.
Ref new_scheme(ClassDef& scheme) { return new_object(*scheme.variants[0]); }

// The index is the position in kMorganFields: 0 is radius and 1 is ring_config. Each read of
// ring_config builds another object, so two reads give equal settings but not the same object.
Ref morgan_field(PyObject* self, std::size_t index) {
  const auto& f = featurizer_of<vc::MorganFeaturizer>(self);
  return index == 0 ? to_py_uint(f.radius) : new_object(ring::ring_config_class);
}
// Positions follow kEcfpFields, so reordering those names means reordering these cases.
Ref ecfp_field(PyObject* self, std::size_t index) {
  const auto& f = featurizer_of<vc::EcfpFeaturizer>(self);
  switch (index) {
    case 0: return to_py_uint(f.radius);
    case 1: return new_scheme(ecfp_hash_scheme_class);
    default: return new_object(ring::ring_config_class);
  }
}
// The rounds are converted to an object of their own variant class, so Python sees a Fixed or a
// ToFixpoint and not the union base.
Ref wl_field(PyObject* self, std::size_t index) {
  const auto& f = featurizer_of<vc::WlFeaturizer>(self);
  return index == 0 ? PyConv<vc::RefinementRounds>::to_py(f.rounds) : new_scheme(wl_hash_scheme_class);
}

Ref hashed_repr(PyObject* self) { return to_py_str(hashed_config_repr(value<vc::Featurizer>(self))); }

constexpr const char* kMorganFields[] = {"radius", "ring_config"};
constexpr const char* kEcfpFields[] = {"radius", "hashing_scheme", "ring_config"};
constexpr const char* kWlFields[] = {"rounds", "hashing_scheme"};

// `d` with its docstring replaced: for a signature showing a literal default
// ("radius=2"), which the signature parser does not take.
constexpr ClassDef with_doc(ClassDef d, const char* doc) {
  // The definition is taken by value, so the change affects only the copy that is returned. Being
  // constexpr, the function can be used in the constinit definitions below.
  d.doc = doc;
  return d;
}

}  // namespace

// The signature string drives argument parsing, while the replaced docstring is what Python shows.
// CPython takes the part before the "--" line as the text signature, so that separator and its
// blank line have to stay.
constinit ClassDef hashed_morgan_class =
    with_doc(class_def<"Morgan(*, radius=..., ring_config=...)", "", &make_morgan>(ClassDef{
                 .union_base = &hashed_fingerprint_config_class,
                 .fields = kMorganFields,
                 .field = &morgan_field,
             }),
             "Morgan(*, radius=2, ring_config=...)\n--\n\n");
constinit ClassDef hashed_ecfp_class =
    class_def<"Ecfp(*, radius, hashing_scheme=..., ring_config=...)", "", &make_ecfp>(ClassDef{
        .union_base = &hashed_fingerprint_config_class,
        .fields = kEcfpFields,
        .field = &ecfp_field,
    });
constinit ClassDef hashed_wl_class = class_def<"Wl(*, rounds, hashing_scheme=...)", "", &make_wl>(ClassDef{
    .union_base = &hashed_fingerprint_config_class,
    .fields = kWlFields,
    .field = &wl_field,
});

namespace {
ClassDef* const kHashedVariants[] = {&hashed_morgan_class, &hashed_ecfp_class, &hashed_wl_class};
}  // namespace

constinit ClassDef hashed_fingerprint_config_class{
    .name = "HashedFingerprintConfig",
    .doc = "Configuration for hashed molecular fingerprint generation.",
    .value = value_hooks<vc::Featurizer>(),
    .flags = kSubclassable,
    .compare = Compare::EqNegateProtocol,
    .repr = &hashed_repr,
    .variants = kHashedVariants,
};

// The class must match the kind of f, because the field getters later check the held alternative
// against the class. A Wl featurizer put in a Morgan object would fail in morgan_field.
Ref hashed_config_object(const vc::Featurizer& f) {
  switch (f.kind()) {
    case vc::Featurizer::Kind::Morgan: return make_instance(hashed_morgan_class, f);
    case vc::Featurizer::Kind::Ecfp: return make_instance(hashed_ecfp_class, f);
    case vc::Featurizer::Kind::Wl: return make_instance(hashed_wl_class, f);
  }
  // The switch has no default, so a compiler can warn when an enumerator is added. This line is
  // reached only for a value outside the three cases, and stop must not return because there is
  // nothing to return.
  stop("unknown featurizer");
}

}  // namespace vesk::py::fingerprint

namespace vesk::py {
vesk::chemistry::Featurizer PyConv<vesk::chemistry::Featurizer>::from_py(PyObject* o) {
  return value_copy<vesk::chemistry::Featurizer>(o, fingerprint::hashed_fingerprint_config_class);
}
Ref PyConv<vesk::chemistry::Featurizer>::to_py(const vesk::chemistry::Featurizer& v) {
  return fingerprint::hashed_config_object(v);
}
vesk::chemistry::RefinementRounds PyConv<vesk::chemistry::RefinementRounds>::from_py(PyObject* o) {
  return value_copy<vesk::chemistry::RefinementRounds>(o, fingerprint::refinement_rounds_class);
}
// The kind picks the variant class, with ToFixpoint taking whatever is not Fixed. Pairing them
// correctly is what lets fixed_field rely on its check.
Ref PyConv<vesk::chemistry::RefinementRounds>::to_py(const vesk::chemistry::RefinementRounds& v) {
  return make_instance(v.kind() == vesk::chemistry::RefinementRounds::Kind::Fixed
                           ? fingerprint::refinement_rounds_fixed_class
                           : fingerprint::refinement_rounds_to_fixpoint_class,
                       v);
}
}  // namespace vesk::py

namespace vesk::py::fingerprint {

// ---------------------------------------------------------------- PatternFingerprintConfig

vc::PatternFingerprinter default_pattern_fingerprinter() {
  vc::PatternFingerprinter p;
  // The class docstring repeats this number as text.
  p.width = 2048;
  p.match_algorithm = ir::SubstructureMatchAlgorithm::GraphAndOverlays;
  p.subgraph_isomorphism_algorithm.variant = graph::SubgraphIsomorphismAlgorithm::Vf2Rdkit{};
  return p;
}

namespace {

// A width past the signed 64-bit range is refused naming `width`; one below
// 1 is not positive.
vc::PatternFingerprinter make_pattern(std::optional<IntNamed<"width", 1>> width, std::optional<MatchChoice> match,
                                      std::optional<IsomorphismChoice> isomorphism, std::optional<RelevantChoice>) {
  // Starting from the shared defaults keeps a configuration built without arguments equal to the
  // one that native callers get; each argument given then replaces one member.
  vc::PatternFingerprinter p = default_pattern_fingerprinter();
  if (width) {
    // This has to come before the cast: -1 would turn into 18446744073709551615 as an unsigned
    // width. Zero is refused too, so the smallest width is 1.
    if (width->value < 1) raise(PyExc_ValueError, "width must be positive");
    p.width = static_cast<std::uint64_t>(width->value);
  }
  if (match) p.match_algorithm = match->value;
  if (isomorphism) p.subgraph_isomorphism_algorithm = isomorphism->value;
  return p;
}

// The reverse of the MatchChoice conversion, needed because the Python object is built from the
// graph enum. Both directions must treat the same enumerators alike for the setting to survive a
// round trip.
graph::SubstructureMatchAlgorithm graph_match(ir::SubstructureMatchAlgorithm a) {
  return a == ir::SubstructureMatchAlgorithm::GraphAndOverlays ? graph::SubstructureMatchAlgorithm::GraphAndOverlays
                                                               : graph::SubstructureMatchAlgorithm::Incidence;
}

Ref pattern_width(PyObject* self) { return to_py_uint(value<vc::PatternFingerprinter>(self).width); }
Ref pattern_match(PyObject* self) {
  return algorithm::substructure_match_object(graph_match(value<vc::PatternFingerprinter>(self).match_algorithm));
}
Ref pattern_isomorphism(PyObject* self) {
  return algorithm::subgraph_isomorphism_object(value<vc::PatternFingerprinter>(self).subgraph_isomorphism_algorithm);
}
// The object is not looked at, because the relevant-cycle choice was dropped on construction and
// has one possible variant.
Ref pattern_relevant(PyObject*) {
  return new_object(*algorithm::relevant_cycle_enumeration_algorithm_class.variants[0]);
}

Ref pattern_repr(PyObject* self) {
  const auto& p = value<vc::PatternFingerprinter>(self);
  std::string out = "PatternFingerprintConfig(width=" + std::to_string(p.width) + ", match_algorithm=";
  out += p.match_algorithm == ir::SubstructureMatchAlgorithm::GraphAndOverlays
             ? "SubstructureMatchAlgorithm.GraphAndOverlays()"
             : "SubstructureMatchAlgorithm.Incidence()";
  // The isomorphism algorithm is really stored, so its text comes from the value; the
  // relevant-cycle part after it is fixed.
  out += ", subgraph_isomorphism_algorithm=" + algorithm::subgraph_isomorphism_repr(p.subgraph_isomorphism_algorithm);
  out += ", relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())";
  return to_py_str(out);
}

constexpr PropertyDef kPatternProperties[] = {
    {"width", nullptr, &pattern_width},
    {"match_algorithm", nullptr, &pattern_match},
    {"subgraph_isomorphism_algorithm", nullptr, &pattern_isomorphism},
    {"relevant_cycle_algorithm", nullptr, &pattern_relevant},
};
// The first slot is for methods, of which this class has none; the properties go in the second.
constexpr MethodTable kPatternTable{{}, kPatternProperties};
constexpr const MethodTable* kPatternTables[] = {&kPatternTable};

}  // namespace

// The docstring is replaced as a whole, so the summary sentence has to be part of the new text and
// the one given to class_def is left empty.
constinit ClassDef pattern_fingerprint_config_class = with_doc(
    class_def<"PatternFingerprintConfig(*, width=..., match_algorithm=..., subgraph_isomorphism_algorithm=..., "
              "relevant_cycle_algorithm=...)",
              "", &make_pattern>(ClassDef{
        .value = value_hooks<vc::PatternFingerprinter>(),
        .compare = Compare::EqNegateProtocol,
        .tables = kPatternTables,
        .repr = &pattern_repr,
    }),
    "PatternFingerprintConfig(*, width=2048, match_algorithm=..., subgraph_isomorphism_algorithm=..., "
    "relevant_cycle_algorithm=...)\n--\n\nConfiguration for the fixed-width pattern fingerprint.");

// ---------------------------------------------------------------- StructuralFingerprintConfig

namespace {

// The bond limit is required and is passed on without a test of its own, so 0 reaches the native
// type. The other two arguments are checked for their class and dropped.
vc::SubstructureFeaturizer make_structural(UIntNamed<std::uint32_t, "max_bonds"> max_bonds,
                                           std::optional<EnumerationChoice>, std::optional<AutomorphismChoice>) {
  return vc::SubstructureFeaturizer{max_bonds.value};
}

Ref structural_max_bonds(PyObject* self) { return to_py_uint(value<vc::SubstructureFeaturizer>(self).max_bonds); }
Ref structural_enumeration(PyObject*) {
  return new_object(*algorithm::subgraph_enumeration_algorithm_class.variants[0]);
}
Ref structural_automorphism(PyObject*) { return new_object(*algorithm::automorphism_algorithm_class.variants[0]); }

// Only max_bonds varies between objects; the two algorithm names are fixed text for the same
// reason as the ring configuration above.
Ref structural_repr(PyObject* self) {
  return to_py_str(
      "StructuralFingerprintConfig(max_bonds=" + std::to_string(value<vc::SubstructureFeaturizer>(self).max_bonds) +
      ", subgraph_enumeration_algorithm=SubgraphEnumerationAlgorithm.Esu(), "
      "automorphism_algorithm=AutomorphismAlgorithm.Nauty())");
}

constexpr PropertyDef kStructuralProperties[] = {
    {"max_bonds", nullptr, &structural_max_bonds},
    {"subgraph_enumeration_algorithm", nullptr, &structural_enumeration},
    {"automorphism_algorithm", nullptr, &structural_automorphism},
};
constexpr MethodTable kStructuralTable{{}, kStructuralProperties};
constexpr const MethodTable* kStructuralTables[] = {&kStructuralTable};

}  // namespace

// No argument has a literal default, so the signature parser can take this signature as it stands
// and the docstring needs no replacement.
constinit ClassDef structural_fingerprint_config_class = class_def<
    "StructuralFingerprintConfig(*, max_bonds, subgraph_enumeration_algorithm=..., automorphism_algorithm=...)",
    "Configuration for exact structural-feature generation.", &make_structural>(ClassDef{
    .value = value_hooks<vc::SubstructureFeaturizer>(),
    .compare = Compare::EqNegateProtocol,
    .tables = kStructuralTables,
    .repr = &structural_repr,
});

// ---------------------------------------------------------------- ReactionCombinedFingerprintConfig

namespace {

// The featurizer arrives as a copy of the one in the argument object, so it can be moved in and
// the new configuration keeps no link to that object.
ReactionConfigValue make_difference(vc::Featurizer molecule) {
  return {vc::ReactionFingerprintMode::Difference, std::move(molecule)};
}
ReactionConfigValue make_disjoint_union(vc::Featurizer molecule) {
  return {vc::ReactionFingerprintMode::DisjointUnion, std::move(molecule)};
}

// One getter serves both variants, since the featurizer is present in either mode and no
// alternative has to be checked. Each read creates another object, so the result is not the object
// that was passed to the constructor.
Ref reaction_molecule_field(PyObject* self, std::size_t) {
  return hashed_config_object(value<ReactionConfigValue>(self).molecule);
}

// The inner text is the full repr of the hashed configuration, so a Morgan radius of 2 gives
// ReactionCombinedFingerprintConfig.Difference(molecule=HashedFingerprintConfig.Morgan(radius=2,
// and so on.
Ref reaction_repr(PyObject* self) {
  const auto& v = value<ReactionConfigValue>(self);
  std::string out = "ReactionCombinedFingerprintConfig.";
  out += v.mode == vc::ReactionFingerprintMode::Difference ? "Difference" : "DisjointUnion";
  out += "(molecule=" + hashed_config_repr(v.molecule) + ")";
  return to_py_str(out);
}

constexpr const char* kMoleculeFields[] = {"molecule"};

}  // namespace

constinit ClassDef reaction_difference_class = class_def<"Difference(*, molecule)", "", &make_difference>(ClassDef{
    .union_base = &reaction_combined_fingerprint_config_class,
    .fields = kMoleculeFields,
    .field = &reaction_molecule_field,
});
constinit ClassDef reaction_disjoint_union_class =
    class_def<"DisjointUnion(*, molecule)", "", &make_disjoint_union>(ClassDef{
        .union_base = &reaction_combined_fingerprint_config_class,
        .fields = kMoleculeFields,
        .field = &reaction_molecule_field,
    });

namespace {
ClassDef* const kReactionVariants[] = {&reaction_difference_class, &reaction_disjoint_union_class};
}  // namespace

// The mode is part of the stored value and of its defaulted equality, so Difference and
// DisjointUnion values around the same featurizer are unequal.
constinit ClassDef reaction_combined_fingerprint_config_class{
    .name = "ReactionCombinedFingerprintConfig",
    .doc = "Configuration for combining molecular features across a reaction.",
    .value = value_hooks<ReactionConfigValue>(),
    .flags = kSubclassable,
    .compare = Compare::EqNegateProtocol,
    .repr = &reaction_repr,
    .variants = kReactionVariants,
};

}  // namespace vesk::py::fingerprint
