// The incidence graph of a reaction span.

#include "vesk/ir/span/incidence.hpp"

#include <gtest/gtest.h>

#include "span_test_util.hpp"
#include "vesk_test/stop.hpp"

namespace span_test {
namespace {

namespace I = vesk::ir::incidence;
using vesk::ir::IncidenceGraph;
using vesk::ir::NumForm;

// Checks the graph in which atoms and the relations between them are nodes, and labelled edges
// join each relation to the atoms or the bond it refers to. The helper below lists endpoints in
// edge id order, the same order as the labels, so position i in both describes one edge. Nodes are
// numbered family by family, atoms first, and a higher scope appends families after the existing
// ones: scope 0 has atoms and bonds, scope 1 adds the other bonding relations, scope 2 adds
// stereo. The tests rely on this to address nodes and edges by fixed offsets.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Edges(const IncidenceGraph& g) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t e = 0; e < g.graph.edge_count(); ++e) {
    const auto [a, b] = g.graph.edge_endpoints(EdgeId::from_index(e));
    out.emplace_back(a.value, b.value);
  }
  return out;
}

TEST(SpanIncidenceTest, AtomsOnlyHaveNoEdgesAtEveryScope) {
  const ReactionSpan s = ReactionSpan::from_entries(KeptAtoms(4));
  for (std::uint8_t scope = 0; scope <= 2; ++scope) {
    const IncidenceGraph g = s.incidence_graph(scope);
    EXPECT_EQ(g.graph.node_count(), 4u);
    EXPECT_EQ(g.graph.edge_count(), 0u);
  }
  // Scope 2 is the last one accepted; a larger value stops with this message instead of being
  // clamped.
  EXPECT_EQ(vesk_test::stop_message([&] { s.incidence_graph(3); }), "reaction span incidence scope must be 0, 1 or 2");
}

// Several ends and member lists are given out of order on purpose of the checks below: bond (1,
// 0), donors (3, 0), aromatic members (3, 2). Atom 4 is on the right side only, as is the stereo
// bond that has it as a ligand.
ReactionSpan Sample() {
  ReactionSpanEntries e = KeptAtoms(5);
  e.atoms[4] = Added(Carbon());
  e.bonds = {SpanBond(1, 0, Kept(SingleBond())), SpanBond(1, 2, Removed(SingleBond())),
             SpanBond(2, 3, Kept(SingleBond()))};
  e.dative_bonds = {DativeBondSpanEntry{Ids({3, 0}), AtomId(1), Kept(DativeBondForm{})}};
  AromaticSystemForm l;
  // Counts go with the members as listed: 1 for atom 3 and 2 for atom 2.
  l.electrons = E({1, 2});
  AromaticSystemForm r = l;
  r.charge = Lit(1);
  e.aromatic_systems = {AromaticSystemSpanEntry{Ids({3, 2}), Changed(l, r)}};
  e.stereo_atoms = {StereoAtomSpanEntry{
      AtomId(2),
      {StereoLigand{AtomId(3), StereoLigandKind::Atom}, StereoLigand{AtomId(2), StereoLigandKind::LonePair}},
      Kept(StereoAtomForm{})}};
  e.stereo_bonds = {StereoBondSpanEntry{BondId(2), Frame({1, 4}), Added(StereoBondForm{})}};
  return ReactionSpan::from_entries(e);
}

TEST(SpanIncidenceTest, NodesAndEdgesFamilyByFamily) {
  const ReactionSpan s = Sample();
  const IncidenceGraph g0 = s.incidence_graph(0);
  // Families take fixed slots: atoms, bonds, dative bonds and aromatic systems first, stereo atoms
  // and stereo bonds last. Those outside the scope count 0 even though the span has them.
  EXPECT_EQ(g0.counts, (std::array<std::uint32_t, 8>{5, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g0.graph.node_count(), 8u);
  // Bond i is node 5 + i, with its lower end first. Removed bond 1 has its node and edges too,
  // since the graph covers entities of either side.
  EXPECT_EQ(Edges(g0),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {1, 5}, {1, 6}, {2, 6}, {2, 7}, {3, 7}}));

  const IncidenceGraph g1 = s.incidence_graph(1);
  EXPECT_EQ(g1.counts, (std::array<std::uint32_t, 8>{5, 3, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(g1.graph.node_count(), 10u);
  // Dative node 8: donors 0 and 3 ascending, then the acceptor 1; aromatic node 9: members 2 and 3.
  const auto e1 = Edges(g1);
  // Six edges come from the three bonds, three from the dative bond and two from the aromatic
  // system, so the scope 1 additions start at index 6.
  ASSERT_EQ(e1.size(), 11u);
  EXPECT_EQ((std::vector(e1.begin() + 6, e1.end())),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 8}, {3, 8}, {1, 8}, {2, 9}, {3, 9}}));
  EXPECT_EQ(g1.labels[6], I::Incidence(I::DativeDonor{}));
  EXPECT_EQ(g1.labels[8], I::Incidence(I::DativeAcceptor{}));
  // Changed only in its charge: each member's counts changed, left and right
  // equal; members stored ascending (2, 3), their counts with them.
  EXPECT_EQ(g1.labels[9], I::Incidence(I::AromaticMemberSpan{EntitySpan<NumForm>::Changed{Lit(2), Lit(2)}}));
  EXPECT_EQ(g1.labels[10], I::Incidence(I::AromaticMemberSpan{EntitySpan<NumForm>::Changed{Lit(1), Lit(1)}}));

  const IncidenceGraph g2 = s.incidence_graph(2);
  EXPECT_EQ(g2.counts, (std::array<std::uint32_t, 8>{5, 3, 1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(g2.graph.node_count(), 12u);
  // The stereo atom and the stereo bond add three edges each, a site and two ligands: 11 + 6 = 17.
  ASSERT_EQ(g2.labels.size(), 17u);
  const auto e2 = Edges(g2);
  // Stereo atom node 10: its site 2, then its ligands in frame order (atom 3, the lone pair on 2).
  EXPECT_EQ(e2[11], (std::pair<std::uint32_t, std::uint32_t>{2, 10}));
  EXPECT_EQ(g2.labels[11], I::Incidence(I::StereoSite{}));
  EXPECT_EQ(e2[12], (std::pair<std::uint32_t, std::uint32_t>{3, 10}));
  // The lone pair sits on the site atom itself, so atom 2 has two edges to node 10 and only the
  // labels tell them apart.
  EXPECT_EQ(e2[13], (std::pair<std::uint32_t, std::uint32_t>{2, 10}));
  EXPECT_EQ(g2.labels[13], I::Incidence(I::Ligand{StereoLigandKind::LonePair}));
  // Stereo bond node 11 on bond 2: its site is node 5 + 2.
  EXPECT_EQ(e2[14], (std::pair<std::uint32_t, std::uint32_t>{7, 11}));
  EXPECT_EQ(g2.labels[14], I::Incidence(I::StereoSite{}));
  // The families before it take 5 + 3 + 1 + 1 + 1 = 11 nodes, so node 11 is stereo bond 0.
  EXPECT_EQ(g2.entity(NodeId(11)), vesk::ir::Entity(StereoBondId(0)));
}

TEST(SpanIncidenceTest, MemberCountsFollowTheRelationsState) {
  ReactionSpanEntries e = KeptAtoms(3);
  AromaticSystemForm undetermined;
  undetermined.electrons = EU();
  e.aromatic_systems = {AromaticSystemSpanEntry{Ids({0, 1}), Removed(undetermined)}};
  e.multicenter_bonds = {MulticenterBondSpanEntry{Ids({2, 1}), Added(MulticenterBondForm{E({7, 6}), {}, {}, {}})}};
  const IncidenceGraph g = ReactionSpan::from_entries(e).incidence_graph(1);
  ASSERT_EQ(g.labels.size(), 4u);
  // Undetermined electrons give a default count for the member, still wrapped in the relation's
  // Removed state.
  EXPECT_EQ(g.labels[0], I::Incidence(I::AromaticMemberSpan{EntitySpan<NumForm>::Removed{NumForm()}}));
  // Stored members ascending (1, 2), the counts with them.
  EXPECT_EQ(g.labels[2], I::Incidence(I::MulticenterMemberSpan{EntitySpan<NumForm>::Added{Lit(6)}}));
  EXPECT_EQ(g.labels[3], I::Incidence(I::MulticenterMemberSpan{EntitySpan<NumForm>::Added{Lit(7)}}));
}

TEST(SpanIncidenceTest, ScopesOneAndTwoAgreeWithoutStereo) {
  ReactionSpanEntries e = KeptAtoms(3);
  e.bonds = {SpanBond(0, 1, Kept(SingleBond()))};
  e.noncovalent_bonds = {NoncovalentBondSpanEntry{AtomId(2), AtomId(0), Added(vesk::ir::NoncovalentBondForm{})}};
  const ReactionSpan s = ReactionSpan::from_entries(e);
  const IncidenceGraph g1 = s.incidence_graph(1);
  const IncidenceGraph g2 = s.incidence_graph(2);
  // Without stereo entities scope 2 has nothing to append, so labels, graph and counts must be
  // identical, not merely similar.
  EXPECT_EQ(g1.labels, g2.labels);
  EXPECT_EQ(g1.graph, g2.graph);
  EXPECT_EQ(g1.counts, g2.counts);
  EXPECT_EQ(g1.labels.back(), I::Incidence(I::NoncovalentEndpoint{}));
}

}  // namespace
}  // namespace span_test
