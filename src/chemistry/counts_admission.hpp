#pragma once
// Counts admission for the valence resolver: the admission of
// `CountsValence::admit`, also telling whether some atom holds a valence,
// donated-pairs or accepted-pairs constraint (what the resolver's incidence
// check reads). `constrained` is set for an admitted outcome (every atom
// seen), else left as it was.

#include "vesk/chemistry/counts.hpp"

namespace vesk::chemistry::detail {

ValenceAdmission<CountingError> admit_counts(const Shared<ValenceTable>& table, const ir::Molecule& molecule,
                                             bool& constrained);

}  // namespace vesk::chemistry::detail
