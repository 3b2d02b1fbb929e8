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
// A budget bounds the work of one call, counted in three parts, the size of a
// molecule being its entities of every family and its constraints:
// - the frames (the first reaction's union frame, product and reverse, and
//   both reactions' application checks): the sizes of both lhs molecules and
//   the lengths of both delta lists;
// - the table of atom pairs both procedures start from: one per pair of a
//   product atom and a pattern atom (n m for n and m atoms);
// - each overlap enumerated, the empty one included: what it handles, the
//   sizes of P and L2 and the lengths of both normalised delta lists (at
//   least 1).
// A call that would spend more than `budget` (`composition_budget`, 250,000,
// by default: about 9,600 overlaps of two unbonded 12-atom patterns that each
// change one atom, about a second of work) ends with SearchBudget, never with
// a part of the composites, from `compose_all` and `compose` alike, as early
// as the excess is known: before any frame is built when the frames, the
// pair table and the empty overlap already pass the budget on what the
// reactions show (a consistent first reaction keeps every lhs atom that no
// delta removes, and each overlap handles at least the first lhs's atoms and
// bonds, kept in P or added back by the reverse), so a first reaction too
// large for the budget ends with SearchBudget even when its deltas are
// inconsistent; before the search when the empty overlap and every
// compatible pair alone (each an overlap) pass it (the clique search's
// compatibility graph is quadratic in the compatible pairs, and the direct
// search scans them once per overlap). Work between two overlaps reported is
// polynomial in these, so the budget bounds time and memory alike.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/record.hpp"
#include "vesk/graph/algorithms/common_subgraphs.hpp"
#include "vesk/ir/reaction/reaction.hpp"

namespace vesk::ir {

using graph::CommonSubgraphEnumerationAlgorithm;

// The work one composition may spend by default, in entities, constraints
// and deltas handled and atom pairs compared (see above).
inline constexpr std::uint64_t composition_budget = 250'000;

// The failure of a composition.
struct CompositionError {
  // The first reaction has no union frame or no reverse.
  struct Contradiction {
    vesk::Contradiction error;
    VESK_TUPLE_RECORD(Contradiction, error)
    friend bool operator==(const Contradiction&, const Contradiction&) = default;
  };
  // The call would spend more than `budget`; no composite is given.
  struct SearchBudget {
    std::uint64_t budget = 0;
    VESK_RECORD(SearchBudget, budget)
    friend bool operator==(const SearchBudget&, const SearchBudget&) = default;
  };
  using Variant = std::variant<Contradiction, SearchBudget>;
  enum class Kind : std::uint8_t { Contradiction, SearchBudget };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  // "reached a contradiction", or "reaction composition exceeded its budget
  // of {budget}".
  std::string message() const;
  // Contradiction(Contradiction), SearchBudget { budget: 250000 }
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const CompositionError&, const CompositionError&) = default;
};

std::expected<std::vector<Reaction>, CompositionError> compose_all(const Reaction& first, const Reaction& second,
                                                                   CommonSubgraphEnumerationAlgorithm algorithm,
                                                                   std::uint64_t budget = composition_budget);

// The composites, an empty list for a first reaction without union frame or
// reverse; its error is always SearchBudget.
std::expected<std::vector<Reaction>, CompositionError> compose(
    const Reaction& first, const Reaction& second,
    CommonSubgraphEnumerationAlgorithm algorithm = CommonSubgraphEnumerationAlgorithm::DirectBacktracking,
    std::uint64_t budget = composition_budget);

}  // namespace vesk::ir
