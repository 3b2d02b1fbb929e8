#pragma once
// Canonical ligand frames of the stereo atoms and stereo bonds of a reaction
// span. Each frame is reordered by the permutations that both sides'
// configurations admit, carrying both forms (configuration and ligand-indexed
// constraints) and the constraint spans naming the entity; the reordering
// whose frame key (ligand list, then the state and each present side's
// normalised configuration) is least wins, the earliest on equal keys.
// Entities are done one after another, stereo atoms first, ids ascending.
//
// A frame whose configuration is undetermined on every present side is
// sorted (stably), whatever its length: for at most six ligands this is the
// reordering the permutations would choose; a longer frame has no
// permutation and keeps its order when a constraint cannot follow a plain
// renumbering of positions.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

// Every stereo frame of the span in canonical order; Contradiction when a
// configuration has no normal form.
Normalized<ReactionSpan> canonicalize_reaction_span_stereo_frames(ReactionSpan span);

// The constraint spans with every leaf naming stereo atom (bond) `id`
// reframed by `order`, sides and list order kept; none when one cannot be.
std::optional<std::vector<ConstraintSpan>> reframe_reaction_span_stereo_atom_by_order(
    std::span<const ConstraintSpan> constraints, std::uint32_t id, std::span<const std::uint32_t> order);
std::optional<std::vector<ConstraintSpan>> reframe_reaction_span_stereo_bond_by_order(
    std::span<const ConstraintSpan> constraints, std::uint32_t id, std::span<const std::uint32_t> order);

}  // namespace vesk::ir
