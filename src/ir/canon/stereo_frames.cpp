#include "vesk/ir/canon/stereo_frames.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

#include "vesk/base/stop.hpp"
#include "vesk/chem/group.hpp"
#include "vesk/ir/canon/canonicalize.hpp"
#include "vesk/ir/canon/form_keys.hpp"
#include "vesk/ir/canon/initial_classes.hpp"
#include "vesk/ir/constraints/stereo_values.hpp"
#include "vesk/ir/molecule/entries.hpp"
#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace {

using graph::StereoLigand;

// The configuration moved by p, its coset in canonical form.
Normalized<StereoConfigurationForm> moved(const StereoConfigurationForm& c, const chem::Permutation& p) {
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
  const auto inverse = inverse_position_order(order);
  if (!inverse) return std::nullopt;
  if (const auto* t = c.template get_if<typename Family::Topicity>()) {
    const auto a = t->value.pair.first.index(), b = t->value.pair.second.index();
    if (a >= inverse->size() || b >= inverse->size()) return std::nullopt;
    TopicityForm moved = t->value;
    moved.pair = StereoLigandPair::of((*inverse)[a], (*inverse)[b]);
    return typename Family::Topicity{std::move(moved)};
  }
  if (c.template get_if<typename Family::Stereogenicity>()) return c;
  return std::nullopt;
}

template <class Tag>
std::optional<StereoEntityForm<Tag>> reframe_form(const StereoEntityForm<Tag>& form,
                                                  std::span<const std::uint32_t> order) {
  if (auto p = permutation_from_position_order(order)) return form.transform_frame_by(*p);
  // No permutation: more than six positions (or no valid order). Only a
  // kindless form moves, its constraints one by one.
  if (form.configuration.as_kinded() || !inverse_position_order(order)) return std::nullopt;
  StereoEntityForm<Tag> out = form;
  out.constraints = {};
  for (const auto& c : form.constraints.entries()) {
    auto moved = reframe_constraint_by_positions<Tag>(c, order);
    if (!moved) return std::nullopt;
    out.constraints.set(std::move(*moved));
  }
  return out;
}

template <class Tag, class Form>
std::optional<Form> reframe_leaf_constraint(const Form& c, std::span<const std::uint32_t> order) {
  auto p = permutation_from_position_order(order);
  if (!p) return reframe_constraint_by_positions<Tag>(c, order);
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
  std::vector<Constraint*> stack;
  for (auto& c : constraints) stack.push_back(&c);
  while (!stack.empty()) {
    Constraint* c = stack.back();
    stack.pop_back();
    if (const auto* leaf = c->get_if<Leaf>()) {
      if (leaf->id != id) continue;
      auto f = reframe_leaf_constraint<Tag>(leaf->form, order);
      if (!f) return false;
      *c = Constraint(Leaf{leaf->id, leaf->kind, std::move(*f)});
    } else if (const auto* n = c->get_if<Constraint::Not>()) {
      // The operand belongs to *c, which is ours to change.
      stack.push_back(const_cast<Constraint*>(&*n->operand));
    } else if (auto* kids = c->children_mut()) {
      for (auto& k : *kids) stack.push_back(&k);
    }
  }
  return true;
}

template <class Tag, class Leaf, class Id, class EntriesOf>
std::optional<Molecule> reframe_by_order(const Molecule& m, Id id, std::span<const std::uint32_t> order,
                                         EntriesOf&& entries_of) {
  MoleculeEntries e = molecule_entries(m);
  auto& list = entries_of(e);
  check(id.index() < list.size(), "reframed stereo entity is in range");
  auto& entry = list[id.index()];
  auto form = reframe_form(entry.attributes, order);
  if (!form) return std::nullopt;
  auto ligands = apply_position_order(entry.ligands, order);
  if (!ligands) return std::nullopt;
  entry.attributes = std::move(*form);
  entry.ligands = std::move(*ligands);
  if (!reframe_constraints<Tag, Leaf>(e.constraints, id, order)) return std::nullopt;
  return Molecule::from_entries(std::move(e));
}

}  // namespace

CanonicalKeyValue ligand_key(std::uint64_t number, graph::StereoLigandKind kind) {
  return product({CanonicalKeyValue::unsigned_(number), unit_variant_key(kind)});
}

std::pair<std::vector<StereoLigand>, PositionOrder> sort_ligand_frame(std::span<const StereoLigand> ligands) {
  PositionOrder order(ligands.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return ligands[a] < ligands[b]; });
  std::vector<StereoLigand> sorted;
  sorted.reserve(ligands.size());
  for (auto i : order) sorted.push_back(ligands[i]);
  return {std::move(sorted), std::move(order)};
}

const std::vector<chem::Permutation>& stereo_frame_permutations(StereoKind kind) {
  // The parent groups are fixed: each kind's is listed once.
  static const std::array<std::vector<chem::Permutation>, 6> groups = [] {
    std::array<std::vector<chem::Permutation>, 6> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& space = StereoKind::from_index(i)->space();
      const std::size_t n = space.degree();
      for (std::size_t r = 0; r < chem::detail::kFactorials[n]; ++r) {
        const auto g = chem::Permutation::unrank(n, r);
        if (space.reindex(0, g)) out[i].push_back(g);
      }
    }
    return out;
  }();
  return groups[kind.index()];
}

std::vector<chem::Permutation> stereo_frame_permutations_for(const StereoConfigurationForm* configuration,
                                                             std::size_t n) {
  std::vector<chem::Permutation> out;
  if (n > chem::MAX_DEGREE) return out;
  const auto* k = configuration ? configuration->as_kinded() : nullptr;
  if (k && k->kind.space().degree() != n) return out;
  for (std::size_t r = 0; r < chem::detail::kFactorials[n]; ++r) {
    auto g = chem::Permutation::unrank(n, r);
    if (!k || k->kind.space().reindex(0, g)) out.push_back(g);
  }
  return out;
}

std::vector<chem::Permutation> all_span_frame_permutations(std::span<const StereoLigand> ligands,
                                                           const StereoConfigurationForm* left,
                                                           const StereoConfigurationForm* right) {
  std::vector<chem::Permutation> out = stereo_frame_permutations_for(left, ligands.size());
  const auto* k = right ? right->as_kinded() : nullptr;
  if (!k) return out;
  if (k->kind.space().degree() != ligands.size()) return {};
  std::erase_if(out, [&](const chem::Permutation& g) { return !k->kind.space().reindex(0, g); });
  return out;
}

CanonicalKeyValue oriented_ligand_permutation_key(const OrientedLigandPermutation& p) {
  return product({permutation_key(p.permutation.permutation), unit_variant_key(p.orientation)});
}

Normalized<std::optional<CanonicalStereoFrame>> canonical_kinded_stereo_frame(
    std::span<const StereoLigand> ligands, const StereoConfigurationForm& configuration) {
  const auto* k = configuration.as_kinded();
  if (!k) return std::optional<CanonicalStereoFrame>();
  // The degree is at most six here: a frame of any other length than the
  // kind's degree never reaches the permutations.
  if (ligands.size() != k->kind.space().degree()) return std::optional<CanonicalStereoFrame>();
  // A literal coset moves to a literal, and an undetermined one stays so:
  // no frame reduces either to nothing, so a candidate whose ligands order
  // after the best's needs no configuration.
  const bool every_frame_admits =
      k->coset.kind() == StereoCoset::Kind::Lit || k->coset.kind() == StereoCoset::Kind::Undetermined;
  std::optional<CanonicalStereoFrame> best;
  std::vector<StereoLigand> candidate(ligands.size());
  for (const auto& g : stereo_frame_permutations(k->kind)) {
    for (std::size_t i = 0; i < ligands.size(); ++i) candidate[i] = ligands[g.apply(i)];
    auto cmp = std::strong_ordering::less;
    if (best) {
      cmp = std::lexicographical_compare_three_way(candidate.begin(), candidate.end(), best->ligands.begin(),
                                                   best->ligands.end());
      if (cmp > 0 && every_frame_admits) continue;
    }
    auto c = moved(configuration, g);
    if (!c) return std::unexpected(c.error());
    if (!best) {
      best = CanonicalStereoFrame{candidate, std::move(*c), {g}};
      continue;
    }
    if (cmp == 0) cmp = *c <=> best->configuration;
    if (cmp < 0) {
      best = CanonicalStereoFrame{candidate, std::move(*c), {g}};
    } else if (cmp == 0) {
      best->actions.push_back(g);
    }
  }
  return best;
}

std::optional<chem::Permutation> permutation_from_position_order(std::span<const std::uint32_t> order) {
  if (order.size() > chem::MAX_DEGREE) return std::nullopt;
  std::vector<std::size_t> image(order.begin(), order.end());
  auto p = chem::Permutation::try_from(std::span<const std::size_t>(image));
  if (!p) return std::nullopt;
  return *p;
}

PositionOrder position_order_from_permutation(const chem::Permutation& p) {
  PositionOrder out;
  for (std::uint32_t i = 0; i < p.degree; ++i) out.push_back(p.image[i]);
  return out;
}

std::optional<std::vector<StereoLigand>> apply_position_order(std::span<const StereoLigand> ligands,
                                                              std::span<const std::uint32_t> order) {
  if (ligands.size() != order.size()) return std::nullopt;
  std::vector<bool> used(order.size(), false);
  std::vector<StereoLigand> out;
  out.reserve(order.size());
  for (auto v : order) {
    if (v >= order.size() || used[v]) return std::nullopt;
    used[v] = true;
    out.push_back(ligands[v]);
  }
  return out;
}

std::optional<StereoAtomForm> reframe_stereo_atom_form_by_order(const StereoAtomForm& form,
                                                                std::span<const std::uint32_t> order) {
  return reframe_form(form, order);
}

std::optional<StereoBondForm> reframe_stereo_bond_form_by_order(const StereoBondForm& form,
                                                                std::span<const std::uint32_t> order) {
  return reframe_form(form, order);
}

std::optional<Constraint> reframe_molecule_constraint_by_order(Constraint c, EntityKind family, std::uint32_t id,
                                                               std::span<const std::uint32_t> order) {
  std::vector<Constraint> one;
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
  return reframe_by_order<StereoAtomTag, Constraint::StereoAtom>(
      m, id, order, [](MoleculeEntries& e) -> auto& { return e.stereo_atoms; });
}

std::optional<Molecule> reframe_stereo_bond_by_order(const Molecule& m, StereoBondId id,
                                                     std::span<const std::uint32_t> order) {
  return reframe_by_order<StereoBondTag, Constraint::StereoBond>(
      m, id, order, [](MoleculeEntries& e) -> auto& { return e.stereo_bonds; });
}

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

}  // namespace vesk::ir
