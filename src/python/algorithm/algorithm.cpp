// The algorithm-choice enumerations: immutable tagged unions with one variant
// class per implementation of an algorithm family. The Python value mirrors the
// graph layer's selector one to one by variant; the conversions below map the
// families that have a native selector.

#include <cstdint>
#include <string>
#include <variant>

#include "algorithm/convert.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"
#include "vesk/graph/algorithms/components.hpp"
#include "vesk/graph/algorithms/independent_set.hpp"
#include "vesk/graph/algorithms/selectors.hpp"
#include "vesk/graph/cycles/relevant.hpp"
#include "vesk/graph/cycles/simple.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/py/core.hpp"
#include "vesk/py/declare.hpp"

namespace vesk::py::algorithm {

// A field-less variant record.
#define VESK_PY_EMPTY_VARIANT(Name)                             \
  struct Name {                                                 \
    VESK_TUPLE_RECORD(Name)                                     \
    friend bool operator==(const Name&, const Name&) = default; \
  }

namespace automorphism {
// A family with a single choice is still a std::variant, so it passes through the same
// union_classes machinery as the families with several. A second implementation is then one more
// alternative and not a new kind of type.
VESK_PY_EMPTY_VARIANT(Nauty);
using Value = std::variant<Nauty>;
}  // namespace automorphism
namespace common_subgraph {
// The conversions below test for the alternative's type and not its index, so the order here does
// not affect them. It does decide what a default-constructed Value holds, which is the first
// alternative.
VESK_PY_EMPTY_VARIANT(ModularProductBacktracking);
VESK_PY_EMPTY_VARIANT(DirectBacktracking);
using Value = std::variant<ModularProductBacktracking, DirectBacktracking>;
}  // namespace common_subgraph
namespace components {
VESK_PY_EMPTY_VARIANT(Bfs);
using Value = std::variant<Bfs>;
}  // namespace components
namespace independent_set {
VESK_PY_EMPTY_VARIANT(BranchAndBound);
using Value = std::variant<BranchAndBound>;
}  // namespace independent_set
namespace relevant_cycles {
VESK_PY_EMPTY_VARIANT(Vismara);
using Value = std::variant<Vismara>;
}  // namespace relevant_cycles
namespace simple_cycles {
VESK_PY_EMPTY_VARIANT(ReadTarjan);
using Value = std::variant<ReadTarjan>;
}  // namespace simple_cycles
namespace subgraphs {
VESK_PY_EMPTY_VARIANT(Esu);
using Value = std::variant<Esu>;
}  // namespace subgraphs
namespace isomorphism {
VESK_PY_EMPTY_VARIANT(Vf2);
VESK_PY_EMPTY_VARIANT(Ullmann);
VESK_PY_EMPTY_VARIANT(Ri);
// The one variant in these families that carries data, which is why it is written out and lists
// its field in VESK_RECORD. Equality compares the field, so ArcMatch with path_length 3 differs
// from ArcMatch with path_length 4, while two Vf2 values are always equal.
struct ArcMatch {
  std::uint64_t path_length = 0;
  VESK_RECORD(ArcMatch, path_length)
  friend bool operator==(const ArcMatch&, const ArcMatch&) = default;
};
VESK_PY_EMPTY_VARIANT(Vf2Rdkit);
VESK_PY_EMPTY_VARIANT(RayKirsch);
using Value = std::variant<Vf2, Ullmann, Ri, ArcMatch, Vf2Rdkit, RayKirsch>;
}  // namespace isomorphism
namespace substructure {
// As with the common-subgraph family, the conversions test for this alternative and treat the
// other as the remaining case. A third alternative would need a branch of its own in both
// directions.
VESK_PY_EMPTY_VARIANT(GraphAndOverlays);
VESK_PY_EMPTY_VARIANT(Incidence);
using Value = std::variant<GraphAndOverlays, Incidence>;
}  // namespace substructure

#undef VESK_PY_EMPTY_VARIANT

// Immutable, no borrow flag, unhashable; != negates the full == protocol.
#define VESK_PY_ALGORITHM(Ns, Name, Doc, Storage)                                                    \
  constexpr ClassDef k##Name##Spec{.name = #Name, .doc = Doc, .compare = Compare::EqNegateProtocol}; \
  using Name##Classes = union_classes<Ns::Value, k##Name##Spec, &Storage>;                           \
  constinit ClassDef Storage = Name##Classes::base_def();                                            \
  namespace Ns {                                                                                     \
  ClassDef& py_class(std::type_identity<Value>) { return Storage; }                                  \
  }

// Each use defines the spec, the union classes, the mutable ClassDef and a py_class overload.
// Taking the address of the ClassDef before its definition works because classes.hpp declares it
// extern, so the last argument must match a name there. The overload sits in the family's own
// namespace, where argument-dependent lookup finds it through the variant's alternatives; the uses
// must therefore stay inside the enclosing algorithm namespace.
VESK_PY_ALGORITHM(automorphism, AutomorphismAlgorithm, "Algorithm used to find graph automorphisms.",
                  automorphism_algorithm_class)
VESK_PY_ALGORITHM(common_subgraph, CommonSubgraphEnumerationAlgorithm,
                  "Algorithm used to enumerate every common subgraph.", common_subgraph_enumeration_algorithm_class)
VESK_PY_ALGORITHM(components, ConnectedComponentsAlgorithm, "Algorithm used to label connected components.",
                  connected_components_algorithm_class)
VESK_PY_ALGORITHM(independent_set, MaximumIndependentSetAlgorithm, "Algorithm used to find a maximum independent set.",
                  maximum_independent_set_algorithm_class)
VESK_PY_ALGORITHM(relevant_cycles, RelevantCycleEnumerationAlgorithm, "Algorithm used to enumerate relevant cycles.",
                  relevant_cycle_enumeration_algorithm_class)
VESK_PY_ALGORITHM(simple_cycles, SimpleCycleEnumerationAlgorithm, "Algorithm used to enumerate every simple cycle.",
                  simple_cycle_enumeration_algorithm_class)
VESK_PY_ALGORITHM(subgraphs, SubgraphEnumerationAlgorithm, "Algorithm used to enumerate connected subgraphs.",
                  subgraph_enumeration_algorithm_class)
VESK_PY_ALGORITHM(substructure, SubstructureMatchAlgorithm, "Strategy used to match molecule structure and overlays.",
                  substructure_match_algorithm_class)

#undef VESK_PY_ALGORITHM

// SubgraphIsomorphismAlgorithm prints through the shared repr text.
graph::SubgraphIsomorphismAlgorithm to_native(const isomorphism::Value& v);
// Goes through the native selector so that a Python object and a native selector printed elsewhere
// give the same text from one function. This is why to_native is declared ahead of its definition.
Ref isomorphism_repr(PyObject* self) {
  return to_py_str(subgraph_isomorphism_repr(to_native(value<isomorphism::Value>(self))));
}
// Spelled out and not made by the macro above because this family sets a repr function, for which
// the macro has no parameter. The remaining fields match what the macro would fill in.
constexpr ClassDef kSubgraphIsomorphismAlgorithmSpec{.name = "SubgraphIsomorphismAlgorithm",
                                                     .doc = "Algorithm used to enumerate subgraph-isomorphism matches.",
                                                     .compare = Compare::EqNegateProtocol,
                                                     .repr = &isomorphism_repr};
using SubgraphIsomorphismAlgorithmClasses =
    union_classes<isomorphism::Value, kSubgraphIsomorphismAlgorithmSpec, &subgraph_isomorphism_algorithm_class>;
// constinit demands that base_def is evaluated at compile time, so the definition is ready before
// any dynamic initialization runs. The object itself stays mutable.
constinit ClassDef subgraph_isomorphism_algorithm_class = SubgraphIsomorphismAlgorithmClasses::base_def();
namespace isomorphism {
ClassDef& py_class(std::type_identity<Value>) { return subgraph_isomorphism_algorithm_class; }
}  // namespace isomorphism

// ---------------------------------------------------------------- native selectors
// One to one by variant. The graph layer lists the common-subgraph strategies
// in another order, so that family maps by name.

graph::SubgraphIsomorphismAlgorithm to_native(const isomorphism::Value& v) {
  using N = graph::SubgraphIsomorphismAlgorithm;
  // The lambda is instantiated once per alternative, and its explicit return type gives all
  // instantiations the common type that std::visit requires.
  return std::visit(
      [](const auto& alt) -> N {
        using A = std::remove_cvref_t<decltype(alt)>;
        // if constexpr keeps only the matching branch, so alt.path_length is compiled for ArcMatch
        // alone, the one alternative that has it. The last else takes whatever was not named
        // before it, so a new variant must get its branch ahead of it or it would turn into
        // RayKirsch.
        if constexpr (std::is_same_v<A, isomorphism::Vf2>)
          return {N::Vf2{}};
        else if constexpr (std::is_same_v<A, isomorphism::Ullmann>)
          return {N::Ullmann{}};
        else if constexpr (std::is_same_v<A, isomorphism::Ri>)
          return {N::Ri{}};
        else if constexpr (std::is_same_v<A, isomorphism::ArcMatch>)
          return {N::ArcMatch{alt.path_length}};
        else if constexpr (std::is_same_v<A, isomorphism::Vf2Rdkit>)
          return {N::Vf2Rdkit{}};
        else
          return {N::RayKirsch{}};
      },
      v);
}
// The inverse of to_native, variant by variant, with path_length carried across: ArcMatch with 3
// comes back as ArcMatch with 3. The visit goes to the selector's variant member, as the native
// type is a struct around the variant.
isomorphism::Value from_native(const graph::SubgraphIsomorphismAlgorithm& n) {
  using N = graph::SubgraphIsomorphismAlgorithm;
  return std::visit(
      [](const auto& alt) -> isomorphism::Value {
        using A = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, N::Vf2>)
          return isomorphism::Vf2{};
        else if constexpr (std::is_same_v<A, N::Ullmann>)
          return isomorphism::Ullmann{};
        else if constexpr (std::is_same_v<A, N::Ri>)
          return isomorphism::Ri{};
        else if constexpr (std::is_same_v<A, N::ArcMatch>)
          return isomorphism::ArcMatch{alt.path_length};
        else if constexpr (std::is_same_v<A, N::Vf2Rdkit>)
          return isomorphism::Vf2Rdkit{};
        else
          return isomorphism::RayKirsch{};
      },
      n.variant);
}
// Stops the build when a variant is added on one side only. It compares counts, not names, so a
// variant added to both sides passes and still needs its branch in to_native, from_native and
// subgraph_isomorphism_repr.
static_assert(std::variant_size_v<isomorphism::Value> ==
              std::variant_size_v<decltype(graph::SubgraphIsomorphismAlgorithm{}.variant)>);

// Selects by type because the positions on the two sides differ; a cast from the variant's index
// would swap the two strategies.
graph::CommonSubgraphEnumerationAlgorithm to_native(const common_subgraph::Value& v) {
  return std::holds_alternative<common_subgraph::ModularProductBacktracking>(v)
             ? graph::CommonSubgraphEnumerationAlgorithm::ModularProductBacktracking
             : graph::CommonSubgraphEnumerationAlgorithm::DirectBacktracking;
}
// Any selector other than ModularProductBacktracking yields DirectBacktracking, which is exact as
// long as the enumeration has these two values.
common_subgraph::Value from_native(graph::CommonSubgraphEnumerationAlgorithm n) {
  if (n == graph::CommonSubgraphEnumerationAlgorithm::ModularProductBacktracking)
    return common_subgraph::ModularProductBacktracking{};
  return common_subgraph::DirectBacktracking{};
}

graph::SubstructureMatchAlgorithm to_native(const substructure::Value& v) {
  return std::holds_alternative<substructure::GraphAndOverlays>(v) ? graph::SubstructureMatchAlgorithm::GraphAndOverlays
                                                                   : graph::SubstructureMatchAlgorithm::Incidence;
}
// Mirrors to_native above: a value survives the round trip, with Incidence as the fallback of both
// functions.
substructure::Value from_native(graph::SubstructureMatchAlgorithm n) {
  if (n == graph::SubstructureMatchAlgorithm::GraphAndOverlays) return substructure::GraphAndOverlays{};
  return substructure::Incidence{};
}

// Works in two steps: PyConv turns the object into the family's Value, and the overload of
// to_native for that Value type yields the selector. An error raised by from_py leaves before
// to_native runs.
graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_to_native(PyObject* obj) {
  return to_native(PyConv<isomorphism::Value>::from_py(obj));
}
graph::CommonSubgraphEnumerationAlgorithm common_subgraph_enumeration_to_native(PyObject* obj) {
  return to_native(PyConv<common_subgraph::Value>::from_py(obj));
}
// The same two steps backwards: from_native picks the alternative, and to_py makes the Python
// object from it.
Ref subgraph_isomorphism_object(const graph::SubgraphIsomorphismAlgorithm& a) {
  return PyConv<isomorphism::Value>::to_py(from_native(a));
}
Ref common_subgraph_enumeration_object(graph::CommonSubgraphEnumerationAlgorithm a) {
  return PyConv<common_subgraph::Value>::to_py(from_native(a));
}
// The template argument of PyConv fixes the family, and with it which to_native overload is
// called.
graph::SubstructureMatchAlgorithm substructure_match_to_native(PyObject* obj) {
  return to_native(PyConv<substructure::Value>::from_py(obj));
}
Ref substructure_match_object(graph::SubstructureMatchAlgorithm a) {
  return PyConv<substructure::Value>::to_py(from_native(a));
}
// Builds the text as family name, variant name and constructor arguments, so it reads like the
// Python expression for the value. The variant names are literals, so renaming a class means
// changing them here too.
std::string subgraph_isomorphism_repr(const graph::SubgraphIsomorphismAlgorithm& a) {
  using N = graph::SubgraphIsomorphismAlgorithm;
  return std::visit(
      [](const auto& alt) -> std::string {
        using A = std::remove_cvref_t<decltype(alt)>;
        // This prefix is shared by the branches; a selector of ArcMatch with path_length 12 ends
        // as "SubgraphIsomorphismAlgorithm.ArcMatch(path_length=12)".
        std::string text = "SubgraphIsomorphismAlgorithm.";
        if constexpr (std::is_same_v<A, N::Vf2>)
          text += "Vf2()";
        else if constexpr (std::is_same_v<A, N::Ullmann>)
          text += "Ullmann()";
        else if constexpr (std::is_same_v<A, N::Ri>)
          text += "Ri()";
        else if constexpr (std::is_same_v<A, N::ArcMatch>)
          text += "ArcMatch(path_length=" + std::to_string(alt.path_length) + ")";
        else if constexpr (std::is_same_v<A, N::Vf2Rdkit>)
          text += "Vf2Rdkit()";
        else
          text += "RayKirsch()";
        return text;
      },
      a.variant);
}

}  // namespace vesk::py::algorithm
