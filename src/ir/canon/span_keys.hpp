#pragma once
// The keys of a reaction span's canonical search: the initial class key of
// every entity node (its family, span state and id-independent fields on each
// present side), the comparison key of one candidate (per family the key of
// every entity in id order: span state, participants and fields of each
// present side; at Full also the constraint blocks), and the frame key that
// chooses a stereo entity's canonical ligand frame.
//
// Span states: 0 kept (one form for both sides), 1 added (right only),
// 2 removed (left only), 3 changed (left, then right). Values are keyed in
// normal form; a value without one gives Contradiction.

#include <cstdint>
#include <span>
#include <vector>

#include "initial_classes.hpp"
#include "vesk/base/error.hpp"
#include "vesk/graph/stereo_ligand.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/molecule/canonicalize_level.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

// The state code of a span: 0 kept, 1 added, 2 removed, 3 changed.
template <class F>
std::uint16_t span_state(const EntitySpan<F>& s) {
  using K = typename EntitySpan<F>::Kind;
  switch (s.kind()) {
    case K::Kept: return 0;
    case K::Added: return 1;
    case K::Removed: return 2;
    case K::Changed: return 3;
  }
  return 0;
}

// The initial class key of entity `index` of `family`: its family position
// and Tagged(state, [entity_form_class_key of each present side's form]).
Normalized<InitialClassKey> reaction_span_entity_class_key(const ReactionSpan& s, EntityKind family,
                                                           std::uint32_t index);
// One key per node of `g` (the span's incidence graph at some level), in
// node order, and the incidence key of every edge, in edge order.
Normalized<InitialClassKeys> reaction_span_entity_keys(const ReactionSpan& s, const IncidenceGraph& g);

// Tagged(state, side keys), the left before the right of a changed span.
CanonicalKeyValue entity_span_key(const EntitySpan<CanonicalKeyValue>& span);
// The keys of a form's constraint entries as a List, sorted, repeats dropped
// (instantiated for the constraint sets of the eight families).
template <class Set>
CanonicalKeyValue constraint_key_span(const Set& constraints);
// Tagged(side, [constraint_key]): side 0 kept, 1 added, 2 removed.
CanonicalKeyValue constraint_span_key(const ConstraintSpan& c);

// The frame key of a stereo entity whose ligands stand in `ligands` and
// whose span is expressed in that frame: Product([List(ligand keys),
// Tagged(state, [key of each present side's normalised configuration])]).
Normalized<CanonicalKeyValue> stereo_atom_span_frame_key(std::span<const graph::StereoLigand> ligands,
                                                         const StereoAtomSpan& span);
Normalized<CanonicalKeyValue> stereo_bond_span_frame_key(std::span<const graph::StereoLigand> ligands,
                                                         const StereoBondSpan& span);

// The comparison key of a span renumbered by one candidate: the atom and
// bond blocks; from Constitution the four relation blocks; from Structure
// the stereo blocks; at Full the per-family constraint blocks and the block
// of the molecule-scope constraint spans.
Normalized<CanonicalComparisonKey> reaction_span_comparison_key(const ReactionSpan& s, CanonicalizeLevel level);

}  // namespace vesk::ir
