#pragma once
// The aromaticity step of the resolver.
//
// `select` runs after valence admission. Where an open atom's candidates
// disagree on its aromatic valence, it tries the combinations per component
// (candidate rings that overlap), asks the model's perception rule for the
// systems each combination yields, keeps the distinct outcomes (survivors),
// filters them by the failure policies and the molecule's existing systems,
// breaks ties (aromatic tie-break of the model, then the valence tie-break)
// and narrows the atoms' candidates to the winner. A component whose choice
// stays open keeps its candidates.
//
// A reading is a candidate only when it is a molecule: in each of its
// systems, merged systems included, the atoms of an odd count pair up by
// double bonds along the system's bonds (a perfect matching; a system of an
// odd count has none). Readings that are no molecule are dropped before any
// tie-break sees them. Under the electron tie-break the readings are
// ordered by the most members, then their charges (the net charge of the
// atoms whose charge is open nearest zero; under MostSaturated then the
// least sum of squares, the fewest charged atoms, the fewest charged
// carbons), then the fewest π electrons. Where readings as good in members
// and charges charge other atoms, the model does not choose between them by
// their electrons or systems: under Strict the component stays open, under
// MostSaturated unless they are one molecule.
//
// More than 4096 combinations in one component are not tried one by one:
// under the electron tie-break they are searched best first in that order
// (aromatic_search.cpp), reading at most 4096; under Strict, or past that,
// the component stays open at its budget. Every component has its turn, so
// every component past a budget is named, whichever is written first.
//
// An assignment the rule rejects (the molecular-orbital rule's missing
// parameters or invalid input, Clar's non-benzenoid input) gives no
// survivor; the rule's verdict ends the selection only when it rejects every
// assignment of the component, and then the first by kind (missing
// parameters, invalid input, non-benzenoid input) and text is returned, so
// the verdict never depends on the order assignments are tried in. Input the
// rule finds undetermined, and a Clar sextet search past its budget, make
// the selection underdetermined.
//
// The molecular-orbital rule reads each component on its own atoms
// (HmoComponentPerception): its verdicts on one component never come from
// another, and an assignment whose π system is an open shell simply gives
// no system.
//
// Under the Hückel rule each assignment is perceived over its component's
// rings alone (rings sharing no atom never change one another's systems),
// so the work grows with the molecule, not with its square (the union limit
// counts each group of fused or bridged rings on its own). Under
// the electron tie-break, when every choice of the component's open atoms is
// a count (so its candidate rings and unions never change), the rings and
// unions without an open atom are tested and merged once, and an assignment
// costs only the rings and unions holding its open atoms; the systems of an
// assignment are written out, and checked to be a molecule, only in the
// order of the readings' keys, until the best that are molecules are known.
//
// Ties between readings are broken by numbering-free colours first, not by the
// atom order: a colour refinement of the molecule graph from each atom's own
// fields and each bond's order and aromatic flag (a neutral charge written
// reads as one left open, so that writing it changes no answer). Systems lists
// of equal totals compare as their members' colours before their member lists;
// the restriction order visits atoms by colour (refined by the systems the
// survivors share) before id; of the survivors holding the winning restriction,
// the systems compare by colours refined by that restriction before member
// lists. Atom ids decide only among atoms no colour tells apart, which a
// symmetry usually exchanges, so any writing of a molecule resolves to one
// form.
//
// `plan_system` turns one selected system into the edits that add it:
// the addition, then (reset flag set) the removal of the members'
// aromatic-valence constraints, then `Aromatic = true` on every bond between
// two members that has no aromatic constraint yet, in ascending bond id.
//
// Restriction order (`compare_restrictions`, valence tie-break
// MostSaturated): fewer unpaired electrons in total is greater; then the
// better charges (as above); then, at the lowest atom both hold where they
// differ, more implicit hydrogens, more lone pairs, fewer unpaired electrons
// (`select` visits the atoms in colour order instead, see above, and leaves
// open restrictions equal so far that charge other atoms and are other
// molecules). Totals come first so that the outcome of
// a tautomeric ring (imidazole written c1cnc[nH]1 or [nH]1ccnc1) does not
// depend on atom order: the closed shell wins in both writings.

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/chemistry/aromaticity/aromaticity.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/valence/resolve_state.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

// Why aromaticity perception or selection finds a molecule contradictory.
//   InvalidHmoInput    "hmo: invalid input: {}"
//   NonBenzenoidInput  "clar: non-benzenoid input: {}"
//   Inconsistency      "aromaticity inconsistency: {}"
struct AromaticityContradiction {
  struct InvalidHmoInput {
    std::string text;
    friend bool operator==(const InvalidHmoInput&, const InvalidHmoInput&) = default;
  };
  struct NonBenzenoidInput {
    std::string text;
    friend bool operator==(const NonBenzenoidInput&, const NonBenzenoidInput&) = default;
  };
  struct Inconsistency {
    AromaticityInconsistency inconsistency;
    friend bool operator==(const Inconsistency&, const Inconsistency&) = default;
  };
  using Variant = std::variant<InvalidHmoInput, NonBenzenoidInput, Inconsistency>;
  enum class Kind : std::uint8_t { InvalidHmoInput, NonBenzenoidInput, Inconsistency };
  static_assert(std::variant_size_v<Variant> == 3, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  // The variant name and its payload: InvalidHmoInput("…"), Inconsistency(…).
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const AromaticityContradiction&, const AromaticityContradiction&) = default;
};

// A failure of the step that is no verdict of the model.
//   MissingHmoParameters  "hmo: missing parameters: {}"
//   RuleNotBuilt          "the {} aromaticity rule is not built yet" (every rule is
//                         built now; kept for callers matching on it)
struct AromaticityError {
  struct MissingHmoParameters {
    std::string text;
    friend bool operator==(const MissingHmoParameters&, const MissingHmoParameters&) = default;
  };
  struct RuleNotBuilt {
    std::string rule;
    friend bool operator==(const RuleNotBuilt&, const RuleNotBuilt&) = default;
  };
  using Variant = std::variant<MissingHmoParameters, RuleNotBuilt>;
  enum class Kind : std::uint8_t { MissingHmoParameters, RuleNotBuilt };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  // The variant name and its text: RuleNotBuilt("Clar").
  void debug_fmt(DebugOut& out) const;
  friend bool operator==(const AromaticityError&, const AromaticityError&) = default;
};

// A restriction: for each chosen flexible atom, ascending, the candidate it
// was given.
using Restriction = std::vector<std::pair<AtomId, ir::AtomForm>>;

// Less, equal or greater (see the top of this file); equal when
// `most_saturated` is false or `lhs` is empty. Stops when a compared field is
// not a literal ("tie-break requires literal …").
std::strong_ordering compare_restrictions(std::span<const std::pair<AtomId, ir::AtomForm>> lhs,
                                          std::span<const std::pair<AtomId, ir::AtomForm>> rhs, bool most_saturated);

using AromaticityRuleChoice = std::variant<HueckelAromaticity, HmoAromaticity, ClarAromaticity>;

using AromaticitySelection = Solution<ResolveState, AromaticityContradiction>;

class AromaticityResolver {
 public:
  AromaticityRuleChoice rule;
  AromaticityTieBreak tie_break = AromaticityTieBreak::Strict;
  AromaticityFailurePolicy aromatic_valence_failure = AromaticityFailurePolicy::Error;
  AromaticityFailurePolicy aromatic_system_failure = AromaticityFailurePolicy::Error;
  bool reset_aromatic_valence = false;
  AromaticBondConstraintMismatchPolicy aromatic_bond_constraint_mismatch = AromaticBondConstraintMismatchPolicy::Error;
  AromaticityMismatchPolicy aromatic_valence_mismatch = AromaticityMismatchPolicy::Error;

  static AromaticityResolver with_config(const AromaticityModel& model, const AromaticityResolveConfig& config);

  // Chooses the aromatic systems and narrows the candidates (see above).
  std::expected<AromaticitySelection, AromaticityError> select(const ir::Molecule& molecule, ResolveState state,
                                                               ValenceTieBreak valence_tie_break) const;

  // The edits adding one selected system to `molecule`. Member atoms and the
  // bonds reached must belong to the molecule (else the call stops).
  ir::Edits plan_system(const ir::Molecule& molecule, std::vector<AtomId> atoms, ir::AromaticSystemForm form) const;
};

}  // namespace vesk::chemistry
