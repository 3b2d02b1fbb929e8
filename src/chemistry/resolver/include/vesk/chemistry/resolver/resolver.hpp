#pragma once
// The resolver: completes an underdetermined molecule under a chemistry model
// and a resolve configuration. Built once, it resolves any number of
// molecules; it keeps no state between calls.
//
// `resolve` runs, in this order: placement of molecule constraints and its
// commit (M1); valence admission; aromaticity selection; the valence
// tie-break (MostSaturated only: per open atom with several candidates, the
// unique best by smaller charge, more implicit hydrogens, more lone pairs,
// fewer unpaired electrons; an atom whose candidates differ both in charge
// and in aromatic valence stays open, that choice being the aromatic
// selection's); the report (underdetermined when an atom keeps several
// candidates); the constitution (every open atom updated to its candidate,
// keeping its own constraints, then the planned aromatic systems not already
// present) and its commit (M2); stereo, bond and multicenter planning on M2
// and their commit on one editor, stereo then bonds then multicenter (M3);
// discharge and its commit (M4). A concrete M4 replaces the caller's
// molecule (Determined); otherwise the result is Underdetermined and the
// molecule is left as it was, as after every contradiction and error.
//
// MostSaturated prefers neutral completions to charged ones: where the
// candidates of some atom differ in charge, the steps from the aromaticity
// selection on run first over each atom's candidates of least charge (the
// atoms so narrowed count as tie-breaks). Only a contradictory outcome of
// that run gives way to a run over all candidates; an underdetermined one
// reports every candidate of its unresolved atoms. And the tie-break's
// choices never run ahead of discharge: when M2 contradicts a molecule-level
// constraint (a charge sum) that M1 with the tie-broken atoms left open
// does not, those atoms stay unresolved and the result is Underdetermined.
//
// After valence admission, under every tie-break, each atom keeps only the
// candidates that its own asserted counts reading its hydrogens allow
// (total hydrogens, total degree, total valence, where the structure around
// it decides them): a nitrogen asserting three hydrogens beside a methyl
// keeps its ammonium candidate alone. An atom none of whose candidates
// meets them keeps them all, and discharge names the assertion.
//
// Under a counts model an atom of open charge, or with a bond of open
// order, gets no candidates. A verdict on aromaticity (of the aromatic
// selection, or of discharge on an aromatic valence, an aromatic bond flag
// or a system's electrons) at atoms whose ring system holds such an atom
// rests on its open fields: the result is Underdetermined, naming the open
// atoms, not Contradictory. So does a stereo step stopped only by stereo
// centres and stereo bonds that lack a hydrogen ligand at such an atom,
// whose hydrogen count is open with its charge.
//
// Every Underdetermined report names its open atoms: the unresolved ones
// with their candidates, and in `left_open` the others with their reasons
// (open_atoms.hpp); where neither names an atom, every atom of the molecule
// that keeps it from being concrete.
//
// Every commit applies its batch through a fresh editor of the current
// molecule and builds the next one; an empty batch commits nothing and the
// current molecule is kept as it is.
//
// Texts:
//   ResolveContradiction
//     Placement    "placement: molecule constraint is unsatisfiable: {}",
//                  "placement: colliding assertions meet to bottom: {}"
//     Valence      the valence contradiction's own text
//     Aromaticity  "hmo: invalid input: {}", "clar: non-benzenoid input: {}",
//                  "aromaticity inconsistency: {}"
//     Stereo       "stereo inconsistency: {}"
//     Multicenter  the incidence contradiction's own text
//     Discharge    "discharge: assertion contradicts the derived value: {}",
//                  "discharge: {}"
//   ResolveError
//     Aromaticity, Stereo, Bonds, Multicenter  the carried error's own text
//     ConstitutionCommit   "constitution commit failed: {}"
//     PlacementCommit      "placement commit failed: {}"
//     DischargeEvaluation  "discharge evaluation failed: {}"
//     DischargeCommit      "discharge commit failed: {}"
//   ResolveUnderdetermined  "resolution underdetermined"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/aromaticity/aromaticity_resolver.hpp"
#include "vesk/chemistry/constraints/discharge.hpp"
#include "vesk/chemistry/constraints/placement.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/chemistry/stereo/stereo.hpp"
#include "vesk/chemistry/valence/bond_electrons.hpp"
#include "vesk/chemistry/valence/valence_resolver.hpp"
#include "vesk/ir/edit/transaction_error.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::chemistry {

// The model's rejection of a molecule.
struct ResolveContradiction {
  struct Placement {
    PlacementContradiction contradiction;
    VESK_TUPLE_RECORD(Placement, contradiction)
    friend bool operator==(const Placement&, const Placement&) = default;
  };
  struct Valence {
    ValenceContradiction contradiction;
    VESK_TUPLE_RECORD(Valence, contradiction)
    friend bool operator==(const Valence&, const Valence&) = default;
  };
  struct Aromaticity {
    AromaticityContradiction contradiction;
    VESK_TUPLE_RECORD(Aromaticity, contradiction)
    friend bool operator==(const Aromaticity&, const Aromaticity&) = default;
  };
  struct Stereo {
    StereoContradiction contradiction;
    VESK_TUPLE_RECORD(Stereo, contradiction)
    friend bool operator==(const Stereo&, const Stereo&) = default;
  };
  struct Multicenter {
    MulticenterBondsContradiction contradiction;
    VESK_TUPLE_RECORD(Multicenter, contradiction)
    friend bool operator==(const Multicenter&, const Multicenter&) = default;
  };
  struct Discharge {
    DischargeContradiction contradiction;
    VESK_TUPLE_RECORD(Discharge, contradiction)
    friend bool operator==(const Discharge&, const Discharge&) = default;
  };
  using Variant = std::variant<Placement, Valence, Aromaticity, Stereo, Multicenter, Discharge>;
  enum class Kind : std::uint8_t { Placement, Valence, Aromaticity, Stereo, Multicenter, Discharge };
  static_assert(std::variant_size_v<Variant> == 6, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ResolveContradiction&, const ResolveContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// A failure of the machinery, not a verdict of the model.
struct ResolveError {
  struct Aromaticity {
    AromaticityError error;
    VESK_TUPLE_RECORD(Aromaticity, error)
    friend bool operator==(const Aromaticity&, const Aromaticity&) = default;
  };
  struct Stereo {
    ir::TransactionError error;
    VESK_TUPLE_RECORD(Stereo, error)
    friend bool operator==(const Stereo&, const Stereo&) = default;
  };
  struct Bonds {
    ir::TransactionError error;
    VESK_TUPLE_RECORD(Bonds, error)
    friend bool operator==(const Bonds&, const Bonds&) = default;
  };
  struct Multicenter {
    ir::TransactionError error;
    VESK_TUPLE_RECORD(Multicenter, error)
    friend bool operator==(const Multicenter&, const Multicenter&) = default;
  };
  struct ConstitutionCommit {
    ir::TransactionError error;
    VESK_TUPLE_RECORD(ConstitutionCommit, error)
    friend bool operator==(const ConstitutionCommit&, const ConstitutionCommit&) = default;
  };
  struct PlacementCommit {
    ir::TransactionError error;
    VESK_TUPLE_RECORD(PlacementCommit, error)
    friend bool operator==(const PlacementCommit&, const PlacementCommit&) = default;
  };
  struct DischargeEvaluation {
    ConstraintInvariantsError error;
    VESK_TUPLE_RECORD(DischargeEvaluation, error)
    friend bool operator==(const DischargeEvaluation&, const DischargeEvaluation&) = default;
  };
  struct DischargeCommit {
    ir::TransactionError error;
    VESK_TUPLE_RECORD(DischargeCommit, error)
    friend bool operator==(const DischargeCommit&, const DischargeCommit&) = default;
  };
  using Variant = std::variant<Aromaticity, Stereo, Bonds, Multicenter, ConstitutionCommit, PlacementCommit,
                               DischargeEvaluation, DischargeCommit>;
  enum class Kind : std::uint8_t {
    Aromaticity,
    Stereo,
    Bonds,
    Multicenter,
    ConstitutionCommit,
    PlacementCommit,
    DischargeEvaluation,
    DischargeCommit
  };
  static_assert(std::variant_size_v<Variant> == 8, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ResolveError&, const ResolveError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// The error of callers that require a determined result.
struct ResolveUnderdetermined {
  std::string message() const { return "resolution underdetermined"; }
  friend bool operator==(ResolveUnderdetermined, ResolveUnderdetermined) = default;
  void debug_fmt(DebugOut& out) const { out.raw("ResolveUnderdetermined"); }
};

using ResolveSolution = Solution<ResolveReport, ResolveContradiction>;
using ResolveOutcome = std::expected<ResolveSolution, ResolveError>;

// Whether a resolution stopped at the Clar rule's budget.
bool stopped_at_clar_budget(const ResolveOutcome& outcome);

class Resolver {
 public:
  // Reads the model's valence, aromaticity and stereo parts and keeps a copy
  // of the configuration; the connectivity model is not read.
  static Resolver with_config(const ChemistryModel& model, const ResolveConfig& config);

  // Completes `molecule`, replacing it on Determined only (see the top of
  // this file).
  ResolveOutcome resolve(ir::Molecule& molecule) const;

  // The same for a molecule the caller gives up: a part that only `molecule`
  // holds is written in place instead of copied. Determined replaces
  // `molecule` as `resolve` does; after any other outcome it holds nothing
  // and may only be assigned or destroyed.
  ResolveOutcome resolve_consuming(ir::Molecule& molecule) const;

  // The discharge step under the resolver's configuration.
  std::expected<DischargePlan, ConstraintInvariantsError> plan_discharge(const ir::Molecule& m) const {
    return chemistry::plan_discharge(config_, m);
  }

  const ValenceResolver& valence() const { return valence_; }
  const AromaticityResolver& aromaticity() const { return aromaticity_; }
  const StereoResolver& stereo() const { return stereo_; }
  const ResolveConfig& config() const { return config_; }

 private:
  Resolver(ValenceResolver valence, AromaticityResolver aromaticity, StereoResolver stereo, ResolveConfig config)
      : valence_(std::move(valence)),
        aromaticity_(std::move(aromaticity)),
        stereo_(std::move(stereo)),
        config_(config) {}

  ResolveOutcome run(ir::Molecule& molecule, bool consume) const;
  // Under MostSaturated, the choice of charges with the aryl anions held
  // back, and the steps after it.
  ResolveOutcome choose_charges(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const;
  ResolveOutcome hold_and_settle(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const;
  // Under MostSaturated, the halogens of open charge bonded to another
  // element that typing reads as no anion; and the choice of charges
  // without their anions, then, where the net is off zero, with them where
  // that ranks better.
  std::vector<AtomId> withheld_halides(const ir::Molecule& m1, const AtomCompletions& completions) const;
  ResolveOutcome with_halides(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, std::vector<AtomId> halides,
                              bool counts) const;
  // Under MostSaturated, the choice of charges and the steps after it.
  ResolveOutcome settle(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const;
  // Under MostSaturated, a determined answer (in `molecule`) whose rings the
  // aromatic selection charged, against the readings of other nets of those
  // rings; `molecule` takes the best.
  ResolveOutcome other_ring_nets(ir::Molecule& molecule, const ir::Molecule& m1, const ResolveState& state,
                                 ResolveOutcome outcome, bool counts) const;
  // Under MostSaturated, the choice of charges as one search over the
  // components (component_step.cpp): none where the molecule is read
  // otherwise. `aim` is the net the written charges are read against (none:
  // found from the drawing with its written charges opened).
  struct ComponentReadings;
  std::optional<ResolveOutcome> by_components(ir::Molecule& molecule, const ir::Molecule& m1, const ResolveState& state,
                                              bool counts, std::optional<std::int64_t> aim = std::nullopt) const;
  // A component's best readings at a net, kept in `c`; the net, or none
  // where no reading holds it (component_step.cpp). With `passing`, choices
  // that rank after a reading `c` already holds are passed by.
  struct Passing;
  std::optional<std::int64_t> read_at(ComponentReadings& c, std::int64_t net, const Passing* passing = nullptr) const;
  std::optional<std::int64_t> read_by_sum(ComponentReadings& c, std::int64_t net) const;
  std::optional<std::int64_t> read_alone(ComponentReadings& c) const;
  class Gathered;
  // The steps after valence admission, on the molecule after placement.
  ResolveOutcome complete(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const;
  // The readings of a tie the aromatic selection left open, told apart by
  // the rest of the molecule (resolver.cpp); none where they stay open.
  std::optional<ResolveOutcome> tie_told_apart(ir::Molecule& molecule, const ir::Molecule& m1,
                                               const ResolveState& state, std::size_t systems_before,
                                               const std::vector<std::vector<std::pair<AtomId, ir::AtomForm>>>& tie,
                                               bool counts) const;
  // The steps from the valence tie-break on.
  ResolveOutcome constitute(ir::Molecule& molecule, ir::Molecule m1, ResolveState state, bool counts) const;

  ValenceResolver valence_;
  AromaticityResolver aromaticity_;
  StereoResolver stereo_;
  ResolveConfig config_;
  BondsResolver bonds_;
  MulticenterBondsResolver multicenter_bonds_;
};

}  // namespace vesk::chemistry
