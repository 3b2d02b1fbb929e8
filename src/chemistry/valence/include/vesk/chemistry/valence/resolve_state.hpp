#pragma once
// What every step of the resolver shares: its working state and the report it
// hands its caller.
//
// ResolveState passes from valence admission through aromaticity selection
// to the commit of the constitution: the aromatic systems planned so far,
// the atoms at which a tie-break chose, and the surviving candidate
// completions of every open atom. ResolveReport tells the caller what a
// resolution chose and what it left open, and why (OpenReason).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/valence/atom_candidates.hpp"
#include "vesk/ir/entity/electron_system.hpp"

namespace vesk::chemistry {

// Why an atom stays open without a choice of candidates to show for it:
//   Element      "its element is not given"
//   Charge       "its charge is not given" (a counts model counts only atoms
//                of known charge)
//   BondOrder    "the order of one of its bonds is not given"
//   Incidence    "its bonds do not decide the valence it asserts" (a valence,
//                donated-pairs, accepted-pairs or multicenter-valence
//                constraint)
//   StereoCentre "its stereo configuration is not given" (a tetrahedral
//                stereo constraint, or a stereo centre of known geometry, of
//                more than one configuration)
//   StereoBond   "the cis/trans configuration of one of its bonds is not
//                given" (the same at a bond)
// and, where none of these applies and the resolved structure still leaves
// something open:
//   Unsettled    "one of its fields stays open"
//   HeldOpen     "a bond, aromatic system or stereo centre at it stays open"
// Where a search gave up at its budget, at the atoms it searched:
//   AromaticBudget "its ring system has more aromatic readings than the
//                  aromatic selection tries (4096)"
//   RingBudget     "the ring search stopped at its budget before listing its
//                  rings"
//   UnionBudget    "the search for unions of its rings stopped at its budget"
//   HmoBudget      "the molecular-orbital calculation of its pi system stopped
//                  at its budget"
//   ClarBudget     "the Clar sextet search of its ring system stopped at its
//                  budget"
//   ChargeBudget   "the choice of charges stopped at its budget"
//   AromaticWork   "the aromatic selection stopped at its budget of work"
// and where MostSaturated found no completion to choose:
//   ChargeSum    "no completion tried meets a charge sum over it"
//   OddElectrons "its aromatic system holds an odd number of pi electrons and
//                no unpaired electron"
//   Unpaired     "its aromatic system's one-electron atoms do not pair up
//                along its bonds" (no Kekulé structure)
enum class OpenReason : std::uint8_t {
  Element,
  Charge,
  BondOrder,
  Incidence,
  StereoCentre,
  StereoBond,
  Unsettled,
  HeldOpen,
  AromaticBudget,
  RingBudget,
  UnionBudget,
  HmoBudget,
  ClarBudget,
  ChargeBudget,
  ChargeSum,
  OddElectrons,
  AromaticWork,
  Unpaired
};
constexpr auto enum_names(OpenReason) {
  return std::to_array<std::string_view>({"Element", "Charge", "BondOrder", "Incidence", "StereoCentre", "StereoBond",
                                          "Unsettled", "HeldOpen", "AromaticBudget", "RingBudget", "UnionBudget",
                                          "HmoBudget", "ClarBudget", "ChargeBudget", "ChargeSum", "OddElectrons",
                                          "AromaticWork", "Unpaired"});
}
static_assert(enum_names(OpenReason{}).size() == std::to_underlying(OpenReason::Unpaired) + 1);
std::string_view message(OpenReason reason);

// One atom left open, and why.
struct OpenAtom {
  AtomId atom;
  OpenReason reason = OpenReason::Unsettled;
  VESK_RECORD(OpenAtom, atom, reason)
  friend auto operator<=>(const OpenAtom&, const OpenAtom&) = default;
};

// What the resolver hands its caller: the atoms at which a tie-break chose,
// the atoms that still have two or more candidates, with all of them, and,
// for an underdetermined result, the atoms left open without candidates to
// show, each with its reasons (ascending by atom, then reason).
struct ResolveReport {
  std::vector<AtomId> tie_breaks;
  AtomCompletions unresolved;
  std::vector<OpenAtom> left_open;

  // "atom 3: 2 candidates, differing in charge, implicit hydrogens; atom 5:
  // its charge is not given", every atom of `unresolved` and `left_open` in
  // ascending order, one atom's reasons joined by ", "; empty when the report
  // names no atom.
  std::string describe() const;

  VESK_RECORD(ResolveReport, tie_breaks, unresolved, left_open)
  friend bool operator==(const ResolveReport&, const ResolveReport&) = default;
};

// The fields in which the candidates differ from the first ("charge,
// implicit hydrogens"), or "form" when only the form as a whole differs.
std::string candidate_differences(const AtomCandidates& candidates);

struct ResolveState {
  // Planned aromatic systems: the atoms as the aromaticity step gave them,
  // and the system's form.
  std::vector<std::pair<std::vector<AtomId>, ir::AromaticSystemForm>> aromatic_systems;
  std::vector<AtomId> tie_breaks;
  AtomCompletions completions;
  // Atoms a step left open without candidates to show (a search that gave
  // up at its budget), ascending by atom, then reason.
  std::vector<OpenAtom> left_open = {};
  // Ring components, each named by one of its atoms, whose readings the
  // aromatic selection ranks by the size of their net charge less the
  // charge given (where the rest of the molecule balances that charge),
  // not by the size itself.
  std::vector<std::pair<AtomId, std::int64_t>> net_aims = {};
  // Under MostSaturated, the readings of a ring component the aromatic
  // selection left open as equally good and no symmetry exchanges: per tie,
  // each reading's atoms with the candidate each takes. The rest of the
  // molecule, completed after each, may tell them apart.
  std::vector<std::vector<std::vector<std::pair<AtomId, ir::AtomForm>>>> open_ties = {};
  // Whether the aromatic selection searched some component's readings best
  // first, past the budget of trying them one by one (its choice is then
  // the search's, which reads no reading past the first it can stop at).
  bool aromatic_searched = false;

  // The tie-breaks copied, every entry of `completions` with two or more
  // candidates, ascending, and the atoms left open.
  ResolveReport to_report() const;

  VESK_RECORD(ResolveState, aromatic_systems, tie_breaks, completions, left_open, net_aims, open_ties,
              aromatic_searched)
  friend bool operator==(const ResolveState&, const ResolveState&) = default;
};

}  // namespace vesk::chemistry
