#pragma once
// Canonical forms of reaction spans and reactions. A span is normalised,
// searched like a molecule over its incidence graph (initial classes from
// the span's entity keys, the automorphism backend's branch order, no orbit
// pruning; every leaf renumbers the span, puts its stereo frames into
// canonical order at Structure and Full and is judged by its comparison
// key), then renumbered so that in every family the entities present on the
// left side come first, in canonical order, before those only the right side
// has. A reaction is canonicalised through its span and turned back into a
// reaction, whose left-hand molecule so holds the lowest ids in canonical
// order.
//
// The para-stereo argument of these operations is accepted for symmetry
// with molecules and has no effect.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include <optional>
#include "vesk/base/error.hpp"
#include "vesk/base/ids.hpp"

#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/key.hpp"
#include "vesk/ir/molecule/canonicalize_level.hpp"
#include "vesk/ir/molecule/correspondence.hpp"
#include "vesk/ir/reaction/integrity.hpp"
#include "vesk/ir/reaction/reaction.hpp"
#include "vesk/ir/span/span.hpp"

namespace vesk::ir {

using ReactionSpanCanonicalizeError = CanonicalizeError<ReactionSpanIntegrityError>;
using ReactionCanonicalizeError = CanonicalizeError<ReactionIntegrityError>;

template <class T>
using SpanCanonicalized = std::expected<T, ReactionSpanCanonicalizeError>;
template <class T>
using ReactionCanonicalized = std::expected<T, ReactionCanonicalizeError>;

// Why a span search gave no result: a value without a normal form, or a
// search that met its budget (`canonical_work_budget` of its adapter's
// nodes and edges, held in `budget`).
struct SpanSearchError {
  std::optional<std::uint64_t> budget;  // none for a contradiction
  SpanSearchError() = default;
  SpanSearchError(Contradiction) {}  // NOLINT: a contradiction is one of the two reasons
  static SpanSearchError search_budget(std::uint64_t b) {
    SpanSearchError e;
    e.budget = b;
    return e;
  }
  friend bool operator==(const SpanSearchError&, const SpanSearchError&) = default;
};
template <class T>
using SpanSearched = std::expected<T, SpanSearchError>;

// The incidence scope of a level: 0 Topology, 1 Constitution, 2 Structure
// and Full.
std::uint8_t reaction_span_incidence_scope(CanonicalizeLevel level);

// The winning leaf of the search over an integrity-valid span (its entity
// order and comparison key); a contradiction when an entity key, or a stereo
// configuration at Structure and Full, has no normal form, and the budget
// when the search would take more steps than it allows. Without orbit
// pruning the search visits every leaf; the key is the same either way.
SpanSearched<CanonicalCandidate> reaction_span_canonical_candidate(const ReactionSpan& s, CanonicalizeLevel level,
                                                                   bool prune_orbits = true);
// Per family: the entities of `order` (nodes of `g`, the span's incidence
// graph) that are present on the left side, in order, then the added ones;
// entities that are no nodes follow in id order, left-present before added
// likewise. Entry k of a family's images is the canonical id of entity k.
MoleculeCorrespondence lhs_anchored_correspondence_from_order(const ReactionSpan& s, const IncidenceGraph& g,
                                                              std::span<const NodeId> order);
// The canonical span of an integrity-valid span and the correspondence from
// its union ids to the canonical ids.
SpanSearched<std::pair<ReactionSpan, MoleculeCorrespondence>> canonicalize_checked_reaction_span_with_correspondence_by(
    const ReactionSpan& s, CanonicalizeLevel level);
// The comparison key of the span's canonical candidate at a level (at Full
// of its normalised copy).
SpanCanonicalized<CanonicalComparisonKey> canonical_reaction_span_key(const ReactionSpan& s, CanonicalizeLevel level);

// The Canonicalize interface for reaction spans; without a level, Full.
SpanCanonicalized<ReactionSpan> canonicalize(ReactionSpan s, bool para_stereo);
SpanCanonicalized<ReactionSpan> canonicalize_by(ReactionSpan s, CanonicalizeLevel level, bool para_stereo);
SpanCanonicalized<std::pair<ReactionSpan, MoleculeCorrespondence>> canonicalize_with_correspondence(ReactionSpan s,
                                                                                                    bool para_stereo);
bool canonical_eq(const ReactionSpan& a, const ReactionSpan& b, bool para_stereo);
bool canonical_eq_by(const ReactionSpan& a, const ReactionSpan& b, CanonicalizeLevel level, bool para_stereo);

// The deltas a level looks at, in their order: atom and bond adds, removes
// and field changes at every level; those of the four relation families from
// Constitution; those of stereo atoms and bonds from Structure; constraint
// changes and molecule-constraint deltas at Full only.
Deltas project_reaction(const Deltas& deltas, CanonicalizeLevel level);

// The canonical reaction at a level: the lhs and the reaction checked
// (Integrity), the union frame built (Contradiction when it cannot be), its
// canonical span turned back into a reaction.
ReactionCanonicalized<Reaction> canonicalize_reaction_by(const Reaction& r, CanonicalizeLevel level);

// The Canonicalize interface for reactions; without a level, Full. The
// correspondence maps the union ids of the input's span to the canonical
// span's ids: in every family the entities on the left side take 0 .. k - 1,
// their ids in the canonical reaction's left-hand molecule.
ReactionCanonicalized<Reaction> canonicalize(Reaction r, bool para_stereo);
ReactionCanonicalized<Reaction> canonicalize_by(Reaction r, CanonicalizeLevel level, bool para_stereo);
ReactionCanonicalized<std::pair<Reaction, MoleculeCorrespondence>> canonicalize_with_correspondence(Reaction r,
                                                                                                    bool para_stereo);
// Structurally equal reactions are equal; otherwise at Full the canonical
// reactions are compared (both contradictory: equal; an integrity failure
// on either side: unequal). Below Full, each reaction is cut to what the
// level looks at (its deltas projected, and its left-hand molecule without
// the families and molecule constraints the level leaves out, so that a
// dropped delta never strands a kept entity) and the spans of the two cuts
// are compared at the level.
bool canonical_eq(const Reaction& a, const Reaction& b, bool para_stereo);
bool canonical_eq_by(const Reaction& a, const Reaction& b, CanonicalizeLevel level, bool para_stereo);

}  // namespace vesk::ir
