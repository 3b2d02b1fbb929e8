#include "vesk/ir/molecule/incidence_graph.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "molecule_test_util.hpp"
#include "vesk/base/debug.hpp"
#include "vesk_test/stop.hpp"

namespace {

using namespace molecule_test;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::ir::CanonicalizeLevel;
using vesk::ir::Entity;
using vesk::ir::EntitySpan;
using vesk::ir::NumForm;
namespace I = vesk::ir::incidence;

// Atoms 0..4, bonds 0-1, 1-2, 2-3; an aromatic system over {3, 1, 2} with
// counts given in member order; a multicenter bond over {0, 4} with open
// counts; a noncovalent bond 4-0; a stereo atom on 1 with an implicit
// hydrogen; a stereo bond on bond 1.
Molecule Sample() {
  MoleculeEntries e = WithAtoms(5);
  e.bonds = {Bond(0, 1), Bond(1, 2), Bond(2, 3)};
  e.aromatic_systems = {AromaticSystemEntry{Ids({3, 1, 2}), AromaticSystemForm::new_(E({3, 1, 2}))}};
  e.multicenter_bonds = {MulticenterBondEntry{Ids({4, 0}), MulticenterBondForm::new_(EU())}};
  e.noncovalent_bonds = {NoncovalentBondEntry{AtomId(4), AtomId(0), {}}};
  e.stereo_atoms = {StereoAtomEntry{
      AtomId(1), {StereoLigand{AtomId(0)}, StereoLigand{AtomId(1), StereoLigandKind::ImplicitHydrogen}}, {}}};
  e.stereo_bonds = {StereoBondEntry{BondId(1), Frame({0, 3}), {}}};
  return Molecule::from_entries(std::move(e));
}

TEST(IncidenceGraph, EveryFamilyAtStructure) {
  const Molecule m = Sample();
  const auto g = m.incidence_graph(CanonicalizeLevel::Structure);
  EXPECT_EQ(g.labels, vesk::ir::incidence_graph(m, CanonicalizeLevel::Structure).labels);
  // 5 atoms, 3 bonds, 1 aromatic system, 1 multicenter bond, 1 noncovalent
  // bond, 1 stereo atom, 1 stereo bond.
  ASSERT_EQ(g.graph.node_count(), 13u);
  const std::vector<Entity> nodes = {AtomId(0),
                                     AtomId(1),
                                     AtomId(2),
                                     AtomId(3),
                                     AtomId(4),
                                     BondId(0),
                                     BondId(1),
                                     BondId(2),
                                     AromaticSystemId(0),
                                     MulticenterBondId(0),
                                     NoncovalentBondId(0),
                                     StereoAtomId(0),
                                     StereoBondId(0)};
  for (std::uint32_t n = 0; n < nodes.size(); ++n) EXPECT_EQ(g.entity(NodeId(n)), nodes[n]) << n;
  EXPECT_EQ(vesk_test::stop_message([&] { (void)g.entity(NodeId(13)); }), "incidence node 13 out of range");

  // Edges in building order: bond ends, members in stored (ascending) order
  // with their positional counts, the noncovalent ends, then the stereo
  // entities' site and ligand edges.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> ends = {
      {0, 5},  {1, 5},  {1, 6},  {2, 6}, {2, 7}, {3, 7},  // bonds
      {1, 8},  {2, 8},  {3, 8},                           // aromatic members 1, 2, 3
      {0, 9},  {4, 9},                                    // multicenter members
      {0, 10}, {4, 10},                                   // noncovalent ends
      {1, 11}, {0, 11}, {1, 11},                          // stereo atom: site, ligand 0, implicit H on 1
      {6, 12}, {0, 12}, {3, 12}};                         // stereo bond: the node of bond 1, ligands
  ASSERT_EQ(g.labels.size(), ends.size());
  for (std::uint32_t i = 0; i < ends.size(); ++i)
    EXPECT_EQ(g.graph.edge_endpoints(EdgeId(i)), std::make_pair(NodeId(ends[i].first), NodeId(ends[i].second))) << i;
  // Members 1, 2, 3 were given the counts 1, 2, 3 (3 was listed first).
  EXPECT_EQ(g.labels[6], I::Incidence(I::AromaticMember{NumForm::lit(1)}));
  EXPECT_EQ(g.labels[7], I::Incidence(I::AromaticMember{NumForm::lit(2)}));
  EXPECT_EQ(g.labels[8], I::Incidence(I::AromaticMember{NumForm::lit(3)}));
  // Open counts: every member edge undetermined.
  EXPECT_EQ(g.labels[9], I::Incidence(I::MulticenterMember{NumForm()}));
  EXPECT_EQ(g.labels[10], I::Incidence(I::MulticenterMember{NumForm()}));
  EXPECT_EQ(g.labels[11].kind(), I::Incidence::Kind::NoncovalentEndpoint);
  EXPECT_EQ(g.labels[13].kind(), I::Incidence::Kind::StereoSite);
  EXPECT_EQ(g.labels[14], I::Incidence(I::Ligand{StereoLigandKind::Atom}));
  EXPECT_EQ(g.labels[15], I::Incidence(I::Ligand{StereoLigandKind::ImplicitHydrogen}));
  EXPECT_EQ(g.labels[16].kind(), I::Incidence::Kind::StereoSite);
}

TEST(IncidenceGraph, LevelsScopeTheFamilies) {
  const Molecule m = Sample();
  const auto topo = m.incidence_graph(CanonicalizeLevel::Topology);
  EXPECT_EQ(topo.graph.node_count(), 8u);
  EXPECT_EQ(topo.labels.size(), 6u);
  const auto con = m.incidence_graph(CanonicalizeLevel::Constitution);
  EXPECT_EQ(con.graph.node_count(), 11u);
  EXPECT_EQ(con.entity(NodeId(10)), Entity(NoncovalentBondId(0)));
  EXPECT_EQ(vesk_test::stop_message([&] { (void)con.entity(NodeId(11)); }), "incidence node 11 out of range");
  const auto full = m.incidence_graph(CanonicalizeLevel::Full);
  EXPECT_EQ(full.graph, m.incidence_graph(CanonicalizeLevel::Structure).graph);
  EXPECT_EQ(full.labels, m.incidence_graph(CanonicalizeLevel::Structure).labels);
}

TEST(IncidenceGraph, LabelDebugForms) {
  EXPECT_EQ(vesk::debug(I::Incidence(I::BondEndpoint{})), "BondEndpoint");
  EXPECT_EQ(vesk::debug(I::Incidence(I::Ligand{StereoLigandKind::LonePair})), "Ligand(LonePair)");
  EXPECT_EQ(vesk::debug(I::Incidence(I::AromaticMember{NumForm::lit(2)})),
            "AromaticMember(" + vesk::debug(NumForm::lit(2)) + ")");
}

TEST(IncidenceGraph, ElectronSpanKeepsTheShape) {
  using Span = EntitySpan<NumForm>;
  using FormSpan = EntitySpan<AromaticSystemForm>;
  const AromaticSystemForm a = AromaticSystemForm::new_(E({1, 2}));
  const AromaticSystemForm b = AromaticSystemForm::new_(E({1, 0}));
  const AromaticSystemForm open = AromaticSystemForm::new_(EU());
  EXPECT_EQ(I::electron_span(FormSpan(FormSpan::Kept{a}), 1), Span(Span::Kept{NumForm::lit(2)}));
  // Both sides with their two forms: still two counts, even where they agree.
  EXPECT_EQ(I::electron_span(FormSpan(FormSpan::Changed{a, b}), 0),
            Span(Span::Changed{NumForm::lit(1), NumForm::lit(1)}));
  EXPECT_EQ(I::electron_span(FormSpan(FormSpan::Changed{a, open}), 1), Span(Span::Changed{NumForm::lit(2), NumForm()}));
  EXPECT_EQ(I::electron_span(FormSpan(FormSpan::Added{b}), 1), Span(Span::Added{NumForm::lit(0)}));
  EXPECT_EQ(I::electron_span(FormSpan(FormSpan::Removed{a}), 5), Span(Span::Removed{NumForm()}));
  using MSpan = EntitySpan<MulticenterBondForm>;
  EXPECT_EQ(I::electron_span(MSpan(MSpan::Kept{MulticenterBondForm::new_(E({2, 0, 0}))}), 0),
            Span(Span::Kept{NumForm::lit(2)}));
}

}  // namespace
