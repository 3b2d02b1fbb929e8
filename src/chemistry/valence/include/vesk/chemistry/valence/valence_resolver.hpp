#pragma once
// The resolver's working state and its first verdict, valence admission.
//
// ResolveState passes from valence admission through aromaticity selection
// to the commit of the constitution: the aromatic systems planned so far,
// the atoms at which a tie-break chose, and the surviving candidate
// completions of every open atom.
//
// ValenceResolver::admit: for every atom in id order and each of the keys
// Valence, DonatedPairs, AcceptedPairs that the atom asserts, the incidence
// check on the structure read as complete; the first that is not satisfied
// decides (undetermined: Underdetermined with an empty state; violated:
// Contradictory with the incidence contradiction). Then the model's
// candidate source gives the completions, or its contradiction.
//
// ValenceContradiction texts:
//   Incidence   the incidence contradiction's own text
//   AtomTyping  "no atom-typing match for AtomId(0) (element C, charge Some(5))"
//               (charge None when it is not a literal)
//   Counts      "no matching valence state",
//               "element out of scope: no valence table entry",
//               "aromatic valence unspecified (#a+): no valence table entry";
//               where the table lacks the entry of a main-group element it
//               would have to count, the atom and the element are named:
//               "element out of scope: no valence table entry for AtomId(1)
//               (element N, charge 0): the valence table has no entry for N"
//               (an ion: "... (element O, charge -1): the valence table has
//               no entry for F, whose electron count it has"), and "aromatic
//               valence unspecified (#a+): no valence table entry for ..."
//               alike;
//               for an atom whose bonds (and stated hydrogens) leave no
//               state, the atom is named: "no matching valence state for
//               AtomId(0) (element Cr, charge 3): the valence table has no
//               state for 6 bonds", "... (element C, charge 0): the valence
//               table has no state for 0 bonds and 5 hydrogens"; bonds of
//               higher order are counted apart from their order: "... (element
//               O, charge 0): the valence table has no state for 2 bonds of
//               total order 4"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/constraints/validate.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/valence/completions.hpp"
#include "vesk/chemistry/valence/counts.hpp"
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
// and where MostSaturated found no completion to choose:
//   ChargeSum    "no completion tried meets a charge sum over it"
//   OddElectrons "its aromatic system holds an odd number of pi electrons and
//                no unpaired electron"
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
  OddElectrons
};
constexpr auto enum_names(OpenReason) {
  return std::to_array<std::string_view>({"Element", "Charge", "BondOrder", "Incidence", "StereoCentre", "StereoBond",
                                          "Unsettled", "HeldOpen", "AromaticBudget", "RingBudget", "UnionBudget",
                                          "HmoBudget", "ClarBudget", "ChargeBudget", "ChargeSum", "OddElectrons"});
}
static_assert(enum_names(OpenReason{}).size() == std::to_underlying(OpenReason::OddElectrons) + 1);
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

  // The tie-breaks copied, every entry of `completions` with two or more
  // candidates, ascending, and the atoms left open.
  ResolveReport to_report() const;

  VESK_RECORD(ResolveState, aromatic_systems, tie_breaks, completions, left_open)
  friend bool operator==(const ResolveState&, const ResolveState&) = default;
};

struct ValenceContradiction {
  struct Incidence {
    IncidenceConstraintInvariantsContradiction contradiction;
    VESK_TUPLE_RECORD(Incidence, contradiction)
    friend bool operator==(const Incidence&, const Incidence&) = default;
  };
  struct AtomTyping {
    AtomTypingContradiction contradiction;
    VESK_TUPLE_RECORD(AtomTyping, contradiction)
    friend bool operator==(const AtomTyping&, const AtomTyping&) = default;
  };
  // The atom the table has no state for, with the bond-order sum and the
  // stated hydrogens (0 when open) it could not place, and its number of
  // bonds (none: as many as the bond-order sum); `no_entry`: the element
  // whose entry the table lacks, when that is why.
  struct UnplacedAtom {
    AtomId atom;
    Element element;
    std::int64_t charge = 0;
    std::int64_t valence = 0;
    std::int64_t hydrogens = 0;
    std::optional<std::int64_t> bonds = std::nullopt;
    std::optional<Element> no_entry = std::nullopt;
    VESK_RECORD(UnplacedAtom, atom, element, charge, valence, hydrogens, bonds, no_entry)
    friend bool operator==(const UnplacedAtom&, const UnplacedAtom&) = default;
  };
  struct Counts {
    CountingError error;
    std::optional<UnplacedAtom> unplaced = std::nullopt;
    VESK_TUPLE_RECORD(Counts, error, unplaced)
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  using Variant = std::variant<Incidence, AtomTyping, Counts>;
  enum class Kind : std::uint8_t { Incidence, AtomTyping, Counts };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ValenceContradiction&, const ValenceContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

class ValenceResolver {
 public:
  ValenceResolver(ValenceCandidateSource source, ValenceTieBreak tie_break)
      : source_(std::move(source)), tie_break_(tie_break) {}
  explicit ValenceResolver(const ValenceModel& model) : ValenceResolver(model.candidates, model.tie_break) {}

  const ValenceCandidateSource& source() const { return source_; }
  ValenceTieBreak tie_break() const { return tie_break_; }

  Solution<ResolveState, ValenceContradiction> admit(const ir::Molecule& m) const;

 private:
  ValenceCandidateSource source_;
  ValenceTieBreak tie_break_;
};

}  // namespace vesk::chemistry
