// The aromaticity part of a chemistry model: ring limits, the perception rule,
// the tie-break, the model with its presets, and the (data-free) perception
// algorithm configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "algorithm/classes.hpp"
#include "chemistry/classes.hpp"
#include "chemistry/props.hpp"
#include "chemistry/repr.hpp"
#include "ring/classes.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::chemistry {
// Presents the native aromaticity settings to Python as value classes. Maker functions turn
// arguments into a native value, getters turn its parts back into Python objects, and the write_
// functions append repr text, nesting from model to rule to ring limits. The py_class overloads
// tie a native type to its class definition, so generic conversion code can find the definition by
// type alone. The rule is a tagged union: a base class and three variant classes that refer to
// each other by address. The configuration holds no data: its arguments are only type-checked, and
// its properties build new default objects when read.
py::ClassDef& py_class(std::type_identity<RingLimits>) { return py::chemistry::ring_limits_class; }
py::ClassDef& py_class(std::type_identity<AromaticityRule>) { return py::chemistry::aromaticity_rule_class; }
py::ClassDef& py_class(std::type_identity<AromaticityTieBreak>) { return py::chemistry::aromaticity_tie_break_class; }
py::ClassDef& py_class(std::type_identity<AromaticityModel>) { return py::chemistry::aromaticity_model_class; }
py::ClassDef& py_class(std::type_identity<AromaticityConfig>) { return py::chemistry::aromaticity_config_class; }
}  // namespace vesk::chemistry

namespace vesk::py::chemistry {

namespace vc = vesk::chemistry;

namespace {

// ---------------------------------------------------------------- RingLimits

using RL = vc::RingLimits;

// Each bound names itself and its range when it does not fit.
template <Text Name>
using Bound = std::optional<UIntNamed<std::uint64_t, Name>>;
// The test is on the optional, not on the number, so an explicit 0 counts as given: a bound of 0
// with a fallback of 3 yields 0, and only an omitted bound yields 3.
template <Text Name>
std::uint64_t bound_or(const Bound<Name>& bound, std::uint64_t fallback) {
  return bound ? bound->value : fallback;
}

// Omitted arguments take their value from a default-constructed RL, so the native type stays the
// source of the defaults. The literal defaults in the class's docstring are a separate copy and
// must be changed along with it.
RL make_ring_limits(Bound<"min_ring_size"> min_ring_size, Bound<"max_ring_size"> max_ring_size,
                    std::optional<bool> include_unions, Bound<"max_ring_count"> max_ring_count,
                    Bound<"max_unions"> max_unions) {
  const RL d{};
  // The values are matched to the members by position. Four of the five are integers, so a swapped
  // pair would still compile.
  return RL{bound_or(min_ring_size, d.min_ring_size), bound_or(max_ring_size, d.max_ring_size),
            include_unions.value_or(d.include_unions), bound_or(max_ring_count, d.max_ring_count),
            bound_or(max_unions, d.max_unions)};
}

// Appends to a caller's string instead of returning one, so write_rule can place the same text
// inside the Hueckel variant's repr.
void write_ring_limits(std::string& out, const RL& r) {
  // Each entry pairs a constructor keyword with the code that prints that member. The lambdas
  // capture nothing, which lets the table be a compile-time constant; they must work from the
  // record passed to them, not from r.
  static constexpr ReprField<RL> kFields[] = {
      {"min_ring_size", [](std::string& o, const RL& v) { o += std::to_string(v.min_ring_size); }},
      {"max_ring_size", [](std::string& o, const RL& v) { o += std::to_string(v.max_ring_size); }},
      {"include_unions", [](std::string& o, const RL& v) { write_bool(o, v.include_unions); }},
      {"max_ring_count", [](std::string& o, const RL& v) { o += std::to_string(v.max_ring_count); }},
      {"max_unions", [](std::string& o, const RL& v) { o += std::to_string(v.max_unions); }},
  };
  out += record_repr_text<RL>("RingLimits", r, kFields);
}

Ref ring_limits_repr(PyObject* self) {
  std::string out;
  write_ring_limits(out, value<RL>(self));
  return to_py_str(out);
}

}  // namespace

// The text signature shows the defaults themselves.
constinit ClassDef ring_limits_class = with_doc(
    class_def<"RingLimits(*, min_ring_size=..., max_ring_size=..., include_unions=..., max_ring_count=..., "
              "max_unions=...)",
              "", &make_ring_limits>(record_class<RL, "">(ClassDef{
        .compare = Compare::EqDirect,
        .repr = &ring_limits_repr,
    })),
    "RingLimits(*, min_ring_size=3, max_ring_size=22, include_unions=True, max_ring_count=6, max_unions=10000)\n--\n\n"
    "Ring-size and fused-ring search bounds of the H\u00fcckel rule.");

// ---------------------------------------------------------------- AromaticityRule

namespace {

using Rule = vc::AromaticityRule;

// Each of the three makers returns a whole Rule and not the bare alternative, so the value hooks,
// comparison and repr on the base class serve all variants.
Rule make_hueckel(RL ring_limits) { return Rule{Rule::Hueckel{ring_limits}}; }
Rule make_hmo(double stabilization_threshold) { return Rule{Rule::Hmo{stabilization_threshold}}; }
Rule make_clar() { return Rule{Rule::Clar{}}; }

// Serves both variants that have a field. The index is ignored because neither has more than one,
// so the kind held by the value decides what is returned.
Ref rule_field(PyObject* self, std::size_t) {
  const Rule& r = value<Rule>(self);
  switch (r.kind()) {
    case Rule::Kind::Hueckel: return PyConv<RL>::to_py(std::get<Rule::Hueckel>(r.rule).ring_limits);
    // Calls the C API directly because the PyConv<double> specialisation is declared further down,
    // and a specialisation has to be declared before its first use.
    case Rule::Kind::Hmo: return Ref::check(PyFloat_FromDouble(std::get<Rule::Hmo>(r.rule).stabilization_threshold));
    // Clar has no field to hand out, and its class names no getter. Arriving here means that the
    // object's class and the alternative it holds disagree, so control goes on to stop().
    case Rule::Kind::Clar: break;
  }
  stop("variant class holds another variant");
}

// Writes the variant with its qualified name, as it would be typed in Python. A Clar rule gives
// AromaticityRule.Clar(), while a Hueckel rule wraps the complete RingLimits text in its own
// parentheses.
void write_rule(std::string& out, const Rule& r) {
  switch (r.kind()) {
    case Rule::Kind::Hueckel:
      out += "AromaticityRule.Hueckel(ring_limits=";
      write_ring_limits(out, std::get<Rule::Hueckel>(r.rule).ring_limits);
      out += ')';
      return;
    case Rule::Kind::Hmo:
      out += "AromaticityRule.Hmo(stabilization_threshold=";
      write_float(out, std::get<Rule::Hmo>(r.rule).stabilization_threshold);
      out += ')';
      return;
    case Rule::Kind::Clar: out += "AromaticityRule.Clar()"; return;
  }
}

Ref rule_repr(PyObject* self) {
  std::string out;
  write_rule(out, value<Rule>(self));
  return to_py_str(out);
}

constexpr const char* kHueckelFields[] = {"ring_limits"};
constexpr const char* kHmoFields[] = {"stabilization_threshold"};

}  // namespace
}  // namespace vesk::py::chemistry

namespace vesk::py {
// A float argument: the interpreter's float conversion (an int or any object
// with __float__ or __index__).
template <>
struct PyConv<double> {
  static double from_py(PyObject* o) {
    const double v = PyFloat_AsDouble(o);
    // PyFloat_AsDouble reports failure by returning -1.0 with an exception set, but -1.0 is also a
    // valid result, so both conditions are needed. Passing -1 gives -1.0 with no pending exception
    // and is returned; passing a string gives -1.0 with a TypeError pending, and the throw leaves
    // that exception as the one reported.
    if (v == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
    return v;
  }
  static Ref to_py(double v) { return Ref::check(PyFloat_FromDouble(v)); }
};
}  // namespace vesk::py

namespace vesk::py::chemistry {

// The variant names no value hooks, comparison or repr, since those stand on the base it points
// to. The base points back through kRuleVariants. The cycle is harmless to initialisation because
// both sides are constinit and use only addresses.
constinit ClassDef rule_hueckel_class =
    class_def<"Hueckel(*, ring_limits)", "Hückel-rule aromaticity over rings within the configured limits.",
              &make_hueckel>(ClassDef{
        .union_base = &aromaticity_rule_class,
        .fields = kHueckelFields,
        .field = &rule_field,
    });
// The threshold argument is a double, so the PyConv<double> specialisation must stay above this
// definition.
constinit ClassDef rule_hmo_class =
    class_def<"Hmo(*, stabilization_threshold)",
              "Hückel molecular-orbital aromaticity: each pi system of a ring component (a cycle of its atoms' p "
              "orbitals) is aromatic when its stabilization per pi electron (in units of beta; benzene 1/3, "
              "thiophene 0.232) reaches the threshold.",
              &make_hmo>(ClassDef{
        .union_base = &aromaticity_rule_class,
        .fields = kHmoFields,
        .field = &rule_field,
    });
constinit ClassDef rule_clar_class =
    class_def<"Clar()", "Clar aromaticity over benzenoid sextet rings.", &make_clar>(ClassDef{
        .union_base = &aromaticity_rule_class,
    });

namespace {
// The order must follow Rule::Kind, because conversion to Python uses the kind's number to pick
// the variant class. If the first two entries were swapped, a Hueckel value would be put in an Hmo
// object, whose threshold field would then return ring limits.
ClassDef* const kRuleVariants[] = {&rule_hueckel_class, &rule_hmo_class, &rule_clar_class};
}  // namespace

// Flagged as subclassable because the variant classes name it as their base. It names no maker
// function itself; the makers belong to the variants.
constinit ClassDef aromaticity_rule_class{
    .name = "AromaticityRule",
    .doc = "The aromaticity perception rule and its parameters.",
    .value = value_hooks<Rule>(),
    .flags = kSubclassable,
    .compare = Compare::EqDirect,
    .repr = &rule_repr,
    .variants = kRuleVariants,
};

// ---------------------------------------------------------------- AromaticityTieBreak

constinit ClassDef aromaticity_tie_break_class = enum_class<vc::AromaticityTieBreak>(ClassDef{
    .name = "AromaticityTieBreak",
    .doc = "Disposal policy for structurally distinct valid aromatic assignments.",
});

// ---------------------------------------------------------------- AromaticityModel

namespace {

using AM = vc::AromaticityModel;

// Scope and rule are required, while an omitted tie_break means Strict. That default is applied
// here, and the "=..." in the class signature only marks the argument as optional.
AM make_aromaticity_model(vc::ElementScope scope, Rule rule, std::optional<vc::AromaticityTieBreak> tie_break) {
  return AM{std::move(scope), std::move(rule), tie_break.value_or(vc::AromaticityTieBreak::Strict)};
}
AM model_daylight() { return AM::daylight(); }
AM model_mdl() { return AM::mdl(); }
// Put together here, whereas the other two presets come from the native model: any element, the
// Hückel rule with default ring limits, and MinElectronCount in place of the constructor's Strict.
AM model_permissive() {
  return AM{vc::ElementScope::any(), Rule{Rule::Hueckel{RL{}}}, vc::AromaticityTieBreak::MinElectronCount};
}
// This getter and the two after it return by value, so the resulting Python object owns its part
// and does not point into the model.
vc::ElementScope model_scope(const AM& m) { return m.scope; }
Rule model_rule(const AM& m) { return m.rule; }
vc::AromaticityTieBreak model_tie_break(const AM& m) { return m.tie_break; }

Ref aromaticity_model_repr(PyObject* self) {
  std::string out;
  write_aromaticity_model(out, value<AM>(self));
  return to_py_str(out);
}

constexpr MethodEntry kModelMethods[] = {
    def<"daylight()", "", &model_daylight>(),
    def<"mdl()", "", &model_mdl>(),
    def<"permissive()", "", &model_permissive>(),
};
constexpr PropertyDef kModelProperties[] = {
    bare_prop<"scope", &model_scope>(),
    bare_prop<"rule", &model_rule>(),
    bare_prop<"tie_break", &model_tie_break>(),
};
constexpr MethodTable kModelTable{kModelMethods, kModelProperties};
constexpr const MethodTable* kModelTables[] = {&kModelTable};

}  // namespace

// Has external linkage because the repr of ChemistryModel calls it too. No test for a default
// model is passed, unlike in write_stereo_model, so a preset such as daylight() is written out
// field by field.
void write_aromaticity_model(std::string& out, const AM& m) {
  static constexpr ReprField<AM> kFields[] = {
      {"scope", [](std::string& o, const AM& v) { write_scope(o, v.scope); }},
      {"rule", [](std::string& o, const AM& v) { write_rule(o, v.rule); }},
      {"tie_break",
       [](std::string& o, const AM& v) {
         // The name from enum_name lacks the class, so the prefix is added by hand: Strict becomes
         // AromaticityTieBreak.Strict.
         o += "AromaticityTieBreak.";
         o += enum_name(v.tie_break);
       }},
  };
  out += record_repr_text<AM>("AromaticityModel", m, kFields);
}

constinit ClassDef aromaticity_model_class =
    class_def<"AromaticityModel(*, scope, rule, tie_break=...)",
              "Aromaticity model: the participating elements, the perception rule, and\n"
              "how structurally distinct valid assignments are disposed of.",
              &make_aromaticity_model>(ClassDef{
        .value = value_hooks<AM>(),
        .compare = Compare::EqDirect,
        .tables = kModelTables,
        .repr = &aromaticity_model_repr,
    });

// ---------------------------------------------------------------- AromaticityConfig

namespace {

// An argument that must be an instance of a class (any variant of a union):
// checked and otherwise ignored.
template <ClassDef& (*Class)()>
struct InstanceOf {};

// These functions exist to be template arguments. Each gives InstanceOf a distinct type, so the
// conversion knows at compile time which class to check an argument against.
ClassDef& ring_config() { return ring::ring_config_class; }
ClassDef& components() { return algorithm::connected_components_algorithm_class; }
ClassDef& independent_set() { return algorithm::maximum_independent_set_algorithm_class; }

}  // namespace
}  // namespace vesk::py::chemistry

namespace vesk::py {
template <ClassDef& (*Class)()>
struct PyConv<chemistry::InstanceOf<Class>> {
  static chemistry::InstanceOf<Class> from_py(PyObject* o) {
    // The check is the whole effect of the conversion. The empty result carries no trace of the
    // object and only shows that the check let it through.
    instance_of(o, Class());
    return {};
  }
};
}  // namespace vesk::py

namespace vesk::py::chemistry {
namespace {

// The parameters have no names because their work is done before the body runs: converting a given
// argument checks its class, and an omitted one is accepted as it is.
vc::AromaticityConfig make_aromaticity_config(std::optional<InstanceOf<&ring_config>>,
                                              std::optional<InstanceOf<&components>>,
                                              std::optional<InstanceOf<&independent_set>>) {
  return {};
}

// Calls the Python type without arguments, so the class's own constructor supplies the defaults.
// Nothing is cached here, so each property read repeats the call.
Ref new_instance(ClassDef& cls) {
  return Ref::check(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(type_object(cls))));
}
Ref config_ring_config(PyObject*) { return new_instance(ring::ring_config_class); }
// Builds the first variant of the union, not the base class. That entry has to remain the variant
// which aromaticity_config_text names, Bfs, or the property and the repr would disagree. The same
// holds for BranchAndBound in the next getter.
Ref config_components(PyObject*) { return new_instance(*algorithm::connected_components_algorithm_class.variants[0]); }
Ref config_independent_set(PyObject*) {
  return new_instance(*algorithm::maximum_independent_set_algorithm_class.variants[0]);
}

Ref aromaticity_config_repr(PyObject*) { return to_py_str(aromaticity_config_text()); }

constexpr PropertyDef kConfigProperties[] = {
    bare_prop<"ring_config", &config_ring_config>(),
    bare_prop<"connected_components_algorithm", &config_components>(),
    bare_prop<"maximum_independent_set_algorithm", &config_independent_set>(),
};
constexpr MethodTable kConfigTable{{}, kConfigProperties};
constexpr const MethodTable* kConfigTables[] = {&kConfigTable};

}  // namespace

// A constant suffices because the configuration has no data to print. Nothing ties the names in it
// to the objects built by the config_ getters, so a change to those defaults has to be repeated
// here by hand.
std::string aromaticity_config_text() {
  return "AromaticityConfig(ring_config=RingConfig(simple_cycle_algorithm=SimpleCycleEnumerationAlgorithm.ReadTarjan(), "
         "relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara()), "
         "connected_components_algorithm=ConnectedComponentsAlgorithm.Bfs(), "
         "maximum_independent_set_algorithm=MaximumIndependentSetAlgorithm.BranchAndBound())";
}

constinit ClassDef aromaticity_config_class = class_def<
    "AromaticityConfig(*, ring_config=..., connected_components_algorithm=..., "
    "maximum_independent_set_algorithm=...)",
    "Algorithms used to perform aromaticity perception.", &make_aromaticity_config>(ClassDef{
    .value = value_hooks<vc::AromaticityConfig>(),
    .compare = Compare::EqDirect,
    .tables = kConfigTables,
    .repr = &aromaticity_config_repr,
});

}  // namespace vesk::py::chemistry
