#pragma once
// The reaction fingerprint values: ReactionSide, the signed and the
// side-tagged hashed feature sets with their iterators, and
// ReactionCombinedFingerprint, the result of Reaction.combined_fingerprint.

#include "vesk/chemistry/fingerprint/fingerprint_reaction.hpp"
#include "vesk/py/class.hpp"
#include "vesk/py/ref.hpp"

namespace vesk::py::reaction {

extern ClassDef reaction_side_class;
extern ClassDef signed_hashed_feature_set_class;
extern ClassDef role_tagged_hashed_feature_set_class;
extern ClassDef reaction_combined_fingerprint_class;

// A new ReactionCombinedFingerprint holding the native result (identifiers
// at width 64).
Ref reaction_combined_fingerprint_object(vesk::chemistry::ReactionCombinedFingerprint fp);

}  // namespace vesk::py::reaction
