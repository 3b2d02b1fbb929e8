// Every subgraph matcher on the graphs of bench/compare.py's "match" job, and the
// Ullmann matcher on one large molecule matched against itself.
//
//   matcher_sweep_tool GRAPHS [REPEAT] [MATCHER]
//       GRAPHS as for vf2rdkit_match_tool ("queries Q", Q graph lines, "hosts H", H
//       graph lines). Every query is matched against every host with predicates
//       that accept everything, by each matcher in turn. Prints, per matcher,
//       "matcher NAME", one "count C" line per query and "seconds S" (best of
//       REPEAT runs). MATCHER (a name as printed) runs that matcher only.
//   matcher_sweep_tool --self ATOMS [ALGORITHM]
//       Joins the molecules of znp50k.smi into one connected graph of at least
//       ATOMS atoms and matches it against itself (node predicate: same element;
//       edge predicate: any), stopping at the first match. Prints the size, the
//       time and the peak resident memory. ALGORITHM: ullmann (default), vf2,
//       vf2rdkit, ri, raykirsch, arcmatch.
//   matcher_sweep_tool --ring ATOMS [ALGORITHM] [REPEAT] [graph|incidence]
//       A ring of ATOMS atoms matched against itself, every match counted:
//       once as its graph and once as its incidence graph (atom nodes first,
//       then one node per bond joined to its two atoms; the node predicate
//       tells the two kinds apart). Prints both counts and times (best of
//       REPEAT runs, default 3); the last argument runs one of the two only.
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

int compare(const char* path, int repeat, const std::string& only) {
  std::ifstream in(path);
  const std::vector<Graph> queries = read_block(in, "queries");
  const std::vector<Graph> hosts = read_block(in, "hosts");
  for (const auto& [name, algorithm] : kMatchers) {
    if (!only.empty() && name != only) continue;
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

A matcher_named(const std::string& which, bool& found) {
  found = which == "ullmann";
  A algorithm{A::Ullmann{}};
  for (const auto& [name, a] : kMatchers) {
    std::string lower;
    for (const char c : name)
      if (std::isalnum(static_cast<unsigned char>(c))) lower += static_cast<char>(std::tolower(c));
    if (lower == which || (which == "arcmatch" && lower == "arcmatch0")) {
      algorithm = a;
      found = true;
    }
  }
  return algorithm;
}

int self_match(std::size_t atoms, const std::string& which) {
  bool found_name = false;
  const A algorithm = matcher_named(which, found_name);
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

int ring_match(std::uint32_t atoms, const std::string& which, int repeat, const std::string& only) {
  bool found = false;
  const A algorithm = matcher_named(which, found);
  if (!found || atoms < 3) {
    std::cerr << (found ? "a ring needs 3 atoms or more\n" : "unknown matcher " + which + "\n");
    return 2;
  }
  std::vector<Endpoints> ring;
  std::vector<Endpoints> incidence;
  for (std::uint32_t a = 0; a < atoms; ++a) {
    const std::uint32_t b = (a + 1) % atoms;
    ring.emplace_back(NodeId(a), NodeId(b));
    incidence.emplace_back(NodeId(a), NodeId(atoms + a));
    incidence.emplace_back(NodeId(b), NodeId(atoms + a));
  }
  const Graph plain = Graph::new_(atoms, ring);
  const Graph inc = Graph::new_(2 * std::size_t{atoms}, incidence);
  for (const auto& [label, g] : {std::pair<const char*, const Graph*>{"graph", &plain}, {"incidence", &inc}}) {
    if (!only.empty() && only != label) continue;
    std::uint64_t seen = 0;
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
      seen = 0;
      const auto t0 = std::chrono::steady_clock::now();
      vesk::graph::visit_subgraph_isomorphisms(
          *g, *g, [&](NodeId p, NodeId h) { return (p.value < atoms) == (h.value < atoms); },
          [](EdgeId, EdgeId) { return true; }, algorithm,
          [&](std::span<const NodeId>) {
            ++seen;
            return vesk::ControlFlow<>::continue_();
          });
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("%s ring of %u atoms as its %s: %llu matches, %.3f s\n", vesk::debug(algorithm).c_str(), atoms, label,
                static_cast<unsigned long long>(seen), best);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--ring")
    return ring_match(static_cast<std::uint32_t>(std::stoul(argv[2])), argc > 3 ? argv[3] : "ullmann",
                      argc > 4 ? std::stoi(argv[4]) : 3, argc > 5 ? argv[5] : "");
  if (argc >= 3 && std::string(argv[1]) == "--self")
    return self_match(std::stoul(argv[2]), argc > 3 ? argv[3] : "ullmann");
  if (argc < 2) {
    std::cerr << "usage: matcher_sweep_tool GRAPHS [REPEAT] [MATCHER] | matcher_sweep_tool --self ATOMS [ALGORITHM] | "
                 "matcher_sweep_tool --ring ATOMS [ALGORITHM] [REPEAT] [graph|incidence]\n";
    return 2;
  }
  return compare(argv[1], argc > 2 ? std::stoi(argv[2]) : 3, argc > 3 ? argv[3] : "");
}
