// The VF2-RDKit side of bench/compare.py's "match" job.
//
//   vf2rdkit_match_tool GRAPHS [REPEAT]
//
// GRAPHS holds the queries and then the hosts, as RDKit parsed them: a line
// "queries Q", Q lines "n m a0 b0 a1 b1 ...", a line "hosts H", H such lines.
// Every query is matched against every host with predicates that accept
// everything (an all-wildcard query), counting matches. Prints one line per
// query, "count <total matches>", then "seconds <best time of the matching>".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "graph_blocks.hpp"
#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vf2rdkit_match_tool GRAPHS [REPEAT]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  const std::vector<Graph> queries = read_block(in, "queries");
  const std::vector<Graph> hosts = read_block(in, "hosts");
  const int repeat = argc > 2 ? std::stoi(argv[2]) : 3;

  const vesk::graph::SubgraphIsomorphismAlgorithm algorithm{vesk::graph::SubgraphIsomorphismAlgorithm::Vf2Rdkit{}};
  std::vector<std::uint64_t> counts(queries.size());
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t q = 0; q < queries.size(); ++q) {
      std::uint64_t total = 0;
      for (const Graph& host : hosts)
        vesk::graph::visit_subgraph_isomorphisms(
            host, queries[q], [](NodeId, NodeId) { return true; }, [](EdgeId, EdgeId) { return true; }, algorithm,
            [&](std::span<const NodeId>) {
              ++total;
              return vesk::ControlFlow<>::continue_();
            });
      counts[q] = total;
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  for (const std::uint64_t c : counts) std::printf("count %llu\n", static_cast<unsigned long long>(c));
  std::printf("seconds %.6f\n", best);
  return 0;
}
