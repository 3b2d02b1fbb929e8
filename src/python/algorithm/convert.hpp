#pragma once
// The algorithm choices as the configurations of other areas use them: the
// native selector an object holds, a new object for a native selector, and
// the repr text of a subgraph-isomorphism choice (the same everywhere it
// prints).

#include <string>

#include "algorithm/classes.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"
#include "vesk/graph/algorithms/selectors.hpp"
#include "vesk/graph/subgraph_isomorphism/frame.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py::algorithm {

// The selector held by an instance of the family (TypeError for anything else).
graph::SubgraphIsomorphismAlgorithm subgraph_isomorphism_to_native(PyObject* obj);
graph::CommonSubgraphEnumerationAlgorithm common_subgraph_enumeration_to_native(PyObject* obj);
graph::SubstructureMatchAlgorithm substructure_match_to_native(PyObject* obj);

// A new object of the variant class matching the selector.
Ref subgraph_isomorphism_object(const graph::SubgraphIsomorphismAlgorithm& a);
Ref common_subgraph_enumeration_object(graph::CommonSubgraphEnumerationAlgorithm a);
Ref substructure_match_object(graph::SubstructureMatchAlgorithm a);

// "SubgraphIsomorphismAlgorithm.Vf2()", "SubgraphIsomorphismAlgorithm.ArcMatch(path_length=3)" ...
std::string subgraph_isomorphism_repr(const graph::SubgraphIsomorphismAlgorithm& a);

}  // namespace vesk::py::algorithm
