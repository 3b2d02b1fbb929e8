#pragma once
// Canonical orders of stereo ligand frames, and the reframing of a stereo
// entity (its ligand list, configuration and ligand-indexed constraints,
// and the molecule constraints naming it) by a reordering.
//
// A position order of a frame: entry j holds the old position of the ligand
// that moves to new position j (new[j] = old[order[j]]). A permutation p
// acts alike (new[i] = old[p(i)]); its image list is a position order.
// Kindless frames (undetermined configuration) may hold any number of
// ligands and are sorted; kinded frames hold as many as their kind's degree
// (at most six) and take the least arrangement the kind admits.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"
#include "vesk/chem/permutation.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/constraints/entity.hpp"
#include "vesk/ir/stereo/configuration.hpp"

namespace vesk::ir {

class Molecule;
struct MoleculeEntries;
class Constraint;
struct OrientedLigandPermutation;
struct StereoAtomTag;
struct StereoBondTag;
template <class Tag>
struct StereoEntityForm;

using PositionOrder = std::vector<std::uint32_t>;

struct CanonicalStereoFrame {
  std::vector<graph::StereoLigand> ligands;
  StereoConfigurationForm configuration;
  // Every admissible permutation giving this least pair, ascending rank.
  std::vector<chem::Permutation> actions;
};

// The ligands sorted stably (atom, then kind) and the position order doing so.
std::pair<std::vector<graph::StereoLigand>, PositionOrder> sort_ligand_frame(
    std::span<const graph::StereoLigand> ligands);
// None for an undetermined configuration or a frame of another length than
// the kind's degree; Contradiction when a reframed coset admits nothing.
Normalized<std::optional<CanonicalStereoFrame>> canonical_kinded_stereo_frame(
    std::span<const graph::StereoLigand> ligands, const StereoConfigurationForm& configuration);
// The permutations of the kind's parent group, ascending rank.
const std::vector<chem::Permutation>& stereo_frame_permutations(StereoKind kind);

// The first action of the canonical frame of a kinded frame whose coset is
// undetermined or a literal in range, and the coset it moves to (0 for an
// undetermined one), read off the kind's coset table without building a
// candidate configuration: what canonical_kinded_stereo_frame gives as its
// first action and configuration. None for any other coset, a kindless
// configuration, or a frame of another length than the kind's degree.
struct LeastLiteralFrame {
  chem::Permutation action;
  std::uint32_t coset = 0;
};
std::optional<LeastLiteralFrame> least_literal_frame_action(std::span<const graph::StereoLigand> ligands,
                                                            const StereoConfigurationForm& configuration);

// Every permutation of n points in rank order when the configuration is
// absent or undetermined; for a kinded one, those of its parent group (none
// when n is not the kind's degree). Empty beyond six points: permutations
// have at most six.
std::vector<chem::Permutation> stereo_frame_permutations_for(const StereoConfigurationForm* configuration,
                                                             std::size_t n);
// The reorderings of a reaction span's frame that both sides admit.
std::vector<chem::Permutation> all_span_frame_permutations(std::span<const graph::StereoLigand> ligands,
                                                           const StereoConfigurationForm* left,
                                                           const StereoConfigurationForm* right);
// Product([permutation key, Variant(0 Proper / 1 Improper, [])]).
CanonicalKeyValue oriented_ligand_permutation_key(const OrientedLigandPermutation& p);
std::optional<chem::Permutation> permutation_from_position_order(std::span<const std::uint32_t> order);
PositionOrder position_order_from_permutation(const chem::Permutation& p);
std::optional<std::vector<graph::StereoLigand>> apply_position_order(std::span<const graph::StereoLigand> ligands,
                                                                     std::span<const std::uint32_t> order);

// The molecule with stereo atom (bond) `id` reframed; none when the order
// does not fit the frame, the form or a constraint naming the entity.
std::optional<Molecule> reframe_stereo_atom_by_order(const Molecule& m, StereoAtomId id,
                                                     std::span<const std::uint32_t> order);
std::optional<Molecule> reframe_stereo_bond_by_order(const Molecule& m, StereoBondId id,
                                                     std::span<const std::uint32_t> order);
// The same on a molecule's entries, reframed in place one entity at a time,
// so that several entities are reframed before one molecule is built from
// them. The constraint leaves naming each entity are found by one walk of
// the constraint trees, made on construction. Each call answers false, with
// the entries as they were, when the order does not fit.
class StereoEntriesReframer {
 public:
  explicit StereoEntriesReframer(MoleculeEntries& entries);
  bool reframe_atom(StereoAtomId id, std::span<const std::uint32_t> order);
  bool reframe_bond(StereoBondId id, std::span<const std::uint32_t> order);

 private:
  MoleculeEntries& entries_;
  std::vector<std::vector<Constraint*>> atom_leaves_;  // by stereo atom id
  std::vector<std::vector<Constraint*>> bond_leaves_;  // by stereo bond id
};
// A stereo form re-expressed in the frame reordered by `order`: through its
// permutation when the order has at most six entries, else (kindless forms
// only) by moving the topicity pairs; none when it does not fit.
std::optional<StereoEntityForm<StereoAtomTag>> reframe_stereo_atom_form_by_order(
    const StereoEntityForm<StereoAtomTag>& form, std::span<const std::uint32_t> order);
std::optional<StereoEntityForm<StereoBondTag>> reframe_stereo_bond_form_by_order(
    const StereoEntityForm<StereoBondTag>& form, std::span<const std::uint32_t> order);
// The constraint with every stereo leaf naming stereo entity `id` of
// `family` (StereoAtom or StereoBond) reframed; none when one cannot be.
std::optional<Constraint> reframe_molecule_constraint_by_order(Constraint c, EntityKind family, std::uint32_t id,
                                                               std::span<const std::uint32_t> order);

// Reframing by an action of a canonical frame; stops when it does not apply.
Molecule reframe_stereo_atom(const Molecule& m, StereoAtomId id, const chem::Permutation& p);
Molecule reframe_stereo_bond(const Molecule& m, StereoBondId id, const chem::Permutation& p);

// Product(Unsigned(number), Variant(kind index, [])).
CanonicalKeyValue ligand_key(std::uint64_t number, graph::StereoLigandKind kind);

// The combinations of frame orders over several stereo entities of one
// molecule, listed as an expansion entity by entity lists them (the first
// entity added varies slowest) with repeated molecules dropped, without one
// molecule per entity: every entity is reframed on one set of entries, an
// entity whose orders give one result in place, and a molecule is built per
// combination only. Two combinations give equal molecules exactly when each
// entity's results (its entry and the constraint leaves naming it) are
// equal, so keeping each entity's distinct results in order of first
// appearance keeps the expansion's distinct molecules in its order.
class StereoFrameCombinations {
 public:
  explicit StereoFrameCombinations(const Molecule& m);
  // On entries of a molecule, of which the stereo atoms, stereo bonds and
  // constraints are read (the other lists may be left empty).
  explicit StereoFrameCombinations(MoleculeEntries entries);
  ~StereoFrameCombinations();
  StereoFrameCombinations(const StereoFrameCombinations&) = delete;
  StereoFrameCombinations& operator=(const StereoFrameCombinations&) = delete;
  // Reframes the entity by each order from the frame it has. An order that
  // does not fit gives the entity as it is when `keep_unfit`; otherwise the
  // call answers false at the first such order, the entity as it was.
  bool add(StereoAtomId id, std::span<const PositionOrder> orders, bool keep_unfit);
  bool add(StereoBondId id, std::span<const PositionOrder> orders, bool keep_unfit);
  // The molecule of the present combination, the first until next().
  Molecule molecule() const;
  // The entries of the present combination.
  const MoleculeEntries& entries() const;
  // Whether every entity added has one result: the first combination is the
  // only one.
  bool single() const;
  // Moves to the next combination in list order; false after the last.
  bool next();
  // Settles every entity with several results whose choice the constraint
  // blocks order on its own, in place of listing it with the others: an
  // entity's results differ in its own constraint entries (the entity's run
  // of its family's block, at a place no other entity's results move) and in
  // the molecule constraints naming it. Where its results' normalised
  // entries key as lists of one length, only those keying least are kept;
  // where no molecule constraint names it (`named_atoms`, `named_bonds` by
  // id), only the first of them, the one the expansion lists first. The
  // combinations left are those of the entities still with several results,
  // in the same order. Contradiction where a result has no normal form;
  // `units` grows by the entries keyed.
  Normalized<void> settle(const std::vector<bool>& named_atoms, const std::vector<bool>& named_bonds,
                          std::uint64_t& units);
  // The number of combinations left (saturating at the largest value).
  std::uint64_t combination_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::ir
