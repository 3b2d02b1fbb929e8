#pragma once
// Constraint views: for one entity of a molecule and one constraint key, what
// is asserted (the entity's stored entry), what the structure around it
// derives, and whether the entity satisfies a pattern's constraint set.
//
// Two readings of the structure. The partial one (`derived`) assumes entities
// may still be missing, so a missing relation proves nothing and gives no
// value. The complete one (`derived_complete`, `asserted_complete`) takes the
// molecule as final: no dative bond, aromatic system, multicenter bond or
// stereo entity becomes a definite value (a count of 0, NotAromatic,
// NotMulticenter, NotStereo, a false flag).
//
// The ring keys (RingDegree, RingValence, RingMembership) read the ring set
// attached with `with_rings` and stop with "ring constraint key requires ring
// context (with_rings)" without one; nothing is enumerated here.
//
// `satisfies` (atoms and bonds): every pattern entry, in key order, must match
// the entity's effective value for its key: the meet of the stored and the
// complete derived entry (no meet: not satisfied), or whichever of the two
// exists, or the undetermined entry of the key's kind. An empty pattern is
// satisfied.
//
// Lifetime: a view borrows the molecule (and the ring set); construction
// checks the id and stops with the family's message outside the molecule.

#include <optional>

#include "vesk/base/ids.hpp"
#include "vesk/ir/constraints/atom.hpp"
#include "vesk/ir/constraints/bond.hpp"
#include "vesk/ir/constraints/dative.hpp"
#include "vesk/ir/constraints/one_entry.hpp"
#include "vesk/ir/constraints/stereo.hpp"
#include "vesk/ir/forms/boolean.hpp"
#include "vesk/ir/forms/num.hpp"

namespace vesk::ir {

class Molecule;
class RingSet;

// Which reading of the structure a derivation takes.
enum class Reading : std::uint8_t { Partial, Complete };

class AtomConstraintsView {
 public:
  AtomConstraintsView(const Molecule& m, AtomId id);
  // The same view reading ring keys from `rings` (a ring set of this
  // molecule), which must outlive it.
  AtomConstraintsView with_rings(const RingSet& rings) const;

  // The stored entry for the key, or null.
  const AtomConstraintForm* asserted(const AtomConstraintKey& key) const;
  // The stored entry; without one, the value a final molecule implies:
  // 0 dative pairs, NotMulticenter, NotStereo, and NotAromatic unless some
  // bond at the atom asserts aromatic true (then Aromatic of an undetermined
  // count); none for the other keys.
  std::optional<AtomConstraintForm> asserted_complete(const AtomConstraintKey& key) const;
  std::optional<AtomConstraintForm> derived(const AtomConstraintKey& key) const;
  std::optional<AtomConstraintForm> derived_complete(const AtomConstraintKey& key) const;
  bool satisfies(const AtomConstraintsForm& pattern) const;
  // The stored TetrahedralStereo flag, or null.
  const TetrahedralStereoForm* tetrahedral_stereo() const;

  AtomId id() const { return id_; }

 private:
  std::optional<AtomConstraintForm> derive(const AtomConstraintKey& key, Reading reading) const;

  const Molecule* molecule_;
  const RingSet* rings_ = nullptr;
  AtomId id_;
};

class BondConstraintsView {
 public:
  BondConstraintsView(const Molecule& m, BondId id);
  BondConstraintsView with_rings(const RingSet& rings) const;

  const BondConstraintForm* asserted(const BondConstraintKey& key) const;
  std::optional<BondConstraintForm> derived(const BondConstraintKey& key) const;
  std::optional<BondConstraintForm> derived_complete(const BondConstraintKey& key) const;
  bool satisfies(const BondConstraintsForm& pattern) const;
  // The stored aromatic flag, undetermined without an Aromatic entry.
  BooleanForm aromatic() const;
  // The stored CisTransStereo flag, or null.
  const CisTransStereoForm* cis_trans_stereo() const;

  BondId id() const { return id_; }

 private:
  std::optional<BondConstraintForm> derive(const BondConstraintKey& key, Reading reading) const;

  const Molecule* molecule_;
  const RingSet* rings_ = nullptr;
  BondId id_;
};

class DativeBondConstraintsView {
 public:
  DativeBondConstraintsView(const Molecule& m, DativeBondId id);
  // Aromatic: for a dative bond with exactly one donor, true when the donor
  // and the acceptor lie in the same aromatic system (the first of each),
  // otherwise false (complete) or none (partial); none with several donors.
  // RingMembership: none (dative bonds are not in the ring graph).
  std::optional<DativeBondConstraintForm> derived(const DativeBondConstraintKey& key) const;
  std::optional<DativeBondConstraintForm> derived_complete(const DativeBondConstraintKey& key) const;

 private:
  std::optional<DativeBondConstraintForm> derive(const DativeBondConstraintKey& key, Reading reading) const;

  const Molecule* molecule_;
  DativeBondId id_;
};

class AromaticSystemConstraintsView {
 public:
  AromaticSystemConstraintsView(const Molecule& m, AromaticSystemId id);
  // The literal (wrapping) sum of the electron counts when they are a
  // literal vector, else undetermined.
  NumForm derived_complete() const;

 private:
  const Molecule* molecule_;
  AromaticSystemId id_;
};

class MulticenterBondConstraintsView {
 public:
  MulticenterBondConstraintsView(const Molecule& m, MulticenterBondId id);
  NumForm derived_complete() const;

 private:
  const Molecule* molecule_;
  MulticenterBondId id_;
};

class NoncovalentBondConstraintsView {
 public:
  NoncovalentBondConstraintsView(const Molecule& m, NoncovalentBondId id);
  // The intramolecular flag: true when the two atoms are one atom or are
  // joined through covalent bonds of the graph, else false (both readings).
  BooleanForm derived_complete() const;

 private:
  const Molecule* molecule_;
  NoncovalentBondId id_;
};

class StereoAtomConstraintsView {
 public:
  StereoAtomConstraintsView(const Molecule& m, StereoAtomId id);
  const StereoAtomConstraintForm* asserted(const StereoAtomConstraintKey& key) const;

 private:
  const Molecule* molecule_;
  StereoAtomId id_;
};

class StereoBondConstraintsView {
 public:
  StereoBondConstraintsView(const Molecule& m, StereoBondId id);
  const StereoBondConstraintForm* asserted(const StereoBondConstraintKey& key) const;

 private:
  const Molecule* molecule_;
  StereoBondId id_;
};

}  // namespace vesk::ir
