/*
 * Brings the values inside a reaction span to normal form while leaving the entities and their
 * order alone. Each entity span passes through normalize_span, and the whole-span function takes
 * the span apart into entries, normalises them family by family and builds a new span from the
 * result. Molecule constraints are also sorted and stripped of repeats. A value without a normal
 * form ends the work with a Contradiction, and no partial result is returned.
 */
#include "span_normalize.hpp"

#include <algorithm>
#include <utility>

#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

namespace {

template <class F>
Normalized<EntitySpan<F>> normalize_span(EntitySpan<F> span) {
  bool ok = true;
  // for_each_form_mut visits the left form before the right one; after a
  // contradiction the rest is left alone.
  span.for_each_form_mut([&ok](F& f) {
    // The visitor cannot stop the walk, so the flag turns the remaining visits into no-ops.
    if (!ok) return;
    auto n = normalize(std::move(f));
    if (!n) {
      ok = false;
      return;
    }
    f = std::move(*n);
  });
  if (!ok) return std::unexpected(Contradiction{});
  return span;
}

// For entries that hold their span in `attributes`. On failure the current entry has been moved
// from and earlier ones are already normalised, so the caller must discard the whole list.
template <class Entries>
bool normalize_states(Entries& entries) {
  for (auto& e : entries) {
    auto n = normalize_span(std::move(e.attributes));
    if (!n) return false;
    e.attributes = std::move(*n);
  }
  return true;
}

}  // namespace

Normalized<AtomSpan> normalize_entity_span(AtomSpan span) { return normalize_span(std::move(span)); }
Normalized<BondSpan> normalize_entity_span(BondSpan span) { return normalize_span(std::move(span)); }
Normalized<DativeBondSpan> normalize_entity_span(DativeBondSpan span) { return normalize_span(std::move(span)); }
Normalized<AromaticSystemSpan> normalize_entity_span(AromaticSystemSpan span) {
  return normalize_span(std::move(span));
}
Normalized<MulticenterBondSpan> normalize_entity_span(MulticenterBondSpan span) {
  return normalize_span(std::move(span));
}
Normalized<NoncovalentBondSpan> normalize_entity_span(NoncovalentBondSpan span) {
  return normalize_span(std::move(span));
}
Normalized<StereoAtomSpan> normalize_entity_span(StereoAtomSpan span) { return normalize_span(std::move(span)); }
Normalized<StereoBondSpan> normalize_entity_span(StereoBondSpan span) { return normalize_span(std::move(span)); }

Normalized<ConstraintSpan> normalize_constraint_span(ConstraintSpan span) {
  // Normalises a Constraint built from the span's own, so `span` is still intact when its kind is
  // read below.
  auto n = normalize(Constraint(span.constraint()));
  if (!n) return std::unexpected(Contradiction{});
  switch (span.kind()) {
    case ConstraintSpan::Kind::Kept: return ConstraintSpan(ConstraintSpan::Kept{std::move(*n)});
    case ConstraintSpan::Kind::Added: return ConstraintSpan(ConstraintSpan::Added{std::move(*n)});
    case ConstraintSpan::Kind::Removed: return ConstraintSpan(ConstraintSpan::Removed{std::move(*n)});
  }
  return std::unexpected(Contradiction{});
}

// Orders by state first and by constraint only within one state, so the same constraint under two
// states compares as unequal.
std::strong_ordering constraint_span_order(const ConstraintSpan& a, const ConstraintSpan& b) {
  if (auto c = a.kind() <=> b.kind(); c != 0) return c;
  return a.constraint() <=> b.constraint();
}

Normalized<ReactionSpan> normalize_reaction_span(ReactionSpan span) {
  ReactionSpanEntries e = span.entries();
  // From here on `e` alone carries the data; nothing below reads the old span.
  span = ReactionSpan();
  // Atom entries are the spans themselves, without an `attributes` member, so normalize_states
  // does not fit them.
  for (auto& a : e.atoms) {
    auto n = normalize_span(std::move(a));
    if (!n) return std::unexpected(n.error());
    a = std::move(*n);
  }
  if (!normalize_states(e.bonds) || !normalize_states(e.dative_bonds) || !normalize_states(e.aromatic_systems) ||
      !normalize_states(e.multicenter_bonds) || !normalize_states(e.noncovalent_bonds) ||
      !normalize_states(e.stereo_atoms) || !normalize_states(e.stereo_bonds))
    return std::unexpected(Contradiction{});
  for (auto& c : e.constraints) {
    auto n = normalize_constraint_span(std::move(c));
    if (!n) return std::unexpected(n.error());
    c = std::move(*n);
  }
  // Sorting waits until every constraint is normal, since normalising can change their order or
  // make two of them equal. It also brings equal spans together, which std::unique needs.
  std::ranges::stable_sort(
      e.constraints, [](const ConstraintSpan& a, const ConstraintSpan& b) { return constraint_span_order(a, b) < 0; });
  e.constraints.erase(std::unique(e.constraints.begin(), e.constraints.end()), e.constraints.end());
  return ReactionSpan::from_entries(std::move(e));
}

}  // namespace vesk::ir
