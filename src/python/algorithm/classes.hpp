#pragma once
// The algorithm-choice classes: one tagged union per algorithm family, each
// variant a class of its own (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::algorithm {

extern ClassDef automorphism_algorithm_class;
extern ClassDef common_subgraph_enumeration_algorithm_class;
extern ClassDef connected_components_algorithm_class;
extern ClassDef maximum_independent_set_algorithm_class;
extern ClassDef relevant_cycle_enumeration_algorithm_class;
extern ClassDef simple_cycle_enumeration_algorithm_class;
extern ClassDef subgraph_enumeration_algorithm_class;
extern ClassDef subgraph_isomorphism_algorithm_class;
extern ClassDef substructure_match_algorithm_class;

}  // namespace vesk::py::algorithm
