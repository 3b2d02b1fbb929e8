#include "vesk/ir/molecule/ring_set.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "molecule_test_util.hpp"
#include "vesk/base/debug.hpp"

namespace {

using namespace molecule_test;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::ir::RingId;
using vesk::ir::RingRelation;
using vesk::ir::RingScope;
using vesk::ir::RingSet;

Graph G(std::size_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> edges) {
  std::vector<Endpoints> e;
  for (auto [a, b] : edges) e.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, e);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> Cycle(std::uint32_t first, std::uint32_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::uint32_t i = 0; i < n; ++i) out.emplace_back(first + i, first + (i + 1) % n);
  return out;
}

// Two six-rings sharing the bond 0-5: atoms 0..5 and 0,5,6,7,8,9.
Graph Naphthalene() {
  auto e = Cycle(0, 6);
  for (auto p : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}})
    e.push_back(p);
  return G(10, e);
}

TEST(RingSet, AcyclicGraphHasNoRings) {
  const RingSet s = RingSet::enumerate(G(4, {{0, 1}, {1, 2}, {2, 3}}), 22, true);
  EXPECT_EQ(s.len(), 0u);
  EXPECT_TRUE(s.graph().connections.empty());
  for (std::uint32_t a = 0; a < 4; ++a) EXPECT_FALSE(s.contains_atom(AtomId(a)));
  EXPECT_EQ(s.get(RingId(0)), nullptr);
}

TEST(RingSet, NaphthaleneIsFused) {
  for (bool relevant : {true, false}) {
    const RingSet s = RingSet::enumerate(Naphthalene(), 22, relevant);
    // The simple cycles include the ten-ring perimeter; the relevant ones do not.
    ASSERT_EQ(s.len(), relevant ? 2u : 3u);
    if (!relevant) continue;
    ASSERT_EQ(s.graph().connections.size(), 1u);
    EXPECT_EQ(s.graph().connections[0].relation, RingRelation::Fused);
    EXPECT_EQ(vesk::debug(s.graph().connections[0]),
              "RingConnection { first: RingId(0), second: RingId(1), relation: Fused }");
    EXPECT_EQ(s.fused_neighbors(RingId(0)), std::vector<RingId>{RingId(1)});
    EXPECT_EQ(s.fused_neighbors(RingId(1)), std::vector<RingId>{RingId(0)});
    EXPECT_TRUE(s.bridged_neighbors(RingId(0)).empty());
    EXPECT_TRUE(s.fused_neighbors(RingId(9)).empty());
    // Atoms 0 and 5 carry the fusion bond.
    EXPECT_EQ(s.atom_ring_membership(AtomId(0), RingScope::all()), 2);
    EXPECT_EQ(s.atom_ring_membership(AtomId(0), RingScope::size(6)), 2);
    EXPECT_EQ(s.atom_ring_membership(AtomId(0), RingScope::size(5)), 0);
    EXPECT_EQ(s.atom_ring_membership(AtomId(2), RingScope::all()), 1);
    const auto fusion = Naphthalene().find_edge(NodeId(0), NodeId(5));
    ASSERT_TRUE(fusion);
    EXPECT_EQ(s.bond_ring_membership(BondId(fusion->value), RingScope::all()), 2);
  }
}

TEST(RingSet, SpiroPairAndMaxSize) {
  auto e = Cycle(0, 5);
  for (auto p : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 0}})
    e.push_back(p);
  const Graph g = G(9, e);
  const RingSet s = RingSet::enumerate(g, 22, true);
  ASSERT_EQ(s.len(), 2u);
  ASSERT_EQ(s.graph().connections.size(), 1u);
  EXPECT_EQ(s.graph().connections[0].relation, RingRelation::Spiro);
  EXPECT_TRUE(s.fused_neighbors(RingId(0)).empty());
  EXPECT_TRUE(s.bridged_neighbors(RingId(0)).empty());
  EXPECT_EQ(RingSet::enumerate(g, 4, true).len(), 0u);
}

TEST(RingSet, NorbornaneIsBridged) {
  // Bridgeheads 0 and 1; bridges 0-2-3-1, 0-4-5-1, 0-6-1.
  const Graph g = G(7, {{0, 2}, {2, 3}, {3, 1}, {0, 4}, {4, 5}, {5, 1}, {0, 6}, {6, 1}});
  const RingSet all = RingSet::enumerate(g, 22, false);
  ASSERT_EQ(all.len(), 3u);
  ASSERT_EQ(all.graph().connections.size(), 3u);
  for (const auto& c : all.graph().connections) EXPECT_EQ(c.relation, RingRelation::Bridged);
  const RingSet relevant = RingSet::enumerate(g, 22, true);
  ASSERT_EQ(relevant.len(), 2u);
  for (const auto& r : relevant.rings()) EXPECT_EQ(r.atoms.size(), 5u);
  ASSERT_EQ(relevant.graph().connections.size(), 1u);
  EXPECT_EQ(relevant.graph().connections[0].relation, RingRelation::Bridged);
  EXPECT_EQ(relevant.bridged_neighbors(RingId(0)), std::vector<RingId>{RingId(1)});
}

TEST(RingSet, RelationsOfHandBuiltRings) {
  using vesk::ir::Ring;
  using vesk::ir::ring_relation;
  const auto ring = [](std::vector<std::uint32_t> atoms, std::vector<std::uint32_t> bonds) {
    Ring r;
    for (auto a : atoms) r.atoms.push_back(AtomId(a));
    for (auto b : bonds) r.bonds.push_back(BondId(b));
    return r;
  };
  const Ring a = ring({0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
  // Two shared bonds not adjacent along the first ring.
  EXPECT_EQ(ring_relation(a, ring({0, 1, 9, 3, 4, 8}, {0, 10, 11, 3, 12, 13})), RingRelation::MultiFused);
  // Two shared bonds in one run, wrapping past the end of the list.
  EXPECT_EQ(ring_relation(a, ring({5, 0, 1, 9}, {5, 0, 20, 21})), RingRelation::Bridged);
  EXPECT_EQ(ring_relation(a, ring({0, 7, 3, 8}, {30, 31, 32, 33})), RingRelation::MultiSpiro);
  EXPECT_EQ(ring_relation(a, ring({7, 8, 9}, {30, 31, 32})), std::nullopt);
}

TEST(RingSet, RingDegreeAndValence) {
  MoleculeEntries e = WithAtoms(11);
  for (auto [a, b] : Cycle(0, 6)) e.bonds.push_back(Bond(a, b));
  for (auto [a, b] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 6}, {6, 7}, {7, 8}, {8, 0}, {0, 10}})
    e.bonds.push_back(Bond(a, b));
  for (auto& b : e.bonds) b.attributes = SingleBond();
  const Molecule m = Molecule::from_entries(std::move(e));
  const RingSet s = RingSet::enumerate(m.graph(), 22, true);
  EXPECT_EQ(s.atom_ring_membership(AtomId(0), RingScope::size(5)), 1);
  EXPECT_EQ(s.atom_ring_membership(AtomId(0), RingScope::all()), 2);
  EXPECT_EQ(vesk::ir::ring_degree(m, s, AtomId(0)).as_lit(), 3);
  EXPECT_EQ(vesk::ir::ring_valence(m, s, AtomId(0)).as_lit(), 3);
  EXPECT_EQ(vesk::ir::ring_degree(m, s, AtomId(10)).as_lit(), 0);
}

}  // namespace
