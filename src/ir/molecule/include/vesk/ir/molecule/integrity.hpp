#pragma once
// The integrity rules of a molecule: `check_integrity` names the first
// violation, in a fixed order, as one of sixteen errors with fixed texts.
//
//   UnavailableReference              molecule references unavailable atom 5
//   ValueCountMismatch                molecule stores 2 Atom values for 3 graph entities
//   ElectronCountLength               aromatic system 0: electron-count vector has length 2, expected 3
//   DuplicateParticipant              bond 0: participant atom AtomId(1) is duplicated
//   ParallelBonds                     bond: parallel bonds on atoms [AtomId(1), AtomId(2)]
//   ParallelDativeBonds               dative bond: parallel datives to acceptor AtomId(0) sharing donor AtomId(1)
//   ParallelNoncovalentBonds          noncovalent bond: parallel bonds on atoms [AtomId(1), AtomId(2)]
//   AromaticSystemOverlap             aromatic systems: overlap on atom AtomId(3)
//   IdenticalMulticenterParticipants  multicenter bonds: identical participant set [AtomId(1), AtomId(2)]
//   DuplicateStereoAtomSite           stereo atom: duplicate site AtomId(4)
//   DuplicateStereoBondSite           stereo bond: duplicate site BondId(3)
//   StereoFrameSize                   stereo atom 0: stereo frame has 3 ligands, expected 4 for Tetrahedral
//   CosetOutOfRange                   stereo atom 0: coset 2 is outside 0..2 for Tetrahedral
//   PermutationDegree                 stereo atom 0: permutation has degree 3, expected 4 for the stored ligand frame
//   LigandPositionOutOfRange          stereo atom 0: ligand position 4 is outside 0..4
//   NoMembers                         aromatic system 0: has no member atoms

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/constraints/molecule.hpp"
#include "vesk/ir/entity/stereo.hpp"
#include "vesk/ir/stereo/kind.hpp"

namespace vesk::ir {

class Molecule;

struct MoleculeIntegrityError {
  struct UnavailableReference {
    Entity entity;
    VESK_RECORD(UnavailableReference, entity)
    friend bool operator==(const UnavailableReference&, const UnavailableReference&) = default;
  };
  struct ValueCountMismatch {
    EntityKind kind;
    std::uint64_t values;
    std::uint64_t entities;
    VESK_RECORD(ValueCountMismatch, kind, values, entities)
    friend bool operator==(const ValueCountMismatch&, const ValueCountMismatch&) = default;
  };
  struct ElectronCountLength {
    Entity entity;
    std::uint64_t length;
    std::uint64_t expected;
    VESK_RECORD(ElectronCountLength, entity, length, expected)
    friend bool operator==(const ElectronCountLength&, const ElectronCountLength&) = default;
  };
  struct DuplicateParticipant {
    Entity entity;
    AtomId atom;
    VESK_RECORD(DuplicateParticipant, entity, atom)
    friend bool operator==(const DuplicateParticipant&, const DuplicateParticipant&) = default;
  };
  struct ParallelBonds {
    std::array<AtomId, 2> atoms;
    VESK_RECORD(ParallelBonds, atoms)
    friend bool operator==(const ParallelBonds&, const ParallelBonds&) = default;
  };
  struct ParallelDativeBonds {
    AtomId acceptor;
    AtomId donor;
    VESK_RECORD(ParallelDativeBonds, acceptor, donor)
    friend bool operator==(const ParallelDativeBonds&, const ParallelDativeBonds&) = default;
  };
  struct ParallelNoncovalentBonds {
    std::array<AtomId, 2> atoms;
    VESK_RECORD(ParallelNoncovalentBonds, atoms)
    friend bool operator==(const ParallelNoncovalentBonds&, const ParallelNoncovalentBonds&) = default;
  };
  struct AromaticSystemOverlap {
    AtomId atom;
    VESK_RECORD(AromaticSystemOverlap, atom)
    friend bool operator==(const AromaticSystemOverlap&, const AromaticSystemOverlap&) = default;
  };
  struct IdenticalMulticenterParticipants {
    std::vector<AtomId> atoms;
    VESK_RECORD(IdenticalMulticenterParticipants, atoms)
    friend bool operator==(const IdenticalMulticenterParticipants&, const IdenticalMulticenterParticipants&) = default;
  };
  struct DuplicateStereoAtomSite {
    AtomId site;
    VESK_RECORD(DuplicateStereoAtomSite, site)
    friend bool operator==(const DuplicateStereoAtomSite&, const DuplicateStereoAtomSite&) = default;
  };
  struct DuplicateStereoBondSite {
    BondId site;
    VESK_RECORD(DuplicateStereoBondSite, site)
    friend bool operator==(const DuplicateStereoBondSite&, const DuplicateStereoBondSite&) = default;
  };
  struct StereoFrameSize {
    Entity entity;
    std::uint64_t ligands;
    std::uint64_t expected;
    StereoKind kind;
    VESK_RECORD(StereoFrameSize, entity, ligands, expected, kind)
    friend bool operator==(const StereoFrameSize&, const StereoFrameSize&) = default;
  };
  struct CosetOutOfRange {
    Entity entity;
    std::uint32_t coset;
    std::uint64_t count;
    StereoKind kind;
    VESK_RECORD(CosetOutOfRange, entity, coset, count, kind)
    friend bool operator==(const CosetOutOfRange&, const CosetOutOfRange&) = default;
  };
  struct PermutationDegree {
    Entity entity;
    std::uint64_t degree;
    std::uint64_t expected;
    VESK_RECORD(PermutationDegree, entity, degree, expected)
    friend bool operator==(const PermutationDegree&, const PermutationDegree&) = default;
  };
  struct LigandPositionOutOfRange {
    Entity entity;
    std::uint64_t position;
    std::uint64_t ligands;
    VESK_RECORD(LigandPositionOutOfRange, entity, position, ligands)
    friend bool operator==(const LigandPositionOutOfRange&, const LigandPositionOutOfRange&) = default;
  };
  // An aromatic system or multicenter bond is told apart from the others by
  // its atoms: one without any could not be followed through a renumbering,
  // a match or a reaction.
  struct NoMembers {
    Entity entity;
    VESK_RECORD(NoMembers, entity)
    friend bool operator==(const NoMembers&, const NoMembers&) = default;
  };
  using Variant =
      std::variant<UnavailableReference, ValueCountMismatch, ElectronCountLength, DuplicateParticipant, ParallelBonds,
                   ParallelDativeBonds, ParallelNoncovalentBonds, AromaticSystemOverlap,
                   IdenticalMulticenterParticipants, DuplicateStereoAtomSite, DuplicateStereoBondSite, StereoFrameSize,
                   CosetOutOfRange, PermutationDegree, LigandPositionOutOfRange, NoMembers>;
  enum class Kind : std::uint8_t {
    UnavailableReference,
    ValueCountMismatch,
    ElectronCountLength,
    DuplicateParticipant,
    ParallelBonds,
    ParallelDativeBonds,
    ParallelNoncovalentBonds,
    AromaticSystemOverlap,
    IdenticalMulticenterParticipants,
    DuplicateStereoAtomSite,
    DuplicateStereoBondSite,
    StereoFrameSize,
    CosetOutOfRange,
    PermutationDegree,
    LigandPositionOutOfRange,
    NoMembers
  };
  static_assert(std::variant_size_v<Variant> == 16, "Kind names every alternative of Variant");

  Variant error;

  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  void debug_fmt(DebugOut& out) const { out.value(error); }
  friend bool operator==(const MoleculeIntegrityError&, const MoleculeIntegrityError&) = default;
};

// The first violation of the molecule's invariants, or none.
std::optional<MoleculeIntegrityError> check_integrity(const Molecule& m);

// The parts a check covers. A part left out must be known to be sound: the
// molecule editor leaves out the bonds when the graph is the one it started
// from and every relation family it did not touch, since its source passed
// the check. Value counts and the molecule constraints are always checked.
struct IntegrityScope {
  bool bonds = true;
  // Dative bonds, aromatic systems, multicenter bonds, noncovalent bonds,
  // stereo atoms, stereo bonds.
  std::array<bool, 6> relations{true, true, true, true, true, true};
};

// The first violation among the parts in scope, in the fixed order.
std::optional<MoleculeIntegrityError> check_integrity(const Molecule& m, const IntegrityScope& scope);

// The stereo rules that check_integrity applies to one stereo atom (stereo
// bond) whose ligand frame holds `ligands` ligands: the kind of a kinded
// configuration against the frame size (StereoFrameSize), its coset numbers
// against the kind (CosetOutOfRange), the degrees of the permutations in its
// coset term and constraint keys (PermutationDegree), and the ligand positions
// of its topicity entries (LigandPositionOutOfRange). For writers that replace
// one entity's form and must keep the molecule sound.
std::optional<MoleculeIntegrityError> check_stereo_entity(StereoAtomId id, std::size_t ligands,
                                                          const StereoAtomForm& form);
std::optional<MoleculeIntegrityError> check_stereo_entity(StereoBondId id, std::size_t ligands,
                                                          const StereoBondForm& form);

// The first entity the constraint names for which `exists` is false.
template <class F>
std::optional<Entity> validate_constraint_references(const Constraint& c, F&& exists) {
  return c.find_named(exists);
}

}  // namespace vesk::ir
