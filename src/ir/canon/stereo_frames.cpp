/*
 * Moves stereo atoms and bonds to another order of their ligands and searches for the order that
 * gives the least frame. A position order lists, for each new position, the old position whose
 * ligand goes there; one order has to move an entity's ligands, its form and the constraint leaves
 * naming it together, or they would speak of different positions. An order that does not fit gives
 * none or false. The single-entity functions rebuild a molecule from copied entries, while the
 * reframer and the combinations change entries in place through leaf pointers gathered once, so
 * those constraint trees must keep their shape meanwhile.
 */
#include "stereo_frames.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <limits>
#include <numeric>
#include <utility>

#include "constraint_keys.hpp"
#include "form_keys.hpp"
#include "initial_classes.hpp"
#include "vesk/base/stop.hpp"
#include "vesk/chem/group.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using graph::StereoLigand;

// The configuration moved by p, its coset in canonical form.
Normalized<StereoConfigurationForm> moved(const StereoConfigurationForm& c, const chem::Permutation& p) {
  // A kindless configuration has no coset to bring into canonical form and is returned as moved.
  // For a kinded one the canonical form matters because canonical_kinded_stereo_frame compares the
  // results, and two spellings of one coset must not count as different.
  StereoConfigurationForm out = c.apply(p);
  const auto* k = out.as_kinded();
  if (!k) return out;
  auto coset = canon_coset(StereoCoset(k->coset), k->kind);
  if (!coset) return std::unexpected(coset.error());
  return StereoConfigurationForm::kinded(k->kind, std::move(*coset));
}

// One stereo constraint moved by an order that is no permutation (more
// than six positions): a topicity pair follows its two positions, a
// stereogenicity stays, and a ligand symmetry or fluxionality, which needs a
// permutation, cannot be moved; none as well for an invalid order.
template <class Tag>
std::optional<ConstraintForm<StereoConstraintFamily<Tag>>> reframe_constraint_by_positions(
    const ConstraintForm<StereoConstraintFamily<Tag>>& c, std::span<const std::uint32_t> order) {
  using Family = StereoConstraintFamily<Tag>;
  // The pair holds old positions, while the order maps new positions to old ones, so the inverse
  // is needed. With order {2, 0, 1}, old position 2 goes to new 0, 0 to 1 and 1 to 2: the inverse
  // is {1, 2, 0}, and a pair on positions 0 and 2 moves to 1 and 0.
  const auto inverse = inverse_position_order(order);
  if (!inverse) return std::nullopt;
  if (const auto* t = c.template get_if<typename Family::Topicity>()) {
    const auto a = t->value.pair.first.index(), b = t->value.pair.second.index();
    // A pair may name a position the order does not cover; it has no new place, so the constraint
    // is refused instead of being read past the end of the inverse.
    if (a >= inverse->size() || b >= inverse->size()) return std::nullopt;
    TopicityForm moved = t->value;
    moved.pair = StereoLigandPair::of((*inverse)[a], (*inverse)[b]);
    return typename Family::Topicity{std::move(moved)};
  }
  if (c.template get_if<typename Family::Stereogenicity>()) return c;
  return std::nullopt;
}

// Up to six positions the whole form moves at once by a permutation. Beyond that there is no
// permutation to apply, so a kinded configuration cannot follow and the result is none.
template <class Tag>
std::optional<StereoEntityForm<Tag>> reframe_form(const StereoEntityForm<Tag>& form,
                                                  std::span<const std::uint32_t> order) {
  if (auto p = permutation_from_position_order(order)) return form.transform_frame_by(*p);
  // No permutation: more than six positions (or no valid order). Only a
  // kindless form moves, its constraints one by one.
  if (form.configuration.as_kinded() || !inverse_position_order(order)) return std::nullopt;
  // The copy carries over whatever does not depend on positions. Its constraints are emptied and
  // set again because a moved pair is a different constraint from the one it replaces. The order
  // was validated just before, since a form without constraints would otherwise accept a bad one.
  StereoEntityForm<Tag> out = form;
  out.constraints = {};
  for (const auto& c : form.constraints.entries()) {
    auto moved = reframe_constraint_by_positions<Tag>(c, order);
    if (!moved) return std::nullopt;
    out.constraints.set(std::move(*moved));
  }
  return out;
}

// Moves a constraint that stands in a constraint tree instead of in the entity's own form. Both
// must move by the same rules, so the short frames borrow the form's own transformation.
template <class Tag, class Form>
std::optional<Form> reframe_leaf_constraint(const Form& c, std::span<const std::uint32_t> order) {
  auto p = permutation_from_position_order(order);
  if (!p) return reframe_constraint_by_positions<Tag>(c, order);
  // The constraint is wrapped as the only one of an otherwise default form, moved with it, and
  // taken out again as the first entry of the result. A result without entries means the
  // constraint did not survive, which counts as a failure.
  StereoEntityForm<Tag> one;
  one.constraints = typename StereoEntityForm<Tag>::Constraints(c);
  auto t = one.transform_frame_by(*p);
  if (!t || t->constraints.entries().empty()) return std::nullopt;
  return *t->constraints.entries().begin();
}

// Every leaf of the constraint trees naming stereo entity `id` of the
// family reframed in place; false when one cannot be.
template <class Tag, class Leaf, class Id>
bool reframe_constraints(std::vector<Constraint>& constraints, Id id, std::span<const std::uint32_t> order) {
  // The stack holds pointers into the trees, so a leaf is replaced where it stands. Replacing one
  // cannot invalidate a pending pointer, because a leaf has been popped by then and no pointer
  // leads into it.
  std::vector<Constraint*> stack;
  for (auto& c : constraints) stack.push_back(&c);
  while (!stack.empty()) {
    Constraint* c = stack.back();
    stack.pop_back();
    if (const auto* leaf = c->get_if<Leaf>()) {
      // Leaves of the same family that name another entity keep their positions, since only this
      // entity's frame moves.
      if (leaf->id != id) continue;
      auto f = reframe_leaf_constraint<Tag>(leaf->form, order);
      // Leaves visited earlier may already be changed at this point. Callers therefore run the
      // walk on constraints of their own and drop them all on false.
      if (!f) return false;
      *c = Constraint(Leaf{leaf->id, leaf->kind, std::move(*f)});
    } else if (const auto* n = c->get_if<Constraint::Not>()) {
      // The operand belongs to *c, which is ours to change.
      stack.push_back(const_cast<Constraint*>(&*n->operand));
    } else if (auto* kids = c->children_mut()) {
      for (auto& k : *kids) stack.push_back(&k);
    }
  }
  // True as well when no leaf names the entity: there was nothing to move.
  return true;
}

// Works on a copy of the entries, so m is never changed and a failure at one of the three steps
// simply drops the copy. Form, ligands and constraint leaves all take the same order, and the
// molecule is rebuilt only once they agree.
template <class Tag, class Leaf, class Id, class EntriesOf>
std::optional<Molecule> reframe_by_order(const Molecule& m, Id id, std::span<const std::uint32_t> order,
                                         EntriesOf&& entries_of) {
  MoleculeEntries e = molecule_entries(m);
  auto& list = entries_of(e);
  check(id.index() < list.size(), "reframed stereo entity is in range");
  auto& entry = list[id.index()];
  auto form = reframe_form(entry.attributes, order);
  if (!form) return std::nullopt;
  // Here the order's length is held against the ligand count, which the form's own step does not
  // look at for a kindless form of more than six positions.
  auto ligands = apply_position_order(entry.ligands, order);
  if (!ligands) return std::nullopt;
  entry.attributes = std::move(*form);
  entry.ligands = std::move(*ligands);
  if (!reframe_constraints<Tag, Leaf>(e.constraints, id, order)) return std::nullopt;
  return Molecule::from_entries(std::move(e));
}

}  // namespace

// The number comes first in the product and the kind second, so ligands that share a number are
// still told apart by their kind.
CanonicalKeyValue ligand_key(std::uint64_t number, graph::StereoLigandKind kind) {
  return product({CanonicalKeyValue::unsigned_(number), unit_variant_key(kind)});
}

// Returns the sorted ligands with the order that produced them: passing that order to
// apply_position_order with the original ligands gives the sorted ones again. For ligands (c, a,
// b) with a < b < c the order is {1, 2, 0}.
std::pair<std::vector<StereoLigand>, PositionOrder> sort_ligand_frame(std::span<const StereoLigand> ligands) {
  PositionOrder order(ligands.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so equal ligands keep their relative positions and the order is fully determined by
  // the input: (b, a, a) gives {1, 2, 0}, not {2, 1, 0}.
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return ligands[a] < ligands[b]; });
  std::vector<StereoLigand> sorted;
  sorted.reserve(ligands.size());
  for (auto i : order) sorted.push_back(ligands[i]);
  return {std::move(sorted), std::move(order)};
}

namespace {
// Every permutation of n points (at most six) in rank order, tabulated.
const std::vector<chem::Permutation>& all_frame_permutations(std::size_t n);
}  // namespace

// The returned reference stays valid for the rest of the program, which least_literal_frame_action
// relies on when it keeps a pointer to one of the permutations.
const std::vector<chem::Permutation>& stereo_frame_permutations(StereoKind kind) {
  // Tabulated once for every kind: the parent group in rank order.
  static const auto tables = [] {
    std::array<std::vector<chem::Permutation>, StereoKind::COUNT> out;
    for (std::size_t i = 0; i < StereoKind::COUNT; ++i) {
      const auto& space = StereoKind::from_index(i)->space();
      const std::size_t n = space.degree();
      // Goes through all n! ranks, 24 for a degree of four and 720 for six, which is why the
      // result is kept in a table.
      for (std::size_t r = 0; r < chem::detail::kFactorials[n]; ++r) {
        const auto g = chem::Permutation::unrank(n, r);
        // Coset 0 serves as the probe: a permutation is kept when the kind's space can reindex
        // that coset by it, and left out when it gives no result.
        if (space.reindex(0, g)) out[i].push_back(g);
      }
    }
    return out;
  }();
  return tables[kind.index()];
}

// Chooses the permutations a frame of n ligands may be moved by. Without a kind nothing restricts
// them, so four ligands give all 24; with a kind only its own table applies. An empty list means
// that no permutation fits, either because n exceeds the largest degree or because the kind has
// another degree.
std::vector<chem::Permutation> stereo_frame_permutations_for(const StereoConfigurationForm* configuration,
                                                             std::size_t n) {
  // This has to come first, since all_frame_permutations indexes its tables by n without a check
  // of its own.
  if (n > chem::MAX_DEGREE) return {};
  const auto* k = configuration ? configuration->as_kinded() : nullptr;
  if (!k) return all_frame_permutations(n);
  if (k->kind.space().degree() != n) return {};
  return stereo_frame_permutations(k->kind);
}

// Gives the permutations that both configurations admit: the list for the left one, filtered by
// the right one. An absent or kindless configuration on either side sets no restriction, and a
// kind whose degree differs from the ligand count leaves nothing.
std::vector<chem::Permutation> all_span_frame_permutations(std::span<const StereoLigand> ligands,
                                                           const StereoConfigurationForm* left,
                                                           const StereoConfigurationForm* right) {
  std::vector<chem::Permutation> out = stereo_frame_permutations_for(left, ligands.size());
  const auto* k = right ? right->as_kinded() : nullptr;
  if (!k) return out;
  if (k->kind.space().degree() != ligands.size()) return {};
  // The same probe as in stereo_frame_permutations, applied to the right kind, so what remains is
  // the intersection of the two sets.
  std::erase_if(out, [&](const chem::Permutation& g) { return !k->kind.space().reindex(0, g); });
  return out;
}

CanonicalKeyValue oriented_ligand_permutation_key(const OrientedLigandPermutation& p) {
  return product({permutation_key(p.permutation.permutation), unit_variant_key(p.orientation)});
}

namespace {
// The canonical frame of a kinded frame whose coset is a literal (in range)
// or undetermined, read from the kind's coset table without building a
// candidate configuration; none for any other coset.
std::optional<CanonicalStereoFrame> least_literal_frame(std::span<const StereoLigand> ligands,
                                                        const StereoConfigurationForm::Kinded& k,
                                                        const std::vector<chem::Permutation>& permutations);
}  // namespace

// Tries every permutation of the kind and keeps the least frame, by ligands first and by
// configuration among equal ligands. The actions list every permutation that reaches this frame,
// in table order, so repeated ligands can give several. A kindless configuration or a wrong length
// is an empty success; an error arises only from bringing a coset into canonical form.
Normalized<std::optional<CanonicalStereoFrame>> canonical_kinded_stereo_frame(
    std::span<const StereoLigand> ligands, const StereoConfigurationForm& configuration) {
  const auto* k = configuration.as_kinded();
  if (!k) return std::optional<CanonicalStereoFrame>();
  // The degree is at most six here: a frame of any other length than the
  // kind's degree never reaches the permutations.
  if (ligands.size() != k->kind.space().degree()) return std::optional<CanonicalStereoFrame>();
  const auto& permutations = stereo_frame_permutations(k->kind);
  // The table-driven search makes the same choice without building a configuration for each
  // permutation. Only a coset it does not handle goes on to the general loop below.
  if (auto frame = least_literal_frame(ligands, *k, permutations)) return frame;
  std::optional<CanonicalStereoFrame> best;
  std::vector<StereoLigand> candidate(ligands.size());
  for (const auto& g : permutations) {
    // New position i takes the ligand at old position g.apply(i), the direction that position
    // orders use too.
    for (std::size_t i = 0; i < ligands.size(); ++i) candidate[i] = ligands[g.apply(i)];
    // Done before the ligands are compared, so a coset that cannot be brought into canonical form
    // is reported even for a candidate that would have lost.
    auto c = moved(configuration, g);
    if (!c) return std::unexpected(c.error());
    if (!best) {
      best = CanonicalStereoFrame{candidate, std::move(*c), {g}};
      continue;
    }
    auto cmp = std::lexicographical_compare_three_way(candidate.begin(), candidate.end(), best->ligands.begin(),
                                                      best->ligands.end());
    if (cmp == 0) cmp = *c <=> best->configuration;
    if (cmp < 0) {
      // A strictly smaller frame makes the earlier actions meaningless, so the list starts again
      // with g alone.
      best = CanonicalStereoFrame{candidate, std::move(*c), {g}};
    } else if (cmp == 0) {
      best->actions.push_back(g);
    }
  }
  return best;
}

// Makes the same choice as least_literal_frame but returns only the first permutation reaching the
// least frame and its coset number, without allocating. For an undetermined coset the number is a
// placeholder 0.
std::optional<LeastLiteralFrame> least_literal_frame_action(std::span<const StereoLigand> ligands,
                                                            const StereoConfigurationForm& configuration) {
  const auto* k = configuration.as_kinded();
  if (!k || ligands.size() != k->kind.space().degree()) return std::nullopt;
  const StereoKindTable& table = k->kind.table();
  const auto* lit = k->coset.get_if<StereoCoset::Lit>();
  // A literal must lie within the table, because it is used as an index into it below. Of the
  // other cosets only an undetermined one passes, since it looks the same in every frame.
  if (lit ? lit->coset >= table.coset_count() : k->coset.kind() != StereoCoset::Kind::Undetermined) return std::nullopt;
  // The first order giving the least ligands, then the least coset: a later
  // one replaces it only when strictly less.
  const std::size_t d = ligands.size();
  std::array<StereoLigand, chem::MAX_DEGREE> best{};
  const chem::Permutation* first = nullptr;
  std::uint32_t best_coset = 0;
  for (const auto& g : stereo_frame_permutations(k->kind)) {
    // The first permutation starts as less and is accepted outright; best holds only default
    // ligands until then and must not take part in a comparison.
    auto cmp = std::strong_ordering::less;
    if (first != nullptr) {
      cmp = std::strong_ordering::equal;
      for (std::size_t i = 0; i < d && cmp == 0; ++i) cmp = ligands[g.image[i]] <=> best[i];
      if (cmp > 0) continue;
    }
    // The dereference relies on the range check above and on g coming from the kind's own list.
    const std::uint32_t coset = lit ? *table.reindex(lit->coset, g) : 0;
    // With equal ligands a later permutation wins only by a smaller coset. If three in a row give
    // the same ligands with cosets 1, 0 and 0, the second replaces the first and the third is
    // passed over. For an undetermined coset all are 0, so the first with the least ligands stays.
    if (cmp == 0 && coset >= best_coset) continue;
    for (std::size_t i = 0; i < d; ++i) best[i] = ligands[g.image[i]];
    best_coset = coset;
    first = &g;
  }
  if (first == nullptr) return std::nullopt;
  return LeastLiteralFrame{*first, best_coset};
}

// Position i of the order becomes the image of i, so no inversion takes place. None stands both
// for an order that is too long and for one that is no permutation; callers that treat these
// differently must check the order again themselves.
std::optional<chem::Permutation> permutation_from_position_order(std::span<const std::uint32_t> order) {
  if (order.size() > chem::MAX_DEGREE) return std::nullopt;
  std::vector<std::size_t> image(order.begin(), order.end());
  auto p = chem::Permutation::try_from(std::span<const std::size_t>(image));
  if (!p) return std::nullopt;
  return *p;
}

// The reverse of permutation_from_position_order: the same numbers in the same places, so going
// there and back changes nothing.
PositionOrder position_order_from_permutation(const chem::Permutation& p) {
  PositionOrder out;
  for (std::uint32_t i = 0; i < p.degree; ++i) out.push_back(p.image[i]);
  return out;
}

// New position i receives ligands[order[i]]: order {2, 0, 1} turns (x, y, z) into (z, x, y). It
// does without a permutation object and so works for frames of any length.
std::optional<std::vector<StereoLigand>> apply_position_order(std::span<const StereoLigand> ligands,
                                                              std::span<const std::uint32_t> order) {
  if (ligands.size() != order.size()) return std::nullopt;
  std::vector<bool> used(order.size(), false);
  std::vector<StereoLigand> out;
  out.reserve(order.size());
  for (auto v : order) {
    // The range test must come before used[v] is read. With equal lengths, no value out of range
    // and none repeated, each ligand is taken exactly once.
    if (v >= order.size() || used[v]) return std::nullopt;
    used[v] = true;
    out.push_back(ligands[v]);
  }
  return out;
}

// Moves the form alone. The entity's ligands and the constraint leaves naming it stay as they are
// and need the same order applied separately.
std::optional<StereoAtomForm> reframe_stereo_atom_form_by_order(const StereoAtomForm& form,
                                                                std::span<const std::uint32_t> order) {
  return reframe_form(form, order);
}

std::optional<StereoBondForm> reframe_stereo_bond_form_by_order(const StereoBondForm& form,
                                                                std::span<const std::uint32_t> order) {
  return reframe_form(form, order);
}

// Returns the tree with the leaves naming this entity moved. A family other than stereo atom or
// stereo bond has no frame, so the constraint then comes back unchanged.
std::optional<Constraint> reframe_molecule_constraint_by_order(Constraint c, EntityKind family, std::uint32_t id,
                                                               std::span<const std::uint32_t> order) {
  std::vector<Constraint> one;
  // The shared walk takes a list of trees, so the single constraint is put in a list of one and
  // taken out again at the end.
  one.push_back(std::move(c));
  bool ok = true;
  if (family == EntityKind::StereoAtom)
    ok = reframe_constraints<StereoAtomTag, Constraint::StereoAtom>(one, StereoAtomId(id), order);
  else if (family == EntityKind::StereoBond)
    ok = reframe_constraints<StereoBondTag, Constraint::StereoBond>(one, StereoBondId(id), order);
  if (!ok) return std::nullopt;
  return std::move(one.front());
}

std::optional<Molecule> reframe_stereo_atom_by_order(const Molecule& m, StereoAtomId id,
                                                     std::span<const std::uint32_t> order) {
  // The lambda must return a reference: the changes are written through it into the copied
  // entries.
  return reframe_by_order<StereoAtomTag, Constraint::StereoAtom>(
      m, id, order, [](MoleculeEntries& e) -> auto& { return e.stereo_atoms; });
}

std::optional<Molecule> reframe_stereo_bond_by_order(const Molecule& m, StereoBondId id,
                                                     std::span<const std::uint32_t> order) {
  return reframe_by_order<StereoBondTag, Constraint::StereoBond>(
      m, id, order, [](MoleculeEntries& e) -> auto& { return e.stereo_bonds; });
}

// For callers that know the permutation fits the entity. One that does not fit is a broken
// precondition and stops the program instead of giving none.
Molecule reframe_stereo_atom(const Molecule& m, StereoAtomId id, const chem::Permutation& p) {
  auto r = reframe_stereo_atom_by_order(m, id, position_order_from_permutation(p));
  if (!r) stop("canonicalization generates a valid stereo-atom frame action");
  return std::move(*r);
}

Molecule reframe_stereo_bond(const Molecule& m, StereoBondId id, const chem::Permutation& p) {
  auto r = reframe_stereo_bond_by_order(m, id, position_order_from_permutation(p));
  if (!r) stop("canonicalization generates a valid stereo-bond frame action");
  return std::move(*r);
}

namespace {

// Covers every degree from 0 to the maximum on the first call, 874 permutations in total for a
// maximum of six. The index is not checked, so n must not exceed that maximum.
const std::vector<chem::Permutation>& all_frame_permutations(std::size_t n) {
  static const auto tables = [] {
    std::array<std::vector<chem::Permutation>, chem::MAX_DEGREE + 1> out;
    for (std::size_t d = 0; d <= chem::MAX_DEGREE; ++d)
      for (std::size_t r = 0; r < chem::detail::kFactorials[d]; ++r) out[d].push_back(chem::Permutation::unrank(d, r));
    return out;
  }();
  return tables[n];
}

// Reaches the result of the general loop in canonical_kinded_stereo_frame by comparing coset
// numbers. None tells that caller to use the general loop instead.
std::optional<CanonicalStereoFrame> least_literal_frame(std::span<const StereoLigand> ligands,
                                                        const StereoConfigurationForm::Kinded& k,
                                                        const std::vector<chem::Permutation>& permutations) {
  const StereoKindTable& table = k.kind.table();
  const auto* lit = k.coset.get_if<StereoCoset::Lit>();
  if (lit ? lit->coset >= table.coset_count() : k.coset.kind() != StereoCoset::Kind::Undetermined) return std::nullopt;
  // A literal moves to a literal and an undetermined coset stays so: both
  // are canonical already, and the configurations compare by coset number.
  const std::size_t d = ligands.size();
  std::array<StereoLigand, chem::MAX_DEGREE> best{};
  std::uint32_t best_coset = 0;
  std::vector<chem::Permutation> actions;
  for (const auto& g : permutations) {
    auto cmp = std::strong_ordering::less;
    if (!actions.empty()) {
      cmp = std::strong_ordering::equal;
      for (std::size_t i = 0; i < d && cmp == 0; ++i) cmp = ligands[g.image[i]] <=> best[i];
      // Ligands that compare greater lose whatever their coset is, so the table lookup is skipped.
      if (cmp > 0) continue;
    }
    const std::uint32_t coset = lit ? *table.reindex(lit->coset, g) : 0;
    // The coset decides only between equal ligands. Say two permutations both give the least
    // ligands because one ligand occurs twice: with equal coset numbers both become actions,
    // otherwise only the one with the smaller number stays. An undetermined coset counts as 0
    // throughout, so every such tie is kept.
    if (cmp == 0) cmp = coset <=> best_coset;
    if (cmp < 0) {
      for (std::size_t i = 0; i < d; ++i) best[i] = ligands[g.image[i]];
      best_coset = coset;
      actions.clear();
      actions.push_back(g);
    } else if (cmp == 0) {
      actions.push_back(g);
    }
  }
  if (actions.empty()) return std::nullopt;
  return CanonicalStereoFrame{
      std::vector<StereoLigand>(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(d)),
      StereoConfigurationForm::kinded(k.kind, lit ? StereoCoset::lit(best_coset) : StereoCoset::undetermined()),
      std::move(actions)};
}

// The entity's entry reframed, and the constraint leaves naming it (found in
// `leaves`); false, with nothing changed, when the order does not fit.
template <class Tag, class Leaf, class List>
bool reframe_entry(List& list, std::span<Constraint* const> leaves, std::size_t index,
                   std::span<const std::uint32_t> order) {
  // Computes everything first and writes last, which is what allows a false result to leave the
  // entry and its leaves untouched.
  check(index < list.size(), "reframed stereo entity is in range");
  auto& entry = list[index];
  auto form = reframe_form(entry.attributes, order);
  if (!form) return false;
  auto ligands = apply_position_order(entry.ligands, order);
  if (!ligands) return false;
  std::vector<Constraint> moved;
  moved.reserve(leaves.size());
  for (Constraint* c : leaves) {
    // Every pointer in the list leads to a constraint of type Leaf. The leaves were collected by
    // that type, and a replacement is again a Leaf with the same id.
    const auto* leaf = c->get_if<Leaf>();
    auto f = reframe_leaf_constraint<Tag>(leaf->form, order);
    if (!f) return false;
    moved.emplace_back(Leaf{leaf->id, leaf->kind, std::move(*f)});
  }
  // Nothing after this point can refuse the order. Assigning through the pointers keeps each node
  // at its address, so the lists remain usable for further calls.
  for (std::size_t i = 0; i < leaves.size(); ++i) *leaves[i] = std::move(moved[i]);
  entry.attributes = std::move(*form);
  entry.ligands = std::move(*ligands);
  return true;
}

}  // namespace

namespace {

// The walk of reframe_constraints, once for every entity: through Not and
// the junctions' children, collecting the stereo leaves by entity.
void collect_stereo_leaves(MoleculeEntries& entries, std::vector<std::vector<Constraint*>>& atom_leaves,
                           std::vector<std::vector<Constraint*>>& bond_leaves) {
  // Unlike reframe_constraints, this gathers pointers and changes nothing. A leaf holds no other
  // collected leaf, so one can be overwritten later without disturbing the rest. Leaves whose id
  // lies beyond the entity list are left out.
  std::vector<Constraint*> stack;
  for (auto& c : entries.constraints) stack.push_back(&c);
  while (!stack.empty()) {
    Constraint* c = stack.back();
    stack.pop_back();
    if (const auto* atom = c->get_if<Constraint::StereoAtom>()) {
      if (atom->id.index() < atom_leaves.size()) atom_leaves[atom->id.index()].push_back(c);
    } else if (const auto* bond = c->get_if<Constraint::StereoBond>()) {
      if (bond->id.index() < bond_leaves.size()) bond_leaves[bond->id.index()].push_back(c);
    } else if (const auto* n = c->get_if<Constraint::Not>()) {
      // The operand belongs to *c, which is ours to change.
      stack.push_back(const_cast<Constraint*>(&*n->operand));
    } else if (auto* kids = c->children_mut()) {
      for (auto& k : *kids) stack.push_back(&k);
    }
  }
}

}  // namespace

// Walking the trees once saves a walk for each reframed entity. The pointers lead into the
// entries' constraints, so none may be added, removed or moved while the reframer is in use.
StereoEntriesReframer::StereoEntriesReframer(MoleculeEntries& entries)
    : entries_(entries), atom_leaves_(entries.stereo_atoms.size()), bond_leaves_(entries.stereo_bonds.size()) {
  collect_stereo_leaves(entries_, atom_leaves_, bond_leaves_);
}

// Can be called repeatedly: each order then counts from the positions the previous call left, not
// from the original ones.
bool StereoEntriesReframer::reframe_atom(StereoAtomId id, std::span<const std::uint32_t> order) {
  check(id.index() < atom_leaves_.size(), "reframed stereo entity is in range");
  return reframe_entry<StereoAtomTag, Constraint::StereoAtom>(entries_.stereo_atoms, atom_leaves_[id.index()],
                                                              id.index(), order);
}

bool StereoEntriesReframer::reframe_bond(StereoBondId id, std::span<const std::uint32_t> order) {
  check(id.index() < bond_leaves_.size(), "reframed stereo entity is in range");
  return reframe_entry<StereoBondTag, Constraint::StereoBond>(entries_.stereo_bonds, bond_leaves_[id.index()],
                                                              id.index(), order);
}

namespace {

// One result of an entity: its entry and the constraint leaves naming it.
template <class Entry>
struct FrameResult {
  Entry entry;
  // In the order of the entity's list of leaf pointers, which write_result relies on to put each
  // one back in its place.
  std::vector<Constraint> leaves;
  friend bool operator==(const FrameResult&, const FrameResult&) = default;
};

// The distinct results of one entity with several, the one in place.
template <class Entry>
struct FrameResults {
  std::uint32_t id = 0;
  std::vector<FrameResult<Entry>> results;
};

// Takes copies, so the result outlives later changes to the entry and its leaves.
template <class Entry>
FrameResult<Entry> read_result(const Entry& entry, std::span<Constraint* const> leaves) {
  FrameResult<Entry> r{entry, {}};
  r.leaves.reserve(leaves.size());
  for (const Constraint* c : leaves) r.leaves.push_back(*c);
  return r;
}

// Needs the same list of leaves the result was read with. It copies instead of moving, because
// next() comes back to the same result many times.
template <class Entry>
void write_result(Entry& entry, std::span<Constraint* const> leaves, const FrameResult<Entry>& r) {
  entry = r.entry;
  for (std::size_t i = 0; i < leaves.size(); ++i) *leaves[i] = r.leaves[i];
}

}  // namespace

struct StereoFrameCombinations::Impl {
  // Must stay the first member: the constructor sizes the two leaf tables from it after the
  // argument has been moved into it.
  MoleculeEntries entries;
  std::vector<std::vector<Constraint*>> atom_leaves;  // by stereo atom id
  std::vector<std::vector<Constraint*>> bond_leaves;  // by stereo bond id
  // The entities with several results, atoms before bonds, each in the
  // order added; `at` holds each one's present result.
  std::vector<FrameResults<StereoAtomEntry>> atoms;
  std::vector<FrameResults<StereoBondEntry>> bonds;
  // One index into the results of each entity, atoms first and then bonds. It is empty until
  // next() sizes it, which stands for every entity showing its first result.
  std::vector<std::size_t> at;

  explicit Impl(MoleculeEntries e)
      : entries(std::move(e)), atom_leaves(entries.stereo_atoms.size()), bond_leaves(entries.stereo_bonds.size()) {
    collect_stereo_leaves(entries, atom_leaves, bond_leaves);
  }

  // Applies each order to the entity as it was at the start and collects the distinct outcomes;
  // three orders of which two give the same entry and leaves count as two results. With keep_unfit
  // an order that does not fit stands for the unchanged entity; without it the call fails. An
  // empty list of orders changes nothing and succeeds.
  template <class Tag, class Leaf, class Entry>
  bool add(std::vector<Entry>& list, std::span<Constraint* const> leaves, std::vector<FrameResults<Entry>>& several,
           std::uint32_t id, std::span<const PositionOrder> orders, bool keep_unfit) {
    check(id < list.size(), "reframed stereo entity is in range");
    // A single order leaves no choice to record, so it is applied directly and the entity never
    // enters `several`.
    if (orders.size() == 1) return reframe_entry<Tag, Leaf>(list, leaves, id, orders.front()) || keep_unfit;
    const auto start = read_result(list[id], leaves);
    std::vector<FrameResult<Entry>> results;
    for (const auto& order : orders) {
      if (!reframe_entry<Tag, Leaf>(list, leaves, id, order)) {
        // The entity is in its starting state here, since a failed reframing changes nothing and
        // every successful one before it was undone.
        if (!keep_unfit) return false;
        if (std::ranges::find(results, start) == results.end()) results.push_back(start);
        continue;
      }
      auto r = read_result(list[id], leaves);
      // Puts the start back, so that the next order is not applied on top of this one.
      write_result(list[id], leaves, start);
      if (std::ranges::find(results, r) == results.end()) results.push_back(std::move(r));
    }
    if (!results.empty()) write_result(list[id], leaves, results.front());
    // An entity with one distinct result is already settled by the write above and would only add
    // a wheel that never turns.
    if (results.size() > 1) several.push_back({id, std::move(results)});
    return true;
  }
};

namespace {

// The entities of `several` settled where their own entries decide (see
// StereoFrameCombinations::settle); those still with several results stay.
template <class Entry>
Normalized<void> settle_family(std::vector<FrameResults<Entry>>& several, std::vector<Entry>& list,
                               const std::vector<std::vector<Constraint*>>& leaves_by_id,
                               const std::vector<bool>& named, std::uint64_t& units) {
  // For each entity, keeps the results whose own constraints have the least keys. Only the entry
  // is compared, not the leaves in the constraint trees, so for a named entity the tied results
  // are all kept, while for any other the first of them is enough.
  std::vector<FrameResults<Entry>> open;
  std::vector<std::vector<CanonicalKeyValue>> runs;
  for (auto& e : several) {
    runs.clear();
    runs.reserve(e.results.size());
    for (const auto& r : e.results) {
      // Normalizes a copy, only to obtain comparable keys; the stored result keeps its form as it
      // was.
      auto n = normalize(std::remove_cvref_t<decltype(r.entry.attributes)>(r.entry.attributes));
      if (!n) return std::unexpected(n.error());
      runs.push_back(constraint_entry_keys(n->constraints));
      // The extra one makes a result without constraints count as well: two results with three
      // keys each add 8.
      units += runs.back().size() + 1;
    }
    // Runs of one length are compared within the block as lists of their
    // own; a shorter run would be compared with what follows it.
    if (!std::ranges::all_of(runs, [&](const auto& r) { return r.size() == runs.front().size(); })) {
      open.push_back(std::move(e));
      continue;
    }
    std::size_t least = 0;
    // The strict comparison leaves `least` at the first of equal runs, so the loop that collects
    // ties can start there. If runs 1 and 2 tie below run 0, a named entity keeps results 1 and 2,
    // any other only result 1.
    for (std::size_t k = 1; k < runs.size(); ++k)
      if (runs[k] < runs[least]) least = k;
    // An id beyond the end of the list counts as not named, so a short or empty list is accepted.
    const bool named_here = e.id < named.size() && named[e.id];
    std::vector<FrameResult<Entry>> kept;
    for (std::size_t k = least; k < runs.size(); ++k) {
      if (!(runs[k] == runs[least])) continue;
      kept.push_back(std::move(e.results[k]));
      if (!named_here) break;
    }
    e.results = std::move(kept);
    // The result in place so far may have been dropped, so the first one kept is written in its
    // stead.
    write_result(list[e.id], leaves_by_id[e.id], e.results.front());
    if (e.results.size() > 1) open.push_back(std::move(e));
  }
  several = std::move(open);
  return {};
}

}  // namespace

// Belongs after all entities are added and before the first next(): an entity left open for
// unequal run lengths is not rewritten, so it must still show its first result. An error among the
// atoms returns before the bonds are looked at.
Normalized<void> StereoFrameCombinations::settle(const std::vector<bool>& named_atoms,
                                                 const std::vector<bool>& named_bonds, std::uint64_t& units) {
  Impl& s = *impl_;
  // Positions into the former result lists mean nothing once those have shrunk.
  s.at.clear();
  if (auto r = settle_family(s.atoms, s.entries.stereo_atoms, s.atom_leaves, named_atoms, units); !r) return r;
  return settle_family(s.bonds, s.entries.stereo_bonds, s.bond_leaves, named_bonds, units);
}

// Entities with a single result are not listed and would only multiply by one, so with no choices
// the count is 1, and an atom with two results and a bond with three give 6.
std::uint64_t StereoFrameCombinations::combination_count() const {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 1;
  // Saturates instead of wrapping: n > most / k holds exactly when n * k would overflow, and the
  // count then stays at the largest value. The test for zero guards the division.
  const auto times = [&](std::size_t k) { n = k != 0 && n > most / k ? most : n * k; };
  for (const auto& e : impl_->atoms) times(e.results.size());
  for (const auto& e : impl_->bonds) times(e.results.size());
  return n;
}

StereoFrameCombinations::StereoFrameCombinations(const Molecule& m)
    : impl_(std::make_unique<Impl>(molecule_entries(m))) {}

StereoFrameCombinations::StereoFrameCombinations(MoleculeEntries entries)
    : impl_(std::make_unique<Impl>(std::move(entries))) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which only this source
// file has.
StereoFrameCombinations::~StereoFrameCombinations() = default;

bool StereoFrameCombinations::add(StereoAtomId id, std::span<const PositionOrder> orders, bool keep_unfit) {
  // The positions in `at` number atoms before bonds, and the entities are to be added in that same
  // sequence.
  check(impl_->bonds.empty(), "stereo atoms are added before stereo bonds");
  const auto i = static_cast<std::uint32_t>(id.index());
  check(i < impl_->atom_leaves.size(), "reframed stereo entity is in range");
  return impl_->add<StereoAtomTag, Constraint::StereoAtom>(impl_->entries.stereo_atoms, impl_->atom_leaves[i],
                                                           impl_->atoms, i, orders, keep_unfit);
}

bool StereoFrameCombinations::add(StereoBondId id, std::span<const PositionOrder> orders, bool keep_unfit) {
  const auto i = static_cast<std::uint32_t>(id.index());
  check(i < impl_->bond_leaves.size(), "reframed stereo entity is in range");
  return impl_->add<StereoBondTag, Constraint::StereoBond>(impl_->entries.stereo_bonds, impl_->bond_leaves[i],
                                                           impl_->bonds, i, orders, keep_unfit);
}

// Builds from a copy of the entries, so the combinations can go on to the next one afterwards.
Molecule StereoFrameCombinations::molecule() const { return Molecule::from_entries(impl_->entries); }

// The reference shows the present combination, and its contents change with each later add, settle
// or next.
const MoleculeEntries& StereoFrameCombinations::entries() const { return impl_->entries; }

// True when no entity has a choice left; next() then returns false at once.
bool StereoFrameCombinations::single() const { return impl_->atoms.empty() && impl_->bonds.empty(); }

// The first combination is in place before any call, so a caller uses it first and then continues
// while next() returns true. With an atom of two results and a bond of three, the positions run
// 00, 01, 02, 10, 11, 12. The call after that returns false and leaves every entity at its first
// result again.
bool StereoFrameCombinations::next() {
  Impl& s = *impl_;
  s.at.resize(s.atoms.size() + s.bonds.size(), 0);
  // An odometer whose last entity turns fastest.
  for (std::size_t k = s.at.size(); k-- > 0;) {
    // Generic because atoms and bonds have different entry types. The result is written even when
    // the wheel wraps to 0; otherwise the entity would keep its last result while the one before
    // it moves on.
    const auto step = [&](auto& several, auto& list, auto& leaves_by_id, std::size_t j) {
      auto& e = several[j];
      const bool more = ++s.at[k] < e.results.size();
      if (!more) s.at[k] = 0;
      write_result(list[e.id], leaves_by_id[e.id], e.results[s.at[k]]);
      return more;
    };
    // Bond positions follow the atoms', so with two atoms position 3 is the bond at index 1.
    const bool more = k < s.atoms.size() ? step(s.atoms, s.entries.stereo_atoms, s.atom_leaves, k)
                                         : step(s.bonds, s.entries.stereo_bonds, s.bond_leaves, k - s.atoms.size());
    if (more) return true;
  }
  return false;
}

}  // namespace vesk::ir
