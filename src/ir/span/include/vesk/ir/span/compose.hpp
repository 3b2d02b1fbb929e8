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
// the sum over j of C(k, j) C(m, j) j!); nothing is pruned, deduplicated or
// capped.

#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

using graph::CommonSubgraphEnumerationAlgorithm;

Normalized<std::vector<Reaction>> compose_all(const Reaction& first, const Reaction& second,
                                              CommonSubgraphEnumerationAlgorithm algorithm);

std::vector<Reaction> compose(
    const Reaction& first, const Reaction& second,
    CommonSubgraphEnumerationAlgorithm algorithm = CommonSubgraphEnumerationAlgorithm::DirectBacktracking);

}  // namespace vesk::ir
