#pragma once
// The fingerprint classes: configurations, values and their iterators, and
// the fingerprint methods of Molecule (no native types here).

#include "vesk/py/class.hpp"

namespace vesk::py::fingerprint {

// Configurations.
extern ClassDef refinement_rounds_class;
extern ClassDef wl_hash_scheme_class;
extern ClassDef ecfp_hash_scheme_class;
extern ClassDef hashed_fingerprint_config_class;
extern ClassDef pattern_fingerprint_config_class;
extern ClassDef structural_fingerprint_config_class;
extern ClassDef reaction_combined_fingerprint_config_class;

// Values.
extern ClassDef hashed_feature_set_class;
extern ClassDef counted_hashed_feature_set_class;
extern ClassDef bit_fp_class;
extern ClassDef structural_feature_set_class;

// hashed_fingerprint, counted_hashed_fingerprint, pattern_fingerprint and
// structural_fingerprint of Molecule.
extern const MethodTable molecule_fingerprint_table;

}  // namespace vesk::py::fingerprint
