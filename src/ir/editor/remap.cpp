#include "vesk/ir/editor/remap.hpp"

#include "vesk/graph/compaction.hpp"
#include "vesk/ir/molecule/integrity.hpp"

namespace vesk::ir {

namespace {

template <class Id>
bool is_permutation_of(const graph::Correspondence<Id>& c, std::size_t count) {
  return c.left_count() == count && c.right_count() == count && c.len() == count;
}

// A relation set renumbered through `r`, its entries moved to their new ids
// and the set rebuilt (unordered parts back in ascending order).
template <class Set, class Id>
std::optional<Set> reorder_set(const Set& set, const graph::Remapping& r, const graph::Correspondence<Id>& c) {
  std::vector<typename Set::Entry> entries = set.remap(r).into_entries();
  const std::size_t n = entries.size();
  auto moved = remapping::reorder(std::move(entries), n, std::span(c.matched_pairs()));
  if (!moved) return std::nullopt;
  return Set::new_(std::move(*moved));
}

}  // namespace

std::optional<Molecule> try_remap(const Molecule& m, const MoleculeCorrespondence& c) {
  if (check_integrity(m)) return std::nullopt;
  if (!is_permutation_of(c.atoms, m.atom_count()) || !is_permutation_of(c.bonds, m.bond_count()) ||
      !is_permutation_of(c.dative_bonds, m.dative_bond_count()) ||
      !is_permutation_of(c.aromatic_systems, m.aromatic_system_count()) ||
      !is_permutation_of(c.multicenter_bonds, m.multicenter_bond_count()) ||
      !is_permutation_of(c.noncovalent_bonds, m.noncovalent_bond_count()) ||
      !is_permutation_of(c.stereo_atoms, m.stereo_atom_count()) ||
      !is_permutation_of(c.stereo_bonds, m.stereo_bond_count()))
    return std::nullopt;

  graph::Remapping r;
  r.node_map.resize(m.atom_count());
  r.edge_map.resize(m.bond_count());
  for (const auto& [old_id, new_id] : c.atoms.matched_pairs()) r.node_map[old_id.index()] = NodeId(new_id.value);
  for (const auto& [old_id, new_id] : c.bonds.matched_pairs()) r.edge_map[old_id.index()] = EdgeId(new_id.value);

  std::optional<IdRemapping> ids = c.to_remapping();
  if (!ids) return std::nullopt;
  // A noncovalent bond stores its ends ascending, so the renumbering may swap
  // them; constraints that read the ends in stored order follow the swap.
  note_noncovalent_end_swaps(*ids, m);

  auto atoms = remapping::reorder(std::vector<AtomForm>(m.atom_forms().begin(), m.atom_forms().end()), m.atom_count(),
                                  std::span(c.atoms.matched_pairs()));
  auto bonds = remapping::reorder(std::vector<BondForm>(m.bond_forms().begin(), m.bond_forms().end()), m.bond_count(),
                                  std::span(c.bonds.matched_pairs()));
  if (!atoms || !bonds) return std::nullopt;
  std::vector<graph::Endpoints> edges;
  edges.reserve(m.bond_count());
  for (std::size_t e = 0; e < m.bond_count(); ++e) {
    const auto [a, b] = m.graph().edge_endpoints(EdgeId::from_index(e));
    edges.emplace_back(r.map_node(a), r.map_node(b));
  }
  auto new_edges = remapping::reorder(std::move(edges), m.bond_count(), std::span(c.bonds.matched_pairs()));
  if (!new_edges) return std::nullopt;
  Graph graph = Graph::new_(m.atom_count(), std::span<const graph::Endpoints>(*new_edges));

  auto dative = reorder_set(m.dative_bonds(), r, c.dative_bonds);
  auto aromatic = reorder_set(m.aromatic_systems(), r, c.aromatic_systems);
  auto multicenter = reorder_set(m.multicenter_bonds(), r, c.multicenter_bonds);
  auto noncovalent = reorder_set(m.noncovalent_bonds(), r, c.noncovalent_bonds);
  auto stereo_atoms = reorder_set(m.stereo_atoms(), r, c.stereo_atoms);
  auto stereo_bonds = reorder_set(m.stereo_bonds(), r, c.stereo_bonds);
  if (!dative || !aromatic || !multicenter || !noncovalent || !stereo_atoms || !stereo_bonds) return std::nullopt;

  Constraints constraints = m.constraints();
  constraints.remap(*ids);
  return Molecule::from_parts(std::move(graph), std::move(*atoms), std::move(*bonds), std::move(*dative),
                              std::move(*aromatic), std::move(*multicenter), std::move(*noncovalent),
                              std::move(*stereo_atoms), std::move(*stereo_bonds), std::move(constraints));
}

}  // namespace vesk::ir
