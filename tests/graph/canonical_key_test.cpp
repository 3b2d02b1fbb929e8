/*
 * Checks that canonical_key gives equal bytes exactly when two labelled multigraphs are
 * isomorphic. Labelled is the plain description the tests edit, and key turns it into a Graph plus
 * label callbacks. Hand-written cases pin the byte layout and the callback order; then listed and
 * random graphs are keyed again after relabel, which must change nothing. A brute-force
 * isomorphism search supplies the expected answer wherever two different graphs are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"
#include "vesk/graph/automorphism.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using Bytes = std::vector<std::uint8_t>;

// A labelled multigraph: node labels and edge labels as strings.
struct Labelled {
  // node_labels needs n entries and edge_labels one per edge, matched by index; key and relabel
  // index them without checking.
  std::size_t n = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<std::string> node_labels;
  std::vector<std::string> edge_labels;
};

Graph graph_of(const Labelled& l) {
  std::vector<Endpoints> e;
  // Edges go in list order, since key reads the label of an edge at its EdgeId index.
  for (auto [a, b] : l.edges) e.emplace_back(NodeId(a), NodeId(b));
  return Graph::new_(l.n, e);
}

Bytes key(const Labelled& l) {
  // The explicit return type makes the callbacks return references into l; without it each call
  // would copy the string.
  return vesk::graph::canonical_key(
      graph_of(l), [&](NodeId u) -> const std::string& { return l.node_labels[u.index()]; },
      [&](EdgeId e) -> const std::string& { return l.edge_labels[e.index()]; });
}

Bytes u32(std::uint32_t x) {
  // Lowest byte first: 258 gives 2, 1, 0, 0.
  return {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(x >> 16), std::uint8_t(x >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Labelled relabel(const Labelled& l, std::mt19937& rng) {
  // p maps an old node number to its new one, so labels move to p[u] and endpoints become p[a] and
  // p[b].
  std::vector<std::uint32_t> p(l.n);
  std::iota(p.begin(), p.end(), 0u);
  std::shuffle(p.begin(), p.end(), rng);
  std::vector<std::size_t> edge_order(l.edges.size());
  std::iota(edge_order.begin(), edge_order.end(), std::size_t{0});
  std::shuffle(edge_order.begin(), edge_order.end(), rng);
  Labelled r;
  r.n = l.n;
  r.node_labels.resize(l.n);
  for (std::size_t u = 0; u < l.n; ++u) r.node_labels[p[u]] = l.node_labels[u];
  for (const std::size_t k : edge_order) {
    auto [a, b] = l.edges[k];
    // Edges have no direction, so swapping the ends of about half of them must leave the key
    // alone.
    if (rng() % 2) std::swap(a, b);
    r.edges.emplace_back(p[a], p[b]);
    // The label is appended together with its edge, which keeps the two lists parallel after the
    // shuffle.
    r.edge_labels.push_back(l.edge_labels[k]);
  }
  return r;
}

TEST(CanonicalKey, SmallCases) {
  EXPECT_EQ(key(Labelled{}), cat({u32(0), u32(0)}));
  Labelled one{1, {}, {"ab"}, {}};
  // The layout is the vertex count, each label with its length, then the pair count. The length 3
  // covers the leading tag byte as well as "ab".
  EXPECT_EQ(key(one), cat({u32(1), u32(3), Bytes{0x00, 'a', 'b'}, u32(0)}));
  Labelled edge{2, {{0, 1}}, {"C", "C"}, {"-"}};
  // The edge becomes a third vertex tagged 0x01, where nodes have 0x00. Its two pairs, 0-2 and
  // 1-2, tie it to the nodes.
  EXPECT_EQ(key(edge), cat({u32(3), u32(2), Bytes{0x00, 'C'}, u32(2), Bytes{0x00, 'C'}, u32(2), Bytes{0x01, '-'},
                            u32(2), u32(0), u32(2), u32(1), u32(2)}));
  // A loop: two pairs between its node and its label node.
  Labelled loop{1, {{0, 0}}, {"C"}, {"o"}};
  EXPECT_EQ(key(loop),
            cat({u32(2), u32(2), Bytes{0x00, 'C'}, u32(2), Bytes{0x01, 'o'}, u32(2), u32(0), u32(1), u32(0), u32(1)}));
}

TEST(CanonicalKey, CallbacksOncePerNodeThenPerEdgeAscending) {
  // Two parallel edges join nodes 1 and 2, and each must get its own call.
  const Graph g = Graph::new_(3, {{NodeId(0), NodeId(1)}, {NodeId(1), NodeId(2)}, {NodeId(1), NodeId(2)}});
  std::vector<std::string> calls;
  vesk::graph::canonical_key(
      g,
      [&](NodeId u) {
        calls.push_back("n" + std::to_string(u.value));
        return std::string("x");
      },
      [&](EdgeId e) {
        calls.push_back("e" + std::to_string(e.value));
        return std::string("x");
      });
  EXPECT_EQ(calls, (std::vector<std::string>{"n0", "n1", "n2", "e0", "e1", "e2"}));
}

// Every graph on up to 7 vertices, one per isomorphism class (geng, Debian
// nauty; data from tools/gen_nauty_reference.py).
Labelled from_graph6(const std::string& line) {
  Labelled l;
  // One byte holds the node count, offset by 63, which is enough for the small graphs read here.
  l.n = static_cast<std::size_t>(line[0] - 63);
  std::size_t bit = 0;
  // Each further character carries six bits, highest first. In "Bw", B gives 3 nodes and w gives
  // 56, binary 111000, so all three pairs are edges: a triangle.
  auto get = [&](std::size_t b) { return ((line[1 + b / 6] - 63) >> (5 - b % 6)) & 1; };
  // Bits run through the pairs by larger endpoint: 0-1, 0-2, 1-2, 0-3 and so on. Swapping the
  // loops would decode other graphs.
  for (std::uint32_t j = 1; j < l.n; ++j)
    for (std::uint32_t i = 0; i < j; ++i)
      if (get(bit++)) l.edges.emplace_back(i, j);
  // All labels are alike, so only the structure can tell these graphs apart.
  l.node_labels.assign(l.n, "");
  l.edge_labels.assign(l.edges.size(), "");
  return l;
}

TEST(CanonicalKey, GengClassesAreDistinctAndInvariant) {
  std::ifstream in(VESK_TESTS_DIR "/graph/data/geng_upto7.g6");
  ASSERT_TRUE(in);
  std::mt19937 rng(3);
  std::set<Bytes> keys;
  std::string line;
  std::size_t graphs = 0;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const Labelled l = from_graph6(line);
    const Bytes k = key(l);
    // The file has one graph per class, so a failed insert means that two non-isomorphic graphs
    // got the same key.
    EXPECT_TRUE(keys.insert(k).second) << "two classes share a key: " << line;
    for (int copy = 0; copy < 2; ++copy) EXPECT_EQ(key(relabel(l, rng)), k) << line;
    ++graphs;
  }
  // 1 + 2 + 4 + 11 + 34 + 156 + 1044 classes for 1 to 7 nodes; a shortened data file fails here.
  EXPECT_EQ(graphs, 1252u);
}

// Brute-force isomorphism of labelled multigraphs.
bool isomorphic(const Labelled& a, const Labelled& b) {
  if (a.n != b.n || a.edges.size() != b.edges.size()) return false;
  auto bag = [](const Labelled& l, const std::vector<std::uint32_t>& p) {
    // A multiset keeps parallel edges with equal labels as separate entries, and ordering the ends
    // by min and max makes 0-1 equal to 1-0.
    std::multiset<std::tuple<std::uint32_t, std::uint32_t, std::string>> out;
    for (std::size_t k = 0; k < l.edges.size(); ++k) {
      const auto x = p[l.edges[k].first], y = p[l.edges[k].second];
      out.emplace(std::min(x, y), std::max(x, y), l.edge_labels[k]);
    }
    return out;
  };
  std::vector<std::uint32_t> id(a.n);
  std::iota(id.begin(), id.end(), 0u);
  const auto target = bag(b, id);
  // The search must start from the sorted order, because next_permutation stops after the last one
  // and would skip any that come before the start.
  std::vector<std::uint32_t> p = id;
  do {
    bool ok = true;
    // Node labels are compared first, which spares building the edge bag for most hopeless
    // permutations.
    for (std::size_t u = 0; u < a.n && ok; ++u) ok = a.node_labels[u] == b.node_labels[p[u]];
    if (ok && bag(a, p) == target) return true;
  } while (std::next_permutation(p.begin(), p.end()));
  return false;
}

Labelled random_labelled(std::mt19937& rng) {
  Labelled l;
  // At most 5 nodes means at most 120 permutations for each brute-force comparison.
  l.n = 1 + rng() % 5;
  const std::size_t m = rng() % 7;
  for (std::size_t k = 0; k < m; ++k) {
    // The ends are drawn independently, so loops and parallel edges turn up without special
    // handling.
    l.edges.emplace_back(rng() % l.n, rng() % l.n);
    l.edge_labels.push_back(rng() % 3 == 0 ? "=" : "-");
  }
  for (std::size_t u = 0; u < l.n; ++u) l.node_labels.push_back(rng() % 3 == 0 ? "N" : "C");
  return l;
}

TEST(CanonicalKey, EqualExactlyForIsomorphicMultigraphsWithLoops) {
  std::mt19937 rng(17);
  std::vector<Labelled> pool;
  std::vector<Bytes> keys;
  for (int i = 0; i < 300; ++i) {
    pool.push_back(random_labelled(rng));
    keys.push_back(key(pool.back()));
    for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(key(relabel(pool.back(), rng)), keys.back()) << i;
  }
  // Compare graphs with equal node and edge counts (others differ in their counts).
  int compared = 0, equal = 0;
  for (std::size_t i = 0; i < pool.size(); ++i)
    for (std::size_t j = i + 1; j < pool.size(); ++j) {
      if (pool[i].n != pool[j].n || pool[i].edges.size() != pool[j].edges.size()) continue;
      const bool iso = isomorphic(pool[i], pool[j]);
      // Tests both directions at once: isomorphic graphs must share a key and others must not.
      EXPECT_EQ(keys[i] == keys[j], iso) << i << " vs " << j;
      ++compared;
      equal += iso;
    }
  // These floors keep the test from passing on too few comparisons, or on a pool with hardly any
  // isomorphic pairs.
  EXPECT_GT(compared, 500);
  EXPECT_GT(equal, 10);
}

// The multigraphs nauty reads wrongly when fed rows with repeated entries.
TEST(CanonicalKey, ParallelEdgesAndLoopsAreTold) {
  // Triangle 0-1-2 with a double side 0=1, and the same with the double side
  // moved next to a loop: every pair of these differs.
  const std::vector<Labelled> graphs = {
      {3, {{0, 1}, {0, 1}, {1, 2}, {2, 0}}, {"C", "C", "C"}, {"-", "-", "-", "-"}},
      {3, {{0, 1}, {1, 2}, {1, 2}, {2, 0}, {0, 0}}, {"C", "C", "C"}, {"-", "-", "-", "-", "-"}},
      {3, {{0, 1}, {1, 2}, {2, 0}, {0, 0}, {0, 0}}, {"C", "C", "C"}, {"-", "-", "-", "-", "-"}},
      {3, {{0, 1}, {1, 2}, {2, 0}, {0, 0}, {1, 1}}, {"C", "C", "C"}, {"-", "-", "-", "-", "-"}},
      {3, {{0, 1}, {0, 1}, {1, 2}, {2, 0}, {2, 2}}, {"C", "C", "C"}, {"-", "-", "-", "-", "-"}},
      {3, {{0, 1}, {0, 1}, {1, 2}, {2, 0}, {0, 0}}, {"C", "C", "C"}, {"-", "-", "-", "-", "-"}},
  };
  // Runs over ordered pairs, including each graph with itself. Graphs 1 and 4 both have the loop
  // opposite the double side, so their keys must agree.
  for (std::size_t i = 0; i < graphs.size(); ++i)
    for (std::size_t j = 0; j < graphs.size(); ++j)
      EXPECT_EQ(key(graphs[i]) == key(graphs[j]), isomorphic(graphs[i], graphs[j])) << i << " vs " << j;
  // One label byte changes the key.
  Labelled changed = graphs[0];
  // Edge 1 is one of the two parallel 0-1 edges, so the pair now carries different labels.
  changed.edge_labels[1] = "=";
  EXPECT_NE(key(changed), key(graphs[0]));
}

}  // namespace
