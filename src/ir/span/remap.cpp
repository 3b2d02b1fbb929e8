/*
 * Renumbers a reaction span by a correspondence from old ids to new ones, giving a new span and
 * leaving the source as it was. The correspondence is first checked to be a full permutation for
 * each entity family, then turned into a node and edge map for the graph parts and an id remapping
 * for the constraints. Atoms, bonds and relation entries are moved to their new places, and stereo
 * flags are restated because they depend on the order of atom ids. The pieces are then assembled
 * around a rebuilt graph, and a failed step yields an empty result instead of a partial span.
 */
#include "vesk/ir/span/remap.hpp"

#include <utility>

#include "vesk/ir/editor/remap.hpp"
#include "vesk/ir/entity/all.hpp"

namespace vesk::ir {

namespace {

// The three counts together rule out a partial matching: with n ids on both sides and n matched
// pairs, no id is left without a partner.
template <class Id>
bool is_permutation_of(const graph::Correspondence<Id>& c, std::size_t n) {
  return c.left_count() == n && c.right_count() == n && c.len() == n;
}

template <class Id>
std::span<const std::pair<Id, Id>> pairs_of(const graph::Correspondence<Id>& c) {
  return c.matched_pairs();
}

// A relation set renumbered through the remapping, then its entries moved to
// their new relation ids.
template <class Set, class Id>
std::optional<Set> moved_set(const Set& set, const graph::Remapping& m, const graph::Correspondence<Id>& c) {
  // remap rewrites the ids that each entry refers to but leaves the entry at its old relation id;
  // the reordering below then changes its place.
  std::vector<typename Set::Entry> entries = set.remap(m).into_entries();
  auto reordered = reorder_dense(std::move(entries), set.len(), pairs_of(c));
  if (!reordered) return std::nullopt;
  return Set::new_(std::move(*reordered));
}

// The stereo flag of every form of `old` restated by `moved(coset, present)`
// over the bonds present on the form's side, written into `target` (the
// entity at its new id). A kept entity whose two sides come out different
// (its neighbours differ between the sides) becomes a changed one, and a
// changed one whose two sides come out equal a kept one: each side's flag
// names its neighbours in id order, so which of the two such an entity is
// follows the numbering.
template <class F, class FlagOf, class Moved, class Set>
void move_flags(const EntitySpan<F>& old, EntitySpan<F>& target, const std::vector<bool>& left,
                const std::vector<bool>& right, FlagOf&& flag_of, Moved&& moved, Set&& set) {
  using Span = EntitySpan<F>;
  // Restates the flag of one side. An empty result means that there is nothing to write for it:
  // the side is absent, its form has no flag or no coset, or no moved coset came back.
  const auto side = [&](const F* f, const std::vector<bool>& present) -> std::optional<F> {
    if (f == nullptr) return std::nullopt;
    const auto* flag = flag_of(*f);
    if (!flag || !flag->coset()) return std::nullopt;
    auto coset = moved(*flag->coset(), present);
    if (!coset) return std::nullopt;
    // Working on a copy keeps the rest of the form, so only the flag differs from the old one.
    F out = *f;
    set(out, *coset);
    return out;
  };
  auto l = side(old.left(), left);
  auto r = side(old.right(), right);
  // The target already holds the entity's old state at its new id, so returning here leaves that
  // state in place.
  if (!l && !r) return;
  // A side without a restated flag falls back to its old form. The default form only fills in for
  // an absent side, which the Added and Removed cases below do not read.
  F lf = l ? std::move(*l) : (old.left() ? *old.left() : F{});
  F rf = r ? std::move(*r) : (old.right() ? *old.right() : F{});
  switch (old.kind()) {
    case Span::Kind::Kept:
      target = lf == rf ? Span(typename Span::Kept{std::move(lf)})
                        : Span(typename Span::Changed{std::move(lf), std::move(rf)});
      break;
    case Span::Kind::Changed:
      target = lf == rf ? Span(typename Span::Kept{std::move(lf)})
                        : Span(typename Span::Changed{std::move(lf), std::move(rf)});
      break;
    case Span::Kind::Added: target = Span(typename Span::Added{std::move(rf)}); break;
    case Span::Kind::Removed: target = Span(typename Span::Removed{std::move(lf)}); break;
  }
}

// The tetrahedral flags of the atoms and the cis/trans flags of the bonds,
// already at their new ids, restated in the frames of the new ids, each side
// over its own bonds (the flags name neighbours in atom-id order).
void move_stereo_flags(const Graph& g, std::span<const AtomSpan> old_atoms, std::span<const BondSpan> old_bonds,
                       const graph::Remapping& m, std::vector<AtomSpan>& atoms, std::vector<BondSpan>& bonds) {
  // Looks at both sides of every span, since a changed entity may carry a flag on just one of
  // them.
  const auto flagged = [](const auto& spans, auto&& flag_of) {
    for (const auto& s : spans)
      for (const auto* f : {s.left(), s.right()})
        if (f != nullptr && flag_of(*f) != nullptr) return true;
    return false;
  };
  const auto tetrahedral = [](const AtomForm& f) { return f.constraints.tetrahedral_stereo(); };
  const auto cis_trans = [](const BondForm& f) { return f.constraints.cis_trans_stereo(); };
  if (!flagged(old_atoms, tetrahedral) && !flagged(old_bonds, cis_trans)) return;
  // Presence is indexed by old bond id, matching the old graph that the coset functions receive.
  // An added bond, for example, is false in left and true in right.
  std::vector<bool> left(old_bonds.size()), right(old_bonds.size());
  for (std::size_t b = 0; b < old_bonds.size(); ++b) {
    left[b] = old_bonds[b].left() != nullptr;
    right[b] = old_bonds[b].right() != nullptr;
  }
  // Reads at the old id and writes at the new one: if atom 0 maps to 3, old_atoms[0] is restated
  // into atoms[3].
  for (std::uint32_t a = 0; a < old_atoms.size(); ++a)
    move_flags(
        old_atoms[a], atoms[m.map_node(NodeId(a)).index()], left, right, tetrahedral,
        [&](const StereoCoset& c, const std::vector<bool>& present) {
          return remapping::moved_tetrahedral_coset(c, g, &present, a, m);
        },
        [](AtomForm& f, const StereoCoset& c) {
          f.constraints.set(AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(c)});
        });
  for (std::uint32_t b = 0; b < old_bonds.size(); ++b)
    move_flags(
        old_bonds[b], bonds[m.map_edge(EdgeId::from_index(b)).index()], left, right, cis_trans,
        [&](const StereoCoset& c, const std::vector<bool>& present) {
          return remapping::moved_cis_trans_coset(c, g, &present, EdgeId::from_index(b), m);
        },
        [](BondForm& f, const StereoCoset& c) {
          f.constraints.set(BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(c)});
        });
}

}  // namespace

// Empty when the span fails its integrity check, when a family's correspondence is not a full
// permutation, or when the renumbered result cannot be built or fails the same check.
std::optional<ReactionSpan> ReactionSpan::try_remap(const MoleculeCorrespondence& c) const {
  if (!check_integrity()) return std::nullopt;
  const auto n = counts();
  // The indices follow the family order of counts(), so the two must stay in step.
  if (!is_permutation_of(c.atoms, n[0]) || !is_permutation_of(c.bonds, n[1]) ||
      !is_permutation_of(c.dative_bonds, n[2]) || !is_permutation_of(c.aromatic_systems, n[3]) ||
      !is_permutation_of(c.multicenter_bonds, n[4]) || !is_permutation_of(c.noncovalent_bonds, n[5]) ||
      !is_permutation_of(c.stereo_atoms, n[6]) || !is_permutation_of(c.stereo_bonds, n[7]))
    return std::nullopt;

  // Each map is indexed by old id, so the appends rely on matched pairs coming in ascending old id
  // without gaps. Pairs (0,2), (1,0), (2,1) give the node map {2, 0, 1}.
  graph::Remapping m;
  m.node_map.reserve(n[0]);
  for (const auto& [old_id, new_id] : c.atoms.matched_pairs()) m.node_map.push_back(NodeId(new_id.value));
  m.edge_map.reserve(n[1]);
  for (const auto& [old_id, new_id] : c.bonds.matched_pairs()) m.edge_map.push_back(EdgeId(new_id.value));
  std::optional<IdRemapping> ids = c.to_remapping();
  if (!ids) return std::nullopt;
  // Notes, by old id, the noncovalent bonds whose ends change order, so the constraint renumbering
  // below can take it into account. Ends 1 and 4 mapped to 5 and 2 count as swapped, since 2 < 5.
  for (std::size_t r = 0; r < noncovalent_bonds_.len(); ++r) {
    const auto& ends = noncovalent_bonds_.participants(graph::RelationId::from_index(r));
    if (m.map_node(ends[1]) < m.map_node(ends[0]))
      ids->swapped_noncovalent_bonds.push_back(NoncovalentBondId::from_index(r));
  }

  // These are reordered copies; the members stay intact because the flag step below still reads
  // the old spans.
  auto atoms = reorder_dense(atoms_, n[0], pairs_of(c.atoms));
  auto bonds = reorder_dense(bonds_, n[1], pairs_of(c.bonds));
  // Endpoints get new atom ids here but are still listed by old bond id; the reordering after the
  // loop puts them in new bond order.
  std::vector<graph::Endpoints> old_ends;
  old_ends.reserve(n[1]);
  for (std::size_t i = 0; i < n[1]; ++i) {
    const auto [a, b] = graph_.edge_endpoints(EdgeId::from_index(i));
    old_ends.emplace_back(m.map_node(a), m.map_node(b));
  }
  auto ends = reorder_dense(std::move(old_ends), n[1], pairs_of(c.bonds));
  if (!atoms || !bonds || !ends) return std::nullopt;
  // Has to follow the reordering, as it overwrites entries at their new ids, and it takes the old
  // graph because the presence tables use old bond ids.
  move_stereo_flags(graph_, atoms_, bonds_, m, *atoms, *bonds);

  auto dative = moved_set(dative_bonds_, m, c.dative_bonds);
  auto aromatic = moved_set(aromatic_systems_, m, c.aromatic_systems);
  auto multicenter = moved_set(multicenter_bonds_, m, c.multicenter_bonds);
  auto noncovalent = moved_set(noncovalent_bonds_, m, c.noncovalent_bonds);
  auto stereo_atoms = moved_set(stereo_atoms_, m, c.stereo_atoms);
  auto stereo_bonds = moved_set(stereo_bonds_, m, c.stereo_bonds);
  if (!dative || !aromatic || !multicenter || !noncovalent || !stereo_atoms || !stereo_bonds) return std::nullopt;

  std::vector<ConstraintSpan> constraints;
  constraints.reserve(constraints_.size());
  for (const ConstraintSpan& s : constraints_) {
    // Only the ids inside the constraint change; the switch rebuilds the same kind, so it stays on
    // the same sides of the reaction.
    Constraint moved = Constraint(s.constraint()).remap(*ids);
    switch (s.kind()) {
      case ConstraintSpan::Kind::Kept: constraints.emplace_back(ConstraintSpan::Kept{std::move(moved)}); break;
      case ConstraintSpan::Kind::Added: constraints.emplace_back(ConstraintSpan::Added{std::move(moved)}); break;
      case ConstraintSpan::Kind::Removed: constraints.emplace_back(ConstraintSpan::Removed{std::move(moved)}); break;
    }
  }

  // Bond spans and endpoints were reordered by the same pairs, so entry i of both describes the
  // bond with new id i.
  ReactionSpan out =
      from_parts(Graph::new_(n[0], std::span<const graph::Endpoints>(*ends)), std::move(*atoms), std::move(*bonds),
                 std::move(*dative), std::move(*aromatic), std::move(*multicenter), std::move(*noncovalent),
                 std::move(*stereo_atoms), std::move(*stereo_bonds), std::move(constraints));
  if (!out.check_integrity()) return std::nullopt;
  return out;
}

}  // namespace vesk::ir
