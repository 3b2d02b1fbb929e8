#pragma once
// Normal forms of the values of a reaction span, taken before its canonical
// search so that spans differing only in how their partially known values
// are written reach the same canonical span and key. Only values change: the
// union frame (which entities exist, their ids, participants, ligand frames
// and sides) stays as it was.

#include "vesk/base/error.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

// Every form the span holds in normal form, the left before the right of a
// changed span; the state is kept (a changed span stays changed even when its
// two normal forms are equal). Contradiction when a form has no normal form.
Normalized<AtomSpan> normalize_entity_span(AtomSpan span);
Normalized<BondSpan> normalize_entity_span(BondSpan span);
Normalized<DativeBondSpan> normalize_entity_span(DativeBondSpan span);
Normalized<AromaticSystemSpan> normalize_entity_span(AromaticSystemSpan span);
Normalized<MulticenterBondSpan> normalize_entity_span(MulticenterBondSpan span);
Normalized<NoncovalentBondSpan> normalize_entity_span(NoncovalentBondSpan span);
Normalized<StereoAtomSpan> normalize_entity_span(StereoAtomSpan span);
Normalized<StereoBondSpan> normalize_entity_span(StereoBondSpan span);

// The constraint in normal form, on the same side.
Normalized<ConstraintSpan> normalize_constraint_span(ConstraintSpan span);

// The span with every entity span and constraint span normalised, entry by
// entry in family order, then the constraint spans sorted (side, then
// constraint; stable) with repeats dropped. An added and a removed copy of
// one constraint both stay. The first contradiction ends it.
Normalized<ReactionSpan> normalize_reaction_span(ReactionSpan span);

// Constraint spans ordered by side (kept, added, removed), then constraint.
std::strong_ordering constraint_span_order(const ConstraintSpan& a, const ConstraintSpan& b);

}  // namespace vesk::ir
