/*
 * Rewrites the ligand order of each stereo entity of a reaction span, moving its ligand list, its
 * forms and the constraints naming it by one and the same order. The span is taken apart into
 * entries, `canonical_frame` works on one stereo entry at a time, and the span is rebuilt from the
 * entries at the end. The constraint list is shared by all these steps, so each entity starts from
 * the list its predecessors left. A configuration without a normal form comes back as an error,
 * while a broken structural assumption ends in `stop`.
 */
#include "span_stereo_frames.hpp"

#include <utility>

#include "span_keys.hpp"
#include "stereo_frames.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

namespace {

// Builds a new list and leaves the input alone, so a constraint that cannot follow `order`
// discards the whole attempt and the caller still holds a consistent list.
std::optional<std::vector<ConstraintSpan>> reframe_constraint_spans(std::span<const ConstraintSpan> constraints,
                                                                    EntityKind family, std::uint32_t id,
                                                                    std::span<const std::uint32_t> order) {
  std::vector<ConstraintSpan> out;
  out.reserve(constraints.size());
  for (const ConstraintSpan& c : constraints) {
    auto moved = reframe_molecule_constraint_by_order(c.constraint(), family, id, order);
    if (!moved) return std::nullopt;
    switch (c.kind()) {
      case ConstraintSpan::Kind::Kept: out.emplace_back(ConstraintSpan::Kept{std::move(*moved)}); break;
      case ConstraintSpan::Kind::Added: out.emplace_back(ConstraintSpan::Added{std::move(*moved)}); break;
      case ConstraintSpan::Kind::Removed: out.emplace_back(ConstraintSpan::Removed{std::move(*moved)}); break;
    }
  }
  return out;
}

// Whether any constraint span holds a stereo leaf of `family`; the others
// never change when a frame of that family is reordered.
bool names_family(std::span<const ConstraintSpan> constraints, EntityKind family) {
  // Constraints nest, so an explicit stack walks each tree; it holds pointers into `constraints`,
  // which stays unchanged meanwhile. A leaf of the other family does not end the walk.
  std::vector<const Constraint*> stack;
  for (const auto& c : constraints) stack.push_back(&c.constraint());
  while (!stack.empty()) {
    const Constraint* c = stack.back();
    stack.pop_back();
    if (c->get_if<Constraint::StereoAtom>()) {
      if (family == EntityKind::StereoAtom) return true;
    } else if (c->get_if<Constraint::StereoBond>()) {
      if (family == EntityKind::StereoBond) return true;
    } else if (const auto* n = c->get_if<Constraint::Not>()) {
      stack.push_back(&*n->operand);
    } else if (const auto* kids = c->children()) {
      for (const auto& k : *kids) stack.push_back(&k);
    }
  }
  return false;
}

template <class Form>
std::optional<Form> reframe_form(const Form& f, std::span<const std::uint32_t> order) {
  if constexpr (std::is_same_v<Form, StereoAtomForm>)
    return reframe_stereo_atom_form_by_order(f, order);
  else
    return reframe_stereo_bond_form_by_order(f, order);
}

// The entity span with every present form reframed (left before right).
template <class Form>
std::optional<EntitySpan<Form>> reframe_span(EntitySpan<Form> s, std::span<const std::uint32_t> order) {
  // The visitor cannot leave the iteration early, so `ok` makes it skip the forms after a failure.
  // `s` is a copy: if the left form moved and the right one fails, the half-moved copy is dropped
  // and the caller's span is intact.
  bool ok = true;
  s.for_each_form_mut([&](Form& f) {
    if (!ok) return;
    auto moved = reframe_form(f, order);
    if (!moved) {
      ok = false;
      return;
    }
    f = std::move(*moved);
  });
  if (!ok) return std::nullopt;
  return s;
}

// An absent side counts as kindless, so an added or removed entity is judged by its one present
// form.
template <class Form>
bool kindless(const EntitySpan<Form>& s) {
  const Form* l = s.left();
  const Form* r = s.right();
  return (l == nullptr || !l->configuration.as_kinded()) && (r == nullptr || !r->configuration.as_kinded());
}

template <class Form>
Normalized<CanonicalKeyValue> frame_key(std::span<const graph::StereoLigand> ligands, const EntitySpan<Form>& s) {
  if constexpr (std::is_same_v<Form, StereoAtomForm>)
    return stereo_atom_span_frame_key(ligands, s);
  else
    return stereo_bond_span_frame_key(ligands, s);
}

// One stereo entry brought into its canonical frame, with the constraint
// spans naming it; false on a contradiction.
template <class Entry>
Normalized<void> canonical_frame(Entry& entry, std::uint32_t id, std::vector<ConstraintSpan>& constraints,
                                 EntityKind family, bool named, const char* invalid_action) {
  using Form = std::remove_cvref_t<decltype(*entry.attributes.left())>;
  PositionOrder best_order;
  std::optional<EntitySpan<Form>> best_state;
  if (kindless(entry.attributes)) {
    // The least frame key of a kindless frame is its sorted ligand list, and
    // the earliest reordering giving it is the stable sort.
    auto order = sort_ligand_frame(entry.ligands).second;
    auto moved = reframe_span(entry.attributes, order);
    if (!moved) {
      // A frame longer than six ligands with a constraint that needs a
      // permutation to follow it keeps the order it has.
      if (order.size() <= chem::MAX_DEGREE) stop(invalid_action);
      return {};
    }
    // Only the error matters here, the key itself is dropped: with a single candidate order there
    // is nothing to compare.
    if (auto k = frame_key(entry.ligands, *moved); !k) return std::unexpected(k.error());
    best_order = std::move(order);
    best_state = std::move(*moved);
  } else {
    const Form* left = entry.attributes.left();
    const Form* right = entry.attributes.right();
    // An absent side is passed as null and has no configuration to restrict the permutations.
    const auto perms = all_span_frame_permutations(entry.ligands, left ? &left->configuration : nullptr,
                                                   right ? &right->configuration : nullptr);
    std::optional<CanonicalKeyValue> best_key;
    for (const chem::Permutation& g : perms) {
      PositionOrder order = position_order_from_permutation(g);
      // Each candidate starts from the entry's original ligands and forms, not from the previous
      // candidate, so `order` is always relative to the stored frame.
      auto ligands = apply_position_order(entry.ligands, order);
      if (!ligands) stop(invalid_action);
      auto moved = reframe_span(entry.attributes, order);
      if (!moved) stop(invalid_action);
      auto k = frame_key(*ligands, *moved);
      if (!k) return std::unexpected(k.error());
      // The strict comparison keeps the earliest of equal keys. With candidate keys 5, 3, 3 the
      // second replaces the first and the third changes nothing, so the second order wins.
      if (!best_key || *k < *best_key) {
        best_key = std::move(*k);
        best_order = std::move(order);
        best_state = std::move(*moved);
      }
    }
    if (!best_state) stop("every valid stereo frame has an identity action");
  }
  std::optional<std::vector<ConstraintSpan>> moved_constraints;
  // The constraints are tried before anything is written to the entry, so the return below leaves
  // ligands, forms and constraints all in their old order. Only a kindless frame longer than
  // `MAX_DEGREE` may take that way out.
  if (named) {
    moved_constraints = reframe_constraint_spans(constraints, family, id, best_order);
    if (!moved_constraints) {
      if (best_order.size() <= chem::MAX_DEGREE || !kindless(entry.attributes)) stop(invalid_action);
      return {};
    }
  }
  // From here the move is certain, and all three parts are replaced together; writing only some
  // would leave ligand positions in forms or constraints pointing at the wrong ligands.
  auto ligands = apply_position_order(entry.ligands, best_order);
  if (!ligands) stop(invalid_action);
  entry.ligands = std::move(*ligands);
  entry.attributes = std::move(*best_state);
  if (moved_constraints) constraints = std::move(*moved_constraints);
  return {};
}

}  // namespace

// The family is passed along with the id because stereo atoms and stereo bonds are both numbered
// from zero, so an id alone would not tell them apart.
std::optional<std::vector<ConstraintSpan>> reframe_reaction_span_stereo_atom_by_order(
    std::span<const ConstraintSpan> constraints, std::uint32_t id, std::span<const std::uint32_t> order) {
  return reframe_constraint_spans(constraints, EntityKind::StereoAtom, id, order);
}

std::optional<std::vector<ConstraintSpan>> reframe_reaction_span_stereo_bond_by_order(
    std::span<const ConstraintSpan> constraints, std::uint32_t id, std::span<const std::uint32_t> order) {
  return reframe_constraint_spans(constraints, EntityKind::StereoBond, id, order);
}

Normalized<ReactionSpan> canonicalize_reaction_span_stereo_frames(ReactionSpan span) {
  if (span.stereo_atoms().empty() && span.stereo_bonds().empty()) return span;
  ReactionSpanEntries e = span.entries();
  // `e` is the working copy from here on; `span` stays empty until the result is rebuilt.
  span = ReactionSpan();
  const bool atoms_named = names_family(e.constraints, EntityKind::StereoAtom);
  // The position in the entry list serves as the id that constraints refer to, so entries must not
  // be moved or dropped in this loop.
  for (std::uint32_t i = 0; i < e.stereo_atoms.size(); ++i)
    if (auto r = canonical_frame(e.stereo_atoms[i], i, e.constraints, EntityKind::StereoAtom, atoms_named,
                                 "integrity established a valid stereo-atom frame action");
        !r)
      return std::unexpected(r.error());
  const bool bonds_named = names_family(e.constraints, EntityKind::StereoBond);
  for (std::uint32_t i = 0; i < e.stereo_bonds.size(); ++i)
    if (auto r = canonical_frame(e.stereo_bonds[i], i, e.constraints, EntityKind::StereoBond, bonds_named,
                                 "integrity established a valid stereo-bond frame action");
        !r)
      return std::unexpected(r.error());
  auto out = ReactionSpan::try_from_entries(std::move(e));
  if (!out) stop("integrity established a valid stereo-atom frame action");
  return std::move(*out);
}

}  // namespace vesk::ir
