#pragma once
// Stereo perception and the stereo step of the resolver.
//
// StereoPerception turns the tetrahedral constraints of atoms and the
// cis/trans constraints of bonds into the stereo atoms and stereo bonds that
// express them, and checks the stereo entities the molecule already holds
// against the constraint on their site. Only the Tetrahedral and CisTrans
// kind models are consulted; the other kinds, fluxionality and para_stereo
// are carried and play no part.
//
// Eligibility: the kind model is present, the atom's element is a literal,
// and the scope is Any or lists the element. The virtual ligand of an atom:
// ImplicitHydrogen when its hydrogen count is a literal of at least 1,
// otherwise LonePair when its lone pairs are a literal of at least 1 (only
// when the hydrogen count is a literal), otherwise none. Neighbours are taken
// in ascending atom id.
//
// derive_stereo_atom: none for an atom in an aromatic system or not
// eligible; the frame is the explicit neighbours, plus the virtual ligand
// when there are exactly three; exactly four ligands give a Tetrahedral form
// with the coset and no constraints, any other count none. An atom with two
// neighbours that donates across a dative bond, with a literal hydrogen count
// of exactly 1 and a literal lone-pair count of at least 1 (the nitrogen of
// C[NH](CC)->[Pt]), has the frame of its two neighbours, its ImplicitHydrogen
// and its LonePair (the pair it gives, which points at the acceptor).
// bond_side_ligands: the first neighbour other than the excluded atom, then
// the next one or else the virtual ligand.
// derive_stereo_bond: both ends (smaller id first) eligible under CisTrans;
// frame = first end's two side ligands, then the second end's.
//
// derive: atoms ascending, then bonds. Per atom a with constraint T:
//   Stereo(k): derive for k; unrealizable -> TetrahedralConstraintUnrealizable.
//   every stereo atom S at a, ascending id: not Tetrahedral or Undetermined
//   configuration, no frame at a, or S's ligands not a rearrangement of the
//   frame -> StereoAtomUnrealizable; else with c = S's coset in the frame:
//   T Undetermined -> S restated in the derived frame (appended);
//   T NotStereo -> TetrahedralMismatch; T Stereo(k) realizable and k does
//   not admit c -> TetrahedralMismatch.
// Bonds likewise. Findings are sorted (variant, then ids) without repeats.
//
// StereoInconsistency texts (ids in their Debug form):
//   "tetrahedral stereo constraint at atom AtomId(1) cannot be realized"
//   "stereo atom StereoAtomId(0) cannot be realized"
//   "tetrahedral stereo constraint at atom AtomId(1) disagrees with stereo atom StereoAtomId(0)"
//   "cis-trans stereo constraint at bond BondId(1) cannot be realized"
//   "stereo bond StereoBondId(0) cannot be realized"
//   "cis-trans stereo constraint at bond BondId(1) disagrees with stereo bond StereoBondId(0)"
//
// StereoResolver::plan (reads the molecule, returns a batch):
//   1. any asserted Stereo coset that is not a single literal: Underdetermined
//      with an empty batch;
//   2. perception;
//   3. the first finding (sorted) whose policy is Error: Contradictory
//      ("stereo inconsistency: {finding}");
//   4. policies: Keep bars derived additions at the site of a failed stereo
//      entity or a mismatch; Remove / RemoveConstraint remove the failed
//      entity or the constraint (a mismatch also bars the site);
//      ReplaceEntity removes the stereo entity; RemoveBoth removes both and
//      bars the site;
//   5. one removal edit for stereo atoms, then one for stereo bonds;
//   6. sites of stereo entities that stay are occupied;
//   7. derived additions (last entry per site wins), ascending site, skipping
//      barred or occupied sites; with reset_stereo_constraints the site's
//      constraint is removed too;
//   8. constraint removals: atoms ascending, then bonds.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vesk/base/debug.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/base/record.hpp"
#include "vesk/chemistry/model/error.hpp"
#include "vesk/chemistry/model/model.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/edit/edits.hpp"
#include "vesk/ir/entity/stereo.hpp"
#include "vesk/ir/stereo/coset.hpp"

namespace vesk::ir {
class Molecule;
}  // namespace vesk::ir

namespace vesk::chemistry {

using graph::StereoLigand;

struct StereoInconsistency {
  struct TetrahedralConstraintUnrealizable {
    AtomId atom;
    VESK_RECORD(TetrahedralConstraintUnrealizable, atom)
    friend auto operator<=>(const TetrahedralConstraintUnrealizable&,
                            const TetrahedralConstraintUnrealizable&) = default;
  };
  struct StereoAtomUnrealizable {
    StereoAtomId stereo_atom;
    VESK_RECORD(StereoAtomUnrealizable, stereo_atom)
    friend auto operator<=>(const StereoAtomUnrealizable&, const StereoAtomUnrealizable&) = default;
  };
  struct TetrahedralMismatch {
    AtomId atom;
    StereoAtomId stereo_atom;
    VESK_RECORD(TetrahedralMismatch, atom, stereo_atom)
    friend auto operator<=>(const TetrahedralMismatch&, const TetrahedralMismatch&) = default;
  };
  struct CisTransConstraintUnrealizable {
    BondId bond;
    VESK_RECORD(CisTransConstraintUnrealizable, bond)
    friend auto operator<=>(const CisTransConstraintUnrealizable&, const CisTransConstraintUnrealizable&) = default;
  };
  struct StereoBondUnrealizable {
    StereoBondId stereo_bond;
    VESK_RECORD(StereoBondUnrealizable, stereo_bond)
    friend auto operator<=>(const StereoBondUnrealizable&, const StereoBondUnrealizable&) = default;
  };
  struct CisTransMismatch {
    BondId bond;
    StereoBondId stereo_bond;
    VESK_RECORD(CisTransMismatch, bond, stereo_bond)
    friend auto operator<=>(const CisTransMismatch&, const CisTransMismatch&) = default;
  };
  using Variant = std::variant<TetrahedralConstraintUnrealizable, StereoAtomUnrealizable, TetrahedralMismatch,
                               CisTransConstraintUnrealizable, StereoBondUnrealizable, CisTransMismatch>;
  enum class Kind : std::uint8_t {
    TetrahedralConstraintUnrealizable,
    StereoAtomUnrealizable,
    TetrahedralMismatch,
    CisTransConstraintUnrealizable,
    StereoBondUnrealizable,
    CisTransMismatch
  };
  static_assert(std::variant_size_v<Variant> == 6, "Kind names every alternative of Variant");

  Variant error;
  Kind kind() const { return static_cast<Kind>(error.index()); }
  std::string message() const;
  // By variant, then ids in field order.
  friend auto operator<=>(const StereoInconsistency&, const StereoInconsistency&) = default;
  friend bool operator==(const StereoInconsistency&, const StereoInconsistency&) = default;
  void debug_fmt(DebugOut& out) const { out.value(error); }
};

struct DerivedStereoAtom {
  AtomId atom;
  std::vector<StereoLigand> ligands;
  ir::StereoAtomForm form;
  VESK_RECORD(DerivedStereoAtom, atom, ligands, form)
  friend bool operator==(const DerivedStereoAtom&, const DerivedStereoAtom&) = default;
};

struct DerivedStereoBond {
  BondId bond;
  std::vector<StereoLigand> ligands;
  ir::StereoBondForm form;
  VESK_RECORD(DerivedStereoBond, bond, ligands, form)
  friend bool operator==(const DerivedStereoBond&, const DerivedStereoBond&) = default;
};

struct StereoDerivation {
  std::vector<DerivedStereoAtom> stereo_atoms;       // ascending atom
  std::vector<DerivedStereoBond> stereo_bonds;       // ascending bond
  std::vector<StereoInconsistency> inconsistencies;  // sorted, no repeats
  VESK_RECORD(StereoDerivation, stereo_atoms, stereo_bonds, inconsistencies)
  friend bool operator==(const StereoDerivation&, const StereoDerivation&) = default;
};

class StereoPerception {
 public:
  explicit StereoPerception(const StereoModel& model)
      : kind_models_(model.kind_models), para_stereo_(model.para_stereo) {}

  const std::array<std::optional<StereoKindModel>, 6>& kind_models() const { return kind_models_; }
  bool para_stereo() const { return para_stereo_; }

  StereoDerivation derive(const ir::Molecule& m) const;
  std::optional<std::pair<std::vector<StereoLigand>, ir::StereoAtomForm>> derive_stereo_atom(
      const ir::Molecule& m, AtomId atom, const ir::StereoCoset& coset) const;
  std::optional<std::pair<std::vector<StereoLigand>, ir::StereoBondForm>> derive_stereo_bond(
      const ir::Molecule& m, BondId bond, const ir::StereoCoset& coset) const;
  static std::optional<std::pair<StereoLigand, StereoLigand>> bond_side_ligands(const ir::Molecule& m, AtomId atom,
                                                                                AtomId excluded);

 private:
  std::array<std::optional<StereoKindModel>, 6> kind_models_;
  bool para_stereo_;
};

// The stereo step's contradiction: the finding that stopped it.
struct StereoContradiction {
  StereoInconsistency inconsistency;
  // "stereo inconsistency: {finding}"
  std::string message() const;
  VESK_TUPLE_RECORD(StereoContradiction, inconsistency)
  friend bool operator==(const StereoContradiction&, const StereoContradiction&) = default;
};

class StereoResolver {
 public:
  StereoResolver(const StereoModel& model, StereoResolveConfig config) : perception_(model), config_(config) {}

  const StereoPerception& perception() const { return perception_; }
  const StereoResolveConfig& config() const { return config_; }

  Solution<ir::Edits, StereoContradiction> plan(const ir::Molecule& m) const;
  // Whether the policy governing the finding is Error: the finding makes
  // `plan` contradictory.
  bool stops(const StereoInconsistency& finding) const;

 private:
  StereoPerception perception_;
  StereoResolveConfig config_;
};

}  // namespace vesk::chemistry
