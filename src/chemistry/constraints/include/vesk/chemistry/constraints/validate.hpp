#pragma once
// Constraint validation: whether a molecule satisfies, violates or cannot yet
// decide a constraint. Three-valued throughout; a reference to an entity the
// molecule does not have is an error, never a violation.
//
// Incidence checks (one entry of an entity's own constraint set against the
// value the structure derives for its key):
//   1. a form that asserts nothing is satisfied;
//   2. the derived value is read from the entity's constraint view, complete
//      or partial reading (aromatic systems and multicenter bonds always
//      complete); none: undetermined;
//   3. a derived value that is not known (not ground) is undetermined;
//   4. the asserted form as pattern matches the derived value: satisfied,
//      else violated with the id and a copy of the form.
// Atom ring kinds are satisfied there at once (evaluation tests them against
// the rings). A determined DonatedPairs (AcceptedPairs) form is undetermined
// while the atom donates to (accepts from) a dative bond with other than one
// donor. The caller guarantees the ids.
//
// Evaluation of a molecule-level constraint tree: leaves go to the family
// validators, ring leaves and noncovalent, stereo and Connected leaves are
// decided here; junctions: And stops at the first violated child (returned
// as it is), Or stops at the first satisfied child and is violated
// ("logical constraint") only when every child is, Not swaps satisfied and
// violated; empty junctions are satisfied; an error stops the walk at once.
// The walk keeps its own stack (any depth), allocates nothing per leaf, and
// fills the ring and component caches at most once per top-level call. The
// rings are counted within ir::ring_count_budget; past it a ring leaf that
// asserts something is undetermined.
//
// Texts:
//   IncidenceConstraintInvariantsContradiction
//     "atom AtomId(3) does not satisfy incidence constraint Valence(Lit(4))"
//     (bond, dative bond, aromatic system, multicenter bond, noncovalent bond)
//   ConstraintInvariantsContradiction
//     Incidence   the incidence text
//     Ring        "atom AtomId(0) does not satisfy ring constraint ..." / "bond ..."
//     Relational  "relational constraint is not satisfied: {}"
//     Molecule    "molecule constraint is not satisfied: {}"
//     Logical     "logical constraint is not satisfied: {}"
//     StereoAtom  "stereo atom StereoAtomId(0) of kind Tetrahedral does not satisfy constraint {}"
//     StereoBond  "stereo bond StereoBondId(0) of kind CisTrans does not satisfy constraint {}"
//   ConstraintInvariantsError
//     InvalidReference                     "constraint references unavailable atom 7"
//     DativeBondRingMembershipUnsupported  "ring membership is not defined for dative bond DativeBondId(0)"
// Every {} is the value's Debug text.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/stereo/kind.hpp"

namespace vesk::ir {
class Molecule;
class RingSet;
}  // namespace vesk::ir

namespace vesk::chemistry {

// The result without a payload of a satisfied or undetermined check.
struct Nothing {
  friend bool operator==(Nothing, Nothing) = default;
  void debug_fmt(DebugOut& out) const { out.raw("()"); }
};

struct IncidenceConstraintInvariantsContradiction {
  struct Atom {
    AtomId id;
    ir::AtomConstraintForm form;
    VESK_TUPLE_RECORD(Atom, id, form)
    friend bool operator==(const Atom&, const Atom&) = default;
  };
  struct Bond {
    BondId id;
    ir::BondConstraintForm form;
    VESK_TUPLE_RECORD(Bond, id, form)
    friend bool operator==(const Bond&, const Bond&) = default;
  };
  struct DativeBond {
    DativeBondId id;
    ir::DativeBondConstraintForm form;
    VESK_TUPLE_RECORD(DativeBond, id, form)
    friend bool operator==(const DativeBond&, const DativeBond&) = default;
  };
  struct AromaticSystem {
    AromaticSystemId id;
    ir::AromaticSystemConstraintForm form;
    VESK_TUPLE_RECORD(AromaticSystem, id, form)
    friend bool operator==(const AromaticSystem&, const AromaticSystem&) = default;
  };
  struct MulticenterBond {
    MulticenterBondId id;
    ir::MulticenterBondConstraintForm form;
    VESK_TUPLE_RECORD(MulticenterBond, id, form)
    friend bool operator==(const MulticenterBond&, const MulticenterBond&) = default;
  };
  struct NoncovalentBond {
    NoncovalentBondId id;
    ir::NoncovalentBondConstraintForm form;
    VESK_TUPLE_RECORD(NoncovalentBond, id, form)
    friend bool operator==(const NoncovalentBond&, const NoncovalentBond&) = default;
  };
  using Variant = std::variant<Atom, Bond, DativeBond, AromaticSystem, MulticenterBond, NoncovalentBond>;
  enum class Kind : std::uint8_t { Atom, Bond, DativeBond, AromaticSystem, MulticenterBond, NoncovalentBond };
  static_assert(std::variant_size_v<Variant> == 6, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const IncidenceConstraintInvariantsContradiction&,
                         const IncidenceConstraintInvariantsContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// Satisfied (Determined), undetermined (Underdetermined) or violated.
using IncidenceStatus = Solution<Nothing, IncidenceConstraintInvariantsContradiction>;

IncidenceStatus validate_atom_constraint(const ir::Molecule& m, AtomId atom, const ir::AtomConstraintForm& form,
                                         bool complete);
// None for RingMembership, which has no incidence status.
std::optional<IncidenceStatus> validate_bond_constraint(const ir::Molecule& m, BondId bond,
                                                        const ir::BondConstraintForm& form, bool complete);
std::optional<IncidenceStatus> validate_dative_bond_constraint(const ir::Molecule& m, DativeBondId bond,
                                                               const ir::DativeBondConstraintForm& form, bool complete);
IncidenceStatus validate_aromatic_system_constraint(const ir::Molecule& m, AromaticSystemId system,
                                                    const ir::AromaticSystemConstraintForm& form);
IncidenceStatus validate_multicenter_bond_constraint(const ir::Molecule& m, MulticenterBondId bond,
                                                     const ir::MulticenterBondConstraintForm& form);
// For each atom, the index of its connected component over the covalent
// bonds (components in the order of their smallest atom).
std::vector<std::uint32_t> bond_components_by_atom(const ir::Molecule& m);

// A constraint that cannot be evaluated against the molecule.
struct ConstraintInvariantsError {
  struct InvalidReference {
    ir::Entity entity;
    VESK_RECORD(InvalidReference, entity)
    friend bool operator==(const InvalidReference&, const InvalidReference&) = default;
  };
  struct DativeBondRingMembershipUnsupported {
    DativeBondId bond;
    VESK_RECORD(DativeBondRingMembershipUnsupported, bond)
    friend bool operator==(const DativeBondRingMembershipUnsupported&,
                           const DativeBondRingMembershipUnsupported&) = default;
  };
  using Variant = std::variant<InvalidReference, DativeBondRingMembershipUnsupported>;
  enum class Kind : std::uint8_t { InvalidReference, DativeBondRingMembershipUnsupported };
  static_assert(std::variant_size_v<Variant> == 2, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ConstraintInvariantsError&, const ConstraintInvariantsError&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

struct ConstraintInvariantsContradiction {
  struct Incidence {
    IncidenceConstraintInvariantsContradiction contradiction;
    VESK_TUPLE_RECORD(Incidence, contradiction)
    friend bool operator==(const Incidence&, const Incidence&) = default;
  };
  // An atom or a bond and the ring form it violates.
  struct Ring {
    ir::Entity entity;
    std::variant<ir::AtomConstraintForm, ir::BondConstraintForm> form;
    VESK_TUPLE_RECORD(Ring, entity, form)
    friend bool operator==(const Ring&, const Ring&) = default;
  };
  struct Relational {
    ir::RelationalConstraint constraint;
    VESK_TUPLE_RECORD(Relational, constraint)
    friend bool operator==(const Relational&, const Relational&) = default;
  };
  struct Molecule {
    ir::MoleculeConstraint constraint;
    VESK_TUPLE_RECORD(Molecule, constraint)
    friend bool operator==(const Molecule&, const Molecule&) = default;
  };
  // The violated Or or Not.
  struct Logical {
    ir::Constraint constraint;
    VESK_TUPLE_RECORD(Logical, constraint)
    friend bool operator==(const Logical&, const Logical&) = default;
  };
  struct StereoAtom {
    StereoAtomId id;
    ir::StereoKind kind;
    ir::StereoAtomConstraintForm form;
    VESK_TUPLE_RECORD(StereoAtom, id, kind, form)
    friend bool operator==(const StereoAtom&, const StereoAtom&) = default;
  };
  struct StereoBond {
    StereoBondId id;
    ir::StereoKind kind;
    ir::StereoBondConstraintForm form;
    VESK_TUPLE_RECORD(StereoBond, id, kind, form)
    friend bool operator==(const StereoBond&, const StereoBond&) = default;
  };
  using Variant = std::variant<Incidence, Ring, Relational, Molecule, Logical, StereoAtom, StereoBond>;
  enum class Kind : std::uint8_t { Incidence, Ring, Relational, Molecule, Logical, StereoAtom, StereoBond };
  static_assert(std::variant_size_v<Variant> == 7, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  friend bool operator==(const ConstraintInvariantsContradiction&, const ConstraintInvariantsContradiction&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

// Satisfied (Determined), undetermined (Underdetermined), violated
// (Contradictory), or an error.
using ConstraintStatus = Solution<Nothing, ConstraintInvariantsContradiction>;
using ConstraintOutcome = std::expected<ConstraintStatus, ConstraintInvariantsError>;

// Relational constraints: ids are checked (the entity, then the operand's
// atoms and bonds in order), then the variant's test. Ring-kind predicates
// read the molecule's relevant rings of at most 22 atoms, computed once per
// call when a predicate needs them (none past ir::ring_count_budget: the
// predicates are then undetermined).
struct RelationalConstraintInvariantsValidator {
  static ConstraintOutcome validate(const ir::Molecule& m, const ir::RelationalConstraint& r);
};

namespace relational {
enum class AtomPredicate : std::uint8_t { Holds, Fails, Undetermined };
// One atom predicate: ring kinds against `rings` (undetermined without
// them), every other kind through the complete-reading incidence check.
AtomPredicate evaluate_atom(const ir::Molecule& m, AtomId atom, const ir::AtomConstraintForm& predicate,
                            const ir::RingSet* rings);
}  // namespace relational

// The ids sorted without repeats.
std::vector<AtomId> atom_set(std::span<const AtomId> atoms);

// Molecule-wide constraints (ChargeSum, UnpairedElectronCoupling,
// BondOrderSum, Connected); listed ids are checked first.
struct MoleculeConstraintInvariantsValidator {
  static ConstraintOutcome validate(const ir::Molecule& m, const ir::MoleculeConstraint& c);
};

// The covered atoms: every atom ascending when the list is absent, else the
// listed ids ascending without repeats; the first id outside the molecule is
// an InvalidReference.
std::expected<std::vector<AtomId>, ConstraintInvariantsError> atom_subset(
    const ir::Molecule& m, const std::optional<std::vector<AtomId>>& atoms);

struct ConstraintInvariantsValidator {
  // Read incidence constraints as on a complete structure.
  bool complete = false;

  ConstraintOutcome evaluate(const ir::Molecule& m, const ir::Constraint& c) const;
};

}  // namespace vesk::chemistry
