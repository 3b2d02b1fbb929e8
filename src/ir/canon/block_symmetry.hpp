#pragma once
// Whether a symmetry of a molecule keeps its constraint blocks, decided on the
// keys of the constraints the symmetry moves: the entities' own constraint
// keys where nothing in them names an id, the stereo flags of atoms and bonds
// restated in the frames of the moved ids, the molecule constraints with
// their ids moved, normalised and keyed again. The molecule itself is never
// renumbered.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/compaction.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/constraints/molecule.hpp"

namespace vesk::ir {

class Molecule;
struct IncidenceGraph;

// The stereo atoms and stereo bonds that molecule constraints name through a
// stereo leaf (relational constraints name sites and atoms, no frame
// positions).
std::pair<std::vector<bool>, std::vector<bool>> stereo_named(const Molecule& m);

// The symmetry check of one molecule at Full: built once per search, asked
// once per candidate symmetry.
class ConstraintBlockSymmetry {
 public:
  // `m` is normal (the molecule the Full search reads) and `g` its Full
  // incidence graph; both must outlive the check.
  ConstraintBlockSymmetry(const Molecule& m, const IncidenceGraph& g);

  // Whether the symmetry `gen` (the image of every incidence node, nodes
  // numbered family by family) keeps the constraint blocks: exactly when the
  // molecule renumbered by it and normalised has the blocks of `m`, and
  // every stereo entity whose constraints name frame positions (or that a
  // molecule constraint names) keeps its frame.
  bool keeps(std::span<const NodeId> gen) const;

  // The constraint blocks of `m` renumbered into a leaf order (every
  // incidence node once, each family's nodes in their new order) as the
  // complete candidate keys them, where no stereo entity has constraints or
  // is named by a molecule constraint: the frame choices of the stereo
  // entities then leave the blocks as they are. None otherwise, and none when
  // a moved form has no normal form.
  std::optional<std::vector<PositionedKey<ConstraintBlockPosition>>> leaf_blocks(std::span<const NodeId> order) const;

 private:
  // Whether atom `a` (bond `b`), moved by `gen`, reads as its image does.
  // `r` holds the symmetry's atom images.
  bool atom_reads_as_image(std::uint32_t a, std::uint32_t image, const graph::Remapping& r) const;
  bool bond_reads_as_image(std::uint32_t b, std::uint32_t image, const graph::Remapping& r) const;
  bool frames_kept(std::span<const NodeId> gen) const;
  bool molecule_constraints_kept(std::span<const NodeId> gen) const;
  // The molecule constraints with every id moved to the id of its node's
  // image (`image` on the incidence nodes).
  Constraints moved_constraints(std::span<const NodeId> image) const;
  // The constraint entry keys of flagged atom `a` (bond `b`) in the frame of
  // the new ids `r` gives, where its flag reads otherwise there; an empty
  // option where it reads as before, false when the moved form has no
  // normal form.
  bool moved_atom_keys(std::uint32_t a, const graph::Remapping& r,
                       std::optional<std::vector<CanonicalKeyValue>>& out) const;
  bool moved_bond_keys(std::uint32_t b, const graph::Remapping& r,
                       std::optional<std::vector<CanonicalKeyValue>>& out) const;

  const Molecule* m_;
  std::array<std::uint64_t, 9> first_{};  // first node of every family, then the node count
  std::array<std::uint32_t, 8> counts_{};
  // Per incidence node, the class of its entity's constraint entry keys
  // (equal exactly where the key lists are); class 0 is the empty list.
  std::vector<std::uint32_t> set_class_;
  std::vector<std::vector<CanonicalKeyValue>> class_keys_;
  // Per atom and bond node: a stereo flag whose frame is fixed by atom ids.
  std::vector<bool> flagged_;
  // Per stereo atom and stereo bond: its frame order counts (constraints of
  // its own, or named by a molecule constraint).
  std::vector<bool> framed_atoms_, framed_bonds_;
  bool framed_ = false;
  // The molecule block's keys (sorted, repeats dropped), and whether the
  // molecule's own constraints normalised again give them.
  std::vector<CanonicalKeyValue> molecule_keys_;
  bool molecule_keys_again_ = true;
};

// The same decision taken on the molecule itself: renumbered by `gen`,
// normalised, its blocks compared with `own` (the blocks of `n`). Slow; kept
// as the reference the check above is tested against.
bool keeps_constraints(const Molecule& n, const IncidenceGraph& g,
                       const std::vector<PositionedKey<ConstraintBlockPosition>>& own, std::span<const NodeId> gen);

}  // namespace vesk::ir
