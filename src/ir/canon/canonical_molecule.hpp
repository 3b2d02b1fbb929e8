#pragma once
// The canonical molecule built from a search's winning order, in one pass:
// every family renumbered, its stereo frames brought into canonical order
// (Structure) or chosen with its constraint blocks (Full), normalised; and
// molecules brought into normal form.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vesk/base/cow.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/canon/search_work.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir::detail {

// The canonical ids of a winning order, family by family (atoms … stereo
// bonds): `images[f][k]` is the canonical id of entity k, `sources[f][j]`
// the entity given canonical id j. A family the order does not list keeps
// its ids.
struct CanonicalNumbering {
  std::array<std::vector<std::uint32_t>, 8> images;
  std::array<std::vector<std::uint32_t>, 8> sources;
};

CanonicalNumbering canonical_numbering(const Molecule& m, const IncidenceGraph& g, std::span<const NodeId> order);

// The canonical molecule of `m` below Full: renumbered, at Structure every
// stereo frame in its canonical order (kindless frames sorted, kinded frames
// by their first action), normalised.
Canonicalized<Molecule> canonical_molecule(const Molecule& m, const CanonicalNumbering& c, CanonicalizeLevel level);

struct CompleteChoice {
  Molecule molecule;
  // Empty where not asked for and the frames had one choice.
  std::vector<PositionedKey<ConstraintBlockPosition>> blocks;
};

// The normal molecule `n` renumbered, its stereo frames chosen: of every
// combination of frame orders the normalised molecule whose constraint
// blocks are least, the earliest of those. A site whose choice its own
// constraint entries decide takes it alone; the combinations of the others
// (those molecule constraints name) are listed, each counted in `work` where
// one is given, and listed no further once it is exceeded (the search then
// ends with SearchBudget). The blocks are built where several combinations
// are compared or `with_blocks` asks for them.
Normalized<CompleteChoice> complete_choice(const Molecule& n, const CanonicalNumbering& c, bool with_blocks,
                                           SearchWork* work = nullptr);
// The same for a candidate's order, blocks always built.
Normalized<CompleteChoice> complete_choice(const Molecule& n, const IncidenceGraph& g, std::span<const NodeId> order,
                                           SearchWork* work = nullptr);

// The molecule itself where it is its own normal form, else its normalised
// copy.
Normalized<MaybeOwned<Molecule>> normal_form(const Molecule& m);

}  // namespace vesk::ir::detail
