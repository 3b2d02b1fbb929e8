// Every subgraph matcher on the graphs of bench/compare.py's "match" job, and the
// Ullmann matcher on one large molecule matched against itself.
//
//   matchers_compare GRAPHS [REPEAT]
//       GRAPHS as for match_compare ("queries Q", Q graph lines, "hosts H", H
//       graph lines). Every query is matched against every host with predicates
//       that accept everything, by each matcher in turn. Prints, per matcher,
//       "matcher NAME", one "count C" line per query and "seconds S" (best of
//       REPEAT runs).
//   matchers_compare --self ATOMS [ALGORITHM]
//       Joins the molecules of znp50k.smi into one connected graph of at least
//       ATOMS atoms and matches it against itself (node predicate: same element;
//       edge predicate: any), stopping at the first match. Prints the size, the
//       time and the peak resident memory. ALGORITHM: ullmann (default), vf2,
//       vf2rdkit, ri, raykirsch, arcmatch.
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "graph_blocks.hpp"
#include "molecule_graphs.hpp"
#include "vesk/graph/subgraph_isomorphism/subgraph_isomorphism.hpp"

namespace {

using vesk::EdgeId;
using vesk::NodeId;
using vesk::graph::Endpoints;
using vesk::graph::Graph;
using A = vesk::graph::SubgraphIsomorphismAlgorithm;

const std::vector<std::pair<std::string, A>> kMatchers = {
    {"Vf2Rdkit", A{A::Vf2Rdkit{}}},     {"Vf2", A{A::Vf2{}}},
    {"Ullmann", A{A::Ullmann{}}},       {"Ri", A{A::Ri{}}},
    {"RayKirsch", A{A::RayKirsch{}}},   {"ArcMatch(0)", A{A::ArcMatch{0}}},
    {"ArcMatch(4)", A{A::ArcMatch{4}}},
};

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int compare(const char* path, int repeat) {
  std::ifstream in(path);
  const std::vector<Graph> queries = read_block(in, "queries");
  const std::vector<Graph> hosts = read_block(in, "hosts");
  for (const auto& [name, algorithm] : kMatchers) {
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
    std::printf("matcher %s\n", name.c_str());
    for (const std::uint64_t c : counts) std::printf("count %llu\n", static_cast<unsigned long long>(c));
    std::printf("seconds %.6f\n", best);
    std::fflush(stdout);
  }
  return 0;
}

int self_match(std::size_t atoms, const std::string& which) {
  A algorithm{A::Ullmann{}};
  bool found_name = which == "ullmann";
  for (const auto& [name, a] : kMatchers) {
    std::string lower;
    for (const char c : name)
      if (std::isalnum(static_cast<unsigned char>(c))) lower += static_cast<char>(std::tolower(c));
    if (lower == which || (which == "arcmatch" && lower == "arcmatch0")) {
      algorithm = a;
      found_name = true;
    }
  }
  if (!found_name) {
    std::cerr << "unknown matcher " << which << "\n";
    return 2;
  }
  // Molecules joined in file order, each bonded to an atom of the previous one
  // that has fewer than four bonds.
  std::vector<std::uint32_t> element;
  std::vector<Endpoints> bonds;
  std::vector<std::uint32_t> degree;
  // Every molecule of the file has at least one atom.
  for (const auto& m : bench::read_molecule_graphs(VESK_DATA_DIR "/molecules/znp50k.smi", atoms)) {
    if (element.size() >= atoms) break;
    const auto base = static_cast<std::uint32_t>(element.size());
    for (std::uint32_t a = 0; a < m.atoms; ++a) element.push_back(m.element[a]);
    degree.resize(element.size(), 0);
    for (const auto& [a, b] : m.bonds) {
      bonds.emplace_back(NodeId(base + a), NodeId(base + b));
      ++degree[base + a];
      ++degree[base + b];
    }
    if (base > 0) {
      std::uint32_t anchor = base - 1;
      while (anchor > 0 && degree[anchor] >= 4) --anchor;
      bonds.emplace_back(NodeId(anchor), NodeId(base));
      ++degree[anchor];
      ++degree[base];
    }
  }
  const Graph g = Graph::new_(element.size(), bonds);
  const double rss_before = peak_rss_mb();
  std::uint64_t seen = 0;
  bool identity = false;
  const auto t0 = std::chrono::steady_clock::now();
  vesk::graph::visit_subgraph_isomorphisms(
      g, g, [&](NodeId p, NodeId h) { return element[p.index()] == element[h.index()]; },
      [](EdgeId, EdgeId) { return true; }, algorithm,
      [&](std::span<const NodeId> m) {
        ++seen;
        identity = true;
        for (std::size_t i = 0; i < m.size(); ++i) identity = identity && m[i].index() == i;
        return vesk::ControlFlow<>::stop({});
      });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double matrix_mb = static_cast<double>(g.node_count()) * static_cast<double>(g.node_count()) / (1 << 20);
  std::printf(
      "%s self-match: %zu atoms, %zu bonds, first match after %.3f s (%s), one P x H byte matrix %.1f MiB, "
      "peak RSS %.1f MiB before the search, %.1f MiB after\n",
      vesk::debug(algorithm).c_str(), g.node_count(), g.edge_count(), seconds,
      seen == 0 ? "none found" : (identity ? "the identity" : "an automorphism"), matrix_mb, rss_before, peak_rss_mb());
  return seen == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--self")
    return self_match(std::stoul(argv[2]), argc > 3 ? argv[3] : "ullmann");
  if (argc < 2) {
    std::cerr << "usage: matchers_compare GRAPHS [REPEAT] | matchers_compare --self ATOMS [ALGORITHM]\n";
    return 2;
  }
  return compare(argv[1], argc > 2 ? std::stoi(argv[2]) : 3);
}
