#include "vesk/ir/span/remap.hpp"

#include <utility>

namespace vesk::ir {

namespace {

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
  std::vector<typename Set::Entry> entries = set.remap(m).into_entries();
  auto reordered = reorder_dense(std::move(entries), set.len(), pairs_of(c));
  if (!reordered) return std::nullopt;
  return Set::new_(std::move(*reordered));
}

}  // namespace

std::optional<ReactionSpan> ReactionSpan::try_remap(const MoleculeCorrespondence& c) const {
  if (!check_integrity()) return std::nullopt;
  const auto n = counts();
  if (!is_permutation_of(c.atoms, n[0]) || !is_permutation_of(c.bonds, n[1]) ||
      !is_permutation_of(c.dative_bonds, n[2]) || !is_permutation_of(c.aromatic_systems, n[3]) ||
      !is_permutation_of(c.multicenter_bonds, n[4]) || !is_permutation_of(c.noncovalent_bonds, n[5]) ||
      !is_permutation_of(c.stereo_atoms, n[6]) || !is_permutation_of(c.stereo_bonds, n[7]))
    return std::nullopt;

  graph::Remapping m;
  m.node_map.reserve(n[0]);
  for (const auto& [old_id, new_id] : c.atoms.matched_pairs()) m.node_map.push_back(NodeId(new_id.value));
  m.edge_map.reserve(n[1]);
  for (const auto& [old_id, new_id] : c.bonds.matched_pairs()) m.edge_map.push_back(EdgeId(new_id.value));
  std::optional<IdRemapping> ids = c.to_remapping();
  if (!ids) return std::nullopt;
  for (std::size_t r = 0; r < noncovalent_bonds_.len(); ++r) {
    const auto& ends = noncovalent_bonds_.participants(graph::RelationId::from_index(r));
    if (m.map_node(ends[1]) < m.map_node(ends[0]))
      ids->swapped_noncovalent_bonds.push_back(NoncovalentBondId::from_index(r));
  }

  auto atoms = reorder_dense(atoms_, n[0], pairs_of(c.atoms));
  auto bonds = reorder_dense(bonds_, n[1], pairs_of(c.bonds));
  std::vector<graph::Endpoints> old_ends;
  old_ends.reserve(n[1]);
  for (std::size_t i = 0; i < n[1]; ++i) {
    const auto [a, b] = graph_.edge_endpoints(EdgeId::from_index(i));
    old_ends.emplace_back(m.map_node(a), m.map_node(b));
  }
  auto ends = reorder_dense(std::move(old_ends), n[1], pairs_of(c.bonds));
  if (!atoms || !bonds || !ends) return std::nullopt;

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
    Constraint moved = Constraint(s.constraint()).remap(*ids);
    switch (s.kind()) {
      case ConstraintSpan::Kind::Kept: constraints.emplace_back(ConstraintSpan::Kept{std::move(moved)}); break;
      case ConstraintSpan::Kind::Added: constraints.emplace_back(ConstraintSpan::Added{std::move(moved)}); break;
      case ConstraintSpan::Kind::Removed: constraints.emplace_back(ConstraintSpan::Removed{std::move(moved)}); break;
    }
  }

  ReactionSpan out =
      from_parts(Graph::new_(n[0], std::span<const graph::Endpoints>(*ends)), std::move(*atoms), std::move(*bonds),
                 std::move(*dative), std::move(*aromatic), std::move(*multicenter), std::move(*noncovalent),
                 std::move(*stereo_atoms), std::move(*stereo_bonds), std::move(constraints));
  if (!out.check_integrity()) return std::nullopt;
  return out;
}

}  // namespace vesk::ir
