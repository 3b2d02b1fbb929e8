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
// The permutations of the kind's parent group, ascending rank (listed once
// for the process).
const std::vector<chem::Permutation>& stereo_frame_permutations(StereoKind kind);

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

}  // namespace vesk::ir
