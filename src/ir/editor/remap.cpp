#include "vesk/ir/editor/remap.hpp"

#include <algorithm>
#include <cstdint>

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

// The tetrahedral flag of an atom and the cis/trans flag of a bond name their
// configurations in a frame fixed by atom ids: a centre's neighbours
// ascending, then the implicit ligand of a three-neighbour centre, or the
// hydrogen and the lone pair of a two-neighbour one (a donor with one
// hydrogen, its acceptor across a dative bond); a double bond's ends (smaller
// id first), each with its other neighbours ascending and its implicit ligand
// second when it has one. A renumbering moves each flag into the frame of the
// new ids, else the configuration would silently turn.
constexpr std::uint64_t kImplicit = std::uint64_t{1} << 32;
constexpr std::uint64_t kLonePair = std::uint64_t{1} << 33;

// `coset` read in frame `from` restated in frame `to` (the same ligands in
// another order); none when the two are not orders of the same ligands.
std::optional<StereoCoset> moved_coset(StereoKind kind, const StereoCoset& coset, std::span<const std::uint64_t> from,
                                       std::span<const std::uint64_t> to) {
  if (from.size() != to.size() || from.size() > chem::MAX_DEGREE) return std::nullopt;
  std::vector<std::size_t> image;
  image.reserve(to.size());
  for (auto x : to) {
    const auto at = std::ranges::find(from, x);
    if (at == from.end()) return std::nullopt;
    image.push_back(static_cast<std::size_t>(at - from.begin()));
  }
  auto p = chem::Permutation::try_from(std::span<const std::size_t>(image));
  if (!p) return std::nullopt;
  if (*p == chem::Permutation::identity(image.size())) return coset;
  return StereoConfigurationForm::kinded(kind, coset).apply(*p).as_kinded()->coset;
}

// The neighbours of `a` in `g` other than `partner` (old ids, each once),
// only over the bonds `present` marks when given, ascending by `id_of`.
template <class IdOf>
std::vector<std::uint64_t> neighbour_frame(const Graph& g, const std::vector<bool>* present, std::uint32_t a,
                                           std::optional<std::uint32_t> partner, IdOf&& id_of) {
  std::vector<std::uint64_t> out;
  for (const auto& nb : g.neighbors(NodeId(a))) {
    if (present && !(*present)[nb.edge.index()]) continue;
    const auto n = static_cast<std::uint32_t>(nb.node.index());
    if (partner && n == *partner) continue;
    if (std::ranges::find(out, n) == out.end()) out.push_back(n);
  }
  std::ranges::sort(out, {}, [&](std::uint64_t n) { return id_of(static_cast<std::uint32_t>(n)); });
  return out;
}

// Rewrites the tetrahedral and cis/trans flags of the moved forms (already at
// their new ids) into the frames of the new ids.
void move_stereo_flags(const Molecule& m, const graph::Remapping& r, std::vector<AtomForm>& atoms,
                       std::vector<BondForm>& bonds) {
  for (std::uint32_t a = 0; a < m.atom_count(); ++a) {
    const auto* flag = m.atom_forms()[a].constraints.tetrahedral_stereo();
    if (!flag || !flag->coset()) continue;
    auto coset = remapping::moved_tetrahedral_coset(*flag->coset(), m.graph(), nullptr, a, r);
    if (!coset) continue;
    atoms[r.map_node(NodeId(a)).index()].constraints.set(
        AtomConstraintFamily::TetrahedralStereo{TetrahedralStereoForm::stereo(*coset)});
  }
  for (std::uint32_t b = 0; b < m.bond_count(); ++b) {
    const auto* flag = m.bond_forms()[b].constraints.cis_trans_stereo();
    if (!flag || !flag->coset()) continue;
    auto coset = remapping::moved_cis_trans_coset(*flag->coset(), m.graph(), nullptr, EdgeId::from_index(b), r);
    if (!coset) continue;
    bonds[r.map_edge(EdgeId::from_index(b)).index()].constraints.set(
        BondConstraintFamily::CisTransStereo{CisTransStereoForm::stereo(*coset)});
  }
}

}  // namespace

std::optional<StereoCoset> remapping::moved_tetrahedral_coset(const StereoCoset& coset, const Graph& g,
                                                              const std::vector<bool>* present, std::uint32_t a,
                                                              const graph::Remapping& r) {
  const auto old_id = [](std::uint32_t x) { return x; };
  const auto new_id = [&](std::uint32_t x) { return r.map_node(NodeId(x)).index(); };
  auto from = neighbour_frame(g, present, a, std::nullopt, old_id);
  auto onto = neighbour_frame(g, present, a, std::nullopt, new_id);
  const std::size_t neighbours = from.size();
  if (neighbours == 2 || neighbours == 3) {
    from.push_back(kImplicit | a);
    onto.push_back(kImplicit | a);
  }
  if (neighbours == 2) {
    from.push_back(kLonePair | a);
    onto.push_back(kLonePair | a);
  }
  if (from.size() != 4) return std::nullopt;
  return moved_coset(StereoKind::Tetrahedral, coset, from, onto);
}

std::optional<StereoCoset> remapping::moved_cis_trans_coset(const StereoCoset& coset, const Graph& g,
                                                            const std::vector<bool>* present, EdgeId b,
                                                            const graph::Remapping& r) {
  const auto old_id = [](std::uint32_t x) { return x; };
  const auto new_id = [&](std::uint32_t x) { return r.map_node(NodeId(x)).index(); };
  const auto frame = [&](std::uint32_t first, std::uint32_t second, auto&& id_of) {
    std::vector<std::uint64_t> out;
    for (auto [end, partner] : {std::pair{first, second}, std::pair{second, first}}) {
      auto side = neighbour_frame(g, present, end, partner, id_of);
      if (side.size() == 1) side.push_back(kImplicit | end);
      if (side.size() != 2) return std::vector<std::uint64_t>{};
      out.insert(out.end(), side.begin(), side.end());
    }
    return out;
  };
  const auto [first, second] = g.edge_endpoints(b);
  const auto a = static_cast<std::uint32_t>(first.index());
  const auto c = static_cast<std::uint32_t>(second.index());
  const auto from = frame(a, c, old_id);
  const auto onto = new_id(a) < new_id(c) ? frame(a, c, new_id) : frame(c, a, new_id);
  if (from.size() != 4 || onto.size() != 4) return std::nullopt;
  return moved_coset(StereoKind::CisTrans, coset, from, onto);
}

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
  move_stereo_flags(m, r, *atoms, *bonds);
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
