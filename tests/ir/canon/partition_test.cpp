#include "partition.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "vesk/graph/graph.hpp"
#include "vesk_test/stop.hpp"

namespace {

using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using vesk::ir::OrderedPartition;
using Cells = std::vector<std::vector<NodeId>>;

Cells C(std::initializer_list<std::initializer_list<std::uint32_t>> cells) {
  Cells out;
  for (const auto& c : cells) {
    out.emplace_back();
    for (auto v : c) out.back().push_back(NodeId(v));
  }
  return out;
}

Graph MakeGraph(std::size_t n, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  std::vector<Endpoints> es;
  es.reserve(edges.size());
  for (auto [a, b] : edges) es.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(n, es);
}

Graph Path(std::size_t n) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 0; i + 1 < n; ++i) edges.emplace_back(i, i + 1);
  return MakeGraph(n, edges);
}

// Refinement exactly as the passes are described, with dense count vectors
// grouped in an ordered map: the oracle for the sparse procedure.
Cells DenseRefine(Cells cells, const Graph& g) {
  for (;;) {
    std::vector<std::uint32_t> cell_of(g.node_count(), 0);
    for (std::size_t i = 0; i < cells.size(); ++i)
      for (NodeId v : cells[i]) cell_of[v.index()] = static_cast<std::uint32_t>(i);
    Cells next;
    bool changed = false;
    for (const auto& cell : cells) {
      std::map<std::vector<std::uint32_t>, std::vector<NodeId>> groups;
      for (NodeId v : cell) {
        std::vector<std::uint32_t> counts(cells.size(), 0);
        for (const auto& nb : g.neighbors(v).span()) ++counts[cell_of[nb.node.index()]];
        groups[counts].push_back(v);
      }
      for (auto it = groups.rbegin(); it != groups.rend(); ++it) next.push_back(it->second);
      if (groups.size() > 1) changed = true;
    }
    cells = std::move(next);
    if (!changed) return cells;
  }
}

TEST(OrderedPartition, FromDescriptorsGroupsInAscendingDescriptorOrder) {
  const std::vector<std::uint32_t> same{4, 4, 4};
  EXPECT_EQ(OrderedPartition::from_descriptors(same).cells(), C({{0, 1, 2}}));
  const std::vector<std::uint32_t> distinct{7, 2, 5};
  EXPECT_EQ(OrderedPartition::from_descriptors(distinct).cells(), C({{1}, {2}, {0}}));
  const std::vector<std::uint32_t> mixed{1, 0, 1, 0, 2};
  EXPECT_EQ(OrderedPartition::from_descriptors(mixed).cells(), C({{1, 3}, {0, 2}, {4}}));
  EXPECT_EQ(OrderedPartition::from_descriptors(std::vector<std::uint32_t>{}).cell_count(), 0u);
}

// Dense descriptors (few values, counted) and sparse ones (sorted) group as
// an ordered map from descriptor to nodes does.
TEST(OrderedPartition, FromDescriptorsMatchesAnOrderedMap) {
  std::mt19937 rng(31337);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    const std::uint32_t top = round % 3 == 0   ? 3
                              : round % 3 == 1 ? static_cast<std::uint32_t>(4 * n + 16)
                                               : ~std::uint32_t{0};
    std::vector<std::uint32_t> descriptors(n);
    for (auto& d : descriptors) d = std::uniform_int_distribution<std::uint32_t>(0, top)(rng);
    if (n > 0 && round % 2 == 0) descriptors[0] = top;  // at the edge of the counted range
    std::map<std::uint32_t, std::vector<NodeId>> groups;
    for (std::uint32_t v = 0; v < n; ++v) groups[descriptors[v]].push_back(NodeId(v));
    Cells expected;
    for (auto& [d, cell] : groups) expected.push_back(cell);
    ASSERT_EQ(OrderedPartition::from_descriptors(descriptors).cells(), expected) << "round " << round;
  }
}

TEST(OrderedPartition, CellIndices) {
  const OrderedPartition p(C({{2}, {0, 3}}));
  EXPECT_EQ(p.cell_indices(5), (std::vector<std::uint32_t>{1, 0, 0, 1, 0}));
  EXPECT_EQ(OrderedPartition().cell_indices(3), (std::vector<std::uint32_t>{0, 0, 0}));
  EXPECT_EQ(vesk_test::stop_message([&] { (void)p.cell_indices(3); }), "partition node 3 out of range for 3 nodes");
}

TEST(OrderedPartition, IndividualizePutsTheSingletonFirst) {
  const OrderedPartition p(C({{9}, {4, 6, 8}, {1}}));
  EXPECT_EQ(p.individualize(1, NodeId(6)).cells(), C({{9}, {6}, {4, 8}, {1}}));
  EXPECT_EQ(p.individualize(0, NodeId(9)).cells(), p.cells());
  EXPECT_EQ(p.cells(), C({{9}, {4, 6, 8}, {1}}));  // the argument is left as it was
  EXPECT_NE(vesk_test::stop_message([&] { (void)p.individualize(1, NodeId(1)); }), "<no stop>");
}

TEST(OrderedPartition, RefinesAPath) {
  const Graph g = Path(3);
  EXPECT_EQ(OrderedPartition(C({{0, 1, 2}})).refine(g).cells(), C({{1}, {0, 2}}));
  // Individualising an end splits the other end off in the next refinement.
  const OrderedPartition p = OrderedPartition(C({{0, 1, 2}})).refine(g).individualize(1, NodeId(2));
  EXPECT_EQ(p.cells(), C({{1}, {2}, {0}}));
  EXPECT_EQ(std::move(OrderedPartition(C({{0, 1, 2, 3, 4}}))).refine(Path(5)).cells(), C({{2}, {1, 3}, {0, 4}}));
  const OrderedPartition q = OrderedPartition(C({{2}, {1, 3}, {0, 4}})).individualize(1, NodeId(3));
  EXPECT_EQ(OrderedPartition(q).refine(Path(5)).cells(), C({{2}, {3}, {1}, {4}, {0}}));
}

TEST(OrderedPartition, StableAndEmptyPartitionsComeBackUnchanged) {
  const Graph g = Path(4);
  const OrderedPartition stable(C({{1, 2}, {0, 3}}));
  EXPECT_EQ(OrderedPartition(stable).refine(g), stable);
  EXPECT_EQ(OrderedPartition().refine(Graph::new_(0, std::span<const Endpoints>{})).cell_count(), 0u);
  EXPECT_TRUE(OrderedPartition().entity_order(4).empty());
}

// Densely (1, 0) > (0, 3): the first entry decides, so the node with one
// neighbour in the first cell goes before the node with three in the second.
TEST(OrderedPartition, CountVectorsCompareFromTheirFirstEntry) {
  // x = 0; y = 1, 2, 3; b = 4 (joined to every y); a = 5 (joined to x).
  const Graph g = MakeGraph(6, {{4, 1}, {4, 2}, {4, 3}, {5, 0}});
  EXPECT_EQ(OrderedPartition(C({{0}, {1, 2, 3}, {4, 5}})).refine(g).cells(), C({{0}, {1, 2, 3}, {5}, {4}}));
  EXPECT_EQ(DenseRefine(C({{0}, {1, 2, 3}, {4, 5}}), g), C({{0}, {1, 2, 3}, {5}, {4}}));
}

TEST(OrderedPartition, ParallelEdgesCountTwice) {
  // 1 and 2 both neighbour 0, but 1 through two parallel edges.
  const Graph g = MakeGraph(3, {{0, 1}, {0, 1}, {0, 2}});
  EXPECT_EQ(OrderedPartition(C({{0}, {1, 2}})).refine(g).cells(), C({{0}, {1}, {2}}));
}

TEST(OrderedPartition, SparseRefinementMatchesDenseOracleOnRandomGraphs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
    const std::size_t m = std::uniform_int_distribution<std::size_t>(0, 3 * n)(rng);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::uniform_int_distribution<std::uint32_t> node(0, static_cast<std::uint32_t>(n - 1));
    for (std::size_t i = 0; i < m; ++i) {
      const auto a = node(rng), b = node(rng);
      if (a != b) edges.emplace_back(a, b);
    }
    const Graph g = MakeGraph(n, edges);
    std::vector<std::uint32_t> descriptors(n);
    const std::uint32_t colours = std::uniform_int_distribution<std::uint32_t>(1, 4)(rng);
    for (auto& d : descriptors) d = std::uniform_int_distribution<std::uint32_t>(0, colours - 1)(rng);
    OrderedPartition p = OrderedPartition::from_descriptors(descriptors);
    // Refine, then individualise the first node of the first non-singleton
    // cell and refine again, down to a discrete partition.
    for (;;) {
      const Cells before = p.cells();
      p = std::move(p).refine(g);
      ASSERT_EQ(p.cells(), DenseRefine(before, g)) << "round " << round;
      ASSERT_EQ(p.nodes().size(), n);
      std::size_t j = 0;
      while (j < p.cell_count() && p.cell(j).size() == 1) ++j;
      if (j == p.cell_count()) break;
      const auto cell = p.cell(j);
      p = p.individualize(j, cell[std::uniform_int_distribution<std::size_t>(0, cell.size() - 1)(rng)]);
    }
    EXPECT_TRUE(p.is_discrete());
  }
}

// Larger, sparser graphs refine over many passes: trees, long chains with a
// few colours and cycles with pendant paths, from cells in any node order,
// and partitions that leave nodes out or name a node twice.
TEST(OrderedPartition, ManyPassRefinementMatchesDenseOracle) {
  std::mt19937 rng(777);
  for (int round = 0; round < 200; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 160)(rng);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    switch (round % 3) {
      case 0:  // a random tree
        for (std::uint32_t v = 1; v < n; ++v)
          edges.emplace_back(std::uniform_int_distribution<std::uint32_t>(0, v - 1)(rng), v);
        break;
      case 1:  // a chain with a few chords
        for (std::uint32_t v = 1; v < n; ++v) edges.emplace_back(v - 1, v);
        for (int k = std::uniform_int_distribution<int>(0, 2)(rng); k > 0; --k)
          edges.emplace_back(std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(n - 1))(rng),
                             std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(n - 1))(rng));
        break;
      default:  // a cycle of half the nodes, the rest hanging off it as paths
        for (std::uint32_t v = 0; v < n / 2; ++v) edges.emplace_back(v, static_cast<std::uint32_t>((v + 1) % (n / 2)));
        for (std::uint32_t v = static_cast<std::uint32_t>(n / 2); v < n; ++v)
          edges.emplace_back(std::uniform_int_distribution<std::uint32_t>(0, v - 1)(rng), v);
        break;
    }
    std::erase_if(edges, [](auto e) { return e.first == e.second; });
    const Graph g = MakeGraph(n, edges);
    // Random cells over a random node order.
    std::vector<std::uint32_t> perm(n);
    for (std::uint32_t v = 0; v < n; ++v) perm[v] = v;
    std::shuffle(perm.begin(), perm.end(), rng);
    const std::size_t cells = std::min<std::size_t>(n, std::uniform_int_distribution<std::size_t>(1, 3)(rng));
    Cells start(cells);
    for (std::size_t k = 0; k < n; ++k)
      start[k < cells ? k : std::uniform_int_distribution<std::size_t>(0, cells - 1)(rng)].push_back(NodeId(perm[k]));
    ASSERT_EQ(OrderedPartition(start).refine(g).cells(), DenseRefine(start, g)) << "round " << round;
    // Without its last node, or with a node named a second time.
    Cells partial = start;
    partial.back().pop_back();
    if (!partial.back().empty()) {
      ASSERT_EQ(OrderedPartition(partial).refine(g).cells(), DenseRefine(partial, g)) << "round " << round;
      partial.back().push_back(partial.front().front());
      ASSERT_EQ(OrderedPartition(partial).refine(g).cells(), DenseRefine(partial, g)) << "round " << round;
    }
  }
}

// Graphs of a few thousand nodes take the refinement built for large graphs
// (cell ids, difference counting, nodes put back in order at the end), the
// small ones above the one that reads places directly: both give the cells
// of the passes, in order.
TEST(OrderedPartition, LargeGraphRefinementMatchesDenseOracle) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 6; ++round) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1100, 1600)(rng);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    // A random tree with a few chords: many passes, cells of every size.
    for (std::uint32_t v = 1; v < n; ++v)
      edges.emplace_back(std::uniform_int_distribution<std::uint32_t>(0, v - 1)(rng), v);
    for (int k = round; k > 0; --k)
      edges.emplace_back(std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(n - 2))(rng),
                         static_cast<std::uint32_t>(n - 1));
    std::erase_if(edges, [](auto e) { return e.first == e.second; });
    const Graph g = MakeGraph(n, edges);
    std::vector<std::uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), rng);
    const std::size_t cells = std::uniform_int_distribution<std::size_t>(1, 3)(rng);
    Cells start(cells);
    for (std::size_t k = 0; k < n; ++k)
      start[k < cells ? k : std::uniform_int_distribution<std::size_t>(0, cells - 1)(rng)].push_back(NodeId(perm[k]));
    OrderedPartition p = OrderedPartition(start).refine(g);
    ASSERT_EQ(p.cells(), DenseRefine(start, g)) << "round " << round;
    // One individualisation and the refinement after it.
    std::size_t j = 0;
    while (j < p.cell_count() && p.cell(j).size() == 1) ++j;
    if (j == p.cell_count()) continue;
    const Cells before = p.individualize(j, p.cell(j).back()).cells();
    ASSERT_EQ(OrderedPartition(before).refine(g).cells(), DenseRefine(before, g)) << "round " << round;
  }
}

// Graphs up to the size refined with packed keys, shaped like incidence
// graphs (atom nodes joined through nodes of two neighbours each) or random,
// with nodes of 0 to 8 neighbours, parallel edges, a few nodes of many more
// (whose lists do not pack), cells far above and below the size ranked by
// counting, and node counts at the edges of each key width: the cells of the
// passes, in order, at the start and after each of a few individualisations.
TEST(OrderedPartition, PackedRankingMatchesDenseOracle) {
  std::mt19937 rng(90210);
  const std::vector<std::size_t> sizes = {1, 2, 3, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200, 255, 256};
  for (int round = 0; round < 160; ++round) {
    const std::size_t n = round < 32 ? sizes[static_cast<std::size_t>(round) % sizes.size()]
                                     : std::uniform_int_distribution<std::size_t>(1, 256)(rng);
    const auto pick = [&](std::size_t below) {
      return std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(below - 1))(rng);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::uint32_t> degree(n, 0);
    const auto join = [&](std::uint32_t a, std::uint32_t b, std::uint32_t cap) {
      if (a == b || degree[a] >= cap || degree[b] >= cap) return;
      edges.emplace_back(a, b);
      ++degree[a];
      ++degree[b];
    };
    const int shape = round % 4;
    if (shape <= 1 && n >= 3) {
      // Atoms first, then one node of two neighbours per bond (some bonds
      // twice between the same atoms).
      const std::size_t atoms = std::max<std::size_t>(2, n / 2);
      for (std::uint32_t b = static_cast<std::uint32_t>(atoms); b < n; ++b) {
        const std::uint32_t a = pick(atoms);
        std::uint32_t c = pick(atoms);
        if (c == a) c = (a + 1) % static_cast<std::uint32_t>(atoms);
        edges.emplace_back(a, b);
        edges.emplace_back(c, b);
        if (shape == 1 && b % 7 == 0) edges.emplace_back(c, b);
      }
    } else {
      // Random edges, at most eight per node but for a few hubs.
      const std::size_t m = std::uniform_int_distribution<std::size_t>(0, 4 * n)(rng);
      for (std::size_t i = 0; i < m; ++i) join(pick(n), pick(n), 8);
      if (shape == 3 && n > 12)
        for (std::uint32_t k = 0; k < 12; ++k) edges.emplace_back(0, 1 + pick(n - 1));
    }
    const Graph g = MakeGraph(n, edges);
    // Cells of random sizes over a random node order, or one cell of all.
    std::vector<std::uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), rng);
    const std::size_t cells = std::min<std::size_t>(n, round % 5 == 0 ? 1 : 1 + pick(6));
    Cells start(cells);
    for (std::size_t k = 0; k < n; ++k) start[k < cells ? k : pick(cells)].push_back(NodeId(perm[k]));
    OrderedPartition p(start);
    for (int step = 0; step < 4; ++step) {
      const Cells before = p.cells();
      p = std::move(p).refine(g);
      ASSERT_EQ(p.cells(), DenseRefine(before, g)) << "round " << round << " step " << step;
      std::size_t j = 0;
      while (j < p.cell_count() && p.cell(j).size() == 1) ++j;
      if (j == p.cell_count()) break;
      p = p.individualize(j, p.cell(j)[pick(p.cell(j).size())]);
    }
  }
}

// One cell of `size` nodes whose keys take exactly `distinct` values: node i
// is joined to marker i % distinct (each marker a cell of its own, so the
// markers' order decides the keys' order), and to `shared` nodes of one more
// cell; `idle` lone nodes widen every place. Cells of few and of many
// distinct keys, keys narrow enough to compare four at a time and too wide,
// the nodes in a shuffled order: the cells and the order of their nodes are
// those of the passes.
TEST(OrderedPartition, CellsOfFewAndManyDistinctKeysMatchDenseOracle) {
  struct Case {
    std::uint32_t size, distinct, shared, idle;
  };
  const Case cases[] = {
      {5, 1, 0, 0},    {5, 2, 0, 0},    {6, 5, 3, 0},    {12, 3, 1, 0},   {17, 8, 0, 0},   {17, 9, 0, 0},
      {32, 8, 3, 0},   {32, 9, 3, 0},   {32, 32, 0, 0},  {33, 2, 0, 0},   {33, 8, 1, 0},   {33, 9, 1, 0},
      {60, 7, 3, 0},   {60, 20, 3, 0},  {12, 8, 3, 180}, {12, 9, 3, 180}, {32, 8, 3, 150}, {32, 9, 3, 150},
      {40, 8, 3, 150}, {40, 9, 3, 150}, {20, 8, 7, 100}, {20, 9, 7, 100}, {9, 8, 0, 200},  {9, 9, 0, 200},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    const std::uint32_t markers = c.size, shared = markers + c.distinct, idle = shared + c.shared, n = idle + c.idle;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (std::uint32_t i = 0; i < c.size; ++i) {
      edges.emplace_back(i, markers + i % c.distinct);
      for (std::uint32_t s = shared; s < idle; ++s) edges.emplace_back(i, s);
    }
    const Graph g = MakeGraph(n, edges);
    std::vector<std::uint32_t> order(c.size), marker_order(c.distinct);
    std::iota(order.begin(), order.end(), 0u);
    std::iota(marker_order.begin(), marker_order.end(), markers);
    std::shuffle(order.begin(), order.end(), rng);
    std::shuffle(marker_order.begin(), marker_order.end(), rng);
    Cells start(1);
    for (std::uint32_t v : order) start[0].push_back(NodeId(v));
    for (std::uint32_t m : marker_order) start.push_back({NodeId(m)});
    if (c.shared > 0) start.emplace_back();
    for (std::uint32_t s = shared; s < idle; ++s) start.back().push_back(NodeId(s));
    for (std::uint32_t v = idle; v < n; ++v) start.push_back({NodeId(v)});
    EXPECT_EQ(OrderedPartition(start).refine(g).cells(), DenseRefine(start, g))
        << "size " << c.size << " distinct " << c.distinct << " shared " << c.shared << " idle " << c.idle;
  }
}

// The refinement after an individualisation of a stable partition, which
// looks first only at the cells beside the node taken: the cells of the
// passes over the whole partition, in order, for every node of every cell
// branched on down a path, on incidence-shaped and random graphs, over and
// under the size refined with packed keys.
TEST(OrderedPartition, IndividualizedRefinementMatchesDenseOracle) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 120; ++round) {
    const std::size_t n = round % 10 == 9 ? std::uniform_int_distribution<std::size_t>(257, 400)(rng)
                                          : std::uniform_int_distribution<std::size_t>(2, 120)(rng);
    const auto pick = [&](std::size_t below) {
      return std::uniform_int_distribution<std::uint32_t>(0, static_cast<std::uint32_t>(below - 1))(rng);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    if (round % 2 == 0 && n >= 3) {
      // Atoms first, then one node of two neighbours per bond: rings and
      // chains of few colours give the symmetric cells a search branches on.
      const std::size_t atoms = std::max<std::size_t>(2, n / 2);
      for (std::uint32_t b = static_cast<std::uint32_t>(atoms); b < n; ++b) {
        const std::uint32_t a = (b - static_cast<std::uint32_t>(atoms)) % static_cast<std::uint32_t>(atoms);
        const std::uint32_t c = b % 3 == 0 ? pick(atoms) : (a + 1) % static_cast<std::uint32_t>(atoms);
        edges.emplace_back(a, b);
        edges.emplace_back(c == a ? (a + 1) % static_cast<std::uint32_t>(atoms) : c, b);
      }
    } else {
      const std::size_t m = std::uniform_int_distribution<std::size_t>(0, 2 * n)(rng);
      for (std::size_t i = 0; i < m; ++i) {
        const auto a = pick(n), b = pick(n);
        if (a != b) edges.emplace_back(a, b);
      }
    }
    const Graph g = MakeGraph(n, edges);
    std::vector<std::uint32_t> descriptors(n);
    const std::uint32_t colours = 1 + pick(3);
    for (auto& d : descriptors) d = pick(colours);
    OrderedPartition p = OrderedPartition::from_descriptors(descriptors).refine(g);
    for (int step = 0; step < 6; ++step) {
      std::size_t j = 0;
      while (j < p.cell_count() && p.cell(j).size() == 1) ++j;
      if (j == p.cell_count()) break;
      const auto cell = p.cell(j);
      for (NodeId v : cell) {
        const OrderedPartition child = p.individualize_refined(j, v, g);
        ASSERT_EQ(child.cells(), DenseRefine(p.individualize(j, v).cells(), g))
            << "round " << round << " step " << step << " node " << v.index();
      }
      p = p.individualize_refined(j, cell[pick(cell.size())], g);
    }
  }
}

// A partition that is not stable (cells of mixed degree) still refines
// as the step-by-step refinement does, reading each node's neighbours as
// they are rather than as its cell's first node has them.
TEST(OrderedPartition, IndividualizedRefinementOfAnUnstablePartition) {
  const Graph g = Path(3);
  const OrderedPartition p(Cells{{NodeId(0)}, {NodeId(1), NodeId(2)}});
  const OrderedPartition child = p.individualize_refined(0, NodeId(0), g);
  EXPECT_EQ(child.cells(), DenseRefine(p.cells(), g));
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A chain of 10,000 nodes in one cell takes about 5,000 passes and ends with
// 5,000 cells: dense count vectors would be nodes × cells per pass.
TEST(OrderedPartition, LongChainRefinesInBoundedMemory) {
  constexpr std::uint32_t n = 10'000;
  const Graph g = Path(n);
  std::vector<std::uint32_t> same(n, 0);
  const long before = PeakRssKb();
  const OrderedPartition p = OrderedPartition::from_descriptors(same).refine(g);
  EXPECT_LT(PeakRssKb() - before, 64 * 1024);  // kilobytes
  ASSERT_EQ(p.cell_count(), n / 2);
  for (std::size_t i = 0; i < p.cell_count(); ++i) {
    const auto c = p.cell(i);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].index() + c[1].index(), n - 1);  // mirror images share a cell
  }
  // The innermost pair stands first, the ends last.
  EXPECT_EQ(p.cell(0)[0].index(), n / 2 - 1);
  EXPECT_EQ(p.cell(p.cell_count() - 1)[0].index(), 0u);
  // The same order as the dense procedure, checked on a shorter chain.
  std::vector<std::uint32_t> short_same(200, 0);
  EXPECT_EQ(OrderedPartition::from_descriptors(short_same).refine(Path(200)).cells(),
            DenseRefine(OrderedPartition::from_descriptors(short_same).cells(), Path(200)));
}

TEST(OrderedPartition, RefineStopsOnANodeBeyondTheGraph) {
  EXPECT_EQ(vesk_test::stop_message([] {
              (void)OrderedPartition(C({{0, 3}})).refine(Path(3));
            }),
            "partition node 3 out of range for 3 nodes");
}

TEST(OrderedPartition, EntityOrderKeepsNodesBelowTheCount) {
  const OrderedPartition p(C({{5}, {2}, {0}, {4}, {1}, {3}}));
  EXPECT_EQ(p.entity_order(3), (std::vector<NodeId>{NodeId(2), NodeId(0), NodeId(1)}));
  EXPECT_EQ(p.entity_order(6).size(), 6u);
}

// Whether the node-by-node map from `from` onto `to` keeps every edge (the
// two are discrete refinements of one stable partition).
bool MapsEdgesOntoEdges(const Graph& g, std::span<const NodeId> from, std::span<const NodeId> to) {
  std::vector<std::uint32_t> image(from.size());
  for (std::size_t q = 0; q < from.size(); ++q) image[from[q].index()] = static_cast<std::uint32_t>(to[q].index());
  std::set<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t u = 0; u < g.node_count(); ++u)
    for (const auto& nb : g.neighbors(NodeId(u)).span()) edges.emplace(u, static_cast<std::uint32_t>(nb.node.index()));
  return std::ranges::all_of(edges, [&](const auto& e) { return edges.contains({image[e.first], image[e.second]}); });
}

// The first path down from a stable partition: the product of its branch
// cell sizes (every node an entity).
std::uint64_t WalkFirstPath(vesk::ir::PartitionPath& path, std::size_t n) {
  std::uint64_t product = 1;
  while (const std::size_t size = path.step(n)) product *= size;
  return product;
}

TEST(PartitionPath, EveryBranchOfAHexagonIsAlike) {
  // The hexagon's twelve symmetries: a cell of six, then one of two.
  const Graph g = MakeGraph(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}});
  const OrderedPartition stable = OrderedPartition(C({{0, 1, 2, 3, 4, 5}})).refine(g);
  vesk::ir::PartitionPath path(stable, g);
  EXPECT_EQ(WalkFirstPath(path, 6), 12u);
  ASSERT_TRUE(path.is_discrete());
  std::size_t asked = 0;
  EXPECT_TRUE(path.every_branch_alike(stable, 6, 1000, [&](std::span<const NodeId> leaf) {
    ++asked;
    return MapsEdgesOntoEdges(g, path.nodes(), leaf);
  }));
  // One leaf beside each step: the reflection found below the first step and
  // the rotation found at it put the other four nodes of the first cell in
  // the first node's orbit without a walk of their own.
  EXPECT_EQ(asked, 1u + 1u);
  // The same walk with too little work allowed, or a leaf said unlike.
  EXPECT_FALSE(path.every_branch_alike(stable, 6, 3, [](std::span<const NodeId>) { return true; }));
  EXPECT_FALSE(path.every_branch_alike(stable, 6, 1000, [](std::span<const NodeId>) { return false; }));
}

// The branches beside a path start from the partitions the path recorded on
// its way down, deepest first, so that the maps found below a step serve the
// steps above it; a path too long to record them all within a few times the
// graph's size (200 lone nodes) is walked again from the top, each step served
// by the maps found at it only. Every node order is a symmetry.
TEST(PartitionPath, LongPathsAskAboutTheSameLeavesRecordedOrWalkedAgain) {
  for (const std::size_t n : {40u, 200u}) {
    const bool recorded = n == 40;
    const Graph g = MakeGraph(n, {});
    std::vector<std::uint32_t> same(n, 0);
    const OrderedPartition stable = OrderedPartition::from_descriptors(same).refine(g);
    vesk::ir::PartitionPath path(stable, g);
    WalkFirstPath(path, n);
    ASSERT_TRUE(path.is_discrete());
    // Recorded, a branch cell of k nodes asks about one leaf: the map of the
    // cell of two below it swaps the two other nodes, the one asked joins
    // the first node to them. Walked again, the map of the leaf beside node
    // q of the cell joins the nodes before it to the first, not those after
    // it: k - 1 leaves.
    std::size_t asked = 0;
    EXPECT_TRUE(path.every_branch_alike(stable, n, ~std::uint64_t{0}, [&](std::span<const NodeId> leaf) {
      ++asked;
      return leaf.size() == n;
    }));
    EXPECT_EQ(asked, recorded ? n - 1 : n * (n - 1) / 2) << n;
    // Per leaf asked: a copy and a step for every node after the branch
    // node; per step of the path: one unit. That budget suffices, one unit
    // less does not.
    const std::uint64_t copy = 1 + n / 16;
    std::uint64_t least = 0;
    for (std::uint64_t k = n; k >= 2; --k) least += (recorded ? 1 : k - 1) * (copy + (k - 1)) + 1;
    EXPECT_TRUE(path.every_branch_alike(stable, n, least, [](std::span<const NodeId>) { return true; })) << n;
    EXPECT_FALSE(path.every_branch_alike(stable, n, least - 1, [](std::span<const NodeId>) { return true; })) << n;
  }
}

TEST(PartitionPath, PathsAliveAtOnceWalkApart) {
  // Paths share the buffers of paths that have ended, never of live ones:
  // two walks interleaved end where each ends alone.
  const Graph hexagon = MakeGraph(6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}});
  const Graph star = MakeGraph(5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}});
  const OrderedPartition a = OrderedPartition(C({{0, 1, 2, 3, 4, 5}})).refine(hexagon);
  const OrderedPartition b = OrderedPartition(C({{0, 1, 2, 3, 4}})).refine(star);
  std::vector<NodeId> alone_a, alone_b;
  {
    vesk::ir::PartitionPath p(a, hexagon);
    WalkFirstPath(p, 6);
    alone_a.assign(p.nodes().begin(), p.nodes().end());
  }
  {
    vesk::ir::PartitionPath p(b, star);
    WalkFirstPath(p, 5);
    alone_b.assign(p.nodes().begin(), p.nodes().end());
  }
  vesk::ir::PartitionPath pa(a, hexagon);
  vesk::ir::PartitionPath pb(b, star);
  std::uint64_t product_a = 1, product_b = 1;
  for (bool more = true; more;) {
    const std::size_t x = pa.step(6), y = pb.step(5);
    product_a *= std::max<std::size_t>(x, 1);
    product_b *= std::max<std::size_t>(y, 1);
    more = x != 0 || y != 0;
  }
  EXPECT_EQ(product_a, 12u);
  EXPECT_EQ(product_b, 24u);
  EXPECT_TRUE(std::ranges::equal(pa.nodes(), alone_a));
  EXPECT_TRUE(std::ranges::equal(pb.nodes(), alone_b));
}

TEST(PartitionPath, AHexagonBesideTwoTrianglesIsNotOneOrbit) {
  // Every node has two neighbours, so refinement leaves one cell of twelve,
  // but no automorphism takes a hexagon node to a triangle node.
  const Graph g = MakeGraph(
      12, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}, {6, 7}, {7, 8}, {8, 6}, {9, 10}, {10, 11}, {11, 9}});
  const OrderedPartition stable = OrderedPartition(C({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}})).refine(g);
  ASSERT_EQ(stable.cell_count(), 1u);
  vesk::ir::PartitionPath path(stable, g);
  WalkFirstPath(path, 12);
  ASSERT_TRUE(path.is_discrete());
  EXPECT_FALSE(path.every_branch_alike(
      stable, 12, 1000, [&](std::span<const NodeId> leaf) { return MapsEdgesOntoEdges(g, path.nodes(), leaf); }));
}

// On small random coloured graphs the walk says yes exactly when the group
// order, counted over every permutation, is the product of the branch cell
// sizes.
TEST(PartitionPath, EveryBranchAlikeExactlyWhenTheOrderIsTheProduct) {
  std::mt19937 rng(2027);
  int yes = 0, no = 0;
  for (int round = 0; round < 400; ++round) {
    // Every fourth graph is a union of two cycles, renumbered at random:
    // regular, so refinement leaves one cell, an orbit only where the cycles
    // are alike.
    const bool cycles = round % 4 == 0;
    const std::size_t first_cycle = std::uniform_int_distribution<std::size_t>(3, 4)(rng);
    const std::size_t n = cycles ? first_cycle + std::uniform_int_distribution<std::size_t>(3, 4)(rng)
                                 : std::uniform_int_distribution<std::size_t>(2, 7)(rng);
    std::vector<std::uint32_t> label(n);
    std::iota(label.begin(), label.end(), 0u);
    std::ranges::shuffle(label, rng);
    std::set<std::pair<std::uint32_t, std::uint32_t>> chosen;
    const auto join = [&](std::uint32_t a, std::uint32_t b) { chosen.emplace(std::min(a, b), std::max(a, b)); };
    if (cycles) {
      for (std::uint32_t i = 0; i < first_cycle; ++i) join(label[i], label[(i + 1) % first_cycle]);
      const auto rest = static_cast<std::uint32_t>(n - first_cycle);
      for (std::uint32_t i = 0; i < rest; ++i) join(label[first_cycle + i], label[first_cycle + (i + 1) % rest]);
    } else {
      std::uniform_int_distribution<std::uint32_t> node(0, static_cast<std::uint32_t>(n - 1));
      const std::size_t m = std::uniform_int_distribution<std::size_t>(0, 2 * n)(rng);
      for (std::size_t i = 0; i < m; ++i) {
        const auto a = node(rng), b = node(rng);
        if (a != b) join(a, b);
      }
    }
    const Graph g = MakeGraph(n, {chosen.begin(), chosen.end()});
    std::vector<std::uint32_t> descriptors(n, 0);
    if (!cycles)
      for (auto& d : descriptors) d = std::uniform_int_distribution<std::uint32_t>(0, 1)(rng);
    const OrderedPartition stable = OrderedPartition::from_descriptors(descriptors).refine(g);
    if (stable.is_discrete()) continue;
    vesk::ir::PartitionPath path(stable, g);
    const std::uint64_t product = WalkFirstPath(path, n);
    ASSERT_TRUE(path.is_discrete());
    const std::vector<std::uint32_t> cell = stable.cell_indices(n);
    std::vector<std::uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    std::uint64_t order = 0;
    do {
      bool keeps = true;
      for (std::uint32_t v = 0; v < n && keeps; ++v) keeps = cell[v] == cell[perm[v]];
      for (auto it = chosen.begin(); it != chosen.end() && keeps; ++it) {
        const auto a = perm[it->first], b = perm[it->second];
        keeps = chosen.contains({std::min(a, b), std::max(a, b)});
      }
      order += keeps;
    } while (std::next_permutation(perm.begin(), perm.end()));
    const bool alike = path.every_branch_alike(
        stable, n, 100000, [&](std::span<const NodeId> leaf) { return MapsEdgesOntoEdges(g, path.nodes(), leaf); });
    ASSERT_EQ(alike, order == product) << "round " << round << ": order " << order << ", product " << product;
    (alike ? yes : no)++;
  }
  // Both answers are met.
  EXPECT_GT(yes, 0);
  EXPECT_GT(no, 0);
}

}  // namespace

// Paths of small graphs are walked on a refiner of their own; the refiner of
// graphs of any size is the reference: the same branch cells, and the nodes
// of every cell in the same order after every step, hence the same leaf.
// Disjoint copies of a random graph, joined here and there, give long paths
// whose passes count both afresh and by differences.
TEST(PartitionPath, SmallGraphsWalkAsTheGeneralRefinerDoes) {
  std::mt19937 rng(72);
  std::size_t compared = 0;
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t part = 2 + rng() % 9;
    const std::uint32_t copies = 1 + rng() % 12;
    const std::uint32_t n = part * copies;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    const std::uint32_t inner = rng() % (2 * part + 1);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shape;
    for (std::uint32_t e = 0; e < inner; ++e) shape.emplace_back(rng() % part, rng() % part);
    for (std::uint32_t c = 0; c < copies; ++c)
      for (const auto& [a, b] : shape) edges.emplace_back(c * part + a, c * part + b);
    for (std::uint32_t e = rng() % 4; e > 0; --e) edges.emplace_back(rng() % n, rng() % n);
    if (rng() % 3 == 0)
      for (std::uint32_t c = 0; c + 1 < copies; ++c) edges.emplace_back(c * part, (c + 1) * part + part - 1);
    const Graph g = MakeGraph(n, edges);
    std::vector<std::uint32_t> colour(n);
    const std::uint32_t colours = 1 + rng() % 3;
    for (std::uint32_t v = 0; v < n; ++v) colour[v] = (v % part) % colours;
    const std::size_t entities = rng() % 4 == 0 ? n - n / 3 : n;
    if (entities < n)
      for (std::uint32_t v = static_cast<std::uint32_t>(entities); v < n; ++v) colour[v] = colours;
    const OrderedPartition stable = OrderedPartition::from_descriptors(colour).refine(g);
    vesk::ir::PartitionPath small(stable, g);
    vesk::ir::PartitionPath general(stable, g, true);
    for (;;) {
      const std::size_t a = small.step(entities), b = general.step(entities);
      ASSERT_EQ(a, b) << round;
      ASSERT_TRUE(std::ranges::equal(small.nodes(), general.nodes())) << round;
      if (a == 0) break;
      ++compared;
    }
    EXPECT_EQ(small.is_discrete(), general.is_discrete());
    EXPECT_EQ(small.entity_order(entities), general.entity_order(entities));
    // Both show the same symmetry where they show it at all.
    const auto alike = [&](vesk::ir::PartitionPath& p) {
      return p.every_branch_alike(stable, entities, ~std::uint64_t{0},
                                  [&](std::span<const NodeId> leaf) { return MapsEdgesOntoEdges(g, p.nodes(), leaf); });
    };
    if (small.is_discrete() && entities == n) {
      EXPECT_EQ(alike(small), alike(general)) << round;
    }
  }
  EXPECT_GT(compared, 1000u);
}
