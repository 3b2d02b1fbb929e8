#pragma once
// Alike chains: in a graph whose trees have been peeled off, the nodes left
// with two neighbours lie on runs between two nodes of three or more (or
// from one such node back to itself: a ring hung off it). Two runs between
// the same two nodes that read alike from the same end (the cyclohexylene
// ring's two halves between C1 and C4) are interchanged, with the trees hung
// off them, by a map that moves nothing else; so is a run from a node back
// to itself that reads alike both ways (a phenyl's ortho-meta-para-meta-
// ortho) with its own reversal. Found in time linear in the graph, beside
// the sorting of the runs.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "vesk/base/ids.hpp"
#include "vesk/graph/graph.hpp"
#include "vesk/ir/canon/search_work.hpp"

namespace vesk::ir::detail {

// The runs of a graph's core. `degree` is every core node's number of core
// neighbours (two or more; a node with none is left alone), `gone` marks the
// nodes peeled off, `number` tells a core node's colour and its hung trees
// (equal numbers: interchangeable with their trees). `swap(pairs)` is handed
// each involution found as the pairs of run nodes it exchanges (x with y and
// y with x), their trees to be paired as the caller pairs them: for the runs
// alike between two nodes, every two of the first eight and each with the
// next after them, so that fixing one run keeps the others' interchanges;
// each run reading alike both ways from a node to itself, its reversal.
// Costs the nodes and neighbour entries, and the numbers compared.
template <class Swap>
void alike_chains(const graph::Csr& csr, std::span<const std::uint32_t> degree, std::span<const std::uint8_t> gone,
                  std::span<const std::uint32_t> number, SearchWork& work, Swap&& swap) {
  const auto n = static_cast<std::uint32_t>(degree.size());
  const auto on_run = [&](std::uint32_t v) { return gone[v] == 0 && degree[v] == 2; };
  const auto branch = [&](std::uint32_t v) { return gone[v] == 0 && degree[v] >= 3; };
  struct Run {
    std::uint32_t from, to;  // the ends, from <= to
    std::uint32_t begin, size;
    bool palindrome;
  };
  std::vector<Run> runs;
  std::vector<std::uint32_t> nodes;
  std::vector<std::uint8_t> taken(n, 0);
  std::uint64_t read = n;
  for (std::uint32_t u = 0; u < n; ++u) {
    if (!branch(u)) continue;
    for (const auto& nb : csr.run(NodeId(u))) {
      auto x = static_cast<std::uint32_t>(nb.node.index());
      if (!on_run(x) || taken[x]) continue;
      const auto begin = static_cast<std::uint32_t>(nodes.size());
      std::uint32_t prev = u;
      while (on_run(x) && !taken[x]) {
        taken[x] = 1;
        nodes.push_back(x);
        std::uint32_t next = x;
        for (const auto& m : csr.run(NodeId(x))) {
          ++read;
          const auto y = static_cast<std::uint32_t>(m.node.index());
          if (gone[y] == 0 && y != prev) {
            next = y;
            break;
          }
        }
        prev = x;
        x = next;
      }
      // A run ends at a branch node; a ring of two-neighbour nodes that
      // meets none is not a run.
      if (!branch(x)) {
        nodes.resize(begin);
        continue;
      }
      Run r{u, x, begin, static_cast<std::uint32_t>(nodes.size()) - begin, false};
      const auto first = nodes.begin() + begin;
      const auto last = nodes.end();
      if (r.from > r.to) {
        std::reverse(first, last);
        std::swap(r.from, r.to);
      } else if (r.from == r.to) {
        // Read from the end whose reading is the lesser.
        int order = 0;
        for (std::uint32_t i = 0, j = r.size - 1; i < j && order == 0; ++i, --j) {
          const std::uint32_t a = number[first[i]], b = number[first[j]];
          order = a < b ? -1 : (a > b ? 1 : 0);
        }
        read += r.size;
        if (order > 0) std::reverse(first, last);
        r.palindrome = order == 0;
      }
      runs.push_back(r);
    }
  }
  work.add_units(read + csr.neighbors.size());
  if (runs.empty()) return;
  // Runs alike between the same ends sort next to each other.
  std::uint64_t compared = 0;
  const auto less = [&](const Run& a, const Run& b) {
    if (a.from != b.from) return a.from < b.from;
    if (a.to != b.to) return a.to < b.to;
    if (a.size != b.size) return a.size < b.size;
    for (std::uint32_t i = 0; i < a.size; ++i) {
      ++compared;
      const std::uint32_t x = number[nodes[a.begin + i]], y = number[nodes[b.begin + i]];
      if (x != y) return x < y;
    }
    return false;
  };
  const auto alike = [&](const Run& a, const Run& b) { return !less(a, b) && !less(b, a); };
  std::ranges::sort(runs, less);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  const auto interchange = [&](const Run& a, const Run& b) {
    pairs.clear();
    for (std::uint32_t i = 0; i < a.size; ++i) pairs.emplace_back(nodes[a.begin + i], nodes[b.begin + i]);
    swap(std::span<const std::pair<std::uint32_t, std::uint32_t>>(pairs));
  };
  for (std::size_t i = 0; i < runs.size() && !work.exceeded();) {
    std::size_t j = i + 1;
    while (j < runs.size() && alike(runs[i], runs[j])) ++j;
    const std::size_t all = std::min<std::size_t>(j - i, 8);
    for (std::size_t a = 0; a < all; ++a)
      for (std::size_t b = a + 1; b < all; ++b) interchange(runs[i + a], runs[i + b]);
    for (std::size_t a = i + all; a < j; ++a) interchange(runs[a - 1], runs[a]);
    for (std::size_t a = i; a < j; ++a) {
      const Run& r = runs[a];
      if (!r.palindrome || r.size < 2) continue;
      pairs.clear();
      for (std::uint32_t p = 0, q = r.size - 1; p < q; ++p, --q)
        pairs.emplace_back(nodes[r.begin + p], nodes[r.begin + q]);
      swap(std::span<const std::pair<std::uint32_t, std::uint32_t>>(pairs));
    }
    i = j;
  }
  work.add_units(compared);
}

}  // namespace vesk::ir::detail
