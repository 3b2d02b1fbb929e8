#pragma once
// The counts an atom asserts that its own completion decides (total
// hydrogens, total degree, total valence: the counts that read its implicit
// hydrogens), held against the valence step's candidates.

#include <optional>

#include "vesk/chemistry/valence/atom_candidates.hpp"
#include "vesk/ir/constraints/molecule.hpp"

namespace vesk::ir {
class Molecule;
}

namespace vesk::chemistry {

// Narrows each atom's candidates to those its own asserted counts allow
// (total hydrogens, total degree, total valence: the counts its completion
// decides). An atom none of whose candidates meets them keeps them all, and
// discharge names the assertion the completion contradicts.
void meet_own_counts(const ir::Molecule& m, AtomCompletions& completions);

// The first atom's asserted count (total hydrogens, total degree, total
// valence) that none of its candidates meets: whatever the other atoms
// take, its completion contradicts it, as discharge would say.
std::optional<ir::Constraint> count_no_candidate_meets(const ir::Molecule& m, const AtomCompletions& completions);

}  // namespace vesk::chemistry
