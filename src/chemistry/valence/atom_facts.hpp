#pragma once
// What the molecule says about one atom's constraint keys, as the valence
// sources read it, through the molecule's public constraint views (ring
// keys give none: the sources never read rings).
//
// - asserted: the atom's own entry for the key.
// - derived (partial reading: entities may still be missing, so the absence
//   of a relation proves nothing): Valence, Degree, TotalDegree, TotalValence
//   and TotalHydrogens always; DonatedPairs and AcceptedPairs when the atom
//   has a dative bond; AromaticValence when an aromatic system holds the atom
//   (Aromatic of its electron count there); MulticenterValence when a
//   multicenter bond holds it; TetrahedralStereo when a stereo atom sits on it
//   (its configuration undetermined: Undetermined; another kind: NotStereo;
//   tetrahedral: Stereo of its coset). None otherwise, and none for the ring
//   keys.
// - asserted_complete (the molecule taken as final): the atom's own entry;
//   without one, DonatedPairs and AcceptedPairs 0, AromaticValence Aromatic
//   of an open count when a bond at the atom asserts aromatic true (else
//   NotAromatic), NotMulticenter, NotStereo; none for the other keys.

#include <optional>

#include "vesk/base/ids.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry::facts {

// The atom's own entry for the key, or none.
const ir::AtomConstraintForm* asserted(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key);
// The value of the key derived from the structure under the partial reading,
// or none.
std::optional<ir::AtomConstraintForm> derived(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key);
// The asserted value of the key under the complete reading, or none.
std::optional<ir::AtomConstraintForm> asserted_complete(const ir::Molecule& m, AtomId a,
                                                        const ir::AtomConstraintKey& key);
// The asserted aromatic valence under the complete reading (always a value).
ir::AromaticValenceForm asserted_aromatic_valence_complete(const ir::Molecule& m, AtomId a);
// Aromatic with an open (undetermined) count.
bool is_aromatic_with_open_count(const ir::AromaticValenceForm& v);

}  // namespace vesk::chemistry::facts
