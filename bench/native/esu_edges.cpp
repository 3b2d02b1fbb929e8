// Connected-subgraph enumeration over molecule graphs given as edge lists, for
// the comparison with RDKit in bench/compare.py (job "esu").
//
//   esu_edges FILE LIMIT REPEAT
//
// FILE has one graph per line: "n m a0 b0 a1 b1 ..." (node count, edge count,
// endpoints). Prints one JSON object: the number of connected subgraphs with
// 1 .. LIMIT edges per graph, and the best of REPEAT wall times over the whole
// set for a visitor that only counts and for one that copies every visited
// edge list out (as a caller keeping the subgraphs would).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "vesk/graph/algorithms/subgraphs.hpp"

namespace {

using vesk::ControlFlow;
using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

template <class F>
double best_seconds(int repeat, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: esu_edges FILE LIMIT REPEAT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  const auto limit = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const int repeat = std::max(1, std::stoi(argv[3]));
  std::vector<Graph> graphs;
  std::size_t n = 0;
  std::size_t m = 0;
  while (in >> n >> m) {
    std::vector<Endpoints> edges(m);
    for (auto& [a, b] : edges) {
      std::uint32_t x = 0;
      std::uint32_t y = 0;
      in >> x >> y;
      a = NodeId(x);
      b = NodeId(y);
    }
    graphs.push_back(Graph::new_(n, edges));
  }

  std::vector<std::size_t> counts(graphs.size());
  const double t_count = best_seconds(repeat, [&] {
    for (std::size_t i = 0; i < graphs.size(); ++i) {
      std::size_t c = 0;
      vesk::graph::visit_connected_subgraphs(graphs[i], limit, [&](std::span<const EdgeId>) {
        ++c;
        return ControlFlow<>::continue_();
      });
      counts[i] = c;
    }
  });
  std::size_t kept_total = 0;
  const double t_collect = best_seconds(repeat, [&] {
    kept_total = 0;
    for (const Graph& g : graphs) {
      std::vector<std::vector<EdgeId>> kept;
      vesk::graph::visit_connected_subgraphs(g, limit, [&](std::span<const EdgeId> s) {
        kept.emplace_back(s.begin(), s.end());
        return ControlFlow<>::continue_();
      });
      kept_total += kept.size();
    }
  });

  std::printf(
      "{\"graphs\": %zu, \"limit\": %u, \"count_seconds\": %.6f, \"collect_seconds\": %.6f, \"collected\": %zu, \"counts\": [",
      graphs.size(), limit, t_count, t_collect, kept_total);
  for (std::size_t i = 0; i < counts.size(); ++i) std::printf(i ? ", %zu" : "%zu", counts[i]);
  std::printf("]}\n");
  return 0;
}
