#pragma once
// Links: labelled adjacencies beside a graph's edges that every match must
// keep. A pattern link from v to w with label l asks, of a match f, that the
// host have a link from f(v) to f(w) with label l. Links are not edges: the
// edge predicate never sees them, and a matcher that does not read them
// finds the same matches (the caller then rejects those that break a link
// itself). The VF2-RDKit matcher reads them to cut a partial match as soon
// as a link's two ends are mapped, and to draw the candidates of a pattern
// node that no edge joins to the mapped ones through the links and edges
// that do (vf2_rdkit.hpp).
//
// A link from v to w is stored in v's run as (w, label); its other end
// usually stores the reverse under a label of its own (a dative bond: the
// acceptor holds (donor, 0), the donor (acceptor, 1)).

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

namespace vesk::graph {

struct Link {
  std::uint32_t node = 0;
  std::uint32_t label = 0;
  friend bool operator==(const Link&, const Link&) = default;
  friend auto operator<=>(const Link&, const Link&) = default;
};

class Links {
 public:
  Links() = default;
  // From (from, to, label) triples over `node_count` nodes; repeated triples
  // are kept once. O((N + L) log L).
  Links(std::size_t node_count, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> triples) {
    std::ranges::sort(triples);
    triples.erase(std::unique(triples.begin(), triples.end()), triples.end());
    offsets_.assign(node_count + 1, 0);
    entries_.reserve(triples.size());
    for (const auto& [from, to, label] : triples) {
      ++offsets_[std::size_t{from} + 1];
      entries_.push_back(Link{to, label});
    }
    for (std::size_t v = 0; v < node_count; ++v) offsets_[v + 1] += offsets_[v];
  }

  bool empty() const { return entries_.empty(); }
  std::size_t node_count() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  std::size_t size() const { return entries_.size(); }
  // v's links, ascending by (node, label); empty when there are none at all.
  std::span<const Link> run(std::uint32_t v) const {
    if (entries_.empty()) return {};
    return {entries_.data() + offsets_[v], entries_.data() + offsets_[std::size_t{v} + 1]};
  }
  // Whether v has the link `l` (a binary search of v's run).
  bool has(std::uint32_t v, Link l) const { return std::ranges::binary_search(run(v), l); }

 private:
  std::vector<std::uint32_t> offsets_;
  std::vector<Link> entries_;
};

}  // namespace vesk::graph
