// Ring perception timings for bench/compare.py and the fused-ring memory check.
//
//   rings_tool molecules FILE [REPEAT]
//     FILE holds one graph per line: "n m a0 b0 a1 b1 ..." (node count, edge
//     count, endpoints). Times the relevant cycles of every graph (no length
//     limit), best of REPEAT runs, and prints "seconds <s>", "graphs <g>",
//     "cycles <c>", "families <f>" on separate lines.
//   rings_tool fused NODES LIMIT [SHAPE]
//     Builds a fused ring system of about NODES nodes (SHAPE honeycomb, the
//     default, square or triangular lattice), enumerates its relevant cycles up
//     to LIMIT edges and prints the time, the number of cycles and the peak
//     resident memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vesk/graph/cycles/relevant.hpp"

namespace {

using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int molecules(const char* path, int repeat) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 2;
  }
  std::vector<Graph> graphs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::size_t n = 0;
    std::size_t m = 0;
    if (!(words >> n >> m)) continue;
    std::vector<Endpoints> edges(m);
    for (auto& [a, b] : edges) {
      std::uint32_t x = 0;
      std::uint32_t y = 0;
      words >> x >> y;
      a = NodeId(x);
      b = NodeId(y);
    }
    graphs.push_back(Graph::new_(n, edges));
  }
  constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
  double best = std::numeric_limits<double>::infinity();
  std::size_t cycles = 0;
  for (int r = 0; r < repeat; ++r) {
    cycles = 0;
    const double t0 = now();
    for (const Graph& g : graphs) {
      vesk::graph::RelevantCycleSearch search(g, kAll, vesk::graph::RelevantCycleSearch::route_for(g));
      vesk::graph::Cycle c;
      while (search.next(c)) ++cycles;
    }
    best = std::min(best, now() - t0);
  }
  std::size_t families = 0;
  for (const Graph& g : graphs)
    if (g.is_simple()) families += vesk::graph::RelevantCycleAnalysis::new_(g, kAll).families.size();
  std::printf("seconds %.6f\ngraphs %zu\ncycles %zu\nfamilies %zu\n", best, graphs.size(), cycles, families);
  return 0;
}

// A rows × cols grid of nodes with every horizontal edge and, by shape, the
// vertical edge below (i, j) when i + j is even (a brick-wall honeycomb, faces
// hexagons), every vertical edge (squares) or every vertical and one diagonal
// edge (triangles).
Graph lattice(std::size_t nodes, const std::string& shape) {
  std::size_t rows = 1;
  while (rows * rows * 2 < nodes) ++rows;
  const std::size_t cols = nodes / rows;
  std::vector<Endpoints> edges;
  auto id = [&](std::size_t i, std::size_t j) { return NodeId::from_index(i * cols + j); };
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      if (j + 1 < cols) edges.emplace_back(id(i, j), id(i, j + 1));
      if (i + 1 < rows && (shape != "honeycomb" || (i + j) % 2 == 0)) edges.emplace_back(id(i, j), id(i + 1, j));
      if (shape == "triangular" && i + 1 < rows && j + 1 < cols) edges.emplace_back(id(i, j), id(i + 1, j + 1));
    }
  return Graph::new_(rows * cols, edges);
}

int fused(std::size_t nodes, std::uint64_t limit, const std::string& shape) {
  const Graph g = lattice(nodes, shape);
  const long before = peak_rss_kib();
  const double t0 = now();
  std::size_t cycles = 0;
  std::size_t longest = 0;
  vesk::graph::RelevantCycleSearch search(g, limit, vesk::graph::RelevantCycleSearch::Route::Simple);
  vesk::graph::Cycle c;
  while (search.next(c)) {
    ++cycles;
    longest = std::max(longest, c.length());
  }
  const double seconds = now() - t0;
  std::printf("nodes %zu\nedges %zu\nlimit %llu\ncycles %zu\nlongest %zu\nseconds %.3f\n", g.node_count(),
              g.edge_count(), static_cast<unsigned long long>(limit), cycles, longest, seconds);
  std::printf("peak_rss_mib %.1f (before the search %.1f)\n", static_cast<double>(peak_rss_kib()) / 1024.0,
              static_cast<double>(before) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "molecules" && argc >= 3) return molecules(argv[2], argc > 3 ? std::atoi(argv[3]) : 3);
  if (mode == "fused" && argc >= 4)
    return fused(static_cast<std::size_t>(std::atoll(argv[2])), static_cast<std::uint64_t>(std::atoll(argv[3])),
                 argc > 4 ? argv[4] : "honeycomb");
  std::fprintf(stderr, "usage: rings_tool molecules FILE [REPEAT] | rings_tool fused NODES LIMIT [SHAPE]\n");
  return 2;
}
