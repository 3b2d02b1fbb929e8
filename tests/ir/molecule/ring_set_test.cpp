#include "vesk/ir/molecule/ring_set.hpp"

#include <gtest/gtest.h>

#include <random>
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
  // A counted set answers alike, listing nothing.
  const RingSet counted = RingSet::count_relevant(m.graph(), 22);
  EXPECT_TRUE(counted.counted());
  EXPECT_EQ(counted.len(), 0u);
  EXPECT_EQ(counted.atom_ring_membership(AtomId(0), RingScope::size(5)), 1);
  EXPECT_EQ(counted.atom_ring_membership(AtomId(0), RingScope::all()), 2);
  EXPECT_EQ(vesk::ir::ring_degree(m, counted, AtomId(0)).as_lit(), 3);
  EXPECT_EQ(vesk::ir::ring_degree(m, counted, AtomId(10)).as_lit(), 0);
  EXPECT_FALSE(counted.contains_atom(AtomId(10)));
}

// An (n, n) armchair tube of `layers` layers (2n zigzag chains along the
// axis, neighbouring chains joined on alternate rows), its hexagons fused
// all over and its belts, 4n atoms around, in families of many each.
Graph Tube(std::uint32_t n, std::uint32_t layers) {
  const std::uint32_t width = 2 * n;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
  for (std::uint32_t r = 0; r < 2 * layers; ++r)
    for (std::uint32_t c = 0; c < width; ++c) {
      if ((c + r) % 2 == 0) e.emplace_back(r * width + c, r * width + (c + 1) % width);
      if (r + 1 < 2 * layers) e.emplace_back(r * width + c, (r + 1) * width + c);
    }
  return G(2 * layers * width, e);
}

TEST(RingSet, CountedSetAnswersAsTheListedOne) {
  // Tubes, a multigraph (parallel bonds and a loop are no rings) and an
  // acyclic graph, every scope, at several largest sizes.
  std::vector<Graph> graphs{Tube(4, 3),
                            Tube(5, 2),
                            Tube(2, 4),
                            Naphthalene(),
                            G(5, {{0, 1}, {1, 2}, {2, 0}, {0, 1}, {3, 3}, {2, 3}, {3, 4}, {4, 2}}),
                            G(3, {{0, 1}, {1, 2}})};
  for (std::size_t i = 0; i < graphs.size(); ++i) {
    const Graph& g = graphs[i];
    for (const std::size_t max_size : {5u, 6u, 16u, 22u}) {
      SCOPED_TRACE(testing::Message() << "graph " << i << " max size " << max_size);
      const RingSet listed = RingSet::enumerate(g, max_size, true);
      const RingSet counted = RingSet::count_relevant(g, max_size);
      for (std::uint32_t a = 0; a < g.node_count(); ++a) {
        ASSERT_EQ(counted.contains_atom(AtomId(a)), listed.contains_atom(AtomId(a)));
        ASSERT_EQ(counted.atom_ring_membership(AtomId(a), RingScope::all()),
                  listed.atom_ring_membership(AtomId(a), RingScope::all()));
        for (std::uint8_t size = 3; size <= 22; ++size)
          ASSERT_EQ(counted.atom_ring_membership(AtomId(a), RingScope::size(size)),
                    listed.atom_ring_membership(AtomId(a), RingScope::size(size)));
      }
      for (std::uint32_t b = 0; b < g.edge_count(); ++b) {
        ASSERT_EQ(counted.contains_bond(BondId(b)), listed.contains_bond(BondId(b)));
        ASSERT_EQ(counted.bond_ring_membership(BondId(b), RingScope::all()),
                  listed.bond_ring_membership(BondId(b), RingScope::all()));
        for (std::uint8_t size = 3; size <= 22; ++size)
          ASSERT_EQ(counted.bond_ring_membership(BondId(b), RingScope::size(size)),
                    listed.bond_ring_membership(BondId(b), RingScope::size(size)));
      }
    }
  }
}

TEST(RingSet, CountingWithinABudget) {
  // The count answers as the unbounded one within its work, none below it:
  // a tube (families of many belts) and naphthalene (small blocks).
  for (const Graph& g : {Tube(4, 3), Naphthalene()}) {
    vesk::graph::CycleWork work = vesk::graph::CycleWork::unbounded();
    ASSERT_TRUE(vesk::graph::count_relevant_cycles_within(g, 22, work).has_value());
    const std::uint64_t spent = ~std::uint64_t{0} - work.left();
    const auto within = RingSet::count_relevant_within(g, 22, spent);
    ASSERT_TRUE(within.has_value());
    EXPECT_EQ(*within, RingSet::count_relevant(g, 22));
    EXPECT_TRUE(within->counted());
    EXPECT_EQ(RingSet::count_relevant_within(g, 22, spent - 1), std::nullopt);
    EXPECT_EQ(RingSet::count_relevant_within(g, 22, vesk::ir::ring_count_budget), RingSet::count_relevant(g, 22));
  }
}

TEST(RingSet, RingGraphHoldsThePairwiseRelations) {
  // Every pair of rings compared directly, against the graph found from the
  // rings of each atom and bond: every simple cycle of random graphs (rings
  // sharing paths, several paths, atoms only) and the rings of tubes.
  std::mt19937 rng(151);
  std::vector<Graph> graphs{Tube(3, 3), Tube(4, 2), Naphthalene()};
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint32_t n = 4 + static_cast<std::uint32_t>(rng() % 7);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
    for (std::uint32_t a = 0; a < n; ++a)
      for (std::uint32_t b = a + 1; b < n; ++b)
        if (rng() % 3 == 0) e.emplace_back(a, b);
    graphs.push_back(G(n, e));
  }
  for (std::size_t i = 0; i < graphs.size(); ++i) {
    SCOPED_TRACE(i);
    for (const bool relevant : {true, false}) {
      const RingSet s = RingSet::enumerate(graphs[i], 9, relevant);
      std::vector<vesk::ir::RingConnection> pairwise;
      for (std::size_t a = 0; a < s.len(); ++a)
        for (std::size_t b = a + 1; b < s.len(); ++b)
          if (const auto r = vesk::ir::ring_relation(s.rings()[a], s.rings()[b]))
            pairwise.push_back({RingId::from_index(a), RingId::from_index(b), *r});
      ASSERT_EQ(s.graph().connections, pairwise);
    }
  }
}

TEST(RingSet, ListingWithinABudget) {
  // Naphthalene: two six-rings listed (12 atoms and 12 bonds: 24 units);
  // the ring graph meets the second ring at two atoms and one bond of the
  // first (3 units) and records their connection (8): 35 units in all.
  // Every simple cycle adds the ten-ring's.
  const Graph g = Naphthalene();
  const auto within = RingSet::enumerate_within(g, 22, true, 35);
  ASSERT_TRUE(within.has_value());
  EXPECT_EQ(*within, RingSet::enumerate(g, 22, true));
  EXPECT_EQ(RingSet::enumerate_within(g, 22, true, 34), std::nullopt);
  EXPECT_EQ(RingSet::enumerate_within(g, 22, false, 35), std::nullopt);
  EXPECT_EQ(RingSet::enumerate_within(g, 22, false, 1000), RingSet::enumerate(g, 22, false));
  // The belts of a (4, 4) tube are refused before any is listed.
  EXPECT_EQ(RingSet::enumerate_within(Tube(4, 3), 22, true, 16 * 12 * 2), std::nullopt);
  EXPECT_EQ(RingSet::enumerate_within(Tube(4, 3), 15, true, 1 << 16)->len(), 16u);
}

TEST(RingSet, EachRingSystemHasItsOwnBudget) {
  // Naphthalenes side by side, and naphthalenes joined by a bond: each needs
  // its 35 units (above), however many there are, while all of them together
  // spend 35 per copy. Two six-rings sharing one atom form one system: its
  // rings (24 units), an atom met (1) and a connection (8) share one budget.
  const auto naphthalenes = [](std::uint32_t copies, bool bonded) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> e;
    for (std::uint32_t k = 0; k < copies; ++k) {
      for (const auto& [a, b] : Cycle(10 * k, 6)) e.emplace_back(a, b);
      for (const auto& [a, b] :
           std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 0}})
        e.emplace_back(10 * k + a, 10 * k + b);
      if (bonded && k > 0) e.emplace_back(10 * k - 2, 10 * k + 2);
    }
    return G(10 * copies, e);
  };
  for (const bool bonded : {false, true})
    for (const std::uint32_t copies : {1u, 2u, 7u}) {
      const Graph g = naphthalenes(copies, bonded);
      EXPECT_EQ(RingSet::enumerate_within(g, 22, true, 35), RingSet::enumerate(g, 22, true));
      EXPECT_EQ(RingSet::enumerate_within(g, 22, true, 34), std::nullopt);
    }
  auto spiro = Cycle(0, 6);
  for (const auto& [a, b] :
       std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {10, 0}})
    spiro.emplace_back(a, b);
  const Graph g = G(11, spiro);
  EXPECT_EQ(RingSet::enumerate_within(g, 22, true, 33), RingSet::enumerate(g, 22, true));
  EXPECT_EQ(RingSet::enumerate_within(g, 22, true, 32), std::nullopt);
}

}  // namespace

namespace {

// What listing and relating the rings of one ring system costs, read off the
// set: each ring's atoms and bonds, each later ring met at an atom or a bond,
// eight per connection.
std::uint64_t exact_cost(const Graph& g, const RingSet& s) {
  std::uint64_t cost = 0;
  for (const auto& ring : s.rings()) cost += 2 * ring.atoms.size();
  const auto pairs = [](std::uint64_t k) { return k * (k - (k > 0)) / 2; };
  for (std::size_t a = 0; a < g.node_count(); ++a) cost += pairs(s.atom_rings(AtomId::from_index(a)).size());
  for (std::size_t b = 0; b < g.edge_count(); ++b) cost += pairs(s.bond_rings(BondId::from_index(b)).size());
  return cost + 8 * s.graph().connections.size();
}

}  // namespace

TEST(RingSet, BudgetOfOneSystemIsItsExactCost) {
  // Tubes go through the families of equal shortest paths, whose counts may
  // refuse a system before listing it: that refusal must never cost a system
  // that fits. Each graph is one ring system, so its least budget is its cost.
  const Graph graphs[] = {Tube(4, 3), Tube(4, 5), Tube(5, 3), Tube(3, 8), Naphthalene()};
  for (const Graph& g : graphs) {
    for (const std::size_t max_size : {std::size_t{15}, std::size_t{22}}) {
      const RingSet all = RingSet::enumerate(g, max_size, true);
      const std::uint64_t cost = exact_cost(g, all);
      SCOPED_TRACE(testing::Message() << g.node_count() << " atoms, rings up to " << max_size << ", cost " << cost);
      EXPECT_EQ(RingSet::enumerate_within(g, max_size, true, cost), all);
      EXPECT_EQ(RingSet::enumerate_within(g, max_size, true, cost - 1), std::nullopt);
    }
  }
}
