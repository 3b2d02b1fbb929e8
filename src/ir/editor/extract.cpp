/*
 * Selects the part of a molecule spanned by a set of atoms, builds a molecule from such a
 * selection, and lists connected components as atom ids. The selection is computed without
 * changing the molecule: an entity of another family is picked when the atoms it rests on are all
 * in the set. Building works by subtraction: an editor over the source removes what the atom
 * correspondence does not name, and its build yields the result.
 */
#include "vesk/ir/editor/extract.hpp"

#include <cstdint>

#include "vesk/base/stop.hpp"
#include "vesk/graph/algorithms/components.hpp"
#include "vesk/ir/editor/editor.hpp"

namespace vesk::ir {

namespace {

// The selected ids 0 .. count-1 of one family as a correspondence into it.
template <class Id>
graph::Correspondence<Id> selection(std::span<const Id> images, std::size_t count) {
  return graph::Correspondence<Id>::from_images(images, count);
}

// The ids of a family whose participants all lie in the set, ascending.
template <class Id, class Inside>
std::vector<Id> select(std::size_t count, Inside&& inside) {
  std::vector<Id> out;
  for (std::size_t i = 0; i < count; ++i)
    if (inside(i)) out.push_back(Id::from_index(i));
  return out;
}

}  // namespace

// The atoms keep the caller's order, first mention winning, while the other families come out
// ascending. With four atoms, bonds 0-1, 1-2, 2-3 and atoms {2, 1, 2}, `kept` is [2, 1] and the
// bonds are [1], so selected atom 0 stands for atom 2 and selected bond 0 for bond 1.
MoleculeCorrespondence induced_subgraph(const Molecule& m, std::span<const AtomId> atoms) {
  const std::size_t n = m.atom_count();
  std::vector<char> in(n, 0);
  std::vector<AtomId> kept;
  kept.reserve(atoms.size());
  for (AtomId a : atoms) {
    // Must precede the flag lookups below, which index `in` unchecked.
    if (a.index() >= n) [[unlikely]]
      stop("correspondence image is out of range for the declared right id space");
    // A repeat is skipped so that no atom is the image of two selected ids.
    if (in[a.index()]) continue;
    in[a.index()] = 1;
    kept.push_back(a);
  }
  const auto has = [&in](NodeId a) { return a.index() < in.size() && in[a.index()] != 0; };
  const auto all_in = [&has](std::span<const NodeId> run) {
    // An empty run passes, so an entity without participants here is not excluded by this test.
    for (NodeId a : run)
      if (!has(a)) return false;
    return true;
  };
  const auto ligands_in = [&has](std::span<const StereoLigand> ligands) {
    for (const StereoLigand& l : ligands)
      if (!has(l.node())) return false;
    return true;
  };
  const auto rid = [](std::size_t r) { return graph::RelationId::from_index(r); };
  const Graph& g = m.graph();
  // A bond counts as inside only with both ends in the set; stereo bonds reuse this test for their
  // site.
  const auto bond_in = [&](EdgeId e) {
    const auto [a, b] = g.edge_endpoints(e);
    return has(a) && has(b);
  };
  const auto bonds = select<BondId>(g.edge_count(), [&](std::size_t e) { return bond_in(EdgeId::from_index(e)); });
  const DativeBondSet& dative = m.dative_bonds();
  const auto datives = select<DativeBondId>(dative.len(), [&](std::size_t r) {
    return has(dative.participants_1(rid(r))[0]) && all_in(dative.participants_2(rid(r)));
  });
  const AromaticSystemSet& aromatic = m.aromatic_systems();
  const auto aromatics =
      select<AromaticSystemId>(aromatic.len(), [&](std::size_t r) { return all_in(aromatic.participants(rid(r))); });
  const MulticenterBondSet& multicenter = m.multicenter_bonds();
  const auto multicenters = select<MulticenterBondId>(
      multicenter.len(), [&](std::size_t r) { return all_in(multicenter.participants(rid(r))); });
  const NoncovalentBondSet& noncovalent = m.noncovalent_bonds();
  const auto noncovalents = select<NoncovalentBondId>(
      noncovalent.len(), [&](std::size_t r) { return all_in(noncovalent.participants(rid(r))); });
  const StereoAtomSet& stereo_atoms = m.stereo_atoms();
  const auto stereo_as = select<StereoAtomId>(stereo_atoms.len(), [&](std::size_t r) {
    return has(stereo_atoms.participants_1(rid(r))[0]) && ligands_in(stereo_atoms.participants_2(rid(r)));
  });
  const StereoBondSet& stereo_bonds = m.stereo_bonds();
  // The site is a bond, not an atom, so its two ends are tested along with the node of each
  // ligand.
  const auto stereo_bs = select<StereoBondId>(stereo_bonds.len(), [&](std::size_t r) {
    return bond_in(stereo_bonds.participants_1(rid(r))[0]) && ligands_in(stereo_bonds.participants_2(rid(r)));
  });
  return MoleculeCorrespondence{
      selection<AtomId>(kept, n),
      selection<BondId>(bonds, g.edge_count()),
      selection<DativeBondId>(datives, dative.len()),
      selection<AromaticSystemId>(aromatics, aromatic.len()),
      selection<MulticenterBondId>(multicenters, multicenter.len()),
      selection<NoncovalentBondId>(noncovalents, noncovalent.len()),
      selection<StereoAtomId>(stereo_as, stereo_atoms.len()),
      selection<StereoBondId>(stereo_bs, stereo_bonds.len()),
  };
}

// Reads only the right-hand atom ids of `c`; its bond and relation correspondences play no part in
// the result.
Molecule extract(const Molecule& m, const MoleculeCorrespondence& c) {
  const std::size_t n = m.atom_count();
  std::vector<char> keep(n, 0);
  // Images at or beyond `n` are ignored here, whereas `induced_subgraph` stops on them.
  for (const auto& [left, right] : c.atoms.matched_pairs())
    if (right.index() < n) keep[right.index()] = 1;
  std::vector<AtomId> atoms;
  for (std::size_t a = 0; a < n; ++a)
    if (!keep[a]) atoms.push_back(AtomId::from_index(a));
  std::vector<BondId> bonds;
  const Graph& g = m.graph();
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    const auto [a, b] = g.edge_endpoints(EdgeId::from_index(e));
    // The bounds tests come first because `keep` has only `n` entries.
    if (a.index() >= n || b.index() >= n || !keep[a.index()] || !keep[b.index()])
      bonds.push_back(BondId::from_index(e));
  }
  MoleculeEditor ed = edit(m);
  // Bonds that hang on a removed atom may be named as well, since the editor tolerates the
  // overlap. The same call drops relations that lose a participant and constraints naming a
  // removed entity.
  if (!atoms.empty() || !bonds.empty()) ed.remove(atoms, bonds);
  return std::move(ed).build();
}

std::vector<std::vector<AtomId>> GraphView::enumerate_connected_components() const {
  std::vector<std::vector<NodeId>> nodes = graph::enumerate_connected_components(*graph);
  std::vector<std::vector<AtomId>> out;
  out.reserve(nodes.size());
  for (const std::vector<NodeId>& comp : nodes) {
    std::vector<AtomId> atoms;
    atoms.reserve(comp.size());
    // Node and atom ids share one numbering, so the value carries over unchanged.
    for (NodeId a : comp) atoms.push_back(AtomId(a.value));
    out.push_back(std::move(atoms));
  }
  return out;
}

}  // namespace vesk::ir
