#pragma once
// The molecule as a whole: canonical forms and their level and configuration
// classes, combination, splitting and substructure search, construction from
// entries, and the molecule-level constraint list with its live view (no
// native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::whole {

extern ClassDef canonicalize_level_class;
extern ClassDef canonicalize_config_class;
extern ClassDef substructure_search_config_class;
extern ClassDef constraints_class;
extern ClassDef constraints_view_class;

// The whole-molecule methods of Molecule: canonical forms, combination,
// splitting, substructure search, from_entries and the constraints property.
extern const MethodTable molecule_whole_table;

}  // namespace vesk::py::whole
