#pragma once
// Sequential composition of two reactions: every single reaction that does
// the work of `first` followed by `second`, when `second` acts on part of what
// `first` produced.
//
// An overlap pairs atoms of the first reaction's product P with atoms of the
// second reaction's pattern L2, one to one, such that every paired pair of
// atom forms meets and, for every two pairs bonded on both sides, the two bond
// forms meet (a bond on one side only does not prevent the overlap; the empty
// overlap always qualifies). Per overlap: P and L2 are glued into G (glued
// entities carry the meet of their forms), the reverse of the first reaction
// is applied to G at P's image (giving G1) and the second reaction at L2's
// image (giving G2), and the composite is the reaction from G1 to G2 along the
// atoms both steps keep, with normalised deltas. An overlap whose gluing,
// either application, composite construction or normalisation fails yields
// nothing; the enumeration goes on.
//
// `compose_all` gives the composites in the order the chosen procedure
// reports the overlaps (DirectBacktracking: each overlap after its
// extensions, the empty overlap last; ModularProductBacktracking: each before
// its extensions, the empty overlap first). Contradiction when the first
// reaction has no union frame or no reverse (its integrity check fails, its
// deltas have no normal form, ...). When the second reaction fails the checks
// application runs once per reaction (stereo domains, normal form, integrity,
// the dangling condition), there are no composites. `compose` gives an empty
// list where `compose_all` gives Contradiction.
//
// Cost: the number of admissible overlaps, and so of composites and of
// applications, grows exponentially with the number of compatible atom pairs
// (for k product atoms and m pattern atoms that all meet and are unbonded,
// the sum over j of C(k, j) C(m, j) j!); nothing is pruned or deduplicated.
// A budget bounds one call: each overlap enumerated spends the size of the
// two molecules it glues (the atoms and bonds of P and L2, at least 1), and
// an enumeration that would spend more than `budget` (`composition_budget`,
// 250,000, by default: 10,416 overlaps of two unbonded 12-atom patterns,
// about a second of work) ends there: `compose_all` gives Contradiction, so
// `compose` an empty list, never a part of the composites. The empty overlap
// and every compatible pair alone are overlaps, so a call whose compatible
// pairs already spend more ends before the search starts (the clique
// search's compatibility graph is quadratic in them). Work between two
// overlaps reported is polynomial, so the budget bounds time and memory
// alike.

#include <cstdint>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

using graph::CommonSubgraphEnumerationAlgorithm;

// The work one composition may spend by default, in atoms and bonds of the
// molecules glued per overlap.
inline constexpr std::uint64_t composition_budget = 250'000;

Normalized<std::vector<Reaction>> compose_all(const Reaction& first, const Reaction& second,
                                              CommonSubgraphEnumerationAlgorithm algorithm,
                                              std::uint64_t budget = composition_budget);

std::vector<Reaction> compose(
    const Reaction& first, const Reaction& second,
    CommonSubgraphEnumerationAlgorithm algorithm = CommonSubgraphEnumerationAlgorithm::DirectBacktracking);

}  // namespace vesk::ir
