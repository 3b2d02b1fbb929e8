/*
 * Turns a molecule into a plain graph whose nodes stand for its entities and whose edges join
 * bonds, relations and stereo entities to their participants. Nodes are numbered in blocks, family
 * by family in the order of `counts`, so a family the level leaves out has count 0 and takes no
 * numbers. Both directions of the numbering read those counts, which is why they are filled before
 * any edge is made. Labels run parallel to the edges and give each participant's role.
 */
#include "vesk/ir/molecule/incidence_graph.hpp"

#include "vesk/ir/molecule/molecule.hpp"

namespace vesk::ir {

namespace incidence {

// The result is undetermined both when there is no literal vector of counts and when the position
// lies past its end. With counts {1, 2}, position 1 gives the literal 2 and position 2 gives
// `NumForm()`.
NumForm member_count(const ElectronCountsForm& electrons, std::size_t position) {
  const auto* counts = electrons.counts();
  if (counts == nullptr || position >= counts->size()) return NumForm();
  return NumForm::lit((*counts)[position]);
}

namespace {

// Keeps the span's state and replaces each form by the count of one member. The same position is
// read on both sides, so it has to name the same member in left and right.
template <class Form>
EntitySpan<NumForm> electron_span_of(const EntitySpan<Form>& span, std::size_t position) {
  using S = EntitySpan<Form>;
  using N = EntitySpan<NumForm>;
  const auto count = [&](const Form* f) { return member_count(f->electrons, position); };
  switch (span.kind()) {
    case S::Kind::Kept: return N::Kept{count(span.left())};
    // The two counts are not compared here, so equal ones are still passed on as Changed.
    case S::Kind::Changed: return N::Changed{count(span.left()), count(span.right())};
    case S::Kind::Added: return N::Added{count(span.right())};
    case S::Kind::Removed: return N::Removed{count(span.left())};
  }
  stop("unknown entity span state");
}

}  // namespace

EntitySpan<NumForm> electron_span(const EntitySpan<AromaticSystemForm>& span, std::size_t position) {
  return electron_span_of(span, position);
}

EntitySpan<NumForm> electron_span(const EntitySpan<MulticenterBondForm>& span, std::size_t position) {
  return electron_span_of(span, position);
}

}  // namespace incidence

// Adds up the blocks before the family, which relies on EntityKind and `counts` sharing one order.
// With 5 atoms and 4 bonds, bonds start at node 5 and dative bonds at node 9.
std::uint32_t IncidenceGraph::first_node(EntityKind family) const {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(family); ++i) n += counts[i];
  return n;
}

// Undoes the numbering by subtracting whole blocks until the rest falls inside one. With 5 atoms
// and 4 bonds, node 7 leaves 2 after the atoms, giving BondId(2). Empty families are stepped over,
// and a node past the last block stops.
Entity IncidenceGraph::entity(NodeId node) const {
  std::uint64_t rest = node.value;
  std::size_t family = 0;
  while (family < counts.size() && rest >= counts[family]) rest -= counts[family++];
  const auto index = static_cast<std::uint32_t>(rest);
  switch (family) {
    case 0: return AtomId(index);
    case 1: return BondId(index);
    case 2: return DativeBondId(index);
    case 3: return AromaticSystemId(index);
    case 4: return MulticenterBondId(index);
    case 5: return NoncovalentBondId(index);
    case 6: return StereoAtomId(index);
    case 7: return StereoBondId(index);
    default: break;
  }
  stopf("incidence node {} out of range", node.value);
}

IncidenceGraph Molecule::incidence_graph(CanonicalizeLevel level) const {
  namespace I = incidence;
  const Molecule& m = *this;
  IncidenceGraph g;
  const bool relations = level != CanonicalizeLevel::Topology;
  // Relies on the levels being declared in ascending order, so Full takes the stereo entities too.
  const bool stereo = level >= CanonicalizeLevel::Structure;
  g.counts = {static_cast<std::uint32_t>(m.atom_count()),
              static_cast<std::uint32_t>(m.bond_count()),
              relations ? static_cast<std::uint32_t>(m.dative_bond_count()) : 0u,
              relations ? static_cast<std::uint32_t>(m.aromatic_system_count()) : 0u,
              relations ? static_cast<std::uint32_t>(m.multicenter_bond_count()) : 0u,
              relations ? static_cast<std::uint32_t>(m.noncovalent_bond_count()) : 0u,
              stereo ? static_cast<std::uint32_t>(m.stereo_atom_count()) : 0u,
              stereo ? static_cast<std::uint32_t>(m.stereo_bond_count()) : 0u};
  const std::uint32_t bond0 = g.first_node(EntityKind::Bond);
  // Bonds: both ends of each, in bond order, first of all edges.
  const std::span<const graph::Endpoints> ends = m.graph().record().edges;
  // Where bonds are the only entities joined to atoms (always at Topology)
  // the graph is the subdivision of the molecule's own graph, built from
  // its record directly.
  const bool bonds_only = (!relations || (m.dative_bond_count() == 0 && m.aromatic_system_count() == 0 &&
                                          m.multicenter_bond_count() == 0 && m.noncovalent_bond_count() == 0)) &&
                          (!stereo || (m.stereo_atom_count() == 0 && m.stereo_bond_count() == 0));
  // Every label is the same on this path, two per bond, so labels fit the edges whatever order the
  // subdivision lists them in.
  if (bonds_only) {
    g.labels.reserve(2 * ends.size());
    for (std::size_t e = 0; e < 2 * ends.size(); ++e) g.labels.emplace_back(I::BondEndpoint{});
    g.graph = graph::Graph::subdivision(m.graph());
    return g;
  }
  // The edge list is scratch kept per thread: the graph's record is built
  // from it and it is dropped.
  thread_local std::vector<graph::Endpoints> edges;
  // Clearing drops the previous call's edges but keeps the capacity for reuse.
  edges.clear();
  // Two edges per bond, and room for the relations' and stereo entities' own.
  const std::size_t expected = 2 * m.bond_count() + (relations ? 2 * m.dative_bond_count() : 0) +
                               (stereo ? 5 * (m.stereo_atom_count() + m.stereo_bond_count()) : 0);
  edges.reserve(expected);
  g.labels.reserve(expected);
  // Edge and label are appended together, so edge i keeps label i; everything after the bond block
  // goes through here.
  const auto add = [&](std::uint32_t from, NodeId to, I::Incidence&& label) {
    edges.emplace_back(NodeId(from), to);
    g.labels.push_back(std::move(label));
  };
  // Sized up front so that bond b can write slots 2b and 2b + 1 directly, bond 3 taking 6 and 7.
  // The raw pointer is used only before the first `add`, which may reallocate the vector.
  edges.resize(2 * ends.size());
  graph::Endpoints* const bond_edges = edges.data();
  for (std::size_t b = 0; b < ends.size(); ++b) {
    const NodeId bond(bond0 + static_cast<std::uint32_t>(b));
    bond_edges[2 * b] = {bond, ends[b].first};
    bond_edges[2 * b + 1] = {bond, ends[b].second};
  }
  // Labels must reach the length of the edge list before the first `add`, or later labels would
  // slip against their edges.
  g.labels.resize(2 * ends.size(), I::BondEndpoint{});
  if (relations) {
    const std::uint32_t d0 = g.first_node(EntityKind::DativeBond);
    const auto& ds = m.dative_bonds();
    for (std::size_t i = 0; i < ds.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      // Donors are the variable part of the relation; the acceptor is the single fixed
      // participant, hence the index 0 below.
      for (NodeId d : ds.participants_2(r)) add(d0 + static_cast<std::uint32_t>(i), d, I::DativeDonor{});
      add(d0 + static_cast<std::uint32_t>(i), ds.participants_1(r)[0], I::DativeAcceptor{});
    }
    // The unnamed last argument only selects the label type. Position k indexes both the
    // participants and the electron counts, so the two must share one order.
    const auto members = [&]<class Label>(const auto& set, EntityKind family, Label) {
      const std::uint32_t n0 = g.first_node(family);
      for (std::size_t i = 0; i < set.len(); ++i) {
        const auto r = graph::RelationId::from_index(i);
        const auto ms = set.participants(r);
        for (std::size_t k = 0; k < ms.size(); ++k)
          add(n0 + static_cast<std::uint32_t>(i), ms[k], Label{I::member_count(set.form(r).electrons, k)});
      }
    };
    members(m.aromatic_systems(), EntityKind::AromaticSystem, I::AromaticMember{});
    members(m.multicenter_bonds(), EntityKind::MulticenterBond, I::MulticenterMember{});
    const std::uint32_t n0 = g.first_node(EntityKind::NoncovalentBond);
    const auto& ns = m.noncovalent_bonds();
    for (std::size_t i = 0; i < ns.len(); ++i)
      for (NodeId a : ns.participants(graph::RelationId::from_index(i)))
        add(n0 + static_cast<std::uint32_t>(i), a, I::NoncovalentEndpoint{});
  }
  if (stereo) {
    const std::uint32_t sa0 = g.first_node(EntityKind::StereoAtom);
    const auto& sa = m.stereo_atoms();
    for (std::size_t i = 0; i < sa.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      // One site edge, then one edge per ligand. A ligand's edge goes to the atom given by
      // `node()`, and its kind survives only in the label.
      add(sa0 + static_cast<std::uint32_t>(i), sa.participants_1(r)[0], I::StereoSite{});
      for (const StereoLigand& l : sa.participants_2(r))
        add(sa0 + static_cast<std::uint32_t>(i), l.node(), I::Ligand{l.kind});
    }
    const std::uint32_t sb0 = g.first_node(EntityKind::StereoBond);
    const auto& sb = m.stereo_bonds();
    for (std::size_t i = 0; i < sb.len(); ++i) {
      const auto r = graph::RelationId::from_index(i);
      // The site is a bond here, so the edge ends at that bond's node and not at an atom: with 5
      // atoms, site bond 2 is node 7.
      add(sb0 + static_cast<std::uint32_t>(i), NodeId(bond0 + sb.participants_1(r)[0].value), I::StereoSite{});
      for (const StereoLigand& l : sb.participants_2(r))
        add(sb0 + static_cast<std::uint32_t>(i), l.node(), I::Ligand{l.kind});
    }
  }
  // The node count comes from `counts` and not from the edges, so entities without an edge, such
  // as a lone atom, still get their node.
  std::uint64_t total = 0;
  for (auto c : g.counts) total += c;
  g.graph = graph::Graph::new_(total, edges);
  return g;
}

IncidenceGraph incidence_graph(const Molecule& m, CanonicalizeLevel level) { return m.incidence_graph(level); }

}  // namespace vesk::ir
