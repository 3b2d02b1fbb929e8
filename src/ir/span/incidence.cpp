/*
 * Flattens a reaction span into one plain graph in which atoms, bonds and the higher entities are
 * all nodes, and labelled edges say how an entity refers to its atoms or to its bond. The scope
 * decides which families take part. Counts are settled first, since the node number of every
 * entity is an offset from the first node of its family.
 */
#include "vesk/ir/span/incidence.hpp"

#include <type_traits>

#include "vesk/base/stop.hpp"

namespace vesk::ir {

IncidenceGraph ReactionSpan::incidence_graph(std::uint8_t scope) const {
  namespace I = incidence;
  if (scope > 2) stop("reaction span incidence scope must be 0, 1 or 2");
  const bool relations = scope >= 1;
  const bool stereo = scope >= 2;
  const auto n = counts();
  IncidenceGraph g;
  for (std::size_t f = 0; f < entity_kind_count; ++f) {
    // Atoms and bonds are always included, families 2 to 5 from scope 1, and the stereo families
    // from scope 2. An excluded family keeps its slot with a count of zero.
    const bool included = f < 2 || (f < 6 ? relations : stereo);
    g.counts[f] = included ? static_cast<std::uint32_t>(n[f]) : 0u;
  }
  std::vector<graph::Endpoints> edges;
  // Edge and label are appended together, so the label at a position describes the edge at that
  // position; adding to one list alone would shift all later labels.
  const auto add = [&](std::uint32_t from, NodeId to, I::Incidence label) {
    edges.emplace_back(NodeId(from), to);
    g.labels.push_back(std::move(label));
  };
  const std::uint32_t bond0 = g.first_node(EntityKind::Bond);
  for (std::size_t b = 0; b < n[1]; ++b) {
    const auto [u, v] = graph_.edge_endpoints(EdgeId::from_index(b));
    add(bond0 + static_cast<std::uint32_t>(b), u, I::BondEndpoint{});
    add(bond0 + static_cast<std::uint32_t>(b), v, I::BondEndpoint{});
  }
  if (relations) {
    const std::uint32_t d0 = g.first_node(EntityKind::DativeBond);
    for (std::size_t i = 0; i < dative_bonds_.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      for (NodeId d : dative_bonds_.participants_2(r)) add(d0 + static_cast<std::uint32_t>(i), d, I::DativeDonor{});
      add(d0 + static_cast<std::uint32_t>(i), dative_bonds_.participants_1(r)[0], I::DativeAcceptor{});
    }
    const auto members = [&]<class Label>(const auto& set, EntityKind family, std::type_identity<Label>) {
      const std::uint32_t n0 = g.first_node(family);
      for (std::size_t i = 0; i < set.len(); ++i) {
        const auto r = graph::RelationId::from_index(i);
        const auto ms = set.participants(r);
        // The index k matters beyond the loop: it picks the member's electron span out of the
        // entity's form, so members must be visited in their stored order.
        for (std::size_t k = 0; k < ms.size(); ++k)
          add(n0 + static_cast<std::uint32_t>(i), ms[k], Label{I::electron_span(set.form(r), k)});
      }
    };
    members(aromatic_systems_, EntityKind::AromaticSystem, std::type_identity<I::AromaticMemberSpan>{});
    members(multicenter_bonds_, EntityKind::MulticenterBond, std::type_identity<I::MulticenterMemberSpan>{});
    const std::uint32_t n0 = g.first_node(EntityKind::NoncovalentBond);
    for (std::size_t i = 0; i < noncovalent_bonds_.len(); ++i)
      for (NodeId a : noncovalent_bonds_.participants(graph::RelationId::from_index(i)))
        add(n0 + static_cast<std::uint32_t>(i), a, I::NoncovalentEndpoint{});
  }
  if (stereo) {
    const std::uint32_t sa0 = g.first_node(EntityKind::StereoAtom);
    for (std::size_t i = 0; i < stereo_atoms_.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      add(sa0 + static_cast<std::uint32_t>(i), stereo_atoms_.participants_1(r)[0], I::StereoSite{});
      for (const StereoLigand& l : stereo_atoms_.participants_2(r))
        add(sa0 + static_cast<std::uint32_t>(i), l.node(), I::Ligand{l.kind});
    }
    const std::uint32_t sb0 = g.first_node(EntityKind::StereoBond);
    for (std::size_t i = 0; i < stereo_bonds_.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      // The target is the node of a bond, not an atom, hence the offset: with bond0 at 5, a site
      // of bond 2 becomes node 7.
      add(sb0 + static_cast<std::uint32_t>(i), NodeId(bond0 + stereo_bonds_.participants_1(r)[0].value),
          I::StereoSite{});
      for (const StereoLigand& l : stereo_bonds_.participants_2(r))
        add(sb0 + static_cast<std::uint32_t>(i), l.node(), I::Ligand{l.kind});
    }
  }
  // The 32-bit counts are summed in 64 bits so that the total cannot wrap.
  std::uint64_t total = 0;
  for (auto c : g.counts) total += c;
  g.graph = graph::Graph::new_(total, edges);
  return g;
}

}  // namespace vesk::ir
