#include "vesk/ir/molecule/incidence_graph.hpp"

#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {
namespace {

NumForm member_count(const ElectronCountsForm& electrons, std::size_t k) {
  const auto* counts = electrons.counts();
  if (counts == nullptr || k >= counts->size()) return NumForm();
  return NumForm::lit((*counts)[k]);
}

}  // namespace

std::uint32_t IncidenceGraph::first_node(EntityFamily f) const {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(f); ++i) n += counts[i];
  return n;
}

std::pair<EntityFamily, std::uint32_t> IncidenceGraph::entity(NodeId node) const {
  std::uint64_t rest = node.value;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (rest < counts[i]) return {static_cast<EntityFamily>(i), static_cast<std::uint32_t>(rest)};
    rest -= counts[i];
  }
  stopf("incidence node {} out of range", node.value);
}

IncidenceGraph incidence_graph(const Molecule& m, CanonicalizeLevel level) {
  using K = IncidenceLabel::Kind;
  IncidenceGraph g;
  const bool relations = level != CanonicalizeLevel::Topology;
  const bool stereo = level >= CanonicalizeLevel::Structure;
  g.counts = {static_cast<std::uint32_t>(m.atom_count()),
              static_cast<std::uint32_t>(m.bond_count()),
              relations ? static_cast<std::uint32_t>(m.dative_bond_count()) : 0u,
              relations ? static_cast<std::uint32_t>(m.aromatic_system_count()) : 0u,
              relations ? static_cast<std::uint32_t>(m.multicenter_bond_count()) : 0u,
              relations ? static_cast<std::uint32_t>(m.noncovalent_bond_count()) : 0u,
              stereo ? static_cast<std::uint32_t>(m.stereo_atom_count()) : 0u,
              stereo ? static_cast<std::uint32_t>(m.stereo_bond_count()) : 0u};
  std::vector<graph::Endpoints> edges;
  const auto add = [&](std::uint32_t from, NodeId to, IncidenceLabel label) {
    edges.emplace_back(NodeId(from), to);
    g.labels.push_back(std::move(label));
  };
  const std::uint32_t bond0 = g.first_node(EntityFamily::Bond);
  for (std::size_t b = 0; b < m.bond_count(); ++b) {
    const auto [u, v] = m.graph().edge_endpoints(EdgeId::from_index(b));
    add(bond0 + static_cast<std::uint32_t>(b), u, {K::BondEndpoint, {}});
    add(bond0 + static_cast<std::uint32_t>(b), v, {K::BondEndpoint, {}});
  }
  if (relations) {
    const std::uint32_t d0 = g.first_node(EntityFamily::DativeBond);
    const auto& ds = m.dative_bonds();
    for (std::size_t i = 0; i < ds.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      for (NodeId d : ds.participants_2(r)) add(d0 + static_cast<std::uint32_t>(i), d, {K::DativeDonor, {}});
      add(d0 + static_cast<std::uint32_t>(i), ds.participants_1(r)[0], {K::DativeAcceptor, {}});
    }
    const auto members = [&](const auto& set, EntityFamily family, K kind) {
      const std::uint32_t n0 = g.first_node(family);
      for (std::size_t i = 0; i < set.len(); ++i) {
        const auto r = graph::RelationId::from_index(i);
        const auto ms = set.participants(r);
        for (std::size_t k = 0; k < ms.size(); ++k)
          add(n0 + static_cast<std::uint32_t>(i), ms[k], {kind, member_count(set.form(r).electrons, k)});
      }
    };
    members(m.aromatic_systems(), EntityFamily::AromaticSystem, K::AromaticMember);
    members(m.multicenter_bonds(), EntityFamily::MulticenterBond, K::MulticenterMember);
    const std::uint32_t n0 = g.first_node(EntityFamily::NoncovalentBond);
    const auto& ns = m.noncovalent_bonds();
    for (std::size_t i = 0; i < ns.len(); ++i)
      for (NodeId a : ns.participants(graph::RelationId::from_index(i)))
        add(n0 + static_cast<std::uint32_t>(i), a, {K::NoncovalentEndpoint, {}});
  }
  if (stereo) {
    const std::uint32_t sa0 = g.first_node(EntityFamily::StereoAtom);
    const auto& sa = m.stereo_atoms();
    for (std::size_t i = 0; i < sa.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      add(sa0 + static_cast<std::uint32_t>(i), sa.participants_1(r)[0], {K::StereoSite, {}});
      for (const StereoLigand& l : sa.participants_2(r))
        add(sa0 + static_cast<std::uint32_t>(i), NodeId(l.atom_id.value), {K::Ligand, {}, l.kind});
    }
    const std::uint32_t sb0 = g.first_node(EntityFamily::StereoBond);
    const auto& sb = m.stereo_bonds();
    for (std::size_t i = 0; i < sb.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      add(sb0 + static_cast<std::uint32_t>(i), NodeId(bond0 + sb.participants_1(r)[0].value), {K::StereoSite, {}});
      for (const StereoLigand& l : sb.participants_2(r))
        add(sb0 + static_cast<std::uint32_t>(i), NodeId(l.atom_id.value), {K::Ligand, {}, l.kind});
    }
  }
  std::uint64_t total = 0;
  for (auto c : g.counts) total += c;
  g.graph = graph::Graph::new_(total, edges);
  return g;
}

}  // namespace vesk::ir
