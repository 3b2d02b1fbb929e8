#pragma once
// Discharge: the resolver's last step. Every asserted entity constraint is
// compared with the value the settled structure derives for its key (read as
// complete), every molecule-level constraint is evaluated:
//   - a derived value that meets the assertion and is decided (a literal
//     count, NotAromatic or Aromatic with a literal count, NotStereo or
//     Stereo with one literal configuration, a literal boolean) removes the
//     assertion; an undecided one, or a key without derivation, leaves it;
//   - no meet is an Assertion contradiction ("discharge: assertion
//     contradicts the derived value: {leaf}"), unless a policy tolerates it:
//       atom AromaticValence   NotAromatic derived   aromatic_valence_failure
//                              another count         aromatic_valence_mismatch
//       atom TetrahedralStereo NotStereo derived     tetrahedral_stereo_failure
//                              another configuration tetrahedral_stereo_mismatch
//       (dative) bond Aromatic false derived          aromatic_valence_failure
//                              true derived          aromatic_bond_constraint_mismatch
//       bond CisTransStereo    NotStereo derived     cis_trans_stereo_failure
//                              another configuration cis_trans_stereo_mismatch
//     Any value but Error leaves the assertion in place and raises nothing:
//     here RemoveConstraint, ReplaceEntity and RemoveBoth act like Keep.
//   - molecule constraints, in list order, through the constraint invariants
//     validator in its complete reading: holds removes it, undetermined
//     leaves it, violated is an Invariants contradiction ("discharge: {}"),
//     an evaluation error is returned as the error.
// Order: atoms, bonds, dative bonds, aromatic systems, multicenter bonds,
// noncovalent bonds (ascending id, key order), then the list removals.
// Stereo-atom and stereo-bond constraints are never discharged. Ring keys
// read the relevant rings of at most 22 atoms, counted once and only when
// some atom or bond asserts one, within ir::ring_count_budget: past it every
// ring entry is left as it is. The molecule is read only.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "vesk/base/debug.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/constraints/validate.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/edit/edits.hpp"

namespace vesk::ir {
class Molecule;
}  // namespace vesk::ir

namespace vesk::chemistry {

struct DischargeContradiction {
  // The end atoms of a contradicted bond leaf, for the message; whether the
  // leaf asserts the bond aromatic where it lies in no aromatic system.
  struct BondSite {
    AtomId first;
    AtomId second;
    bool aromatic_outside = false;
    friend bool operator==(const BondSite&, const BondSite&) = default;
  };
  // The entity leaf (id and asserted form) the structure contradicts. Texts:
  // "discharge: assertion contradicts the derived value: {}", a bond leaf's
  // followed by " (bond between AtomId(0) and AtomId(1))", and an aromatic
  // bond outside the systems "discharge: aromatic bond BondId(6) between
  // AtomId(0) and AtomId(6) lies outside every aromatic system: {}".
  struct Assertion {
    ir::Constraint constraint;
    std::optional<BondSite> bond = std::nullopt;
    VESK_TUPLE_RECORD(Assertion, constraint)
    friend bool operator==(const Assertion& a, const Assertion& b) { return a.constraint == b.constraint; }
  };
  struct Invariants {
    ConstraintInvariantsContradiction contradiction;
    VESK_TUPLE_RECORD(Invariants, contradiction)
    friend bool operator==(const Invariants&, const Invariants&) = default;
  };
  using Variant = std::variant<Assertion, Invariants>;
  enum class Kind : std::uint8_t { Assertion, Invariants };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const DischargeContradiction&, const DischargeContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// Determined with the batch, or Contradictory; never Underdetermined.
using DischargePlan = Solution<ir::Edits, DischargeContradiction>;

std::expected<DischargePlan, ConstraintInvariantsError> plan_discharge(const ResolveConfig& config,
                                                                       const ir::Molecule& m);

}  // namespace vesk::chemistry
