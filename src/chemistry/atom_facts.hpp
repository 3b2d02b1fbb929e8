#pragma once
// What the molecule says about one atom's constraint keys, as the valence
// sources read it: the atom's own (asserted) entries and the values derived
// from the structure under the partial reading (open parts stay open). An atom
// in no aromatic system is not aromatic, unless its own entry asserts it
// aromatic: then the structure leaves the value open (the aromaticity step
// may still place it in a system); multicenter valence likewise. Kept small and
// private so that it can follow the molecule's public constraint views.

#include <optional>

#include "vesk/base/ids.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/entity/atom.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry::facts {

// The atom's own entry for the key, or none.
const ir::AtomConstraintForm* asserted(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key);
// The value of the key derived from the structure (partial reading), or none
// for keys without a derivation here (tetrahedral stereo, ring keys).
std::optional<ir::AtomConstraintForm> derived(const ir::Molecule& m, AtomId a, const ir::AtomConstraintKey& key,
                                             const ir::AtomConstraintForm* asserted);
// The asserted aromatic valence under the complete reading: the entry, or
// NotAromatic when the atom has none.
ir::AromaticValenceForm asserted_aromatic_valence_complete(const ir::AtomForm& form);
// Every field a literal and every constraint ground, an aromatic-valence
// entry that is aromatic with an open count excepted (such an atom is
// examined for its aromatic valence alone).
bool is_ground(const ir::AtomForm& form);
// Aromatic with an open (undetermined) count.
bool is_aromatic_with_open_count(const ir::AromaticValenceForm& v);

}  // namespace vesk::chemistry::facts
