#pragma once
// The valence tie-break: the candidate each open atom takes once the
// aromatic selection and the charge plans have narrowed its candidates.

#include <cstdint>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/chemistry/valence/atom_candidates.hpp"
#include "vesk/chemistry/valence/resolve_state.hpp"

namespace vesk::chemistry {

// Whether the candidates differ in charge and declare different aromatic
// valences: a choice of the aromatic selection, which left them open when it
// could not settle their ring. The preference for the least charge must not
// take one of them here: it would claim an aromatic valence (a neutral ring
// carbon's one electron) for which no system was planned.
bool charged_aromatic_choice(const AtomCandidates& candidates);

// Marks a completion entry with several candidates and none taken.
constexpr std::uint32_t kOpenChoice = UINT32_MAX;

// The candidate MostSaturated takes among `candidates` (the least size of
// charge, then the saturation order) where one is better than every other,
// else kOpenChoice; the only one of a single candidate. It does not look
// at the aromatic valences the candidates declare.
std::uint32_t most_saturated_choice(const AtomCandidates& candidates);

// The position of the candidate each completion entry takes: the only one;
// under MostSaturated, for an atom with several candidates whose best is
// unique and whose candidates do not differ both in charge and in aromatic
// valence, that best one (the atom recorded in the tie breaks and in
// `decided`, ascending); else kOpenChoice. The lists themselves stay as they are.
std::vector<std::uint32_t> choose_candidates(ResolveState& state, bool most_saturated, std::vector<AtomId>& decided);

}  // namespace vesk::chemistry
