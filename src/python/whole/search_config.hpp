#pragma once
// The matching configuration shared by substructure search and reaction
// application: a match algorithm and a subgraph-isomorphism algorithm (the
// relevant-cycle choice has one value and is only checked). One class
// template gives the constructor, default(), the repr and equality; a class
// whose `Spec::getters` is true also reads its three settings back
// (ReactionApplicationConfig does, SubstructureSearchConfig does not).

#include <optional>
#include <string>
#include <string_view>

#include "algorithm/classes.hpp"
#include "algorithm/convert.hpp"
#include "vesk/ir/molecule/substructure.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::whole {

struct SearchConfigValue {
  ir::SubstructureMatchAlgorithm match_algorithm = ir::SubstructureMatchAlgorithm::GraphAndOverlays;
  graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_algorithm;  // Vf2Rdkit
  friend bool operator==(const SearchConfigValue&, const SearchConfigValue&) = default;

  ir::SubstructureSearchConfig native() const {
    ir::SubstructureSearchConfig c;
    c.match_algorithm = match_algorithm;
    c.subgraph_isomorphism_algorithm = subgraph_isomorphism_algorithm;
    return c;
  }
};

// Argument converters of the three choices.
struct MatchChoice {
  ir::SubstructureMatchAlgorithm value;
};
struct IsomorphismChoice {
  graph::SubgraphIsomorphismAlgorithm value;
};
struct RelevantCycleChoice {};

}  // namespace vesk::py::whole

namespace vesk::py {
template <>
struct PyConv<whole::MatchChoice> {
  static whole::MatchChoice from_py(PyObject* o) {
    return {algorithm::substructure_match_to_native(o) == graph::SubstructureMatchAlgorithm::GraphAndOverlays
                ? ir::SubstructureMatchAlgorithm::GraphAndOverlays
                : ir::SubstructureMatchAlgorithm::Incidence};
  }
};
template <>
struct PyConv<whole::IsomorphismChoice> {
  static whole::IsomorphismChoice from_py(PyObject* o) { return {algorithm::subgraph_isomorphism_to_native(o)}; }
};
template <>
struct PyConv<whole::RelevantCycleChoice> {
  static whole::RelevantCycleChoice from_py(PyObject* o) {
    instance_of(o, algorithm::relevant_cycle_enumeration_algorithm_class);
    return {};
  }
};
}  // namespace vesk::py

namespace vesk::py::whole {

// Spec: `static constexpr const char* name` (the class name the repr
// starts with) and `static constexpr bool getters`.
template <class Spec, class Value>
struct SearchConfigClass {
  static Value make(std::optional<MatchChoice> match, std::optional<IsomorphismChoice> isomorphism,
                    std::optional<RelevantCycleChoice>) {
    Value v;
    if (match) v.match_algorithm = match->value;
    if (isomorphism) v.subgraph_isomorphism_algorithm = isomorphism->value;
    return v;
  }
  static Value make_default() { return Value{}; }

  static Ref repr(PyObject* self) {
    const auto& v = value<Value>(self);
    std::string out = Spec::name;
    out += "(match_algorithm=";
    out += v.match_algorithm == ir::SubstructureMatchAlgorithm::GraphAndOverlays
               ? "SubstructureMatchAlgorithm.GraphAndOverlays()"
               : "SubstructureMatchAlgorithm.Incidence()";
    out += ", subgraph_isomorphism_algorithm=" + algorithm::subgraph_isomorphism_repr(v.subgraph_isomorphism_algorithm);
    out += ", relevant_cycle_algorithm=RelevantCycleEnumerationAlgorithm.Vismara())";
    return to_py_str(out);
  }

  static Ref match_get(PyObject* self) {
    return algorithm::substructure_match_object(value<Value>(self).match_algorithm ==
                                                        ir::SubstructureMatchAlgorithm::GraphAndOverlays
                                                    ? graph::SubstructureMatchAlgorithm::GraphAndOverlays
                                                    : graph::SubstructureMatchAlgorithm::Incidence);
  }
  static Ref isomorphism_get(PyObject* self) {
    return algorithm::subgraph_isomorphism_object(value<Value>(self).subgraph_isomorphism_algorithm);
  }
  static Ref relevant_get(PyObject*) {
    PyObject* cls =
        reinterpret_cast<PyObject*>(type_object(*algorithm::relevant_cycle_enumeration_algorithm_class.variants[0]));
    return Ref::check(PyObject_CallNoArgs(cls));
  }

  static constexpr MethodEntry methods[] = {def<"default()", "", &make_default>()};
  static constexpr PropertyDef properties[] = {
      {"match_algorithm", nullptr, &match_get},
      {"subgraph_isomorphism_algorithm", nullptr, &isomorphism_get},
      {"relevant_cycle_algorithm", nullptr, &relevant_get},
  };
  static constexpr MethodTable table{
      methods, Spec::getters ? std::span<const PropertyDef>(properties) : std::span<const PropertyDef>()};
  static constexpr const MethodTable* tables[] = {&table};
};

}  // namespace vesk::py::whole
